// The console application: start-up in its working folder, the first-show initialisation of
// the view, and the cooperative shut-down that stops every thread before the queue and the
// settings are saved and the interpreter is unloaded.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ripdesk {

class CRipDeskApp {
public:
    // Returns false when the process should end at once (another console runs in the folder).
    bool InitInstance(const std::vector<std::string>& arguments);
    void FirstShow();      // the view's first paint (once)
    void OnCloseConsole(); // the frame's close handler
    int ExitInstance();    // writes the settings
    int Run();             // message loop until close (headless: until asked to stop)
    void RequestClose();   // from any thread or a signal: close at the next loop turn

    const std::string& MainTitle() const { return m_MainTitle; }

private:
    std::string m_MainTitle = "Quintrel 2000";
    bool m_FirstShown = false;
    bool m_Closed = false;
    int m_InstanceLock = -1;
};
CRipDeskApp* App();

// The working folder named by a "QNCHDIR:" argument (ends at "|", a blank or the end; at most
// 127 characters), or empty.
std::string ParseChdirArgument(const std::string& argument);
// The product-title rule of the single-instance test.
bool IsConsoleTitle(const std::string& title);
// UI language: the registry's choice (-1 when no key holds it), a registry value's primary
// language id, and the language library of an id.
int ReadUiLanguage();
// Loads the UI language library of the registry's (else the system's) language and makes the
// instance its GetLangInst gives the console's resource handle.
void LoadUiLanguageLibrary();
int LanguageIdForValue(const std::string& value);
const char* LanguageLibraryFor(int languageId); // nullptr: none

// What the main frame and the scanner modules plug into start-up and shut-down (all optional).
struct ConsoleModuleHooks {
    std::function<void()> startFolderScanners;
    std::function<void()> stopFolderScanners;
    std::function<bool()> startPrintManagerScanners; // true once every scanner that can start did
    std::function<void()> stopPrintManagerScanners;
    std::function<void()> showMinimized; // the main window, at the first show
    std::function<void()> destroyMainWindow;
};
ConsoleModuleHooks& ModuleHooks();

// Frame creation (settings and device list are loaded here), switched over to the main frame
// once it exists.
void CreateMainFrame();

} // namespace ripdesk
