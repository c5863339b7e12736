#include "host/panel/OpenPluginWindows.h"

#include "app/TonquaderProcessor.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tq::host
{
std::set<int>& openPluginWindows(TonquaderProcessor& processor)
{
    // Held by weak reference: a processor that is gone clears its entry, so a new one built
    // at the same address never inherits its windows.
    using Entry = std::pair<juce::WeakReference<TonquaderProcessor>, std::set<int>>;
    static std::vector<std::unique_ptr<Entry>> entries;

    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [](const auto& e) { return e->first.get() == nullptr; }),
        entries.end());
    for (auto& e : entries)
        if (e->first.get() == &processor)
            return e->second;
    entries.push_back(std::make_unique<Entry>(juce::WeakReference<TonquaderProcessor>(&processor), std::set<int> {}));
    return entries.back()->second;
}
} // namespace tq::host
