// What the user queues by hand and what the clipboard pastes (see queuewindow.h).
#include "queuewindow.h"

#include "filescanners.h"
#include "hostsys.h"

#include "qp/files.h"

#include <cstdio>
#include <mutex>

namespace ripdesk {

namespace {

void QueueUserFile(const std::string& path) {
    const int32_t number = ripdesk::NextJobNumber();
    ripdesk::InsertJob(path.c_str(), kSourceUser, nullptr, number);
}

void ReadScriptFile(const std::string& script, const ScriptErrorBox& box) {
    const std::string base = ScriptBaseFolder(script);
    if (base.empty()) {
        box("Can't process script file");
        return;
    }
    std::FILE* file = qp::fopen(hostsys::FilePath(script).c_str(), "rb");
    if (!file) {
        box("Can't open script file");
        return;
    }
    char line[259]; // lines of up to 258 characters
    while (std::fgets(line, sizeof line, file)) {
        const std::string_view text(line);
        if (!text.empty() && text[0] == '.')
            continue;
        std::size_t at = text.find("PACKAGES\\");
        if (at == std::string_view::npos)
            at = text.find("packages\\");
        if (at == std::string_view::npos) {
            box("illegal script file"); // the jobs of the lines before stay queued
            break;
        }
        std::string joined = base + std::string(text.substr(at + 9));
        while (!joined.empty() && (joined.back() == '\n' || joined.back() == '\r'))
            joined.pop_back();
        if (joined.size() > 259)
            joined.resize(259);
        QueueUserFile(joined);
    }
    std::fclose(file);
}

// A job-file name beside spoolPath that no file and no queued entry uses.
std::string FreeJobFileBeside(const JobQueue& queue, const std::string& spoolPath) {
    const std::size_t cut = spoolPath.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? std::string() : spoolPath.substr(0, cut + 1);
    for (int tries = 0; tries < 10000; ++tries) {
        const std::string candidate = JobFileName(folder, ripdesk::NextJobNumber());
        const qp::DWORD attributes = qp::GetFileAttributesA(hostsys::FilePath(candidate).c_str());
        const bool file =
            attributes != qp::INVALID_FILE_ATTRIBUTES && !(attributes & qp::FILE_ATTRIBUTE_DIRECTORY);
        if (!file && !queue.SpoolPathInUse(candidate.c_str(), nullptr))
            return candidate;
    }
    return {};
}

} // namespace

std::string ScriptBaseFolder(std::string_view scriptPath) {
    std::size_t at = scriptPath.find("PACKAGES");
    if (at == std::string_view::npos)
        at = scriptPath.find("packages");
    if (at == std::string_view::npos)
        return {};
    return std::string(scriptPath.substr(0, std::min(scriptPath.size(), at + 8 + 1)));
}

void QueueChosenFiles(std::string_view path, const ScriptErrorBox& box) {
    const std::string text(path);
    // The path rule, not the extension: "C:\A.SCRATCH\X.PS" is read as a script too.
    if (text.find(".SCR") != std::string::npos || text.find(".scr") != std::string::npos)
        ReadScriptFile(text, box);
    else
        QueueUserFile(text);
}

QueueEntryPtr PasteCopy(const QueueEntry& entry) {
    QueueEntryPtr copy = CopyQueueEntry(entry);
    copy->state = kJobWaiting;
    std::snprintf(copy->statusText, sizeof copy->statusText, "%s", QueueStateText(kJobWaiting).c_str());
    copy->printedTime = 0;
    copy->pageNumber = 0;
    copy->fileHandleSlot = 0;
    copy->nextSlot = copy->previousSlot = 0;
    const JobQueue* queue = GlobalQueue();
    // A file the user chose is never deleted with an entry, so entries may share it.
    if (entry.source == kSourceUser || !queue)
        return copy;
    if (!queue->SpoolPathInUse(entry.spoolPath, nullptr))
        return copy; // a cut job: its one entry takes its file back
    const std::string target = FreeJobFileBeside(*queue, entry.spoolPath);
    if (target.empty() || target.size() >= sizeof copy->spoolPath ||
        !qp::CopyFileA(hostsys::FilePath(entry.spoolPath).c_str(), hostsys::FilePath(target).c_str(),
                       qp::TRUE))
        return nullptr; // no entry rather than two sharing one file
    std::snprintf(copy->spoolPath, sizeof copy->spoolPath, "%s", target.c_str());
    return copy;
}

} // namespace ripdesk
