// Output naming of the file devices: the name pattern the interpreter writes to, built from the
// job title, the document file name or the user's file name, and the policy for a name that
// already exists (prompt through the save dialog, rename automatically, overwrite).
//
// A TIFF pattern names every page of the job, and how many pages a job has is known only after
// the interpreter has written them. So the policy weighs the whole page family of a pattern (the
// text around "%d" with any page number the interpreter writes in it): one existing member is a
// clash, whichever page it is. "ovw%d.TIF" clashes with "ovw10.TIF", the only page of job "ovw1",
// although page 0 is free. A clash is resolved once, for the whole job, so all its pages keep
// one name ("ovw#2-0.TIF" ... "ovw#2-10.TIF") and none of them meets another job's file. The
// interpreter writes by the pattern as given; with overwrite, every page replaces its namesake.
//
// Names taken from the job never reach the pattern unreplaced: besides the characters the
// device has always turned into "_", "%" (a format directive for the log), ";" and "=" (the
// option separators of the interpreter's output-device string) and control bytes are replaced
// too.
#pragma once

#include "devplat.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quintrel::device {

enum class OutputFormat { Tiff, Pdf };

struct NamingRequest {
    OutputFormat format = OutputFormat::Tiff;
    int32_t source = 0;          // 0 job title, 1 document file name, 2 user file name
    std::string userFileName;    // filled in with the default when empty
    std::string folder;          // Windows form, e.g. "\NRVL\TIFFOut"
    int32_t existsPolicy = 0;    // 0 prompt, 1 auto-rename, 2 overwrite
    std::string title;           // from JobInfo kind 1
    std::string jobPath;         // from JobInfo kind 2
    std::string previousPattern; // kept for a source the naming does not build (3: "Prompt")
};

struct NamingServices {
    // Whether a file exists: Ok and AccessDenied count as existing.
    std::function<plat::OpenStatus(const std::string& hostPath)> probe;
    // The names in a folder, for the page family of a TIFF pattern.
    std::function<std::vector<std::string>(const std::string& hostFolder)> list;
    std::function<std::optional<std::string>(const plat::SaveDialogRequest&)> prompt;
    std::string promptTitleFormat; // string 45: "%s exists, choose another name"
    std::string promptFilter;      // string 44
    uint32_t owner = 0;
};

struct NamingResult {
    bool ok = false;
    std::string pattern;      // what the interpreter gets ("/" separators; TIFF: with "%d")
    std::string viewPath;     // the first output file (host path), for opening after the job
    std::string userFileName; // the user file name as it must be stored back
    std::string failure;      // why the name could not be built (cancel, too long, no free name)
};

inline constexpr std::size_t kMaxPatternLength = 259;
inline constexpr int kMaxRenameAttempts = 10000;

NamingResult BuildOutputName(const NamingRequest& request, const NamingServices& services);

// The first page's file of a TIFF pattern: the last "%d" replaced by 0.
std::string FirstPageName(const std::string& pattern);

// Pieces, exposed for the tests.
std::string SanitiseTitle(const std::string& title);
std::string SanitiseFileName(const std::string& jobPath);

} // namespace quintrel::device
