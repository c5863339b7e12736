#pragma once

#include <set>

class TonquaderProcessor;

namespace tq::host
{
/** The slots whose plug-in editor window the user has open, held by the processor so that it
    outlives the main window: the next plug-in panel of the same processor reopens them. Not
    saved with the state. Message thread. */
std::set<int>& openPluginWindows(TonquaderProcessor& processor);
} // namespace tq::host
