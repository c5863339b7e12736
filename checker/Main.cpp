// Tonquader Sonde: examines one plug-in file or identifier in its own short-lived process, so
// that a plug-in that crashes or hangs while it is loaded, created or run takes only this
// process down. It talks to the program through its command line, the one file it writes and
// its exit code.
#include "base/StrictUtf8.h"
#include "base/Utf8Repair.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <lilv/lilv.h>

#include <algorithm>
#include <dlfcn.h>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/utsname.h>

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

/** Runs what the program will run of the plug-in: creation as a restored project does it, one
    block of silence, its state, release. Describing alone runs no plug-in code for some formats
    (LV2 reads only data files), so a plug-in that crashes or hangs on creation or at its first
    block has to do it here, before any result exists. False, with the format's reason in
    `error`, when the format could not create it (a library that is missing or does not hold
    the plug-in described): the program could not open it either. */
bool exercise(juce::AudioPluginFormat& format, const juce::PluginDescription& description, juce::String& error)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    auto instance = format.createInstanceFromDescription(description, sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        if (error.isEmpty())
            error = "no instance";
        return false;
    }
    instance->prepareToPlay(sampleRate, blockSize);
    juce::AudioBuffer<float> buffer(
        std::max(1, std::max(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels())), blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    instance->processBlock(buffer, midi);
    juce::MemoryBlock state;
    instance->getStateInformation(state);
    instance->releaseResources();
    return true;
}

/** The folder of the bundle that declares an LV2 plug-in, read from the data files of the
    bundles in the format's folders and `lv2Folder` (no plug-in code runs); empty when none
    does. The program keeps it to notice when the bundle changes. */
juce::String lv2BundleOf(juce::AudioPluginFormat& format, const juce::String& uri, const juce::File& lv2Folder)
{
    LilvWorld* world = lilv_world_new();
    if (world == nullptr)
        return {};
    juce::Array<juce::File> folders;
    const auto own = format.getDefaultLocationsToSearch();
    for (int i = 0; i < own.getNumPaths(); ++i)
        folders.addIfNotAlreadyThere(own[i]);
    if (lv2Folder != juce::File())
        folders.addIfNotAlreadyThere(lv2Folder);
    for (const auto& folder : folders)
        for (const auto& bundle : folder.findChildFiles(juce::File::findDirectories, false, "*.lv2"))
        {
            const auto path = juce::File::addTrailingSeparator(bundle.getFullPathName());
            if (LilvNode* node = lilv_new_file_uri(world, nullptr, path.toRawUTF8()))
            {
                lilv_world_load_bundle(world, node);
                lilv_node_free(node);
            }
        }
    juce::String found;
    if (LilvNode* node = lilv_new_uri(world, uri.toRawUTF8()))
    {
        if (const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node))
            if (char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)), nullptr))
            {
                found = juce::File(juce::String::fromUTF8(path)).getFullPathName();
                lilv_free(path);
            }
        lilv_node_free(node);
    }
    lilv_world_free(world);
    return found;
}

/** Why a VST3 bundle's library does not load (the loader's own words, such as a dependency that
    is not installed); empty when it loads. The library is the one JUCE's VST3 format opens,
    "Contents/<machine>-linux/<bundle name>.so", opened the way it opens it. JUCE says nothing
    when it cannot, and lists no plug-in. */
juce::String vst3LibraryError(const juce::String& bundlePath)
{
    struct utsname names = {};
    if (uname(&names) != 0)
        return {};
    const juce::File bundle(bundlePath);
    const auto library = bundle.getChildFile("Contents")
                             .getChildFile(juce::String(names.machine) + "-linux")
                             .getChildFile(bundle.getFileNameWithoutExtension() + ".so");
    if (void* handle = dlopen(library.getFullPathName().toRawUTF8(), RTLD_LOCAL | RTLD_NOW))
    {
        dlclose(handle);
        return {};
    }
    // The loader's text holds file names from the library, which need be no UTF-8.
    const char* said = dlerror();
    std::string reason = said != nullptr ? said : "";
    if (reason.empty())
        return "cannot load " + library.getFullPathName();
    if (!tq::outside::isStrictUtf8(reason.data(), reason.size()))
        for (auto& c : reason)
            if (static_cast<unsigned char>(c) >= 0x80)
                c = '?';
    return juce::String::fromUTF8(reason.data(), static_cast<int>(reason.size()));
}

int examine(const juce::String& formatName, const juce::String& fileOrIdentifier, const juce::File& result,
            const juce::File& lv2Folder)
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

    // An LV2 bundle outside the standard folders is found only with its folder on the search
    // path.
    if (formatName == "LV2" && lv2Folder != juce::File())
    {
        juce::FileSearchPath path; // added whole: the text form would split a name at ';'
        path.add(lv2Folder);
        (void) format->searchPathsForPlugins(path, true, true);
    }

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile(found, fileOrIdentifier);
    juce::StringArray errors; // per description; empty for one that opened
    for (auto* description : found)
    {
        juce::String error;
        errors.add(exercise(*format, *description, error) ? juce::String() : error);
    }

    // JUCE's LV2 host copies lilv's UTF-8 texts one byte per character; the list gets them
    // decoded. Creating the instance above needed the description as the format gave it.
    if (formatName == "LV2")
        for (auto* description : found)
            for (auto* text : { &description->name, &description->descriptiveName, &description->manufacturerName })
                *text = tq::text::decodeByteCopiedUtf8(*text);

    // One that could not be opened is written under another name, with the format's reason:
    // the program lists only "PLUGIN" elements, and one that knows no other passes over it.
    juce::XmlElement root("PLUGINS");
    // A VST3 bundle whose library does not load describes nothing; it is reported as one that
    // could not be opened, named by its bundle, as an LV2 plug-in whose library fails is.
    if (found.isEmpty() && formatName == "VST3" && format->fileMightContainThisPluginType(fileOrIdentifier))
        if (const auto reason = vst3LibraryError(fileOrIdentifier); reason.isNotEmpty())
        {
            juce::PluginDescription bundle;
            bundle.name = juce::File(fileOrIdentifier).getFileNameWithoutExtension();
            bundle.descriptiveName = bundle.name;
            bundle.pluginFormatName = formatName;
            bundle.fileOrIdentifier = fileOrIdentifier;
            auto element = bundle.createXml();
            element->setTagName("UNOPENED");
            element->setAttribute("error", reason);
            root.addChildElement(element.release());
        }
    for (int i = 0; i < found.size(); ++i)
    {
        auto element = found[i]->createXml();
        if (errors[i].isNotEmpty())
        {
            element->setTagName("UNOPENED");
            element->setAttribute("error", errors[i]);
        }
        else if (formatName == "LV2")
        {
            if (const auto bundle = lv2BundleOf(*format, found[i]->fileOrIdentifier, lv2Folder); bundle.isNotEmpty())
                element->setAttribute("bundle", bundle);
        }
        root.addChildElement(element.release());
    }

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
    // Memory the plug-in is given, or gives back, is filled with a pattern instead of whatever
    // was there: a plug-in that frees or follows a pointer it never set (some of Debian's swh
    // plug-ins do when JUCE's LV2 host rebuilds an instance that was never activated) then
    // crashes here at every check, not only at some, and is skipped every time.
    (void) mallopt(M_PERTURB, 0x55);

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    if (args.size() < 2 || (args.size() == 2 && args[0] != "--ping"))
        return badCommandLine;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (args.size() == 2)
        return ping(cwd.getChildFile(args[1]));
    return examine(args[0], args[1], cwd.getChildFile(args[2]),
                   args.size() > 3 && args[3].isNotEmpty() ? cwd.getChildFile(args[3]) : juce::File());
}
