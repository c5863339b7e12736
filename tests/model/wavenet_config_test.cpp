// The WaveNet "config" parser: defaults, gating rules, modulation keys, the dispatch of
// create_config, and every broken config against its message.
#include "model/a2_fast.h"
#include "model/get_dsp.h"
#include "model/wavenet.h"
#include "model/wavenet_config.h"

#include "support/A2Config.h"
#include "support/ModelFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
using nlohmann::json;
using nam::wavenet::GatingMode;
using nam::wavenet::parse_config_json;
using testing::HasSubstr;
using tq::test::a2Config;

// Starting point for the WaveNet cases, and valid as it stands. It has three dilations, so a list
// given per layer in the tests needs three entries to be accepted. The head is written in the
// older form, as head_size and head_bias. A change of channels, kernel_size or dilations also
// changes the weight count of 238 used further down.
json layerArray()
{
    return json::parse(R"({
        "input_size": 1, "condition_size": 1, "channels": 4, "head_size": 1, "head_bias": true,
        "kernel_size": 3, "dilations": [1, 2, 4], "activation": "Tanh"
    })");
}

// Wraps one layer array into a full config. The keys of extra are merged last and at the top
// level, so they can add a key such as "head" or replace head_scale.
json configWith(const json& array, const json& extra = json::object())
{
    json config = { { "layers", json::array({ array }) }, { "head_scale", 0.5 } };
    config.update(extra);
    return config;
}

// Takes its value as a copy, so the caller's json stays as it was. The merge is shallow: a key
// that holds an object is replaced whole, not merged key by key.
json patched(json value, const json& patch)
{
    value.update(patch);
    return value;
}

// Also works on a copy, and erasing a key that is not present does nothing, so a misspelt key
// would silently leave the config valid.
json without(json value, const char* key)
{
    value.erase(key);
    return value;
}

// Pins what the parser fills in by itself. The bottleneck comes out as 4, the channel count, and
// the single kernel_size of 3 is repeated once per dilation, giving { 3, 3, 3 }.
TEST(WaveNetConfig, FillsDefaultsForAnArrayThatOmitsOptionalKeys)
{
    const auto config = parse_config_json(configWith(layerArray()), 48000.0);
    // An assertion, because the next line takes a reference to the first element and must not run
    // on an empty list.
    ASSERT_EQ(config.layers.size(), 1u);
    const auto& a = config.layers[0];
    EXPECT_EQ(config.in_channels, 1);
    EXPECT_FALSE(config.with_head);
    EXPECT_FLOAT_EQ(config.head_scale, 0.5f);
    EXPECT_EQ(a.bottleneck, 4);
    EXPECT_EQ(a.kernel_sizes, (std::vector<int> { 3, 3, 3 }));
    EXPECT_EQ(a.head_kernel_size, 1);
    EXPECT_EQ(a.head_dilation, 1);
    EXPECT_TRUE(a.layer1x1.active);
    EXPECT_EQ(a.layer1x1.groups, 1);
    EXPECT_FALSE(a.head1x1.active);
    EXPECT_EQ(a.head1x1.out_channels, 4);
    EXPECT_EQ(a.groups_input, 1);
    EXPECT_EQ(a.groups_input_mixin, 1);
    EXPECT_THAT(a.gating_modes, testing::Each(GatingMode::NONE));
    EXPECT_FALSE(a.conv_pre_film.active);
    EXPECT_FALSE(a.head1x1_post_film.active);
}

TEST(WaveNetConfig, ReadsTheHeadObjectForm)
{
    // The older keys are removed first, so the size and bias checked below can only come from the
    // "head" object. Its out_channels is read into head_size, and the dilation it leaves out
    // becomes 1.
    const json array = patched(without(without(layerArray(), "head_size"), "head_bias"),
                               { { "head", { { "out_channels", 2 }, { "kernel_size", 5 }, { "bias", false } } } });
    // The parsed config is a temporary that ends with this statement, so the layer parameters are
    // copied out; a reference to them would dangle.
    const auto a = parse_config_json(configWith(array), 48000.0).layers[0];
    EXPECT_EQ(a.head_size, 2);
    EXPECT_EQ(a.head_kernel_size, 5);
    EXPECT_EQ(a.head_dilation, 1);
    EXPECT_FALSE(a.head_bias);
}

TEST(WaveNetConfig, LegacyGatedFlagAlwaysUsesSigmoid)
{
    // The ReLU given here must have no effect: with the older "gated" flag, the secondary
    // activation is Sigmoid whatever "secondary_activation" says.
    const json array = patched(layerArray(), { { "gated", true }, { "secondary_activation", "ReLU" } });
    const auto a = parse_config_json(configWith(array), 48000.0).layers[0];
    EXPECT_THAT(a.gating_modes, testing::Each(GatingMode::GATED));
    for (const auto& secondary : a.secondary_activation_configs)
        EXPECT_EQ(secondary.type, nam::activations::ActivationType::Sigmoid);
}

// In the list form, entry i of both lists belongs to layer i. The null in the middle stands beside
// "none", a layer without gating, so only entries 0 and 2 are checked for their type.
TEST(WaveNetConfig, GatingModeArrayReadsSecondaryActivationsPerLayer)
{
    const json array = patched(layerArray(), { { "gating_mode", { "gated", "none", "blended" } },
                                               { "secondary_activation", { "ReLU", nullptr, "Softsign" } } });
    const auto a = parse_config_json(configWith(array), 48000.0).layers[0];
    EXPECT_EQ(a.gating_modes, (std::vector<GatingMode> { GatingMode::GATED, GatingMode::NONE, GatingMode::BLENDED }));
    EXPECT_EQ(a.secondary_activation_configs[0].type, nam::activations::ActivationType::ReLU);
    EXPECT_EQ(a.secondary_activation_configs[2].type, nam::activations::ActivationType::Softsign);

    // A single string applies to all three layers, and without a "secondary_activation" key the
    // gated layers fall back to Sigmoid.
    const json one = patched(layerArray(), { { "gating_mode", "blended" } });
    const auto b = parse_config_json(configWith(one), 48000.0).layers[0];
    EXPECT_THAT(b.gating_modes, testing::Each(GatingMode::BLENDED));
    EXPECT_EQ(b.secondary_activation_configs[1].type, nam::activations::ActivationType::Sigmoid);
}

TEST(WaveNetConfig, ModulationKeysReadFalseAsAbsentAndEmptyObjectAsActiveWithShift)
{
    // Four ways to write a modulation key. false and { "active": false } both switch it off, while
    // an object without "active" switches it on, even when empty. The shift is on unless the
    // object turns it off.
    const json array = patched(layerArray(), { { "conv_pre_film", false },
                                               { "conv_post_film", json::object() },
                                               { "activation_post_film", { { "shift", false }, { "groups", 1 } } },
                                               { "input_mixin_pre_film", { { "active", false } } } });
    const auto a = parse_config_json(configWith(array), 48000.0).layers[0];
    EXPECT_FALSE(a.conv_pre_film.active);
    EXPECT_TRUE(a.conv_post_film.active);
    EXPECT_TRUE(a.conv_post_film.shift);
    EXPECT_TRUE(a.activation_post_film.active);
    EXPECT_FALSE(a.activation_post_film.shift);
    EXPECT_FALSE(a.input_mixin_pre_film.active);
}

TEST(WaveNetConfig, IntegerKeysTruncateFractionsAndReadBooleans)
{
    // 4.9 becomes 4, cut off rather than rounded to 5, and true is read as 1.
    const json array = patched(layerArray(), { { "channels", 4.9 }, { "groups_input", true } });
    const auto a = parse_config_json(configWith(array), 48000.0).layers[0];
    EXPECT_EQ(a.channels, 4);
    EXPECT_EQ(a.groups_input, 1);
}

TEST(WaveNetConfig, PostStackHeadAcceptsNullInChannels)
{
    // A null in_channels counts as not given. The head then gets 1, the head_size of the last
    // layer array; an explicit number has to equal that size, as the mismatch case among the
    // broken configs shows.
    const json head = { { "in_channels", nullptr },
                        { "channels", 4 },
                        { "out_channels", 1 },
                        { "kernel_sizes", { 3 } },
                        { "activation", "ReLU" } };
    const auto config = parse_config_json(configWith(layerArray(), { { "head", head } }), 48000.0);
    // The head is optional, so this has to stop the test before the head is dereferenced below.
    ASSERT_TRUE(config.head.has_value());
    EXPECT_TRUE(config.with_head);
    EXPECT_EQ(config.head->in_channels, 1);
    // The braces make a list holding the one value 3, not a list of three elements.
    EXPECT_EQ(config.head->kernel_sizes, std::vector<int> { 3 });
}

// One config that must be refused, with the error it must give. Entries that leave out the last
// field are compared in full.
struct BrokenConfig
{
    const char* name;
    json config;
    std::string message; // a substring of what() for the library's errors, else exact
    bool exact = true;
};

// Builds the table of refused configs. Apart from the few written out in full, entries start from
// the valid array or post-stack head and change as little as possible, so that the message points
// at the intended check and not at an earlier one.
std::vector<BrokenConfig> brokenConfigs()
{
    const json a = layerArray();
    // A valid head that runs after the whole stack. It sits at the top level of the config and is
    // separate from the "head" object inside a layer array, though both use the same key.
    // in_channels is left out, which the parser accepts.
    const json postHead = {
        { "channels", 4 }, { "out_channels", 1 }, { "kernel_sizes", { 3 } }, { "activation", "ReLU" }
    };
    // Some messages depend on the order of the checks. With empty dilations, kernel_size is
    // repeated zero times, so the complaint is about kernel_sizes. Cases that give kernel_sizes
    // drop kernel_size first, or they would hit the "only one of" error. A secondary list of one
    // entry is told it needs at least 3, while one of four is told it must match 3.
    return {
        { "empty layers",
          { { "layers", json::array() }, { "head_scale", 1.0 } },
          "WaveNet config requires at least one layer array" },
        { "no layers", { { "head_scale", 1.0 } }, "layers", false },
        { "no head_scale", { { "layers", { a } } }, "head_scale", false },
        { "empty dilations", configWith(patched(a, { { "dilations", json::array() } })),
          "LayerArrayParams: kernel_sizes must not be empty" },
        { "kernel_sizes against dilations",
          configWith(patched(without(a, "kernel_size"), { { "kernel_sizes", { 3, 3 } } })),
          "Layer array 0: kernel_sizes array size (2) must match dilations size (3)" },
        { "both kernel keys", configWith(patched(a, { { "kernel_sizes", { 3, 3, 3 } } })),
          "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided" },
        { "no kernel key", configWith(without(a, "kernel_size")),
          "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided" },
        { "kernel_sizes not an array", configWith(patched(without(a, "kernel_size"), { { "kernel_sizes", 3 } })),
          "Layer array 0: kernel_sizes must be an array" },
        { "activation count", configWith(patched(a, { { "activation", { "Tanh", "ReLU" } } })),
          "Layer array 0: activation array size (2) must match dilations size (3)" },
        { "unknown activation", configWith(patched(a, { { "activation", "tanh" } })), "Unknown activation type: tanh" },
        { "secondary list too short",
          configWith(patched(
              a, { { "gating_mode", { "gated", "none", "blended" } }, { "secondary_activation", { "Sigmoid" } } })),
          "Layer array 0: secondary_activation array size must be at least 3" },
        { "secondary list too long",
          configWith(patched(a, { { "gating_mode", { "gated", "none", "blended" } },
                                  { "secondary_activation", { "Sigmoid", "Sigmoid", "Sigmoid", "Sigmoid" } } })),
          "Layer array 0: secondary_activation array size (4) must match dilations size (3)" },
        { "gating_mode count", configWith(patched(a, { { "gating_mode", { "none", "none" } } })),
          "Layer array 0: gating_mode array size (2) must match dilations size (3)" },
        { "unknown gating mode", configWith(patched(a, { { "gating_mode", "sometimes" } })),
          "Invalid gating_mode: sometimes" },
        { "gating mode not a string", configWith(patched(a, { { "gating_mode", { "none", 1, "none" } } })),
          "type must be string, but is number", false },
        { "layer1x1 post film without layer1x1",
          configWith(patched(a, { { "layer1x1", { { "active", false }, { "groups", 1 } } },
                                  { "layer1x1_post_film", json::object() } })),
          "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false" },
        { "layer1x1 without groups", configWith(patched(a, { { "layer1x1", { { "active", true } } } })), "groups",
          false },
        { "modulation key true", configWith(patched(a, { { "conv_pre_film", true } })), "boolean", false },
        { "head kernel size 0",
          configWith(patched(a, { { "head", { { "out_channels", 1 }, { "kernel_size", 0 }, { "bias", true } } } })),
          "Layer array 0: head.kernel_size must be >= 1" },
        { "head object without bias",
          configWith(patched(a, { { "head", { { "out_channels", 1 }, { "kernel_size", 1 } } } })),
          "key 'bias' not found", false },
        { "head not an object", configWith(patched(a, { { "head", 3 } })),
          "Layer array 0: 'head' must be a JSON object" },
        { "legacy head without bias", configWith(without(a, "head_bias")), "key 'head_bias' not found", false },
        { "no head at all", configWith(without(a, "head_size")),
          "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' "
          "and 'head_bias'" },
        { "missing channels", configWith(without(a, "channels")), "type must be number, but is null", false },
        { "channels as text", configWith(patched(a, { { "channels", "4" } })), "type must be number, but is string",
          false },
        { "channels beyond int", configWith(patched(a, { { "channels", 1e300 } })), "out of int range", false },
        { "dilations not an array", configWith(patched(a, { { "dilations", 2 } })), "type must be array", false },
        { "error in the second array",
          { { "layers", { a, without(a, "input_size") } }, { "head_scale", 1.0 } },
          "type must be number, but is null",
          false },
        { "head in_channels mismatch", configWith(a, { { "head", patched(postHead, { { "in_channels", 3 } }) } }),
          "WaveNet config: head.in_channels (3) must equal last layer's head_size (1)" },
        { "head kernel_sizes empty",
          configWith(a, { { "head", patched(postHead, { { "kernel_sizes", json::array() } }) } }),
          "WaveNet config: head.kernel_sizes must be non-empty" },
        { "head without channels", configWith(a, { { "head", without(postHead, "channels") } }),
          "key 'channels' not found", false },
    };
}

TEST(WaveNetConfig, BrokenConfigsFailWithTheirMessages)
{
    for (const BrokenConfig& c : brokenConfigs())
    {
        SCOPED_TRACE(c.name);
        // Both the parser's own errors and those of the JSON library derive from std::exception,
        // so one handler serves the whole table.
        try
        {
            parse_config_json(c.config, 48000.0);
            // Records the failure without leaving the test, so the remaining configs are still
            // tried.
            ADD_FAILURE() << "parsed";
        }
        catch (const std::exception& e)
        {
            // The googletest macros are built so that the else below pairs with this if, even
            // without braces.
            if (c.exact)
                EXPECT_EQ(std::string(e.what()), c.message);
            else
                EXPECT_THAT(std::string(e.what()), HasSubstr(c.message));
        }
    }
}

TEST(WaveNetConfig, ConditionModelMustShareTheSampleRate)
{
    // layerArray() reads 4 + 3 × (52 + 4 + 20) + 5 + 1 weights.
    const std::vector<float> weights(238, 0.0f);
    // The condition model is embedded as a complete model file with its own weights and rate. The
    // 238 weights fit the shape of layerArray(): per layer, 3 × 4 × 4 + 4 = 52 for a convolution
    // with bias, 4 to mix in the condition, and 4 × 4 + 4 = 20 for the 1x1. Around the layers come
    // 4 at the input, 4 + 1 for the head and 1 for the scale.
    const json inner = tq::test::modelFile("WaveNet", configWith(layerArray()), weights, 44100.0);
    // A rate of -1 stands for a model that states none.
    const json innerWithoutRate = tq::test::modelFile("WaveNet", configWith(layerArray()), weights, -1.0);
    struct Case
    {
        const char* name;
        json inner;
        double rate;
        std::string message; // empty: accepted
    };
    // The unknown rate is compared like any other number: -1 against 48000 is a mismatch in either
    // direction, and -1 against -1 passes. Messages are compared whole, so the punctuation and the
    // final newline count.
    const Case cases[] = {
        { "44100 inside 48000", inner, 48000.0,
          "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate (48000!\n" },
        { "no rate inside 48000", innerWithoutRate, 48000.0,
          "Condition DSP expected sample rate (-1) doesn't match WaveNet expected sample rate (48000!\n" },
        { "44100 inside no rate", inner, -1.0,
          "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate (-1!\n" },
        { "neither has a rate", innerWithoutRate, -1.0, "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        json config = configWith(layerArray(), { { "condition_dsp", c.inner } });
        try
        {
            const auto parsed = parse_config_json(config, c.rate);
            // Catches a config accepted by mistake, since its case carries a message. The opposite
            // mistake fails in the handler, where the error text is compared with an empty
            // message.
            EXPECT_TRUE(c.message.empty());
            EXPECT_NE(parsed.condition_dsp, nullptr);
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(WaveNetConfig, CreateConfigDispatchesOnTheSlimmableMethod)
{
    json array = layerArray();
    array["slimmable"] = { { "method", "" } };
    // The cast tests the runtime type of the created config. The returned owner is a temporary
    // that lives until the comparison is done, so the raw pointer must not be kept beyond this
    // statement.
    EXPECT_NE(dynamic_cast<nam::wavenet::WaveNetConfig*>(nam::wavenet::create_config(configWith(array), 48000.0).get()),
              nullptr);

    array["slimmable"] = { { "method", "prune" } };
    try
    {
        nam::wavenet::create_config(configWith(array), 48000.0);
        // Leaves the test by returning, not by throwing, so the handler below does not see it.
        FAIL() << "accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "SlimmableWavenet: unsupported slimmable method 'prune'");
    }
}

TEST(WaveNetConfig, RegisteredAsWaveNet)
{
    // The test registers nothing itself; the entry must already exist when it runs.
    EXPECT_TRUE(nam::ConfigParserRegistry::instance().has("WaveNet"));
}

// ---------------------------------------------------------------------------------------------
// The A2 shape test

TEST(A2Shape, RecognisesTheShapeAndItsChannelCount)
{
    // The two channel counts accepted as this shape. The variable starts at 0, so a call that
    // returned true without writing the count would fail the second check.
    for (const int n : { 8, 3 })
    {
        int channels = 0;
        EXPECT_TRUE(nam::wavenet::a2_fast::is_a2_shape(a2Config(n), &channels));
        EXPECT_EQ(channels, n);
    }
    // The count is optional: a caller that only wants the verdict passes null.
    EXPECT_TRUE(nam::wavenet::a2_fast::is_a2_shape(a2Config(), nullptr));
}

// Each case makes one edit to a config that has the shape and states the expected verdict. Despite
// the test's name, some edits must still be accepted: those that spell out a feature as switched
// off, or give it a value the check does not read as on.
TEST(A2Shape, VariantsOutsideTheShapeAreRejected)
{
    using Edit = std::function<void(json&)>;
    // The return type has to be spelled out. Without it the lambda would return a copy, and the
    // edits would never reach the config under test.
    const auto la = [](json& c) -> json& { return c["layers"][0]; };
    struct Case
    {
        const char* name;
        Edit edit;
        bool a2;
    };
    // The edits capture the helper above by reference, so this table must not outlive the test
    // body.
    const Case cases[] = {
        { "two arrays", [&](json& c) { c["layers"].push_back(la(c)); }, false },
        { "22 layers",
          [&](json& c) {
              // Index 22 is the last of 23 layers. Both lists are shortened together, so the
              // config still agrees with itself and only the layer count is wrong.
              la(c)["dilations"].erase(22);
              la(c)["kernel_sizes"].erase(22);
          },
          false },
        { "4 channels",
          [&](json& c) {
              // The bottleneck changes along with the channels; otherwise the mismatch between
              // them could be the reason for the refusal, as in the next case.
              la(c)["channels"] = 4;
              la(c)["bottleneck"] = 4;
          },
          false },
        { "bottleneck 3 of 8", [&](json& c) { la(c)["bottleneck"] = 3; }, false },
        { "bottleneck omitted", [&](json& c) { la(c).erase("bottleneck"); }, false },
        { "layer1x1 omitted", [&](json& c) { la(c).erase("layer1x1"); }, false },
        { "kernel sizes as floats",
          [&](json& c) {
              // The values stay the same and only their JSON type changes from integer to floating
              // point, which is enough to fall outside the shape.
              for (auto& k : la(c)["kernel_sizes"])
                  k = k.get<double>();
          },
          false },
        { "slope 0.02", [&](json& c) { la(c)["activation"][5]["negative_slope"] = 0.02; }, false },
        { "one activation object", [&](json& c) { la(c)["activation"] = la(c)["activation"][0]; }, false },
        { "23 gating modes none", [&](json& c) { la(c)["gating_mode"] = json(std::vector<std::string>(23, "none")); },
          true },
        { "22 gating modes", [&](json& c) { la(c)["gating_mode"] = json(std::vector<std::string>(22, "none")); },
          false },
        { "one gated mode",
          [&](json& c) {
              auto m = json(std::vector<std::string>(23, "none"));
              // 22 of the 23 layers stay ungated; a single gated one is enough for refusal.
              m[4] = "gated";
              la(c)["gating_mode"] = m;
          },
          false },
        { "gated false", [&](json& c) { la(c)["gated"] = false; }, true },
        { "gated true", [&](json& c) { la(c)["gated"] = true; }, false },
        { "gated as text", [&](json& c) { la(c)["gated"] = "yes"; }, true },
        { "23 null secondaries", [&](json& c) { la(c)["secondary_activation"] = json(std::vector<json>(23, nullptr)); },
          true },
        { "one secondary object",
          [&](json& c) {
              auto s = json(std::vector<json>(23, nullptr));
              // The double braces build an object with the key "type". A list of nulls is
              // accepted, but one real entry among them is not.
              s[3] = { { "type", "Tanh" } };
              la(c)["secondary_activation"] = s;
          },
          false },
        { "head1x1 active",
          [&](json& c) {
              // An object that says active is refused, while a bare true for the same key, in the
              // next case, is accepted. The film keys differ: there a bare true is refused.
              la(c)["head1x1"] = { { "active", true } };
          },
          false },
        { "head1x1 as boolean", [&](json& c) { la(c)["head1x1"] = true; }, true },
        { "film false", [&](json& c) { la(c)["conv_pre_film"] = false; }, true },
        { "film null", [&](json& c) { la(c)["conv_post_film"] = nullptr; }, true },
        { "film inactive object",
          [&](json& c) {
              // For the film keys, false, null and an object marked inactive all count as off.
              // true, the number 1 and an object marked active do not.
              la(c)["head1x1_post_film"] = { { "active", false } };
          },
          true },
        { "film true", [&](json& c) { la(c)["activation_pre_film"] = true; }, false },
        { "film number", [&](json& c) { la(c)["activation_pre_film"] = 1; }, false },
        { "film active object",
          [&](json& c) {
              la(c)["layer1x1_post_film"] = { { "active", true } };
          },
          false },
        { "condition model", [&](json& c) { c["condition_dsp"] = json::object(); }, false },
        { "post-stack head", [&](json& c) { c["head"] = json::object(); }, false },
        { "head_scale missing", [&](json& c) { c.erase("head_scale"); }, false },
        { "head kernel 15", [&](json& c) { la(c)["head"]["kernel_size"] = 15; }, false },
        { "slimmable",
          [&](json& c) {
              la(c)["slimmable"] = { { "method", "slice_channels_uniform" } };
          },
          false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh config for each case, so edits do not pile up.
        json config = a2Config();
        c.edit(config);
        EXPECT_EQ(nam::wavenet::a2_fast::is_a2_shape(config, nullptr), c.a2);
    }
}

TEST(A2Shape, WronglyTypedDefaultedKeyRaisesTheLibraryError)
{
    json config = a2Config();
    // A key that is present with the wrong type throws instead of giving false or falling back to
    // a default, so callers of the shape test must be ready for an exception.
    config["layers"][0]["input_size"] = "one";
    EXPECT_THROW(nam::wavenet::a2_fast::is_a2_shape(config, nullptr), nlohmann::json::type_error);
}

TEST(A2Shape, A2FileLoadsAndRunsThroughTheWaveNetEntry)
{
    // With 3 channels the count is 179 × 9 + 86 × 3 + 2 = 1611 + 258 + 2 = 1871.
    const json config = a2Config(3);
    // 179 N² + 86 N + 2 weights for N = 3.
    const auto model = nam::get_dsp(tq::test::modelFile("WaveNet", config, std::vector<float>(1871, 0.01f)));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->NumOutputChannels(), 1);
    // One weight fewer than the shape needs must be refused at load time.
    EXPECT_THROW(nam::get_dsp(tq::test::modelFile("WaveNet", config, std::vector<float>(1870))), std::runtime_error);
}
} // namespace
