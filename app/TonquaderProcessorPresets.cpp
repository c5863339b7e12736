// Preset files: the project state without the window's view and the MIDI map, as XML text.
#include "app/TonquaderProcessor.h"

#include "base/FileWrite.h"
#include "base/I18n.h"
#include "base/OutsideText.h"

namespace
{
// Looks at direct children only and returns null if none matches; the element still belongs to
// root.
juce::XmlElement* firstChildIgnoringCase(juce::XmlElement& root, const juce::String& tag)
{
    for (auto* child : root.getChildIterator())
        if (child->getTagName().equalsIgnoreCase(tag))
            return child;
    return nullptr;
}
} // namespace

// Refuses a file that is no XML, has another root tag or lacks a Chain, before anything is
// applied. On these paths error is filled; on success it is not touched.
void TonquaderProcessor::loadPreset(const juce::File& file, juce::String& error)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto preset = tq::outside::parseXmlFile(file);
    const auto treeType = parameters.state.getType().toString();
    if (preset == nullptr || !preset->getTagName().equalsIgnoreCase(treeType)
        || firstChildIgnoringCase(*preset, "Chain") == nullptr)
    {
        error = i18n::tr("Kein Tonquader-Preset: {0}", { file.getFileName() });
        setStatus(error, true);
        sendChangeMessage();
        return;
    }

    // The window keeps its view across the load.
    juce::MemoryBlock wrapped;
    try
    {
        juce::MemoryBlock current;
        // The running state is taken only for its View element, which replaces the one in the
        // preset.
        getStateInformation(current);
        if (const auto now = getXmlFromBinary(current.getData(), static_cast<int>(current.getSize())))
        {
            if (auto* oldView = firstChildIgnoringCase(*preset, "View"))
                preset->removeChildElement(oldView, true);
            // The document takes ownership of the copy.
            if (const auto* view = now->getChildByName("View"))
                preset->addChildElement(new juce::XmlElement(*view));
        }
        // The low-latency mode belongs to the machine, not to the preset.
        firstChildIgnoringCase(*preset, "Chain")->setAttribute("lowLatency", engine.lowLatency ? "1" : "0");
        // setStateInformation expects the binary form in which the host stores a project, so the
        // edited document is wrapped the same way.
        copyXmlToBinary(*preset, wrapped);
    }
    catch (const std::exception&)
    {
        // Out of memory for a copy of the document: nothing was applied.
        error = i18n::tr("Kein Tonquader-Preset: {0}", { file.getFileName() });
        setStatus(error, true);
        sendChangeMessage();
        return;
    }
    preset.reset();

    stampEdit();
    presetLoading = true;
    setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getSize()));
    presetLoading = false;

    // Set after the state is applied, since that state carries the window's previous View.
    view.preset = file.getFullPathName();
    const auto& blocks = engine.chain;
    const auto amp =
        std::find_if(blocks.begin(), blocks.end(), [](const tq::BlockDesc& b) { return b.type == tq::Amp; });
    // The first amplifier is selected, else the first block, else -1 for an empty chain.
    view.selected = amp != blocks.end() ? amp->slot : (blocks.empty() ? -1 : blocks.front().slot);

    juce::String text;
    bool isError = false;
    // Applying the state may have left an error in the status; the success text must not cover it.
    readStatus(text, isError);
    if (!isError)
        setStatus(i18n::tr("Preset geladen: {0}", { file.getFileNameWithoutExtension() }), false);
    sendChangeMessage();
}

// Returns true and sets written only once the file is in place. Since the extension is forced to
// .tonq, written can differ from chosen.
bool TonquaderProcessor::savePreset(const juce::File& chosen, juce::File& written)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (chosen.getFullPathName().isEmpty())
        return false;
    const auto target = chosen.withFileExtension("tonq");

    juce::MemoryBlock state;
    getStateInformation(state);
    const auto document = getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    if (document == nullptr)
    {
        setStatus(i18n::tr("Preset lässt sich nicht erstellen"), true);
        return false;
    }
    state.reset();
    // The window's view and the controller map stay out of the file, so sharing a preset does not
    // carry them along.
    for (const auto* tag : { "View", "Midi" })
        if (auto* child = firstChildIgnoringCase(*document, tag))
            document->removeChildElement(child, true);
    document->setAttribute("tonquaderPreset", "1");

    target.getParentDirectory().createDirectory();
    // JUCE's bytes, through the checked write: a full disk keeps an existing preset whole
    // (JUCE's own file writer renames a cut file over it).
    juce::MemoryOutputStream bytes;
    document->writeTo(bytes, {});
    if (!tq::replaceFileChecked(target, bytes.getData(), bytes.getDataSize()))
    {
        setStatus(i18n::tr("Preset lässt sich nicht speichern: {0}", { target.getFullPathName() }), true);
        return false;
    }
    // Only after a successful write, so a failed save leaves the window showing the previous
    // preset.
    view.preset = target.getFullPathName();
    setStatus(i18n::tr("Preset gespeichert: {0}", { target.getFileNameWithoutExtension() }), false);
    sendChangeMessage();
    written = target;
    return true;
}
