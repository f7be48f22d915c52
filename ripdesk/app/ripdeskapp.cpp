// The console application; see ripdeskapp.h.
//
// One console per working folder: an exclusive lock on "RipDesk.lck" there decides, for the
// life of the process, so two consoles never share a queue file, settings or hot folders.
// Shut-down stops every thread cooperatively and joins it before the queue and the settings
// are written; the interpreter is finished and unloaded on its own thread.
#include "ripdeskapp.h"

#include "MessageDialog.h"
#include "aboutbox.h"
#include "colorres.h"
#include "composition.h"
#include "consoleboxes.h"
#include "consoleresources.h"
#include "devicehost.h"
#include "fontmanager.h"
#include "generalsettings.h"
#include "hostsys.h"
#include "jobqueue.h"
#include "mainframe.h"
#include "queuewindow.h"
#include "ripengine.h"
#include "ripstatus.h"
#include "settings.h"

#include "qp/files.h"
#include "qp/module.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/ui.h"
#include "qp/version.h"
#include "qp/window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace ripdesk {

namespace {

CRipDeskApp g_App;
std::unique_ptr<ripdesk::CMainFrame> g_Frame;
std::unique_ptr<ripdesk::CQueueDialog> g_QueueBox;

void SetFrameTitle(const char* title) {
    if (g_Frame && g_Frame->Window())
        qp::SetWindowTextA(g_Frame->Window(), title);
}
ConsoleModuleHooks g_ModuleHooks;
JobQueue g_Queue;
std::mutex g_RunLock;
std::condition_variable g_RunWake;
std::atomic<bool> g_CloseRequested{false};
volatile std::sig_atomic_t g_Signalled = 0;

void OnSignal(int) {
    g_Signalled = 1;
}

// The close time: how long a termination request waits for the orderly close (which every
// polling loop sees within a poll) before the process ends without it, so that no start-up
// step, modal box or stuck library can make the console ignore the request. Every state file
// is written atomically, so an end at any moment leaves each one whole.
constexpr auto kCloseTime = std::chrono::seconds(20);
constexpr auto kSignalPoll = std::chrono::milliseconds(50);
constexpr int kForcedCloseStatus = 128 + SIGTERM;

void StartTerminationWatch() {
    std::thread([] {
        while (!g_Signalled)
            std::this_thread::sleep_for(kSignalPoll);
        std::this_thread::sleep_for(kCloseTime);
        std::fprintf(stderr, "RipDesk: the close took longer than %lld s; the console ends now\n",
                     static_cast<long long>(kCloseTime.count()));
        std::_Exit(kForcedCloseStatus);
    }).detach(); // ends with the process
}

struct LanguageRow {
    const char* value;
    int id;
};
const LanguageRow kLanguages[] = {
    {"USENGLISH", 9}, {"UKENGLISH", 9}, {"GERMAN", 7}, {"FRENCH", 12}, {"ITALIAN", 16}, {"SPANISH", 10},
};

struct LibraryRow {
    int id;
    const char* library;
};
const LibraryRow kLanguageLibraries[] = {
    {9, "EnglishUI.DLL"},  {7, "GermanUI.DLL"},   {12, "FrenchUI.DLL"},
    {16, "ItalianUI.DLL"}, {10, "SpanishUI.DLL"},
};

} // namespace

void LoadUiLanguageLibrary() {
    int language = ReadUiLanguage();
    if (language < 0)
        language = qp::GetSystemDefaultLangID() & 0x3FF;
    const char* name = LanguageLibraryFor(language);
    if (!name)
        return;
    qp::HMODULE library = hostsys::LoadModule(name);
    if (!library)
        return; // the console's own resources stay in use
    using GetLangInstFn = void (*)(qp::HINSTANCE * instance);
    qp::HINSTANCE instance = nullptr;
    if (auto get = qp::GetProc<GetLangInstFn>(library, "GetLangInst"))
        get(&instance);
    // From here on every menu, dialog, string and icon comes from the library first; it stays
    // loaded for the life of the process.
    if (instance)
        UseLanguageResources(instance);
}

namespace {

constexpr const char* kUsage =
    "Usage: RipDesk [QNCHDIR:<folder>]\n"
    "\n"
    "Starts the Quintrel RIP console. Its working folder is <folder> when the argument names\n"
    "one (a path of the machine such as C:\\QUINTREL, or a host path; the name ends at '|',\n"
    "a blank or the end), else the current folder. The working folder holds RipDesk.INI,\n"
    "the queue file QNQUEUE.DAT, ICMLIST.TXT, the interpreter library and the device\n"
    "libraries; a folder without RipDesk.INI starts with the default settings.\n"
    "\n"
    "The machine (registry, drives, spooler, windows) lives under the machine root\n"
    "$QUINTREL_ROOT, else $XDG_STATE_HOME/quintrel, else ~/.local/state/quintrel.\n"
    "\n"
    "Windows: with DISPLAY set the console opens its windows with Qt; it starts minimised,\n"
    "restore it from the window manager's task list. QP_UI=headless, or no DISPLAY, runs\n"
    "it without windows; QP_UI=qt asks for Qt. SIGTERM or SIGINT closes it as Exit does.\n"
    "\n"
    "  --help, -h   print this text and exit\n";

bool HelpAsked(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments)
        if (argument == "--help" || argument == "-h" || argument == "-?" || argument == "/?")
            return true;
    return false;
}

// A console in a folder it has no settings for would otherwise start unnoticed in the wrong
// place: it says once which folder it took.
void SayFolderWithoutSettings() {
    const std::string folder = hostsys::WorkingFolder();
    if (qp::GetFileAttributesA(hostsys::FilePath("RipDesk.INI").c_str()) == qp::INVALID_FILE_ATTRIBUTES)
        std::fprintf(stderr,
                     "RipDesk: no RipDesk.INI in %s; the console works in that folder with defaults\n",
                     folder.c_str());
}

bool TakeInstanceLock(int& fd) {
    auto path = hostsys::MapPath(hostsys::WorkingFolder() + "\\RipDesk.lck");
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return true; // an unwritable folder is no second console
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        fd = -1;
        return false;
    }
    return true;
}

} // namespace

CRipDeskApp* App() {
    return &g_App;
}

ConsoleModuleHooks& ModuleHooks() {
    return g_ModuleHooks;
}

std::string ParseChdirArgument(const std::string& argument) {
    std::size_t at = argument.find("QNCHDIR:");
    if (at == std::string::npos)
        return {};
    std::string folder = argument.substr(at + 8);
    std::size_t end = folder.find_first_of("| ");
    if (end != std::string::npos)
        folder.resize(end);
    return folder;
}

int ReadUiLanguage() {
    static const char* const keys[] = {
        "Software\\Norvale",
        "Software\\Norvale\\Quintrel 2000 Edition A\\5.3",
        "Software\\Norvale\\Quintrel 2000 Edition B\\5.3",
        "Software\\Norvale\\Quintrel 2000 Edition C\\6.0",
        "Software\\Norvale\\Quintdoc\\5.3",
        "Software\\Norvale\\QuintrelTiff\\5.3",
    };
    for (const char* key : keys) {
        qp::HKEY handle = nullptr;
        if (qp::RegOpenKeyExA(qp::HKEY_LOCAL_MACHINE, key, 0, qp::KEY_READ, &handle) != 0)
            continue;
        char value[256] = {};
        qp::DWORD size = sizeof value - 1;
        qp::DWORD type = 0;
        qp::LONG result = qp::RegQueryValueExA(handle, "Language", nullptr, &type,
                                               reinterpret_cast<qp::LPBYTE>(value), &size);
        qp::RegCloseKey(handle); // a key without the value: the next key is tried
        if (result == 0)
            return LanguageIdForValue(value);
    }
    return -1;
}

bool IsConsoleTitle(const std::string& title) {
    for (const char* contained : {"Quintrel PC 5.0", "Quintrel PC 5.1", "Quintrel PC 5.2"})
        if (title.find(contained) != std::string::npos)
            return true;
    if (title.rfind("Quintrel 2000", 0) == 0)
        return true;
    for (const char* equal : {"Quintdoc 2000", "Quintrel PDF 2000", "Quintrel Edition D"})
        if (qp::EqualNoCase(title, equal))
            return true;
    return false;
}

int LanguageIdForValue(const std::string& value) {
    for (const LanguageRow& row : kLanguages)
        if (qp::EqualNoCase(value, row.value))
            return row.id;
    return 9;
}

const char* LanguageLibraryFor(int languageId) {
    for (const LibraryRow& row : kLanguageLibraries)
        if (row.id == (languageId & 0x3FF))
            return row.library;
    return nullptr;
}

void CreateMainFrame() {
    // The frame's creation loads the settings and the device list from the working folder;
    // the front's modules (hot folders, job settings dialog) plug in before the first show.
    // What the file held wrong is said at once, in one box: the Messages box does not exist yet.
    std::string notes;
    for (const std::string& note : LoadSettings())
        notes += note;
    if (!notes.empty())
        HostLogText(1, notes.c_str());
    ripdesk::InstallConsoleFront();
    ripdesk::FrameRoutes routes;
    routes.closeConsole = [] { App()->OnCloseConsole(); };
    routes.holdEngineThreads = [](bool hold) { HoldEngine(hold); };
    routes.generalSettings = [] { ripdesk::RunGeneralSettingsDialog(g_Frame.get()); };
    routes.about = [] { ripdesk::RunAboutBox(g_Frame.get()); };
    routes.fontManager = [] { ripdesk::RunFontManager(g_Frame.get()); };
    routes.firstPaint = [] { App()->FirstShow(); };
    g_Frame = std::make_unique<ripdesk::CMainFrame>(std::move(routes));
    if (!g_Frame->Create()) {
        g_Frame.reset(); // no window system: the console runs without its windows
        return;
    }
    SetMainTitleHook(SetFrameTitle);
    ModuleHooks().showMinimized = [] { qp::ShowWindow(g_Frame->Window(), qp::SW_SHOWMINIMIZED); };
    ModuleHooks().destroyMainWindow = [] {
        ripdesk::DestroyConsoleBoxes();
        if (g_QueueBox && g_QueueBox->m_hWnd)
            qp::DestroyWindow(g_QueueBox->m_hWnd);
        g_QueueBox.reset();
        SetMainTitleHook(nullptr);
        if (g_Frame && g_Frame->Window())
            qp::DestroyWindow(g_Frame->Window());
        qp::PostQuitMessage(0);
    };
}

bool CRipDeskApp::InitInstance(const std::vector<std::string>& arguments) {
    if (HelpAsked(arguments)) {
        std::fputs(kUsage, stdout);
        return false;
    }
    // A termination request closes the console as its Exit command does.
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    StartTerminationWatch();
    ripdesk::InstallConsoleCore();
    LoadUiLanguageLibrary();
    m_MainTitle = "Quintrel 2000";
    {
        std::lock_guard lock(SettingsLock());
        Settings() = ConsoleSettings{};
    }
    // The file-name argument: the first that is not a switch. Nothing named is opened.
    for (const std::string& argument : arguments) {
        if (!argument.empty() && (argument[0] == '-' || argument[0] == '/'))
            if (argument.find("QNCHDIR:") == std::string::npos)
                continue;
        std::string folder = ParseChdirArgument(argument);
        if (!folder.empty()) {
            const qp::DWORD attributes = qp::GetFileAttributesA(hostsys::FilePath(folder).c_str());
            if (folder.size() > 127 || attributes == qp::INVALID_FILE_ATTRIBUTES ||
                !(attributes & qp::FILE_ATTRIBUTE_DIRECTORY)) {
                // A console in another folder would use another queue and settings unseen.
                std::fprintf(stderr, "RipDesk: working folder %s cannot be used\n", folder.c_str());
                return false;
            }
            hostsys::SetWorkingFolder(folder);
        }
        break;
    }
    hostsys::WorkingFolder();
    hostsys::EnterWorkingFolder();
    if (!TakeInstanceLock(m_InstanceLock)) {
        std::fprintf(stderr, "RipDesk: a console already runs in %s\n", hostsys::WorkingFolder().c_str());
        return false;
    }
    SayFolderWithoutSettings();
    CreateMainFrame();
    return true;
}

void CRipDeskApp::FirstShow() {
    if (m_FirstShown)
        return;
    m_FirstShown = true;
    if (g_ModuleHooks.showMinimized)
        g_ModuleHooks.showMinimized();
    CMessageDialog messages;
    messages.Create();
    if (g_Frame)
        ripdesk::CreateConsoleBoxes(&g_Frame->View(), g_Frame->Window());
    StartProgressIconThread(); // the status box's initialisation
    StartJobQueue(g_Queue);
    if (g_Frame) {
        g_QueueBox = std::make_unique<ripdesk::CQueueDialog>([] {
            if (g_Frame)
                g_Frame->OnPrintPostScriptFile();
        });
        if (!g_QueueBox->Create(&g_Frame->View())) {
            qp::ui::ShowMessageBox(0, "Could not create queue box", "DEBUG", qp::MB_OK);
            g_QueueBox.reset();
        }
    }
    WriteProfileList();
    if (!ResetEngineState())
        AlertById(kStrOutOfMemory);
    else
        StartRip();
    if (g_ModuleHooks.startFolderScanners)
        g_ModuleHooks.startFolderScanners();
    if (g_ModuleHooks.startPrintManagerScanners)
        for (int tries = 0; tries < 100 && !g_ModuleHooks.startPrintManagerScanners(); ++tries) {
        }
}

void CRipDeskApp::RequestClose() {
    g_CloseRequested = true;
    g_RunWake.notify_all();
}

int CRipDeskApp::Run() {
    if (g_Frame) {
        // Shown and painted at once, so the rest of start-up (the view's first paint) is done
        // before the loop takes the first message posted to the console.
        qp::ShowWindow(g_Frame->Window(), qp::SW_SHOW);
        qp::UpdateWindow(g_Frame->Window());
        qp::UpdateWindow(g_Frame->m_hView);
        // A close request from another thread or a signal reaches the frame as its close message.
        qp::HWND frame = g_Frame->Window();
        std::jthread watcher([frame](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (g_CloseRequested.load() || g_Signalled) {
                    qp::PostMessageA(frame, qp::WM_CLOSE, 0, 0);
                    return;
                }
                std::this_thread::sleep_for(kSignalPoll);
            }
        });
        qp::MSG msg{};
        while (qp::GetMessageA(&msg, 0, 0, 0) > 0) {
            qp::TranslateMessage(&msg);
            qp::DispatchMessageA(&msg);
        }
        watcher.request_stop();
    } else {
        FirstShow(); // no window system: there is no paint to wait for
        std::unique_lock lock(g_RunLock);
        while (!g_CloseRequested.load() && !g_Signalled)
            g_RunWake.wait_for(lock, std::chrono::milliseconds(100));
    }
    OnCloseConsole();
    return 0;
}

void CRipDeskApp::OnCloseConsole() {
    if (m_Closed)
        return;
    m_Closed = true;
    if (g_ModuleHooks.stopFolderScanners)
        g_ModuleHooks.stopFolderScanners();
    if (g_ModuleHooks.stopPrintManagerScanners)
        g_ModuleHooks.stopPrintManagerScanners();
    StopRip();          // monitor stopped; a running job back to Waiting; interpreter unloaded
    ShutDownJobQueue(); // housekeeping stopped, then the queue written last
    StopProgressIconThread();
    {
        // The status box keeps its column widths.
        std::lock_guard settingsLock(SettingsLock());
        for (int i = 0; i < 6; ++i)
            if (Settings().statusColumns[i].width == 0)
                Settings().statusColumns[i].width = kStatusColumnWidths[i];
    }
    if (g_ModuleHooks.destroyMainWindow)
        g_ModuleHooks.destroyMainWindow();
}

int CRipDeskApp::ExitInstance() {
    SaveSettings();
    UnbindDevice();
    if (m_InstanceLock >= 0)
        ::close(m_InstanceLock);
    m_InstanceLock = -1;
    return 0;
}

} // namespace ripdesk
