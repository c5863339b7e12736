#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

/** What the standalone program's window holds: the processor's editor and, above it while the
    host keeps the audio input muted, a notice saying so with a way to the audio settings and
    one to unmute. The window sizes itself to this component, which follows the editor's size
    plus the notice. Deletes the editor the way the processor expects. Message thread. */
class StandaloneContent final : public juce::Component,
                                private juce::Value::Listener,
                                private juce::ComponentListener,
                                private juce::ChangeListener
{
public:
    /** The bar shown while the input is muted. */
    class Notice final : public juce::Component
    {
    public:
        Notice();
        void paint(juce::Graphics& g) override;
        void resized() override;
        /** Sets the texts in the current language. */
        void retranslate();

        juce::Label text;
        juce::TextButton settingsButton, unmuteButton;
    };

    static constexpr int noticeHeight = 30;

    /** Takes the processor's editor (made here when there is none yet) and follows `inputMute`,
        the host's input-mute value; `showAudioSettings` opens the host's device settings. */
    StandaloneContent(juce::AudioProcessor& processor, juce::Value& inputMute, std::function<void()> showAudioSettings);
    ~StandaloneContent() override;

    void resized() override;

    /** The processor's editor; null when the processor has none. */
    juce::AudioProcessorEditor* getEditor() const { return editor.get(); }
    bool isNoticeShown() const { return noticeShown; }

    Notice notice;

private:
    void valueChanged(juce::Value& value) override;
    void componentMovedOrResized(juce::Component& component, bool moved, bool resized) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    /** Shows or hides the notice and takes the editor's size plus the notice's. */
    void followEditor();

    juce::AudioProcessor& processor;
    juce::Value muted;
    std::function<void()> showSettings;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool noticeShown = false;
    // Set while this component follows the editor's own resize, so it does not size the
    // editor back.
    bool followingEditor = false;
};
