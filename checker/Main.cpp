// Tonquader Sonde: examines one plug-in file or identifier in its own short-lived process, so
// that a plug-in that crashes or hangs while it is loaded takes only this process down. It
// talks to the program through its command line, the one file it writes and its exit code.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace
{
enum ExitCode
{
    written = 0,
    badCommandLine = 2,
    writeFailed = 3,
    noSuchFormat = 4
};

int ping(const juce::File& answer)
{
    bool moved = false;
    {
        juce::TemporaryFile temp(answer, juce::TemporaryFile::useHiddenFile);
        {
            juce::FileOutputStream out(temp.getFile());
            if (out.openedOk())
            {
                out.writeText("ok", false, false, nullptr);
                out.flush();
            }
        }
        moved = temp.overwriteTargetFileWithTemporary();
    }
    return moved ? written : writeFailed;
}

int examine(const juce::String& formatName, const juce::String& fileOrIdentifier, const juce::File& result)
{
    const juce::ScopedJuceInitialiser_GUI messageSystem;

    // The program's own formats in its order: VST3, then LV2 (no Audio Unit hosting on Linux).
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    juce::AudioPluginFormat* format = nullptr;
    for (auto* f : manager.getFormats())
        if (format == nullptr && f->getName() == formatName)
            format = f;
    if (format == nullptr)
        return noSuchFormat;

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile(found, fileOrIdentifier);

    juce::XmlElement root("PLUGINS");
    for (auto* description : found)
        root.addChildElement(description->createXml().release());

    juce::TemporaryFile temp(result);
    bool ok = false;
    {
        juce::FileOutputStream out(temp.getFile());
        if (!out.openedOk())
            return writeFailed;
        root.writeTo(out);
        out.flush();
        ok = out.getStatus().wasOk();
    }
    const bool moved = ok && temp.overwriteTargetFileWithTemporary();
    return moved ? written : writeFailed;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    if (args.size() < 2 || (args.size() == 2 && args[0] != "--ping"))
        return badCommandLine;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (args.size() == 2)
        return ping(cwd.getChildFile(args[1]));
    return examine(args[0], args[1], cwd.getChildFile(args[2]));
}
