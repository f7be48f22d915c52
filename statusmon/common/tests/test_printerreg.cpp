// The shared printer helpers on a machine of their own: the level-2 enumeration's sizes, skips,
// slots and job counts, port aliases, the resource library's lookup, the queue window by either
// of the shell's ways, and dialog placement.
#include "statusmon/names.h"
#include "statusmon/printerreg.h"

#include "qp/error.h"
#include "qp/module.h"
#include "qp/registry.h"
#include "qp/shellfolder.h"
#include "qp/spool.h"
#include "qp/test/machine.h"
#include "qp/verfind.h"
#include "qp/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace statusmon;

namespace {

// Runs the shared printer helpers against test machines made from presets such as win98. Printers
// get there in two ways: OnlyPrinters writes bare registry keys when a test needs exact sizes or a
// damaged entry, and AddLocalPrinter goes through the spooler when jobs or the shell are involved.
// The machine has to exist before either is used, because the registry, spooler and shell calls
// that follow are meant to act on it. Results are compared both as raw bytes in the caller's
// buffer and as the list from ReadModelPrinters.
const std::string kPrinters = "System\\CurrentControlSet\\Control\\Print\\Printers\\";

// Here key is the registry key's name and name is the value inside it, and the two may differ.
// With withDriver false the driver value is not written.
struct RegPrinter {
    std::string key, name, port, driver;
    qp::DWORD attributes = 0;
    bool withDriver = true;
};

void Write(const RegPrinter& p) {
    const std::string key = kPrinters + p.key;
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key, "Name", p.name);
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key, "Port", p.port);
    // A missing value is a different case from an empty one, so the write is skipped instead of
    // storing an empty text.
    if (p.withDriver)
        qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key, "Printer Driver", p.driver);
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, key, "Attributes", p.attributes);
}

// The machine's printers key holds only these.
void OnlyPrinters(const std::vector<RegPrinter>& printers) {
    // Printers already on the machine have to go first, because the tests count printers and
    // compare sizes exactly.
    for (const std::string& name : qp::spool::LocalPrinterNames())
        qp::SHDeleteKeyA(qp::HKEY_LOCAL_MACHINE, (kPrinters + name).c_str());
    for (const RegPrinter& p : printers)
        Write(p);
}

// Record k starts k * kPrinterRecordSize bytes into the buffer, which must hold at least k + 1
// records. The size given to first as a template argument yields a span of fixed extent.
PrinterRecord RecordAt(const std::vector<uint8_t>& buffer, std::size_t k) {
    return DecodePrinterRecord(std::span(buffer).subspan(k * kPrinterRecordSize).first<kPrinterRecordSize>());
}

} // namespace

TEST(PrinterReg, ThreePrintersNeedTheirFullSizeBeforeAnyIsWritten) {
    qp::test::Machine machine("win98");
    OnlyPrinters({{"A", "A", "LPT1:", "HX K1 Series"},
                  {"B", "B", "LPT2:", "HX K1 Series"},
                  {"C", "C", "USB001", "HX K2 Photo"}});
    // The expected size is 2556 bytes, 852 for each of the three printers, so 2000 would hold two
    // of them. The fill byte shows up even a partial write.
    std::vector<uint8_t> buffer(2000, 0x5A);
    // The 7 makes sure that the 0 expected later was stored by the call.
    qp::DWORD needed = 0, returned = 7;
    // Cleared so that the error read below cannot be left over from the setup.
    qp::SetLastError(0);
    EXPECT_FALSE(EnumModelPrinters(kEnumLocalPrinters, nullptr, 2, buffer.data(), 2000, &needed, &returned));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, 2556u);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(2000, 0x5A)) << "nothing is written into a short buffer";

    // Only local printers at level 2 with every out pointer are served.
    struct Refused {
        qp::DWORD flags, level;
        bool withNeeded;
    };
    // Each row spoils one condition: the flags, the level or the pointer for the needed size. The
    // buffer of 4096 bytes is ample for 2556, so its size cannot be the cause of the refusal.
    for (const Refused& r : {Refused{1, 2, true}, Refused{2, 1, true}, Refused{2, 2, false}}) {
        std::vector<uint8_t> big(4096);
        EXPECT_FALSE(EnumModelPrinters(r.flags, nullptr, r.level, big.data(), 4096,
                                       r.withNeeded ? &needed : nullptr, &returned))
            << r.flags << " " << r.level;
    }
}

TEST(PrinterReg, SkippedPrinterLeavesItsRecordAndTextsBehindTheFullTable) {
    qp::test::Machine machine("win98");
    // The damaged printer stands in the middle, so the one behind it shows whether records move up
    // to close the gap.
    OnlyPrinters({{"Desk", "K1 desk", "LPT1:", "HX K1 Series"},
                  {"Broken", "K1 broken", "LPT2:", "", 0, false},
                  {"Photo", "K2 photo", "USB001", "HX K2 Photo"}});
    // Fields the enumeration does not fill keep what the caller's buffer held.
    std::vector<uint8_t> buffer(3 * kPrinterEntrySize, 0x5A);
    qp::DWORD needed = 0, returned = 0;
    ASSERT_TRUE(EnumModelPrinters(kEnumLocalPrinters, nullptr, 2, buffer.data(),
                                  static_cast<qp::DWORD>(buffer.size()), &needed, &returned));
    // The needed size still counts the skipped printer: three entries, although two come back.
    EXPECT_EQ(needed, 3 * kPrinterEntrySize);
    ASSERT_EQ(returned, 2u) << "the printer without a driver value is skipped";

    // The texts start behind room for three records, not two. Placing them by the returned count
    // would put the expected offsets one record too low.
    const std::size_t texts = 3 * kPrinterRecordSize;
    struct Expected {
        std::string name, driver, port;
    };
    const Expected expected[] = {{"K1 desk", "HX K1 Series", "LPT1:"}, {"K2 photo", "HX K2 Photo", "USB001"}};
    for (std::size_t k = 0; k < 2; ++k) {
        const PrinterRecord r = RecordAt(buffer, k);
        // Text block k belongs to returned record k, so the photo printer uses block 1 although it
        // was written third. Inside a block the name, driver and port follow one another at steps
        // of kPrinterTextSize.
        const std::size_t block = texts + k * kPrinterTextBlock;
        EXPECT_EQ(r.printerName, block) << k;
        EXPECT_EQ(r.driverName, block + kPrinterTextSize) << k;
        EXPECT_EQ(r.portName, block + 2 * kPrinterTextSize) << k;
        // The record's text fields are offsets from the start of the buffer, not pointers, so
        // reading one takes the buffer as well.
        EXPECT_EQ(SlotText(buffer, r.printerName), expected[k].name);
        EXPECT_EQ(SlotText(buffer, r.driverName), expected[k].driver);
        EXPECT_EQ(SlotText(buffer, r.portName), expected[k].port);
        EXPECT_EQ(r.attributes, 0u);
        EXPECT_EQ(r.jobs, 0u);
        EXPECT_EQ(r.shareName, 0x5A5A5A5Au) << "not the enumeration's field";
        EXPECT_EQ(r.averagePpm, 0x5A5A5A5Au);
    }
    EXPECT_EQ(RecordAt(buffer, 2).printerName, 0x5A5A5A5Au) << "the third record stays the caller's";

    // The same machine read through the list helper, which must leave out the same printer.
    const auto printers = ReadModelPrinters();
    ASSERT_TRUE(printers);
    ASSERT_EQ(printers->size(), 2u);
    EXPECT_EQ((*printers)[1].name, "K2 photo");
    EXPECT_EQ((*printers)[1].port, "USB001");
    EXPECT_EQ((*printers)[1].server, "");
}

TEST(PrinterReg, ManyPrintersAreReadInABufferGrownOnce) {
    qp::test::Machine machine("win98");
    std::vector<RegPrinter> many;
    // At 852 bytes a printer, twelve need 10224 bytes, so a first try with 4096 cannot succeed and
    // the reader has to ask again with more room.
    for (int i = 0; i < 12; ++i)
        many.push_back({"P" + std::to_string(i), "Printer " + std::to_string(i), "LPT1:", "HX K1 Series"});
    OnlyPrinters(many);
    const auto printers = ReadModelPrinters();
    ASSERT_TRUE(printers) << "12 printers need more than the first 4096 bytes";
    ASSERT_EQ(printers->size(), 12u);
    // The last printer is looked up by name, which proves that the list is complete without
    // relying on its order.
    EXPECT_TRUE(std::ranges::any_of(*printers, [](const ModelPrinter& p) { return p.name == "Printer 11"; }));
}

TEST(PrinterReg, JobCountsComeFromTheSpoolerUnlessAPrinterPrintsDirectly) {
    qp::test::Machine machine("win98");
    ASSERT_TRUE(qp::spool::AddLocalPrinter("K1 desk", "LPT1:"));
    ASSERT_TRUE(qp::spool::AddLocalPrinter("K1 other", "LPT2:"));
    qp::spool::Printer printer("K1 desk");
    ASSERT_TRUE(printer);
    // The structure takes plain char pointers, hence the cast on the literal.
    qp::DOC_INFO_1A doc{const_cast<char*>("job"), nullptr, nullptr};
    // The document stays open until EndDocPrinter at the end of the test, so its job is there for
    // the counts in between.
    ASSERT_NE(qp::StartDocPrinterA(printer.get(), 1, reinterpret_cast<qp::LPBYTE>(&doc)), 0u);
    EXPECT_EQ(GetPrinterJobCount("K1 desk"), 1u);
    EXPECT_EQ(GetPrinterJobCount("K1 other"), 0u);
    // An empty name and an unknown one give a count of 0, the same as an idle printer.
    EXPECT_EQ(GetPrinterJobCount(""), 0u);
    EXPECT_EQ(GetPrinterJobCount("nobody"), 0u);

    // Reads the count through the enumeration instead of asking the spooler for one printer. The
    // 99 stands for an unreadable list or a missing name, so neither can pass for a count of 0 or
    // 1.
    auto jobsOf = [](const std::string& name) {
        const auto printers = ReadModelPrinters();
        for (const ModelPrinter& p : printers.value_or(std::vector<ModelPrinter>{}))
            if (p.name == name)
                return p.jobs;
        return qp::DWORD(99);
    };
    EXPECT_EQ(jobsOf("K1 desk"), 1u);
    const std::string other = kPrinters + "K1 other";
    const qp::DWORD attributes = qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, other, "Attributes");
    // The flag is added to the attributes read a line earlier, so the printer's other bits
    // survive. It goes on the idle printer, yet the count that must change is that of the busy
    // one.
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, other, "Attributes", attributes | kDirectPrinting);
    EXPECT_EQ(jobsOf("K1 desk"), 0u) << "one printer printing directly keeps every count at 0";
    qp::EndDocPrinter(printer.get());
}

TEST(PrinterReg, PortAliasesResolveThroughThePortEntryKey) {
    qp::test::Machine machine("win98");
    struct Case {
        const char* text;
        bool resolved;
        const char* port;
    };
    // The old text shows that the port is overwritten even when nothing resolves: it must come
    // back as the name that was asked for.
    std::string port = "stale";
    EXPECT_FALSE(ResolvePortEntry("HXP0001", port)) << "no key yet";
    EXPECT_EQ(port, "HXP0001");
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, PortEntryKey(), "HXP0001", "USBPRN02");
    // An alias with an empty value counts as unresolved, and the caller gets the alias itself
    // back.
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, PortEntryKey(), "HXP0002", "");
    for (const Case& c : {Case{"HXP0001", true, "USBPRN02"}, Case{"LPT1:", false, "LPT1:"},
                          Case{"HXP0002", false, "HXP0002"}}) {
        EXPECT_EQ(ResolvePortEntry(c.text, port), c.resolved) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(PrinterReg, ResourceLibraryLoadsOnlyFromTheSystemFolder) {
    const std::string kSystem = "C:\\WINDOWS\\SYSTEM\\RESMINT.DLL", kWindows = "C:\\WINDOWS\\RESMINT.DLL";
    struct Case {
        std::vector<std::string> installedAs;
        bool loads;
        qp::DWORD lookup;
    };
    // The cases install RESMINT.DLL, so this test needs the table's first row to name that
    // library.
    const ModelFileRow& row = ModelFileTable().front();
    const Case cases[] = {
        {{kSystem}, true, 0},
        {{kWindows}, false, qp::VFF_CURNEDEST},
        {{kSystem, kWindows}, true, 0},
        {{}, false, 0},
    };
    for (const Case& c : cases) {
        // A new machine for each case, so that a file installed for one is not found by the next.
        qp::test::Machine machine("win98");
        for (const std::string& place : c.installedAs)
            ASSERT_TRUE(qp::test::InstallEntries(machine, {{place, "Resmint"}}));
        char current[qp::MAX_PATH] = {}, destination[qp::MAX_PATH] = {};
        // VerFindFileA takes the buffer sizes in and writes lengths back through the same
        // variables, so they are set anew for each case.
        qp::UINT currentSize = sizeof current, destinationSize = sizeof destination;
        // The lookup gives 0 both when the library is in the system folder and when it is nowhere.
        // The last case has 0 and still must not load, so the result alone does not decide
        // loading.
        EXPECT_EQ(qp::VerFindFileA(0, "RESMINT.DLL", "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM", current,
                                   &currentSize, destination, &destinationSize),
                  c.lookup);
        EXPECT_STREQ(destination, "C:\\WINDOWS\\SYSTEM");
        const qp::HMODULE module = LoadResourceLibrary(row);
        EXPECT_EQ(module != nullptr, c.loads) << c.installedAs.size();
        EXPECT_EQ(InSystemFolder("RESMINT.DLL"), c.loads);
        // The empty case and the one with the library in the Windows folder alone give no module
        // to free.
        if (module)
            qp::FreeLibrary(module);
    }
}

TEST(PrinterReg, QueueOpensByThePrinterCommandOrThroughThePrintersFolder) {
    struct Case {
        const char* preset;
        bool command;
    };
    // The presets cover both ways: the shell of winxp and winme exports the printer command, while
    // that of win98 lacks it and leaves the printers folder.
    for (const Case& c : {Case{"winxp", true}, Case{"winme", true}, Case{"win98", false}}) {
        qp::test::Machine machine(c.preset);
        machine.Set("Clock", "Scale", "10");
        ASSERT_TRUE(qp::spool::AddLocalPrinter("K1 desk", "LPT1:"));
        ASSERT_TRUE(qp::spool::AddLocalPrinter("K1 photo", "LPT2:"));
        {
            qp::Library shell("SHELL32.DLL");
            EXPECT_EQ(qp::GetProcAddress(shell.get(), "SHInvokePrinterCommandA") != nullptr, c.command)
                << c.preset;
        }
        // LPT1: belongs to the other printer, so a match by name alone would wrongly open this
        // queue.
        EXPECT_FALSE(OpenPrinterQueue(0, "K1 photo", "LPT1:")) << "name and port must both match";
        EXPECT_TRUE(OpenPrinterQueue(0, "K1 photo", "LPT2:")) << c.preset;
        // The log is read after both calls. Its single line shows that the refused call opened
        // nothing and that both ways leave the same entry.
        const std::string log = qp::test::ReadHostFile(machine.Root() / "shell" / "opened.log");
        EXPECT_EQ(log, "printer-open\tK1 photo\t\t1\n") << c.preset;
    }
}

TEST(PrinterReg, PrintersFolderItemsHaveNamesAndAnOpenDefault) {
    qp::test::Machine machine("win98");
    ASSERT_TRUE(qp::spool::AddLocalPrinter("K1 desk", "LPT1:"));
    qp::ComPtr<qp::IShellFolder> folder;
    ASSERT_EQ(qp::SHBindToPrintersFolder(reinterpret_cast<qp::IShellFolder**>(folder.Out())), qp::S_OK);
    qp::ComPtr<qp::IEnumIDList> items;
    ASSERT_EQ(
        folder->EnumObjects(0, qp::SHCONTF_NONFOLDERS, reinterpret_cast<qp::IEnumIDList**>(items.Out())),
        qp::S_OK);
    std::vector<std::string> names;
    std::vector<bool> openable;
    // Items are fetched one at a time until Next gives something other than S_OK, which is how the
    // enumeration reports its end.
    for (;;) {
        qp::LPITEMIDLIST item = nullptr;
        qp::ULONG fetched = 0;
        if (items->Next(1, &item, &fetched) != qp::S_OK)
            break;
        qp::STRRET name{};
        char text[qp::MAX_PATH] = {};
        EXPECT_EQ(folder->GetDisplayNameOf(item, qp::SHGDN_NORMAL, &name), qp::S_OK);
        // With STRRET_OFFSET the name lies inside the item list itself, so StrRetToBufA needs the
        // item too, and the item must stay allocated until the text is copied.
        EXPECT_EQ(name.uType, qp::STRRET_OFFSET);
        EXPECT_EQ(qp::StrRetToBufA(&name, item, text, sizeof text), qp::S_OK);
        names.push_back(text);
        qp::ComPtr<qp::IContextMenu> menu;
        // GetUIObjectOf takes an array of const item pointers; the address of this one serves as
        // an array of length 1.
        qp::LPCITEMIDLIST one = item;
        ASSERT_EQ(folder->GetUIObjectOf(0, 1, &one, qp::IID_IContextMenu, nullptr, menu.Out()), qp::S_OK);
        const qp::HMENU popup = qp::CreatePopupMenu();
        menu->QueryContextMenu(popup, 0, 1, 0x7FFF, qp::CMF_EXPLORE);
        // A zero second argument asks for the command id instead of the position. A menu without a
        // default gives -1, which does not equal 20, so the entry becomes false.
        openable.push_back(qp::GetMenuDefaultItem(popup, 0, 0) == 20u);
        qp::DestroyMenu(popup);
        // Items from Next belong to the caller, so each is freed here, once its name and menu are
        // done with.
        qp::ILFree(item);
    }
    // The folder's own Add Printer entry comes first and has no open default, so code that walks
    // the folder must expect items that are not printers.
    EXPECT_EQ(names, (std::vector<std::string>{"Add Printer", "K1 desk"}));
    EXPECT_EQ(openable, (std::vector<bool>{false, true}));
}

TEST(PrinterReg, DialogsStayOnTheScreen) {
    qp::test::Machine machine("win98");
    qp::WNDCLASSA wc{};
    // The windows are there for their rectangles, so the default procedure is enough.
    wc.lpfnWndProc = qp::DefWindowProcA;
    wc.lpszClassName = "PlaceDialogTest";
    qp::RegisterClassA(&wc);
    const int screenW = qp::GetSystemMetrics(qp::SM_CXFULLSCREEN);
    // SM_CYFULLSCREEN is the client height of a full-screen window. Adding the caption gives the
    // height that a whole window can use.
    const int screenH = qp::GetSystemMetrics(qp::SM_CYFULLSCREEN) + qp::GetSystemMetrics(qp::SM_CYCAPTION);
    struct Case {
        qp::RECT display; // left, top, right, bottom
        int dialogW, dialogH;
        qp::POINT placed;
    };
    // In the first case the display is 400 by 300 at 100, 100. Left is 100 + (400 - 200) / 2 =
    // 200, and top is 100 + (300 - 100) * 2 / 5 = 180. The second would land at 850, 660, so its
    // clamped result presumes a screen at most 1150 wide and 860 high. The third would land at
    // -450, -380 and is pulled to 0, 0.
    const Case cases[] = {
        {{100, 100, 500, 400}, 200, 100, {200, 180}},                      // centred, two fifths down
        {{900, 700, 1100, 800}, 300, 200, {screenW - 300, screenH - 200}}, // beyond the right and bottom
        {{-500, -400, -300, -300}, 100, 50, {0, 0}},                       // beyond the left and top
    };
    for (const Case& c : cases) {
        // The call takes a width and a height, so both are worked out from the rectangle's edges.
        // A popup's position is in screen coordinates, the same as those GetWindowRect gives
        // below.
        const qp::HWND display = qp::CreateWindowExA(
            0, "PlaceDialogTest", "display", qp::WS_POPUP, c.display.left, c.display.top,
            c.display.right - c.display.left, c.display.bottom - c.display.top, 0, nullptr, nullptr, nullptr);
        const qp::HWND dialog = qp::CreateWindowExA(0, "PlaceDialogTest", "dialog", qp::WS_POPUP, 0, 0,
                                                    c.dialogW, c.dialogH, 0, nullptr, nullptr, nullptr);
        ASSERT_TRUE(display && dialog);
        PlaceDialog(display, dialog);
        qp::RECT placed{};
        qp::GetWindowRect(dialog, &placed);
        EXPECT_EQ(placed.left, c.placed.x) << c.display.left;
        EXPECT_EQ(placed.top, c.placed.y) << c.display.top;
        EXPECT_EQ(placed.right - placed.left, c.dialogW) << "placing never resizes";
        // Both windows go before the next case creates its own pair.
        qp::DestroyWindow(dialog);
        qp::DestroyWindow(display);
    }
}
