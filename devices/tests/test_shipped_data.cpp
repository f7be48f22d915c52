// The device data that ships: the settings files the console's hot folders and hand insert
// name, the stored form of the job settings, and the install manifest of the devices.
#include "devicehost.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

using namespace devicetest;

namespace {

fs::path SourceDir() {
    const char* source = std::getenv("QUINTREL_SOURCE_DIR");
#ifdef QUINTREL_DEVICES_SOURCE_DIR
    if (!source)
        source = QUINTREL_DEVICES_SOURCE_DIR;
#endif
    return source ? source : ".";
}

} // namespace

TEST(ShippedData, SettingsFilesAreTheDefaultsWithAutoRename) {
    struct Case {
        const char* library;
        const char* file;
    };
    const Case cases[] = {
        {"Rastoon.so", "data/devices/Rastoon/FFIT0.dat"},
        {"Rastoon.so", "data/devices/Rastoon/HI.dat"},
        {"Vellix.so", "data/devices/VELLIX/FDP1.dat"},
    };
    for (const Case& c : cases) {
        MachineFolder machine;
        DeviceLibrary device(c.library);
        ASSERT_TRUE(device.Loaded());
        DeviceJobSettings defaults{};
        device.LoadPrinterDefaults(&defaults, 0);
        // Unattended hot folders must never wait for a save dialog: names are renamed.
        if (std::string(c.library) == "Rastoon.so")
            defaults.specific.tiff.existsPolicy = 1;
        else
            defaults.specific.pdf.existsPolicy = 1;
        const std::string bytes = qp::test::ReadHostFile(SourceDir() / c.file);
        ASSERT_EQ(bytes.size(), sizeof(DeviceSpecificSettings)) << c.file;
        EXPECT_EQ(std::memcmp(bytes.data(), &defaults.specific, bytes.size()), 0) << c.file;
    }
}

TEST(ShippedData, StoredJobSettingsKeepEveryByteButTheDeviceEntry) {
    DeviceJobSettings record{};
    auto* raw = reinterpret_cast<unsigned char*>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i)
        raw[i] = static_cast<unsigned char>(i * 7 + 3);
    unsigned char stored[DEVICE_JOB_SETTINGS_SIZE];
    quintrel::device::EncodeDeviceJobSettings(record, stored);
    // Fixed offsets of the stored form: colour mode at 772, the TIFF name source at 816.
    int32_t colourMode = 0;
    std::memcpy(&colourMode, stored + 772, 4);
    EXPECT_EQ(colourMode, record.colourMode);
    EXPECT_EQ(stored[816], raw[816]);
    EXPECT_EQ(stored[200] | stored[201] | stored[202] | stored[203], 0);

    DeviceJobSettings back{};
    quintrel::device::DecodeDeviceJobSettings(stored, back);
    record.deviceEntrySlot = 0;
    EXPECT_EQ(std::memcmp(&back, &record, sizeof record), 0);
}

TEST(ShippedData, ManifestEntriesResolve) {
    struct Manifest {
        const char* file;
        int leastEntries;
    };
    // The file devices' libraries and folders; the printer device's model folders.
    const Manifest manifests[] = {{"devices.manifest", 4}, {"inkjet.manifest", 5}};
    const char* bin = std::getenv("QUINTREL_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    for (const Manifest& m : manifests) {
        std::ifstream manifest(SourceDir() / "data" / "manifest.d" / m.file);
        ASSERT_TRUE(manifest) << m.file;
        std::string line;
        int entries = 0;
        while (std::getline(manifest, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            std::string windowsPath, source;
            fields >> windowsPath >> source;
            ASSERT_FALSE(source.empty()) << line;
            const fs::path path = source[0] == '@' ? SourceDir() / source.substr(1) : fs::path(bin) / source;
            EXPECT_TRUE(fs::exists(path)) << line;
            ++entries;
        }
        EXPECT_GE(entries, m.leastEntries) << m.file;
    }
}
