// A text snapshot of the machine that two runs can compare with a plain diff: the registry's keys
// and values, the files of the machine's drives with their attributes, size and a content hash,
// the spooler's printers, ports, drivers and monitors, and the device tree's nodes. Every list
// is sorted (names compared without regard to case), so the same machine state always gives the
// same text.
//
// Left out because they change without the machine's state changing: the boot epoch and tick
// count, the logs (log/), process records (proc/), window entries and atoms (windows/), sockets,
// and every time stamp (file times, key write times, job submission times); the spooler's job
// counts and printer status words, which follow the jobs in flight.
#pragma once

#include "qp/types.h"

#include <string>

namespace qp::machine {

struct DumpOptions {
    bool registry = true;
    bool files = true;
    bool spooler = true;
    bool devices = true;
};

QP_API std::string Dump(const DumpOptions& options = {});

} // namespace qp::machine
