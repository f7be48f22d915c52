// The core's wiring: the modules below the engine (the interpreter host, the device host, the
// queue, the state and the settings) reach the engine and each other only through the tables of
// routines filled here. The console's composition calls it at start-up, the core's tests before
// each test.
#pragma once

namespace ripdesk {

void ConnectEngine();

} // namespace ripdesk
