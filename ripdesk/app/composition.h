// The console's composition: the one place where the layers' callback tables are filled, so
// that no module calls a layer above it. Start-up calls it once, before the first show.
#pragma once

namespace ripdesk {

// The core's modules wired to the engine (see enginewiring.h).
void InstallConsoleCore();

// The scanners' routes into the console: the queue's NextJobNumber and InsertJob (hot folder
// and print manager), its spool paths, the device host's settings files and the default device.
void InstallConsoleHotFolderHost();

// Installs what the console front adds to the start-up and shut-down of the console: the
// hot-folder and print-manager scanners with their routes into the queue and the device host.
// The frame and the queue window need not exist.
void InstallConsoleFront();

} // namespace ripdesk
