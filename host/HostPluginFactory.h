#pragma once

#include "engine/PluginFactory.h"

namespace tq::host
{
/** The engine's plug-in factory over the known list and the format manager: a stored plug-in
    is found as an exact entry of the known list, else the same plug-in by name (preferring the
    stored format), else the stored file when it still exists; blacklisted files never are.
    Process-wide; message thread. */
PluginFactory& pluginFactory();
} // namespace tq::host
