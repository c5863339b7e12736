#include "ui/plugins/PluginPanel.h"

#include "PanelRig.h"
#include "base/I18n.h"
#include "engine/PluginResource.h"
#include "support/FakePluginFormat.h"
#include "ui/plugins/ChildWindows.h"
#include "ui/plugins/OpenPluginWindows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using tq::test::PanelRig;
using tq::test::pumpUntil;
namespace host = tq::host;

namespace
{
/** What was destroyed, in order. */
std::vector<std::string>& events()
{
    // One log serves the whole process and keeps entries from earlier tests, so a test that
    // compares it has to clear it first.
    static std::vector<std::string> log;
    return log;
}

class TestEditor final : public juce::AudioProcessorEditor
{
public:
    TestEditor(juce::AudioProcessor& p, bool resizable, std::string name)
        : juce::AudioProcessorEditor(p), tag(std::move(name))
    {
        // The plug-in window is expected to take this flag over; the second argument leaves out
        // JUCE's corner resizer.
        setResizable(resizable, false);
        // An editor needs its size by the end of construction, because the window that wraps it is
        // sized from its content.
        setSize(320, 200);
    }
    ~TestEditor() override { events().push_back("editor " + tag); }

private:
    std::string tag;
};

/** A hosted plug-in as the engine sees one, with or without an editor of its own, and with
    one parameter or none. */
class TestInstance final : public juce::AudioPluginInstance
{
public:
    // The defaults give a fixed-size editor and one parameter. ("Echo", true) therefore has both,
    // ("Plain", false) has only the parameter and falls back to a generic editor, and ("Bare",
    // false, false, false) has neither.
    TestInstance(std::string name, bool withEditor, bool resizable = false, bool withParameter = true)
        : juce::AudioPluginInstance(BusesProperties()
                                        .withInput("In", juce::AudioChannelSet::stereo())
                                        .withOutput("Out", juce::AudioChannelSet::stereo())),
          tag(std::move(name)), editor(withEditor), resizableEditor(resizable)
    {
        if (withParameter)
            addHostedParameter(std::make_unique<tq::test::FakeParameter>("mix"));
    }
    // Instances are shared between engine and window, so this entry appears when the last holder
    // lets go, not when the engine drops its share.
    ~TestInstance() override { events().push_back("instance " + tag); }

    void fillInPluginDescription(juce::PluginDescription& d) const override
    {
        d.name = tag;
        d.pluginFormatName = "Test";
    }
    const juce::String getName() const override { return tag; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    // The caller owns the returned editor. It reads the same flag as hasEditor, so the two answers
    // can't disagree.
    juce::AudioProcessorEditor* createEditor() override
    {
        return editor ? new TestEditor(*this, resizableEditor, tag) : nullptr;
    }
    bool hasEditor() const override { return editor; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

private:
    std::string tag;
    bool editor;
    bool resizableEditor;
};

/** The main window: a top-level component on the desktop holding the panel. */
struct MainWindow
{
    // The panel is added as a child but not owned. Adding the window to the desktop creates its
    // native window, which plug-in windows need as their owner. Tests declare the rig before this
    // object, so the window goes first and merely lets go of its child.
    explicit MainWindow(juce::Component& panel)
    {
        top.setBounds(40, 40, 600, 400);
        top.addAndMakeVisible(panel);
        top.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        top.setVisible(true);
    }
    // Shows a replacement panel. A destroyed component removes itself from its parent, so the old
    // panel needs no removal here.
    void hold(juce::Component& panel) { top.addAndMakeVisible(panel); }
    juce::Component top;
};

// Hands the instance straight to the engine, past the panel's own loading path. ASSERT_TRUE needs
// a void function, and a failure leaves only this helper, not the calling test.
void install(PanelRig& rig, int slot, std::unique_ptr<juce::AudioPluginInstance> instance)
{
    ASSERT_TRUE(rig.processor->engine.installPlugin(slot, std::move(instance), {}));
}

// Returns the live set by reference, so a test can also insert a slot to imitate a window
// remembered from before.
std::set<int>& openSlots(PanelRig& rig)
{
    return host::openPluginWindows(*rig.processor);
}

/** Runs the message loop for a while (for things that must not happen). */
void idle(int ms)
{
    // Unlike pumpUntil, this has no condition to end it early, so timers and posted messages get
    // the full time to do something unwanted.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}
} // namespace

TEST(PluginWindows, OneWindowPerSlotBelongingToTheMainWindow)
{
    PanelRig rig;
    MainWindow main(*rig.panel);
    install(rig, rig.slot, std::make_unique<TestInstance>("Echo", true));
    rig.panel->openWindow(rig.slot);

    ASSERT_EQ(rig.panel->windows.size(), 1u);
    auto* window = rig.panel->windows.at(rig.slot).get();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->getName(), "Echo");
    EXPECT_NE(dynamic_cast<TestEditor*>(window->getContentComponent()), nullptr);
    EXPECT_FALSE(window->isResizable());
    // The window shares the very instance the engine runs in this slot; a second copy would show
    // controls that don't affect the sound.
    EXPECT_EQ(window->instance, rig.processor->engine.plugins[static_cast<std::size_t>(rig.slot)]->instance);
    EXPECT_THAT(openSlots(rig), testing::ElementsAre(rig.slot));
    // Xvfb runs no window manager: the property itself shows the link.
    EXPECT_NE(tq::windows::nativeWindowOf(main.top), 0u);
    // Two missing windows would both give 0 and compare equal, so this check only means something
    // together with the non-zero check before it.
    EXPECT_EQ(tq::windows::ownerOf(*window), tq::windows::nativeWindowOf(main.top));
    EXPECT_FALSE(window->isAlwaysOnTop());

    // Opening again brings the same window back instead of making a second one.
    window->setVisible(false);
    rig.panel->openWindow(rig.slot);
    ASSERT_EQ(rig.panel->windows.size(), 1u);
    EXPECT_EQ(rig.panel->windows.at(rig.slot).get(), window);
    EXPECT_TRUE(window->isVisible());

    // The panel names it; a plug-in without a maker shows the bare format, no latency its own
    // line.
    for (auto& b : rig.processor->engine.chain)
        if (b.slot == rig.slot)
            b.plugin = tq::test::plugin("Echo", "", "VST3", "/nowhere/echo.vst3")
                           .createXml()
                           ->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    // The chain entry was edited directly, behind the panel's back, so the panel has to be told to
    // read it again.
    rig.panel->refresh();
    EXPECT_EQ(rig.panel->title.getText(), "Echo");
    EXPECT_EQ(rig.panel->info.getText(), "VST3\nOhne Latenz\nPlugins bekommen hier kein Tempo und keinen Transport.");
    EXPECT_TRUE(rig.panel->windowButton.isEnabled());

    // Without a live instance nothing opens.
    rig.panel->openWindow(23);
    // A negative slot must be turned away before it can serve as an index; 23 is a slot in which
    // this test installed nothing.
    rig.panel->openWindow(-1);
    EXPECT_EQ(rig.panel->windows.size(), 1u);
}

TEST(PluginWindows, EditorsAndFallbacks)
{
    PanelRig rig;
    MainWindow main(*rig.panel);
    // addBlock returns the new block's slot, which is the key for install, openWindow and the
    // windows map alike.
    const int plain = rig.processor->engine.addBlock(tq::Plugin, tq::Lane::Front, -1, -1);
    install(rig, rig.slot, std::make_unique<TestInstance>("Stretchy", true, true));
    install(rig, plain, std::make_unique<TestInstance>("Plain", false));
    rig.panel->openWindow(rig.slot);
    rig.panel->openWindow(plain);
    EXPECT_TRUE(rig.panel->windows.at(rig.slot)->isResizable());
    // With no editor of its own but one parameter, the plug-in gets JUCE's generic editor.
    EXPECT_NE(dynamic_cast<juce::GenericAudioProcessorEditor*>(rig.panel->windows.at(plain)->getContentComponent()),
              nullptr);

    // A panel whose window has no native window of its own: the editor floats on top instead.
    auto loose = rig.makePanel();
    loose->slot = plain;
    // Dropping the first panel's window leaves this instance without one, so the window checked
    // next can only be the loose panel's.
    rig.panel->windows.erase(plain);
    loose->openWindow(plain);
    ASSERT_EQ(loose->windows.size(), 1u);
    EXPECT_TRUE(loose->windows.at(plain)->isAlwaysOnTop());
    EXPECT_EQ(tq::windows::ownerOf(*loose->windows.at(plain)), 0u);
}

TEST(PluginWindows, APluginWithoutEditorAndParametersOpensNoWindowAndItsPanelSaysSo)
{
    PanelRig rig;
    MainWindow main(*rig.panel);
    install(rig, rig.slot, std::make_unique<TestInstance>("Bare", false, false, false));
    rig.panel->slot = rig.slot;
    for (const char* language : { "de", "en", "es", "fr", "zh", "hi", "ru" })
    {
        SCOPED_TRACE(language);
        // The preference is global, so the panel has to rebuild its texts through retranslate
        // after each change.
        i18n::setPreference(language);
        rig.panel->retranslate();
        const auto note = i18n::tr("Dieses Plugin hat keine Regler und kein eigenes Fenster.");
        // German sentences are the lookup keys, so in German the result may equal the key; in the
        // other languages an equal result would mean a missing translation.
        if (std::string(language) != "de")
        {
            EXPECT_NE(note, tq::test::u("Dieses Plugin hat keine Regler und kein eigenes Fenster.")) << "translated";
        }
        EXPECT_TRUE(rig.panel->info.getText().contains(note)) << rig.panel->info.getText();
        EXPECT_FALSE(rig.panel->windowButton.isEnabled());
    }
    // This setting outlives the rig, and other tests compare German text such as "Ohne Latenz", so
    // it has to be put back.
    i18n::setPreference("de");
    rig.panel->openWindow(rig.slot);
    EXPECT_TRUE(rig.panel->windows.empty());
    EXPECT_TRUE(openSlots(rig).empty());

    // Remembered as open (a window of an earlier run): the panel forgets it, opens nothing.
    openSlots(rig).insert(rig.slot);
    // The slot was inserted by hand, so only the panel's own work during these 400 ms can take it
    // out again.
    idle(400);
    EXPECT_TRUE(rig.panel->windows.empty());
    EXPECT_TRUE(openSlots(rig).empty());

    // Either an editor or a parameter is enough for a window, and the panel has no such line.
    const int withEditor = rig.processor->engine.addBlock(tq::Plugin, tq::Lane::Front, -1, -1);
    const int withParameter = rig.processor->engine.addBlock(tq::Plugin, tq::Lane::Front, -1, -1);
    // "Face" has an editor but no parameter, "Knob" a parameter but no editor, so each condition
    // is tested on its own.
    install(rig, withEditor, std::make_unique<TestInstance>("Face", true, false, false));
    install(rig, withParameter, std::make_unique<TestInstance>("Knob", false, false, true));
    rig.panel->openWindow(withEditor);
    rig.panel->openWindow(withParameter);
    EXPECT_EQ(rig.panel->windows.size(), 2u);
    rig.panel->slot = withParameter;
    rig.panel->refresh();
    EXPECT_TRUE(rig.panel->windowButton.isEnabled());
    EXPECT_FALSE(
        rig.panel->info.getText().contains(i18n::tr("Dieses Plugin hat keine Regler und kein eigenes Fenster.")));
}

TEST(PluginWindows, AReplacedInstanceClosesWithinATickEditorBeforeInstance)
{
    PanelRig rig;
    MainWindow main(*rig.panel);
    install(rig, rig.slot, std::make_unique<TestInstance>("Old", true));
    rig.panel->openWindow(rig.slot);
    // Drops entries left by earlier tests, so the order checked later belongs to this replacement
    // alone.
    events().clear();

    // Installing over an occupied slot makes the engine let go of "Old", but the open window still
    // holds it, so nothing may be destroyed yet.
    install(rig, rig.slot, std::make_unique<TestInstance>("New", true));
    EXPECT_TRUE(events().empty()) << "the window keeps the old instance alive";
    ASSERT_TRUE(pumpUntil([&] { return rig.panel->windows.empty(); }, 2000));
    // The editor keeps a reference to its processor and reports to it on destruction, so the
    // instance has to outlive it.
    EXPECT_THAT(events(), testing::ElementsAre("editor Old", "instance Old"));
    EXPECT_TRUE(openSlots(rig).empty()) << "the slot is forgotten, so the new plug-in's window stays shut";
    idle(400);
    EXPECT_TRUE(rig.panel->windows.empty());

    // A removed block closes its window the same way.
    rig.panel->openWindow(rig.slot);
    ASSERT_EQ(rig.panel->windows.size(), 1u);
    rig.processor->engine.removeBlock(rig.slot);
    ASSERT_TRUE(pumpUntil([&] { return rig.panel->windows.empty(); }, 2000));
    EXPECT_TRUE(openSlots(rig).empty());
}

TEST(PluginWindows, ANewPanelReopensOpenWindowsButNotOnesClosedByTheirButton)
{
    PanelRig rig;
    MainWindow main(*rig.panel);
    const int second = rig.processor->engine.addBlock(tq::Plugin, tq::Lane::Front, -1, -1);
    install(rig, rig.slot, std::make_unique<TestInstance>("First", true));
    install(rig, second, std::make_unique<TestInstance>("Second", false));
    rig.panel->openWindow(rig.slot);
    rig.panel->openWindow(second);

    // The main window closes: its panel's windows go, the processor remembers them.
    events().clear();
    rig.panel.reset();
    // Only one entry is expected: "Second" uses the generic editor, which doesn't log, and both
    // instances live on in the engine.
    EXPECT_THAT(events(), testing::ElementsAre("editor First"));
    EXPECT_THAT(openSlots(rig), testing::UnorderedElementsAre(rig.slot, second));

    rig.panel = rig.makePanel();
    main.hold(*rig.panel);
    // Nobody calls openWindow here; the new panel finds both slots in the processor's set once it
    // sits in a shown window.
    ASSERT_TRUE(pumpUntil([&] { return rig.panel->windows.size() == 2; }, 2000));

    // Closed with its button: forgotten, not reopened by the next panel.
    rig.panel->windows.at(second)->closeButtonPressed();
    // The window's removal is awaited, as it need not be gone when its own button handler returns.
    ASSERT_TRUE(pumpUntil([&] { return rig.panel->windows.size() == 1; }, 2000));
    EXPECT_THAT(openSlots(rig), testing::ElementsAre(rig.slot));

    rig.panel.reset();
    rig.panel = rig.makePanel();
    main.hold(*rig.panel);
    ASSERT_TRUE(pumpUntil([&] { return rig.panel->windows.size() == 1; }, 2000));
    // One window is already back at this point; the extra time would let the wrongly remembered
    // second one show up.
    idle(400);
    EXPECT_EQ(rig.panel->windows.size(), 1u);
    EXPECT_EQ(rig.panel->windows.count(rig.slot), 1u);

    // Without a shown main window nothing is reopened.
    rig.panel.reset();
    main.top.setVisible(false);
    rig.panel = rig.makePanel();
    // The slot is still remembered, so an empty map here comes from the missing shown window and
    // not from a forgotten slot.
    idle(400);
    EXPECT_TRUE(rig.panel->windows.empty());
}

TEST(PluginWindows, ChoosingAPluginLoadsItAndOpensItsWindow)
{
    PanelRig rig;
    MainWindow main(*rig.panel);
    auto& fake = tq::test::FakeFormat::get();
    // The fake format is a shared object, so specs and flags from another test could leak in; it
    // is reset here and again at the end.
    fake.reset();
    tq::test::FakeSpec delay;
    delay.name = "Fake Delay";
    // This value has to reappear in the panel's text as "Latenz 64 Samples".
    delay.latency = 64;
    delay.parameters = 1;
    tq::test::FakeSpec drive;
    drive.name = "Fake Drive";
    drive.parameters = 1;
    const auto delayType = fake.add("fake:delay", delay);
    const auto driveType = fake.add("fake:drive", drive);
    rig.know({ delayType, driveType });

    // The first choice: loading, then the window of the installed plug-in.
    fake.holdCreations = true;
    const auto before = rig.processor->lastEditMs;
    // A fixed clock makes the edit stamp exact. Checking that the earlier stamp differs from 777
    // proves that loadChosen wrote it.
    rig.processor->clock = [] { return 777u; };
    rig.panel->loadChosen(delayType);
    EXPECT_EQ(rig.processor->lastEditMs, 777u);
    EXPECT_NE(before, 777u);
    // Creation is still held, so the title must change within loadChosen itself, before any
    // message is handled.
    EXPECT_EQ(rig.panel->title.getText(), juce::String::fromUTF8("Lädt …"));
    idle(50); // the format creates from a posted message
    // Comes after the idle, since the creation has to have reached the format before there is
    // anything held to let go.
    fake.release();
    ASSERT_TRUE(pumpUntil([&] { return rig.panel->windows.count(rig.slot) == 1; }));
    EXPECT_EQ(rig.panel->windows.at(rig.slot)->getName(), "Fake Delay");
    EXPECT_EQ(rig.panel->title.getText(), "Fake Delay");
    EXPECT_EQ(rig.panel->info.getText(),
              juce::String::fromUTF8("Fake Maker · Fake\nLatenz 64 Samples – wird in der Kette "
                                     "ausgeglichen\nPlugins bekommen hier kein Tempo und keinen Transport."));
    EXPECT_TRUE(rig.panel->windowButton.isEnabled());
    // Starts at the last block so the pointer is valid even if no slot matches; the loop then
    // moves it to the block under test.
    const auto* block = &rig.processor->engine.chain.back();
    for (const auto& b : rig.processor->engine.chain)
        if (b.slot == rig.slot)
            block = &b;
    // The block stores the description as single-line XML without a header, and nameOf has to read
    // the name back from that form.
    EXPECT_FALSE(block->plugin.containsChar('\n'));
    EXPECT_FALSE(block->plugin.startsWith("<?xml"));
    EXPECT_EQ(host::nameOf(block->plugin), "Fake Delay");

    // Another choice closes the old window at once; the new one opens when it is installed,
    // and the old window does not come back meanwhile.
    fake.holdCreations = true;
    rig.panel->loadChosen(driveType);
    EXPECT_TRUE(rig.panel->windows.empty());
    idle(400);
    EXPECT_TRUE(rig.panel->windows.empty());
    fake.release();
    ASSERT_TRUE(pumpUntil([&] { return rig.panel->windows.count(rig.slot) == 1; }));
    EXPECT_EQ(rig.panel->windows.at(rig.slot)->getName(), "Fake Drive");

    // A failure goes to the status line as an error and opens nothing.
    fake.holdCreations = false;
    fake.failWith = "kaputt";
    rig.panel->loadChosen(delayType);
    juce::String text;
    bool isError = false;
    // In German this gives "Plugin lässt sich nicht öffnen: Fake Delay (kaputt)": the translated
    // sentence with the plug-in's name, then the format's own message in brackets.
    const auto failed = i18n::tr("Plugin lässt sich nicht öffnen: {0}", { "Fake Delay" }) + " (kaputt)";
    ASSERT_TRUE(pumpUntil([&] {
        // Both values come from the same read, so once the text matches, isError belongs to that
        // message and not to an earlier one.
        rig.processor->readStatus(text, isError);
        return text == failed;
    }));
    EXPECT_TRUE(isError);
    EXPECT_TRUE(rig.panel->windows.empty());

    // A result overtaken by a newer choice reports no error but opens nothing.
    fake.failWith.clear();
    fake.holdCreations = true;
    rig.panel->loadChosen(delayType);
    // Chosen while the first creation is still held, so two results are due for one slot and only
    // this later one may count.
    rig.panel->loadChosen(driveType);
    idle(50);
    // Cleared before the release, so a creation that starts afterwards isn't held in its turn.
    fake.holdCreations = false;
    fake.release();
    ASSERT_TRUE(pumpUntil([&] { return rig.panel->windows.size() == 1; }));
    // Gives the overtaken result time to arrive late; the count and name after it show that it
    // neither added nor replaced a window.
    idle(50);
    ASSERT_EQ(rig.panel->windows.size(), 1u);
    EXPECT_EQ(rig.panel->windows.at(rig.slot)->getName(), "Fake Drive");
    fake.reset();
}

TEST(PluginWindows, DetachingRemovesTheLink)
{
    juce::Component owner, child;
    owner.setBounds(0, 0, 200, 100);
    child.setBounds(0, 0, 100, 50);
    EXPECT_FALSE(tq::windows::attachToOwner(child, owner)) << "no native windows yet";
    // Creates the native window; attaching needs one on both sides, which is why the call before
    // this had to fail.
    owner.addToDesktop(0);
    EXPECT_FALSE(tq::windows::attachToOwner(owner, owner)) << "the same window";
    child.addToDesktop(0);
    ASSERT_TRUE(tq::windows::attachToOwner(child, owner));
    EXPECT_EQ(tq::windows::ownerOf(child), tq::windows::nativeWindowOf(owner));
    tq::windows::detachFromOwner(child);
    EXPECT_EQ(tq::windows::ownerOf(child), 0u);
    tq::windows::detachFromOwner(child); // nothing to undo
}

#ifdef TQ_PROBE_BUNDLES
namespace
{
/** JUCE's VST3 host asserts when a plug-in announces a latency change from its own thread,
    then copes; the probe does that on Linux. */
class Vst3RestartFilter final : public juce::Logger
{
public:
    // The earlier logger is saved before this one takes its place. JUCE doesn't own the current
    // logger and expects it to be unset before it is destroyed, so the destructor puts the saved
    // one back.
    Vst3RestartFilter() : previous(juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger(this); }
    ~Vst3RestartFilter() override { juce::Logger::setCurrentLogger(previous); }
    void logMessage(const juce::String& message) override
    {
        // Matches a single assertion by file and position in JUCE's source, so the text has to be
        // adjusted when that source shifts.
        if (message.startsWith("JUCE Assertion failure in juce_VST3PluginFormat.cpp:3635"))
            return;
        if (previous != nullptr)
            previous->writeToLog(message);
    }

private:
    juce::Logger* previous;
};
} // namespace

TEST(PluginWindows, ARealVst3PluginLoadsEndToEnd)
{
    // Declared first and so destroyed last, which keeps the filter in place while the rig and its
    // plug-in are torn down.
    const Vst3RestartFilter filter;
    PanelRig rig;
    MainWindow main(*rig.panel);
    const auto bundle = juce::File(TQ_PROBE_BUNDLES).getChildFile("ProbeGain.vst3");
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : host::formats().getFormats())
        if (format->getName() == "VST3")
            format->findAllTypesForFile(found, bundle.getFullPathName());
    ASSERT_FALSE(found.isEmpty());
    // Passes a copy of the description; the array keeps ownership of the original.
    rig.know({ *found[0] });

    rig.panel->choosePlugin(false);
    // Looks the entry up by name in the menu the rig caught, then answers with its id, so the
    // whole path from menu choice to open window runs.
    const int id = rig.last().idOf("Probe Effect");
    ASSERT_EQ(id, 1000);
    rig.answer(id);
    // The 20000 ms are an upper limit for loading a real module; the wait ends as soon as the
    // window exists.
    ASSERT_TRUE(pumpUntil([&] { return rig.panel->windows.count(rig.slot) == 1; }, 20000));
    EXPECT_EQ(rig.panel->windows.at(rig.slot)->getName(), "Probe Effect");
    EXPECT_EQ(rig.panel->title.getText(), "Probe Effect");
    EXPECT_EQ(tq::windows::ownerOf(*rig.panel->windows.at(rig.slot)), tq::windows::nativeWindowOf(main.top));
    // Closes the plug-in's window while the engine, the main window and the log filter still
    // exist, ahead of the normal teardown.
    rig.panel.reset();
}
#endif
