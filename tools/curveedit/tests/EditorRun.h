// The curve editor's dialog run in the test's process on the test's machine: the built
// Kurvatel.so installed and registered there by its own DllRegisterServer, and the dialog made
// with a script that runs after the first two ticks (the first loads the file, the second
// sees the control's first curves).
#pragma once

#include "tonvexdlg.h"

#include "qp/com.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/test/machine.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tonvex::test {

using qp::ui::test::Dialog;
using EditorScript = std::function<void(Dialog&, CTonvexDlg&)>;

class EditorRun {
public:
    explicit EditorRun(const qp::test::Machine& machine) {
        EXPECT_TRUE(qp::test::InstallDeliverables(machine, {"Kurvatel.so"}));
        m_Control = qp::LoadLibraryA("C:\\QUINTREL\\Kurvatel.OCX");
        EXPECT_NE(m_Control, nullptr);
        if (m_Control) {
            EXPECT_EQ(reinterpret_cast<qp::DllRegisterServerFn>(
                          qp::GetProcAddress(m_Control, "DllRegisterServer"))(),
                      qp::S_OK);
        }
        qp::CoInitialize(nullptr);
        ResetScripts();
    }
    ~EditorRun() {
        qp::ui::test::Reset();
        qp::CoFreeUnusedLibraries();
        qp::CoUninitialize();
        if (m_Control)
            qp::FreeLibrary(m_Control);
    }
    EditorRun(const EditorRun&) = delete;
    EditorRun& operator=(const EditorRun&) = delete;

    // Forgets scripts and boxes; unscripted UI fails the test.
    static void ResetScripts() {
        qp::ui::test::Reset();
        qp::ui::test::SetStrict(true);
    }
    // The dialog's result (IDOK, IDCANCEL, -1 when it could not be made).
    static int Run(const std::string& file, const EditorScript& script) {
        CTonvexDlg dialog(file);
        qp::ui::test::OnDialog(kIdd, [&](Dialog& d) {
            qp::ui::test::AdvanceAndRun(500);
            script(d, dialog);
        });
        return static_cast<int>(dialog.DoModal());
    }

private:
    qp::HMODULE m_Control = nullptr;
};

} // namespace tonvex::test
