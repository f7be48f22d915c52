// Internals of the files layer shared by its sources (not exported).
#pragma once

#include "qp/types.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

// A Windows path text made absolute and lexical.
struct ParsedPath {
    enum Kind { Drive, Unc, Device } kind = Drive;
    char drive = 'C';                    // Drive: upper-case letter
    std::string server;                  // Unc
    std::string share;                   // Unc
    std::string device;                  // Device: the name after "\\.\"
    std::vector<std::string> components; // ANSI, normalised
    bool trailingSeparator = false;
};

// Normalises a text (current folder, "." and "..", trailing dots); wildcards are allowed in the
// last component when asked. False with `error`.
bool ParseWindowsPath(std::string_view text, ParsedPath& parsed, DWORD& error, bool allowWildcards);
std::string FormatWindowsPath(const ParsedPath& parsed);
// Host path of a parsed Windows path, existing components resolved without regard to case.
bool MapParsed(const ParsedPath& parsed, std::filesystem::path& host, DWORD& error);
// 2 when the parent folder exists, else 3.
DWORD MissingError(const std::filesystem::path& host);
// NUL, CON, PRN, AUX, LPTn, COMn (with or without a colon).
bool IsDeviceName(std::string_view name);

// Maps a Windows name for a file operation: host path, or false with the last error set.
bool MapForOperation(LPCSTR name, std::filesystem::path& host);

// The layer's store beside a file's contents (attributes, security descriptor): each item an
// xattr of its own, or a line of the item's side file in the folder where the host file system
// keeps no user xattrs. Never through a symbolic link. Nullopt when the file carries no value.
struct StoredItem {
    const char* xattr;
    const char* sideFile;
};
inline constexpr StoredItem kAttributeItem{"user.quintrel.attr", ".quintrel-attr"};
inline constexpr StoredItem kSecurityItem{"user.quintrel.security", ".quintrel-security"};
inline constexpr const StoredItem* kStoredItems[] = {&kAttributeItem, &kSecurityItem};
std::optional<std::string> ReadStoredItem(const std::filesystem::path& host, const StoredItem& item);
bool WriteStoredItem(const std::filesystem::path& host, const StoredItem& item, std::string_view value);
// The side files are the layer's bookkeeping, no content: listings leave them out and a folder
// removal takes them with it.
bool IsStoreSideFile(std::string_view hostName);
void RemoveStoreSideFiles(const std::filesystem::path& folder);

// The descriptor a CreateDirectory caller gives: whether it is well-formed (none counts), and
// keeping it for the new folder.
bool AcceptableSecurity(const SECURITY_ATTRIBUTES* security);
bool StoreSecurity(const std::filesystem::path& host, const SECURITY_ATTRIBUTES* security);

// Stored attribute bits (read-only, hidden, system, archive) of a host file; false when the
// file carries none (it then reads as archive).
bool ReadStoredAttributes(const std::filesystem::path& host, DWORD& bits);
bool WriteStoredAttributes(const std::filesystem::path& host, DWORD bits);

// Share-mode bytes: what other handles of any process hold on a host file.
struct ShareState {
    bool anyRead = false, anyWrite = false, anyDelete = false;    // access held by some handle
    bool denyRead = false, denyWrite = false, denyDelete = false; // sharing some handle withholds
    bool image = false;                                           // a loaded module or program
};
// Checks the share bytes of a descriptor (opened for reading) against an open with this access
// and sharing and, when it is allowed, takes the open's own bytes. probeForeignWriter also asks
// for a read lease, which fails while a process outside the layer writes the file.
bool AcquireShareBytes(int fd, bool read, bool write, bool del, DWORD share, bool probeForeignWriter);
// Probes the bytes of a file (false when it cannot be opened).
bool ProbeShareState(const std::filesystem::path& host, ShareState& state);

} // namespace qp
