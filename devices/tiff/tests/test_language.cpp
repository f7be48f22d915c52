// The language chooser of the file devices, through the built Rastoon library and the
// machine's registry: the first of four keys that opens decides, and the library named after
// the device and the language is loaded when it exports GetLangInst.
#include "devicehost.h"
#include "qp/registry.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace devicetest;

namespace {

bool Mapped(const std::string& fileName) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= fileName.size() &&
            line.compare(line.size() - fileName.size(), fileName.size(), fileName) == 0)
            return true;
    return false;
}

constexpr char kMakerKey[] = "Software\\Norvale";
constexpr char kEditionB[] = "Software\\Norvale\\Quintrel 2000 Edition B\\5.3";

} // namespace

TEST(RastoonLanguage, ChoosesTheLibraryByTheFirstKeyThatOpens) {
    struct Case {
        const char* key;
        const char* word;
        const char* loaded; // null: none
    };
    const Case cases[] = {
        {kMakerKey, "german", "RastoonGRUI.so"},
        {kMakerKey, "FRENCH", "RastoonFRUI.so"},
        {kMakerKey, "klingon", nullptr}, // English: no RastoonENUI in the system
        {kEditionB, "ITALIAN", nullptr}, // the maker key opens first and has no value
    };
    for (const Case& c : cases) {
        MachineFolder machine;
        machine.ShipDeviceFolder("Rastoon");
        ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, c.key, "Language", c.word), 0);
        {
            DeviceLibrary device("Rastoon.so");
            ASSERT_TRUE(device.Loaded());
            EXPECT_STREQ(device.GetPrinterName(), "TIFF File");
            for (const char* name : {"RastoonGRUI.so", "RastoonFRUI.so", "RastoonITUI.so", "RastoonENUI.so"})
                EXPECT_EQ(Mapped(name), c.loaded && std::string(name) == c.loaded) << c.word << " " << name;
        }
        EXPECT_FALSE(Mapped("RastoonGRUI.so")); // unloaded with the device
    }
}

TEST(RastoonLanguage, LibraryWithoutGetLangInstIsFreed) {
    MachineFolder machine;
    machine.ShipDeviceFolder("Rastoon");
    // A module without the export, under the Spanish library's name, in the working folder.
    const char* bin = std::getenv("QUINTREL_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    std::filesystem::copy_file(std::filesystem::path(bin) / "Vellix.so", machine.Work() / "RastoonSPUI.so");
    ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kMakerKey, "Language", "Spanish"), 0);
    DeviceLibrary device("Rastoon.so");
    EXPECT_STREQ(device.GetPrinterName(), "TIFF File");
    EXPECT_FALSE(Mapped("RastoonSPUI.so"));
}

namespace {

// The message a composite pass shows when the job carries no plate comments: a string of the
// device's table, read through the chosen language library.
std::string NoSeparationsMessage(DeviceLibrary& device) {
    InterpreterStartRecord consoleStart{};
    DeviceJobSettings record{};
    device.SelectPrinterNum(0);
    device.Bind(&consoleStart);
    device.FillStructForStart(&consoleStart);
    device.LoadPrinterDefaults(&record, 0);
    record.specific.tiff.existsPolicy = 2;
    record.specific.tiff.makeComposite = 1;
    RunPrePrep(device, record); // switches to composite mode and asks for a restart
    RunPrePrep(device, record); // the composite pass
    std::vector<uint8_t> raster(612);
    RenderPageInfo page{};
    page.pageHeight = 1;
    RenderBandInfo band{};
    band.raster = raster.data();
    band.lineCount = 1;
    device.Renderproc(&page, &band, 0, 0);
    return Calls().messages.empty() ? std::string() : Calls().messages.back().text;
}

} // namespace

TEST(RastoonLanguage, MessagesComeFromTheChosenLibrary) {
    struct Case {
        const char* word; // null: no Language value
        const char* text;
    };
    const Case cases[] = {
        {"german", "FEHLER: keine Farbausz\xFCge gefunden. Keine Ausgabe erzeugt"},
        {"FRENCH", "ERREUR : aucune s\xE9paration trouv\xE9"
                   "e. Aucune sortie g\xE9n\xE9r\xE9"
                   "e"},
        {"Italian", "ERRORE: nessuna separazione trovata. Nessun output generato"},
        {"spanish", "ERROR: no se encontraron separaciones. No se gener\xF3 ninguna salida"},
        {"klingon", "ERROR: no separations found. No output generated"},
        {nullptr, "ERROR: no separations found. No output generated"},
    };
    for (const Case& c : cases) {
        MachineFolder machine;
        machine.ShipDeviceFolder("Rastoon");
        if (c.word) {
            ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kMakerKey, "Language", c.word), 0);
        }
        DeviceLibrary device("Rastoon.so");
        ASSERT_TRUE(device.Loaded());
        EXPECT_EQ(NoSeparationsMessage(device), c.text) << (c.word ? c.word : "(none)");
    }
}

TEST(RastoonLanguage, OwnTextsReturnAfterTheLanguageLibraryIsGone) {
    {
        MachineFolder machine;
        machine.ShipDeviceFolder("Rastoon");
        ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kMakerKey, "Language", "German"), 0);
        DeviceLibrary device("Rastoon.so");
        EXPECT_EQ(NoSeparationsMessage(device),
                  "FEHLER: keine Farbausz\xFCge gefunden. Keine Ausgabe erzeugt");
    }
    // The next load, on a machine without a language, must not keep the freed library's texts.
    MachineFolder machine;
    machine.ShipDeviceFolder("Rastoon");
    DeviceLibrary device("Rastoon.so");
    EXPECT_EQ(NoSeparationsMessage(device), "ERROR: no separations found. No output generated");
    EXPECT_FALSE(Mapped("RastoonGRUI.so"));
}
