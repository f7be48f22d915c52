// Processes: programs start each other by Windows command line. The program is the first token
// (quoted, or up to the first blank), found by its Windows name (the installed link, or a host
// program of that stem without regard to case); the child gets the exact command text (QP_CMDLINE)
// besides an argv split by the Windows rules. Nothing ever goes through a shell.
#pragma once

#include "qp/sync.h"
#include "qp/types.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
inline constexpr DWORD DETACHED_PROCESS = 0x00000008;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// applicationName may be null (the program is then the command line's first token). environment
// is a Windows block ("A=1\0B=2\0\0") or null for the caller's. Failures: 2 missing program,
// 3 missing folder, 193 not a program.
QP_API BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                           LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                           LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                           LPPROCESS_INFORMATION processInformation);
// Above 31 on success; 0, 2, 3 or 11 on failure.
QP_API UINT WinExec(LPCSTR commandLine, UINT showCommand);

// The show command and flags the parent passed in STARTUPINFO (QP_SHOW); without one,
// wShowWindow is SW_SHOWDEFAULT and STARTF_USESHOWWINDOW is clear.
QP_API void GetStartupInfoA(LPSTARTUPINFOA startupInfo);

// Only for child processes of this one: SIGTERM, then SIGKILL after a short grace.
QP_API BOOL TerminateProcess(HANDLE process, UINT exitCode);
QP_API BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode); // STILL_ACTIVE while it runs
QP_API DWORD GetProcessId(HANDLE process);
QP_API DWORD GetCurrentProcessId();
QP_API HANDLE GetCurrentProcess();
// Only codes 0-255 survive on Linux; the system uses 0 and 5.
[[noreturn]] QP_API void ExitProcess(UINT exitCode);

// The exact command text this process was started with (QP_CMDLINE), else one built from argv
// by the Windows quoting rules.
QP_API LPSTR GetCommandLineA();
// What WinMain receives: the text after the program token, blanks after it skipped.
QP_API std::string WinMainCommandTail();
// Splits by the Windows argument rules (quotes; 2n backslashes before a quote give n and a
// quote toggles; 2n+1 give n and a literal quote).
QP_API std::vector<std::string> CommandLineToArgs(std::string_view commandLine);
// Builds a command line that CommandLineToArgs splits back into exactly {program, args...}.
QP_API std::string QuoteCommandLine(const std::vector<std::string>& args);
// Safe start for new code: the command line is built by QuoteCommandLine.
QP_API BOOL CreateProcessArgs(std::string_view program, const std::vector<std::string>& args,
                              LPPROCESS_INFORMATION processInformation, LPCSTR currentDirectory = nullptr);

// Resolves a program's Windows name to a host file as CreateProcess does; empty with the last
// error (2) when not found.
QP_API std::string ResolveProgramPath(std::string_view programName);

// ---- Environment: the machine's Windows variables, kept apart from the host's ---------------
// windir, SystemRoot, TEMP, TMP, PATH, USERNAME, COMPUTERNAME; a child gets the parent's block.
QP_API DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
QP_API BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
QP_API DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size);

// Every process started here has a record <root>/proc/<pid> ("program=", "windows=", "start="
// with the host's start time of the process in clock ticks since boot), removed once it has been
// reaped; a reboot of the machine ends the processes recorded there.
QP_API std::filesystem::path ProcessRecordFolder();

// ---- Single instance ------------------------------------------------------------------------
// A machine-wide exclusive lock named after the program and its working folder (or any name);
// released when the process ends, however it ends. False when another live process holds it.
QP_API bool SingleInstance(std::string_view name);
QP_API void ReleaseSingleInstance(std::string_view name);

} // namespace qp
