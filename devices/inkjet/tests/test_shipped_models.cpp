// The model folders that ship in data/devices, read as the printer device reads them: the model
// INI, the media definitions, BLACKREP.BRT and the ink curve files of each model.
#include "blackrep.h"
#include "devicehost.h"
#include "devplat.h"
#include "inkcurves.h"
#include "medialist.h"
#include "models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace quintrel::inkjet;
namespace plat = quintrel::device::plat;

TEST(ShippedModels, EveryModelFolderReadsWhole) {
    std::set<int> peaks;
    for (const PrinterModel& model : ModelTable()) {
        SCOPED_TRACE(model.folder);
        devicetest::MachineFolder machine;
        machine.ShipDeviceFolder(model.folder);
        const std::string folder = model.folder;

        const std::string ini = folder + "\\" + model.iniFile;
        ASSERT_TRUE(plat::CanOpenForRead(ini));
        EXPECT_EQ(plat::GetProfileString("InterPreterConfig", "StartFile", "", ini), "@%os%LIB/prinit.ps");
        EXPECT_EQ(plat::GetProfileString("InterPreterConfig", "DeviceString", "", ini),
                  std::string("(%%[ ") + model.driverName + " selected ]%%) =");
        EXPECT_NE(plat::GetProfileString("InterPreterConfig", "CompositorInterpreterMem", "", ini), "");

        MediaList media;
        const MediaSnapshot items = media.Scan(folder);
        ASSERT_GE(items->size(), 2u);
        // The device's default media.
        EXPECT_TRUE(media.Find(folder, "Plain Paper"));
        std::set<std::string> titles;
        for (const MediaDefinition& item : *items) {
            EXPECT_TRUE(titles.insert(item.title).second) << item.title;
            EXPECT_NE(item.deviceSpecificValue1 & 0x1F, 0) << item.title;
            EXPECT_NE(item.qualCommands, (MediaDefinition{}.qualCommands)) << item.title;
            EXPECT_NE(item.qualBytes, (MediaDefinition{}.qualBytes)) << item.title;
            EXPECT_NE(item.qualBytes2, (MediaDefinition{}.qualBytes2)) << item.title;
            // The curve files a media names are in its folder.
            for (const MediaCurve& curve : item.curves) {
                InkCurves curves;
                std::string path = curve.file;
                std::replace(path.begin(), path.end(), '/', '\\');
                EXPECT_TRUE(curves.Load(path, {})) << curve.file;
                EXPECT_EQ(curves.Tables()[3][255], 255) << curve.file;
            }
        }

        BlackReplacement replacement;
        replacement.EnsureLoaded(folder);
        ASSERT_TRUE(replacement.Loaded());
        // Black adds to each ink at full black and not below half black.
        for (int ink = 0; ink < 3; ++ink) {
            EXPECT_GT(replacement.Table().At(ink, 0, 255), 0) << ink;
            EXPECT_EQ(replacement.Table().At(ink, 0, 100), 0) << ink;
        }
        peaks.insert(replacement.Table().At(0, 0, 255));
    }
    // Each model has a table of its own.
    EXPECT_EQ(peaks.size(), ModelTable().size());
}
