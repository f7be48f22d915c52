// The simulated machine: one root folder that plays "the computer" for every process of it.
#pragma once

#include "qp/types.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

// The machine root: $QUINTREL_ROOT, else $XDG_STATE_HOME/quintrel, else ~/.local/state/quintrel.
// Read once per process and cached until ResetMachineCaches().
QP_API const std::filesystem::path& MachineRoot();

// Points this process (and the children it starts) at another machine root and drops every
// layer's caches, so handles of the previous machine become invalid.
QP_API void SwitchMachineRoot(const std::filesystem::path& root);

// Every layer that caches machine state registers a hook here; the hooks run, in registration
// order, whenever the root changes (tests switch roots inside one process).
QP_API void RegisterResetHook(std::function<void()> hook);
QP_API void ResetMachineCaches();

// ---------------------------------------------------------------------------------------------
// machine.ini: the machine's identity and settings ([Version] Preset and overrides, [Locale]
// LangID/Country/ACP, [User] Name/Administrator, [Computer] Name, [Drives] letter = folder
// (relative to the root or absolute) and <letter>FreeBytes, [Display], [Clock], [Kernel],
// [Spooler]). Read once, cached until the caches are reset. A root without machine.ini is
// seeded from the default preset on first use.
QP_API std::string MachineSetting(std::string_view section, std::string_view key,
                                  std::string_view defaultValue = {});
QP_API long MachineSettingInt(std::string_view section, std::string_view key, long defaultValue);
// Writes one value into machine.ini (atomically) and resets the caches.
QP_API bool SetMachineSetting(std::string_view section, std::string_view key, std::string_view value);

namespace machine {

// Seeds `root` for a version preset (win95 ... vista): machine.ini, drives/c with the Windows
// folder of the family (WINDOWS or WINNT, SYSTEM or system32, INF, TEMP, the spool, driver and
// colour folders, Fonts), Program Files, the user's profile folders on NT, registry/, log/ and
// the other stores of the root; then runs the seed hooks (the registry layout of the family).
// An existing machine.ini is kept unless `overwrite`. False with *error on failure.
QP_API bool Seed(const std::filesystem::path& root, std::string_view preset, bool overwrite,
                 std::string* error);
// Layers that keep seeded state register here; a hook runs with MachineRoot() already == root.
QP_API void RegisterSeedHook(std::function<void(std::string_view preset)> hook);
// Makes sure the current root is seeded (called by the layers before first use). A root seeded
// this way gets machine.ini and the folders; the seed hooks (registry layout) run only through
// Seed, i.e. `Qmachine init` or qp::test::Machine.
QP_API void EnsureSeeded();

// Host folders of the current machine's family layout.
QP_API std::filesystem::path WindowsFolderHost();
QP_API std::filesystem::path SystemFolderHost();
QP_API std::filesystem::path ColorFolderHost();

// Install manifests: one entry a line, "<Windows path> <source>"; blank lines and lines starting
// with "#" are skipped. The source is a built deliverable's name in the bin folder ("Rastoon.so",
// "RipDesk"), or, starting with "@", a file or folder of the source tree ("@data/devices/TIFF").
// A built file is installed as a symbolic link under its Windows name; a source-tree file or
// folder (Windows path ending in "") is copied, folders recursively. Folders on the way are
// created.
struct InstallEntry {
    std::string windowsPath;
    std::string source;
    int line = 0;
};
struct InstallOptions {
    std::filesystem::path binDir;    // built deliverables
    std::filesystem::path sourceDir; // the source tree (for "@" entries)
    bool dryRun = false;             // check and report only
};
QP_API bool ParseManifest(const std::filesystem::path& manifest, std::vector<InstallEntry>& entries,
                          std::string* error);
// Installs the entries into the current machine; every action (or, with dryRun, every planned
// action) is appended to *log. A deliverable that is not built is reported in *error and the
// other entries still go in (the result is then false); any other failure stops at once.
QP_API bool Install(const std::vector<InstallEntry>& entries, const InstallOptions& options,
                    std::vector<std::string>* log, std::string* error);

} // namespace machine

// ---------------------------------------------------------------------------------------------
// Fault points: named places in the layers where a test makes a call fail. A fault lives in the
// machine root (faults.ini, under its own lock), so the machine's other processes, programs a
// test starts among them, see it too. A point set with Set fires `times` times after letting
// `skip` calls through (times 0: every call from then on); each firing is counted across
// processes. The layers name their points in their headers ("spool.SetPrinter.Pause", ...).
namespace fault {
QP_API bool Set(std::string_view point, DWORD error, unsigned times = 0, unsigned skip = 0);
QP_API bool Clear(std::string_view point);
// Called by a layer at its fault point: the error to fail with, or 0 to go on. Cheap while no
// fault is set on the machine.
QP_API DWORD Take(std::string_view point);
} // namespace fault

} // namespace qp
