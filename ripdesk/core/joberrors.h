// The first thing that went wrong in the running job, in the words the console shows for it:
// an error line the interpreter wrote, a nonzero interpreter result, a job file that held no
// data. The engine collects them while the job runs and ends a job that has one as failed.
// Only the first text is kept: the errors after it usually follow from it.
#pragma once

#include <string>
#include <string_view>

namespace ripdesk {

// A line of the interpreter's text output that reports an error of the job (PostScript
// errors, and pages that could not be written, share the "%%[ Error: ...]%%" form).
bool IsInterpreterErrorLine(std::string_view line);

class JobErrors {
public:
    void Clear();
    // shown: the user has been told already (a box was raised for it).
    void Note(std::string_view text, bool shown);
    bool Any() const { return !m_First.empty(); }
    const std::string& First() const { return m_First; }
    bool Shown() const { return m_Shown; }

private:
    std::string m_First;
    bool m_Shown = false;
};

} // namespace ripdesk
