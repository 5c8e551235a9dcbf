// Tells whether an X selection has an owner (exit 0) or not (exit 1): the
// tests wait for a tray to claim _NET_SYSTEM_TRAY_S0 before they start the
// program, as a panel does at login before its programs start.
#include <X11/Xlib.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: selection_owner SELECTION\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 2;
    const Atom selection = XInternAtom(display, argv[1], False);
    const bool owned = XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return owned ? 0 : 1;
}
