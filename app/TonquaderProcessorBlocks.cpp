// The operations through which the user interface edits single blocks of the chain.
#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "base/OutsideText.h"
#include "catalogue/Records.h"
#include "engine/ChainEditing.h"
#include "engine/FxResource.h"
#include "engine/NamResource.h"
#include "engine/fx/EffectRegistry.h"
#include "host/Host.h"
#include "host/HostPluginFactory.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// Extensions without dots, parted by semicolons, as JUCE's hasFileExtension takes them. Choosing a
// target block, checking a load and stepping through a folder share these two lists, so they agree
// on what counts as a model and what as an impulse response.
const juce::String kModelExtensions = "nam;pnam";
const juce::String kResponseExtensions = "wav;aif;aiff;flac";

bool hasExtension(const juce::File& file, const juce::String& extensions)
{
    // hasFileExtension compares without regard to case.
    return file.hasFileExtension(extensions);
}

// The pointer leads into the chain's vector, so adding or removing a block can leave it dangling:
// look the slot up again after such a call. Null means that no block has this slot.
tq::BlockDesc* findBlock(std::vector<tq::BlockDesc>& chain, int slot)
{
    const int at = tq::chain::findSlot(chain, slot);
    return at < 0 ? nullptr : &chain[static_cast<std::size_t>(at)];
}

// A slot indexes the engine's per-slot arrays (controls, fx, nam, ir) and is unrelated to the
// block's position in the chain. Test it before indexing them.
bool validSlot(int slot)
{
    return slot >= 0 && slot < tq::AmpEngine::kSlots;
}

/** What the catalogue knows of a downloaded capture. */
struct Capture
{
    int id = 0;
    juce::String title;
    juce::String gear;
};

// finishLoad takes an id above 0 as a known capture and otherwise shows the file name.
Capture captureFor(const juce::File& file)
{
    const auto info = t3k::CaptureInfo::forFile(file);
    return { info.id, info.title, info.gear };
}
} // namespace

//==============================================================================
void TonquaderProcessor::selectBlock(int slot)
{
    // No edit is stamped: Snapshot::sameState does not compare the selection, so selecting a block
    // makes no undo step of its own.
    view.selected = slot;
    sendChangeMessage();
}

void TonquaderProcessor::removeBlock(int slot)
{
    stampEdit();
    engine.removeBlock(slot);
    // The selection must not name a removed block. With slots 4, 2, 7 in the chain and 4 selected,
    // removing 4 selects 2; removing the last block leaves -1.
    if (view.selected == slot)
        view.selected = engine.chain.empty() ? -1 : engine.chain.front().slot;
    sendChangeMessage();
}

int TonquaderProcessor::addBlock(tq::BlockType type, tq::Lane lane, int index)
{
    stampEdit();
    return engine.addBlock(type, lane, index, -1);
}

int TonquaderProcessor::duplicateBlock(int slot)
{
    stampEdit();
    return engine.duplicateBlock(slot);
}

void TonquaderProcessor::moveBlock(int slot, tq::Lane lane, int index)
{
    stampEdit();
    engine.moveBlock(slot, lane, index);
}

// Swaps the type by removing the block and adding a new one at the same place, asking for the same
// slot. Only the on switch and the level carry over; file, parameters and bands are those of the
// new block. Returns -1 if the slot is not in the chain.
int TonquaderProcessor::replaceBlock(int slot, tq::BlockType type)
{
    stampEdit();
    const int at = tq::chain::findSlot(engine.chain, slot);
    if (at < 0)
        return -1;
    // A reference into the chain that removeBlock invalidates, so lane, place, on and level are
    // copied out before the removal.
    const auto& old = engine.chain[static_cast<std::size_t>(at)];
    const tq::Lane lane = old.lane;
    // The place counts only blocks of the same lane, as addBlock expects. In a chain with lanes
    // Front, Front, Back, Back the last block is at position 3 but has place 1.
    const int place = tq::chain::placeInLane(engine.chain, static_cast<std::size_t>(at));
    const bool on = old.on;
    const float level = old.level;
    engine.removeBlock(slot);
    const int added = engine.addBlock(type, lane, place, slot);
    // Looked up by the slot addBlock returned, since the vector has changed; if nothing was added
    // there is nothing to restore.
    if (auto* block = findBlock(engine.chain, added))
    {
        block->on = on;
        block->level = level;
        // Changing the record alone would not reach the audio thread, which works from the slot's
        // control.
        engine.writeControl(*block);
    }
    return added;
}

// Returns the amplifier's slot, so a caller can go on with it; the cabinet's slot is dropped.
int TonquaderProcessor::resetChain()
{
    stampEdit();
    engine.setChain({});
    const int amp = engine.addBlock(tq::Amp, tq::Front, -1, -1);
    engine.addBlock(tq::Cab, tq::Front, -1, -1);
    return amp;
}

// The switch is kept in three places that must agree: the record, which the history and the
// presets are made from, the slot's control for the audio thread, and the host's parameter.
void TonquaderProcessor::setBlockOn(int slot, bool on)
{
    stampEdit();
    if (auto* block = findBlock(engine.chain, slot))
    {
        block->on = on;
        engine.controls[static_cast<std::size_t>(block->slot)].on.exchange(on);
    }
    if (engine.onChange)
        engine.onChange();
    // Host parameters lie in runs of kControlsPerSlot for each slot: first the switch, then the
    // level, then the block's own parameters from offset 2. They belong to the slot, so the host
    // is told even if no block sits there.
    if (validSlot(slot))
        tellHost(slot * kControlsPerSlot, on ? 1.0f : 0.0f);
}

void TonquaderProcessor::setBlockLevel(int slot, float db)
{
    stampEdit();
    if (auto* block = findBlock(engine.chain, slot))
    {
        block->level = db;
        auto& control = engine.controls[static_cast<std::size_t>(block->slot)];
        control.levelDb.exchange(db);
        // The control carries the level both in decibels and as a gain, so both have to be written
        // whenever the level changes.
        control.levelGain.exchange(tq::gainOfDb(db));
    }
    if (validSlot(slot))
    {
        const int index = slot * kControlsPerSlot + 1;
        // tellHost takes a position on the parameter's scale, not decibels, hence toNorm. The
        // switch in setBlockOn needs none, as 0 and 1 are already the ends.
        tellHost(index, blockParams[static_cast<std::size_t>(index)]->toNorm(db));
    }
}

// Takes the value in the parameter's own unit. Cabinet, equaliser and plug-in blocks get no write
// to record or control, and neither do p of -2 (switch) and -1 (level), which setBlockOn and
// setBlockLevel write; the host is still told in these cases.
void TonquaderProcessor::setBlockFx(int slot, int p, float value)
{
    stampEdit();
    if (p >= 0 && p < tq::kBlockParams)
        if (auto* block = findBlock(engine.chain, slot))
            if (block->type != tq::Cab && block->type != tq::Eq && block->type != tq::Plugin)
            {
                block->params[static_cast<std::size_t>(p)] = value;
                engine.controls[static_cast<std::size_t>(block->slot)].setParam(p, value);
            }
    // Only this slot's own parameters: a p outside −2 … 11 would index another slot's.
    if (validSlot(slot) && p >= -2 && p < tq::kBlockParams)
    {
        // The + 2 skips the switch and the level: p = 0 in slot 3 gives 3 * kControlsPerSlot + 2.
        const int index = slot * kControlsPerSlot + p + 2;
        tellHost(index, blockParams[static_cast<std::size_t>(index)]->toNorm(value));
    }
}

// The mode ends up in params[0], which the undo history zeroes for loopers, so a press makes no
// undo step although setBlockFx stamps an edit.
void TonquaderProcessor::pressLooper(int slot, int mode)
{
    const auto* block = findBlock(engine.chain, slot);
    if (block == nullptr || block->type != tq::Looper || !validSlot(slot))
        return;
    // The press before the value: a block that sees the value sees the press too.
    if (auto& state = engine.fx[static_cast<std::size_t>(slot)]; state != nullptr && state->type == tq::Looper)
        state->looper.press(mode);
    setBlockFx(slot, 0, static_cast<float>(mode));
}

// Polarity, delay and pan have no place among the slot's host parameters, so only the record and
// the control are written. The same goes for normalising, input gain, model size and the equaliser
// below.
void TonquaderProcessor::setBlockOutput(int slot, bool invert, float delayMs, float pan)
{
    stampEdit();
    if (auto* block = findBlock(engine.chain, slot))
    {
        block->invert = invert;
        block->delayMs = delayMs;
        block->pan = pan;
        if (validSlot(block->slot))
        {
            // Written field by field and not through writeControl, which leaves the rest of the
            // control untouched.
            auto& control = engine.controls[static_cast<std::size_t>(block->slot)];
            control.invert.exchange(invert);
            control.delayMs.exchange(delayMs);
            control.pan.exchange(pan);
        }
    }
}

void TonquaderProcessor::setBlockNormalize(int slot, bool on)
{
    stampEdit();
    if (auto* block = findBlock(engine.chain, slot))
    {
        block->normalize = on;
        if (validSlot(block->slot))
            engine.controls[static_cast<std::size_t>(block->slot)].normalize.exchange(on);
    }
}

void TonquaderProcessor::setBlockInput(int slot, float db)
{
    stampEdit();
    if (auto* block = findBlock(engine.chain, slot))
    {
        // The record keeps decibels while the control gets only the linear gain.
        block->input = db;
        if (validSlot(block->slot))
            engine.controls[static_cast<std::size_t>(block->slot)].inputGain.exchange(tq::gainOfDb(db));
    }
}

void TonquaderProcessor::setBlockSize(int slot, float quality)
{
    stampEdit();
    if (auto* block = findBlock(engine.chain, slot))
    {
        block->quality = quality;
        // The size goes through the engine, by slot, instead of into a control field as the other
        // settings do.
        if (validSlot(block->slot))
            engine.setModelSize(block->slot, quality);
    }
}

// Returns true only if the band was written. An index or slot out of range is refused before the
// edit is stamped, so such a call does not count as an edit.
bool TonquaderProcessor::setBlockBand(int slot, int index, const eq::BandSettings& band)
{
    if (index < 0 || index >= tq::kBlockBands || !validSlot(slot))
        return false;
    stampEdit();
    auto* block = findBlock(engine.chain, slot);
    if (block == nullptr)
        return false;
    block->bands[static_cast<std::size_t>(index)] = band;
    // Only the band: every other field of the control stays as the audio thread has it.
    engine.controls[static_cast<std::size_t>(slot)].writeBand(index, band);
    return true;
}

// Replaces the whole set of bands and therefore rewrites the whole control, unlike setBlockBand.
void TonquaderProcessor::setBlockBands(int slot, const std::array<eq::BandSettings, tq::kBlockBands>& bands)
{
    stampEdit();
    if (auto* block = findBlock(engine.chain, slot))
    {
        block->bands = bands;
        engine.writeControl(*block);
    }
}

void TonquaderProcessor::setBlockEq(int slot, bool on, bool post, float levelDb)
{
    stampEdit();
    auto* block = findBlock(engine.chain, slot);
    if (block == nullptr)
        return;
    block->eqOn = on;
    block->eqPost = post;
    block->eqLevel = levelDb;
    // Switch, position and level are first all set in the record, then passed on by one write.
    engine.writeControl(*block);
    if (engine.onChange)
        engine.onChange();
}

// Changes the record only; no control is written, so the audio thread is not told of it.
void TonquaderProcessor::setBlockEqSimple(int slot, bool simple)
{
    stampEdit();
    if (auto* block = findBlock(engine.chain, slot))
        block->eqSimple = simple;
}

void TonquaderProcessor::resetBlockEq(int slot)
{
    stampEdit();
    engine.resetEq(slot);
}

// Hands the given parameters straight to the effect's rebuild function and stores them nowhere:
// the record keeps its own, and no edit is stamped. Nothing happens if the slot has no resource,
// or its effect is unknown or has no rebuild function.
void TonquaderProcessor::rebuildBlockHall(int slot, const std::array<float, tq::kBlockParams>& params)
{
    if (!validSlot(slot))
        return;
    if (auto& res = engine.fx[static_cast<std::size_t>(slot)])
        if (const auto* effect = tq::fx::effectOf(res->type); effect != nullptr && effect->run.rebuild != nullptr)
            effect->run.rebuild(*res, params);
}

// Finds the block a file should go into and adds one if none fits, so the call can change the
// chain. Anything without a model extension is treated as an impulse response. The selected block
// comes first, then the first fitting one in chain order, then a new one.
int TonquaderProcessor::targetBlockFor(const juce::File& file)
{
    const bool isModel = hasExtension(file, kModelExtensions);
    const tq::BlockType wanted = isModel ? tq::Amp : tq::Cab;

    if (const auto* selected = findBlock(engine.chain, view.selected))
    {
        if (selected->type == wanted)
            return selected->slot;
        // A hall takes an impulse response only while it is selected; the search below looks for
        // cabinets alone.
        if (selected->type == tq::IrHall && hasExtension(file, kResponseExtensions))
            return selected->slot;
    }
    for (const auto& block : engine.chain)
        if (block.type == wanted)
            return block.slot;

    if (wanted == tq::Cab)
        return engine.addBlock(tq::Cab, tq::Lane::Front, -1, -1);
    // A new amplifier belongs before the first cabinet of the front lane. The place counts front
    // blocks only, as addBlock does: with two effects and then a cabinet there, the amplifier gets
    // place 2 and the cabinet moves behind it.
    int place = 0;
    for (const auto& block : engine.chain)
    {
        if (block.lane != tq::Lane::Front)
            continue;
        if (block.type == tq::Cab)
            return engine.addBlock(tq::Amp, tq::Lane::Front, place, -1);
        ++place;
    }
    return engine.addBlock(tq::Amp, tq::Lane::Front, -1, -1);
}

// An empty path unloads the block and a file of the wrong kind is refused with the old one still
// loaded. Anything else is loaded by the engine, which reports back through finishLoad.
void TonquaderProcessor::loadIntoBlock(int slot, const juce::File& file)
{
    stampEdit();
    const auto* block = findBlock(engine.chain, slot);
    if (block == nullptr)
        return;
    // Copied because the unload message is built after engine.loadFile, when the pointer into the
    // chain should no longer be relied on.
    const tq::BlockType type = block->type;

    if (file.getFullPathName().isEmpty())
    {
        // Unloading passes no callback, so the status is set right here.
        engine.loadFile(slot, juce::File(), {});
        setStatus(i18n::tr("{0} entladen", { tq::blockTypeName(type) }), false);
        sendChangeMessage();
        return;
    }

    const juce::String name = file.getFileName();
    // Stays null if the kind is right, and also for blocks that take no file at all; those are
    // sorted out by isFileType below.
    const char* wrongKind = nullptr;
    if (type == tq::Amp && !hasExtension(file, kModelExtensions))
        wrongKind = "{0}: in einen Verstärker-Block gehören .nam-Dateien";
    else if (type == tq::Cab && !hasExtension(file, kResponseExtensions))
        wrongKind = "{0}: in einen Box-Block gehören IRs (.wav, .aif, .flac)";
    else if (type == tq::IrHall && !hasExtension(file, kResponseExtensions))
        wrongKind = "{0}: in einen IR-Hall gehören Hall-IRs (.wav, .aif, .flac)";
    if (wrongKind != nullptr)
    {
        setStatus(i18n::tr(wrongKind, { name }), true);
        sendChangeMessage();
        return;
    }
    if (!tq::isFileType(type))
        return;

    // Set before the load starts, so that a result, however soon it comes, replaces this text and
    // not the other way round.
    setStatus(i18n::tr("Lade {0} …", { name }), false);
    sendChangeMessage();
    // The callback may run after the processor is gone; the weak reference then yields null and
    // the result is dropped.
    juce::WeakReference<TonquaderProcessor> self(this);
    engine.loadFile(slot, file, [self, slot, file](juce::String error) {
        if (auto* processor = self.get())
            processor->finishLoad(slot, file, error);
    });
}

// Loads without a check of the file's kind, a status text or a callback, so neither finishLoad nor
// the cabinet bypass runs.
void TonquaderProcessor::relinkBlock(int slot, const juce::File& file)
{
    stampEdit();
    engine.loadFile(slot, file, {});
}

// Calls done, if given, with an error text, which is empty when there was no error. For a slot
// that holds no plug-in block the engine alone decides the outcome.
void TonquaderProcessor::loadPluginIntoBlock(int slot, const juce::String& identity,
                                             std::function<void(juce::String)> done)
{
    stampEdit();
    const auto* block = findBlock(engine.chain, slot);
    if (block == nullptr || block->type != tq::Plugin)
    {
        engine.loadPlugin(slot, identity, {}, std::move(done));
        return;
    }

    // A choice that fails leaves the block as it was: the plug-in that goes on playing keeps its
    // record, so a saved preset names it and not the one that failed.
    const juce::String previous = block->plugin;
    // Read before the load begins, while the old plug-in is still the one in the slot.
    const juce::MemoryBlock previousState = engine.pluginState(slot);

    // The engine takes the playing plug-in out at once for one it cannot find (a stored project
    // keeps its record that way); a choice of such a plug-in is refused before it gets there.
    juce::PluginDescription stored, found;
    const auto xml = tq::outside::parseXml(identity);
    // The identity is a plug-in description as XML text. The tests run in this order: the null
    // test guards the dereference, and only a description that could be read is looked up among
    // the known plug-ins.
    if (xml == nullptr || !stored.loadFromXml(*xml) || !tq::host::pluginFactory().find(stored, found))
    {
        const auto error = i18n::tr("Plugin nicht gefunden: {0}", { tq::host::nameOf(identity) });
        setStatus(error, true);
        sendChangeMessage();
        if (done)
            done(error);
        return;
    }

    juce::WeakReference<TonquaderProcessor> self(this);
    engine.loadPlugin(slot, identity, {}, [self, slot, identity, previous, previousState, done](juce::String error) {
        // Only the newest load of the slot answers with an error, so its record is still the
        // one this choice wrote.
        if (auto* processor = self.get(); processor != nullptr && error.isNotEmpty())
        {
            // The block is searched again, as the chain may have changed during the load. Slot,
            // type and identity must all match, so a block that has since taken the slot keeps its
            // own record.
            for (auto& r : processor->engine.chain)
                if (r.slot == slot && r.type == tq::Plugin && r.plugin == identity)
                {
                    r.plugin = previous;
                    r.pluginState = previousState;
                }
            processor->setStatus(error, true);
            processor->sendChangeMessage();
        }
        // Runs on success too, and even if the processor no longer exists, so the caller gets its
        // answer either way.
        if (done)
            done(error);
    });
}

void TonquaderProcessor::finishLoad(int slot, const juce::File& file, const juce::String& error)
{
    if (error.isNotEmpty())
    {
        setStatus(file.getFileName() + ": " + error, true);
        sendChangeMessage();
        return;
    }
    // A load that a newer load or a removal replaced also ends without an error; it loaded
    // nothing, so there is nothing to announce and no cabinet to touch.
    if (!blockHoldsFile(slot, file))
        return;

    const Capture capture = captureFor(file);
    const juce::String name = capture.id > 0 ? capture.title : file.getFileNameWithoutExtension();
    setStatus(i18n::tr("Geladen: {0}", { name }), false);
    sendChangeMessage();

    // Looked up only now, as the block may have changed while the file loaded. The cabinet is
    // touched only for an amplifier and only if the automatic bypass is on.
    const auto* block = findBlock(engine.chain, slot);
    if (block != nullptr && block->type == tq::Amp && autoCabBypass())
        applyCabBypass(slot);
}

bool TonquaderProcessor::blockHoldsFile(int slot, const juce::File& file) const
{
    return engine.holdsFile(slot, file);
}

// Switches off the first cabinet behind an amplifier whose capture already contains one, and
// switches it back on when an ordinary capture follows. autoBypassedCabs remembers which cabinets
// were switched off here, so one the user switched off stays off.
void TonquaderProcessor::applyCabBypass(int ampSlot)
{
    const int at = tq::chain::findSlot(engine.chain, ampSlot);
    if (at < 0)
        return;
    const tq::Lane ampLane = engine.chain[static_cast<std::size_t>(at)].lane;

    // The amplifier's signal path: the front lane, its own branch (or the back lane), then the
    // back lane. The other branch runs in parallel and is not on the path.
    std::vector<int> path;
    // The path holds slots, not pointers. For an amplifier in the back lane that lane is added
    // twice, and the search in path keeps its blocks from being listed again. With amplifier 0 in
    // front, 4 and 5 in the two branches and 2 at the back, slot 0 gets the path 0, 2 and slot 4
    // gets 0, 4, 2.
    const auto addLane = [this, &path](tq::Lane lane) {
        for (const auto& block : engine.chain)
            if (block.lane == lane && std::find(path.begin(), path.end(), block.slot) == path.end())
                path.push_back(block.slot);
    };
    addLane(tq::Lane::Front);
    if (ampLane != tq::Lane::Front)
        addLane(ampLane);
    addLane(tq::Lane::Back);

    const auto from = std::find(path.begin(), path.end(), ampSlot);
    if (from == path.end())
        return;
    int cabinet = -1;
    for (auto it = std::next(from); it != path.end(); ++it)
    {
        const auto* block = findBlock(engine.chain, *it);
        // A cabinet behind a second amplifier is left to that one, so the search ends without a
        // change.
        if (block->type == tq::Amp)
            return;
        if (block->type == tq::Cab)
        {
            cabinet = block->slot;
            break;
        }
    }
    if (cabinet < 0)
        return;

    const bool cabinetOn = findBlock(engine.chain, cabinet)->on;
    if (isFullRig(ampSlot))
    {
        // Already off, so it is not remembered and a later ordinary capture will not switch it on.
        if (!cabinetOn)
            return;
        setBlockOn(cabinet, false);
        autoBypassedCabs.insert(cabinet);
        setStatus(i18n::tr("Full-Rig-Capture: Box ist schon enthalten, Box-Block umgangen"), false);
        return;
    }
    // The erase stands first so the mark goes even if the user has switched the cabinet on again
    // meanwhile; otherwise a stale mark could later undo a deliberate switch-off.
    if (autoBypassedCabs.erase(cabinet) > 0 && !cabinetOn)
        setBlockOn(cabinet, true);
}

// True only for an amplifier with something loaded in its slot. The model's own information
// decides first; the catalogue's gear entry is asked only if that does not say full rig.
bool TonquaderProcessor::isFullRig(int slot) const
{
    const int at = tq::chain::findSlot(engine.chain, slot);
    if (at < 0 || !validSlot(slot))
        return false;
    const auto& block = engine.chain[static_cast<std::size_t>(at)];
    const auto s = static_cast<std::size_t>(slot);
    if (block.type != tq::Amp || (engine.nam[s] == nullptr && engine.ir[s] == nullptr))
        return false;
    if (engine.getModelInfo(slot).fullRig)
        return true;
    // Only an absolute path names a file; JUCE would resolve anything else against the
    // working folder.
    return juce::File::isAbsolutePath(block.file) && captureFor(juce::File(block.file)).gear == "amp-cab";
}

// Loads the neighbouring file of the same kind from the current file's folder, wrapping at both
// ends. Without an existing current file there is no position to step from, so nothing happens.
void TonquaderProcessor::stepFile(int slot, int direction)
{
    const auto* block = findBlock(engine.chain, slot);
    if (block == nullptr || !tq::isFileType(block->type) || block->file.isEmpty())
        return;
    // Only absolute paths name a file; anything else would resolve against the working folder.
    if (!juce::File::isAbsolutePath(block->file))
        return;
    const juce::File current(block->file);
    if (!current.existsAsFile())
        return;

    // findFiles alone keeps hidden files in the list. The kind is told by the extension
    // without regard to case, as everywhere else: JUCE's wildcards are case-sensitive on
    // Linux and would pass over "A2.WAV".
    const juce::String& extensions = block->type == tq::Amp ? kModelExtensions : kResponseExtensions;
    auto files = current.getParentDirectory().findChildFiles(juce::File::findFiles, false, "*");
    files.removeIf([&extensions](const juce::File& f) { return !hasExtension(f, extensions); });
    const int n = files.size();
    if (n < 2)
        return;
    // Natural order puts "Amp 2" before "Amp 10", where a plain comparison would not.
    std::sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b) {
        return a.getFileName().compareNatural(b.getFileName()) < 0;
    });
    const int i = files.indexOf(current);
    // Adding n keeps a step back from the first file positive: with n = 5, i = 0 and direction -1
    // this gives 4, and from 4 a step of +1 gives 0. A step back by more than the list is long can
    // still leave a negative remainder, which the range check catches.
    const int target = (i + direction + n) % n;
    if (target < 0 || target >= n)
        return;
    const juce::File next = files[target];
    if (next.getFullPathName().isNotEmpty())
        loadIntoBlock(slot, next);
}
