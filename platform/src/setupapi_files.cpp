// File queues, the default queue callback, and the stand-in compressed format of install disks.
//
// A queue holds (source, target, style) triples resolved when they are queued; committing copies
// them in order. A target in use is written beside itself and moved into place at the restart.
// The default callback has no progress window to show here: its context records each
// notification, so a headless install can be checked afterwards.
#include "qp/setupapi.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/resource.h"
#include "qp/runtime.h"
#include "setupapi_inf_internal.h"

#include <cstring>
#include <map>

namespace qp {

// Copies install files from an INF's lists to their target folders, unpacking compressed ones on
// the way. SetupInstallFilesFromInfSectionA resolves names and appends to the queue, and
// SetupCommitFileQueueA then runs each entry through CopyOne and SetupDecompressOrCopyFileA while
// telling the callback about each stage. The callback's answers steer the commit: skip, abort or
// try again. Committing does not empty the queue, so a second commit repeats its copies; the
// caller owns the queue and the callback context and releases each with its own close function.
struct FileQueue {
    struct Copy {
        std::string source;
        std::string target;
        UINT style = 0;
    };
    std::vector<Copy> copies;
};

namespace {

constexpr std::string_view kMagic = "QPCMP1";
// Six bytes of magic, one for the method and four for the unpacked size, 11 in all. The six must
// stay equal to the length of kMagic.
constexpr std::size_t kHeader = 6 + 1 + 4;
constexpr BYTE kStored = 0;
constexpr BYTE kPackBits = 1;
// The limit of one control byte: literals use 0 to 127 for 1 to 128 bytes, runs use -1 to -127 for
// 2 to 128.
constexpr std::size_t kMaxRun = 128;

struct DefaultCallbackContext {
    std::vector<std::string> record;
};

std::map<UINT, const char*> NotificationNames() {
    return {{SPFILENOTIFY_STARTQUEUE, "startqueue"}, {SPFILENOTIFY_ENDQUEUE, "endqueue"},
            {SPFILENOTIFY_STARTCOPY, "startcopy"},   {SPFILENOTIFY_ENDCOPY, "endcopy"},
            {SPFILENOTIFY_COPYERROR, "copyerror"},   {SPFILENOTIFY_FILEOPDELAYED, "delayed"}};
}

std::optional<std::uint64_t> FileVersion(const std::string& path) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (!size)
        return std::nullopt;
    std::vector<BYTE> block(size);
    LPVOID value = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoA(path.c_str(), handle, size, block.data()) ||
        !VerQueryValueA(block.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    return (std::uint64_t{info->dwFileVersionMS} << 32) | info->dwFileVersionLS;
}

std::optional<FILETIME> WriteTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    return data.ftLastWriteTime;
}

// Whether a SP_COPY_NEWER copy leaves the target: the source is not newer.
bool TargetNotOlder(const std::string& source, const std::string& target) {
    const auto targetTime = WriteTime(target);
    // A missing target cannot be newer, so the copy goes ahead.
    if (!targetTime)
        return false;
    const auto sv = FileVersion(source), tv = FileVersion(target);
    // Versions decide only when both files have one; otherwise the write times do. Equal versions
    // leave the target alone.
    if (sv && tv)
        return *sv <= *tv;
    const auto sourceTime = WriteTime(source);
    // An unreadable source answers false, so the copy is still tried and reports the real error.
    return sourceTime && CompareFileTime(&*sourceTime, &*targetTime) <= 0;
}

// Install disks mark a compressed file by its last letter: "a.dll" is looked for as "a.dl_".
std::string CompressedName(const std::string& path) {
    return path.empty() ? path : path.substr(0, path.size() - 1) + "_";
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The bytes of a stand-in compressed file; nullopt when `bytes` is not one (or is damaged).
std::optional<std::string> Expand(std::string_view bytes, bool& compressed) {
    // Set before any check of the contents, so the caller can tell a damaged compressed file from
    // a plain one. Plain bytes are returned unchanged.
    compressed = bytes.substr(0, kMagic.size()) == kMagic;
    if (!compressed)
        return std::string(bytes);
    if (bytes.size() < kHeader)
        return std::nullopt;
    const BYTE method = static_cast<BYTE>(bytes[kMagic.size()]);
    std::uint32_t size = 0;
    // The size is stored lowest byte first, so reading starts at the highest: 2C 01 00 00 gives
    // 300.
    for (int i = 3; i >= 0; --i)
        size = (size << 8) | static_cast<BYTE>(bytes[kMagic.size() + 1 + i]);
    const std::string_view body = bytes.substr(kHeader);
    std::string out;
    if (method == kStored) {
        out.assign(body);
    } else if (method == kPackBits) {
        // Stops at the declared size as well as at the end of the data, which keeps a bad file
        // from growing the output by more than one step past it.
        for (std::size_t at = 0; at < body.size() && out.size() < size;) {
            // The control byte is signed: zero and above introduces literal bytes, below zero a
            // repeated byte. The value -128 does nothing and is skipped.
            const auto n = static_cast<signed char>(body[at++]);
            if (n >= 0) {
                const std::size_t count = static_cast<std::size_t>(n) + 1;
                if (at + count > body.size())
                    return std::nullopt;
                out.append(body.substr(at, count));
                at += count;
            } else if (n != -128) {
                if (at >= body.size())
                    return std::nullopt;
                // -2 repeats the next byte 3 times, the reverse of what PackBits writes.
                out.append(static_cast<std::size_t>(1 - n), body[at++]);
            }
        }
    } else {
        return std::nullopt;
    }
    // Catches data that ends early or overshoots, and for stored files a body of the wrong length.
    if (out.size() != size)
        return std::nullopt;
    return out;
}

// Takes a run wherever two equal bytes meet and gathers the bytes between runs as literals. "abcc"
// becomes 1 a b, then -1 c. Each pass consumes at least one byte, so the loop ends.
std::string PackBits(std::string_view in) {
    std::string out;
    for (std::size_t at = 0; at < in.size();) {
        std::size_t run = 1;
        while (at + run < in.size() && run < kMaxRun && in[at + run] == in[at])
            ++run;
        if (run > 1) {
            out += static_cast<char>(static_cast<signed char>(1 - static_cast<int>(run)));
            out += in[at];
            at += run;
            continue;
        }
        // A literal grows until the next two bytes are equal, since those start a run of their
        // own.
        std::size_t literal = 1;
        while (at + literal < in.size() && literal < kMaxRun &&
               !(at + literal + 1 < in.size() && in[at + literal] == in[at + literal + 1]))
            ++literal;
        out += static_cast<char>(literal - 1);
        out.append(in.substr(at, literal));
        at += literal;
    }
    return out;
}

// Without a callback the answer is to carry on. That suits progress notes but not errors, which
// the commit loop therefore handles itself.
UINT Notify(PSP_FILE_CALLBACK_A callback, LPVOID context, UINT notification, const FILEPATHS_A* paths) {
    return callback ? callback(context, notification, reinterpret_cast<UINT_PTR>(paths), 0) : FILEOP_DOIT;
}

// One copy; the error, or 0. A target in use gets the new bytes beside it and the move queued.
DWORD CopyOne(const FileQueue::Copy& copy, bool& delayed) {
    delayed = false;
    // A nonzero code taken here ends the copy before the disk is touched.
    if (const DWORD error = fault::Take("setupapi.SetupCommitFileQueue"))
        return error;
    // Targets are queued as folder, backslash and plain file name, so a separator is present.
    const std::size_t slash = copy.target.find_last_of('\\');
    const std::string folder = copy.target.substr(0, slash);
    // The result is ignored because the folder usually exists; if it is really missing, the copy
    // below fails and reports it.
    CreateDirectoryA(folder.c_str(), nullptr);
    // Install files replace a read-only copy of themselves, as the system's installer does.
    if (const DWORD attributes = GetFileAttributesA(copy.target.c_str());
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesA(copy.target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const DWORD error = SetupDecompressOrCopyFileA(copy.source.c_str(), copy.target.c_str(), nullptr);
    // Only a target in use leads on to the delayed path; other errors go straight back to the
    // commit loop.
    if (error != ERROR_SUCCESS && error != ERROR_SHARING_VIOLATION)
        return error;
    if (error == ERROR_SUCCESS)
        return 0;
    const std::string beside = copy.target + ".new";
    if (const DWORD again = SetupDecompressOrCopyFileA(copy.source.c_str(), beside.c_str(), nullptr))
        return again;
    // The running program keeps its old file until the restart, when the new one takes its name.
    if (!MoveFileExA(beside.c_str(), copy.target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)) {
        // Saved before the clean-up, because DeleteFileA may change the last error.
        const DWORD failed = GetLastError();
        DeleteFileA(beside.c_str());
        return failed;
    }
    delayed = true;
    return 0;
}

} // namespace

HSPFILEQ SetupOpenFileQueue() {
    return new FileQueue;
}

BOOL SetupCloseFileQueue(HSPFILEQ queue) {
    if (!queue || queue == INVALID_FILEQ_HANDLE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete queue;
    return TRUE;
}

// Reads each CopyFiles entry of the section, either a section name or "@file" for a single file.
// Results collect in a local list and reach the queue only when every entry has resolved, so a
// failure leaves the queue as it was.
BOOL SetupInstallFilesFromInfSectionA(HINF inf, HINF, HSPFILEQ queue, LPCSTR section, LPCSTR sourceRoot,
                                      UINT copyStyle) {
    if (!inf || inf == INVALID_INF_HANDLE || !queue || queue == INVALID_FILEQ_HANDLE || !section) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const InfFile& file = setupapi::FileOf(inf);
    if (!file.HasSection(section)) {
        SetLastError(ERROR_SECTION_NOT_FOUND);
        return FALSE;
    }
    std::string root = sourceRoot ? sourceRoot : "";
    if (!root.empty() && root.back() != '\\')
        root += '\\';
    std::vector<FileQueue::Copy> queued;
    const auto add = [&](std::string_view copySection, const std::string& target, const std::string& source) {
        // The names come from the INF and are joined to folders below. A target must be a bare
        // file name, while a source may lie in a subfolder of the root.
        if (!setupapi::PlainRelativePath(target) || target.find('\\') != std::string::npos ||
            !setupapi::PlainRelativePath(source)) {
            SetLastError(ERROR_INVALID_DATA);
            return false;
        }
        const auto folder = setupapi::TargetFolder(inf, copySection);
        if (!folder)
            return false;
        std::string from = root + source;
        // The compressed name is used only when the plain one is missing. If neither exists the
        // plain name is queued, and the commit reports the error.
        if (!Exists(from) && Exists(CompressedName(from)))
            from = CompressedName(from);
        queued.push_back({from, *folder + "\\" + target, copyStyle});
        return true;
    };
    for (const InfLine& line : file.Lines(section)) {
        if (!EqualNoCase(line.key, "CopyFiles"))
            continue;
        for (const std::string& entry : line.fields) {
            if (entry.empty())
                continue;
            // "@a.dll" uses one name for source and target; the folder is looked up for the
            // install section itself, as no copy section is involved.
            if (entry.front() == '@') {
                if (!add(section, entry.substr(1), entry.substr(1)))
                    return FALSE;
                continue;
            }
            if (!file.HasSection(entry)) {
                SetLastError(ERROR_SECTION_NOT_FOUND);
                return FALSE;
            }
            for (const InfLine& copy : file.Lines(entry)) {
                // A line without a key, "a.dll,b.dll", has its target in field 0 and its source in
                // field 1. With the key a.dll the source moves up to field 0. A missing or empty
                // source means the same name as the target.
                const std::string target =
                    copy.key.empty() ? (copy.fields.empty() ? "" : copy.fields[0]) : copy.key;
                const std::size_t sourceAt = copy.key.empty() ? 1 : 0;
                const std::string source = copy.fields.size() > sourceAt && !copy.fields[sourceAt].empty()
                                               ? copy.fields[sourceAt]
                                               : target;
                if (!target.empty() && !add(entry, target, source))
                    return FALSE;
            }
        }
    }
    queue->copies.insert(queue->copies.end(), queued.begin(), queued.end());
    return TRUE;
}

// Returns FALSE at the first aborted copy and leaves earlier copies in place. Start and end
// notifications pair up on every path past the handle check.
BOOL SetupCommitFileQueueA(HWND, HSPFILEQ queue, PSP_FILE_CALLBACK_A callback, LPVOID context) {
    if (!queue || queue == INVALID_FILEQ_HANDLE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Notify(callback, context, SPFILENOTIFY_STARTQUEUE, nullptr);
    for (const FileQueue::Copy& copy : queue->copies) {
        // Tested before SPFILENOTIFY_STARTCOPY, so the callback hears nothing of a file that is
        // left alone.
        if ((copy.style & SP_COPY_NEWER) && TargetNotOlder(copy.source, copy.target))
            continue;
        FILEPATHS_A paths{copy.target.c_str(), copy.source.c_str(), 0, 0};
        if (Notify(callback, context, SPFILENOTIFY_STARTCOPY, &paths) == FILEOP_SKIP)
            continue;
        // Repeats the same copy until it succeeds or the callback skips or aborts; any other
        // answer to an error means try again.
        for (;;) {
            bool delayed = false;
            paths.Win32Error = CopyOne(copy, delayed);
            if (paths.Win32Error == 0) {
                if (delayed)
                    Notify(callback, context, SPFILENOTIFY_FILEOPDELAYED, &paths);
                Notify(callback, context, SPFILENOTIFY_ENDCOPY, &paths);
                break;
            }
            // Without a callback an error must abort: the FILEOP_DOIT that Notify would return
            // means retry and could loop forever.
            const UINT answer =
                callback ? Notify(callback, context, SPFILENOTIFY_COPYERROR, &paths) : FILEOP_ABORT;
            if (answer == FILEOP_SKIP)
                break;
            if (answer == FILEOP_ABORT) {
                Notify(callback, context, SPFILENOTIFY_ENDQUEUE, nullptr);
                // Set after the last notification, so that the callback's own calls cannot
                // overwrite the error.
                SetLastError(paths.Win32Error);
                return FALSE;
            }
        }
    }
    Notify(callback, context, SPFILENOTIFY_ENDQUEUE, nullptr);
    return TRUE;
}

LPVOID SetupInitDefaultQueueCallbackEx(HWND, HWND, UINT, DWORD, LPVOID) {
    return new DefaultCallbackContext;
}

LPVOID SetupInitDefaultQueueCallback(HWND owner) {
    return SetupInitDefaultQueueCallbackEx(owner, 0, 0, 0, nullptr);
}

void SetupTermDefaultQueueCallback(LPVOID context) {
    delete static_cast<DefaultCallbackContext*>(context);
}

// Adds one line for each notification, such as "startcopy" and the target path, or the bare number
// for an unnamed one. A null context records nothing but gets the same answers. Errors abort,
// since nobody is there to choose a retry.
UINT SetupDefaultQueueCallbackA(LPVOID context, UINT notification, UINT_PTR param1, UINT_PTR) {
    auto* record = static_cast<DefaultCallbackContext*>(context);
    const auto* paths = reinterpret_cast<const FILEPATHS_A*>(param1);
    if (record) {
        static const auto names = NotificationNames();
        const auto name = names.find(notification);
        std::string line = name == names.end() ? std::to_string(notification) : name->second;
        if (paths && paths->Target)
            line += std::string(" ") + paths->Target;
        record->record.push_back(line);
    }
    return notification == SPFILENOTIFY_COPYERROR ? FILEOP_ABORT : FILEOP_DOIT;
}

std::vector<std::string> DefaultQueueCallbackRecord(LPVOID context) {
    const auto* record = static_cast<const DefaultCallbackContext*>(context);
    return record ? record->record : std::vector<std::string>{};
}

// Returns the error code itself; callers need not ask GetLastError. Compressed contents are
// recognised by their first bytes, not by the file name, so a renamed file still unpacks.
DWORD SetupDecompressOrCopyFileA(LPCSTR source, LPCSTR target, UINT* compressionType) {
    if (!source || !target)
        return ERROR_INVALID_PARAMETER;
    std::string from = source;
    if (!Exists(from) && Exists(CompressedName(from)))
        from = CompressedName(from);
    std::string bytes;
    if (!ReadWholeFile(from, bytes))
        return GetLastError();
    bool compressed = false;
    const auto expanded = Expand(bytes, compressed);
    if (compressionType)
        *compressionType = compressed ? FILE_COMPRESSION_QPCMP1 : FILE_COMPRESSION_NONE;
    if (!expanded)
        return ERROR_INVALID_DATA;
    // A plain file is copied by name and not written from the bytes read, which leaves the copying
    // rules to CopyFileA.
    if (!compressed)
        return CopyFileA(from.c_str(), target, FALSE) ? ERROR_SUCCESS : GetLastError();
    // A share check first: an open target refuses a replace as a copy would.
    const HANDLE probe = CreateFileA(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A missing target also fails to open, and that is fine: only the two refusals stop the write.
    if (probe != INVALID_HANDLE_VALUE)
        CloseHandle(probe);
    else if (GetLastError() == ERROR_SHARING_VIOLATION || GetLastError() == ERROR_ACCESS_DENIED)
        return GetLastError();
    return WriteFileAtomic(target, *expanded) ? ERROR_SUCCESS : GetLastError();
}

std::string CompressInstallFile(std::string_view bytes) {
    const std::string packed = PackBits(bytes);
    // Packs only when that is really shorter. "aaaa" packs to 2 bytes and makes a file of 13;
    // "abc" would grow to 4, so it is stored and makes 14.
    const bool pack = packed.size() < bytes.size();
    std::string out(kMagic);
    out += static_cast<char>(pack ? kPackBits : kStored);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // Writes the unpacked size lowest byte first, the order Expand reads it in.
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((size >> (8 * i)) & 0xFF);
    out += pack ? packed : std::string(bytes);
    return out;
}

} // namespace qp
