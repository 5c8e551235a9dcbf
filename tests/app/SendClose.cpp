// Sends the window system's close command (WM_DELETE_WINDOW) to every
// top-level window of the given name, as a window manager does when the user
// closes it. There is no window manager in the test's X server.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sendclose WINDOW-NAME\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 2;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);

    Window root = DefaultRootWindow(display);
    Window parent;
    Window* children = nullptr;
    unsigned int count = 0;
    int sent = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) == 0 || name == nullptr) continue;
            const bool match = std::strcmp(name, argv[1]) == 0;
            XFree(name);
            if (!match) continue;
            XEvent event = {};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, children[i], False, NoEventMask, &event);
            ++sent;
        }
        XFree(children);
    }
    XFlush(display);
    XCloseDisplay(display);
    return sent > 0 ? 0 : 1;
}
