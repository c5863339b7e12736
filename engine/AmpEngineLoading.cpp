#include "engine/AmpEngine.h"

#include "app/I18n.h"
#include "engine/FxResource.h"
#include "engine/IrResource.h"
#include "engine/NamResource.h"
#include "engine/PluginResource.h"

#include <algorithm>

namespace tq
{
// The loaders of models, impulse responses, hosted plug-ins and hall responses are not part
// of the engine yet. Until they are, these entry points keep the engine's contracts for what
// needs no loader: an unload empties the slot, a plug-in choice is kept in the records, and a
// file that would need a loader is reported as not loaded, leaving the block as it was.

void AmpEngine::loadFile(int slot, const juce::File& file, std::function<void(juce::String)> done)
{
    const bool hasBlock = std::any_of(chain.begin(), chain.end(),
                                      [slot](const BlockDesc& r) { return r.slot == slot; });
    if (!hasBlock || slot < 0 || slot >= kSlots)
    {
        if (done)
            done({});
        return;
    }
    if (file.getFullPathName().isEmpty())
    {
        const auto s = static_cast<std::size_t>(slot);
        ++generation[s];
        loading[s].store(false);
        loadingFile[s] = juce::File();
        nam[s].reset();
        ir[s].reset();
        for (auto& r : chain)
        {
            if (r.slot != slot)
                continue;
            r.file.clear();
            r.missingFile.clear();
            r.missingTitle.clear();
        }
        rebuild();
        if (done)
            done({});
        return;
    }
    if (done)
        done(i18n::tr("Modell lässt sich nicht laden: {0}", { file.getFileName() }));
}

void AmpEngine::rebuildHall(int slot, const std::array<float, kBlockParams>& params)
{
    if (slot >= 0 && slot < kSlots && fx[static_cast<size_t>(slot)])
        fx[static_cast<size_t>(slot)]->irHall.rebuild(params);
}
} // namespace tq
