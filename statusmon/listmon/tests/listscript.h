// The list page's scripted peers for in-process tests: the family printers in the spooler's
// registry, a display window that hands waiting records to the page, and a communication
// process played by the test over the real mailslots.
#pragma once

#include "ids.h"
#include "listpage.h"
#include "peers.h"

#include "statusmon/codes.h"

#include "qp/registry.h"

namespace listora::test {

using namespace statusmon;

constexpr const char* kPrinters = "System\\CurrentControlSet\\Control\\Print\\Printers\\";

inline void AddPrinter(const std::string& name, const std::string& port, const std::string& driver) {
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kPrinters + name, "Name", name);
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kPrinters + name, "Port", port);
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kPrinters + name, "Printer Driver", driver);
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, kPrinters + name, "Attributes", 0);
}

inline void FamilyDriver(const std::string& driver) {
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, "Software\\Mervan\\QVPDRV\\Models\\" + driver, "SMVER",
                       "HX Language Monitor 550");
}

inline std::string NumberText(qp::UINT id) {
    return "#" + std::to_string(id);
}

struct Display {
    ComLink* link = nullptr;
    ListPage* page = nullptr;
    bool ended = false;
};
inline Display g_Display;

inline qp::LRESULT DisplayProc(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l) {
    if (msg == kMsgRecordWaits) {
        if (const auto record = g_Display.link->Read())
            g_Display.page->HandleRecord(*record, w);
        return 0;
    }
    if (msg == kMsgRefreshEnded) {
        g_Display.ended = true;
        return 0;
    }
    return qp::DefWindowProcA(h, msg, w, l);
}

inline void Answer(int16_t command, const std::string& model, const std::string& port,
                   std::string_view text = {}) {
    linkora::test::Send(Channel::ComToLst, *EncodeMailslotRecord(TextRecord(command, text, model, port)));
}

// Five printers: two of the K1 model that answer, a shared K2, a foreign one, a K1 behind a
// bridge port that cannot be watched and a K1 that never answers.
inline void SeedPrinters() {
    AddPrinter("A K1 desk", "USBPRN01", "HX K1 Series");
    AddPrinter("B K2 shared", "\\\\studio\\k2", "HX K2 Photo");
    AddPrinter("C foreign", "LPT1:", "Other Driver");
    AddPrinter("D K1 bridge", "LPT-USB1", "HX K1 Series");
    AddPrinter("E K1 silent", "USBPRN07", "HX K1 Series");
    FamilyDriver("HX K1 Series");
    FamilyDriver("HX K2 Photo");
}

// Plays the communication process for one pass: answers each query by its port until the pass
// ends, and returns the queries.
inline std::vector<MailslotRecord> RunScriptedPass(Reader& lstToCom) {
    std::vector<MailslotRecord> queries;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!g_Display.ended && std::chrono::steady_clock::now() < end) {
        qp::MSG msg{};
        while (qp::PeekMessageA(&msg, 0, 0, 0, qp::PM_REMOVE))
            qp::DispatchMessageA(&msg);
        if (auto q = lstToCom.NextRecord(10ms)) {
            queries.push_back(*q);
            if (q->port == "USBPRN01") {
                Answer(command::kReplyText, q->model, q->port, "DBS:NO;CHD:SC,CL;");
            } else if (q->port == "\\\\studio\\k2") {
                Answer(command::kReplyText, "HX K1 Series", "USBPRN09", "DSC:1;"); // another printer's
                Answer(command::kReplyText, q->model, q->port, "DOC:0,0,1000;CHD:PB;");
            } else if (q->port == "LPT-USB1") {
                Answer(status::kLptUsb, q->model, q->port);
            }
        }
    }
    return queries;
}

// The page with its peers: the built analysis stand-in, a communication window and its
// reader end, the page's own mailslot and a display window of `style`.
struct ScriptedList {
    ScriptedList(TextOf text, qp::DWORD style, const char* title)
        : statlyze("StatlyzeStandin"), page(link, std::move(text)) {
        fn = statlyze.Get<std::remove_pointer_t<GetDeviceInfoFn>>(kGetDeviceInfoName);
        linkMade = link.Create();
        g_Display = {&link, &page, false};
        qp::WNDCLASSA wc{};
        wc.lpfnWndProc = DisplayProc;
        wc.lpszClassName = "ScriptedList";
        qp::RegisterClassA(&wc);
        display = qp::CreateWindowExA(0, "ScriptedList", title, style, 40, 40, 640, 300, 0, nullptr, nullptr,
                                      nullptr);
    }
    ~ScriptedList() {
        page.Stop();
        page.DestroyControl();
        qp::DestroyWindow(display);
        g_Display = {};
    }
    ScriptedList(const ScriptedList&) = delete;
    ScriptedList& operator=(const ScriptedList&) = delete;
    bool Ready() const { return fn && linkMade && display; }

    qp::test::BuiltLibrary statlyze;
    GetDeviceInfoFn fn = nullptr;
    ComWindow com;
    Reader lstToCom{MailslotPath(Channel::LstToCom)};
    ComLink link;
    bool linkMade = false;
    ListPage page;
    qp::HWND display = 0;
};

} // namespace listora::test
