// The installer's dialogs as the setup program opens them: the built Setwright on a machine
// with the scripted utility library, and the setup program's resource module loaded by name.
#pragma once

#include "installer_machine.h"

#include "qp/module.h"
#include "qp/ui_test.h"

#include <string>

namespace setwright::test {

inline constexpr const char* kResourceModule = "C:\\Setup\\SETUPRES.DLL";
inline constexpr const char* kPortCaption = "Select Port";
inline constexpr const char* kNoticeCaption = "Printer Driver Setup";
inline constexpr const char* kConnectCaption = "Connect the Printer";

struct DialogSession : InstallerMachine {
    qp::Library resources;

    explicit DialogSession(const char* preset = "winxp") : InstallerMachine(preset) {
        qp::ui::test::Reset();
        CopyFixture("setwright_setupdialogs.so", kResourceModule);
        resources = qp::Library(kResourceModule);
        EXPECT_TRUE(resources) << "the setup program's resources";
    }
    ~DialogSession() { qp::ui::test::Reset(); }

    // The values the setup program sets before it opens the connect dialog.
    void SetConnectValues(const std::string& setupIni) const {
        const auto set = dll.Get<void(qp::LPCSTR, int)>("DLL_SetInstValue");
        set(kDriver, 103);
        set(kInf, 105);
        set(setupIni.c_str(), 106);
        set("", 104);
    }
    std::string Value(int id) const {
        char buffer[512] = {};
        dll.Get<void(qp::LPSTR, int)>("DLL_GetInstValue")(buffer, id);
        return buffer;
    }
    qp::INT_PTR Show(const char* exportName) const {
        return dll.Get<qp::INT_PTR(qp::HWND, qp::HINSTANCE)>(exportName)(0, resources.get());
    }
    qp::INT_PTR ShowConnect() const {
        return dll.Get<qp::INT_PTR(qp::HWND, qp::HINSTANCE, qp::LPARAM)>("DLL_ShowConnectPrinterDlg")(
            0, resources.get(), 7);
    }
};

} // namespace setwright::test
