// The first build's model: HX 1740, 600 dpi, four inks.
#include "family.h"

namespace mpd {

ModelDescription DescribeModel() {
    return models::DescribeFamily(
        {174, "mvx_1740.tbl", 600, 4, {{{1, 1}, {106, 0}, {14, 7}, {1, 0}, {4, 0}, {17, 9}}}, true});
}

} // namespace mpd
