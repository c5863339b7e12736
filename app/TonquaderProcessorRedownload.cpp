// Fetching a missing catalogue capture again.
#include "app/TonquaderProcessor.h"

#include "app/Rescue.h"
#include "base/I18n.h"
#include "catalogue/Client.h"

#include <memory>

// Runs through three answers in turn: the catalogue entry, its list of models, then the file,
// which goes through loadIntoBlock like any other. A failure at any stage sets the status and ends
// the chain.
void TonquaderProcessor::redownload(int slot)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto block = std::find_if(engine.chain.begin(), engine.chain.end(),
                                    [slot](const tq::BlockDesc& b) { return b.slot == slot; });
    if (block == engine.chain.end())
        return;
    const auto origin = tq::rescue::originOfPath(block->missingFile);
    if (origin <= 0)
        return;
    // The origin packs two ids into 64 bits, the entry in the lower half and the model in the
    // upper: 0x0000000500000007 means entry 7, model 5.
    const int entryId = static_cast<int>(origin & 0xffffffff);
    const int modelId = static_cast<int>(origin >> 32);

    // Held by every callback, so the client lives until the last one has run.
    auto client = std::make_shared<juce::SharedResourcePointer<t3k::Client>>();
    if (!(*client)->isSignedIn())
    {
        setStatus(i18n::tr("Zum Herunterladen bei TONE3000 anmelden (Browser > TONE3000)"), true);
        return;
    }
    // Without a stored title the entry's number stands in. The callbacks below capture the slot
    // and not this iterator, which a change to the chain could invalidate.
    const auto title = block->missingTitle.isNotEmpty() ? block->missingTitle : juce::String(entryId);
    setStatus(i18n::tr("Lade {0} von TONE3000 …", { title }), false);

    juce::WeakReference<TonquaderProcessor> self(this);
    (*client)->tone(entryId, [self, client, slot, modelId](bool ok, t3k::Tone entry, juce::String error) {
        // The processor may be gone by the time an answer arrives, so each callback tests this
        // before using it.
        if (self == nullptr)
            return;
        if (!ok)
        {
            self->setStatus(i18n::tr("TONE3000: {0}", { error }), true);
            return;
        }
        (*client)->models(entry, [self, client, slot, modelId, entry](bool found, juce::Array<t3k::Model> models,
                                                                      juce::String why) {
            if (self == nullptr)
                return;
            if (!found)
            {
                self->setStatus(i18n::tr("TONE3000: {0}", { why }), true);
                return;
            }
            // Points into the list this callback received and stays null if no model has the
            // wanted id, which means the version is no longer offered.
            const t3k::Model* wanted = nullptr;
            for (const auto& model : models)
                if (model.id == modelId)
                    wanted = &model;
            if (wanted == nullptr)
            {
                self->setStatus(i18n::tr("{0}: diese Fassung gibt es bei TONE3000 nicht mehr", { entry.title }), true);
                return;
            }
            (*client)->download(entry, *wanted,
                                [self, client, slot](bool saved, juce::File file, juce::String failure) {
                                    if (self == nullptr)
                                        return;
                                    if (!saved)
                                    {
                                        self->setStatus(i18n::tr("TONE3000: {0}", { failure }), true);
                                        return;
                                    }
                                    // The user may have removed the block during the download. The
                                    // test comes before loadIntoBlock because that stamps an edit
                                    // even if the slot turns out to be gone.
                                    const auto& chain = self->engine.chain;
                                    if (std::any_of(chain.begin(), chain.end(),
                                                    [slot](const tq::BlockDesc& b) { return b.slot == slot; }))
                                        self->loadIntoBlock(slot, file);
                                });
        });
    });
}
