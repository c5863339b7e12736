/*
 * Wraps the processor's editor for the standalone window and keeps its own size equal to the
 * editor's plus the notice. Mute changes and editor resizes both end in followEditor(), which sets
 * the size and thereby triggers resized(). The followingEditor flag tells resized() which side
 * leads: the editor during that call, the window otherwise.
 */
#include "ui/window/StandaloneContent.h"

#include "app/StandaloneHost.h"
#include "base/I18n.h"
#include "ui/common/Morvel.h"

StandaloneContent::Notice::Notice()
{
    // paint() must therefore cover the whole area, which the bottom line and the body fill do
    // together.
    setOpaque(true);
    text.setFont(morvel::font(13.0f, 1));
    text.setColour(juce::Label::textColourId, juce::Colour(morvel::noticeText));
    addAndMakeVisible(text);
    // A click on the notice leaves the keyboard focus with the editor, whose keys it serves.
    for (auto* button : { &settingsButton, &unmuteButton })
    {
        button->setWantsKeyboardFocus(false);
        addAndMakeVisible(*button);
    }
    retranslate();
}

void StandaloneContent::Notice::retranslate()
{
    text.setText(i18n::tr("Der Audioeingang ist stummgeschaltet, um Rückkopplungen zu vermeiden."),
                 juce::dontSendNotification);
    settingsButton.setButtonText(i18n::tr("Einstellungen"));
    unmuteButton.setButtonText(i18n::tr("Einschalten"));
}

void StandaloneContent::Notice::paint(juce::Graphics& g)
{
    auto r = getLocalBounds();
    g.setColour(juce::Colour(morvel::sunOrange));
    g.fillRect(r.removeFromBottom(1));
    g.setColour(juce::Colour(morvel::noticeBody));
    g.fillRect(r);
}

void StandaloneContent::Notice::resized()
{
    auto r = getLocalBounds().reduced(5, 4);
    unmuteButton.setBounds(r.removeFromRight(120));
    r.removeFromRight(6);
    settingsButton.setBounds(r.removeFromRight(120));
    text.setBounds(r);
}

StandaloneContent::StandaloneContent(juce::AudioProcessor& processorToUse, juce::Value& inputMute,
                                     std::function<void()> showAudioSettings)
    : processor(processorToUse), showSettings(std::move(showAudioSettings))
{
    // Shares the host's value instead of copying it, so the unmute button writes through to the
    // host and the host's changes arrive in valueChanged().
    muted.referTo(inputMute);
    notice.settingsButton.onClick = [this] {
        if (showSettings)
            showSettings();
    };
    notice.unmuteButton.onClick = [this] {
        muted.setValue(false);
        // The host writes its mute only when it quits; a crash before that would bring the
        // mute back.
        tq::standalone::saveDeviceState();
    };
    addChildComponent(notice);

    // Ownership passes to this component, which is why the destructor has to unregister the editor
    // from the processor.
    editor.reset(processor.createEditorIfNeeded());
    if (editor != nullptr)
    {
        addAndMakeVisible(*editor);
        editor->addComponentListener(this);
    }
    muted.addListener(this);
    i18n::changes().addChangeListener(this);
    followEditor();
}

StandaloneContent::~StandaloneContent()
{
    // Listeners come off before the editor goes, so nothing calls followEditor() during the
    // teardown.
    i18n::changes().removeChangeListener(this);
    muted.removeListener(this);
    if (editor != nullptr)
    {
        editor->removeComponentListener(this);
        // The processor forgets its editor first; an editor deleted while still registered
        // would leave the processor pointing at it.
        processor.editorBeingDeleted(editor.get());
        editor.reset();
    }
}

void StandaloneContent::resized()
{
    auto r = getLocalBounds();
    if (noticeShown)
        notice.setBounds(r.removeFromTop(noticeHeight));
    if (editor == nullptr)
        return;
    // While the editor leads it is only moved under the notice. When the window leads, the editor
    // gets the room within its size limits, and if it settles on another size, its listener call
    // makes this component follow.
    if (followingEditor)
        editor->setTopLeftPosition(r.getTopLeft());
    else
        editor->setBoundsConstrained(r);
}

void StandaloneContent::valueChanged(juce::Value&)
{
    followEditor();
}

void StandaloneContent::componentMovedOrResized(juce::Component&, bool, bool)
{
    followEditor();
}

void StandaloneContent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    notice.retranslate();
}

void StandaloneContent::followEditor()
{
    noticeShown = static_cast<bool>(muted.getValue());
    notice.setVisible(noticeShown);
    // Set until the function returns, because both resized() and setSize() below read the flag
    // through the layout.
    const juce::ScopedValueSetter<bool> following(followingEditor, true);
    const int top = noticeShown ? noticeHeight : 0;
    if (editor == nullptr)
    {
        setSize(getWidth(), top);
        return;
    }
    // The editor's bounds in this component's coordinates, so a transform on the editor counts in
    // the size.
    const auto size = getLocalArea(editor.get(), editor->getLocalBounds());
    // setSize() with an unchanged size would not lay anything out, hence the direct call.
    if (getWidth() == size.getWidth() && getHeight() == size.getHeight() + top)
        resized(); // the notice came or went with no change of size
    else
        setSize(size.getWidth(), size.getHeight() + top);
}
