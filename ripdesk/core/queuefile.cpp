// The queue file's record codec: QNQUEUE.DAT holds the raw 1764-byte QueueEntry records back
// to back, head first, little-endian. Loading takes complete records only, forces every text
// field to be terminated and sets a job found Processing back to Waiting.
#include "jobqueue.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace ripdesk {

namespace {

// In the record, a job that ended without printing has the same state as a printed one, so these
// texts alone tell them apart.
const char* const kFailureTexts[] = {kStatusFailed, kStatusCancelled, kStatusNotOpened};

// Overwrites the last byte, so a text filling an 80-byte field keeps 79 characters. Taking the
// array by reference supplies N from the field itself.
template <std::size_t N> void Terminate(char (&field)[N]) {
    field[N - 1] = 0;
}

} // namespace

bool StatusTextIsFailure(const QueueEntry& entry) {
    if (entry.state != kJobPrinted)
        return false;
    // The comparison includes the terminating zero, so only the whole text matches: "Failed" does,
    // a longer text starting with it doesn't.
    for (const char* text : kFailureTexts)
        if (std::strncmp(entry.statusText, text, sizeof entry.statusText) == 0)
            return true;
    return false;
}

void EncodeQueueEntry(const QueueEntry& entry, std::span<uint8_t, kQueueRecordSize> out) {
    static_assert(std::endian::native == std::endian::little, "the record is little-endian");
    // The slots are cleared in a copy because the caller's entry is const and must stay as it is.
    QueueEntry copy = entry;
    copy.fileHandleSlot = 0;
    copy.nextSlot = 0;
    copy.previousSlot = 0;
    std::memcpy(out.data(), &copy, kQueueRecordSize);
}

bool DecodeQueueEntry(std::span<const uint8_t> in, QueueEntry& entry) {
    // On a short record the entry is left untouched; bytes beyond one record are ignored.
    if (in.size() < kQueueRecordSize)
        return false;
    std::memcpy(&entry, in.data(), kQueueRecordSize);
    entry.fileHandleSlot = 0;
    entry.nextSlot = 0;
    entry.previousSlot = 0;
    entry.settings.deviceEntrySlot = 0; // stale in a stored copy; set again before use
    // The copied bytes may hold no zero at all, and a later string read would then run on into the
    // next field.
    Terminate(entry.title);
    Terminate(entry.statusText);
    Terminate(entry.owner);
    Terminate(entry.creator);
    Terminate(entry.sizeText);
    Terminate(entry.submittedText);
    Terminate(entry.spoolPath);
    Terminate(entry.settings.deviceName);
    Terminate(entry.settings.port);
    Terminate(entry.settings.media);
    Terminate(entry.settings.colourMatching);
    Terminate(entry.settings.calibration);
    Terminate(entry.settings.settingName);
    return true;
}

std::vector<QueueEntry> ParseQueueFile(std::span<const uint8_t> image, QueueFileParse* parse) {
    std::vector<QueueEntry> entries;
    for (std::size_t at = 0; at + kQueueRecordSize <= image.size(); at += kQueueRecordSize) {
        QueueEntry entry;
        DecodeQueueEntry(image.subspan(at, kQueueRecordSize), entry);
        if (entry.state == kJobProcessing) {
            // Taken before the push_back below, the size is the index this entry is about to get.
            if (parse)
                parse->wereProcessing.push_back(entries.size());
            entry.state = kJobWaiting;
            std::snprintf(entry.statusText, sizeof entry.statusText, "Waiting");
        } else if (entry.state < kJobWaiting || entry.state > kJobPrinted) {
            entry.state = kJobWaiting; // an unknown state runs again rather than vanish
        }
        entries.push_back(entry);
    }
    // Division rounds down to whole records: a 4000-byte image gives 2 records, 3528 bytes, and a
    // tail of 472.
    const std::size_t whole = image.size() / kQueueRecordSize * kQueueRecordSize;
    if (parse && whole < image.size()) {
        const std::span<const uint8_t> tail = image.subspan(whole);
        parse->droppedBytes = tail.size();
        constexpr std::size_t pathAt = offsetof(QueueEntry, spoolPath);
        constexpr std::size_t pathSize = sizeof(QueueEntry::spoolPath);
        // The path field ends at byte 424, so a 472-byte tail still yields it, while a 400-byte
        // tail leaves droppedSpoolPath empty.
        if (tail.size() >= pathAt + pathSize) {
            const char* path = reinterpret_cast<const char*>(tail.data() + pathAt);
            parse->droppedSpoolPath.assign(path, strnlen(path, pathSize - 1));
        }
    }
    return entries;
}

} // namespace ripdesk
