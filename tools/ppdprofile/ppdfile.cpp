// Description files of the RIP printers (see ppdfile.h).
#include "ppdfile.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/msgbox.h"
#include "qp/runtime.h"
#include "qp/spoolinst.h"

#include <array>
#include <vector>

namespace profplant {

namespace {

// Inserts one profile entry into the description file that a printer's driver names.
// AddProfileEntry runs the steps in order: DescriptionPath asks the spooler for the file,
// ReadDescription loads it, the entry goes into the text in memory, WriteAll saves that text to
// the temporary file and CopyFileA puts it over the description. The first of these steps to fail
// reports its own message and returns false, so callers add no message. The remove dialog uses
// DescriptionPath and ReadDescription as well.
constexpr std::array<std::string_view, 4> kDescriptionExtensions = {".spd", ".SPD", ".ppd", ".PPD"};
constexpr std::array<std::string_view, 2> kSpdExtensions = {".spd", ".SPD"};

// Reads the thread's last error, so it has to run before another system call can replace it.
std::string ErrorText() {
    return std::to_string(qp::GetLastError());
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A file handle closed with the object.
class File {
public:
    File(const std::string& path, qp::DWORD access, qp::DWORD disposition)
        : m_Handle(qp::CreateFileA(path.c_str(), access, qp::FILE_SHARE_READ, nullptr, disposition,
                                   qp::FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    // A failed open leaves INVALID_HANDLE_VALUE in the member, which must not reach CloseHandle.
    ~File() {
        if (*this)
            qp::CloseHandle(m_Handle);
    }
    // A copy would close the same handle a second time.
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    explicit operator bool() const { return m_Handle != qp::INVALID_HANDLE_VALUE; }
    qp::HANDLE get() const { return m_Handle; }

private:
    qp::HANDLE m_Handle;
};

// The bytes go to `path`, but a write error names `nameInMessage`, so the user reads about the
// description file and not about the temporary one.
bool WriteAll(const std::string& path, std::string_view text, const std::string& nameInMessage) {
    qp::DeleteFileA(path.c_str());
    File file(path, qp::GENERIC_WRITE, qp::CREATE_ALWAYS);
    if (!file) {
        Report("Error " + ErrorText() + " Opening " + path + " for Write.");
        return false;
    }
    qp::DWORD written = 0;
    // WriteFile can succeed with fewer bytes than asked for, so a short count is a failure too.
    if (!qp::WriteFile(file.get(), text.data(), qp::DWORD(text.size()), &written, nullptr) ||
        written != text.size()) {
        Report("Error " + ErrorText() + " Writing to " + nameInMessage);
        return false;
    }
    // The handle closes on return, so the CopyFileA that follows in AddProfileEntry reads a
    // finished file.
    return true;
}

} // namespace

void Report(const std::string& text, unsigned icon) {
    qp::MessageBoxA(0, text.c_str(), "Profplant", qp::MB_OK | qp::MB_SYSTEMMODAL | icon);
}

PrinterKind KindOf(std::string_view printerName) {
    // Case-sensitive search: "Quintrel TIFF" gives {true, false}.
    return {Contains(printerName, "TIFF"), Contains(printerName, "PDF")};
}

bool DescriptionPath(const std::string& printer, std::string& path) {
    qp::spool::Printer handle(printer);
    if (!handle) {
        Report("Error Opening Printer. Error: " + ErrorText());
        return false;
    }
    qp::DWORD needed = 0;
    // Called without a buffer only to learn the size; its failure is expected and not checked.
    qp::GetPrinterDriverA(handle.get(), nullptr, 2, nullptr, 0, &needed);
    std::vector<qp::BYTE> buffer(needed + 1024);
    if (!qp::GetPrinterDriverA(handle.get(), nullptr, 2, buffer.data(), qp::DWORD(buffer.size()), &needed)) {
        Report("Error Getting Printer Driver Information. Error: " + ErrorText());
        return false;
    }
    // The record's strings lie inside `buffer`, so the path is copied out before the buffer goes.
    const auto* driver = reinterpret_cast<const qp::DRIVER_INFO_2A*>(buffer.data());
    path = driver->pDataFile ? driver->pDataFile : "";
    for (const std::string_view extension : kDescriptionExtensions)
        if (Contains(path, extension))
            return true;
    Report("Error. " + path + " does not appear to be a PPD or SPD");
    return false;
}

bool ReadDescription(const std::string& path, std::string& text) {
    File file(path, qp::GENERIC_READ, qp::OPEN_EXISTING);
    if (!file) {
        Report("Error " + ErrorText() + " Opening " + path + " for Read.");
        return false;
    }
    // One byte more than the tool keeps tells a file that would not fit.
    text.assign(kMaxDescriptionBytes + 1, '\0');
    qp::DWORD read = 0;
    if (!qp::ReadFile(file.get(), text.data(), qp::DWORD(text.size()), &read, nullptr)) {
        Report("Error " + ErrorText() + " Reading from " + path);
        return false;
    }
    // A file of 80000 bytes passes; one of 80001 fills the extra byte and is refused.
    if (read > kMaxDescriptionBytes) {
        Report("Error. " + path + " is larger than " + std::to_string(kMaxDescriptionBytes) +
               " bytes and is left as it is.");
        return false;
    }
    // Drops the zero padding behind the bytes really read.
    text.resize(read);
    return true;
}

bool AddProfileEntry(const std::string& printer, const std::string& profileFile, EntryType type,
                     PrinterKind kind) {
    // Checked before the file is touched, because the name goes into the entry without escaping.
    if (!IsPlainProfileName(profileFile)) {
        Report("Error. " + profileFile + " is not a plain profile name.");
        return false;
    }
    const std::string keyword = OptionKeyword(profileFile);
    const ProfileSection& section = SectionOf(type, kind.FileOutput());
    std::string path, text;
    if (!DescriptionPath(printer, path))
        return false;
    // A read-only description would make the CopyFileA below fail. The attribute is not put back
    // afterwards.
    qp::SetFileAttributesA(path.c_str(), qp::FILE_ATTRIBUTE_NORMAL);
    if (!ReadDescription(path, text))
        return false;
    std::string_view missing;
    const auto span = FindSection(text, section, &missing);
    if (!span) {
        Report("Error Adding ICM entry to " + path + ".\nPPD Section \"" + std::string(missing) +
               "\" not found.\nThis PPD does not support this function.");
        return false;
    }
    // Only the chosen section is searched, so a profile listed in another section can still be
    // added here.
    if (Contains(std::string_view(text).substr(span->opener, span->closer - span->opener), profileFile)) {
        Report("Printer " + printer + " alredy contains an entry for " + profileFile + ".");
        return false;
    }
    // Inserting at the closer puts the new entry behind those already there; the offsets in `span`
    // are out of date from here on.
    text.insert(span->closer, ProfileOptionEntry(type, kind.FileOutput(), keyword, profileFile));
    if (!WriteAll(kTemporaryFile, text, path))
        return false;
    // FALSE lets the copy replace the existing file.
    if (!qp::CopyFileA(kTemporaryFile, path.c_str(), qp::FALSE)) {
        Report("Error " + ErrorText() + " Creating " + path);
        return false;
    }
    for (const std::string_view extension : kSpdExtensions)
        if (const auto at = path.find(extension); at != std::string::npos) {
            // "X.SPD" also refreshes "X.PPD", from the file just updated. The result is ignored,
            // so a failed twin does not fail the addition.
            qp::CopyFileA(path.c_str(), (path.substr(0, at) + ".PPD").c_str(), qp::FALSE);
            break;
        }
    // The spooler's compiled form of the description, which it would keep using otherwise. Its
    // name is the file's own with the extension replaced (a dot in a folder name is no cut).
    const auto name = path.find_last_of("\\/:") + 1;
    // A printer without a cache file is normal, so the result is not checked.
    qp::DeleteFileA((path.substr(0, path.find('.', name)) + ".BPD").c_str());
    return true;
}

} // namespace profplant
