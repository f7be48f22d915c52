// Decision trees and print-mode tables of the HX family, written out as the model's readable
// description; BuildDatabase flattens it into the node tables.
#include "family.h"

#include <cstring>

namespace mpd::models {

namespace {

void Put16(std::uint8_t* b, int at, int v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

// Component table A: mode number, keys, resolutions, form-feed flag and table name.
std::array<std::uint8_t, 48> RecordA(int modeNumber, int key14, int balanceOff, int xres, int yres, int dotX,
                                     int dotY, int formFeed, const char* table) {
    std::array<std::uint8_t, 48> a{};
    Put16(a.data(), 2, modeNumber);
    Put16(a.data(), 14, key14);
    Put16(a.data(), 16, balanceOff);
    Put16(a.data(), 18, xres);
    Put16(a.data(), 20, yres);
    Put16(a.data(), 22, dotX);
    Put16(a.data(), 24, dotY);
    Put16(a.data(), 26, formFeed);
    std::strncpy(reinterpret_cast<char*>(a.data()) + 28, table, 15);
    return a;
}

// Component table C (image bytes 88..123): the key bytes at 94 and 104.
std::array<std::uint8_t, 36> RecordC(int key94, int key104) {
    std::array<std::uint8_t, 36> c{};
    c[94 - 88] = std::uint8_t(key94);
    c[104 - 88] = std::uint8_t(key104);
    return c;
}

Desc Ints(std::uint16_t id, std::int32_t v) {
    return Int(id, {v});
}

} // namespace

ModelDescription DescribeFamily(const FamilyParams& p) {
    ModelDescription m;
    m.shapes = p.shapes;

    // ---- Root ids --------------------------------------------------------------------------
    // Printer-data value names by sub-id (setting 0 of the root context).
    m.ids.push_back(
        {MPD_ROOT_PRINTER_VALUE_NAME,
         OnSetting(0, {Equal(216, Text(8, "HXPrinterCode")), Equal(217, Text(8, "HXCalibration")),
                       Equal(154, Text(8, "HXSilentWindow")), Equal(155, Text(8, "HXQuietLevel")),
                       Equal(300, Text(8, "HXUserCommand")), Equal(301, Text(8, "HXJobComment"))})});
    m.ids.push_back({MPD_ROOT_DOT_GRID_EQUAL, Ints(9, 0)});
    m.ids.push_back({MPD_ROOT_PRINTER_CODE, Ints(21, 1)});
    // Calibration is on; the calibration module lies in the driver folder under this name.
    m.ids.push_back({MPD_ROOT_CALIBRATION, Ints(22, 1)});
    m.ids.push_back({MPD_ROOT_CALIBRATION_MODULE, Text(0x1E, "qztcl4u.dll")});
    m.ids.push_back({MPD_ROOT_EXTRA_SUBIDS, Int(48, {300, 301})});
    m.ids.push_back({MPD_ROOT_EXTRA_PREFIX,
                     OnSetting(0, {Equal(300, Text(49, "@HX USER=")), Equal(301, Text(49, "@HX NOTE="))})});

    // ---- Driver ids ------------------------------------------------------------------------
    m.ids.push_back({MPD_DRV_OUTPUT_MODULE, Text(0x1035, "qztop4u.dll")});
    m.ids.push_back({MPD_DRV_TABLE_MODE, Ints(0x1037, 1)});
    m.ids.push_back({MPD_DRV_MODEL_NUMBER, Short(0x1039, {p.modelNumber})});
    m.ids.push_back({MPD_DRV_CALIBRATION_KIND, OnSetting(4, {Equal(1, Short(0x103A, {3}))})});
    m.ids.push_back({MPD_DRV_OUTPUT_INIT_VALUE, Short(0x103D, {p.modelNumber})});
    m.ids.push_back({MPD_DRV_TABLE_NAME, Text(0x1042, p.tableFile)});
    m.ids.push_back({MPD_DRV_HALFTONE_DATA, Text(0x1048, "qztrh4u.dll")});
    // Second halftoner at 2 bits: translation mode 2, black level 3, colour levels 2.
    m.ids.push_back({MPD_DRV_TRANSLATION, Bytes(0x1015, {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 2, 2, 2})});
    // Gamma code by setting 17 as {key, 8 bytes, value} records.
    m.ids.push_back({MPD_DRV_GAMMA_CODES, Int(0x103F, {0, 0, 0, 10, 1, 0, 0, 14, 2, 0, 0, 18, 3, 0, 0, 22})});

    // Builders and switches that serve the driver's other components.
    m.ids.push_back({0x1020, Built(0x1020, 1)});
    m.ids.push_back({0x1021, Built(0x1021, 2)});
    m.ids.push_back({0x1022, Built(0x1022, 3)});
    m.ids.push_back({0x1023, Built(0x1023, 4)});
    m.ids.push_back({0x1024, Built(0x1024, 5)});
    m.ids.push_back({0x1025, Built(0x1025, 6)});
    m.ids.push_back({0x1026, Built(0x1026, 7)});
    m.ids.push_back({0x1050, OnPrinterData(155, {Equal(1, Ints(0x1050, 1)), Equal(2, Ints(0x1050, 2)),
                                                 Default(Ints(0x1050, 0))})});
    m.ids.push_back({0x1052, OnCountry({Equal(1, Text(0x1052, "Letter")), Equal(2, Text(0x1052, "Letter")),
                                        Default(Text(0x1052, "A4"))})});
    m.ids.push_back(
        {0x1053, OnMaskedSetting(79, 0x00F00000,
                                 {Equal(0, Ints(0x1053, 0)), Range(0x00100000, 0x00700000, Ints(0x1053, 1)),
                                  Default(Ints(0x1053, 2))})});
    m.ids.push_back({0x1056, Seq({Ints(0x1020 + 0x40, 7), Filtered(6, {Tagged(1, {Ints(0x1056, 11)}),
                                                                       Tagged(2, {Ints(0x1056, 12)})})})});
    m.ids.push_back(
        {0x1057, OnString(0, {String("PORT", Text(0x1057, "port")), Default(Text(0x1057, "file"))})});
    m.ids.push_back({0x105A, Int(0x105A, {0, 1})});
    m.leafEnum105A = p.hasSilentWindowId;

    // Enumerations: media types (4), print qualities (5), paper sources (7), ink sets (28).
    m.enums = {{4, {{1, 100}, {2, 200}, {3, 300}}},
               {5, {{0, 360}, {1, p.resolution}, {2, 2 * p.resolution}}},
               {7, {{0, 10}, {1, 11}}},
               {28, {{4, 1}, {6, 2}}}};
    m.ids.push_back({0x100C, Int(0x100C, {1, 3})});
    m.ids.push_back({0x100E, Int(0x100E, {0, 1, 2})});
    m.ids.push_back({0x1010, Int(0x1010, {4})});
    m.ids.push_back({0x1011, Int(0x1011, {4, 6})});
    m.ids.push_back({0x1012, Int(0x1012, {0, 1})});
    m.ids.push_back({0x1051, Int(0x1051, {1, 2})});
    m.ids.push_back({0x1016, Int(0x1016, {0, 1})});
    // Internal ids the enumerations use: per-candidate results and the current choices.
    m.ids.push_back({0x500B, OnSetting(4, {Equal(3, Ints(0x500B, 0)), Default(Ints(0x500B, 1))})});
    // Setting 5 = 2 makes 0x500C answer two words, which the enumerations must refuse.
    m.ids.push_back(
        {0x500C,
         OnSetting(5, {Equal(2, Int(0x500C, {7, 7})),
                       Default(OnSetting(4, {Equal(1, Ints(0x500C, 7)), Default(Ints(0x500C, 8))}))})});
    m.ids.push_back({0x500E, OnSetting(28, {Equal(4, Ints(0x500E, 1)), Default(Ints(0x500E, 0))})});
    m.ids.push_back({0x5003, Int(0x5003, {3, 300})});
    m.ids.push_back({0x5004, Int(0x5004, {1, p.resolution})});
    m.ids.push_back({0x5002, Int(0x5002, {0, 10})});
    m.ids.push_back({0x5005, Int(0x5005, {1, 42})});
    m.ids.push_back({0x5006, OnSetting(8, {Equal(0, Ints(0x5006, 600)), Default(Ints(0x5006, 300))})});
    m.ids.push_back({0x5007, Ints(0x5007, 1)});
    m.compounds.push_back({0x1018, {Built(0x5008, 5), Built(0x5008, 6)}});

    // ---- Print modes -----------------------------------------------------------------------
    // Records by settings 4, 9, 5, 8, 6, 81: selector (setting 8) 0 is the colour mode, 1 the
    // black-only mode, 2 the colour mode with form feeds, 3 and 4 the 2:1 colour modes, 5 and 6
    // the error-diffusion colour modes (diffusion table, per-value weights), 7 the joint-pair
    // colour mode; print mode (setting 6) 1 and 2 both map to them.
    const int r = p.resolution;
    m.tableA.push_back(RecordA(1, 0, 0, r, r, r, r, 0, p.tableFile));
    m.tableA.push_back(RecordA(2, 0, 0, r, r, r, r, 0, p.tableFile));
    m.tableA.push_back(RecordA(1, 0, 0, r, r, r, r, 1, p.tableFile)); // form-feed variant
    // 2:1 modes: the band's pixels at half the dot grid's x resolution, two dots a pixel.
    m.tableA.push_back(RecordA(3, 0, 0, r / 2, r, r, r, 0, p.tableFile)); // smoothed
    m.tableA.push_back(RecordA(4, 0, 0, r / 2, r, r, r, 0, p.tableFile)); // odd rows rewritten
    for (int mode : {5, 6, 7})
        m.tableA.push_back(RecordA(mode, 0, 0, r, r, r, r, 0, p.tableFile));
    m.tableB.push_back({});
    m.tableC.push_back(RecordC(1, 0));
    m.tableD.push_back({});
    for (std::int16_t mode : {1, 2})
        for (std::int16_t selector = 0; selector < std::int16_t(m.tableA.size()); ++selector)
            m.printModes.push_back({{1, 0, 0, selector, mode, 0}, selector, 0, 0, 0});
    return m;
}

} // namespace mpd::models
