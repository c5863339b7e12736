// The editor windows of hosted plug-ins and the panel's timer that keeps them in step with
// the chain.
#include "ui/plugins/PluginPanel.h"

#include "app/TonquaderProcessor.h"
#include "engine/PluginResource.h"
#include "ui/common/Morvel.h"
#include "ui/plugins/ChildWindows.h"
#include "ui/plugins/OpenPluginWindows.h"

#include <algorithm>
#include <vector>

PluginPanel::Window::Window(std::shared_ptr<juce::AudioPluginInstance> hosted, std::function<void()> closeAction)
    : juce::DocumentWindow(tq::host::shownName(*hosted), juce::Colour(morvel::deepNavy),
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      instance(std::move(hosted)), onClose(std::move(closeAction))
{
    setUsingNativeTitleBar(true);

    juce::AudioProcessorEditor* editor = nullptr;
    if (instance->hasEditor())
        editor = instance->createEditorIfNeeded();
    const bool ownEditor = editor != nullptr;
    if (editor == nullptr)
        editor = new juce::GenericAudioProcessorEditor(*instance);
    setContentOwned(editor, true);
    // The corner resizer would cover the plug-in's own controls.
    setResizable(ownEditor && editor->isResizable(), false);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
}

PluginPanel::Window::~Window()
{
    tq::windows::detachFromOwner(*this);
    // The editor talks to its processor while it is deleted: the instance must outlive it, and
    // must stop naming it as its active editor first.
    if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*>(getContentComponent()))
        instance->editorBeingDeleted(editor);
    clearContentComponent();
    onClose = nullptr;
    instance.reset();
}

void PluginPanel::Window::closeButtonPressed()
{
    if (onClose)
        onClose();
}

//==============================================================================
void PluginPanel::openWindow(int s)
{
    if (const auto open = windows.find(s); open != windows.end())
    {
        auto& w = *open->second;
        w.setMinimised(false);
        w.setVisible(true);
        w.toFront(true);
        return;
    }
    auto hosted = liveInstance(s);
    if (hosted == nullptr)
        return;
    // A plug-in without an editor and without parameters would get an empty grey window; its
    // panel says that it has none instead.
    if (!tq::host::hasControls(*hosted))
    {
        tq::host::openPluginWindows(processor).erase(s);
        return;
    }

    tq::host::openPluginWindows(processor).insert(s);
    juce::Component::SafePointer<PluginPanel> self(this);
    auto window = std::make_unique<Window>(hosted, nullptr);
    auto* made = window.get();
    window->onClose = [self, s, made] {
        juce::MessageManager::callAsync([self, s, made] {
            if (self == nullptr)
                return;
            // Only the window whose button was pressed: the slot may hold a newer one by now.
            if (const auto it = self->windows.find(s); it != self->windows.end() && it->second.get() == made)
            {
                self->windows.erase(it);
                tq::host::openPluginWindows(self->processor).erase(s);
            }
        });
    };
    if (!tq::windows::attachToOwner(*window, owner()))
        window->setAlwaysOnTop(true);
    windows[s] = std::move(window);
}

void PluginPanel::timerCallback()
{
    auto& open = tq::host::openPluginWindows(processor);
    for (auto it = windows.begin(); it != windows.end();)
    {
        // Replaced, removed or reloading: the window shows an instance the chain no longer plays.
        if (liveInstance(it->first) != it->second->instance)
        {
            open.erase(it->first);
            it = windows.erase(it);
        }
        else
        {
            ++it;
        }
    }

    auto* top = owner().getTopLevelComponent();
    if (!isShowing() && (top == nullptr || !top->isShowing()))
        return;

    const auto& chain = processor.chainView.chain();
    const std::vector<int> slots(open.begin(), open.end());
    for (const int s : slots)
    {
        if (std::none_of(chain.begin(), chain.end(), [s](const tq::BlockDesc& b) { return b.slot == s; }))
        {
            open.erase(s);
            continue;
        }
        if (windows.count(s) == 0 && liveInstance(s) != nullptr && top != nullptr && top->getPeer() != nullptr)
            openWindow(s);
    }

    if (isShowing())
        refresh();
}
