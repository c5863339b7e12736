#include "ui/plugins/ChildWindows.h"

// Xlib last: its macros (None, Bool, Status, Window …) would clash with JUCE's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tq::windows
{
namespace
{
/** A connection of our own to the display JUCE uses: window properties live in the server, so
    what is set here is what every other client (the window manager) sees. Opened on first use,
    kept for the process. */
Display* display()
{
    static Display* connection = XOpenDisplay(nullptr);
    return connection;
}

/** The native window of the nearest component at or above `component` that sits on the
    desktop; 0 when there is none. */
::Window windowHolding(juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (c->isOnDesktop())
        {
            if (auto* peer = c->getPeer())
                return static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
            return 0;
        }
    return 0;
}

::Window ownerWindowOf(juce::Component& owner)
{
    auto* top = owner.getTopLevelComponent();
    if (top == nullptr || !top->isOnDesktop())
        return 0;
    if (auto* peer = top->getPeer())
        return static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    return 0;
}

::Window transientFor(Display* d, ::Window window)
{
    ::Window parent = 0;
    if (XGetTransientForHint(d, window, &parent) == 0)
        return 0;
    return parent;
}
} // namespace

bool attachToOwner(juce::Component& child, juce::Component& owner)
{
    auto* d = display();
    const auto childWindow = windowHolding(child);
    const auto ownerWindow = ownerWindowOf(owner);
    if (d == nullptr || childWindow == 0 || ownerWindow == 0 || childWindow == ownerWindow)
        return false;
    XSetTransientForHint(d, childWindow, ownerWindow);
    XSync(d, False);
    return transientFor(d, childWindow) == ownerWindow;
}

void detachFromOwner(juce::Component& component)
{
    auto* d = display();
    const auto window = windowHolding(component);
    if (d == nullptr || window == 0 || transientFor(d, window) == 0)
        return;
    XDeleteProperty(d, window, XA_WM_TRANSIENT_FOR);
    XSync(d, False);
}

unsigned long ownerOf(juce::Component& component)
{
    auto* d = display();
    const auto window = windowHolding(component);
    if (d == nullptr || window == 0)
        return 0;
    return transientFor(d, window);
}

unsigned long nativeWindowOf(juce::Component& component)
{
    return windowHolding(component);
}
} // namespace tq::windows
