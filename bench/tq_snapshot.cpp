// tq_snapshot: paints the main window into a PNG file, built as the program builds it: the
// processor, a restored project state, then the editor, in a fresh private settings folder.
//
//   tq_snapshot [--state FILE] [--lang CODE] [--scale S] [--width W] --out FILE.png
//
// FILE holds the bytes of a saved project state; CODE is one of de, en, es, fr, zh, hi, ru
// (default de); W is 1240 (side panel closed), 1330 (file browser) or 1600 (catalogue); S is
// the view scale, 0.25 to 4 (default the restored view's, else 1). Given options override the
// restored view. Pending file loads are waited for, at most 20 seconds. The picture is
// round(W·S) × round(820·S) pixels.
//
// Exit status: 0 written; 1 bad arguments, an unreadable state file or an unwritable output;
// 2 a state the processor refuses.
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "base/OutsideText.h"
#include "base/platform/Platform.h"
#include "ui/window/TonquaderEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace
{
constexpr int kBadArguments = 1;
constexpr int kRefused = 2;

const char* const kUsage = "usage: tq_snapshot [--state FILE] [--lang CODE] [--scale S] [--width W] --out FILE.png";

struct Options
{
    std::string state, lang { "de" }, out;
    std::optional<double> scale;
    std::optional<int> width;
};

bool parse(int argc, char** argv, Options& o, std::string& error)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string key = argv[i];
        if (i + 1 >= argc)
        {
            error = "missing value after " + key;
            return false;
        }
        const std::string value = argv[++i];
        if (key == "--state")
            o.state = value;
        else if (key == "--lang")
            o.lang = value;
        else if (key == "--out")
            o.out = value;
        else if (key == "--scale" || key == "--width")
        {
            std::size_t used = 0;
            double number = 0.0;
            try
            {
                number = std::stod(value, &used);
            }
            catch (const std::exception&)
            {
                used = 0;
            }
            if (used == 0 || used != value.size() || !std::isfinite(number))
            {
                error = key + ": not a number: " + value;
                return false;
            }
            if (key == "--scale")
            {
                if (number < 0.25 || number > 4.0)
                {
                    error = "--scale must lie within 0.25 and 4";
                    return false;
                }
                o.scale = number;
            }
            else
            {
                if (number != 1240.0 && number != 1330.0 && number != 1600.0)
                {
                    error = "--width must be 1240, 1330 or 1600";
                    return false;
                }
                o.width = int(number);
            }
        }
        else
        {
            error = "unknown option " + key;
            return false;
        }
    }
    bool known = false;
    for (const auto lang : i18n::allLanguages)
        known = known || i18n::code(lang) == juce::String(o.lang);
    if (!known)
    {
        error = "--lang must be one of de, en, es, fr, zh, hi, ru";
        return false;
    }
    if (o.out.empty())
    {
        error = "--out is required";
        return false;
    }
    return true;
}

/** A fresh settings folder only this user can enter, so nothing of the user's own settings
    reaches the picture and nothing is written into them. */
juce::File privateSettingsFolder()
{
    std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getChildFile("tq-snapshot-XXXXXX")
                              .getFullPathName()
                              .toStdString();
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    return juce::File(pattern);
}

int run(const Options& o)
{
    juce::MemoryBlock state;
    if (!o.state.empty())
    {
        const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(o.state));
        if (!file.existsAsFile() || !file.loadFileAsData(state))
        {
            std::cerr << "cannot read the state file " << o.state << "\n";
            return kBadArguments;
        }
    }

    i18n::setPreference(juce::String(o.lang));
    TonquaderProcessor processor;
    if (!o.state.empty())
    {
        // The processor ignores a state that is no wrapped document of its parameter tree.
        const auto xml = tq::outside::unwrapBinary(state.getData(), state.getSize());
        if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(processor.parameters.state.getType().toString()))
        {
            std::cerr << "the state was refused\n";
            return kRefused;
        }
        processor.setStateInformation(state.getData(), int(state.getSize()));
    }
    processor.prepareToPlay(48000.0, 256);

    auto& view = processor.view;
    if (o.width)
    {
        view.browser = *o.width != 1240;
        view.browserTab = *o.width == 1600;
    }
    const double scale = o.scale ? *o.scale : (view.scale > 0.0f ? double(view.scale) : 1.0);
    view.scale = float(scale);

    // Loads finish on the message thread.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    const auto busy = [&processor] {
        if (processor.engine.pendingLoads.load() > 0)
            return true;
        for (const auto& flag : processor.engine.loading)
            if (flag.load())
                return true;
        return false;
    };
    while (busy() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);

    int status = 0;
    {
        auto editor = std::make_unique<TonquaderEditor>(processor);
        const int width = TonquaderEditor::canvasWidth(processor);
        editor->setSize(juce::roundToInt(width * scale), juce::roundToInt(TonquaderEditor::canvasHeight * scale));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20); // change messages of the restore
        editor->refresh();

        juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        {
            juce::Graphics g(image);
            editor->paintEntireComponent(g, true);
        }
        const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(o.out));
        out.deleteFile();
        juce::FileOutputStream stream(out);
        juce::PNGImageFormat png;
        bool written = stream.openedOk() && png.writeImageToStream(image, stream);
        if (written)
        {
            stream.flush();
            written = stream.getStatus().wasOk();
        }
        if (!written)
        {
            std::cerr << "cannot write " << o.out << "\n";
            status = kBadArguments;
        }
    }
    processor.releaseResources();
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: a restored plug-in's temporary files go with this run.
    (void) tq::platform::useRunTempFolderForTemporaryFiles();
    Options options;
    std::string error;
    if (!parse(argc, argv, options, error))
    {
        std::cerr << error << "\n" << kUsage << "\n";
        return kBadArguments;
    }
    const auto settings = privateSettingsFolder();
    if (settings == juce::File())
    {
        std::cerr << "cannot make a private settings folder\n";
        return kBadArguments;
    }
    int status = kBadArguments;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        status = run(options);
        juce::Typeface::clearTypefaceCache();
    }
    settings.deleteRecursively();
    return status;
}
