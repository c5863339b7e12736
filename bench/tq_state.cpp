// tq_state: restores a saved state the way the program does and prints what came back, or
// runs a WAV file through the restored program.
//
//   tq_state --dump FILE
//   tq_state --render FILE --in IN.wav --out OUT.wav [--rate R] [--block N]
//
// FILE is a preset, a block preset (put on the first block of its type of a fresh processor,
// added when there is none), the raw bytes of a host state, or the standalone settings file
// (its "filterState"), told apart by content. Nothing is fetched from the network.
//
// Exit status: 0 done, 1 bad arguments or an unreadable/unwritable WAV file, 2 FILE refused
// (the program's message on stderr), 3 the files did not finish loading within 60 s.
#include "app/BlockParameter.h"
#include "app/GlobalParameters.h"
#include "app/MemoryBlockText.h"
#include "app/TonquaderProcessor.h"
#include "base/OutsideText.h"
#include "base/platform/Platform.h"
#include "engine/EffectParams.h"
#include "engine/FxResource.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <iostream>
#include <optional>
#include <string>

namespace
{
constexpr int kBadArguments = 1;
constexpr int kRefused = 2;
constexpr int kNotLoaded = 3;

// Thrown at whatever depth the run fails. The stack unwinds first, so the processor and JUCE are
// torn down before main prints the message and returns the status. It does not derive from
// std::exception, which is why main catches it separately.
struct Exit
{
    int status;
    std::string message;
};

const char* const kUsage = "usage: tq_state --dump FILE\n"
                           "       tq_state --render FILE --in IN.wav --out OUT.wav [--rate R] [--block N]";

// Never returns, so a caller can end a branch with it where a value would otherwise be due, as the
// catch in parseNumber does. The usage text follows the reason on a line of its own.
[[noreturn]] void badArguments(const std::string& why)
{
    throw Exit { kBadArguments, why + "\n" + kUsage };
}

// What parseArguments accepted. A render is simply dump == false, since exactly one of the two
// modes gets through.
struct Options
{
    bool dump = false;
    std::string file, in, out;
    // Empty means the input file's own rate; run and render both resolve it that way and must
    // agree, or the WAV header would name another rate than the one the processor was prepared
    // for.
    std::optional<double> rate;
    // Samples per processBlock call, and the block size the processor is prepared with.
    int block = 256;
};

// Accepts a text only if the whole of it is one finite number; option serves the message alone.
double parseNumber(const std::string& text, const std::string& option)
{
    std::size_t used = 0;
    double value = 0.0;
    try
    {
        // Throws on a text without a number and on one out of range such as "1e999"; both end as
        // bad arguments.
        value = std::stod(text, &used);
    }
    catch (const std::exception&)
    {
        badArguments(option + ": not a number: " + text);
    }
    // std::stod stops at the first character it cannot use: "48k" gives 48 with used = 2 against a
    // size of 3, and is refused here. "inf" and "nan" parse completely, so they need the finite
    // check.
    if (used != text.size() || !std::isfinite(value))
        badArguments(option + ": not a number: " + text);
    return value;
}

// Reads the words from left to right, a repeated option replacing its earlier value, and checks
// the combination only at the end, so the order of the options does not matter.
Options parseArguments(int argc, char** argv)
{
    Options o;
    bool render = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Moves the loop's own i on to the value, so the loop does not read that word again as an
        // option. The next word is taken whatever it looks like, even if it starts with dashes.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                badArguments(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--dump")
        {
            o.dump = true;
            o.file = value();
        }
        else if (arg == "--render")
        {
            render = true;
            o.file = value();
        }
        else if (arg == "--in")
            o.in = value();
        else if (arg == "--out")
            o.out = value();
        else if (arg == "--rate")
        {
            o.rate = parseNumber(value(), arg);
            if (*o.rate < 8000.0 || *o.rate > 384000.0)
                badArguments("--rate must lie between 8000 and 384000");
        }
        else if (arg == "--block")
        {
            const double n = parseNumber(value(), arg);
            // Checked as a double, before the cast: 512.5 differs from its floor of 512 and is
            // refused, and a huge number never reaches the conversion to int.
            if (n < 1 || n > 65536 || n != std::floor(n))
                badArguments("--block must be a whole number from 1 to 65536");
            o.block = static_cast<int>(n);
        }
        else
            badArguments("unknown argument: " + arg);
    }
    // Equal means both were given or neither.
    if (o.dump == render)
        badArguments("give exactly one of --dump and --render");
    if (o.dump && (!o.in.empty() || !o.out.empty() || o.rate || o.block != 256))
        badArguments("--dump takes no audio options");
    if (render && (o.in.empty() || o.out.empty()))
        badArguments("--render needs --in and --out");
    return o;
}

/** What the restore read, for the dump. */
struct Restored
{
    // Which branch of restoreFile took the file: "state", "blockPreset", "settings" or "preset".
    std::string source;
    // Taken from the file's XML, not asked of the processor.
    int eqVersion = 2;
};

// The first Chain child decides. A Chain without the attribute counts as version 1, whereas a root
// without a Chain counts as 2.
int eqVersionOf(const juce::XmlElement& root)
{
    for (auto* child : root.getChildIterator())
        if (child->hasTagName("Chain"))
            return child->getIntAttribute("eqVersion", 1);
    return 2;
}

// Tells the kinds apart in a fixed order: the leading bytes of a raw state, then the XML root tag
// for a block preset or a settings file. Whatever is left goes to loadPreset, which has the last
// word on it. A refusal leaves as an Exit; a return means the state was handed over, though its
// files may still be loading.
Restored restoreFile(TonquaderProcessor& p, const juce::File& file)
{
    juce::MemoryBlock bytes;
    {
        // The size is checked before the file is read into memory, so an oversized file costs
        // nothing.
        if (!tq::outside::isRegularFile(file.getFullPathName()) || file.getSize() > tq::outside::kDocumentCap + 16
            || !file.loadFileAsData(bytes))
            throw Exit { kRefused, "cannot read " + file.getFullPathName().toStdString() };
    }
    const auto* raw = static_cast<const unsigned char*>(bytes.getData());
    // The size test comes first, so a file shorter than four bytes is not read past its end.
    if (bytes.getSize() >= 4 && raw[0] == 0x56 && raw[1] == 0x43 && raw[2] == 0x32 && raw[3] == 0x21)
    {
        // setStateInformation returns nothing, so a refusal could not be seen afterwards. The
        // state is unwrapped here to check its root tag and read the EQ version; the processor
        // then gets the original bytes, not this XML.
        const auto xml = tq::outside::unwrapBinary(bytes.getData(), bytes.getSize());
        if (xml == nullptr || !xml->getTagName().equalsIgnoreCase("Tonquader"))
            throw Exit { kRefused, "the state was refused" };
        Restored r { "state", eqVersionOf(*xml) };
        p.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
        return r;
    }

    // Not a raw state: the bytes are let go and the file is read again as text. From here on raw
    // points to freed memory.
    bytes.reset();
    juce::String text;
    // Null for a file that cannot be read as text or is not XML. That is not yet a refusal,
    // because the last branch still passes the file to loadPreset.
    const std::unique_ptr<juce::XmlElement> xml =
        tq::outside::readTextFile(file, tq::outside::kDocumentCap, text) ? tq::outside::parseXml(text) : nullptr;
    text.clear();
    if (xml != nullptr && xml->hasTagName("BlockPreset"))
    {
        // A block preset needs a block to land on. The first one of its type in chain order is
        // used, and only if the search leaves slot at -1 is one added to the front lane.
        const auto type = tq::typeFromId(xml->getStringAttribute("type"));
        int slot = -1;
        for (const auto& block : p.engine.chain)
            if (block.type == type)
            {
                slot = block.slot;
                break;
            }
        if (slot < 0)
            slot = p.engine.addBlock(type, tq::Lane::Front, -1, -1);
        // Run in both cases, whether the block was found or just added, and before the preset is
        // loaded into it.
        p.syncBlockParams();
        juce::String error;
        if (!p.loadBlockPreset(slot, file, error))
            throw Exit { kRefused, error.toStdString() };
        return { "blockPreset", 2 };
    }
    if (xml != nullptr && xml->hasTagName("PROPERTIES"))
    {
        juce::String text;
        // There is no break, so the last filterState wins if the file holds several.
        for (auto* value : xml->getChildWithTagNameIterator("VALUE"))
            if (value->getStringAttribute("name") == "filterState")
                text = value->getStringAttribute("val");
        juce::MemoryBlock state;
        if (!tq::decodeMemoryBlockText(text, state))
            throw Exit { kRefused, "the settings file holds no readable state" };
        // The same check as for a raw state, made on the bytes decoded from the settings text.
        const auto inner = tq::outside::unwrapBinary(state.getData(), state.getSize());
        if (inner == nullptr || !inner->getTagName().equalsIgnoreCase("Tonquader"))
            throw Exit { kRefused, "the state was refused" };
        Restored r { "settings", eqVersionOf(*inner) };
        p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        return r;
    }

    // Read before loading, from the XML parsed above. A file that is not XML counts as version 1.
    Restored r { "preset", xml != nullptr ? eqVersionOf(*xml) : 1 };
    juce::String error;
    // Success is judged by the error text staying empty.
    p.loadPreset(file, error);
    if (error.isNotEmpty())
        throw Exit { kRefused, error.toStdString() };
    return r;
}

// Blocks until files and hall responses are ready, or throws after 60 s. It must run on the
// message thread, because it keeps the message loop turning while it waits.
void waitForLoads(TonquaderProcessor& p)
{
    // A hall's response is built on the hall's own thread once its file landed (and again at
    // every preparation and edit): a render that started before would play the hall without
    // it, and the reverb would join in at whatever moment the build happened to end.
    const auto busy = [&p] {
        // Three separate signs of work: the count of pending loads, the loading flags, and a hall
        // still building its response. One of them is enough to go on waiting.
        if (p.engine.pendingLoads.load() != 0)
            return true;
        for (const auto& loading : p.engine.loading)
            if (loading.load())
                return true;
        for (const auto& effect : p.engine.fx)
            if (effect != nullptr && effect->irHall.isBuilding())
                return true;
        return false;
    };
    // One limit for the whole wait; another round of the outer loop does not extend it.
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    // The body runs at least once, so messages already queued are delivered even when nothing
    // looks busy at first. If they start new work, the condition sends the wait round again.
    do
    {
        while (busy())
        {
            if (juce::Time::getMillisecondCounter() > end)
                throw Exit { kNotLoaded, "the files did not finish loading within 60 s" };
            // Delivers messages for about 5 ms, which also keeps the loop from spinning.
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }
        // Let the change messages of the last load run; they may ask for another build.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    } while (busy());
}

// SHA-256 in lower-case hex, but an empty text for an empty block, so that a block without plug-in
// state shows no hash.
std::string hashOf(const juce::MemoryBlock& block)
{
    if (block.getSize() == 0)
        return "";
    return juce::SHA256(block).toHexString().toLowerCase().toStdString();
}

// Builds the report from the processor's current state, so it belongs after waitForLoads; earlier,
// "loaded" could still be false for a file on its way. The ordered JSON type keeps the keys in the
// order they are set here.
nlohmann::ordered_json dump(TonquaderProcessor& p, const Restored& restored)
{
    using json = nlohmann::ordered_json;
    json out;
    out["source"] = restored.source;

    json globals = json::object();
    for (const auto* id : tq::globals::kIds)
        // Six decimals: the normalised round trip of a stored value leaves float noise below.
        globals[id] = std::round(static_cast<double>(p.parameters.getRawParameterValue(id)->load()) * 1e6) / 1e6;
    out["globals"] = globals;

    json blocks = json::array();
    for (const auto& b : p.engine.chain)
    {
        const int type = static_cast<int>(b.type);
        json block;
        block["slot"] = b.slot;
        block["type"] = tq::typeId(type);
        block["lane"] = static_cast<int>(b.lane);
        block["on"] = b.on;
        block["level"] = b.level;
        block["quality"] = b.quality;
        block["file"] = b.file.toStdString();
        block["input"] = b.input;
        block["invert"] = b.invert;
        block["delayMs"] = b.delayMs;
        block["pan"] = b.pan;
        block["normalize"] = b.normalize;
        block["eqOn"] = b.eqOn;
        block["eqPost"] = b.eqPost;
        block["eqLevel"] = b.eqLevel;
        block["eqSimple"] = b.eqSimple;
        block["missingFile"] = b.missingFile.toStdString();
        block["missingTitle"] = b.missingTitle.toStdString();
        json bands = json::array();
        for (const auto& band : b.bands)
            bands.push_back({ { "on", band.on },
                              { "type", band.type },
                              { "freq", band.freq },
                              { "gain", band.gain },
                              { "q", band.q },
                              { "slope", band.slope } });
        block["bands"] = bands;
        // The raw values by position; for effect blocks, "fx" below repeats them under their keys.
        block["params"] = std::vector<double>(b.params.begin(), b.params.end());
        block["paramLayout"] = b.paramLayout.toStdString();
        block["plugin"] = b.plugin.toStdString();
        // The plug-in's state appears only as size and hash, enough to tell two states apart
        // without printing the data.
        block["pluginStateSize"] = b.pluginState.getSize();
        block["pluginStateHash"] = hashOf(b.pluginState);
        // True only if the block names a file and the engine holds that very file for the slot.
        block["loaded"] = b.file.isNotEmpty() && p.engine.holdsFile(b.slot, juce::File(b.file));
        if (tq::isEffectType(type))
        {
            const auto kind = tq::fx::kindOf(type);
            json values = json::object();
            const auto& specs = tq::fx::params(kind);
            // Stops at the shorter list, so a block with fewer values than its effect has
            // parameters is not read past its end.
            for (std::size_t i = 0; i < specs.size() && i < b.params.size(); ++i)
                values[specs[i].key] = b.params[i];
            block["fx"] = { { "kind", static_cast<int>(kind) }, { "values", values } };
        }
        blocks.push_back(block);
    }
    out["chain"] = { { "eqVersion", restored.eqVersion }, { "lowLatency", p.engine.lowLatency }, { "blocks", blocks } };

    const auto& v = p.view;
    out["view"] = { { "selected", v.selected },
                    { "browser", v.browser },
                    { "browserRoot", v.browserRoot.toStdString() },
                    { "tunerTuning", v.tunerTuning.toStdString() },
                    { "tunerA4", v.tunerA4 },
                    { "tunerMute", v.tunerMute },
                    { "tunerStrobe", v.tunerStrobe },
                    { "browserTab", v.browserTab ? 1 : 0 },
                    { "t3kList", v.t3kList },
                    { "t3kGear", v.t3kGear.toStdString() },
                    { "preset", v.preset.toStdString() },
                    { "scale", v.scale } };

    json midi = json::array();
    // The index is the controller number, its entry an index into blockParams. Controllers whose
    // entry is negative or beyond the list are left out.
    for (std::size_t cc = 0; cc < p.midiTarget.size(); ++cc)
    {
        const int target = p.midiTarget[cc].load();
        if (target < 0 || target >= static_cast<int>(p.blockParams.size()))
            continue;
        midi.push_back({ { "cc", static_cast<int>(cc) },
                         { "param", p.blockParams[static_cast<std::size_t>(target)]->paramID.toStdString() },
                         { "lo", p.midiLo[cc].load() },
                         { "hi", p.midiHi[cc].load() },
                         { "invert", p.midiInvert[cc].load() } });
    }
    out["midi"] = midi;

    juce::String text;
    bool isError = false;
    p.readStatus(text, isError);
    out["status"] = { { "text", text.toStdString() }, { "error", isError } };

    json images = json::array();
    for (const auto& [address, folder] : p.restoredImages)
        images.push_back({ { "url", address.toStdString() }, { "folder", folder.getFullPathName().toStdString() } });
    out["images"] = images;
    return out;
}

// Expects a processor that run has already prepared with the same rate and block size, and whose
// loads have finished. The whole input and output are held in memory.
void render(TonquaderProcessor& p, const Options& options)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const juce::File inFile = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(options.in));
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(inFile));
    // The upper limit of 2^28 samples keeps the length well within an int for the cast below.
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > (1 << 28))
        throw Exit { kBadArguments, "cannot read " + options.in };
    const int length = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> input(static_cast<int>(reader->numChannels), length);
    reader->read(&input, 0, length, 0, true, true);
    // Nothing is resampled: --rate only changes the rate at which the samples are taken to run. A
    // 44100 Hz file of 44100 samples rendered with --rate 48000 lasts about 0.92 s.
    const double rate = options.rate ? *options.rate : reader->sampleRate;

    juce::AudioBuffer<float> output(2, length);
    juce::AudioBuffer<float> buffer(2, options.block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < length; pos += options.block)
    {
        // The last block may be shorter: 1000 samples in blocks of 256 give three full blocks and
        // one of 232.
        const int n = std::min(options.block, length - pos);
        buffer.setSize(2, n, false, false, true);
        // processBlock leaves its output in this buffer, so it is emptied for each block. Only the
        // input's first channel is fed in, on the left; the right one starts silent.
        buffer.clear();
        buffer.copyFrom(0, 0, input, 0, pos, n);
        p.processBlock(buffer, midi);
        output.copyFrom(0, pos, buffer, 0, 0, n);
        output.copyFrom(1, pos, buffer, 1, 0, n);
    }

    const juce::File outFile = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(options.out));
    // JUCE opens an existing file for appending, so an old one has to go first.
    outFile.deleteFile();
    auto stream = outFile.createOutputStream();
    if (stream == nullptr)
        throw Exit { kBadArguments, "cannot write " + options.out };
    juce::WavAudioFormat wav;
    // 32 bits means floating-point samples in JUCE's WAV writer, so peaks above full scale are not
    // clipped.
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, 32, {}, 0));
    if (writer == nullptr)
        throw Exit { kBadArguments, "cannot write " + options.out };
    // The writer owns the stream from here on. Releasing it before the null check would leak it
    // when no writer was made.
    stream.release();
    if (!writer->writeFromAudioSampleBuffer(output, 0, length))
        throw Exit { kBadArguments, "cannot write " + options.out };
}

// The order matters: arguments, JUCE, processor, preparation for a render, restore, wait, output.
// Bad arguments end the run before JUCE starts.
int run(int argc, char** argv)
{
    const Options options = parseArguments(argc, argv);
    // Declared before the processor, so it is destroyed after it.
    const juce::ScopedJuceInitialiser_GUI juce;
    TonquaderProcessor p;
    p.fetchCoverImages = false;

    if (!options.dump)
    {
        // The input file's rate is needed before the restore, so the models build for it.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(
            formats.createReaderFor(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(options.in))));
        if (reader == nullptr)
            throw Exit { kBadArguments, "cannot read " + options.in };
        const double rate = options.rate ? *options.rate : reader->sampleRate;
        // prepareToPlay does not itself set the rate and block size that JUCE's AudioProcessor
        // reports, so they are set first.
        p.setRateAndBufferSizeDetails(rate, options.block);
        p.prepareToPlay(rate, options.block);
    }

    const auto restored =
        restoreFile(p, juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(options.file)));
    waitForLoads(p);
    if (options.dump)
        std::cout << dump(p, restored).dump(2) << std::endl;
    else
        render(p, options);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: the plug-ins a state names leave their temporary files in this
    // run's folder. The creation records a crash left behind stay for the program's next start.
    (void) tq::platform::useRunTempFolderForTemporaryFiles();
    try
    {
        return run(argc, argv);
    }
    catch (const Exit& exit)
    {
        std::cerr << exit.message << std::endl;
        return exit.status;
    }
    catch (const std::exception& e)
    {
        // Exceptions from the libraries end with the same status as a refused file.
        std::cerr << "tq_state: " << e.what() << std::endl;
        return kRefused;
    }
}
