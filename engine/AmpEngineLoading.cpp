/*
 * Loads or unloads the file of a block and keeps the record's file fields in step with what the
 * slot holds. An empty file unloads; an amplifier model is queued and reported later, while a
 * cabinet or hall response is read before loadFile returns. The done callback receives an empty
 * text when there is nothing to report as failed, otherwise the message. A record's file is set
 * after a successful load, and a file that failed is remembered in missingFile if the block has
 * none.
 */
#include "engine/AmpEngine.h"

#include "base/I18n.h"
#include "engine/FxResource.h"
#include "engine/IrResource.h"
#include "engine/NamResource.h"
#include "engine/PluginResource.h"
#include "engine/SlotIndex.h"

#include <algorithm>

namespace tq
{
void AmpEngine::loadFile(int slot, const juce::File& file, std::function<void(juce::String)> done)
{
    const auto report = [&done](const juce::String& text) {
        if (done)
            done(text);
    };
    const auto first = std::find_if(chain.begin(), chain.end(), [slot](const BlockDesc& r) { return r.slot == slot; });
    if (first == chain.end() || slot < 0 || slot >= kSlots)
    {
        report(i18n::tr("Block fehlt"));
        return;
    }
    const auto s = at(slot);
    const BlockType type = first->type;

    if (file.getFullPathName().isEmpty())
    {
        // An amplifier model may still be loading for this slot; the new number keeps its late
        // delivery from undoing the unload.
        ++generation[s];
        loading[s].store(false);
        for (auto& r : chain)
        {
            if (r.slot != slot)
                continue;
            r.file.clear();
            r.missingFile.clear();
            r.missingTitle.clear();
        }
        loadingFile[s] = juce::File();
        // Released after the rebuild, when no runtime uses them any more.
        auto oldModel = std::move(nam[s]);
        auto oldResponse = std::move(ir[s]);
        if (type == IrHall && fx[s] != nullptr)
        {
            // A hall lives on as an effect without its file, so only the source is emptied and the
            // response is then rebuilt from the parameters.
            fx[s]->irHall.source.setSize(0, 0);
            fx[s]->irHall.sourceRate = 0.0;
            rebuildHall(slot, first->params);
        }
        rebuild();
        report({});
        return;
    }

    if (type == Amp)
    {
        try
        {
            // From here done is called by deliverModel; this function reports itself only if
            // queueing throws.
            startModelLoad(slot, file, done);
        }
        catch (const std::exception& e)
        {
            // Only the queueing itself can fail here; the load then never started.
            if (loading[s].exchange(false))
                pendingLoads.fetch_sub(1);
            loadingFile[s] = juce::File();
            report(i18n::tr("Modell lässt sich nicht laden: {0}", { juce::String::fromUTF8(e.what()) }));
        }
        return;
    }

    if (type != Cab && type != IrHall)
    {
        report(i18n::tr("Dieser Block hat keine Datei"));
        return;
    }
    juce::String error;
    try
    {
        if (type == Cab)
        {
            std::shared_ptr<IrResource> response;
            error = loadIrResource(file, response);
            // The slot's response is replaced only after a successful read, so a bad file leaves
            // the old one playing.
            if (error.isEmpty())
                ir[s] = std::move(response);
        }
        else
        {
            error = loadHallSource(slot, file);
        }
        if (error.isEmpty())
        {
            // The record is updated before rebuild(), and both are skipped on an error.
            noteLoadedFile(slot, file);
            loadingFile[s] = juce::File();
            rebuild();
        }
    }
    catch (const std::exception&)
    {
        // Only a failed allocation gets here; the response cannot be used.
        error = i18n::tr("Keine lesbare Audiodatei");
    }
    report(error);
}

bool AmpEngine::holdsFile(int slot, const juce::File& file) const
{
    // While a load runs, the record still names the earlier file, so the answer is no until the
    // slot has settled.
    if (slot < 0 || slot >= kSlots || loading[at(slot)].load())
        return false;
    const auto first = std::find_if(chain.begin(), chain.end(), [slot](const BlockDesc& r) { return r.slot == slot; });
    return first != chain.end() && first->file.isNotEmpty() && first->file == file.getFullPathName();
}

// Path and title are captured by value, since the callback can run long after the caller's record
// has changed. A load overtaken by a newer one reports an empty text and so marks nothing as
// missing.
std::function<void(juce::String)> AmpEngine::keepWhenMissing(int slot, const juce::String& path,
                                                             const juce::String& title)
{
    // Called by loadFile at once or by the delivery of a model on the message thread; a
    // delivery never reaches a destroyed engine, so `this` is safe here.
    return [this, slot, path, title](juce::String text) {
        if (text.isNotEmpty())
            fileMissing(slot, path, title, text);
    };
}

// Takes the path as text because it may be one that loadableFile refused. Without a block in the
// slot, neither the record nor the listeners are touched.
void AmpEngine::fileMissing(int slot, const juce::String& path, const juce::String& title, const juce::String& text)
{
    const auto first = std::find_if(chain.begin(), chain.end(), [slot](const BlockDesc& r) { return r.slot == slot; });
    if (first == chain.end())
        return;
    // A block that still plays a file keeps it; the failed one is only reported.
    if (first->file.isEmpty())
        for (auto& r : chain)
        {
            if (r.slot != slot)
                continue;
            r.missingFile = path;
            r.missingTitle = title;
        }
    if (onLoadFailed)
        onLoadFailed(slot, path, text);
    if (onChange)
        onChange();
}

void AmpEngine::rebuildHall(int slot, const std::array<float, kBlockParams>& params)
{
    // A slot out of range or without effect state is skipped, so callers need not check first.
    if (slot >= 0 && slot < kSlots && fx[static_cast<size_t>(slot)])
        fx[static_cast<size_t>(slot)]->irHall.rebuild(params);
}
} // namespace tq
