// RipDesk: the RIP console program.
#include "ripdeskapp.h"

#include <string>
#include <vector>

// Takes the console through start-up, message loop and shut-down.
int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    ripdesk::CRipDeskApp* app = ripdesk::App();
    // After help or a refused start, skipping ExitInstance leaves saved settings untouched.
    if (!app->InitInstance(arguments))
        return 0;
    app->Run();
    return app->ExitInstance();
}
