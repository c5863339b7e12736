/*
 * Checks how model files in JSON become models in both runtimes, the standard one and the
 * parametric one, each with its own version rule and parser registry. The tests build small files
 * with helper functions, change one part and compare the resulting model, exception text or
 * captured standard error. A load checks the version, reads the file into a record and hands it to
 * the parser registered for the architecture, which may load nested models the same way. The
 * prewarm default is state of the thread, so the tests also check that a load, even a failing one,
 * leaves it as it was.
 */
#include "model/get_dsp.h"
#include "model/parametric/get_dsp.h"

#include "support/Errors.h"
#include "support/ModelFiles.h"
#include "support/TestArchitecture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using nlohmann::json;
using tq::test::StandardTestModel;
using tq::test::testGainFile;

// Must match the written text to the character, trailing newline included, since the tests compare
// the whole captured output and count warnings by joining copies of this line.
std::string warningLine(const std::string& version)
{
    return "Model config is a partially-supported version " + version + ". Continuing with partial support.\n";
}

// The text of whatever `f` throws, or "" when it returns.
template <typename F>
std::string thrownText(F&& f)
{
    // errorOf reports a normal return as a fixed text, which is mapped to an empty string so that
    // tables can use "" for success.
    const std::string message = tq::test::errorOf(std::forward<F>(f));
    return message == "(no exception)" ? "" : message;
}

// Runs `f` with standard error captured and returns what was written.
template <typename F>
std::string stderrOf(F&& f)
{
    testing::internal::CaptureStderr();
    try
    {
        f();
    }
    catch (...)
    {
        // Capture has to end before the exception leaves: GoogleTest allows one stderr capture at
        // a time, so the next call would abort. The text itself is dropped.
        testing::internal::GetCapturedStderr();
        throw;
    }
    return testing::internal::GetCapturedStderr();
}

// The reference is valid only while the caller's unique_ptr holds the model. A null model also
// ends in the exception, because dynamic_cast of a null pointer yields null.
StandardTestModel& asTestModel(const std::unique_ptr<nam::DSP>& model)
{
    auto* test = dynamic_cast<StandardTestModel*>(model.get());
    if (test == nullptr)
        throw std::runtime_error("not a TestGain model");
    return *test;
}
} // namespace

TEST(ModelVersions, SupportLevelsFollowTheStandardRule)
{
    struct Case
    {
        const char* version;
        int level;
    };
    // Level 2 is full support, 1 partial and 0 none. 0.5.0 to 0.7.0 is full, and a higher patch of
    // 0.7 is partial. The form is strict, exactly three groups of digits, but leading zeros are
    // accepted: 00.006.001 reads as 0.6.1.
    const Case cases[] = {
        { "0.5.0", 2 },   { "0.6.2", 2 },    { "0.7.0", 2 }, { "0.6.99", 2 }, { "0.7.1", 1 },  { "0.7.3", 1 },
        { "0.4.9", 0 },   { "0.8.0", 0 },    { "1.0.0", 0 }, { "0.7", 0 },    { "v0.7.0", 0 }, { " 0.7.0", 0 },
        { "0.7.0\n", 0 }, { "0.7.0-rc", 0 }, { "", 0 },      { "0.5", 0 },    { "0..0", 0 },   { "00.006.001", 2 },
    };
    for (const auto& c : cases)
    {
        // The quotes make a leading space or trailing newline in the version visible in a failure
        // message.
        SCOPED_TRACE(std::string("version '") + c.version + "'");
        EXPECT_EQ(nam::is_version_supported(c.version), c.level);
        EXPECT_EQ(nam::CoreVersionSupportChecker().support(c.version), c.level);

        std::string error;
        // The inner call turns an exception into text before it reaches stderrOf, so one run
        // yields both the warning and the error.
        const std::string written =
            stderrOf([&] { error = thrownText([&] { nam::verify_config_version(c.version); }); });
        switch (c.level)
        {
            case 2:
                EXPECT_EQ(written, "");
                EXPECT_EQ(error, "");
                break;
            case 1:
                EXPECT_EQ(written, warningLine(c.version));
                EXPECT_EQ(error, "");
                break;
            default:
                // A refused version must not also print the partial-support warning.
                EXPECT_EQ(written, "");
                EXPECT_EQ(error, std::string("Model config is an unsupported version ") + c.version + ".");
        }
    }
}

TEST(ModelVersions, ParseVersionReadsNumbersLikeStoi)
{
    struct Case
    {
        const char* text;
        int major, minor, patch;
    };
    // Each part is read up to its first non-digit, after optional blanks and a plus sign, and a
    // fourth part is ignored. This is looser than the support check, which refuses 0.7.0-rc. The
    // last row is the largest value an int can hold.
    const Case cases[] = {
        { "1.2.3", 1, 2, 3 },
        { "0.7.0", 0, 7, 0 },
        { " 1. 2.+3", 1, 2, 3 },
        { "1.2.3abc", 1, 2, 3 },
        { "1.2.3\n4", 1, 2, 3 },
        { "10.20.30.40", 10, 20, 30 },
        { "2147483647.0.0", 2147483647, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const nam::Version v = nam::ParseVersion(c.text);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.patch, c.patch);
    }
}

TEST(ModelVersions, ParseVersionRejectsMalformedParts)
{
    struct Case
    {
        const char* text;
        const char* message;
        bool outOfRange;
    };
    // Too few parts, an empty part and letters count as invalid, as does a negative number, which
    // has its own message. 2147483648 is one above the int maximum and is reported as out of range
    // instead.
    const Case cases[] = {
        { "1.2", "Invalid version string: 1.2", false },
        { "a.1.1", "Invalid version string: a.1.1", false },
        { "1..1", "Invalid version string: 1..1", false },
        { "", "Invalid version string: ", false },
        { "-1.0.0", "Negative version component: -1.0.0", false },
        { "1.0.-2", "Negative version component: 1.0.-2", false },
        { "2147483648.0.0", "Version string out of range: 2147483648.0.0", true },
        { "1.99999999999999999999.0", "Version string out of range: 1.99999999999999999999.0", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        try
        {
            nam::ParseVersion(c.text);
            // Reached only if nothing was thrown; without it a call that accepts the text would
            // pass unnoticed.
            ADD_FAILURE() << "no exception";
        }
        catch (const std::out_of_range& e)
        {
            // The two exception types are siblings under std::logic_error, so neither handler can
            // catch the other's case, and the flag tells which one was due.
            EXPECT_TRUE(c.outOfRange);
            EXPECT_STREQ(e.what(), c.message);
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_FALSE(c.outOfRange);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // A version of the right form whose number overflows is refused, not misread.
    EXPECT_THROW(nam::verify_config_version("99999999999.0.0"), std::out_of_range);
}

TEST(ModelVersions, AVeryLongVersionIsRefusedWithAMessage)
{
    // A catalogue file may carry any text as its version; checking its form must not use stack
    // per character.
    const std::string digits(28000, '7');
    // One text has no dots and the other ends in a letter, so both fail the check of form. The
    // unsupported message is therefore expected, not the out-of-range error that a well-formed
    // version with a huge number gives.
    for (const std::string& version : { digits, "0.7." + digits + "x" })
    {
        const std::string error =
            tq::test::errorOf([&] { nam::get_dsp(testGainFile(1.0f, json::object(), 48000.0, nullptr, version)); });
        EXPECT_EQ(error, "Model config is an unsupported version " + version + ".");
        EXPECT_EQ(nampar::is_parametric_version_supported(version), 0);
    }
}

TEST(ModelVersions, ParametricFilesHaveTheirOwnRule)
{
    struct Case
    {
        const char* version;
        int level;
    };
    // Only 1.0.0 is fully supported here and higher patches of 1.0 are partial. Versions the
    // standard runtime accepts, such as 0.7.0, are refused, as are incomplete ones.
    const Case cases[] = {
        { "1.0.0", 2 }, { "1.0.1", 1 }, { "1.0.3", 1 }, { "1.1.0", 0 },  { "2.0.0", 0 },  { "0.9.9", 0 },
        { "0.7.0", 0 }, { "0.0.0", 0 }, { "1.0", 0 },   { "v1.0.0", 0 }, { "1.0.0 ", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(nampar::is_parametric_version_supported(c.version), c.level);

        std::string error;
        const std::string written = stderrOf(
            [&] { error = thrownText([&] { nampar::verify_config_version(c.version, "TestParametricGain"); }); });
        // The warning text is the same as in the standard runtime; the refusal differs, as it
        // names the architecture.
        EXPECT_EQ(written, c.level == 1 ? warningLine(c.version) : "");
        EXPECT_EQ(error, c.level == 0 ? std::string("Parametric model config for architecture 'TestParametricGain' is "
                                                    "an unsupported version ")
                                            + c.version + "."
                                      : "");
    }

    // Any other architecture in the parametric runtime keeps the standard rule.
    EXPECT_TRUE(nampar::is_parametric_architecture("TestParametricGain"));
    EXPECT_FALSE(nampar::is_parametric_architecture("TestGain"));
    EXPECT_FALSE(nampar::is_parametric_architecture(""));
    EXPECT_NO_THROW(nampar::verify_config_version("0.7.0", "TestGain"));
    // 1.0.0 is fully supported for parametric architectures, so a refusal with the standard
    // message shows that the architecture name selects the rule.
    EXPECT_EQ(thrownText([] { nampar::verify_config_version("1.0.0", "LSTM"); }),
              "Model config is an unsupported version 1.0.0.");
    EXPECT_EQ(thrownText([] { nampar::verify_config_version("1.0.0", ""); }),
              "Model config is an unsupported version 1.0.0.");
}

TEST(ModelLoader, WarnsOncePerVersionCheckWhenLoadingAPartlySupportedFile)
{
    struct Case
    {
        const char* version;
        int warnings;
    };
    // 0.7.3 is the partly supported case. Loading from JSON checks the version twice, once while
    // reading the file into a record and once while building from it, so two lines are expected.
    for (const Case c : { Case { "0.6.2", 0 }, Case { "0.7.0", 0 }, Case { "0.7.3", 2 } })
    {
        SCOPED_TRACE(c.version);
        const json file = testGainFile(1.0f, json::object(), 48000.0, nullptr, c.version);
        std::string expected;
        for (int i = 0; i < c.warnings; ++i)
            expected += warningLine(c.version);
        EXPECT_EQ(stderrOf([&] { EXPECT_NE(nam::get_dsp(file), nullptr); }), expected);

        // Building from a record checks once more.
        nam::dspData data;
        // Captured and dropped, so that the warning from reading the file does not count in the
        // next comparison.
        stderrOf([&] { nam::populate_dsp_data(file, data); });
        EXPECT_EQ(stderrOf([&] { nam::get_dsp(data); }), c.warnings == 0 ? "" : warningLine(c.version));
    }

    // The parametric loader checks twice as well.
    json parametric = tq::test::modelFile("TestParametricGain", json::object(), { 1.0f }, 48000.0, nullptr, "1.0.3");
    EXPECT_EQ(stderrOf([&] { EXPECT_NE(nampar::get_dsp(parametric), nullptr); }),
              warningLine("1.0.3") + warningLine("1.0.3"));
    // The same file object is reused with a new version, so the version alone explains the change
    // in outcome.
    parametric["version"] = "1.0.0";
    EXPECT_EQ(stderrOf([&] { EXPECT_NE(nampar::get_dsp(parametric), nullptr); }), "");
    for (const char* refused : { "1.1.0", "0.7.0" })
    {
        parametric["version"] = refused;
        EXPECT_EQ(
            thrownText([&] { nampar::get_dsp(parametric); }),
            std::string("Parametric model config for architecture 'TestParametricGain' is an unsupported version ")
                + refused + ".");
    }
}

TEST(ModelLoader, BrokenFilesFailWithClearMessages)
{
    // A json::type_error does not derive from std::runtime_error, so the two kinds need separate
    // handlers and the table has to say which one is due.
    enum class Kind
    {
        Runtime,
        JsonType,
    };
    struct Case
    {
        const char* name;
        json file;
        Kind kind;
        std::string message; // exact for Runtime, a part of the text for JsonType
    };
    const json good = testGainFile(1.0f);
    // Both helpers change a copy of the good file, so a case differs from a loadable file in a
    // single key and the message can be traced to it.
    auto without = [&](const char* key) {
        json f = good;
        f.erase(key);
        return f;
    };
    auto with = [&](const char* key, json value) {
        json f = good;
        f[key] = std::move(value);
        return f;
    };
    // Weight numbers in the messages count from 0. The list with a string holds three weights
    // where TestGain wants one, yet the type error is expected, so types are checked before the
    // architecture counts them. 1e39 is a valid double but exceeds the float maximum of about
    // 3.4e38.
    const Case cases[] = {
        { "not an object", json::array({ 1, 2 }), Kind::Runtime, "Model file must be a JSON object, not array." },
        { "no version", without("version"), Kind::Runtime, "Model file is missing \"version\"." },
        { "numeric version", with("version", 0.7), Kind::JsonType, "\"version\" must be a string, not number" },
        { "unsupported version", with("version", "0.8.0"), Kind::Runtime,
          "Model config is an unsupported version 0.8.0." },
        { "no config", without("config"), Kind::Runtime, "Model file is missing \"config\"." },
        { "no weights", without("weights"), Kind::Runtime, "Corrupted model file is missing weights." },
        { "weights object", with("weights", json::object()), Kind::JsonType,
          "\"weights\" must be an array of numbers, not object" },
        { "string weight", with("weights", json::array({ 1.0, "2", 3.0 })), Kind::JsonType,
          "weight 1 must be a number, not string" },
        { "null weight", with("weights", json::array({ nullptr })), Kind::JsonType,
          "weight 0 must be a number, not null" },
        { "no architecture", without("architecture"), Kind::Runtime, "Model file is missing \"architecture\"." },
        { "architecture list", with("architecture", json::array({ "LSTM" })), Kind::JsonType,
          "\"architecture\" must be a string, not array" },
        { "unknown architecture", with("architecture", "Nope"), Kind::Runtime,
          "No config parser registered for architecture: Nope" },
        { "empty architecture", with("architecture", ""), Kind::Runtime,
          "No config parser registered for architecture: " },
        { "text sample rate", with("sample_rate", "48000"), Kind::JsonType,
          "\"sample_rate\" must be a number, not string" },
        { "null sample rate", with("sample_rate", nullptr), Kind::JsonType,
          "\"sample_rate\" must be a number, not null" },
        { "text loudness", with("metadata", json { { "loudness", "-17" } }), Kind::JsonType,
          "metadata \"loudness\" must be a number or null, not string" },
        { "boolean output level", with("metadata", json { { "output_level_dbu", true } }), Kind::JsonType,
          "metadata \"output_level_dbu\" must be a number or null, not boolean" },
        { "weight beyond float", with("weights", json::array({ 1e39 })), Kind::Runtime,
          "Model file: weight 0 is beyond the range of a 32-bit float." },
        { "level beyond float", with("metadata", json { { "input_level_dbu", -1e300 } }), Kind::Runtime,
          "Model file: metadata \"input_level_dbu\" is beyond the range of a 32-bit float." },
        // The loader accepts an empty list; the architecture refuses it.
        { "empty weights", with("weights", json::array()), Kind::Runtime, "TestGain: expected 1 weight, file has 0" },
        { "architecture's own error", with("config", json::array()), Kind::Runtime,
          "TestGain: config must be an object" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            nam::get_dsp(c.file);
            ADD_FAILURE() << "loaded";
        }
        catch (const json::type_error& e)
        {
            EXPECT_EQ(c.kind, Kind::JsonType) << e.what();
            // The library puts its own prefix with an error id before the text, so the message is
            // searched for instead of compared whole.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(c.kind, Kind::Runtime) << e.what();
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(ModelLoader, MetadataSetsLoudnessAndLevels)
{
    struct Case
    {
        const char* name;
        json metadata;
        // nullopt means that the model must report the value as absent, not as zero.
        std::optional<double> loudness, input, output;
    };
    // A null loudness counts as absent, and metadata that is not an object is ignored without an
    // error. Integers such as 12 and -20 are accepted as numbers.
    const Case cases[] = {
        { "loudness", json { { "loudness", -17.5 } }, -17.5, std::nullopt, std::nullopt },
        { "null loudness", json { { "loudness", nullptr } }, std::nullopt, std::nullopt, std::nullopt },
        { "no metadata", nullptr, std::nullopt, std::nullopt, std::nullopt },
        { "input only", json { { "input_level_dbu", 12 } }, std::nullopt, 12.0, std::nullopt },
        { "all three", json { { "loudness", -20 }, { "input_level_dbu", 18.3 }, { "output_level_dbu", -3.25 } }, -20.0,
          18.3, -3.25 },
        { "not an object", json::array({ -17.5 }), std::nullopt, std::nullopt, std::nullopt },
        { "other keys ignored", json { { "name", "Amp" }, { "gear_type", 3 } }, std::nullopt, std::nullopt,
          std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        json file = testGainFile(1.0f);
        // A null in the table stands for a file where this test sets no metadata key, which
        // differs from a key with an empty object.
        if (!c.metadata.is_null())
            file["metadata"] = c.metadata;
        const auto model = nam::get_dsp(file);
        // ASSERT ends the test on a mismatch, so a getter is not called for a value the model
        // lacks; GetLoudness throws in that case.
        ASSERT_EQ(model->HasLoudness(), c.loudness.has_value());
        if (c.loudness)
        {
            EXPECT_DOUBLE_EQ(model->GetLoudness(), *c.loudness);
        }
        ASSERT_EQ(model->HasInputLevel(), c.input.has_value());
        if (c.input) // levels are kept as float
        {
            // 18.3 has no exact float form, so both sides are narrowed before the comparison.
            // Loudness above is compared as a double.
            EXPECT_FLOAT_EQ(static_cast<float>(model->GetInputLevel()), static_cast<float>(*c.input));
        }
        ASSERT_EQ(model->HasOutputLevel(), c.output.has_value());
        if (c.output)
        {
            EXPECT_FLOAT_EQ(static_cast<float>(model->GetOutputLevel()), static_cast<float>(*c.output));
        }
    }
}

TEST(ModelLoader, SampleRateComesFromTheFileOrIsUnknown)
{
    EXPECT_EQ(nam::get_dsp(testGainFile(1.0f, json::object(), 44100.0))->GetExpectedSampleRate(), 44100.0);
    // -1 is the value for an unknown rate, both when a file states it and, as the last check
    // shows, when the key is missing.
    EXPECT_EQ(nam::get_dsp(testGainFile(1.0f, json::object(), -1.0))->GetExpectedSampleRate(), -1.0);
    EXPECT_EQ(nam::get_sample_rate_from_nam_file(json { { "sample_rate", 96000 } }), 96000.0);
    EXPECT_EQ(nam::get_sample_rate_from_nam_file(json::object()), -1.0);
}

TEST(ModelLoader, SampleRatesNoRecordingUsesAreRefusedNamingTheRate)
{
    struct Case
    {
        double rate;
        const char* error; // "" when the file loads
    };
    // Both limits are inclusive: 8000 and 384000 load, 7999.5 and 384001 do not. The message
    // prints the rate without trailing zeros or an exponent, so 1e12 appears with all its digits.
    const Case cases[] = {
        { 1.0, "Model file: \"sample_rate\" 1 Hz lies outside 8000 to 384000 Hz." },
        { 100.0, "Model file: \"sample_rate\" 100 Hz lies outside 8000 to 384000 Hz." },
        { 7999.5, "Model file: \"sample_rate\" 7999.5 Hz lies outside 8000 to 384000 Hz." },
        { 384001.0, "Model file: \"sample_rate\" 384001 Hz lies outside 8000 to 384000 Hz." },
        { 1e12, "Model file: \"sample_rate\" 1000000000000 Hz lies outside 8000 to 384000 Hz." },
        { 8000.0, "" },
        { 22050.0, "" },
        { 384000.0, "" },
        { 0.0, "" }, // not given, as any rate of 0 or below
        { -1.0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        json file = testGainFile(1.0f);
        file["sample_rate"] = c.rate;
        EXPECT_EQ(thrownText([&] { nam::get_dsp(file); }), c.error);
        // The outer file gives no rate of its own, so an error here must come from the nested
        // model and has to arrive unchanged. The nested JSON holds a copy of the file, which is
        // why changing the file below does not affect it.
        json nested = tq::test::modelFile("Sequential", json { { "models", json::array({ file }) } }, {}, -1.0);
        EXPECT_EQ(thrownText([&] { nam::get_dsp(nested); }), c.error);
        // The parametric rule refuses the standard version, so it has to change along with the
        // architecture; otherwise the version error would hide the one for the rate.
        file["version"] = "1.0.0";
        file["architecture"] = "TestParametricGain";
        EXPECT_EQ(thrownText([&] { nampar::get_dsp(file); }), c.error);
    }
}

TEST(ModelLoader, OutRecordKeepsEveryPartOfTheFile)
{
    const json config { { "prewarm_samples", 7 } };
    const json metadata { { "loudness", -12.0 }, { "name", "Clean" } };
    const json file = tq::test::modelFile("TestGain", config, { 0.5f }, 44100.0, metadata, "0.6.0");

    nam::dspData data;
    // This overload fills the record and builds the model in one call, so both can be compared
    // with the same file.
    const auto model = nam::get_dsp(file, data);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(data.version, "0.6.0");
    EXPECT_EQ(data.architecture, "TestGain");
    EXPECT_EQ(data.config, config);
    EXPECT_EQ(data.metadata, metadata);
    // 0.5 is exact in float, which allows an exact comparison here and for the gain below.
    EXPECT_EQ(data.weights, std::vector<float> { 0.5f });
    EXPECT_EQ(data.expected_sample_rate, 44100.0);

    // A file without metadata leaves null there.
    nam::dspData bare;
    nam::populate_dsp_data(testGainFile(1.0f), bare);
    EXPECT_TRUE(bare.metadata.is_null());

    // The built model really is the file's: gain 0.5 and its prewarm length.
    auto& test = asTestModel(model);
    EXPECT_EQ(test.gain, 0.5f);
    EXPECT_EQ(test.GetPrewarmSamples(), 7);
}

TEST(ModelLoader, LoadOptionBuildsEveryNestedModelUnderItsPrewarmDefault)
{
    const json inner = testGainFile(2.0f);
    // The nested file sits inside the outer config, so its model is built while the outer one is
    // being built. That makes it visible which default is in force during construction.
    const json outer = testGainFile(3.0f, json { { "inner", inner } });
    // The expectations below assume that the thread starts with the default on; if it does not,
    // the test stops here.
    ASSERT_TRUE(nam::GetPrewarmOnResetDefault());

    {
        // Empty option: the thread's default applies throughout.
        nam::ScopedPrewarmOnResetDefault off(false);
        const auto model = nam::get_dsp(outer);
        auto& test = asTestModel(model);
        EXPECT_FALSE(test.builtWithPrewarmOnReset);
        EXPECT_FALSE(test.GetPrewarmOnReset());
        EXPECT_FALSE(asTestModel(test.inner).builtWithPrewarmOnReset);
    }
    {
        // Engaged: everything is built under the option; the top-level flag is then set back
        // to the default that was in force before the load.
        const auto model = nam::get_dsp(outer, nam::DspLoadOptions { false });
        auto& test = asTestModel(model);
        // The two values part on purpose: the model was built with the option, false, while its
        // own flag ends as the earlier default, true. The inner model keeps the option's false in
        // its flag.
        EXPECT_FALSE(test.builtWithPrewarmOnReset);
        EXPECT_FALSE(asTestModel(test.inner).builtWithPrewarmOnReset);
        EXPECT_FALSE(asTestModel(test.inner).GetPrewarmOnReset());
        EXPECT_TRUE(test.GetPrewarmOnReset());
        EXPECT_TRUE(nam::GetPrewarmOnResetDefault());
    }
    {
        nam::ScopedPrewarmOnResetDefault off(false);
        // The reverse case, with the default off and the option on, rules out a loader that simply
        // sets the flag to true after building.
        const auto model = nam::get_dsp(outer, nam::DspLoadOptions { true });
        EXPECT_TRUE(asTestModel(model).builtWithPrewarmOnReset);
        EXPECT_FALSE(asTestModel(model).GetPrewarmOnReset());
        EXPECT_FALSE(nam::GetPrewarmOnResetDefault());
    }

    // A failing build must not leave the option behind as the thread's default.
    json broken = outer;
    // Emptying the inner weights makes the failure happen deep in the build, while the option is
    // still the active default.
    broken["config"]["inner"]["weights"] = json::array();
    EXPECT_EQ(thrownText([&] { nam::get_dsp(broken, nam::DspLoadOptions { false }); }),
              "TestGain: expected 1 weight, file has 0");
    EXPECT_TRUE(nam::GetPrewarmOnResetDefault());

    // The parametric twin behaves the same.
    const auto parametric =
        nampar::get_dsp(tq::test::modelFile("TestParametricGain", json::object(), { 1.0f }, 48000.0, nullptr, "1.0.0"),
                        nampar::DspLoadOptions { false });
    // Casting to a reference throws std::bad_cast if the loader returned another type, so no null
    // check is needed.
    EXPECT_FALSE(dynamic_cast<tq::test::ParametricTestModel&>(*parametric).builtWithPrewarmOnReset);
    EXPECT_TRUE(nampar::GetPrewarmOnResetDefault());
}

TEST(ModelLoader, NestedModelErrorsReachTheCaller)
{
    // The outer file has a version that loads and only the inner one is 0.4.0, so the error must
    // come from the nested load. It is expected word for word, without a prefix from the outer
    // model.
    const json outer =
        testGainFile(3.0f, json { { "inner", testGainFile(2.0f, json::object(), 48000.0, nullptr, "0.4.0") } });
    EXPECT_EQ(thrownText([&] { nam::get_dsp(outer); }), "Model config is an unsupported version 0.4.0.");
}

TEST(ArchitectureRegistry, RefusesASecondParserForAName)
{
    auto& registry = nam::ConfigParserRegistry::instance();
    ASSERT_TRUE(registry.has("TestGain"));
    // A null parser is passed to show that the name alone decides the refusal. Had it replaced the
    // first parser, the load below could not build its model.
    EXPECT_EQ(thrownText([&] { registry.registerParser("TestGain", nullptr); }),
              "Config parser already registered for: TestGain");
    // The original parser is still the one in use.
    EXPECT_NE(nam::get_dsp(testGainFile(1.0f)), nullptr);

    // The two runtimes keep separate registries.
    EXPECT_FALSE(nampar::ConfigParserRegistry::instance().has("TestGain"));
    // Checked in both directions, since a shared registry would make each name visible from the
    // other runtime.
    EXPECT_FALSE(nam::ConfigParserRegistry::instance().has("TestParametricGain"));
}

TEST(ArchitectureRegistry, EveryShippedArchitectureIsRegistered)
{
    // Each architecture's header brings its name in; a name missing from the registry means
    // its registrar was not linked (see model/architectures.cpp).
    const std::vector<std::string> standard = {
#if __has_include("model/convnet.h")
        "ConvNet",
#endif
#if __has_include("model/lstm.h")
        "LSTM",
#endif
#if __has_include("model/linear.h")
        "Linear",
#endif
#if __has_include("model/model.h")
        "WaveNet",
#endif
#if __has_include("model/container.h")
        "SlimmableContainer",
#endif
#if __has_include("model/sequential.h")
        "Sequential",
#endif
    };
    const std::vector<std::string> parametric = {
#if __has_include("model/parametric/concat_lstm.h")
        "ConcatLSTM",
#endif
#if __has_include("model/parametric/concat_wavenet.h")
        "ConcatWaveNet",
#endif
#if __has_include("model/parametric/hyperwavenet.h")
        "HyperWaveNet",
#endif
    };
    for (const auto& name : standard)
        EXPECT_TRUE(nam::ConfigParserRegistry::instance().has(name)) << name;
    // A parametric name must also be known to is_parametric_architecture, as that answer selects
    // the version rule; a name missing there would be judged by the standard one.
    for (const auto& name : parametric)
    {
        EXPECT_TRUE(nampar::ConfigParserRegistry::instance().has(name)) << name;
        EXPECT_TRUE(nampar::is_parametric_architecture(name)) << name;
    }

    // Whatever is registered must resolve to a parser: parse reaches the parser itself (which
    // may refuse the empty config) instead of failing the lookup.
    for (const auto& name : nam::ConfigParserRegistry::instance().registeredNames())
        EXPECT_EQ(thrownText([&] {
                      // npos covers two acceptable outcomes: parse returned, which gives an empty
                      // text, or the parser refused the empty config with a message of its own.
                      // Only the failed lookup contains the searched words.
                      nam::ConfigParserRegistry::instance().parse(name, json::object(), 48000.0);
                  }).find("No config parser registered"),
                  std::string::npos)
            << name;
}
