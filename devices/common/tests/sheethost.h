// Test host for a device's set-up sheet: the built device library loaded by file name on a
// machine of its own, its defaults in a record, and the sheet opened through ConfigureDevice
// with a script that drives it headless; pages are found by their templates.
#pragma once

#include "devicehost.h"

#include "qp/msgbox.h"
#include "qp/ui.h"
#include "qp/ui_mfc.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

namespace devicetest {

namespace uit = qp::ui::test;
inline constexpr int kSheetTab = qp::mfc::CPropertySheet::IdTab;

// A device library on a machine of its own, its first device selected and its defaults in a
// record: what a table of devices' sheet cases starts from.
struct OpenedDevice {
    OpenedDevice(const char* library, const char* deviceFolder) : device(library) {
        machine.ShipDeviceFolder(deviceFolder);
        if (!device.Loaded())
            return;
        device.SelectPrinterNum(0);
        device.LoadPrinterDefaults(&record, 0);
    }
    MachineFolder machine;
    DeviceLibrary device;
    DeviceJobSettings record{};
};

class SheetTest : public ::testing::Test {
protected:
    SheetTest(const char* library, const char* deviceFolder, const char* caption)
        : m_Device(library), m_Folder(deviceFolder), m_Caption(caption) {}
    void SetUp() override {
        uit::Reset();
        uit::SetStrict(true);
        m_Machine.ShipDeviceFolder(m_Folder);
        ASSERT_TRUE(m_Device.Loaded());
        m_Device.SelectPrinterNum(0);
        m_Device.LoadPrinterDefaults(&m_Record, 0);
    }
    void TearDown() override {
        EXPECT_TRUE(uit::Failures().empty());
        uit::Reset();
        qp::test::ClearMessageBoxes();
    }
    void Configure(uit::DialogScript script) {
        uit::OnSheet(m_Caption, std::move(script));
        EXPECT_EQ(m_Device.ConfigureDevice(&m_Record), 1);
    }
    static uit::Dialog Page(int templateId) {
        return uit::Dialog(uit::DialogOf(static_cast<qp::UINT>(templateId)));
    }

    MachineFolder m_Machine;
    DeviceLibrary m_Device;
    DeviceJobSettings m_Record{};

private:
    std::string m_Folder;
    std::string m_Caption;
};

} // namespace devicetest
