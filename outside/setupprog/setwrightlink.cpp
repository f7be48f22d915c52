/*
 * Prints the log lines and looks up library exports, turning a missing one into a logged skip and
 * a null.
 */
#include "setwrightlink.h"

#include <cstdio>

namespace setupprog {

void Say(const char* word, const std::string& step, const std::string& detail) {
    std::printf("%s %s%s%s\n", word, step.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
}

// m_Path is declared before m_Library, so it already holds the moved string when the library loads
// from it.
InstallerLibrary::InstallerLibrary(std::string path) : m_Path(std::move(path)), m_Library(m_Path.c_str()) {}

qp::FARPROC InstallerLibrary::Lookup(const char* name, const std::string& step) const {
    const qp::FARPROC entry = m_Library ? qp::GetProcAddress(m_Library.get(), name) : nullptr;
    if (!entry)
        Say("skipped", step, std::string(name) + " is not in " + m_Path);
    return entry;
}

} // namespace setupprog
