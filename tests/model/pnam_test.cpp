// The parametric model facade: which files are parametric, loading with readable errors, control
// values made valid before they reach a model, and no exception or allocation on the audio path.
#include "model/parametric/pnam.h"

#include "model/parametric/get_dsp.h"
#include "model/parametric/param_specs_parser.h"

#include "support/AllocationCounter.h"
#include "support/ModelFiles.h"

#include "wavenet_reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace
{
using nlohmann::json;

// "TestKnob": a parametric model that exists only here. output = input · first value + shift.
// Its config holds "params" and optional "prewarm_samples", "fail_process_at" (process throws
// while the first value equals it), "refuse_value" (SetParams throws for a vector holding it),
// "out_channels".
class KnobModel : public nampar::DSP, public nampar::IParametricControl
{
public:
    // Both thresholds fall back to NaN when their key is absent. NaN compares unequal to every
    // value, itself included, so a file without "fail_process_at" or "refuse_value" gives a model
    // that never throws from process or SetParams.
    KnobModel(std::vector<nampar::ParamSpec> specs, const json& config, double rate)
        : nampar::DSP(1, config.value("out_channels", 1), rate), specs(std::move(specs)),
          prewarmSamples(config.value("prewarm_samples", 0)),
          failAt(config.value("fail_process_at", std::numeric_limits<float>::quiet_NaN())),
          refuse(config.value("refuse_value", std::numeric_limits<float>::quiet_NaN()))
    {
        // Reads this->specs because the plain name is the constructor's parameter, which the
        // initialiser list has already moved from. Looping over that one would leave values empty,
        // and process reads values[0] without a check.
        for (const auto& s : this->specs)
            values.push_back(s.default_value);
    }

    void process(float** input, float** output, int n) override
    {
        // The counters move before the throw, so a failing block is counted too. The failure test
        // relies on this to tell "called and threw again" from "not called at all".
        ++processCalls;
        largestBlock = std::max(largestBlock, n);
        samplesProcessed += n;
        // An exact float comparison, so tests pick values such as 3.0 that a float holds exactly.
        if (values[0] == failAt)
            throw std::runtime_error("TestKnob: failing on purpose");
        for (int i = 0; i < n; ++i)
            output[0][i] = input[0][i] * values[0] + shift;
    }
    int GetPrewarmSamples() override { return prewarmSamples; }

    void SetParams(nampar::span<const float> v) override
    {
        // Counted before the refusal check, so setCalls is the number of attempts, not of accepted
        // vectors.
        ++setCalls;
        for (float x : v)
            if (x == refuse)
                throw std::invalid_argument("TestKnob: refused");
        // Reached only after the whole vector has been checked, so a refused call leaves the
        // earlier values complete instead of half replaced.
        values.assign(v.begin(), v.end());
    }
    nampar::span<const float> GetParams() const override { return values; }
    int ParamDim() const override { return static_cast<int>(values.size()); }
    const std::vector<nampar::ParamSpec>& GetParamSpecs() const override { return specs; }

    std::vector<nampar::ParamSpec> specs;
    std::vector<float> values;
    int prewarmSamples;
    float failAt, refuse;
    float shift = 0.0f;
    // A test may set largestBlock back to 0 to measure only the blocks that follow, since a reset
    // with a prewarm also raises it.
    int processCalls = 0, setCalls = 0, largestBlock = 0;
    long samplesProcessed = 0;
};

// Every KnobModel built, so tests can look inside the one the facade owns.
KnobModel* lastKnob = nullptr;

// Carries the parsed specs and the raw config from the parser to the model. create ignores the
// weights; the files built here hold a single 0 only to fill the field.
struct KnobConfig : nampar::ModelConfig
{
    json config;
    std::vector<nampar::ParamSpec> specs;
    std::unique_ptr<nampar::DSP> create(std::vector<float>, double rate) override
    {
        auto m = std::make_unique<KnobModel>(specs, config, rate);
        // A bare observer taken before ownership leaves this function. It points to the latest
        // model built and dangles once the facade object owning that model is gone, so tests use
        // it only while their own model is alive.
        lastKnob = m.get();
        return m;
    }
};

// Registered during static initialisation, before a test can run. The specs are parsed here and
// not in create, so a broken "params" entry, such as min 1 with max 0, fails the load before a
// KnobModel exists.
const nampar::ConfigParserHelper registerKnob("TestKnob", [](const json& config, double) {
    auto c = std::make_unique<KnobConfig>();
    c->specs = nampar::parse_param_specs(config, "TestKnob");
    c->config = config;
    return std::unique_ptr<nampar::ModelConfig>(std::move(c));
});
const nampar::ParametricArchitectureHelper markKnob("TestKnob");

using tq::test::knob;

// A switch with the positions 0, 1 and 2. Its default 1 lies between the ends, so falling back to
// the default (1) can be told apart from clamping to the minimum (0) or to the maximum (2).
json threeWay(const std::string& name = "Channel")
{
    return { { "name", name }, { "type", "switch" }, { "min", 0 },
             { "max", 2 },     { "default", 1 },     { "enum_names", { "Clean", "Crunch", "Lead" } } };
}

// Adds the Gain and Channel controls only when the caller's config has no "params" of its own, so
// a test can override one setting and keep the usual two controls. The metadata numbers are the
// ones the description test reads back.
json knobFile(json config = json::object(), const std::string& version = "1.0.0")
{
    if (!config.contains("params"))
        config["params"] = { knob("Gain", 0, 10, 5), threeWay() };
    return tq::test::modelFile("TestKnob", std::move(config), { 0.0f }, 48000.0,
                               json { { "loudness", -20.5 }, { "input_level_dbu", 9.0 } }, version);
}

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. A failed
// load therefore still returns null, with the message recorded, and the caller goes on with that
// null pointer.
std::unique_ptr<tq::pnam::Model> loadOrFail(const json& file)
{
    std::string error;
    auto model = tq::pnam::load(file, error);
    EXPECT_NE(model, nullptr) << error;
    return model;
}

// A ConcatLSTM file with one knob (C = 2), hidden size 4 and small fixed weights.
json concatLstmFile(int outChannels = 1)
{
    json config = { { "params", { knob("Gain", 0, 10, 5) } }, { "hidden_size", 4 }, { "out_channels", outChannels } };
    // 4·(4·2 + 4·4 + 6) + O·5 weights.
    std::vector<float> weights(static_cast<std::size_t>(120 + 5 * outChannels));
    // The weights repeat with period 13 from -0.3 to 0.3: i = 0 gives -6 · 0.05 and i = 12 gives 6
    // · 0.05. The inner cast to int is needed because i % 13 is unsigned, and subtracting 6 from a
    // smaller unsigned value would wrap to a huge number.
    for (std::size_t i = 0; i < weights.size(); ++i)
        weights[i] = 0.05f * static_cast<float>(static_cast<int>(i % 13) - 6);
    return tq::test::modelFile("ConcatLSTM", config, weights, 48000.0, nullptr, "1.0.0");
}
} // namespace

TEST(PnamFacade, DecidesFromTheContentWhetherAFileIsParametric)
{
    struct Case
    {
        const char* name;
        json file;
        bool parametric;
    };
    // Either sign is enough alone: an architecture name that is registered or contains
    // "Parametric" with this exact case, or a "params" key inside "config", whatever its type. The
    // last case shows that the second sign still counts when the architecture is not even a
    // string.
    const Case cases[] = {
        { "registered architecture", { { "architecture", "ConcatLSTM" } }, true },
        { "name containing Parametric", { { "architecture", "MyParametricNet" } }, true },
        { "lower-case parametric", { { "architecture", "myparametricnet" } }, false },
        { "params in config", { { "architecture", "WaveNet" }, { "config", { { "params", json::array() } } } }, true },
        { "config without params", { { "architecture", "WaveNet" }, { "config", { { "layers", 1 } } } }, false },
        { "params outside config", { { "architecture", "WaveNet" }, { "params", json::array() } }, false },
        { "array", json::array({ 1, 2 }), false },
        { "string", json("ConcatLSTM"), false },
        { "architecture a number", { { "architecture", 3 } }, false },
        { "architecture a number, params in config",
          { { "architecture", 3 }, { "config", { { "params", 1 } } } },
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts as the wrong answer. If isParametric throws, the assignment never happens and the
        // comparison below fails as well, instead of passing by luck.
        bool result = !c.parametric;
        EXPECT_NO_THROW(result = tq::pnam::isParametric(c.file));
        EXPECT_EQ(result, c.parametric);
    }
}

// Covers the stages at which a load can stop: the architecture name, the file version, the
// parameter specs, a model that reports no controls, and finally the channel count of the built
// model. Being recognised as parametric is not enough to be loadable, as WaveNet with "params"
// shows.
TEST(PnamFacade, FailedLoadsReportAMessageAndNeverThrow)
{
    json stereo = knobFile(json { { "out_channels", 2 } });
    json textArchitecture = knobFile();
    textArchitecture["architecture"] = 12;
    // The arguments are name, min, max and default, so this knob has min 1 above max 0.
    json broken = knobFile(json { { "params", { knob("Gain", 1, 0, 0) } } });
    const json noControls =
        tq::test::modelFile("TestParametricGain", json::object(), { 1.0f }, 48000.0, nullptr, "1.0.0");

    struct Case
    {
        const char* name;
        json file;
        std::string error;
    };
    const Case cases[] = {
        { "unsupported parametric name",
          { { "architecture", "MyParametricNet" } },
          "Parametrische Architektur \"MyParametricNet\" wird noch nicht unterstützt (unterstützt: HyperWaveNet, "
          "ConcatWaveNet, ConcatLSTM)." },
        { "standard architecture with params",
          { { "architecture", "WaveNet" }, { "config", { { "params", 1 } } } },
          "Parametrische Architektur \"WaveNet\" wird noch nicht unterstützt (unterstützt: HyperWaveNet, "
          "ConcatWaveNet, "
          "ConcatLSTM)." },
        { "not an object", json::array(),
          "Parametrische Architektur \"\" wird noch nicht unterstützt (unterstützt: HyperWaveNet, ConcatWaveNet, "
          "ConcatLSTM)." },
        { "version 1.1.0", knobFile(json::object(), "1.1.0"),
          "Parametric model config for architecture 'TestKnob' is an unsupported version 1.1.0." },
        { "architecture not a string", textArchitecture, "Model file: \"architecture\" must be a string, not number." },
        { "broken params", broken, "TestKnob config: param 'Gain' must satisfy min < max." },
        { "model without controls", noControls, "Das Modell meldet keine Regler." },
        { "two output channels", stereo,
          "TestKnob: the model has 1 input and 2 output channels; only models with one input and one output channel "
          "can be played." },
        { "ConcatLSTM with two outputs", concatLstmFile(2),
          "ConcatLSTM: the model has 1 input and 2 output channels; only models with one input and one output "
          "channel can be played." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Preset to a text no case expects, so a load that returned null without writing a message
        // would be caught.
        std::string error = "untouched";
        std::unique_ptr<tq::pnam::Model> model;
        EXPECT_NO_THROW(model = tq::pnam::load(c.file, error));
        EXPECT_EQ(model, nullptr);
        EXPECT_EQ(error, c.error);
    }
}

TEST(PnamFacade, LoadedModelDescribesItsControlsAndMetadata)
{
    // The counterpart of the failure test: on success load must leave the caller's string alone,
    // so a caller has to look at the returned pointer and not at the text.
    std::string error = "untouched";
    auto model = tq::pnam::load(knobFile(), error);
    ASSERT_NE(model, nullptr) << error;
    EXPECT_EQ(error, "untouched");
    ASSERT_EQ(model->controls().size(), 2u);
    const tq::pnam::Control& gain = model->controls()[0];
    EXPECT_EQ(gain.name, "Gain");
    EXPECT_EQ(gain.min, 0.0f);
    EXPECT_EQ(gain.max, 10.0f);
    EXPECT_EQ(gain.def, 5.0f);
    EXPECT_FALSE(gain.isSwitch);
    EXPECT_TRUE(gain.choices.empty());
    const tq::pnam::Control& channel = model->controls()[1];
    EXPECT_TRUE(channel.isSwitch);
    EXPECT_EQ(channel.choices, (std::vector<std::string> { "Clean", "Crunch", "Lead" }));
    EXPECT_EQ(model->expectedSampleRate(), 48000.0);
    EXPECT_TRUE(model->hasLoudness());
    EXPECT_EQ(model->loudness(), -20.5);
    EXPECT_TRUE(model->hasInputLevel());
    EXPECT_EQ(model->inputLevelDbu(), 9.0);
    EXPECT_EQ(model->numInputChannels(), 1);
    EXPECT_EQ(model->numOutputChannels(), 1);
    EXPECT_FALSE(model->failed());
    // The model itself starts at the defaults and is not told them again.
    EXPECT_EQ(lastKnob->setCalls, 0);
    EXPECT_EQ(lastKnob->values, (std::vector<float> { 5.0f, 1.0f }));
}

// Finite values are clamped to the control's range, while NaN and infinity fall back to its
// default: 12.5 becomes 10, but infinity becomes 5 and not 10. A switch is also rounded to a
// position and kept in range, so 1.5 becomes 2 and 2.5 ends at the maximum 2.
TEST(PnamFacade, ValuesAreMadeValidBeforeTheyReachTheModel)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        float gain, channel;         // given
        float wantGain, wantChannel; // handed to the model
    };
    const Case cases[] = {
        { "above max", 12.5f, 1.0f, 10.0f, 1.0f },  { "NaN", nan, 1.0f, 5.0f, 1.0f },
        { "infinity", inf, 1.0f, 5.0f, 1.0f },      { "below min", -3.0f, 1.0f, 0.0f, 1.0f },
        { "switch 1.5", 5.0f, 1.5f, 5.0f, 2.0f },   { "switch 0.49", 5.0f, 0.49f, 5.0f, 0.0f },
        { "switch -0.5", 5.0f, -0.5f, 5.0f, 0.0f }, { "switch 2.5", 5.0f, 2.5f, 5.0f, 2.0f },
        { "switch NaN", 5.0f, nan, 5.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto model = loadOrFail(knobFile(json { { "params", { knob("Gain", 0, 10, 5), threeWay() } } }));
        // Start away from the expected values, so that the case's call has something to change.
        const float start[] = { 7.0f, 0.0f };
        model->setParams(start, 2);
        const float values[] = { c.gain, c.channel };
        model->setParams(values, 2);
        // Compares floats with ==, so a negative zero left over from rounding -0.5 would count as
        // 0.
        EXPECT_EQ(lastKnob->values, (std::vector<float> { c.wantGain, c.wantChannel }));
    }
}

TEST(PnamFacade, OnlyChangedValuesReachTheModelAndAllValuesGoTogether)
{
    json params = { knob("A", 0, 1, 0.5), knob("B", 0, 1, 0.5), knob("C", 0, 1, 0.5), knob("D", 0, 1, 0.5),
                    knob("E", 0, 1, 0.5) };
    auto model = loadOrFail(knobFile(json { { "params", params } }));
    const float five[] = { 0.1f, 0.2f, 0.3f, 0.4f, 0.9f };
    model->setParams(five, 5);
    EXPECT_EQ(lastKnob->setCalls, 1);

    // Passing a count of 3 changes A, B and C only. The facade fills in D and E from the values it
    // remembers, so the model still gets five numbers: 0.5, 0.2, 0.3, 0.4, 0.9.
    const float three[] = { 0.5f, 0.2f, 0.3f, 0.0f, 0.0f }; // only the first three count
    model->setParams(three, 3);
    EXPECT_EQ(lastKnob->setCalls, 2);
    EXPECT_EQ(lastKnob->values, (std::vector<float> { 0.5f, 0.2f, 0.3f, 0.4f, 0.9f }));

    // Three calls that must not reach the model: the same values again, a count of zero, and a
    // null pointer with a non-zero count.
    model->setParams(three, 3);
    model->setParams(three, 0);
    model->setParams(nullptr, 5);
    EXPECT_EQ(lastKnob->setCalls, 2);
}

TEST(PnamFacade, ResetPrewarmsAndKeepsTheFacadesValues)
{
    // 300 is not a multiple of the block size 64 used below. Five whole blocks make 320 samples,
    // which is why the check asks for at least 300 and not for exactly 300.
    auto model = loadOrFail(knobFile(json { { "prewarm_samples", 300 } }));
    const float values[] = { 10.0f, 0.0f };
    model->setParams(values, 2);
    model->reset(44100.0, 64);
    // The prewarm ran silence through the model, in whole blocks.
    EXPECT_GE(lastKnob->samplesProcessed, 300);
    EXPECT_LE(lastKnob->largestBlock, 64);
    EXPECT_EQ(lastKnob->values, (std::vector<float> { 10.0f, 0.0f }));
    // The model's own flag must still be on after the facade's reset, so a later reset prewarms
    // again.
    EXPECT_TRUE(lastKnob->GetPrewarmOnReset());
}

TEST(PnamFacade, ALoadedConcatLSTMStartsSettledAfterReset)
{
    // A recurrent model's state starts from its stored initial values; silence moves it to a
    // steady state. With the prewarm inside reset, the first block is already that state.
    auto model = loadOrFail(concatLstmFile());
    model->reset(48000.0, 256);
    std::vector<float> silence(256, 0.0f), first(256), later(256);
    model->process(silence.data(), first.data(), 256);
    // 200 blocks of 256 are 51200 more samples of silence. The last sample of the last block
    // stands for the steady state in both comparisons.
    for (int i = 0; i < 200; ++i)
        model->process(silence.data(), later.data(), 256);
    EXPECT_NEAR(first[0], later[255], 1e-4f);

    // The same file built without a prewarm shows the cold start the facade avoids.
    nampar::DspLoadOptions noPrewarm;
    noPrewarm.prewarm_on_reset = false;
    nampar::ScopedPrewarmOnResetDefault scope(false);
    auto cold = nampar::get_dsp(concatLstmFile(), noPrewarm);
    cold->Reset(48000.0, 256);
    float* in[] = { silence.data() };
    // Reuses first as the output buffer, which overwrites the settled block. later keeps the
    // steady state reached by the facade's model and is what the cold start is compared with.
    float* out[] = { first.data() };
    cold->process(in, out, 256);
    // Ten times the tolerance of the check above. This proves that the weights really give a
    // visible transient, so the first check could not pass without a prewarm.
    EXPECT_GT(std::fabs(first[0] - later[255]), 1e-3f);
}

TEST(PnamFacade, ProcessingFailuresGiveSilenceAndAreReportedOnce)
{
    auto model = loadOrFail(knobFile(json { { "fail_process_at", 3.0 } }));
    model->reset(48000.0, 32);
    // The output is prefilled with 7, so the zeros found afterwards must have been written by
    // process and are not left over from the buffer's construction.
    std::vector<float> in(32, 0.5f), out(32, 7.0f);

    const float failing[] = { 3.0f, 1.0f };
    model->setParams(failing, 2);
    EXPECT_NO_THROW(model->process(in.data(), out.data(), 32));
    EXPECT_THAT(out, testing::Each(0.0f));
    EXPECT_TRUE(model->failed());

    // Not retried every block while nothing changes.
    const int calls = lastKnob->processCalls;
    // The values equal the ones that failed, so nothing has changed and the next block must give
    // silence without entering the model. Only a different value, such as 4 below, lifts the
    // block: 0.5 · 4 = 2.
    model->setParams(failing, 2);
    model->process(in.data(), out.data(), 32);
    EXPECT_EQ(lastKnob->processCalls, calls);
    EXPECT_THAT(out, testing::Each(0.0f));

    // New values are tried again.
    const float working[] = { 4.0f, 1.0f };
    model->setParams(working, 2);
    model->process(in.data(), out.data(), 32);
    EXPECT_THAT(out, testing::Each(2.0f));

    // A reset clears the report.
    model->reset(48000.0, 32);
    EXPECT_FALSE(model->failed());
}

// A refusal differs from a failed block. The model throws before storing anything, so it still
// holds its defaults 5 and 1 and keeps playing: an input of 1 gives 5, not silence, while failed()
// reports the problem.
TEST(PnamFacade, RefusedValuesKeepTheModelRunningAndAreReported)
{
    auto model = loadOrFail(knobFile(json { { "refuse_value", 8.0 } }));
    model->reset(48000.0, 16);
    const float refused[] = { 8.0f, 1.0f };
    EXPECT_NO_THROW(model->setParams(refused, 2));
    EXPECT_TRUE(model->failed());
    EXPECT_EQ(lastKnob->values, (std::vector<float> { 5.0f, 1.0f }));
    std::vector<float> in(16, 1.0f), out(16);
    model->process(in.data(), out.data(), 16);
    EXPECT_THAT(out, testing::Each(5.0f));
}

TEST(PnamFacade, LongBlocksAreProcessedInPiecesAndUnpreparedModelsStaySilent)
{
    auto model = loadOrFail(knobFile());
    std::vector<float> in(100), out(100, 9.0f);
    // A ramp gives each sample its own value, so a piece that was skipped, repeated or written to
    // the wrong place shows up in the comparison at the end.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(i);
    model->process(in.data(), out.data(), 100); // never reset: nothing is sized yet
    EXPECT_THAT(out, testing::Each(0.0f));
    EXPECT_EQ(lastKnob->processCalls, 0);

    model->reset(48000.0, 16);
    // Cleared after the reset, so that only the pieces of the next call are measured: 100 samples
    // with a limit of 16 are six pieces of 16 and one of 4.
    lastKnob->largestBlock = 0;
    model->process(in.data(), out.data(), 100);
    EXPECT_EQ(lastKnob->largestBlock, 16);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], 5.0f * in[i]) << i;
}

TEST(PnamFacade, AudioThreadCallsAllocateNothing)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    // A HyperWaveNet whose hypernetwork (one hidden layer of 3) corrects the first 4 weights.
    namespace ref = tq::test::wavenet_ref;
    ref::Net net;
    ref::Array array;
    array.channels = 2;
    array.bottleneck = 2;
    array.kernels = { 2 };
    array.dilations = { 1 };
    net.arrays.push_back(array);
    json hyperConfig = ref::config_of(net);
    hyperConfig["params"] = { knob("Gain", 0, 10, 5), threeWay() };
    hyperConfig["hypernet"] = { { "mode", "full" },
                                { "hidden_sizes", { 3 } },
                                { "delta_map", { { { "name", "first" }, { "numel", 4 }, { "export_offset", 0 } } } } };
    // 15 trunk weights and 20 head weights, 35 in all, come on top of the WaveNet's own weights.
    const std::size_t state = 3 * (4 + 1) + 4 * (3 + 2); // E = 4: trunk 3 × (4 + 1), head O = 4: 4 × (3 + 2)
    auto hyper = loadOrFail(tq::test::modelFile("HyperWaveNet", hyperConfig,
                                                std::vector<float>(ref::weight_count(net) + state, 0.02f), 48000.0,
                                                nullptr, "1.0.0"));
    // loadOrFail only records a failure, and the loop below dereferences the pointer, so the test
    // has to stop here.
    ASSERT_NE(hyper, nullptr);

    auto lstm = loadOrFail(concatLstmFile());
    for (tq::pnam::Model* model : { hyper.get(), lstm.get() })
    {
        model->reset(48000.0, 64);
        std::vector<float> in(200, 0.25f), out(200);
        // Begins after the reset and after both buffers exist, because those may allocate. From
        // here on only setParams and process run.
        tq::test::ScopedAllocationCounter counter;
        for (int block = 0; block < 20; ++block)
        {
            // Gain walks through 0 to 10 and the switch through 0 to 2, so consecutive blocks
            // never carry the same values and setParams always has a change to deliver. The
            // ConcatLSTM has one knob, so the second number has no control there.
            const float values[] = { static_cast<float>(block % 11), static_cast<float>(block % 3) };
            model->setParams(values, 2);
            // Even blocks hold 200 samples, more than the 64 prepared, so the path that splits a
            // long block is measured together with the plain one.
            model->process(in.data(), out.data(), block % 2 ? 64 : 200);
        }
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_FALSE(model->failed());
    }
}
