#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The window's look and feel: dark-blue buttons, combo boxes and file rows, knobs and
    sliders with yellow-to-orange value gradients, on the dark scheme with the window's own
    colours for text, buttons, menus, tooltips and lists. Message thread. */
class MorvelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MorvelLookAndFeel();
    ~MorvelLookAndFeel() override = default;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background, bool highlighted,
                              bool down) override;
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    void drawFileBrowserRow(juce::Graphics& g, int width, int height, const juce::File& file,
                            const juce::String& filename, juce::Image* icon, const juce::String& fileSizeDescription,
                            const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected,
                            int itemIndex, juce::DirectoryContentsDisplayComponent& list) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool down, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    juce::Font getLabelFont(juce::Label& label) override;
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float startAngle,
                          float endAngle, juce::Slider& slider) override;
    juce::Label* createSliderTextBox(juce::Slider& slider) override;
    juce::Font getSliderPopupFont(juce::Slider& slider) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider& slider) override;

    /** The colour of a folder's icon in file rows, by the folder's full path; the user's folder
        colours belong to the browser, which sets this. Transparent black draws the default. */
    std::function<juce::Colour(const juce::String& path)> folderColour;

    /** True when a slider's range is symmetric about zero: its value arc or bar grows from 0. */
    static bool isSymmetric(const juce::Slider& slider);

    /** The width a text button leaves its text (the base class's indents beside the rounded
        ends), for a font of `fontHeight` pixels. */
    static int textButtonRoom(const juce::TextButton& button, float fontHeight);

    /** How far the base class squeezes a button text before it cuts it. */
    static constexpr float buttonTextSqueeze = 0.7f;
};
