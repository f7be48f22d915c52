// qp::test::Machine, the built-deliverable loader and installer, and small sample makers.
#include "qp/test/machine.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/runtime.h"
#include "qp/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace qp::test {
namespace {

namespace fs = std::filesystem;

// Returns an empty path when no folder could be made, which callers have to check.
fs::path MakeTempRoot() {
    const char* tmp = std::getenv("TMPDIR");
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path root =
            fs::path(tmp && *tmp ? tmp : "/tmp") / fmt("quintrel-test-%d-%u-%u", static_cast<int>(::getpid()),
                                                       counter++, static_cast<unsigned>(::rand()));
        std::error_code ec;
        // create_directory returns false for a folder that already exists, so a name taken by
        // someone else is never shared: the next attempt uses a new counter value.
        if (fs::create_directory(root, ec))
            return root;
    }
    return {};
}

// The name a built file has for a Windows or Linux spelling: "Rastoon.DLL" -> "Rastoon.so",
// "RIPDESK.EXE" -> "RipDesk" (matched without regard to case later).
std::vector<std::string> Candidates(std::string_view name) {
    std::string n(name);
    // The given spelling comes first and so wins over a derived one. "foo" yields "foo" and
    // "foo.so", while "foo.so" yields only itself.
    std::vector<std::string> out{n};
    std::string folded = FoldUtf8(n);
    auto strip = [&](std::string_view ext) {
        return folded.size() > ext.size() && folded.compare(folded.size() - ext.size(), ext.size(), ext) == 0;
    };
    if (strip(".DLL") || strip(".DRV") || strip(".CPL"))
        out.push_back(n.substr(0, n.size() - 4) + ".so");
    else if (strip(".EXE"))
        out.push_back(n.substr(0, n.size() - 4));
    else if (!strip(".SO"))
        out.push_back(n + ".so");
    return out;
}

std::string EntryBuiltName(const machine::InstallEntry& entry) {
    return entry.source;
}

// A test process never touches the user's own machine: without QUINTREL_ROOT, the process gets a
// scratch root of its own, removed at exit.
struct ScratchRoot {
    fs::path root;
    pid_t owner = ::getpid(); // a forked child that exits must not remove it
    ScratchRoot() {
        const char* env = std::getenv("QUINTREL_ROOT");
        // With the variable set, root stays empty and the destructor has nothing to remove.
        if (env && *env)
            return;
        root = MakeTempRoot();
        if (!root.empty())
            ::setenv("QUINTREL_ROOT", root.c_str(), 1);
    }
    ~ScratchRoot() {
        std::error_code ec;
        if (!root.empty() && ::getpid() == owner)
            fs::remove_all(root, ec);
    }
} g_scratchRoot;

} // namespace

Machine::Machine(std::string_view preset) : m_Preset(preset), m_Owner(::getpid()) {
    // The previous root has to be read before the switch below, since the destructor returns to
    // it.
    m_Previous = MachineRoot();
    m_Root = MakeTempRoot();
    if (m_Root.empty()) {
        // A constructor cannot report failure by value, so the test is marked as failed and m_Root
        // stays empty; the destructor then skips the removal.
        ADD_FAILURE() << "cannot create a temporary machine root";
        return;
    }
    SwitchMachineRoot(m_Root);
    qp::test::ClearMessageBoxes();
    qp::test::SetMessageBoxStrict(false);
    std::string error;
    if (!machine::Seed(m_Root, m_Preset, true, &error))
        ADD_FAILURE() << "seeding " << m_Root << ": " << error;
}

Machine::~Machine() {
    // Only a machine that faked the clock puts the real one back, so a fake clock set by other
    // means is left alone.
    if (m_FakeClock)
        Clock::UseReal();
    qp::test::ClearMessageBoxes();
    qp::test::SetMessageBoxStrict(false);
    // The process leaves this root before the folder is deleted below.
    SwitchMachineRoot(m_Previous);
    // The folder is kept when QUINTREL_KEEP_ROOT is set to anything, even an empty value. The pid
    // check stops a forked child from deleting the root its parent still uses.
    if (!std::getenv("QUINTREL_KEEP_ROOT") && !m_Root.empty() && ::getpid() == m_Owner) {
        std::error_code ec;
        fs::remove_all(m_Root, ec);
    }
}

fs::path Machine::Host(std::string_view windowsPath) const {
    return MapPath(windowsPath);
}

void Machine::Write(std::string_view windowsPath, std::string_view contents) const {
    fs::path host = Host(windowsPath);
    // ASSERT macros return from this method only: the calling test is marked as failed but runs
    // on.
    ASSERT_FALSE(host.empty()) << windowsPath;
    std::error_code ec;
    fs::create_directories(host.parent_path(), ec);
    ASSERT_TRUE(WriteHostFileAtomic(host, contents)) << windowsPath;
}

std::string Machine::Read(std::string_view windowsPath) const {
    std::string contents;
    // A failed read is recorded as a test failure and the method still returns, so callers need no
    // check of their own to get the failure reported.
    EXPECT_TRUE(ReadWholeFile(windowsPath, contents)) << windowsPath << " error " << GetLastError();
    return contents;
}

std::string ReadHostFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string and no failure. UiProbe::Read gets its
    // text this way, so a missing dump reads as one without widgets.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Machine::Exists(std::string_view windowsPath) const {
    std::string name(windowsPath);
    // Folders have attributes too, so they count as existing.
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Machine::Set(std::string_view section, std::string_view key, std::string_view value) const {
    EXPECT_TRUE(SetMachineSetting(section, key, value));
}

void Machine::SwitchPreset(std::string_view preset) {
    m_Preset = preset;
    std::string error;
    if (!machine::Seed(m_Root, m_Preset, true, &error))
        ADD_FAILURE() << "re-seeding " << m_Root << ": " << error;
    // The root's path is the same as before the new seeding, so values cached under the old preset
    // have to be dropped explicitly.
    ResetMachineCaches();
}

void Machine::UseFakeClock(std::uint64_t tickStart, std::uint64_t wallFileTime) {
    Clock::UseFake(tickStart, wallFileTime);
    // Tells the destructor to restore the real clock; without it the fake time would leak into
    // later tests.
    m_FakeClock = true;
}

void Machine::AdvanceClock(DWORD milliseconds) {
    Clock::Advance(milliseconds);
}

void Machine::AnswerMessageBox(std::string textPattern, int answer) {
    qp::test::ScriptMessageBox(std::move(textPattern), answer);
}

std::vector<MessageBoxRecord> Machine::MessageBoxes() const {
    return MessageBoxLog();
}

void Machine::StrictMessageBoxes(bool strict) {
    qp::test::SetMessageBoxStrict(strict);
}

fs::path BinDir() {
    // An empty variable counts as unset and falls through to the folder fixed at build time.
    if (const char* env = std::getenv("QUINTREL_BIN_DIR"); env && *env)
        return env;
    return QUINTREL_BUILD_BIN_DIR;
}

fs::path SourceDir() {
    if (const char* env = std::getenv("QUINTREL_SOURCE_DIR"); env && *env)
        return env;
    return QUINTREL_SOURCE_ROOT;
}

fs::path BuiltFile(std::string_view name) {
    fs::path bin = BinDir();
    std::error_code ec;
    // Candidates are tried in order, each first by its exact name and then by a scan that ignores
    // case. "RIPDESK.EXE" thus finds "RipDesk" through its second candidate, "RIPDESK".
    for (const std::string& candidate : Candidates(name)) {
        if (fs::exists(bin / candidate, ec))
            return bin / candidate;
        std::string folded = FoldUtf8(candidate);
        // If the folder cannot be opened, the iterator made with an error code equals the end
        // iterator, so the scan finds nothing instead of throwing.
        for (const auto& entry : fs::directory_iterator(bin, ec))
            if (FoldUtf8(entry.path().filename().string()) == folded)
                return entry.path();
    }
    return {};
}

BuiltLibrary::BuiltLibrary(std::string_view name) {
    m_Path = BuiltFile(name);
    if (m_Path.empty()) {
        m_Error = std::string(name) + " is not built in " + BinDir().string();
        return;
    }
    // RTLD_NOW resolves all the library's functions here, so a missing one shows up in m_Error and
    // not at its first call. RTLD_LOCAL keeps its symbols from libraries loaded later.
    m_Handle = ::dlopen(m_Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_Handle)
        m_Error = ::dlerror();
}

BuiltLibrary::~BuiltLibrary() {
    if (m_Handle)
        ::dlclose(m_Handle);
}

void* BuiltLibrary::Symbol(const char* name) const {
    // Null means either that the library did not load or that it lacks the symbol. A pointer
    // obtained here is invalid once the destructor has closed the library.
    return m_Handle ? ::dlsym(m_Handle, name) : nullptr;
}

bool InstallDeliverables(const Machine& machine, std::initializer_list<std::string_view> names) {
    std::vector<machine::InstallEntry> all;
    std::error_code ec;
    fs::path folder = SourceDir() / "data" / "manifest.d";
    // The manifests are gathered into one list before any name is looked up, so a name may come
    // from any of them. An unreadable folder gives an empty list, and the first name then fails
    // below.
    for (const auto& file : fs::directory_iterator(folder, ec)) {
        if (file.path().extension() != ".manifest")
            continue;
        std::string error;
        if (!machine::ParseManifest(file.path(), all, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
    }
    std::vector<machine::InstallEntry> chosen;
    for (std::string_view name : names) {
        bool found = false;
        for (const auto& entry : all) {
            std::string built = EntryBuiltName(entry);
            // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole
            // path is taken as the name.
            std::string windowsName = entry.windowsPath.substr(entry.windowsPath.find_last_of("\\/") + 1);
            // A name can match by the source's name or by the last part of the Windows path.
            // "Rastoon.DLL" has the candidate "Rastoon.so", which fits a source called
            // "Rastoon.so" as well as one called "Rastoon".
            for (const std::string& candidate : Candidates(name))
                if (FoldUtf8(candidate) == FoldUtf8(built) ||
                    FoldUtf8(std::string(name)) == FoldUtf8(windowsName) ||
                    FoldUtf8(candidate) == FoldUtf8(built + ".so")) {
                    chosen.push_back(entry);
                    found = true;
                    // Ends the candidate loop only. An entry is thus taken once per name, while
                    // further entries that match the same name are still added.
                    break;
                }
        }
        if (!found) {
            ADD_FAILURE() << name << " is in no manifest of " << folder;
            return false;
        }
    }
    // Installation starts only after every name was found, so an unknown name leaves the machine
    // untouched.
    machine::InstallOptions options;
    options.binDir = BinDir();
    options.sourceDir = SourceDir();
    std::string error;
    if (!machine::Install(chosen, options, nullptr, &error)) {
        ADD_FAILURE() << "installing into " << machine.Root() << ": " << error;
        return false;
    }
    return true;
}

bool InstallEntries(const Machine& machine,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
    std::vector<machine::InstallEntry> list;
    int line = 0;
    // These entries come from no manifest file, so they are numbered 1, 2, 3 by their position in
    // the list.
    for (const auto& [windowsPath, source] : entries)
        list.push_back(machine::InstallEntry{std::string(windowsPath), std::string(source), ++line});
    machine::InstallOptions options;
    options.binDir = BinDir();
    options.sourceDir = SourceDir();
    std::string error;
    if (!machine::Install(list, options, nullptr, &error)) {
        ADD_FAILURE() << "installing into " << machine.Root() << ": " << error;
        return false;
    }
    return true;
}

std::string SamplePostScript(std::string_view title) {
    std::string t(title);
    return "%!PS-Adobe-3.0\n%%Title: " + t +
           "\n%%Creator: qp::test\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\n"
           "newpath 72 72 moveto 144 0 rlineto 0 144 rlineto -144 0 rlineto closepath 0.5 setgray fill\n"
           "showpage\n%%EOF\n";
}

std::string SamplePdf(std::string_view title) {
    std::string t(title);
    std::string content = "0.5 g 72 72 144 144 re f\n";
    // An object's number is its position plus one, and the references inside the texts rely on
    // that: "4 0 R" is the content stream and the trailer's "5 0 R" the title. A new object
    // belongs at the end, or the references must be renumbered.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        fmt("<< /Length %zu >>\nstream\n%sendstream", content.size(), content.c_str()),
        "<< /Title (" + t + ") /Creator (qp::test) >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, so it points at the object's first
        // byte. The header is 9 bytes long, so the first offset is 9.
        offsets.push_back(pdf.size());
        pdf += fmt("%zu 0 obj\n", i + 1) + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    // The table has one more entry than there are objects, as entry 0 is the head of the free
    // list: 5 objects make a size of 6.
    pdf += fmt("xref\n0 %zu\n0000000000 65535 f \n", objects.size() + 1);
    // The format requires entries of exactly 20 bytes, which is why the offset has ten digits and
    // a space precedes the newline.
    for (std::size_t offset : offsets)
        pdf += fmt("%010zu 00000 n \n", offset);
    pdf += fmt("trailer\n<< /Size %zu /Root 1 0 R /Info 5 0 R >>\nstartxref\n%zu\n%%%%EOF\n",
               objects.size() + 1, xref);
    return pdf;
}

} // namespace qp::test
