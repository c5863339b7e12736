#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps a plug-in's editor window above the main window. On X11 the editor window stays a
    top-level window of its own and names the main window as the one it belongs to
    (WM_TRANSIENT_FOR), so a window manager keeps it above that window only, not above other
    programs. Message thread. */
namespace tq::windows
{
/** Makes the native window holding `child` belong to the native window of `owner`'s top-level
    component. False when either has no native window or both are the same window. */
bool attachToOwner(juce::Component& child, juce::Component& owner);

/** Undoes `attachToOwner` for the native window holding `component`; nothing happens when it
    has none or belongs to no window. */
void detachFromOwner(juce::Component& component);

/** The native window `component`'s window belongs to, 0 when none (for tests and callers that
    check the link). */
unsigned long ownerOf(juce::Component& component);

/** The native window id of the window holding `component`, 0 when it has none. */
unsigned long nativeWindowOf(juce::Component& component);
} // namespace tq::windows
