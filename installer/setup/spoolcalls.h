// What the installer's spooler modules share: the level calls read whole (asked for their size
// first), the installer folders, and the spooler facts the add and the removal both look at.
#pragma once

#include "qp/spool.h"
#include "qp/types.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace setwright {

// The records of one level call, made with call(buffer, size, &needed, &returned); empty when
// the call fails.
template <class Info> class SpoolRecords {
public:
    template <class Call> explicit SpoolRecords(Call call) {
        qp::DWORD needed = 0, count = 0;
        call(nullptr, 0, &needed, &count);
        if (needed == 0)
            return;
        m_Buffer.resize(needed);
        if (call(m_Buffer.data(), needed, &needed, &count))
            m_Count = count;
    }
    std::span<const Info> All() const& { return {reinterpret_cast<const Info*>(m_Buffer.data()), m_Count}; }
    // The records live in the object: a temporary's would be gone before they are read.
    std::span<const Info> All() const&& = delete;

private:
    std::vector<qp::BYTE> m_Buffer;
    std::size_t m_Count = 0;
};

// The installed drivers of the local machine and its environment, at level 3.
SpoolRecords<qp::DRIVER_INFO_3A> InstalledDrivers();
// The printers of the local machine (with the connections when asked), at a level.
template <class Info> SpoolRecords<Info> Printers(qp::DWORD level, bool connections = false) {
    const qp::DWORD flags = qp::PRINTER_ENUM_LOCAL | (connections ? qp::PRINTER_ENUM_CONNECTIONS : 0);
    return SpoolRecords<Info>([&](qp::LPBYTE b, qp::DWORD s, qp::LPDWORD n, qp::LPDWORD r) {
        return qp::EnumPrintersA(flags, nullptr, level, b, s, n, r);
    });
}

// The installer folders on the drive of the Windows folder, by kind.
enum InstallerFolderKind : int {
    kFolderRoot = 0,
    kFolderWindows = 1,
    kFolderPrinter = 2,
    kFolderInstaller = 3,
};
// The folder's path, each level made (and hidden) on the way; nothing when the Windows folder
// has no drive, the printer name could leave its folder, or a level cannot be made.
std::optional<std::string> InstallerFolder(std::string_view printer, int kind);

// The file name of a path: the part after its last "\".
std::string_view FileNameOf(std::string_view path);
// MervanDriverEvent(wide driver name, event, value) in the driver's user-interface library (its
// configuration file), loaded for the call; nothing when the library or the entry is missing.
void CallDriverEvent(const char* configFile, std::string_view driver, qp::DWORD event, qp::DWORD value);
// The system's text for a spooler error in an OK box with that caption.
void ShowSpoolerError(qp::HWND owner, const char* caption, qp::DWORD error);

} // namespace setwright
