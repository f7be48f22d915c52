// Inside the kernel host: the control verbs its parts serve, and the drivers it has loaded.
#pragma once

#include "qp/kernel.h"
#include "qp/module.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qp::km {

// A control command's handler: the words after the verb and the bytes that came with it. The
// reply text (or bytes) goes into `reply`; the result is 0 or a Win32 error.
using ControlHandler =
    std::function<DWORD(const std::vector<std::string>& words, std::string_view data, std::string& reply)>;
using ControlVerbs = std::map<std::string, ControlHandler, std::less<>>;

// Driver files the host has loaded, each once. It outlives the kernel model that runs them (the
// modules hold the drivers' code), so a host declares it first.
class DriverShelf {
public:
    // The driver object of a driver file (a Windows name such as "Vornppa.sys", a Windows path
    // or a host path), loading it and running its DriverEntry under \Driver\<file stem> on first
    // use. Null with *error.
    DRIVER_OBJECT* Load(Kernel& kernel, std::string_view file, std::string& error);

private:
    struct Loaded {
        std::string hostPath;
        Library module;
        DRIVER_OBJECT* driver = nullptr;
    };
    std::vector<Loaded> m_Loaded;
};

} // namespace qp::km
