// The registry: one store for every process of the machine (and the kernel model), kept as
// one host folder per key under <root>/registry/, with Windows 9x or NT semantics chosen by
// the machine's version. Registry calls return their LONG code and leave the last error alone.
#pragma once

#include "qp/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace qp {

// Predefined roots: fixed pseudo-handles, never slots of the handle table.
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003u});
inline const HKEY HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(std::uintptr_t{0x80000005u});
inline const HKEY HKEY_DYN_DATA = reinterpret_cast<HKEY>(std::uintptr_t{0x80000006u});

using REGSAM = DWORD;
using PHKEY = HKEY*;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Access rights (only the read/write split is enforced: a write through a read handle gives 5).
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// RegCreateKeyEx options and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// ---- Keys -----------------------------------------------------------------------------------
QP_API LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
QP_API LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
QP_API LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
QP_API LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR className, DWORD options,
                            REGSAM access, LPSECURITY_ATTRIBUTES sa, PHKEY result, LPDWORD disposition);
QP_API LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options,
                            REGSAM access, LPSECURITY_ATTRIBUTES sa, PHKEY result, LPDWORD disposition);
QP_API LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
QP_API LONG RegCloseKey(HKEY key);
QP_API LONG RegFlushKey(HKEY key);

// 9x family: deletes the whole subtree. NT family: a key with subkeys gives 5.
QP_API LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
QP_API LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// The whole subtree on every family.
QP_API LONG SHDeleteKeyA(HKEY key, LPCSTR subKey);

// ---- Values ---------------------------------------------------------------------------------
// A null data buffer gives 0 and the size; a too small size gives 234 (ERROR_MORE_DATA) and the
// size needed, buffer untouched; a missing value gives 2; a null or empty name is the default value.
QP_API LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD dataSize);
QP_API LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD dataSize);
// Data are stored exactly as given: a REG_SZ written without its terminator stays without one.
QP_API LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                           DWORD dataSize);
QP_API LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                           DWORD dataSize);
QP_API LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
QP_API LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);

// ---- Enumeration ----------------------------------------------------------------------------
// Subkeys in case-folded name order, values in creation order; an index past the end gives 259.
QP_API LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                          LPSTR className, LPDWORD classSize, FILETIME* lastWrite);
QP_API LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                          LPWSTR className, LPDWORD classSize, FILETIME* lastWrite);
QP_API LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize);
QP_API LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD reserved,
                          LPDWORD type, LPBYTE data, LPDWORD dataSize);
QP_API LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameSize, LPDWORD reserved,
                          LPDWORD type, LPBYTE data, LPDWORD dataSize);
QP_API LONG RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                             LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values,
                             LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD securityDescriptorSize,
                             FILETIME* lastWrite);

// ---- Security (stored, not enforced) --------------------------------------------------------
QP_API LONG RegSetKeySecurity(HKEY key, DWORD securityInformation, const void* descriptor, DWORD size);
QP_API LONG RegGetKeySecurity(HKEY key, DWORD securityInformation, void* descriptor, LPDWORD size);

// ---- Remote machines ------------------------------------------------------------------------
// "\\\\NAME" opens HKLM or HKU of net/NAME/registry; null or the local computer's name gives the
// local hive; an unknown machine gives 53.
QP_API LONG RegConnectRegistryA(LPCSTR machineName, HKEY root, PHKEY result);

// ---- C++ helpers for new code (never change a result) ---------------------------------------
struct RegValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data; // exactly the bytes an A-call query returns
};
// Reads a value through RegQueryValueExA (subKey may be empty: the key itself).
QP_API bool RegReadValue(HKEY key, std::string_view subKey, std::string_view name, RegValue& out);
QP_API std::string RegReadString(HKEY key, std::string_view subKey, std::string_view name,
                                 std::string_view fallback = {});
QP_API DWORD RegReadDword(HKEY key, std::string_view subKey, std::string_view name, DWORD fallback = 0);
QP_API LONG RegWriteString(HKEY key, std::string_view subKey, std::string_view name, std::string_view value);
QP_API LONG RegWriteDword(HKEY key, std::string_view subKey, std::string_view name, DWORD value);

// Machine-wide maintenance used by the reboot and by tests: removes every volatile key of an
// older boot and the whole HKEY_DYN_DATA store.
QP_API void RegDropVolatileState();

} // namespace qp
