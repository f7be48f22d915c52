// The last error: one value per thread for every module of the process, because it lives
// here, inside the one Qplat.so that all of them link.
#include "qp/error.h"

namespace qp {
namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() {
    return t_lastError;
}
void SetLastError(DWORD code) {
    t_lastError = code;
}

} // namespace qp
