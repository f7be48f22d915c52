// The printer device's plate variant: the same plate engine and composite writer as the file
// devices, with the printer's limits and its own composite file. The composite job renders
// through the interpreter's band device, chooses its CMYK colour space from the job's DEFG file
// and is queued through the insert-job callback under the job number the settings carry.
#pragma once

#include "devplates.h"

namespace quintrel::inkjet {

device::PlateVariant InkhavenPlateVariant();

} // namespace quintrel::inkjet
