// The window's keys, its hold on the keyboard focus and the files dropped on it.

#include "ui/window/TonquaderEditor.h"

#include "app/TonquaderProcessor.h"
#include "ui/browser/BrowserSettings.h"

namespace
{
// `hasFileExtension` takes a list separated by semicolons and ignores case, so "Lead.NAM" matches
// too. The list must agree with the filter in `fileDialogForSelection`, or dropping and choosing
// would accept different files.
bool isModel(const juce::File& f)
{
    return f.hasFileExtension("nam;pnam");
}

bool isResponse(const juce::File& f)
{
    return f.hasFileExtension("wav;aif;aiff;flac");
}
} // namespace

// Returning true consumes the key; false lets it travel on to the parent and possibly the host.
// Keys that have no use at the moment are therefore passed on, so the host's own shortcuts keep
// working.
bool TonquaderEditor::keyPressed(const juce::KeyPress& key)
{
    if (!TonquaderProcessor::shortcutsEnabled())
        return false;
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    const juce::juce_wchar typed = key.getTextCharacter();
    // With ctrl held the text character can be a control code (ctrl+Z gives 0x1a): the key
    // code names the letter then.
    const auto letter = juce::CharacterFunctions::toUpperCase(
        juce::CharacterFunctions::isLetter(typed) ? typed : juce::juce_wchar(code));

    // Letters first, so command+T is neither undo nor the tuner.
    if ((letter == 'Z' || letter == 'Y') && mods.isCommandDown() && !mods.isAltDown())
    {
        if (letter == 'Y' || mods.isShiftDown())
            audioProcessor.redo();
        else
            audioProcessor.undo();
        return true;
    }
    if (letter == 'T')
    {
        // Shift isn't tested, so a capital T works as well.
        if (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
            return false;
        setTunerOpen(tunerPanel == nullptr);
        return true;
    }
    const bool plain = !mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown() && !mods.isCommandDown();
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        if (!plain)
            return false;
        audioProcessor.stepFile(selectedSlot(), code == juce::KeyPress::upKey ? -1 : +1);
        return true;
    }
    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey)
    {
        if (!plain)
            return false;
        selectNeighbourBlock(code == juce::KeyPress::leftKey ? -1 : +1);
        return true;
    }
    if (code == juce::KeyPress::spaceKey)
    {
        if (!plain)
            return false;
        for (const auto& block : audioProcessor.chainView.chain())
            if (block.slot == audioProcessor.view.selected)
            {
                audioProcessor.setBlockOn(block.slot, !block.on);
                break;
            }
        // Consumed even if no block is selected, so the space bar doesn't start the host's
        // transport by surprise.
        return true;
    }
    if (code == juce::KeyPress::escapeKey)
    {
        // Esc is used only while the tuner is open; otherwise it is left to others.
        if (!plain || tunerPanel == nullptr)
            return false;
        setTunerOpen(false);
        return true;
    }
    return false;
}

// Moves through the chain in its stored order and stops at the ends: with five blocks, right on
// index 4 stays at 4. If the selection matches no block, `i` stays 0, so left selects the first
// block and right the second, if there is one.
void TonquaderEditor::selectNeighbourBlock(int direction)
{
    const auto& chain = audioProcessor.chainView.chain();
    if (chain.empty())
        return;
    int i = 0;
    for (int k = 0; k < int(chain.size()); ++k)
        if (chain[std::size_t(k)].slot == audioProcessor.view.selected)
            i = k;
    const int next = juce::jlimit(0, int(chain.size()) - 1, i + direction);
    audioProcessor.selectBlock(chain[std::size_t(next)].slot);
}

void TonquaderEditor::applyShortcutSetting()
{
    const bool on = TonquaderProcessor::shortcutsEnabled();
    setWantsKeyboardFocus(on);
    // JUCE can give the focus only to a component that is on screen, hence `isShowing`.
    if (on && isShowing())
        grabKeyboardFocus();
    else if (hasKeyboardFocus(false))
        giveAwayKeyboardFocus();
}

void TonquaderEditor::globalFocusChanged(juce::Component* focused)
{
    if (focused == nullptr || focused == this)
        return;
    // The window around the editor takes the focus when it is shown or becomes active again
    // with nothing inside it focused; its keys would never reach the editor.
    if (!focused->isParentOf(this))
    {
        if (!isParentOf(focused))
            return;
        // Walks up from the focused component to the editor. Text fields need the keys for typing,
        // and the browser and catalogue handle their own, so focus anywhere inside them is left
        // alone.
        for (auto* c = focused; c != nullptr && c != this; c = c->getParentComponent())
            if (dynamic_cast<juce::TextEditor*>(c) != nullptr || c == browser.get() || c == catalogue.get())
                return;
    }
    // Deferred so the focus isn't moved again while JUCE is still reporting the current change. By
    // then the editor may be gone or the setting changed, so both are tested inside.
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<TonquaderEditor>(this)] {
        if (safe == nullptr)
            return;
        if (safe->getWantsKeyboardFocus() && safe->isEnabled())
            safe->grabKeyboardFocus();
        else if (auto* holder = juce::Component::getCurrentlyFocusedComponent();
                 holder != nullptr && safe->isParentOf(holder))
            holder->giveAwayKeyboardFocus();
    });
}

// One usable entry is enough to accept the whole drag; `filesDropped` sorts out the rest one by
// one.
bool TonquaderEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    for (const auto& path : files)
    {
        const juce::File f(path);
        if (f.isDirectory() || isModel(f) || isResponse(f))
            return true;
    }
    return false;
}

void TonquaderEditor::fileDragEnter(const juce::StringArray&, int, int)
{
    content.dropHighlight = true;
    content.repaint();
}

void TonquaderEditor::fileDragExit(const juce::StringArray&)
{
    content.dropHighlight = false;
    content.repaint();
}

void TonquaderEditor::filesDropped(const juce::StringArray& files, int x, int y)
{
    content.dropHighlight = false;
    content.repaint();

    // The drop point is relative to the editor but the tiles' bounds are relative to the chain
    // bar, so it is converted in two steps. `target` stays -1 when no tile was hit.
    const auto inContent = content.getLocalPoint(this, juce::Point<int>(x, y));
    const auto inBar = chainBar.getLocalPoint(&content, inContent);
    int target = -1;
    for (const auto& tile : chainBar.tiles)
        if (tile.bounds.contains(inBar))
        {
            target = tile.blockId;
            break;
        }

    for (const auto& path : files)
    {
        const juce::File f(path);
        if (f.isDirectory())
        {
            // The folder is stored before `rebuildPlaces` runs, so the rebuilt list can include
            // it. A folder already known isn't added twice.
            auto folders = readLines("folders");
            if (!folders.contains(f.getFullPathName()))
            {
                folders.add(f.getFullPathName());
                writeLines("folders", folders);
            }
            audioProcessor.view.browserRoot = f.getFullPathName();
            if (audioProcessor.view.browser)
            {
                if (browser != nullptr)
                {
                    browser->rebuildPlaces();
                    browser->setRoot(f);
                }
            }
            else
            {
                audioProcessor.view.browserTab = false; // the browser is what shows a folder
                setBrowserOpen(true);
            }
            continue;
        }
        // The tile under the pointer wins only if its block takes this kind of file. A .wav
        // dropped on an amp leaves `slot` at -1, and `targetBlockFor` then looks for a place.
        int slot = -1;
        for (const auto& block : audioProcessor.chainView.chain())
            if (block.slot == target && target >= 0)
            {
                const bool fits = block.type == tq::Amp
                                      ? isModel(f)
                                      : (block.type == tq::Cab || block.type == tq::IrHall) && isResponse(f);
                if (fits)
                    slot = block.slot;
                break;
            }
        if (slot < 0)
            slot = audioProcessor.targetBlockFor(f);
        // No block takes this file; the others in the drop are still handled.
        if (slot < 0)
            continue;
        audioProcessor.view.selected = slot;
        audioProcessor.loadIntoBlock(slot, f);
    }
}
