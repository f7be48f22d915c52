// The few system services the dump module uses, behind one small seam: loading libraries by
// Windows path (and as data files), looking up their entries, opening files named by Windows
// paths and UTF-16 text. Library handles are those of the platform's loader; paths follow the
// platform's mapping of drive letters into the machine root.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace dmp::sys {

// Opaque library handle (as the caller's printer-dependence library handle is).
void* LoadModule(const std::u16string& path);
void* LoadDataModule(const std::u16string& path);
void FreeModule(void* module);
void* FindProc(void* module, const char* name);

// Host path of a Windows path ("C:\a\b" under the machine root's drives, "/x" as it is).
std::string HostPath(const std::u16string& windowsPath);
std::FILE* OpenRead(const std::u16string& windowsPath);

std::u16string Widen(std::string_view ansi);
std::string Narrow(std::u16string_view wide);
std::size_t Length16(const char16_t* s);

void SetLastError(std::uint32_t code);
std::uint32_t GetLastError();

} // namespace dmp::sys
