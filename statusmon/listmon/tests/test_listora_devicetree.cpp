// The device tree page's walk over devices seeded into the machine's device tree: hubs below
// their root hub, printers of the family on their ports with the query's answer, a printer
// whose driver key names no port, a model shown on its parent's item, the device count, the
// topology check after a device moves, and the limit of 50 records.
#include "devicetree.h"

#include "qp/devtree.h"
#include "qp/registry.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

using namespace listora;

namespace {

void Plug(const std::string& id, const std::string& parent, const std::string& desc,
          const std::string& port = {}) {
    qp::devtree::DevNode node;
    node.instanceId = id;
    node.parent = parent;
    node.deviceDesc = desc;
    if (!port.empty() || desc.find("printer") != std::string::npos) {
        node.driver = "USB\\" + std::to_string(std::hash<std::string>{}(id) % 10000);
        if (!port.empty())
            qp::RegWriteString(qp::HKEY_LOCAL_MACHINE,
                               "System\\CurrentControlSet\\Services\\Class\\" + node.driver, "FriendlyName",
                               port);
    }
    ASSERT_NE(qp::devtree::Add(node), 0u) << id;
}

constexpr const char* kRootHub = "USB\\ROOT_HUB\\0000";
constexpr const char* kHub = "USB\\VID_0001&PID_0002\\HUB1";

std::optional<TreePrinter> Query(const std::string& port) {
    if (port == "USBPRN01")
        return TreePrinter{"HX K1 Series", "K1 desk", "Ready", 0, false};
    if (port == "USBPRN02")
        return TreePrinter{"HX K2 Photo", "K2 photo", "Paper out", 4, true};
    return std::nullopt;
}

} // namespace

TEST(ListoraDeviceTree, WalkShowsHubsDevicesAndPrinters) {
    qp::test::Machine machine("win98");
    Plug(kRootHub, "", "USB Root Hub");
    Plug(kHub, kRootHub, "Generic hub");
    Plug("USB\\VID_04B8&PID_0005\\P1", kHub, "USB printer", "USBPRN01");
    Plug("USB\\VID_04B8&PID_0006\\P2", kHub, "USB printer without port");
    Plug("USB\\VID_0003&PID_0004\\BOX", kRootHub, "Photo box");
    Plug("USB\\VID_04B8&PID_0007\\P3", "USB\\VID_0003&PID_0004\\BOX", "USB printer", "USBPRN02");
    Plug("USB\\VID_04B8&PID_0008\\P4", kHub, "USB printer of another maker", "USBPRN09");

    const auto records = TreeWalk("USB Devices", Query);
    ASSERT_EQ(records.size(), 7u);
    struct Expect {
        const char* parent; // the parent's text
        int image;
        const char* text;
    };
    const Expect expected[] = {
        {"", kImageRoot, "USB Devices"},
        {"USB Devices", kImagePlainDevice, "USB Root Hub"},
        {"USB Root Hub", kImagePlainDevice, "Generic hub"},
        {"Generic hub", 0, "HX K1 Series on USBPRN01 (K1 desk , Ready)"},
        {"Generic hub", kImagePlainDevice, "USB printer without port"},
        // The box's printer is shown on the box's item, and no record is added for it.
        {"USB Root Hub", 4, "HX K2 Photo on USBPRN02 (K2 photo , Paper out)"},
        // A printer the query does not know is a plain device.
        {"Generic hub", kImagePlainDevice, "USB printer of another maker"},
    };
    std::vector<std::string> texts;
    for (const TreeRecord& r : records)
        texts.push_back(r.text);
    for (const Expect& e : expected) {
        const auto it = std::find(texts.begin(), texts.end(), e.text);
        ASSERT_NE(it, texts.end()) << e.text;
        const TreeRecord& r = records[static_cast<std::size_t>(it - texts.begin())];
        EXPECT_EQ(r.parent < 0 ? "" : records[static_cast<std::size_t>(r.parent)].text, e.parent) << e.text;
        EXPECT_EQ(r.image, e.image) << e.text;
    }
}

TEST(ListoraDeviceTree, CountTopologyAndLimit) {
    qp::test::Machine machine("win98");
    Plug(kRootHub, "", "USB Root Hub");
    Plug(kHub, kRootHub, "Generic hub");
    Plug("USB\\VID_0005&PID_0001\\CAM", kHub, "Camera");
    EXPECT_EQ(CountUsbDevices(), 3u);
    UsbTopology topology;
    EXPECT_TRUE(topology.Changed()) << "the first check sees every device as new";
    EXPECT_FALSE(topology.Changed());
    // The camera moves from the hub to the root hub.
    ASSERT_TRUE(qp::devtree::Remove("USB\\VID_0005&PID_0001\\CAM"));
    Plug("USB\\VID_0005&PID_0001\\CAM", kRootHub, "Camera");
    EXPECT_TRUE(topology.Changed());
    EXPECT_FALSE(topology.Changed());

    for (int i = 0; i < 55; ++i)
        Plug("USB\\VID_0006&PID_0001\\D" + std::to_string(i), kRootHub, "Device");
    EXPECT_EQ(CountUsbDevices(), 58u);
    EXPECT_EQ(TreeWalk("USB Devices", Query).size(), kMaxTreeRecords);
}
