// The window manager's atoms for windows on a bare X server. JUCE looks up WM_PROTOCOLS and
// its neighbours only when they already exist, and a fresh Xvfb without a window manager has
// none of them: putting a window on the screen then fails with BadAtom. They are made here
// before JUCE opens its own connection, and this connection stays open so that the server
// does not reset and forget them.
#include <dlfcn.h>

#include <initializer_list>

namespace
{
struct AtomsForBareServer
{
    AtomsForBareServer()
    {
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return;
        using Open = void* (*) (const char*);
        using Intern = unsigned long (*)(void*, const char*, int);
        auto open = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"));
        auto intern = reinterpret_cast<Intern>(dlsym(x11, "XInternAtom"));
        if (open == nullptr || intern == nullptr)
            return;
        void* display = open(nullptr);
        if (display == nullptr)
            return;
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                  "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_WINDOW_TYPE_NORMAL",
                                  "_NET_WM_WINDOW_TYPE_COMBO", "_NET_FRAME_EXTENTS" })
            intern(display, name, 0);
        using SyncFn = int (*)(void*, int);
        if (auto sync = reinterpret_cast<SyncFn>(dlsym(x11, "XSync")))
            sync(display, 0);
    }
};

const AtomsForBareServer atoms;
} // namespace
