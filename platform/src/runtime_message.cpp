// System message texts (English only) and the errno -> Win32 mapping.
#include "qp/error.h"
#include "qp/runtime.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace qp {
namespace {

// Turns Win32 error codes into text, formats messages and translates errno values. FormatMessageA
// takes its text from one of two places, a caller's template run through Expand or the fixed table
// read through SystemErrorText, and then puts the result into the caller's buffer or a new
// LocalAlloc block. The table is a function-local static, built at the first call and only read
// afterwards, so callers share it without a lock. Win32FromErrno stands apart from this path: it
// returns a code and leaves setting the last error to its caller.
const std::map<DWORD, const char*>& Texts() {
    static const std::map<DWORD, const char*> texts = {
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_INVALID_FUNCTION, "Incorrect function."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
        {ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format."},
        {ERROR_INVALID_DATA, "The data is invalid."},
        {ERROR_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
        {ERROR_INVALID_DRIVE, "The system cannot find the drive specified."},
        {ERROR_CURRENT_DIRECTORY, "The directory cannot be removed."},
        {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
        {ERROR_NO_MORE_FILES, "There are no more files."},
        {ERROR_WRITE_PROTECT, "The media is write protected."},
        {ERROR_NOT_READY, "The device is not ready."},
        {ERROR_CRC, "Data error (cyclic redundancy check)."},
        {ERROR_BAD_LENGTH, "The program issued a command but the command length is incorrect."},
        {ERROR_OUT_OF_PAPER, "The printer is out of paper."},
        {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
        {ERROR_SHARING_VIOLATION,
         "The process cannot access the file because it is being used by another process."},
        {ERROR_LOCK_VIOLATION,
         "The process cannot access the file because another process has locked a portion of the file."},
        {ERROR_HANDLE_EOF, "Reached the end of the file."},
        {ERROR_HANDLE_DISK_FULL, "The disk is full."},
        {ERROR_NOT_SUPPORTED, "The request is not supported."},
        {ERROR_BAD_NETPATH, "The network path was not found."},
        {ERROR_BAD_NET_NAME, "The network name cannot be found."},
        {ERROR_FILE_EXISTS, "The file exists."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_BROKEN_PIPE, "The pipe has been ended."},
        {ERROR_DISK_FULL, "There is not enough space on the disk."},
        {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
        {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
        {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
        {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
        {ERROR_INVALID_LEVEL, "The system call level is not correct."},
        {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
        {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
        {ERROR_NEGATIVE_SEEK,
         "An attempt was made to move the file pointer before the beginning of the file."},
        {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
        {ERROR_NOT_LOCKED, "The segment is already unlocked."},
        {ERROR_BAD_ARGUMENTS, "One or more arguments are not correct."},
        {ERROR_BAD_PATHNAME, "The specified path is invalid."},
        {ERROR_BUSY, "The requested resource is in use."},
        {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
        {ERROR_BAD_EXE_FORMAT, "The application is not a valid program for this system."},
        {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered."},
        {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
        {ERROR_MORE_DATA, "More data is available."},
        {ERROR_NO_MORE_ITEMS, "No more data is available."},
        {ERROR_DIRECTORY, "The directory name is invalid."},
        {ERROR_MR_MID_NOT_FOUND, "The system cannot find message text for the message number."},
        {ERROR_OPERATION_ABORTED,
         "The I/O operation has been aborted because of either a thread exit or an application request."},
        {ERROR_IO_INCOMPLETE, "Overlapped I/O event is not in a signaled state."},
        {ERROR_IO_PENDING, "Overlapped I/O operation is in progress."},
        {ERROR_NOACCESS, "Invalid access to memory location."},
        {ERROR_KEY_DELETED,
         "Illegal operation attempted on a registry key that has been marked for deletion."},
        {ERROR_CHILD_MUST_BE_VOLATILE, "Cannot create a stable subkey under a volatile parent key."},
        {ERROR_NO_UNICODE_TRANSLATION,
         "No mapping for the Unicode character exists in the target multi-byte code page."},
        {ERROR_DLL_INIT_FAILED, "A dynamic link library (DLL) initialization routine failed."},
        {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
        {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
        {ERROR_NOT_CONTAINER, "Cannot enumerate a noncontainer."},
        {ERROR_EXTENDED_ERROR, "An extended error has occurred."},
        {ERROR_NO_NETWORK, "The network is not present or not started."},
        {ERROR_CANCELLED, "The operation was canceled by the user."},
        {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
        {ERROR_NO_SYSTEM_RESOURCES, "Insufficient system resources exist to complete the requested service."},
        {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
        {ERROR_INVALID_USER_BUFFER, "The supplied user buffer is not valid for the requested operation."},
        {ERROR_UNKNOWN_PORT, "The specified port is unknown."},
        {ERROR_UNKNOWN_PRINTER_DRIVER, "The printer driver is unknown."},
        {ERROR_UNKNOWN_PRINTPROCESSOR, "The print processor is unknown."},
        {ERROR_INVALID_PRINTER_NAME, "The printer name is invalid."},
        {ERROR_PRINTER_ALREADY_EXISTS, "The printer already exists."},
        {ERROR_INVALID_PRINTER_COMMAND, "The printer command is invalid."},
        {ERROR_INVALID_ENVIRONMENT, "The environment specified is invalid."},
        {ERROR_PRINTER_DRIVER_IN_USE, "The specified printer driver is currently in use."},
        {ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED,
         "The specified print processor has already been installed."},
        {ERROR_PRINT_MONITOR_ALREADY_INSTALLED, "The specified print monitor has already been installed."},
    };
    return texts;
}

// Expands "%1".."%99" (with an optional "!printf!" form), "%n", "%0", "%%" and "%<c>".
std::string Expand(const char* text, bool ignoreInserts, bool argumentArray, std::va_list* args) {
    std::string out;
    // Values already taken from the va_list, kept because a va_list cannot be rewound. For "%2 %1"
    // the first insert reads two values and the second finds its own in here.
    std::vector<DWORD_PTR> values;
    // Insert numbers start at 1. With argumentArray set, args is really the address of a DWORD_PTR
    // array, so it is indexed directly and va_arg must not be used on it.
    auto argument = [&](int index) -> DWORD_PTR {
        if (argumentArray)
            return reinterpret_cast<const DWORD_PTR*>(args)[index - 1];
        // Arguments of a va_list arrive in order; each insert takes the next one it has not yet.
        while (static_cast<int>(values.size()) < index)
            values.push_back(va_arg(*args, DWORD_PTR));
        return values[static_cast<std::size_t>(index - 1)];
    };
    for (const char* p = text; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        // Moves to the character after the percent sign. When the text ends there, the lone
        // percent is dropped and the loop must stop at once, or its ++p would step past the
        // terminator.
        char c = *++p;
        if (!c)
            break;
        // "%0" ends the message here: the text after it is discarded and no line break is added.
        if (c == '0')
            return out;
        if (c == 'n') {
            out += "\r\n";
            continue;
        }
        // Covers "%%" as well as escapes such as "%!" or "%.": the percent goes and the character
        // stays.
        if (c < '1' || c > '9') {
            out += c;
            continue;
        }
        // Puts back only the percent and the first digit. The loop then copies the rest as plain
        // text, so "%12!s!" comes out unchanged.
        if (ignoreInserts || !args) {
            out += '%';
            out += c;
            continue;
        }
        int index = c - '0';
        // At most two digits belong to the number: "%12" is insert 12, while "%123" is insert 12
        // followed by a literal 3.
        if (p[1] >= '0' && p[1] <= '9')
            index = index * 10 + (*++p - '0');
        // An insert without a form is taken as a string, so its argument must be a valid char
        // pointer.
        std::string form = "s";
        if (p[1] == '!') {
            // The search starts behind the opening mark. Without a closing one the form stays "s"
            // and the "!" is copied as ordinary text.
            const char* close = std::strchr(p + 2, '!');
            if (close) {
                form.assign(p + 2, close);
                // Leaves p on the closing mark, so that the loop's ++p continues right behind the
                // form.
                p = close;
            }
        }
        DWORD_PTR value = argument(index);
        std::string conversion = "%" + form;
        // The last letter of the form decides how the argument is read: "s" as a pointer to text,
        // anything else as an integer. "%1!04x!" with 255 gives "00ff".
        if (form.back() == 's')
            out += fmt(conversion.c_str(), reinterpret_cast<const char*>(value));
        else
            out += fmt(conversion.c_str(), static_cast<unsigned long>(value));
    }
    return out;
}

} // namespace

// A code outside the table still gives readable text, for example "Unknown error 99999", so the
// result is not empty for an unlisted code. No line break is added here; FormatMessageA does that.
std::string SystemErrorText(DWORD code) {
    auto it = Texts().find(code);
    if (it != Texts().end())
        return it->second;
    return fmt("Unknown error %u", code);
}

// Returns the length without the terminator, or 0 on failure. FORMAT_MESSAGE_FROM_STRING wins when
// both source flags are set, and a call with neither is refused. Only the template path expands
// inserts; system texts are used as they stand.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buf, DWORD size,
                     std::va_list* args) {
    std::string text;
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (!source) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        text = Expand(static_cast<const char*>(source), flags & FORMAT_MESSAGE_IGNORE_INSERTS,
                      flags & FORMAT_MESSAGE_ARGUMENT_ARRAY, args);
    } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
        text = SystemErrorText(messageId);
        // System texts end in a line break unless the width bits are all set, which asks for text
        // without breaks. Other width values do not wrap the text.
        if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) != FORMAT_MESSAGE_MAX_WIDTH_MASK)
            text += "\r\n";
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    (void)languageId; // only English texts exist
    // In this mode buf is really the address of a char pointer, and size is the least number of
    // bytes to allocate, not a limit. The block belongs to the caller, who releases it with
    // LocalFree.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // "Access is denied." has 17 characters, or 19 with the line break, so size 0 allocates 20
        // bytes and size 256 allocates 256.
        std::size_t bytes = text.size() + 1 > size ? text.size() + 1 : size;
        char* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, bytes));
        if (!block)
            return 0;
        std::memcpy(block, text.c_str(), text.size() + 1);
        *reinterpret_cast<char**>(buf) = block;
        return static_cast<DWORD>(text.size());
    }
    // size counts the terminator too: a text of 19 characters needs a size of at least 20. A
    // buffer that is too small is left untouched, not filled with a cut text.
    if (!buf || text.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

// The folder flag matters only for EEXIST, where creating a folder and creating a file report
// different codes. Pass errno as saved right after the failed call, since later library calls may
// change it.
DWORD Win32FromErrno(int error, bool folder) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    // Windows has one code for these refusals, so the reason is lost: missing rights, a read-only
    // file system and opening a folder as a file look the same to the caller.
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return folder ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    // Busy files and running programs count as files in use. Callers can treat this code as
    // temporary, as the file queue does when it postpones a copy until the restart.
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    // A non-blocking lock request reports EAGAIN when another process holds the range.
    case EAGAIN:
        return ERROR_LOCK_VIOLATION;
    case ELOOP:
        return ERROR_ACCESS_DENIED; // a refused symbolic link (O_NOFOLLOW)
    default:
        // An unlisted errno still becomes an error, so a failure cannot turn into ERROR_SUCCESS.
        return ERROR_GEN_FAILURE;
    }
}

} // namespace qp
