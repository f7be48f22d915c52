/*
 * Answers with an owned copy of the script's driver name, which may be empty.
 */
#include "kernel_host_arrival.h"

namespace qp::km {

std::string ArrivalDriverFile(const Arrival& arrival) {
    return std::string(arrival.scriptDriver);
}

} // namespace qp::km
