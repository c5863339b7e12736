#include "host/HostPluginFactory.h"

#include "base/I18n.h"
#include "host/CrashGuard.h"
#include "host/Host.h"
#include "host/Scanner.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace tq::host
{
namespace
{
/** A plug-in the checker put on the blacklist crashed or hung while it was loaded; creating it
    in this process would take the program down, so it counts as not found. */
bool blacklisted(const juce::String& fileOrIdentifier)
{
    return known().getBlacklistedFiles().contains(fileOrIdentifier);
}

bool pathExists(const juce::String& fileOrIdentifier)
{
    if (fileOrIdentifier.startsWithChar('~'))
        return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
            .getChildFile(fileOrIdentifier.substring(1).trimCharactersAtStart("/"))
            .exists();
    return juce::File(fileOrIdentifier).exists();
}

/** The description to create for a stored one: an exact entry of the known list, else the same
    plug-in by name (preferring the stored format), else the stored one when its file still
    exists. False when none is usable. */
bool findDescription(const juce::PluginDescription& stored, juce::PluginDescription& found)
{
    juce::Array<juce::PluginDescription> entries;
    for (const auto& type : known().getTypes())
        if (!blacklisted(type.fileOrIdentifier))
            entries.add(type);

    for (const auto& e : entries)
        if (e.fileOrIdentifier == stored.fileOrIdentifier && e.deprecatedUid == stored.deprecatedUid
            && e.uniqueId == stored.uniqueId)
        {
            found = e;
            return true;
        }

    const juce::PluginDescription* first = nullptr;
    const juce::PluginDescription* sameFormat = nullptr;
    for (const auto& e : entries)
        if (e.name == stored.name && e.manufacturerName == stored.manufacturerName)
        {
            if (first == nullptr)
                first = &e;
            if (e.pluginFormatName == stored.pluginFormatName)
                sameFormat = &e;
        }
    if (sameFormat != nullptr || first != nullptr)
    {
        found = sameFormat != nullptr ? *sameFormat : *first;
        return true;
    }

    const auto& id = stored.fileOrIdentifier;
    if (id.isEmpty() || blacklisted(id))
        return false;
    if (isAbsolutePath(id) && !pathExists(id))
        return false;
    for (auto* format : formats().getFormats())
        if (format->getName() == stored.pluginFormatName && format->doesPluginStillExist(stored))
        {
            found = stored;
            return true;
        }
    return false;
}

/** Creates a plug-in with the creation record naming it until the engine's callback, which
    installs and prepares the instance, has returned. */
void createGuarded(const juce::PluginDescription& description, double rate, int block, PluginFactory::Created created)
{
    const int ticket = beginCreation(description);
    formats().createPluginInstanceAsync(
        description, rate, block,
        [ticket, created = std::move(created)](std::unique_ptr<juce::AudioPluginInstance> instance,
                                               const juce::String& error) {
            struct EndCreation
            {
                int ticket;
                ~EndCreation() { endCreation(ticket); }
            } end { ticket };
            created(std::move(instance), error);
        });
}

/** Why a check of one plug-in's file skipped it: the format's reason when it could not be
    opened (that of the plug-in asked for, else that of the file), else that it crashed. */
juce::String whySkipped(const Scanner& scanner, const juce::StringArray& failed, const juce::String& wanted)
{
    const bool allUnopened = std::all_of(failed.begin(), failed.end(),
                                         [&](const juce::String& name) { return scanner.unopened.contains(name); });
    if (!allUnopened || scanner.openErrors.isEmpty())
        return i18n::tr("Abgestürzt und übersprungen: {0}", { failed.joinIntoString(", ") });
    // Each line is "name: reason"; a VST3 file that did not load is named by its bundle.
    juce::StringArray names { wanted };
    names.addArray(failed);
    for (const auto& name : names)
        for (const auto& line : scanner.openErrors)
            if (line.startsWith(name + ": "))
                return line.substring(name.length() + 2);
    return scanner.openErrors[0];
}

/** Plug-ins whose files changed since they were checked go through the checker again before
    they are created; creations of the same plug-in asked for meanwhile wait for the same
    check. */
class Rechecks
{
public:
    struct Waiting
    {
        juce::PluginDescription description;
        double rate;
        int block;
        PluginFactory::Created created;
    };

    void checkThenCreate(juce::AudioPluginFormat& format, Waiting waiting)
    {
        const auto key = waiting.description.pluginFormatName + "\n" + waiting.description.fileOrIdentifier;
        if (auto running = checks.find(key); running != checks.end())
        {
            running->second.waiting.push_back(std::move(waiting));
            return;
        }
        auto& check = checks[key];
        check.scanner = std::make_unique<Scanner>();
        Scanner::Job job { &format, waiting.description.fileOrIdentifier, {} };
        // An LV2 bundle in a folder the user chose is found by the checker only with that folder.
        if (const auto kept = checkedFilesOf(waiting.description); kept.has_value())
            if (lv2Folders().contains(kept->where.getParentDirectory()))
                job.lv2Folder = kept->where.getParentDirectory();
        check.scanner->jobs.push_back(job);
        check.scanner->typesAtBegin = known().getNumTypes();
        check.waiting.push_back(std::move(waiting));
        check.scanner->onFinished = [this, key](int, const juce::StringArray& failed) {
            // The scanner is still inside its timer here; it goes once this call has returned.
            juce::MessageManager::callAsync([this, key, failed] { finish(key, failed); });
        };
        check.scanner->run();
    }

private:
    struct Check
    {
        std::unique_ptr<Scanner> scanner;
        std::vector<Waiting> waiting;
    };

    void finish(const juce::String& key, const juce::StringArray& failed)
    {
        const auto found = checks.find(key);
        if (found == checks.end())
            return;
        auto waiting = std::move(found->second.waiting);
        // Without a working checker the plug-in is created as it was before it changed; the
        // creation record still guards the next start.
        const bool unchecked = found->second.scanner->error.isNotEmpty();
        const auto scanner = std::move(found->second.scanner);
        checks.erase(found);
        for (auto& w : waiting)
        {
            juce::PluginDescription listed;
            if (!failed.isEmpty() && !unchecked)
                w.created(nullptr, whySkipped(*scanner, failed, w.description.name));
            else if (unchecked)
                createGuarded(w.description, w.rate, w.block, std::move(w.created));
            else if (findDescription(w.description, listed))
                createGuarded(listed, w.rate, w.block, std::move(w.created));
            else
                w.created(nullptr, {});
        }
    }

    std::map<juce::String, Check> checks;
};

class KnownListFactory final : public PluginFactory
{
public:
    bool find(const juce::PluginDescription& stored, juce::PluginDescription& found) override
    {
        handleLeftoverCreationRecord();
        return findDescription(stored, found);
    }

    void create(const juce::PluginDescription& description, double rate, int block, Created created) override
    {
        handleLeftoverCreationRecord();
        // A plug-in whose files are away (a disk not mounted) is not found, as it would be
        // without the list; it stays listed and is created again once they are back.
        const auto kept = checkedFilesOf(description);
        const auto& id = description.fileOrIdentifier;
        if ((kept.has_value() && !kept->where.exists()) || (isAbsolutePath(id) && !pathExists(id)))
        {
            created(nullptr, {});
            return;
        }
        if (changedSinceChecked(description))
            if (auto* format = formatNamed(formats(), description.pluginFormatName))
            {
                rechecks->checkThenCreate(*format, { description, rate, block, std::move(created) });
                return;
            }
        createGuarded(description, rate, block, std::move(created));
    }

private:
    // Kept to the end of the process: a scanner is a timer, which must not outlive the
    // message system that static destruction may already have taken down.
    Rechecks* rechecks = new Rechecks();
};
} // namespace

PluginFactory& pluginFactory()
{
    static KnownListFactory factory;
    return factory;
}
} // namespace tq::host
