// Parametric model files: parameter specs, the version rule and the three configuration parsers
// with their create steps, checked against the messages and counts a file author relies on.
#include "model/parametric/concat_lstm_config.h"
#include "model/parametric/concat_wavenet_config.h"
#include "model/parametric/get_dsp.h"
#include "model/parametric/hyperwavenet_config.h"
#include "model/parametric/param_specs_parser.h"

#include "support/ModelFiles.h"
#include "wavenet_reference.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using nlohmann::json;
namespace ref = tq::test::wavenet_ref;

using tq::test::knob;

// Returns a switch parameter that satisfies every rule with its default arguments: three names
// give indices 0 to 2, max 2 is the last index, and default 1 picks "Crunch". Tests pass arguments
// that break one relation at a time, so max and default must be kept in step with the number of
// names when a valid switch is wanted.
json channelSwitch(json names = { "Clean", "Crunch", "Lead" }, double max = 2.0, double def = 1.0)
{
    // A brace list made up solely of pairs that start with a string becomes a JSON object. The
    // range arrives partly as an integer and partly as doubles, so accepted switches also show
    // that 2.0 counts as an integer index.
    return { { "name", "Channel" }, { "type", "switch" }, { "min", 0 },
             { "max", max },        { "default", def },   { "enum_names", std::move(names) } };
}

// Runs `f` and returns the message of the std::exception it throws ("" when it throws nothing).
template <typename F>
std::string messageOf(F&& f)
{
    // The callable's result is thrown away; only its failure matters. Something thrown that does
    // not derive from std::exception passes through and fails the running test.
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        // The text is copied into the returned string here, because the pointer from what() is
        // only good while the exception object lives.
        return e.what();
    }
    // The case tables rely on this value: a row with an empty error string states that the input
    // is accepted.
    return "";
}

// Writes just the two keys an LSTM file needs here. Layer count, output channels and input size
// stay out, so tests that add nothing exercise the parser's defaults and its derived channel
// count.
json lstmConfig(json params, int hidden = 8)
{
    return { { "params", std::move(params) }, { "hidden_size", hidden } };
}

// A small WaveNet whose first layer array takes `channels` inputs and conditions.
ref::Net smallNet(int channels)
{
    ref::Net net;
    ref::Array a;
    // Input and condition sizes move together because the concat tests need both to equal one
    // audio channel plus the encoded parameter channels; the hypernet tests pass 1.
    a.input_size = channels;
    a.condition_size = channels;
    a.channels = 2;
    a.bottleneck = 2;
    a.kernels = { 2 };
    a.dilations = { 1 };
    // The array is copied into the net, so its fields have to be set before this point.
    net.arrays.push_back(a);
    net.in_channels = channels;
    return net;
}
} // namespace

// Checks the difference between a parameter and its encoded inputs: a knob takes one input, a
// switch one input per named position, so two specs here give 1 + 3 = 4 inputs.
TEST(ParamSpecs, SwitchWithThreeNamedPositionsOccupiesThreeInputs)
{
    const auto specs =
        nampar::parse_param_specs(json { { "params", { knob("Gain"), channelSwitch() } } }, "ConcatLSTM");
    // Fatal on purpose: the lines below index both specs, which would read past the end of a
    // shorter vector.
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].type, "continuous");
    EXPECT_EQ(specs[0].num_inputs(), 1);
    EXPECT_EQ(specs[1].name, "Channel");
    EXPECT_EQ(specs[1].type, "switch");
    EXPECT_EQ(specs[1].min, 0.0f);
    EXPECT_EQ(specs[1].max, 2.0f);
    EXPECT_EQ(specs[1].default_value, 1.0f);
    EXPECT_EQ(specs[1].enum_names, (std::vector<std::string> { "Clean", "Crunch", "Lead" }));
    EXPECT_EQ(specs[1].num_inputs(), 3);
    // The width covers the parameters alone. The audio channel is added by the architectures,
    // which is why the same pair of parameters gives 5 channels in the LSTM tests.
    EXPECT_EQ(nampar::encoded_width(specs), 4);
}

// Feeds one malformed parameter list per row to the parser and compares the whole message. Some
// rows break two rules at once, and the message they expect then fixes the order in which the
// rules are checked.
TEST(ParamSpecs, BrokenListsFailWithTheirExactMessages)
{
    // For a continuous parameter an empty or null enum_names counts as no names at all, while a
    // single name is already refused.
    json withEmptyNames = knob("Gain");
    withEmptyNames["enum_names"] = json::array();
    json withNullNames = knob("Gain");
    withNullNames["enum_names"] = nullptr;
    json withOneName = knob("Gain");
    withOneName["enum_names"] = { "A" };
    // Type names are matched with case, so "Switch" is an unknown type and not another spelling of
    // "switch".
    json capitalSwitch = channelSwitch();
    capitalSwitch["type"] = "Switch";
    json noDefault = knob("Gain");
    noDefault.erase("default");
    // Two names call for the range [0, 1]. This one runs from 1 to 2, which has the right length
    // but the wrong start, and default 1 lies inside it, so the range rule is the one that
    // answers.
    json shiftedSwitch = channelSwitch({ "A", "B" }, 2.0, 1.0);
    shiftedSwitch["min"] = 1;
    // Prefix for messages that quote a parameter by name. Rows that fail before a usable name
    // exists identify the element by its index, params[0] or params[1], and spell the message out.
    const std::string Q = "ConcatLSTM config: param ";

    struct Case
    {
        const char* name;
        json config;
        std::string error; // "" accepted
    };
    // Rows with two faults pin the order. One name with range 0 to 0 reports min < max, so that
    // rule precedes the switch rules; one name with max 1 reports the number of names before the
    // range. Default 1.5 lies inside [0, 2], leaving only the integer rule to refuse it. The value
    // 1e39 is finite as a double but above the largest float, about 3.4e38. In "params not an
    // array" the nested braces form an object, not a list.
    const Case cases[] = {
        { "switch accepted", { { "params", { channelSwitch() } } }, "" },
        { "continuous with empty enum_names", { { "params", { withEmptyNames } } }, "" },
        { "continuous with null enum_names", { { "params", { withNullNames } } }, "" },
        { "switch max 3",
          { { "params", { channelSwitch({ "Clean", "Crunch", "Lead" }, 3.0) } } },
          Q + "'Channel' switch range must be [0, 2]." },
        { "switch default 1.5",
          { { "params", { channelSwitch({ "Clean", "Crunch", "Lead" }, 2.0, 1.5) } } },
          Q + "'Channel' switch min/max/default must be integer indices." },
        { "repeated position",
          { { "params", { channelSwitch({ "Clean", "Clean", "Lead" }) } } },
          Q + "'Channel' enum_names must be non-empty and unique." },
        { "empty position",
          { { "params", { channelSwitch({ "Clean", "", "Lead" }) } } },
          Q + "'Channel' enum_names must be non-empty and unique." },
        { "one position",
          { { "params", { channelSwitch({ "Clean" }, 0.0, 0.0) } } },
          Q + "'Channel' must satisfy min < max." },
        { "switch with one name but range",
          { { "params", { channelSwitch({ "Clean" }, 1.0, 0.0) } } },
          Q + "'Channel' switch parameters require at least two enum_names." },
        { "switch not starting at 0",
          { { "params", { shiftedSwitch } } },
          Q + "'Channel' switch range must be [0, 1]." },
        { "continuous with a name",
          { { "params", { withOneName } } },
          Q + "'Gain' is continuous and cannot define enum_names." },
        { "capital Switch", { { "params", { capitalSwitch } } }, Q + "'Channel' has unsupported type 'Switch'." },
        { "missing default",
          { { "params", { noDefault } } },
          "ConcatLSTM config: params[0] must define name/min/max/default." },
        { "missing default of the second",
          { { "params", { knob("A"), noDefault } } },
          "ConcatLSTM config: params[1] must define name/min/max/default." },
        { "duplicate name",
          { { "params", { knob("Gain"), knob("Gain") } } },
          Q + "'Gain' duplicates an earlier parameter name." },
        { "empty name", { { "params", { knob("") } } }, "ConcatLSTM config: params[0] name must be non-empty." },
        { "element not an object", { { "params", { 3 } } }, "ConcatLSTM config: params[0] must be an object." },
        { "no params", json::object(), "ConcatLSTM config missing 'params' array." },
        { "config not an object", json::array(), "ConcatLSTM config missing 'params' array." },
        { "params not an array",
          { { "params", { { "name", "Gain" } } } },
          "ConcatLSTM config: 'params' must be an array of objects." },
        { "params empty",
          { { "params", json::array() } },
          "ConcatLSTM config: 'params' array must contain at least one parameter." },
        { "min equals max", { { "params", { knob("Gain", 1.0, 1.0, 1.0) } } }, Q + "'Gain' must satisfy min < max." },
        { "min above max", { { "params", { knob("Gain", 2.0, 1.0, 1.5) } } }, Q + "'Gain' must satisfy min < max." },
        { "default above max",
          { { "params", { knob("Gain", 0.0, 1.0, 1.5) } } },
          Q + "'Gain' default must lie within [min, max]." },
        { "default below min",
          { { "params", { knob("Gain", 0.0, 1.0, -0.5) } } },
          Q + "'Gain' default must lie within [min, max]." },
        { "beyond the float range",
          { { "params", { knob("Gain", 0.0, 1e39, 1.0) } } },
          Q + "'Gain' has non-finite min/max/default." },
    };
    for (const auto& c : cases)
    {
        // Adds the row's name to a failure report, since all rows share the same assertion.
        SCOPED_TRACE(c.name);
        // The second argument is the architecture name that the parser puts at the front of its
        // messages.
        EXPECT_EQ(messageOf([&] { nampar::parse_param_specs(c.config, "ConcatLSTM"); }), c.error);
    }
}

// A key that is present but holds the wrong JSON type is not turned into a parser message; the
// library's own exception reaches the caller. The test therefore checks the exception type and
// leaves the wording alone.
TEST(ParamSpecs, WrongJsonTypesAreTheJsonLibrarysTypeErrors)
{
    json textMin = knob("Gain");
    textMin["min"] = "0";
    json numberName = knob("Gain");
    numberName["name"] = 4;
    json numberType = knob("Gain");
    numberType["type"] = 1;
    // Only the middle name is a number, so the names have to be converted one by one past a valid
    // first entry for this to fail.
    json numberPosition = channelSwitch({ "A", 1, "C" });
    for (const json& param : { textMin, numberName, numberType, numberPosition })
    {
        SCOPED_TRACE(param.dump());
        EXPECT_THROW(nampar::parse_param_specs(json { { "params", { param } } }, "ConcatLSTM"), json::type_error);
    }
}

// Loads complete files through get_dsp to pin the version rule: 1.0.0 loads silently, a later
// patch of 1.0 loads with a warning, and the other versions tried are refused with a message
// naming architecture and version.
TEST(ParametricVersions, OnlyVersionOneZeroLoadsAndLaterPatchesWarnTwice)
{
    const json config = lstmConfig({ knob("Gain"), knob("Bass") }); // C = 3
    // Exactly the count this config needs with hidden size 8, one layer and one output: 8·(4·3 +
    // 4·8 + 6) + 9 = 409. With another length the accepted versions would fail for a reason
    // unrelated to the version.
    const std::vector<float> weights(409, 0.01f);
    // Varies only version and architecture. The config and weights remain those of the LSTM even
    // when another architecture is named.
    auto file = [&](const std::string& version, const std::string& arch = "ConcatLSTM") {
        return tq::test::modelFile(arch, config, weights, 48000.0, nullptr, version);
    };
    const std::string warning =
        "Model config is a partially-supported version 1.0.3. Continuing with partial support.\n";

    // Capturing must begin before the load and end with GetCapturedStderr before the next capture
    // starts, because GoogleTest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    EXPECT_NE(nampar::get_dsp(file("1.0.0")), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    EXPECT_NE(nampar::get_dsp(file("1.0.3")), nullptr);
    // A single load is expected to print the line twice, so the comparison is against the text
    // repeated and not merely a search for it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning + warning);

    struct Case
    {
        std::string version, arch;
    };
    // Covers a higher minor version, lower versions, a higher major version, a missing patch
    // number and a leading "v".
    const Case refused[] = { { "1.1.0", "HyperWaveNet" }, { "0.7.0", "ConcatLSTM" }, { "0.9.9", "ConcatWaveNet" },
                             { "2.0.0", "ConcatLSTM" },   { "1.0", "ConcatLSTM" },   { "v1.0.0", "ConcatLSTM" } };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.version);
        // The HyperWaveNet and ConcatWaveNet rows carry an LSTM config without layers. They still
        // report the version, which shows that the version is checked before the architecture's
        // own keys are parsed.
        EXPECT_EQ(messageOf([&] { nampar::get_dsp(file(c.version, c.arch)); }),
                  "Parametric model config for architecture '" + c.arch + "' is an unsupported version " + c.version
                      + ".");
    }
    for (const char* arch : { "ConcatLSTM", "ConcatWaveNet", "HyperWaveNet" })
        EXPECT_TRUE(nampar::is_parametric_architecture(arch)) << arch;
    // A plain architecture name must not match, although "ConcatLSTM" contains it.
    EXPECT_FALSE(nampar::is_parametric_architecture("LSTM"));
}

// The channel count is derived from the parameters, so a file may omit input_size and in_channels,
// but a value it does give must agree with the derived one.
TEST(ConcatLSTMFiles, DerivedChannelCountsAndSizesAreChecked)
{
    const json params = { knob("Gain"), channelSwitch() }; // C = 1 + 1 + 3 = 5
    // Builds a fresh config for each row and sets one key in it, so no row sees another row's
    // change.
    auto with = [&](const char* key, json value) {
        json c = lstmConfig(params);
        c[key] = std::move(value);
        return c;
    };
    json noHidden = lstmConfig(params);
    noHidden.erase("hidden_size");
    // Broken twice: min lies above max and hidden_size is absent. The expected message is about
    // the parameter, which proves that the specs are parsed first.
    json badParamsNoHidden = lstmConfig({ knob("Gain", 1.0, 0.0) });
    badParamsNoHidden.erase("hidden_size");

    struct Case
    {
        const char* name;
        json config;
        std::string error;
    };
    // Null means different things by key. For in_channels it counts as not given and the derived 5
    // is used. For hidden_size, which has no default, null is read as 0 and refused as not
    // positive, whereas leaving the key out gives a separate message.
    const Case cases[] = {
        { "input_size 5", with("input_size", 5), "" },
        { "in_channels 5", with("in_channels", 5), "" },
        { "in_channels null", with("in_channels", nullptr), "" },
        { "input_size 4", with("input_size", 4),
          "ConcatLSTM config: 'input_size' must equal 1 + encoded param channels (5)." },
        { "in_channels 1", with("in_channels", 1),
          "ConcatLSTM config: 'in_channels' must equal 1 + encoded param channels (5)." },
        { "num_layers 0", with("num_layers", 0), "ConcatLSTM config: 'num_layers' must be positive; got 0." },
        { "out_channels -1", with("out_channels", -1), "ConcatLSTM config: 'out_channels' must be positive; got -1." },
        { "hidden_size null", with("hidden_size", nullptr),
          "ConcatLSTM config: 'hidden_size' must be positive; got 0." },
        { "no hidden_size", noHidden, "ConcatLSTM config must define hidden_size." },
        { "specs before the architecture's keys", badParamsNoHidden,
          "ConcatLSTM config: param 'Gain' must satisfy min < max." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf([&] { nampar::lstm::create_concat_lstm_config(c.config, 48000.0); }), c.error);
    }

    // A null num_layers falls back to one layer, and a sample rate of -1.0 is accepted at this
    // stage.
    auto parsed = nampar::lstm::create_concat_lstm_config(with("num_layers", nullptr), -1.0);
    // The reference points into the object owned by parsed, which must outlive it. If the parser
    // returned another config type, the cast would throw and fail the test.
    const auto& lstm = dynamic_cast<nampar::lstm::ConcatLSTMConfig&>(*parsed);
    EXPECT_EQ(lstm.config.input_size, 5);
    EXPECT_EQ(lstm.config.in_channels, 5);
    EXPECT_EQ(lstm.config.num_layers, 1);
    EXPECT_EQ(lstm.config.out_channels, 1);
    EXPECT_EQ(lstm.params.size(), 2u);
}

// Ties the counting function to create: a blob of the computed length builds a model, and one
// weight fewer is refused with both numbers in the message.
TEST(ConcatLSTMFiles, WeightCountFollowsTheLayerLayout)
{
    const json params = { knob("Gain"), knob("Bass") }; // C = 3
    struct Case
    {
        int layers;
        std::size_t expected;
    };
    // 8·(4·3 + 4·8 + 6) + 1·(8 + 1) = 409; a second layer adds 8·8²  + 6·8 = 560.
    for (const Case c : { Case { 1, 409 }, Case { 2, 969 } })
    {
        SCOPED_TRACE(c.layers);
        // The second layer is fed by the 8 hidden values instead of the 3 channels, so it costs
        // 8·(4·8 + 4·8 + 6) = 560, and 409 + 560 = 969.
        json config = lstmConfig(params);
        config["num_layers"] = c.layers;
        // Arguments are hidden size, layer count, input channels and output channels.
        EXPECT_EQ(nampar::lstm::concat_lstm_weight_count(8, c.layers, 3, 1), c.expected);
        auto model = nampar::lstm::create_concat_lstm_config(config, 48000.0)
                         ->create(std::vector<float>(c.expected, 0.0f), 48000.0);
        ASSERT_NE(model, nullptr);
        // The network works on 3 channels, yet the model reports a single input channel; the two
        // parameters are reached through the control interface instead.
        EXPECT_EQ(model->NumInputChannels(), 1);
        // The pointer form of the cast yields null on a mismatch, so the assertion below can stop
        // the test before the pointer is used.
        const auto* control = dynamic_cast<nampar::IParametricControl*>(model.get());
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->ParamDim(), 2);
        EXPECT_EQ(messageOf([&] {
                      nampar::lstm::create_concat_lstm_config(config, 48000.0)
                          ->create(std::vector<float>(c.expected - 1, 0.0f), 48000.0);
                  }),
                  "ConcatLSTM expected " + std::to_string(c.expected) + " weights, got "
                      + std::to_string(c.expected - 1) + ".");
    }
    // Absurd sizes saturate instead of wrapping around to a small count.
    EXPECT_EQ(nampar::lstm::concat_lstm_weight_count(2147483647, 2147483647, 3, 1), UINT64_MAX);
}

// Checks which WaveNet options a concat file may not use, and that the channel sizes follow the
// parameters: 1 audio channel + 1 knob + 2 switch positions = 4.
TEST(ConcatWaveNetFiles, StructureChecksAndDerivedChannels)
{
    const json params = { knob("Gain"), channelSwitch({ "A", "B" }, 1.0, 0.0) }; // C = 4
    const ref::Net net = smallNet(4);
    json good = ref::config_of(net);
    good["params"] = params;
    // Hands each change a copy of the valid config, so a row differs from it only by what its
    // lambda does.
    auto with = [&](auto change) {
        json c = good;
        change(c);
        return c;
    };

    struct Case
    {
        const char* name;
        json config;
        std::string error;
    };
    // A top-level in_channels of 7 is overwritten, but a wrong input_size or condition_size in a
    // layer is an error; absent ones are filled in. A null condition_dsp is refused just for being
    // there, while a null slimmable passes and false does not. The last two rows break two things
    // each and show the order: structure checks, then parameter specs, then the ordinary WaveNet
    // keys.
    const Case cases[] = {
        { "good", good, "" },
        { "in_channels 7 replaced", with([](json& c) { c["in_channels"] = 7; }), "" },
        { "no input_size or condition_size", with([](json& c) {
              c["layers"][0].erase("input_size");
              c["layers"][0].erase("condition_size");
          }),
          "" },
        { "condition_dsp null", with([](json& c) { c["condition_dsp"] = nullptr; }),
          "ConcatWaveNet does not support condition_dsp" },
        { "no layers", with([](json& c) { c.erase("layers"); }),
          "ConcatWaveNet config must define at least one layer array" },
        { "empty layers", with([](json& c) { c["layers"] = json::array(); }),
          "ConcatWaveNet config must define at least one layer array" },
        { "layers not an array", with([](json& c) { c["layers"] = json::object(); }),
          "ConcatWaveNet config must define at least one layer array" },
        { "slimmable false", with([](json& c) { c["layers"][0]["slimmable"] = false; }),
          "ConcatWaveNet does not support slimmable inner WaveNets" },
        { "slimmable null", with([](json& c) { c["layers"][0]["slimmable"] = nullptr; }), "" },
        { "packing", with([](json& c) { c["layers"][0]["packing"] = json::object(); }),
          "ConcatWaveNet does not support packed layer arrays" },
        { "input_size 1", with([](json& c) { c["layers"][0]["input_size"] = 1; }),
          "ConcatWaveNet first layer input_size must equal 1 + encoded param channels" },
        { "condition_size 1", with([](json& c) { c["layers"][0]["condition_size"] = 1; }),
          "ConcatWaveNet layer condition_size must equal 1 + encoded param channels" },
        { "structure before specs", with([](json& c) {
              c["condition_dsp"] = nullptr;
              c["params"] = json::array();
          }),
          "ConcatWaveNet does not support condition_dsp" },
        { "specs before the WaveNet keys", with([](json& c) {
              c.erase("head_scale");
              c["params"] = json::array();
          }),
          "ConcatWaveNet config: 'params' array must contain at least one parameter." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf([&] { nampar::wavenet::create_concat_wavenet_config(c.config, 48000.0); }), c.error);
    }

    // Relies on the row order above: index 1 is the config that says in_channels 7. Inserting a
    // row before it would change what the next expectations test.
    auto parsed = nampar::wavenet::create_concat_wavenet_config(cases[1].config, 48000.0);
    const auto& concat = dynamic_cast<nampar::wavenet::ConcatWaveNetConfig&>(*parsed);
    EXPECT_EQ(concat.config.in_channels, 4);
    EXPECT_EQ(concat.config.layers.at(0).input_size, 4);
    EXPECT_EQ(concat.config.layers.at(0).condition_size, 4);

    // The expected length comes from the reference network, not from the code under test, so the
    // two calculations check each other.
    const std::size_t count = ref::weight_count(net);
    auto model = parsed->create(std::vector<float>(count, 0.1f), 48000.0);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->NumInputChannels(), 1);
    // The dimension counts parameters, not encoded inputs: the knob and the two-position switch
    // make 2 here, although they occupy 3 channels.
    EXPECT_EQ(dynamic_cast<nampar::IParametricControl&>(*model).ParamDim(), 2);
    // Only some failure is required for a blob one weight short; the wording is not pinned.
    EXPECT_NE(messageOf([&] {
                  nampar::wavenet::create_concat_wavenet_config(good, 48000.0)
                      ->create(std::vector<float>(count - 1, 0.1f), 48000.0);
              }),
              "");
}

namespace
{
// Takes numel separately from the two dimensions so that a row can make them disagree. The offset
// is fixed at 0, as the rows using this helper test other keys.
json lowRankTarget(const std::string& name, int numel, int out, int rest)
{
    return { { "name", name },       { "numel", numel },      { "export_offset", 0 },
             { "mode", "low_rank" }, { "out_features", out }, { "rest_features", rest } };
}

// A full target names a run of numel values beginning at offset and needs no dimensions or rank.
json fullTarget(const std::string& name, int numel, int offset)
{
    return { { "name", name }, { "numel", numel }, { "export_offset", offset }, { "mode", "full" } };
}

// The base WaveNet keeps one input channel, since the parameter goes to the hypernet and does not
// widen the audio input. The hypernet object is passed in because it is the part most rows vary.
json hyperConfig(json hypernet)
{
    json config = ref::config_of(smallNet(1));
    config["params"] = { knob("Gain") };
    config["hypernet"] = std::move(hypernet);
    return config;
}
} // namespace

// Covers the hypernet section and its place in the parsing order, comparing complete messages as
// the other file tests do.
TEST(HyperWaveNetFiles, HypernetDescriptionsFailWithTheirExactMessages)
{
    const std::string D = "HyperWaveNet config: hypernet.delta_map[0]";
    const json full = { { "mode", "full" }, { "delta_map", { fullTarget("t", 2, 0) } } };
    // This helper edits the whole config and serves rows about other sections; the one below swaps
    // in a complete hypernet object.
    auto with = [&](auto change) {
        json c = hyperConfig(full);
        change(c);
        return c;
    };
    auto hyper = [&](json h) { return hyperConfig(std::move(h)); };

    struct Case
    {
        const char* name;
        json config;
        std::string error;
    };
    // Rows with two faults show the order WaveNet keys, parameter specs, hypernet, so here a
    // missing head_scale is reported before an empty params list, the reverse of ConcatWaveNet. A
    // null condition_dsp is accepted. Leaving out the hypernet mode means low_rank, hence the
    // demand for a rank. For numel, 4·6 = 24 is needed and 20 is refused. The row with
    // out_features 0 also has a wrong product, but the dimension check answers first.
    const Case cases[] = {
        { "full", hyper(full), "" },
        { "condition_dsp null", with([](json& c) { c["condition_dsp"] = nullptr; }), "" },
        { "condition_dsp given", with([](json& c) { c["condition_dsp"] = json::object(); }),
          "HyperWaveNet does not yet support condition_dsp because delta_map export_offset values are currently "
          "defined only against the top-level WaveNet weight blob. The constructor shape is kept compatible so nested "
          "support can be added later in the loader without redesigning the DSP." },
        { "packing", with([](json& c) { c["layers"][0]["packing"] = 2; }),
          "HyperWaveNet does not support packed layer arrays" },
        { "WaveNet keys before specs", with([](json& c) {
              c.erase("head_scale");
              c["params"] = json::array();
          }),
          "WaveNet config is missing \"head_scale\"" },
        { "specs before hypernet", with([](json& c) {
              c["params"] = json::array();
              c.erase("hypernet");
          }),
          "HyperWaveNet config: 'params' array must contain at least one parameter." },
        { "no hypernet", with([](json& c) { c.erase("hypernet"); }), "HyperWaveNet config missing 'hypernet' object." },
        { "hypernet not an object", with([](json& c) { c["hypernet"] = json::array(); }),
          "HyperWaveNet config missing 'hypernet' object." },
        { "no mode, no rank", hyper({ { "delta_map", { fullTarget("t", 2, 0) } } }),
          "HyperWaveNet config: hypernet.rank is required when hypernet.mode is 'low_rank'." },
        { "unknown mode", hyper({ { "mode", "Full" }, { "delta_map", { fullTarget("t", 2, 0) } } }),
          "HyperWaveNet config: hypernet.mode must be 'full' or 'low_rank'." },
        { "low-rank target in full mode",
          hyper({ { "mode", "full" }, { "delta_map", { lowRankTarget("u", 4, 2, 2) } } }),
          D + " is low_rank but hypernet.mode is 'full'; low-rank targets require hypernet.mode 'low_rank'." },
        { "numel not out × rest",
          hyper({ { "mode", "low_rank" }, { "rank", 2 }, { "delta_map", { lowRankTarget("u", 20, 4, 6) } } }),
          D + " numel must equal out_features * rest_features." },
        { "low-rank rank 0", hyper({ { "rank", 0 }, { "delta_map", { lowRankTarget("u", 4, 2, 2) } } }),
          D + " low-rank targets require rank > 0." },
        { "low-rank without rest_features",
          hyper({ { "rank", 1 },
                  { "delta_map",
                    { { { "name", "u" }, { "numel", 4 }, { "export_offset", 0 }, { "out_features", 2 } } } } }),
          D + " low-rank targets must define out_features/rest_features." },
        { "low-rank zero dimension", hyper({ { "rank", 1 }, { "delta_map", { lowRankTarget("u", 4, 0, 2) } } }),
          D + " low-rank target dimensions must be positive." },
        { "no delta_map", hyper({ { "mode", "full" } }), "HyperWaveNet config: hypernet.delta_map is required." },
        { "delta_map not an array", hyper({ { "mode", "full" }, { "delta_map", json::object() } }),
          "HyperWaveNet config: hypernet.delta_map must be an array." },
        { "delta_map empty", hyper({ { "mode", "full" }, { "delta_map", json::array() } }),
          "HyperWaveNet config: hypernet.delta_map must contain at least one target." },
        { "target not an object", hyper({ { "mode", "full" }, { "delta_map", { 1 } } }), D + " must be an object." },
        { "target without numel",
          hyper({ { "mode", "full" }, { "delta_map", { { { "name", "t" }, { "export_offset", 0 } } } } }),
          D + " must define name/numel/export_offset." },
        { "target name empty", hyper({ { "mode", "full" }, { "delta_map", { fullTarget("", 2, 0) } } }),
          D + " name must be non-empty." },
        { "target numel 0", hyper({ { "mode", "full" }, { "delta_map", { fullTarget("t", 0, 0) } } }),
          D + " numel must be > 0." },
        { "target offset -1", hyper({ { "mode", "full" }, { "delta_map", { fullTarget("t", 2, -1) } } }),
          D + " export_offset must be >= 0." },
        { "target mode unknown",
          hyper(
              { { "mode", "full" },
                { "delta_map", { { { "name", "t" }, { "numel", 2 }, { "export_offset", 0 }, { "mode", "half" } } } } }),
          D + " mode must be 'full' or 'low_rank'." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf([&] { nampar::wavenet::create_hyperwavenet_config(c.config, 48000.0); }), c.error);
    }
}

// Parses the hypernet section alone and checks the values derived for each target, with a full and
// a low-rank target side by side.
TEST(HyperWaveNetFiles, HypernetSpecKeepsTargetsInOrderWithTheirWidths)
{
    // No hypernet mode and no mode on the second target: both become low_rank. The first target
    // shows that a low-rank hypernet may still contain a full one.
    const json hypernet = { { "hidden_sizes", { 8 } },
                            { "rank", 2 },
                            { "delta_map",
                              { { { "name", "f" }, { "numel", 10 }, { "export_offset", 0 }, { "mode", "full" } },
                                { { "name", "l" },
                                  { "numel", 24 },
                                  { "export_offset", 10 },
                                  { "out_features", 4 },
                                  { "rest_features", 6 } } } } };
    const nampar::HypernetSpec spec = nampar::parse_hypernet_spec(hypernet);
    EXPECT_EQ(spec.hidden_sizes, std::vector<int> { 8 });
    EXPECT_TRUE(spec.low_rank_mode);
    EXPECT_EQ(spec.rank, 2);
    // No activation is given in the description, so this is the default.
    EXPECT_EQ(spec.activation.type, nampar::activations::ActivationType::ReLU);
    ASSERT_EQ(spec.targets.size(), 2u);
    EXPECT_FALSE(spec.targets[0].low_rank);
    // A full target needs one output per weight it covers, so its width equals numel, and its rank
    // stays 0 although the hypernet has rank 2.
    EXPECT_EQ(spec.targets[0].output_width, 10);
    EXPECT_EQ(spec.targets[0].rank, 0);
    EXPECT_TRUE(spec.targets[1].low_rank);
    EXPECT_EQ(spec.targets[1].rank, 2); // inherited from the hypernet
    EXPECT_EQ(spec.targets[1].export_offset, 10);
    EXPECT_EQ(spec.targets[1].output_width, 20); // 2 · (4 + 6)

    // In full mode the rank may be left out and reads as 0, and a named activation replaces the
    // default.
    const nampar::HypernetSpec tanh = nampar::parse_hypernet_spec(
        json { { "mode", "full" }, { "activation", "Tanh" }, { "delta_map", { fullTarget("t", 1, 0) } } });
    EXPECT_EQ(tanh.activation.type, nampar::activations::ActivationType::Tanh);
    EXPECT_FALSE(tanh.low_rank_mode);
    EXPECT_EQ(tanh.rank, 0);
}

// One blob carries both the base WaveNet weights and the hypernet's, so the tests vary its length
// and the target's offset to check where the split falls.
TEST(HyperWaveNetFiles, WeightsSplitIntoBaseAndHypernetState)
{
    const std::size_t base = ref::weight_count(smallNet(1));
    // For these numbers that is 2·(1 + 2) = 6 values.
    const std::size_t state = 2 * (1 + 2); // O = 2 outputs, E = 1, no hidden layers: O · (E + 2)
    // Parses and creates in one step, so a message caught from it can come from either; the
    // descriptions used here are well formed, which leaves creation to fail.
    auto build = [&](int offset, std::size_t weights) {
        json hypernet = { { "mode", "full" }, { "delta_map", { fullTarget("tail", 2, offset) } } };
        return nampar::wavenet::create_hyperwavenet_config(hyperConfig(hypernet), 48000.0)
            ->create(std::vector<float>(weights, 0.0f), 48000.0);
    };
    // The target covers 2 weights, so starting at base - 2 it ends exactly at the end of the base
    // weights. One further and its last weight would lie outside.
    const int lastFitting = static_cast<int>(base) - 2;

    EXPECT_NE(build(lastFitting, base + state), nullptr);
    EXPECT_EQ(messageOf([&] { build(lastFitting + 1, base + state); }),
              "HyperWaveNet: target 'tail' export range exceeds base weight length.");
    // The blob has just the 6 hypernet values, leaving nothing for the base network.
    EXPECT_EQ(messageOf([&] { build(0, state); }),
              "HyperWaveNet: weight blob too short for base WaveNet plus hypernet state.");
    // One weight missing from the base: the WaveNet's own count check speaks.
    EXPECT_NE(messageOf([&] { build(0, base + state - 1); }), "");
}
