// Before JUCE connects to the X server: a fresh Xvfb has no window-manager atoms, and JUCE
// only looks those up, so a popup or window would be created with atom 0 and the X error
// would end the test run (outside a JUCE application Xlib's default handler exits). This
// connection stays open to the end, so the server keeps the atoms. Linked into every test
// executable that shows windows.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace
{
struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        // A test executable is no JUCE application, so JUCE leaves Xlib's default error
        // handler in place, which ends the process. The program has JUCE's, which notes the
        // error and goes on; tests need the same, since they share one X server and another
        // test's window can vanish while JUCE looks at it (BadWindow).
        XSetErrorHandler([](Display*, XErrorEvent* e) {
            std::fprintf(stderr, "X error %d (request %d) ignored\n", e->error_code, e->request_code);
            return 0;
        });
        if (std::getenv("DISPLAY") == nullptr)
            return;
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;
        for (const char* name : { "WM_PROTOCOLS",
                                  "WM_TAKE_FOCUS",
                                  "WM_DELETE_WINDOW",
                                  "_NET_WM_PING",
                                  "WM_CHANGE_STATE",
                                  "WM_STATE",
                                  "_NET_WM_WINDOW_TYPE",
                                  "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_WINDOW_TYPE_NORMAL",
                                  "_NET_WM_WINDOW_TYPE_COMBO",
                                  "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                                  "_NET_WM_WINDOW_TYPE_DIALOG",
                                  "_NET_WM_STATE_SKIP_TASKBAR",
                                  "_NET_WM_STATE_ABOVE",
                                  "_MOTIF_WM_HINTS",
                                  "_NET_WM_NAME",
                                  "_NET_WM_ICON",
                                  "_NET_FRAME_EXTENTS",
                                  "_NET_WORKAREA",
                                  "_NET_WM_STATE_FULLSCREEN",
                                  "_NET_WM_STATE_MAXIMIZED_HORZ",
                                  "_NET_WM_STATE_MAXIMIZED_VERT",
                                  "_NET_SUPPORTED",
                                  "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE" })
            XInternAtom(display, name, False);
        XSync(display, False);
    }

    Display* display = nullptr;
};

const WindowManagerAtoms atoms;
} // namespace
