// The console's working folder and the path texts that resolve against it. The folder is fixed
// once at start-up (QNCHDIR:) and never moves. It is a Windows text on the machine or a host
// folder outside it (a console started on a build folder, the tests): the platform maps Windows
// texts itself but passes a host path through as written, so for host folders this module
// resolves "\" separators and case. Every other system service the console uses is a qp call.
#pragma once

#include "qp/types.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ripdesk::hostsys {

void SetWorkingFolder(const std::string& windowsOrHostPath);
// Makes the working folder the process's current folder too (the platform's and the host's,
// for libraries that resolve relative names themselves, such as the interpreter). Called once,
// at start-up.
bool EnterWorkingFolder();
const std::string& WorkingFolder(); // as given (Windows text or host path)

// The text a qp file call takes for a console path text: drive and network texts unchanged,
// relative texts against the working folder, host texts resolved component by component
// without regard to case (a missing last component keeps its spelling, for creation).
std::string FilePath(const std::string& path);
// The host path of the same (qp::MapPath of FilePath); empty for an unknown drive or share.
std::filesystem::path MapPath(const std::string& path);

// Size of a file (not a folder) named by a console path text; -1 when there is none.
int64_t FileSize(const std::string& path);

// Names in a folder matching a Windows pattern ("*.DLL"), in the platform's listing order.
std::vector<std::string> ListFolder(const std::string& folder, const std::string& pattern);

// A module by Windows name: "X.DLL" in the working folder, then beside the program; a name
// with a folder as FilePath gives it. The last error says why when the result is null.
qp::HMODULE LoadModule(const std::string& name);

void CopyText(char* field, std::size_t size, std::string_view text); // cut, terminated, zero-filled

} // namespace ripdesk::hostsys
