// The installer libraries as the setup program reaches them: each loaded by its Windows path,
// every export bound by name when a step asks for it, as the maker's setup program binds them.
// A step whose export the library does not have is skipped and says so in the program's log,
// so the log always tells what ran.
#pragma once

#include "qp/module.h"

#include <string>

namespace setupprog {

// One line of the program's log on standard output: "<word> <step>[: <detail>]".
void Say(const char* word, const std::string& step, const std::string& detail = {});

class InstallerLibrary {
public:
    explicit InstallerLibrary(std::string path);
    InstallerLibrary(const InstallerLibrary&) = delete;
    InstallerLibrary& operator=(const InstallerLibrary&) = delete;

    bool Loaded() const { return static_cast<bool>(m_Library); }
    const std::string& Path() const { return m_Path; }

    // The export, or null after a "skipped <step>" line that names it.
    template <class Fn> Fn* Bind(const char* name, const std::string& step) const {
        return reinterpret_cast<Fn*>(Lookup(name, step));
    }

private:
    qp::FARPROC Lookup(const char* name, const std::string& step) const;

    std::string m_Path;
    qp::Library m_Library;
};

} // namespace setupprog
