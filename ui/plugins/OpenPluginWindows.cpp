#include "ui/plugins/OpenPluginWindows.h"

#include "app/TonquaderProcessor.h"

namespace tq::host
{
std::set<int>& openPluginWindows(TonquaderProcessor& processor)
{
    return processor.openPluginWindows;
}
} // namespace tq::host
