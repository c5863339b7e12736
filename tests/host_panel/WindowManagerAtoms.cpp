// A fresh Xvfb has no window manager, so the window-manager atoms JUCE only looks up (never
// creates) do not exist yet, and JUCE then sets a window property with atom 0. Outside a JUCE
// application no error handler catches that, and Xlib's default one ends the process. Made
// before main, on a connection kept open so the server does not reset and forget them.
#include <X11/Xlib.h>

namespace
{
Display* makeAtoms()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return nullptr;
    const char* names[] = {"WM_PROTOCOLS",
                           "WM_TAKE_FOCUS",
                           "WM_DELETE_WINDOW",
                           "WM_CHANGE_STATE",
                           "WM_STATE",
                           "_NET_WM_PING",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_NORMAL",
                           "_NET_WM_WINDOW_TYPE_COMBO",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_HIDDEN",
                           "_NET_WM_ALLOWED_ACTIONS",
                           "_MOTIF_WM_HINTS"};
    for (const char* name : names)
        XInternAtom(display, name, False);
    XSync(display, False);
    return display;
}

[[maybe_unused]] Display* const keptOpen = makeAtoms();
} // namespace
