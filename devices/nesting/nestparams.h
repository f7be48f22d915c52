// The nesting library's parameter record and the rules every number in it obeys. A number comes
// from the job's comments, the device's settings or the user; whichever it is, only a number that
// passes these rules reaches the page-device text, so a job cannot bend that text.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace quintrel::nesting {

struct NestingParams {
    float pageWidth = 0; // points
    float pageHeight = 0;
    float mediaWidth = 0;
    float mediaHeight = 0;
    int32_t pageCount = 0;
    int32_t requested = 0; // the job's comments ask for nesting
    float scale = 0;       // 1.0 = 100 %
};
static_assert(sizeof(NestingParams) == 28);

// The largest page or medium side taken, in points (about 350 m of roll).
inline constexpr double kMaxPoints = 1e6;

inline bool UsableSize(double points) {
    return std::isfinite(points) && points > 0 && points <= kMaxPoints;
}
// Nesting only ever reduces: at most 100 %.
inline bool UsableScale(double scale) {
    return std::isfinite(scale) && scale > 0 && scale <= 1;
}
inline bool Complete(const NestingParams& p) {
    return UsableSize(p.pageWidth) && UsableSize(p.pageHeight) && UsableSize(p.mediaWidth) &&
           UsableSize(p.mediaHeight) && UsableScale(p.scale);
}

// The named sizes that job comments and the dialogs offer.
struct NamedSize {
    std::string_view name;
    float width;
    float height;
};
inline constexpr std::size_t kNamedSizeCount = 32;
inline constexpr int kCustomRow = 31; // "Custom", 0 x 0
const std::array<NamedSize, kNamedSizeCount>& NestingMediaSizes();
// The row of that name (without regard to case), or null.
const NamedSize* FindNamedSize(std::string_view name);
// The first row of exactly that size, or -1.
int RowOfSize(float width, float height);

} // namespace quintrel::nesting
