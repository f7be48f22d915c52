// Parallel and IrDA ports need the platform's port devices; until they are there, such ports
// have no provider and are reported as not watchable.
#include "providers.h"

namespace linkora {

std::unique_ptr<PortProvider> MakeParallelProvider() {
    return nullptr;
}

std::unique_ptr<PortProvider> MakeIrCommProvider() {
    return nullptr;
}

} // namespace linkora
