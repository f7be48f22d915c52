// The five entries of the raster dump module.
#include "job.h"

namespace dmp {
// Passes each call unchanged to the function of the matching name in dmp; the declarations here
// must agree with those definitions.
DmpJob* StartDoc(const DmpStartRecord* start);
DmpBool StartPage(DmpJob* job, std::int32_t page);
DmpBool Function(std::uint8_t* raster, DmpJob* job, DmpBandRecord* band);
DmpBool EndPage(DmpJob* job);
DmpBool EndDoc(DmpJob* job);
} // namespace dmp

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// when the build hides symbols.
#define DMP_EXPORT extern "C" __attribute__((visibility("default")))

DMP_EXPORT DmpJob* DmpStartDoc(const DmpStartRecord* start) {
    return dmp::StartDoc(start);
}
DMP_EXPORT DmpBool DmpStartPage(DmpJob* job, std::int32_t page) {
    return dmp::StartPage(job, page);
}
DMP_EXPORT DmpBool DmpFunction(std::uint8_t* raster, DmpJob* job, DmpBandRecord* band) {
    return dmp::Function(raster, job, band);
}
DMP_EXPORT DmpBool DmpEndPage(DmpJob* job) {
    return dmp::EndPage(job);
}
DMP_EXPORT DmpBool DmpEndDoc(DmpJob* job) {
    return dmp::EndDoc(job);
}
