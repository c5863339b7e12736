#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The button with three bars that opens the main menu. Message thread. */
class MenuButton : public juce::Button
{
public:
    MenuButton() : juce::Button("menu") {}

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
};

/** The undo or redo button, drawn as a curved arrow turning left (undo) or right (redo). */
class UndoButton : public juce::Button
{
public:
    explicit UndoButton(bool isRedo) : juce::Button(isRedo ? "Redo" : "Undo"), redo(isRedo) {}

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    bool redo = false;
};
