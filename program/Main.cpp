// The standalone program: JUCE's plug-in holder runs the processor on the audio devices, and
// this application class builds the window around it (only when there is a display) and
// takes every way of quitting through one order of saving and tearing down.
// The window's headers come first: the host's sources define `Component` as a macro.
#include "ui/window/StandaloneContent.h"
#include "ui/window/TonquaderEditor.h"

// The host's main function and the headers it needs, compiled with this program's definitions;
// the application object comes from juce_CreateApplication below.
#include <juce_audio_plugin_client/juce_audio_plugin_client_Standalone.cpp>

#include "app/MemoryBlockText.h"
#include "app/StandaloneHost.h"
#include "app/TonquaderProcessor.h"
#include "base/AppSettings.h"
#include "base/platform/Platform.h"
#include "host/CrashGuard.h"

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TonquaderProcessor();
}

namespace
{
/** Set by SIGINT and SIGTERM; the message thread polls it, since nothing else is safe inside
    a signal handler. */
std::atomic<bool> quitSignalled { false };
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onQuitSignal(int)
{
    quitSignalled.store(true);
}

void installQuitHandlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

/** The program's main window: the processor's editor with the title bar's options menu of
    the standalone host (device settings, saving and loading a state, default state). */
class MainWindow final : public juce::DocumentWindow
{
public:
    MainWindow(juce::StandalonePluginHolder& holderToUse, std::function<void()> onClose)
        : juce::DocumentWindow("NAM Tonquader", juce::Colour(0xff1b1d21),
                               juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false),
          holder(holderToUse), closeRequested(std::move(onClose))
    {
        // Put on the desktop only once its style is set: JUCE's constructor would make a native
        // window without the title-bar buttons' flags and replace it with another at once, and
        // whoever looks for the window by its name could take the first one.
        setUsingNativeTitleBar(false);
        Component::addAndMakeVisible(optionsButton);
        optionsButton.setTriggeredOnMouseDown(true);
        optionsButton.onClick = [this] { showOptions(); };
        updateContent();
        placeWindow();
        addToDesktop();
        // Centred (or kept at its stored place) once more at the size that fits the screen.
        if (auto* editor = tonquaderEditor())
        {
            editor->fitOnDisplay();
            placeWindow();
        }
        setVisible(true);
    }

    ~MainWindow() override
    {
        if (auto* settings = holder.settings.get())
        {
            settings->setValue("windowX", getX());
            settings->setValue("windowY", getY());
        }
        holder.stopPlaying();
        clearContentComponent();
    }

    void closeButtonPressed() override { closeRequested(); }

    void resized() override
    {
        juce::DocumentWindow::resized();
        optionsButton.setBounds(8, 6, 70, getTitleBarHeight() - 8);
    }

private:
    /** The processor's editor in its content, which also shows the input-mute notice and
        deletes the editor the way the processor expects. */
    void updateContent()
    {
        if (auto* processor = holder.processor.get())
        {
            auto content = std::make_unique<StandaloneContent>(*processor, holder.getMuteInputValue(),
                                                               [this] { holder.showAudioSettingsDialog(); });
            if (auto* editor = content->getEditor())
            {
                setResizable(editor->isResizable(), false);
                setContentOwned(content.release(), true);
            }
        }
    }

    TonquaderEditor* tonquaderEditor() const
    {
        if (auto* content = dynamic_cast<StandaloneContent*>(getContentComponent()))
            return dynamic_cast<TonquaderEditor*>(content->getEditor());
        return nullptr;
    }

    /** The stored position, kept on a display; else centred on the main display. */
    void placeWindow()
    {
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        const int width = getWidth();
        const int height = getHeight();
        constexpr int none = -100;
        auto* settings = holder.settings.get();
        const int x = settings != nullptr ? settings->getIntValue("windowX", none) : none;
        const int y = settings != nullptr ? settings->getIntValue("windowY", none) : none;
        if (x != none && y != none)
        {
            if (const auto* display = displays.getDisplayForRect({ x, y, width, height }))
            {
                const auto area = display->userArea;
                setBounds(juce::jlimit(area.getX(), juce::jmax(area.getX(), area.getRight() - width), x),
                          juce::jlimit(area.getY(), juce::jmax(area.getY(), area.getBottom() - height), y), width,
                          height);
                return;
            }
        }
        if (const auto* main = displays.getPrimaryDisplay())
            setBounds(main->userArea.getCentreX() - width / 2, main->userArea.getCentreY() - height / 2, width, height);
    }

    void showOptions()
    {
        juce::PopupMenu menu;
        menu.addItem(1, TRANS("Audio/MIDI Settings..."));
        menu.addSeparator();
        menu.addItem(2, TRANS("Save current state..."));
        menu.addItem(3, TRANS("Load a saved state..."));
        menu.addSeparator();
        menu.addItem(4, TRANS("Reset to default state"));
        SafePointer<MainWindow> safe(this);
        menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&optionsButton), [safe](int result) {
            if (safe != nullptr)
                safe->handleMenuResult(result);
        });
    }

    void handleMenuResult(int result)
    {
        switch (result)
        {
            case 1: holder.showAudioSettingsDialog(); break;
            case 2: holder.askUserToSaveState(); break;
            case 3: holder.askUserToLoadState(); break;
            case 4: resetToDefaultState(); break;
            default: break;
        }
    }

    void resetToDefaultState()
    {
        holder.stopPlaying();
        clearContentComponent();
        holder.deletePlugin();
        if (auto* settings = holder.settings.get())
            settings->removeValue("filterState");
        holder.createPlugin();
        updateContent();
        if (auto* editor = tonquaderEditor())
            editor->fitOnDisplay();
        holder.startPlaying();
    }

    juce::StandalonePluginHolder& holder;
    std::function<void()> closeRequested;
    juce::TextButton optionsButton { "Options" };
};

class TonquaderApplication final : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "NAM Tonquader"; }
    const juce::String getApplicationVersion() override { return "0.1.28"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        installQuitHandlers();

        juce::PropertiesFile::Options options;
        options.applicationName = "NAM Tonquader";
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        // The wrapper's file sits directly in the configuration folder, which JUCE would
        // otherwise take as ~/.config regardless of XDG_CONFIG_HOME.
        options.folderName = tq::platform::configFolder().getFullPathName();
        options.millisecondsBeforeSaving = 3000;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        // Read once by the bounded reader, which hands JUCE's holder only values from its tree.
        // A file that is refused but cannot be set aside is not read at all: this run keeps its
        // settings in the private temporary folder instead.
        settings = std::make_unique<tq::SettingsFile>(options, tq::kWrapperSettingsCap);
        if (settings->getFile() == juce::File())
        {
            options.folderName = tq::platform::privateTempFolder().getFullPathName();
            settings = std::make_unique<tq::SettingsFile>(options, tq::kWrapperSettingsCap);
        }

        // JUCE decodes "filterState" trusting its length prefix; a damaged value would crash
        // every start, so it is dropped before the holder reads it.
        if (settings->containsKey("filterState") && !tq::isMemoryBlockText(settings->getValue("filterState")))
        {
            std::fprintf(stderr, "NAM Tonquader: the saved state was damaged and has been discarded.\n");
            settings->removeValue("filterState");
            settings->saveIfNeeded();
        }

        // The holder hands its device setup to JUCE's parser, which recurses per nesting level
        // and takes time in the square of a value's length: only a value the bounded reader
        // reads, and short, reaches it. Without one the holder opens the default device. An
        // empty value is what the holder stores while no device was ever chosen: no damage.
        if (const auto setup = settings->getValue("audioSetup"); setup.isNotEmpty() && !tq::isSafeXmlValue(setup))
        {
            std::fprintf(stderr, "NAM Tonquader: the saved audio device setup was damaged and has been discarded.\n");
            settings->removeValue("audioSetup");
            settings->saveIfNeeded();
        }

        holder = std::make_unique<juce::StandalonePluginHolder>(settings.get(), false);
        tq::standalone::setInputMute(&holder->getMuteInputValue());
        tq::standalone::setDeviceStateSaver([h = holder.get()] { h->saveAudioDeviceState(); });

        // Without a display server named, JUCE's X11 layer would fall back to ":0" and open a
        // window on whatever X server runs there: it is not even asked for displays then.
        if (displayServerNamed() && juce::Desktop::getInstance().getDisplays().displays.size() > 0)
            window = std::make_unique<MainWindow>(*holder, [this] { requestQuit(); });
        else
            announceHeadless();

        startTimer(50);
    }

    void shutdown() override
    {
        stopTimer();
        saveStateOnce();
        window.reset();
        tq::standalone::setInputMute(nullptr);
        tq::standalone::setDeviceStateSaver({});
        holder.reset();
        settings->saveIfNeeded();
    }

    void systemRequestedQuit() override { requestQuit(); }

private:
    /** Saves the state, closes modal windows (asking again every 100 ms while any is left)
        and stops the message loop. */
    void requestQuit()
    {
        saveStateOnce();
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }
        quit();
    }

    void saveStateOnce()
    {
        if (stateSaved || holder == nullptr)
            return;
        holder->savePluginState();
        stateSaved = true;
    }

    void timerCallback() override
    {
        if (quitSignalled.exchange(false))
            requestQuit();
    }

    static bool displayServerNamed()
    {
        for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY" })
            if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
                return true;
        return false;
    }

    void announceHeadless()
    {
        const auto* device = holder->deviceManager.getCurrentAudioDevice();
        const juce::String where = device != nullptr ? "on " + device->getTypeName() + " \"" + device->getName() + "\""
                                                     : juce::String("without an audio device");
        const bool muted = static_cast<bool>(holder->getMuteInputValue().getValue());
        std::printf("NAM Tonquader runs without a window %s, input %s. Ctrl+C saves and quits.\n", where.toRawUTF8(),
                    muted ? "muted" : "open");
        // With no window there is no notice and no unmute button: say where the mute lives.
        if (muted)
            std::printf("The input starts muted against feedback. To open it, quit, then set \"shouldMuteInput\" "
                        "to 0 in %s (or unmute it in the window's notice).\n",
                        settings->getFile().getFullPathName().toRawUTF8());
        // What the window's status line would show as a fault at the start (a plug-in skipped
        // because it crashed the last run, a settings file set aside) has no other place here.
        if (auto* processor = dynamic_cast<TonquaderProcessor*>(holder->processor.get()))
        {
            juce::String status;
            bool isError = false;
            processor->readStatus(status, isError);
            if (isError && status.isNotEmpty())
                std::printf("NAM Tonquader: %s\n", status.toRawUTF8());
        }
        std::fflush(stdout);
    }

    // Declared before the holder, which keeps a pointer to it.
    std::unique_ptr<tq::SettingsFile> settings;
    std::unique_ptr<juce::StandalonePluginHolder> holder;
    std::unique_ptr<MainWindow> window;
    bool stateSaved = false;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new TonquaderApplication();
}

int main(int argc, char* argv[])
{
    // Before any thread starts, which setenv is not safe against: what JUCE and the hosted
    // plug-ins leave in the temporary folder goes with the run, and what killed runs left goes
    // now. Only the program takes the creation records a crash left behind.
    (void) tq::platform::useRunTempFolderForTemporaryFiles();
    tq::host::takeLeftoverCreationRecords();

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
