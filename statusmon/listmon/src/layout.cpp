/*
 * Keeps the window's place, size and column widths as registry values under one key of the local
 * machine. Reading starts from the defaults, replaces them with what is stored, then checks the
 * widths and the place. Writing passes the widths through the same check, so a set adding up to 0
 * is not stored.
 */
#include "layout.h"

#include "printers.h"

#include "qp/registry.h"

#include <numeric>

namespace listora {

namespace {

constexpr const char* kPlace[] = {"List OrgX", "List OrgY", "List SizeX", "List SizeY"};
constexpr const char* kColumnValues[kColumns] = {"List PrtnameSize",   "List PortnameSize", "List StatusSize",
                                                 "List CartridgeSize", "List InkinfoSize",  "List JobcntSize",
                                                 "List OtherinfoSize"};
// Stands for "no value", so a stored -1 also reads as missing.
constexpr qp::DWORD kMissing = 0xFFFFFFFFu;

// A 1024 x 768 screen gives x = (1024 - 640) / 2 = 192 and y = (768 - 300) / 2 = 234.
ListLayout Centred(int screenWidth, int screenHeight) {
    ListLayout l;
    l.x = (screenWidth - l.width) / 2;
    l.y = (screenHeight - l.height) / 2;
    return l;
}

} // namespace

std::string SettingsKey() {
    return "Software\\Mervan\\QVPDRV\\Monitors\\" + FamilyMonitorName() + "\\HX Status";
}

std::array<int, kColumns> SoundColumns(const std::array<int, kColumns>& columns) {
    // Only the sum counts: a single column of width 0 stays as it is.
    return std::accumulate(columns.begin(), columns.end(), 0) == 0 ? ListLayout{}.columns : columns;
}

ListLayout ReadLayout(int screenWidth, int screenHeight) {
    const std::string key = SettingsKey();
    qp::HKEY created = nullptr;
    if (qp::RegCreateKeyA(qp::HKEY_LOCAL_MACHINE, key.c_str(), &created) == 0)
        qp::RegCloseKey(created);
    const auto read = [&key](const char* name, int fallback) {
        const qp::DWORD v = qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, key, name, kMissing);
        return v == kMissing ? fallback : static_cast<int>(v);
    };
    ListLayout l;
    l.width = read(kPlace[2], l.width);
    l.height = read(kPlace[3], l.height);
    // The size must be read before the place, because the fallback centres the stored size: width
    // 800 on a 1024 screen gives x = 112.
    l.x = read(kPlace[0], (screenWidth - l.width) / 2);
    l.y = read(kPlace[1], (screenHeight - l.height) / 2);
    for (std::size_t c = 0; c < kColumns; ++c)
        l.columns[c] = read(kColumnValues[c], l.columns[c]);
    l.columns = SoundColumns(l.columns);
    if (l.x >= screenWidth || l.y >= screenHeight)
        return Centred(screenWidth, screenHeight);
    return l;
}

void WriteLayout(const ListLayout& layout) {
    const std::string key = SettingsKey();
    const int place[] = {layout.x, layout.y, layout.width, layout.height};
    // `place` must keep the order of kPlace. A negative place survives the casts: -8 is stored as
    // 0xFFFFFFF8 and reads back as -8.
    for (std::size_t i = 0; i < std::size(kPlace); ++i)
        qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, key, kPlace[i], static_cast<qp::DWORD>(place[i]));
    const auto columns = SoundColumns(layout.columns);
    for (std::size_t c = 0; c < kColumns; ++c)
        qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, key, kColumnValues[c], static_cast<qp::DWORD>(columns[c]));
}

} // namespace listora
