// Amplifier models: building a model file into a resource (any thread), the loader job on the
// pool's thread, the delivery of its result on the message thread and the installation into a
// slot with the parametric control layouts.
#include "engine/AmpEngine.h"

#include "base/I18n.h"
#include "engine/NamResource.h"
#include "engine/ParamNet.h"
#include "engine/SlotIndex.h"
#include "model/a2_fast.h"
#include "model/get_dsp.h"
#include "model/model_text.h"
#include "model/parametric/pnam.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace tq
{
namespace
{
// A null flag means the build cannot be cancelled, as in the overload that builds at the engine's
// current rate.
bool stopped(const std::atomic<bool>* stillAlive) noexcept
{
    return stillAlive != nullptr && !stillAlive->load();
}

juce::String modelFailure(const char* detail)
{
    return i18n::tr("Modell lässt sich nicht laden: {0}", { juce::String::fromUTF8(detail) });
}

/** Ids of the parametric controls as effect parameters, in control order. */
constexpr const char* kControlKeys[kBlockParams] = { "m1", "m2", "m3", "m4",  "m5",  "m6",
                                                     "m7", "m8", "m9", "m10", "m11", "m12" };

/** Identity of a control layout: name, range and choices of each control in order. The
    numbers are written as juce::String writes a double, so equal layouts give equal keys. */
juce::String layoutKey(const std::vector<pnam::Control>& controls)
{
    // Choices are part of the key, so two switches with the same name and range but different
    // positions get separate layouts. The default value is not part of it.
    juce::String key;
    for (const auto& c : controls)
    {
        key << juce::String::fromUTF8(c.name.c_str()) << ":" << juce::String(static_cast<double>(c.min)) << ":"
            << juce::String(static_cast<double>(c.max));
        for (const auto& choice : c.choices)
            key << ":" << juce::String::fromUTF8(choice.c_str());
        key << "|";
    }
    return key;
}

// Expects at most kBlockParams controls, because each index is looked up in kControlKeys; buildNam
// cuts the list to that length. The layout owns the texts its specs point to, so it must live as
// long as the specs are in use.
std::unique_ptr<AmpEngine::ParamLayout> makeLayout(const juce::String& key, const std::vector<pnam::Control>& controls)
{
    auto layout = std::make_unique<AmpEngine::ParamLayout>();
    layout->key = key;
    // The descriptions point into these lists: both are complete before the first pointer is
    // taken, so no later growth can move what they point to.
    layout->names.reserve(controls.size());
    layout->choices.reserve(controls.size());
    for (const auto& c : controls)
    {
        layout->names.push_back(c.name);
        layout->choices.push_back(c.choices);
    }
    layout->specs.reserve(controls.size());
    for (std::size_t i = 0; i < controls.size(); ++i)
    {
        const auto& c = controls[i];
        fx::ParamSpec spec;
        spec.key = kControlKeys[i];
        spec.label = layout->names[i].c_str();
        spec.min = c.min;
        spec.max = c.max;
        // The file's default may lie outside its range, and the bounds may be reversed. With min
        // 10, max 0 and default 12, the clamp runs from 0 to 10 and gives 10.
        spec.def = std::clamp(c.def, std::min(c.min, c.max), std::max(c.min, c.max));
        spec.centre = 0.0f;
        spec.unit = c.isSwitch ? fx::unit::choice : fx::unit::number;
        // The pointers go to the strings stored in the layout, not to those in the controls
        // argument, which may be gone later.
        if (c.isSwitch)
            for (const auto& choice : layout->choices[i])
                spec.choices.push_back(choice.c_str());
        spec.literal = true;
        layout->specs.push_back(std::move(spec));
    }
    return layout;
}
} // namespace

// A value that is not an object, a missing key and a value of another type all give an empty
// string, so odd metadata does not stop a model from loading.
juce::String AmpEngine::jsonString(const nlohmann::json& value, const char* key)
{
    if (!value.is_object())
        return {};
    const auto found = value.find(key);
    if (found == value.end() || !found->is_string())
        return {};
    return juce::String::fromUTF8(found->get_ref<const std::string&>().c_str());
}

// On false, out keeps its earlier value, so callers can set a default beforehand.
bool AmpEngine::jsonNumber(const nlohmann::json& value, const char* key, double& out)
{
    if (!value.is_object())
        return false;
    const auto found = value.find(key);
    if (found == value.end() || !found->is_number())
        return false;
    out = found->get<double>();
    return true;
}

std::shared_ptr<AmpEngine::NamResource> AmpEngine::buildNam(const juce::File& file, juce::String& error,
                                                            float quality) const
{
    // Without a flag the build runs to its end, using the rate and block size the engine has at
    // the moment of the call.
    return buildNam(file, error, quality, chainRate.load(), chainBlock.load(), nullptr);
}

// Works from its arguments alone, which is why the loader job can call it without an engine
// pointer. There are three outcomes: a prepared resource, null with an error text, or null with
// the error untouched when stillAlive turned false. The flag is tested between the long steps, so
// a step already running is finished first.
std::shared_ptr<AmpEngine::NamResource> AmpEngine::buildNam(const juce::File& file, juce::String& error, float quality,
                                                            double rate, int blockSize,
                                                            const std::atomic<bool>* stillAlive)
{
    if (stopped(stillAlive))
        return nullptr;

    juce::MemoryBlock bytes;
    // An empty file is treated like an unreadable one, before the parser sees it.
    if (file.getFullPathName().isEmpty() || !file.existsAsFile() || !file.loadFileAsData(bytes) || bytes.getSize() == 0)
    {
        error = i18n::tr("Datei nicht lesbar");
        return nullptr;
    }
    if (stopped(stillAlive))
        return nullptr;

    // The weights go straight into floats, without a JSON value per weight.
    nam::ModelText text;
    try
    {
        const auto* begin = static_cast<const char*>(bytes.getData());
        text = nam::parse_model_text_for_load(begin, begin + bytes.getSize());
    }
    catch (const std::exception& e)
    {
        error = i18n::tr("Keine gültige .nam-Datei ({0})", { juce::String::fromUTF8(e.what()) });
        return nullptr;
    }
    // The parsed text no longer needs the raw bytes, so they are freed before the model itself
    // takes memory.
    bytes.reset();
    const nlohmann::json& document = text.document;
    if (!document.is_object())
    {
        error = i18n::tr("Keine gültige .nam-Datei ({0})", { "the top level is not a JSON object" });
        return nullptr;
    }
    if (stopped(stillAlive))
        return nullptr;

    auto resource = std::make_shared<NamResource>();
    ModelInfo& info = resource->info;
    // A named object rather than a temporary, because metadata is a reference and must have
    // something to refer to when the file has no such section.
    const nlohmann::json noMetadata = nlohmann::json::object();
    const auto metaFound = document.find("metadata");
    const nlohmann::json& metadata = metaFound != document.end() ? *metaFound : noMetadata;

    // Everything wanted from document and metadata is read before the model is built: both refer
    // into text, which is moved away below.
    info.file = file.getFullPathName();
    info.name = jsonString(metadata, "name");
    // A model without a name in its metadata is shown under its file name.
    if (info.name.isEmpty())
        info.name = file.getFileNameWithoutExtension();
    info.version = jsonString(document, "version");
    info.modeledBy = jsonString(metadata, "modeled_by");
    info.gear = (jsonString(metadata, "gear_make") + " " + jsonString(metadata, "gear_model")).trim();
    info.gearType = jsonString(metadata, "gear_type");
    info.fullRig = info.gearType.containsIgnoreCase("cab");

    const juce::String architecture = jsonString(document, "architecture");
    // A container counts as A2 by its name alone. A WaveNet has to have its config examined, and
    // if that examination throws it is treated as A1.
    bool a2 = architecture == "SlimmableContainer";
    if (!a2 && architecture == "WaveNet" && document.contains("config"))
    {
        try
        {
            a2 = nam::wavenet::a2_fast::is_a2_shape(document.at("config"), nullptr);
        }
        catch (const std::exception&)
        {
            a2 = false;
        }
    }
    info.a2 = a2;
    info.architecture = a2                          ? juce::String("A2")
                        : architecture == "WaveNet" ? juce::String("WaveNet (A1)")
                                                    : architecture;

    double fileRate = 0.0;
    // A missing, zero or negative rate falls back to 48000. If the finished model states a rate of
    // its own, that value replaces this one further down.
    info.sampleRate = jsonNumber(document, "sample_rate", fileRate) && fileRate > 0.0 ? fileRate : 48000.0;
    // A first value from the metadata; the finished model's own answer replaces it below. The
    // input level is not asked again and stays as read here.
    info.hasLoudness = jsonNumber(metadata, "loudness", info.loudness);
    info.hasInputLevel = jsonNumber(metadata, "input_level_dbu", info.inputLevelDbu);

    if (pnam::isParametric(document))
    {
        std::string loadError;
        auto parametric = pnam::load(std::move(text), loadError);
        if (parametric == nullptr)
        {
            error = i18n::tr("Parametrisches Modell lässt sich nicht laden: {0}",
                             { juce::String::fromUTF8(loadError.c_str()) });
            return nullptr;
        }
        const auto& controls = parametric->controls();
        // A block has kBlockParams parameters, so controls beyond that number get no knob. A
        // shorter list is taken whole.
        resource->controls.assign(
            controls.begin(),
            controls.begin() + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(controls.size()), kBlockParams));
        // These values are read now because parametric is empty once it has been moved into the
        // ParamNet.
        const bool hasLoudness = parametric->hasLoudness();
        const double loudness = parametric->loudness();
        const bool hasInputLevel = parametric->hasInputLevel();
        const double inputLevel = parametric->inputLevelDbu();
        const double expectedRate = parametric->expectedSampleRate();
        // A plain pointer without ownership, taken before the move. It also serves installNam as
        // the sign that the model is parametric.
        resource->pnam = parametric.get();
        auto net = std::make_unique<ParamNet>(std::move(parametric), expectedRate);
        if (hasLoudness)
            net->SetLoudness(loudness);
        if (hasInputLevel)
            net->SetInputLevel(inputLevel);
        resource->model = std::move(net);
        info.parametric = true;
        info.numControls = static_cast<int>(resource->controls.size());
    }
    else
    {
        try
        {
            resource->model = nam::get_dsp(std::move(text));
        }
        catch (const std::exception& e)
        {
            error = modelFailure(e.what());
            return nullptr;
        }
    }
    // Drops whatever the loaders left in the text; document and metadata must not be used from
    // here on.
    text = nam::ModelText();

    if (resource->model == nullptr)
    {
        error = i18n::tr("Modell lässt sich nicht laden");
        return nullptr;
    }
    // Models with more than one input or output channel are refused before any preparation is
    // spent on them.
    if (resource->model->NumInputChannels() != 1 || resource->model->NumOutputChannels() != 1)
    {
        error = i18n::tr("Nur Modelle mit einem Ein- und Ausgang werden unterstützt");
        return nullptr;
    }

    if (resource->model->GetExpectedSampleRate() > 0.0)
        info.sampleRate = resource->model->GetExpectedSampleRate();
    info.hasLoudness = resource->model->HasLoudness();
    if (info.hasLoudness)
        info.loudness = resource->model->GetLoudness();

    if (auto* slimmable = dynamic_cast<nam::SlimmableModel*>(resource->model.get()))
    {
        // Points into the object that model owns, so it is valid as long as the resource keeps
        // that model.
        resource->slimmable = slimmable;
        info.slimmable = true;
        info.sizeBreakpoints = slimmable->GetSlimmableSizeBreakpoints();
        // The width is set before prepareNam, so the preparation already runs at the wanted
        // quality.
        slimmable->SetSlimmableSize(static_cast<double>(quality));
    }

    // Last chance to stop before the preparation; the half-built resource is released on return.
    if (stopped(stillAlive))
        return nullptr;
    try
    {
        prepareNam(*resource, rate, blockSize);
    }
    catch (const std::exception& e)
    {
        error = modelFailure(e.what());
        return nullptr;
    }
    return resource;
}

void AmpEngine::startModelLoad(int slot, const juce::File& file, std::function<void(juce::String)> done)
{
    const auto s = at(slot);
    // Each load takes its own number. When two loads for a slot overlap, the later one holds the
    // current number and the earlier result is dropped on delivery.
    const int loadGeneration = ++generation[s];
    // Full width unless the record says otherwise. The job gets a copy, and deliverModel applies
    // the record's value again in case it changed meanwhile.
    float quality = 1.0f;
    for (const auto& r : chain)
        if (r.slot == slot)
        {
            quality = r.quality;
            break;
        }
    // Counter and flag are set before the job is queued, so they already cover the load when it
    // starts. If queueing throws, loadFile takes both back.
    pendingLoads.fetch_add(1);
    loading[s].store(true);
    loadingFile[s] = file;
    if (onChange)
        onChange();

    // The job reads the engine only through the link, which the destructor cuts before its
    // bounded wait; `engine` is dereferenced only on the message thread, after `alive`.
    pool->addJob([engine = this, link = loaderLink, flag = alive, slot, file, quality, loadGeneration, done]() {
        if (!flag->load())
            return;
        std::shared_ptr<NamResource> built;
        juce::String error;
        try
        {
            for (;;)
            {
                const auto before = viewFromLoader(*link);
                if (!before)
                    return;
                built = buildNam(file, error, quality, before->rate, before->blockSize, flag.get());
                // The epoch is compared across the build: 4 before and 5 after means the rate or
                // block size used may be outdated, so the loop runs again with fresh values. A
                // failed build is not repeated.
                const auto after = viewFromLoader(*link);
                if (!flag->load() || !after)
                    return;
                // A preparation during the build changed rate or block size: build again.
                if (built == nullptr || after->epoch == before->epoch)
                    break;
            }
        }
        catch (const std::exception& e)
        {
            // Null together with an error text is how a failure travels to deliverModel, which
            // still has to run to count the load as finished.
            built.reset();
            error = modelFailure(e.what());
        }
        catch (...)
        {
            built.reset();
            error = modelFailure("unknown error");
        }
        if (!flag->load())
            return;
        // The flag is tested once more inside the call, because the engine can be destroyed while
        // the message waits in the queue.
        juce::MessageManager::callAsync([engine, flag, slot, file, loadGeneration, built, error, done]() {
            if (!flag->load())
                return;
            engine->deliverModel(slot, file, loadGeneration, built, error, done);
        });
    });
}

// The lock is held while the three values are read, so the link cannot be cut halfway through. No
// value means the engine has let go of the link and the job should end.
std::optional<AmpEngine::LoaderView> AmpEngine::viewFromLoader(LoaderLink& link)
{
    const std::lock_guard<std::mutex> hold(link.lock);
    if (link.engine == nullptr)
        return std::nullopt;
    return LoaderView { link.engine->epoch.load(), link.engine->chainRate.load(), link.engine->chainBlock.load() };
}

// Runs on the message thread, so it can change the chain directly. The pending count goes down
// first, before any early return, so overtaken and failed loads are counted too.
void AmpEngine::deliverModel(int slot, const juce::File& file, int loadGeneration, std::shared_ptr<NamResource> built,
                             juce::String error, const std::function<void(juce::String)>& done)
{
    const auto s = at(slot);
    pendingLoads.fetch_sub(1);
    const auto report = [&done](const juce::String& text) {
        if (done)
            done(text);
    };
    // Load 5 arriving after load 6 was started ends here. It leaves loading and loadingFile alone,
    // as they now belong to load 6, and reports an empty text because being overtaken is no
    // failure.
    if (loadGeneration != generation[s])
    {
        report({});
        return;
    }
    loading[s].store(false);
    loadingFile[s] = juce::File();

    const auto first = std::find_if(chain.begin(), chain.end(), [slot](const BlockDesc& r) { return r.slot == slot; });
    // The engine may have been prepared again, or the block's quality changed, between the end of
    // the job and this call, so the model is matched to the present state before it is installed.
    if (built != nullptr && first != chain.end())
    {
        try
        {
            const double rate = chainRate.load();
            const int block = chainBlock.load();
            // Rates are compared with a tolerance of half a hertz: 48000.0 against 48000.4 needs
            // no new preparation, 48000 against 44100 does. The block size must match exactly.
            if (std::abs(built->preparedRate - rate) > 0.5 || built->preparedBlock != block)
                prepareNam(*built, rate, block);
            if (built->slimmable != nullptr)
                built->slimmable->SetSlimmableSize(static_cast<double>(first->quality));
        }
        catch (const std::exception& e)
        {
            built.reset();
            error = modelFailure(e.what());
        }
        catch (...)
        {
            built.reset();
            error = modelFailure("unknown error");
        }
    }
    // On failure the slot keeps its earlier model and the record its earlier file. Listeners are
    // told because the loading state has ended.
    if (built == nullptr || first == chain.end())
    {
        if (onChange)
            onChange();
        report(error);
        return;
    }

    // Model, control layout and file name are in place before rebuild(), which then takes them up
    // together.
    installNam(slot, std::move(built));
    noteLoadedFile(slot, file);
    rebuild();
    report({});
}

void AmpEngine::noteLoadedFile(int slot, const juce::File& file)
{
    for (auto& r : chain)
    {
        if (r.slot != slot)
            continue;
        // The record now names a file that was loaded, so the marker of an earlier missing one no
        // longer applies.
        r.file = file.getFullPathName();
        r.missingFile.clear();
        r.missingTitle.clear();
    }
}

// Puts a model into its slot without rebuilding; the caller does that. For a parametric model the
// block's knobs are first matched to the model's controls. A null resource empties the slot.
void AmpEngine::installNam(int slot, std::shared_ptr<NamResource> resource)
{
    if (slot < 0 || slot >= kSlots)
        return;
    if (resource != nullptr && resource->pnam != nullptr)
    {
        const juce::String key = layoutKey(resource->controls);
        ParamLayout* layout = nullptr;
        // Models with the same controls share one layout, so loading a related model adds no
        // second copy.
        for (const auto& existing : layouts)
            if (existing->key == key)
                layout = existing.get();
        if (layout == nullptr)
        {
            layouts.push_back(makeLayout(key, resource->controls));
            layout = layouts.back().get();
        }
        // The layout is owned by layouts, not by the model. Each is a separate allocation, so the
        // pointer stays valid when the list grows.
        resource->layout = layout;

        for (auto& r : chain)
        {
            // A record that already has this layout keeps its values, so the knob settings survive
            // a change to a model with the same controls and a restored chain keeps what was
            // stored.
            if (r.slot != slot || r.paramLayout == key)
                continue;
            r.paramLayout = key;
            // Old values belong to other controls and would mean nothing here. With three
            // controls, the first three parameters get the defaults and the rest become 0.
            r.params.fill(0.0f);
            for (std::size_t i = 0; i < layout->specs.size() && i < r.params.size(); ++i)
                r.params[i] = layout->specs[i].def;
            writeControl(r);
        }
    }
    // The previous model stays alive in any runtime that still holds it.
    nam[at(slot)] = std::move(resource);
}

ModelInfo AmpEngine::getModelInfo(int slot) const
{
    // A slot out of range or without a model gives a default ModelInfo, so callers get a value in
    // either case.
    if (slot < 0 || slot >= kSlots || nam[at(slot)] == nullptr)
        return {};
    return nam[at(slot)]->info;
}
} // namespace tq
