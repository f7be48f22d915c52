// A stand-in notification area for the tray tests on a bare X server: it owns the system tray
// selection of screen 0 (the freedesktop system tray protocol), takes each icon window that
// asks to dock into its own window, a row of cells at the screen's top left, and shows it.
// It prints "ready" once it owns the selection and "docked <window>" for each icon, so a test
// knows when Qt may find a tray and which X window a user would click.
//
//   QuiTrayHost        (DISPLAY names the server)
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>

namespace {

constexpr long kRequestDock = 0; // SYSTEM_TRAY_REQUEST_DOCK
constexpr int kCell = 24;        // each icon's square on the host
constexpr int kCells = 8;

} // namespace

int main() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "QuiTrayHost: no X display\n");
        return 1;
    }
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True; // a panel, not a window for the window manager
    attributes.background_pixel = WhitePixel(dpy, screen);
    const Window host = XCreateWindow(dpy, root, 0, 0, kCell * kCells, kCell, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(dpy, host);

    char selectionName[64];
    std::snprintf(selectionName, sizeof selectionName, "_NET_SYSTEM_TRAY_S%d", screen);
    const Atom selection = XInternAtom(dpy, selectionName, False);
    const Atom opcode = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom orientation = XInternAtom(dpy, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    const long horizontal = 0;
    XChangeProperty(dpy, host, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&horizontal), 1);
    XSetSelectionOwner(dpy, selection, host, CurrentTime);
    if (XGetSelectionOwner(dpy, selection) != host) {
        std::fprintf(stderr, "QuiTrayHost: another tray owns %s\n", selectionName);
        return 1;
    }
    // Clients that started before the tray learn of it from this broadcast.
    XClientMessageEvent manager{};
    manager.type = ClientMessage;
    manager.window = root;
    manager.message_type = XInternAtom(dpy, "MANAGER", False);
    manager.format = 32;
    manager.data.l[0] = CurrentTime;
    manager.data.l[1] = static_cast<long>(selection);
    manager.data.l[2] = static_cast<long>(host);
    XSendEvent(dpy, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&manager));
    XFlush(dpy);
    std::printf("ready\n");
    std::fflush(stdout);

    int docked = 0;
    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type != ClientMessage || e.xclient.message_type != opcode ||
            e.xclient.data.l[1] != kRequestDock)
            continue;
        const auto icon = static_cast<Window>(e.xclient.data.l[2]);
        const int cell = docked++ % kCells;
        XReparentWindow(dpy, icon, host, cell * kCell, 0);
        XResizeWindow(dpy, icon, kCell, kCell);
        XMapRaised(dpy, icon);
        XFlush(dpy);
        std::printf("docked 0x%lx\n", static_cast<unsigned long>(icon));
        std::fflush(stdout);
    }
}
