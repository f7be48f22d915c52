// The second build's model: HX 1460, 360 dpi, four inks.
#include "family.h"

namespace mpd {

ModelDescription DescribeModel() {
    return models::DescribeFamily(
        {146, "mvx_1460.tbl", 360, 4, {{{1, 1}, {95, 0}, {13, 5}, {1, 0}, {4, 0}, {16, 9}}}, false});
}

} // namespace mpd
