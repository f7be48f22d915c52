// Test fixtures shared by every component's tests: a machine root per test, the built
// deliverables by file name, and their installation into the machine under Windows names.
#pragma once

#include "qp/msgbox.h"
#include "qp/types.h"

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qp::test {

// A fresh simulated machine for the life of the object: a temporary root seeded from a version
// preset, made current with qp::SwitchMachineRoot (every layer's caches reset, QUINTREL_ROOT set
// for the children the test starts). The destructor switches back to the previous root and
// removes the temporary one (unless QUINTREL_KEEP_ROOT is set, for debugging).
class Machine {
public:
    explicit Machine(std::string_view preset = "winxp");
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const std::filesystem::path& Root() const { return m_Root; }
    const std::string& Preset() const { return m_Preset; }
    // Host path of a Windows text on this machine (qp::MapPath).
    std::filesystem::path Host(std::string_view windowsPath) const;
    // Writes a file at a Windows path, creating the folders on the way.
    void Write(std::string_view windowsPath, std::string_view contents) const;
    std::string Read(std::string_view windowsPath) const;
    bool Exists(std::string_view windowsPath) const;
    // Changes a machine.ini value and resets the caches (e.g. "Locale", "ACP", "932").
    void Set(std::string_view section, std::string_view key, std::string_view value) const;
    // Re-seeds under another preset (keeps the root).
    void SwitchPreset(std::string_view preset);

    // The platform's test hooks, undone when the machine goes:
    // a fake clock (qp::Clock) for this process: Sleep, timed waits and GetTickCount follow it;
    void UseFakeClock(std::uint64_t tickStart = 0, std::uint64_t wallFileTime = 0);
    void AdvanceClock(DWORD milliseconds);
    // scripted message-box answers (a substring of the text; answer 0 = the default button);
    void AnswerMessageBox(std::string textPattern, int answer);
    // boxes shown so far (in this process) and boxes no script entry matched in strict mode.
    std::vector<MessageBoxRecord> MessageBoxes() const;
    void StrictMessageBoxes(bool strict);

private:
    std::filesystem::path m_Root;
    std::filesystem::path m_Previous;
    std::string m_Preset;
    int m_Owner; // the process that made the root (a forked child leaves it alone)
    bool m_FakeClock = false;
};

// The folder of the built deliverables: $QUINTREL_BIN_DIR, else the build's bin folder.
std::filesystem::path BinDir();
// The source tree: $QUINTREL_SOURCE_DIR, else the configured source folder.
std::filesystem::path SourceDir();
// A built deliverable by its Linux name ("Rastoon.so", "RipDesk", "Rastoon") or its Windows name
// ("Rastoon.DLL", "RIPDESK.EXE"), matched without regard to case. Empty when not built.
std::filesystem::path BuiltFile(std::string_view name);

// A built library loaded by file name with dlopen, as production loads it.
class BuiltLibrary {
public:
    explicit BuiltLibrary(std::string_view name);
    ~BuiltLibrary();
    BuiltLibrary(const BuiltLibrary&) = delete;
    BuiltLibrary& operator=(const BuiltLibrary&) = delete;

    bool Loaded() const { return m_Handle != nullptr; }
    const std::filesystem::path& Path() const { return m_Path; }
    // dlerror text when loading failed.
    const std::string& Error() const { return m_Error; }
    void* Symbol(const char* name) const;
    template <class F> F* Get(const char* name) const { return reinterpret_cast<F*>(Symbol(name)); }

private:
    void* m_Handle = nullptr;
    std::filesystem::path m_Path;
    std::string m_Error;
};

// Installs built deliverables into the machine under their Windows names, as `Qmachine install`
// does: each name (Linux or Windows spelling) is looked up in the source tree's
// data/manifest.d/*.manifest and every line that installs it is applied. Returns false (with a
// GoogleTest failure) when a name is in no manifest or not built.
bool InstallDeliverables(const Machine& machine, std::initializer_list<std::string_view> names);
// Explicit pairs (Windows path, built name or "@source-tree path").
bool InstallEntries(const Machine& machine,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> entries);

// The whole of a host file as bytes; empty when it is missing or unreadable (tests that care
// check existence first). The one file reader of the tests.
std::string ReadHostFile(const std::filesystem::path& path);

// Small sample makers.
// A minimal one-page PostScript job that draws a box and names itself in %%Title.
std::string SamplePostScript(std::string_view title = "Sample");
// A minimal valid one-page PDF file (cross-reference table with correct offsets).
std::string SamplePdf(std::string_view title = "Sample");

} // namespace qp::test
