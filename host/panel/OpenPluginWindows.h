#pragma once

#include <set>

class TonquaderProcessor;

namespace tq::host
{
/** The slots whose plug-in editor window the user has open, kept per processor so that it
    outlives the main window: the next plug-in panel of the same processor reopens them. Not
    saved with the state. The set of a destroyed processor is dropped; a later processor starts
    with an empty one. Message thread. */
std::set<int>& openPluginWindows(TonquaderProcessor& processor);
} // namespace tq::host
