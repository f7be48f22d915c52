// Setwright's dialogs through the built library, driven headless as a user drives them: the
// port chooser, the three notices, and the connect dialog polling the Plug-and-Play check.
#include "dialog_session.h"
#include "picture.h"

#include "qp/registry.h"
#include "qp/resource.h"
#include "qp/spool.h"
#include "qp/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace t = qp::ui::test;
using namespace setwright::test;

namespace {

// A dialog's export returns only when the dialog has ended, so a test first hands OnSheet a script
// for the caption and then calls the export. The script reads the controls and presses a button or
// moves the clock, and the export's result and slot 104 show how the dialog ended. DialogSession
// holds the machine and the loaded library that both sides use. For the connect dialog, the fake
// clock, the files and the scripted check results must be ready before it opens. The palette test
// needs no dialog and calls PicturePalette on blocks built in memory.
constexpr const char* kCheckIni = "C:\\Setup\\SETUP.INI";

// Compares the midpoints of the window and the screen, both in screen coordinates. The tolerance
// of 1 covers whole-number halving: a window 301 wide on a screen of 1024 runs from 361 to 662,
// which gives 511 against 512.
void ExpectCentred(qp::HWND dialog) {
    qp::RECT r{};
    qp::GetWindowRect(dialog, &r);
    EXPECT_NEAR((r.left + r.right) / 2, qp::GetSystemMetrics(qp::SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR((r.top + r.bottom) / 2, qp::GetSystemMetrics(qp::SM_CYSCREEN) / 2, 1);
}

std::vector<std::string> Names(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::string> names;
    // Takes the first column of each row; at() throws on a row without cells instead of reading
    // past its end.
    for (const auto& row : rows)
        names.push_back(row.at(0));
    return names;
}

TEST(SetwrightDialogs, PortChooserListsTheParallelPortsFirst) {
    DialogSession s;
    // The names are chosen for the list's rules. AUX9: and COM10: would come before LPT1: in a
    // plain sort, and the two USB spellings show that only the upper-case one is filtered out.
    for (const char* port : {"USB001", "usb002", "AUX9:", "COM10:"})
        ASSERT_TRUE(qp::spool::AddLocalPort(port)) << port;
    struct Case {
        const char* name;
        int button;
        bool deselect;
        qp::INT_PTR end;
        const char* stored; // slot 104 afterwards
    };
    // Only Next writes to slot 104: the chosen port, or an empty text when no row is chosen. Back
    // and Cancel must leave the slot as it was.
    const Case cases[] = {
        {"next with LPT1: chosen", 1085, false, 1, "LPT1:"},
        {"next without a row", 1085, true, 1, ""},
        {"back", 1084, false, 0, "kept"},
        {"cancel", 1086, false, -1, "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one session, so the slot is reset on each pass; otherwise "LPT1:" from
        // the first case would still be there for the later ones.
        s.dll.Get<void(qp::LPCSTR, int)>("DLL_SetInstValue")("kept", 104);
        t::OnSheet(kPortCaption, [&](t::Dialog& d) {
            const std::vector<std::string> names = Names(d.Rows(1081));
            // The ranges below start three rows in, so fewer rows must stop the script here.
            ASSERT_GE(names.size(), 4u);
            EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
                      (std::vector<std::string>{"LPT1:", "LPT2:", "LPT3:"}));
            // Strings compare by byte value, so capitals come before small letters: AUX9:, COM10:,
            // then usb002.
            EXPECT_TRUE(std::is_sorted(names.begin() + 3, names.end())) << "then byte-wise";
            EXPECT_EQ(std::count(names.begin(), names.end(), "usb002"), 1);
            EXPECT_EQ(std::count(names.begin(), names.end(), "USB001"), 0) << "USB ports are not offered";
            EXPECT_EQ(std::count(names.begin(), names.end(), "COM10:"), 1);
            EXPECT_EQ(d.Selection(1081), 0) << "LPT1: chosen";
            EXPECT_EQ(d.Focus(), 1081);
            EXPECT_EQ(qp::SendMessageA(d.Ctl(1081), qp::LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) &
                          qp::LVS_EX_FULLROWSELECT,
                      qp::LRESULT{qp::LVS_EX_FULLROWSELECT})
                << "the row is chosen whole";
            ExpectCentred(d.Hwnd());
            if (c.deselect) {
                // What a Ctrl+click on the chosen row does.
                qp::LVITEMA none{};
                none.stateMask = qp::LVIS_SELECTED;
                // The index -1 addresses all rows at once, and a zero state under the selection
                // mask clears the selection.
                qp::SendMessageA(d.Ctl(1081), qp::LVM_SETITEMSTATE, qp::WPARAM(-1),
                                 reinterpret_cast<qp::LPARAM>(&none));
                EXPECT_EQ(d.Selection(1081), -1);
            }
            d.Click(c.button);
        });
        // The script captures the loop's variables by reference, which holds because the dialog
        // opens and ends within the same pass.
        EXPECT_EQ(s.Show("DLL_ShowPortDlg"), c.end);
        EXPECT_EQ(s.Value(104), c.stored);
    }
    EXPECT_TRUE(t::Failures().empty());

    // Without its template nothing opens.
    const auto show = s.dll.Get<qp::INT_PTR(qp::HWND, qp::HINSTANCE)>("DLL_ShowPortDlg");
    const qp::Library bare((s.inst2 + "Setwright5.dll").c_str());
    // The library is passed as the instance whose resources are searched. The result -100 differs
    // from the -1 that Cancel gives, so a caller can tell the two apart.
    EXPECT_EQ(show(0, bare.get()), -100);
}

TEST(SetwrightDialogs, NoticesEndWithTheirButtons) {
    DialogSession s;
    struct Case {
        const char* exportName;
        int button; // 0: closed by its caption's close box
        qp::INT_PTR end;
    };
    // A notice returns the id of the button pressed. The close box of the new-driver notice counts
    // as its button, so both of its cases end with 1182.
    const Case cases[] = {
        {"DLL_ShowNewDriverInstalledDlg", 1182, 1182},  {"DLL_ShowNewDriverInstalledDlg", 0, 1182},
        {"DLL_ShowOlderDriverInstaledDlg", 1202, 1202}, {"DLL_ShowOlderDriverInstaledDlg", 1203, 1203},
        {"DLL_ShowPreInstallDrvInstalled", 1222, 1222}, {"DLL_ShowPreInstallDrvInstalled", 1223, 1223},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exportName) + " " + std::to_string(c.button));
        t::OnSheet(kNoticeCaption, [&](t::Dialog& d) {
            ExpectCentred(d.Hwnd());
            if (c.button)
                d.Click(c.button);
            else
                d.Close();
        });
        EXPECT_EQ(s.Show(c.exportName), c.end);
    }
    const qp::Library bare((s.inst2 + "Setwright5.dll").c_str());
    // All three notices report a missing template with -1, which is none of their button ids.
    for (const char* name : {"DLL_ShowNewDriverInstalledDlg", "DLL_ShowOlderDriverInstaledDlg",
                             "DLL_ShowPreInstallDrvInstalled"})
        EXPECT_EQ(s.dll.Get<qp::INT_PTR(qp::HWND, qp::HINSTANCE)>(name)(0, bare.get()), -1) << name;
    EXPECT_TRUE(t::Failures().empty());
}

TEST(SetwrightDialogs, ConnectDialogPollsUntilThePrinterIsThere) {
    DialogSession s;
    // The fake clock has to be on before the dialog opens, so that the seconds it waits for are
    // the ones this test advances.
    s.machine.UseFakeClock();
    s.WriteInf(false);
    s.machine.Write(kCheckIni, std::string("[Device ID]\n") + kDriver + "=LPTENUM\\MervanK10000\n");
    s.SetConnectValues(kCheckIni);
    std::string script;
    // The script gives 130 checks that find nothing, then one that finds the printer and asks for
    // a restart. That last entry leads to the end code 102 and the USBPRINT text below.
    for (int i = 0; i < 130; ++i)
        script += "0,";
    s.Script("Updates", script + "2r");
    int ticks = 0;
    t::OnSheet(kConnectCaption, [&](t::Dialog& d) {
        ExpectCentred(d.Hwnd());
        EXPECT_EQ(d.Text(1067),
                  "Setup goes on by itself as soon as Windows has found the printer. To install "
                  "without connecting the printer now, click Skip.");
        EXPECT_FALSE(d.Visible(1068));
        // The printer is found at the 131st check; until then the dialog waits.
        while (s.Value(104).empty() && ticks < 200) {
            // Advancing the clock only makes the timer due; the dialog handles it in RunUntilIdle,
            // so the two calls belong together and make one tick. The loop stops once slot 104 has
            // its text, or after 200 ticks if the printer is never found.
            s.machine.AdvanceClock(1000);
            d.RunUntilIdle();
            ++ticks;
            // The hint is checked on both sides of its limit: hidden after 119 ticks and shown
            // after 120, which is two minutes on the fake clock.
            if (ticks == 119) {
                EXPECT_FALSE(d.Visible(1068)) << "before the 120th tick";
            }
            if (ticks == 120) {
                EXPECT_TRUE(d.Visible(1068)) << "from the 120th tick";
            }
        }
    });
    EXPECT_EQ(s.ShowConnect(), 102) << "connected, restart needed";
    EXPECT_EQ(ticks, 131) << "one check a second";
    const std::string calls = s.Calls();
    std::size_t updates = 0;
    // Each search starts one character past the last hit, so every logged update is counted once.
    for (std::size_t at = calls.find("update "); at != std::string::npos; at = calls.find("update ", at + 1))
        ++updates;
    // As many checks as ticks means that none runs when the dialog opens and none after the
    // printer is found.
    EXPECT_EQ(updates, 131u);
    EXPECT_EQ(s.Value(104), "The printer installed by USBPRINT PnP");
    // The wait cursor shows while a check runs, the arrow after it.
    EXPECT_EQ(qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, "Software\\Quintrel Test\\Utility", "UpdateCursor"),
              static_cast<qp::DWORD>(reinterpret_cast<std::uintptr_t>(qp::IDC_WAIT)));
    EXPECT_EQ(qp::GetCursor(), qp::LoadCursorA(nullptr, qp::IDC_ARROW));
    // Bringing the dialog forward lifted the foreground lock for the one call only.
    qp::DWORD lockTimeout = 0;
    ASSERT_TRUE(qp::SystemParametersInfoA(qp::SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &lockTimeout, 0));
    EXPECT_EQ(lockTimeout, qp::DEFAULT_FOREGROUND_LOCK_TIMEOUT);
    EXPECT_TRUE(t::Failures().empty());
}

TEST(SetwrightDialogs, ConnectDialogEnds) {
    struct Case {
        const char* name;
        const char* updates;
        int button; // 0: wait a tick
        qp::INT_PTR end;
        const char* stored;
    };
    // Each way out has its own code, and only a found printer writes to slot 104. A scripted 5
    // ends the dialog as cancelled on its first tick.
    const Case cases[] = {
        {"back", "0", 1061, 103, ""},
        {"skip", "0", 1062, 100, ""},
        {"connected", "1", 0, 101, "The printer installed by LPTENUM PnP"},
        {"cancelled", "5", 0, 104, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own session, so scripted results and slot values cannot carry over
        // from the case before.
        DialogSession s;
        s.machine.UseFakeClock();
        s.WriteInf(false);
        s.machine.Write(kCheckIni, std::string("[Device ID]\n") + kDriver + "=LPTENUM\\MervanK10000\n");
        s.SetConnectValues(kCheckIni);
        s.Script("Updates", c.updates);
        s.Script("Kind4", 1);
        t::OnSheet(kConnectCaption, [&](t::Dialog& d) {
            EXPECT_EQ(d.Text(1067),
                      "Setup goes on by itself as soon as Windows has found the printer. To connect "
                      "the printer later, click Skip.")
                << "the text of model kind 4";
            // The button cases leave before the clock moves, so no tick can end the dialog ahead
            // of the click.
            if (c.button) {
                d.Click(c.button);
                return;
            }
            s.machine.AdvanceClock(1000);
            d.RunUntilIdle();
        });
        EXPECT_EQ(s.ShowConnect(), c.end);
        EXPECT_EQ(s.Value(104), c.stored);
        EXPECT_TRUE(t::Failures().empty());
    }
    DialogSession s;
    const qp::Library bare((s.inst2 + "Setwright5.dll").c_str());
    EXPECT_EQ(s.dll.Get<qp::INT_PTR(qp::HWND, qp::HINSTANCE, qp::LPARAM)>("DLL_ShowConnectPrinterDlg")(
                  0, bare.get(), 0),
              -1);
}

// A DIB as a resource holds it: the header, the colour table (colour i is {3i, 2i, i}), then
// the bits (left out: the palette needs none of them).
std::vector<qp::BYTE> DibFixture(qp::WORD bits, qp::DWORD declared, qp::DWORD tableEntries) {
    // The declared count and the real table size are separate, so a header can promise more
    // colours than the block holds. The block has 40 bytes of header plus 4 for each entry: 9
    // entries make 76 bytes.
    std::vector<qp::BYTE> block(sizeof(qp::BITMAPINFOHEADER) + tableEntries * sizeof(qp::RGBQUAD));
    qp::BITMAPINFOHEADER header{sizeof header, 160, 72, 1, bits, qp::BI_RGB, 0, 0, 0, declared, 0};
    std::memcpy(block.data(), &header, sizeof header);
    for (qp::DWORD i = 0; i < tableEntries; ++i) {
        // RGBQUAD stores blue, green, red. Larger indices wrap in a byte: i = 200 gives green 400
        // - 256 = 144 and red 600 - 512 = 88, and the test below applies the same casts.
        const qp::RGBQUAD colour{qp::BYTE(i), qp::BYTE(2 * i), qp::BYTE(3 * i), 0};
        std::memcpy(block.data() + sizeof header + i * sizeof colour, &colour, sizeof colour);
    }
    return block;
}

TEST(SetwrightDialogs, ThePicturesPaletteIsItsColourTable) {
    struct Case {
        const char* what;
        qp::WORD bits;
        qp::DWORD declared;
        qp::DWORD table;  // entries the resource holds
        qp::UINT entries; // 0: no palette
    };
    // With none declared, the bits give the count: 2, 16 or 256. A smaller declared count is used
    // as it stands, and a larger one is capped, so 40 at 4 bits gives 16. The short table needs 40
    // + 256 * 4 = 1064 bytes but the block has 440, so there is no palette. Above 8 bits there is
    // none either, even with declared colours.
    const Case cases[] = {
        {"4 bits, none declared", 4, 0, 16, 16},
        {"4 bits, 9 declared", 4, 9, 9, 9},
        {"8 bits, none declared", 8, 0, 256, 256},
        {"8 bits, 16 declared (the setup program's picture)", 8, 16, 16, 16},
        {"1 bit", 1, 0, 2, 2},
        {"more declared than the bits index", 4, 40, 40, 16},
        {"a table cut short", 8, 0, 100, 0},
        {"24 bits", 24, 0, 0, 0},
        {"16 bits with a declared table", 16, 4, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<qp::BYTE> dib = DibFixture(c.bits, c.declared, c.table);
        // The block's size goes along because the header alone cannot show that its table is cut
        // short.
        const qp::HPALETTE palette = setwright::PicturePalette(
            *reinterpret_cast<const qp::BITMAPINFO*>(dib.data()), static_cast<qp::DWORD>(dib.size()));
        if (!c.entries) {
            EXPECT_EQ(palette, nullptr);
            continue;
        }
        ASSERT_NE(palette, nullptr);
        std::vector<qp::PALETTEENTRY> entries(c.entries + 1);
        EXPECT_EQ(qp::GetPaletteEntries(palette, 0, 0, nullptr), c.entries);
        // Asking for one entry more than expected and still getting the expected count shows that
        // the palette is no longer than it should be.
        ASSERT_EQ(qp::GetPaletteEntries(palette, 0, c.entries + 1, entries.data()), c.entries);
        for (qp::UINT i = 0; i < c.entries; ++i) {
            EXPECT_EQ(entries[i].peRed, qp::BYTE(3 * i)) << i; // a table entry is blue, green, red
            EXPECT_EQ(entries[i].peGreen, qp::BYTE(2 * i)) << i;
            EXPECT_EQ(entries[i].peBlue, qp::BYTE(i)) << i;
        }
        // The palette belongs to the caller, who has to delete it; a successful delete also shows
        // that it was a valid object.
        EXPECT_TRUE(qp::DeleteObject(palette));
    }
}

} // namespace
