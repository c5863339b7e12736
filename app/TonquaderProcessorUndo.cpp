// The undo history: snapshots of the chain, the globals and the selection, committed once an
// edit from the user interface has settled.
#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "engine/ChainEditing.h"

#include <cmath>
#include <cstring>

namespace
{
/** Steps the history keeps after a commit. */
constexpr std::size_t kUndoSteps = 100;
/** A change that has not moved for this long has settled. */
constexpr std::uint32_t kSettleMs = 350;
/** An edit this recent still belongs to the user: its change becomes an undo step. */
constexpr std::uint32_t kEditFreshMs = 2499;

/** A record as the history keeps it: without its plug-in state, copied field by field so
    the state's bytes are never touched, and without a looper's transport. */
tq::BlockDesc withoutState(const tq::BlockDesc& r)
{
    tq::BlockDesc c;
    c.slot = r.slot;
    c.type = r.type;
    c.lane = r.lane;
    c.on = r.on;
    c.level = r.level;
    c.quality = r.quality;
    c.file = r.file;
    c.input = r.input;
    c.invert = r.invert;
    c.delayMs = r.delayMs;
    c.pan = r.pan;
    c.normalize = r.normalize;
    c.eqOn = r.eqOn;
    c.eqPost = r.eqPost;
    c.eqLevel = r.eqLevel;
    c.eqSimple = r.eqSimple;
    c.missingFile = r.missingFile;
    c.missingTitle = r.missingTitle;
    c.bands = r.bands;
    c.params = r.params;
    c.paramLayout = r.paramLayout;
    c.plugin = r.plugin;
    // Undo and redo leave a looper's take and transport alone, so the transport is no part of
    // a step: its buttons make none, and a looper a step brings back, which has no take,
    // comes back stopped.
    if (c.type == tq::Looper)
        c.params[0] = 0.0f;
    return c;
}

bool sameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b) noexcept
{
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp(a.getData(), b.getData(), a.getSize()) == 0);
}

/** Equal, where a NaN equals a NaN: a global that is not a number must settle too. */
bool sameValue(float a, float b) noexcept
{
    return a == b || (std::isnan(a) && std::isnan(b));
}
} // namespace

//==============================================================================
std::vector<tq::BlockDesc> TonquaderProcessor::Snapshot::records() const
{
    std::vector<tq::BlockDesc> out = chain;
    for (std::size_t i = 0; i < out.size() && i < states.size(); ++i)
        if (states[i] != nullptr)
            out[i].pluginState = *states[i];
    return out;
}

bool TonquaderProcessor::Snapshot::sameState(const Snapshot& other) const noexcept
{
    if (chain.size() != other.chain.size() || globals.size() != other.globals.size())
        return false;
    for (std::size_t i = 0; i < globals.size(); ++i)
        if (!sameValue(globals[i], other.globals[i]))
            return false;
    for (std::size_t i = 0; i < chain.size(); ++i)
        if (!tq::AmpEngine::sameBlock(chain[i], other.chain[i]))
            return false;
    return true;
}

//==============================================================================
std::vector<juce::RangedAudioParameter*> TonquaderProcessor::globalParams() const
{
    std::vector<juce::RangedAudioParameter*> out;
    out.reserve(kGlobalCount);
    for (auto* parameter : getParameters())
        if (dynamic_cast<BlockParameter*>(parameter) == nullptr)
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
                out.push_back(ranged);
    return out;
}

std::shared_ptr<const juce::MemoryBlock> TonquaderProcessor::sharedState(const juce::MemoryBlock& state,
                                                                         std::size_t index) const
{
    if (state.getSize() == 0)
        return nullptr;
    // The same place first: a block's state rarely moves or changes between two ticks.
    for (const auto* held : { &pending.states, &committed.states })
        if (index < held->size() && (*held)[index] != nullptr && sameBytes(*(*held)[index], state))
            return (*held)[index];
    for (const auto* held : { &pending.states, &committed.states })
        for (const auto& candidate : *held)
            if (candidate != nullptr && sameBytes(*candidate, state))
                return candidate;
    return std::make_shared<const juce::MemoryBlock>(state);
}

TonquaderProcessor::Snapshot TonquaderProcessor::takeSnapshot() const
{
    Snapshot s;
    s.chain.reserve(engine.chain.size());
    s.states.reserve(engine.chain.size());
    for (std::size_t i = 0; i < engine.chain.size(); ++i)
    {
        s.chain.push_back(withoutState(engine.chain[i]));
        s.states.push_back(sharedState(engine.chain[i].pluginState, i));
    }
    const auto globals = globalParams();
    s.globals.reserve(globals.size());
    for (auto* parameter : globals)
        s.globals.push_back(parameter->getValue());
    s.selected = view.selected;
    return s;
}

void TonquaderProcessor::updateHistory(bool force)
{
    const std::uint32_t time = now();
    const std::uint32_t sinceEdit = time - lastEditMs;

    // 1. Nothing changes while the user drags.
    if (!force && mouseButtonDown && mouseButtonDown())
        return;

    // 2. A model still loading keeps the interaction fresh until it has landed.
    if (engine.pendingLoads.load() > 0)
    {
        if (sinceEdit <= kEditFreshMs)
            lastEditMs = time;
        return;
    }

    // 3, 4.
    Snapshot s = takeSnapshot();
    if (!historyStarted)
    {
        pending = s;
        committed = std::move(s);
        historyStarted = true;
        return;
    }

    const auto rebase = [this](Snapshot&& state) {
        pending = state;
        committed = std::move(state);
    };
    const auto commit = [this, &rebase](Snapshot&& state) {
        undoStack.push_back({ committed.chain, committed.globals, state.selected, committed.states });
        if (undoStack.size() > kUndoSteps)
            undoStack.erase(undoStack.begin());
        redoStack.clear();
        lastEditMs = 0;
        rebase(std::move(state));
    };

    // 5.
    if (s.sameState(committed))
    {
        pending = std::move(s);
        return;
    }
    // 6.
    if (force)
    {
        commit(std::move(s));
        return;
    }
    // 7. Still moving.
    if (!s.sameState(pending))
    {
        pending = std::move(s);
        pendingSinceMs = time;
        if (sinceEdit <= kEditFreshMs)
            lastEditMs = time;
        return;
    }
    // 8. Settled: a step when the user made it, else the new baseline.
    if (time - pendingSinceMs < kSettleMs)
        return;
    if (sinceEdit <= kEditFreshMs)
        commit(std::move(s));
    else
        rebase(std::move(s));
}

void TonquaderProcessor::applySnapshot(const Snapshot& e)
{
    engine.restoreChain(e.records());

    const auto globals = globalParams();
    for (std::size_t i = 0; i < globals.size() && i < e.globals.size(); ++i)
    {
        auto* parameter = globals[i];
        if (sameValue(parameter->getValue(), e.globals[i]))
            continue;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(e.globals[i]);
        parameter->endChangeGesture();
    }

    const auto exists = [this](int slot) { return tq::chain::findSlot(engine.chain, slot) >= 0; };
    if (engine.chain.empty())
        view.selected = -1;
    else if (exists(e.selected))
        view.selected = e.selected;
    else if (!exists(view.selected))
        view.selected = engine.chain.front().slot;

    // The baseline holds the applied chain, also while models named in it still load.
    pending = takeSnapshot();
    pending.chain = e.chain;
    pending.states = e.states;
    committed = pending;
    lastEditMs = 0;
    syncBlockParams();
    sendChangeMessage();
}

void TonquaderProcessor::undo()
{
    updateHistory(true);
    if (undoStack.empty())
        return;
    Snapshot e = std::move(undoStack.back());
    undoStack.pop_back();
    redoStack.push_back({ committed.chain, committed.globals, e.selected, committed.states });
    applySnapshot(e);
    setStatus(i18n::tr("Rückgängig gemacht"), false);
    sendChangeMessage();
}

void TonquaderProcessor::redo()
{
    updateHistory(true);
    if (redoStack.empty())
        return;
    Snapshot e = std::move(redoStack.back());
    redoStack.pop_back();
    undoStack.push_back({ committed.chain, committed.globals, e.selected, committed.states });
    applySnapshot(e);
    setStatus(i18n::tr("Wiederhergestellt"), false);
    sendChangeMessage();
}
