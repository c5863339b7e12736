/*
 * Turns the config of a test file into a gain model, with one set of templates serving both
 * runtimes. Static initialisation hands the parsers to the helper objects, so this object file
 * must be linked into the test program. A parser wraps the config in a TestGainConfig, and its
 * create later checks the weight and builds the model. Builds that must wait meet the tests at one
 * shared BuildGate.
 */
#include "TestArchitecture.h"

#include <stdexcept>
#include <string>

namespace tq::test
{
namespace
{
// The fallback covers only an absent key: a present null or string makes get throw.
int intOr(const nlohmann::json& config, const char* key, int fallback)
{
    return config.contains(key) ? config.at(key).get<int>() : fallback;
}

template <typename Base, typename ConfigBase, typename Loader>
class TestGainConfig : public ConfigBase
{
public:
    TestGainConfig(std::string name, nlohmann::json config, Loader load)
        : name(std::move(name)), config(std::move(config)), load(load)
    {
    }

    std::unique_ptr<Base> create(std::vector<float> weights, double sampleRate) override
    {
        if (weights.size() != 1)
            throw std::runtime_error(name + ": expected 1 weight, file has " + std::to_string(weights.size()));
        std::unique_ptr<Base> inner;
        // The nested model is built before the gate, so if both files wait, the inner build
        // arrives first and one load counts two arrivals.
        if (config.contains("inner"))
            inner = load(config.at("inner"));
        const int in = intOr(config, "in_channels", 1), out = intOr(config, "out_channels", 1);
        const int prewarm = intOr(config, "prewarm_samples", 0);
        if (config.value("wait_for_release", false))
            BuildGate::instance().pass();
        std::unique_ptr<TestGainModel<Base>> model;
        if (config.contains("breakpoints"))
            model = std::make_unique<SlimmableTestGainModel<Base>>(in, out, weights[0], prewarm, std::move(inner),
                                                                   sampleRate,
                                                                   config.at("breakpoints").get<std::vector<double>>());
        else
            model = std::make_unique<TestGainModel<Base>>(in, out, weights[0], prewarm, std::move(inner), sampleRate);
        model->throwOnReset = config.value("throw_on_reset", false);
        return model;
    }

private:
    std::string name;
    nlohmann::json config;
    Loader load;
};

template <typename Base, typename ConfigBase, typename Loader>
auto makeParser(std::string name, Loader load)
{
    // Name and loader are captured by value because the parser outlives this call.
    return [name, load](const nlohmann::json& config, double) -> std::unique_ptr<ConfigBase> {
        if (!config.is_object())
            throw std::runtime_error(name + ": config must be an object");
        return std::make_unique<TestGainConfig<Base, ConfigBase, Loader>>(name, config, load);
    };
}

std::unique_ptr<nam::DSP> loadStandard(const nlohmann::json& file)
{
    return nam::get_dsp(file);
}
std::unique_ptr<nampar::DSP> loadParametric(const nlohmann::json& file)
{
    return nampar::get_dsp(file);
}

const nam::ConfigParserHelper standardHelper("TestGain",
                                             makeParser<nam::DSP, nam::ModelConfig>("TestGain", &loadStandard));
const nampar::ConfigParserHelper parametricHelper("TestParametricGain",
                                                  makeParser<nampar::DSP, nampar::ModelConfig>("TestParametricGain",
                                                                                               &loadParametric));
const nampar::ParametricArchitectureHelper parametricName("TestParametricGain");
} // namespace

BuildGate& BuildGate::instance()
{
    static BuildGate gate;
    return gate;
}

// Zeroing the count makes each hold start afresh: after hold, awaitArrivals(2) needs two new
// arrivals.
void BuildGate::hold()
{
    const std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    arrivals = 0;
}

void BuildGate::release()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        closed = false;
    }
    // Notifying after the lock is dropped lets woken builds take the mutex at once.
    changed.notify_all();
}

void BuildGate::awaitArrivals(int count)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return arrivals >= count; });
}

void BuildGate::pass()
{
    std::unique_lock<std::mutex> lock(mutex);
    ++arrivals;
    // Tests and builds share this condition variable, so notify_one could wake another held build
    // and leave the test asleep.
    changed.notify_all();
    changed.wait(lock, [&] { return !closed; });
}
} // namespace tq::test
