// Where a process's "\\.\NAME" opens go. Normally to the machine's kernel host (`Qkernel`, one
// per machine root, over $ROOT/kernel/kernel.sock); while an in-process route is current, to the
// kernel model living in this process (`km::Kernel`, as unit tests build one), through
// `km::UserFile`. Either way a handle sees the same IRPs: CREATE at the open, READ, WRITE and
// DEVICE_CONTROL per call, CLEANUP then CLOSE when the handle goes.
#pragma once

#include "qp/types.h"

namespace qp::km {

// Routes this process's device opens to the current in-process kernel model for its life.
// Handles opened through it keep their route after it goes.
class QP_API InProcessRoute {
public:
    InProcessRoute();
    ~InProcessRoute();
    InProcessRoute(const InProcessRoute&) = delete;
    InProcessRoute& operator=(const InProcessRoute&) = delete;
};

} // namespace qp::km
