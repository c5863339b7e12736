/*
 * Checks a container that holds several mono models of rising size and runs one of them, chosen by
 * a size value. Model files are assembled as JSON and loaded, mostly with plain gains, so one
 * output sample tells which submodel ran; linear filters with memory show whether a switch starts
 * from a fresh state. Where resets matter, probe models are put into the container directly and
 * record their Reset calls and any overlap with processing. The last test joins these parts: one
 * thread switches, resets and prewarms while another processes and checks each block.
 */
#include "model/container.h"
#include "model/sequential.h"

#include "support/AllocationCounter.h"
#include "support/Errors.h"
#include "support/ModelFiles.h"
#include "support/Random.h"
#include "support/RunInBlocks.h"
#include "support/TestArchitecture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using nam::container::ContainerModel;
using nam::container::Submodel;
using nlohmann::json;
using tq::test::errorOf;
using tq::test::runMonoInBlocks;

json linearFile(int taps, unsigned seed, double sampleRate = 48000.0)
{
    // One random value more than there are taps, because the bias needs a weight as well. Equal
    // seeds give equal files, so a lone copy can be compared with a submodel.
    return tq::test::modelFile("Linear", json { { "receptive_field", taps }, { "bias", true } },
                               tq::test::randomValues(static_cast<std::size_t>(taps) + 1, seed, 0.5f), sampleRate);
}

json submodel(double maxValue, json model)
{
    return json { { "max_value", maxValue }, { "model", std::move(model) } };
}

json containerFile(json submodels, double sampleRate = 48000.0)
{
    // The container has no weights of its own. Its sample rate is separate from the rates inside
    // the submodels, which lets tests make them disagree.
    return tq::test::modelFile("SlimmableContainer", json { { "submodels", std::move(submodels) } }, {}, sampleRate);
}

// Three gains, so the output tells which submodel ran: 1 up to 0.3, 2 up to 0.6, 3 above.
json threeGainContainer()
{
    return containerFile(
        json::array({ submodel(0.3, tq::test::testGainFile(1.0f)), submodel(0.6, tq::test::testGainFile(2.0f)),
                      submodel(1.0, tq::test::testGainFile(3.0f)) }));
}

std::vector<float> noise(int frames, unsigned seed)
{
    return tq::test::randomValues(static_cast<std::size_t>(frames), seed);
}

// Gain of the block: output / input at its first sample with a clear input.
float gainOf(nam::DSP& model, float x = 0.5f)
{
    // Runs a single frame. With an input of 0.5 and small whole gains both the product and the
    // quotient are exact in float, so callers may compare with equality. The call also advances
    // the model by one sample.
    float in = x, out = 0.0f;
    float* ins[] = { &in };
    float* outs[] = { &out };
    model.process(ins, outs, 1);
    return out / x;
}

// A mono model that reports its Resets and notices a Reset or a second process call that
// overlaps its processing on another thread. (Its own prewarm processes inside Reset, on the
// resetting thread.)
class ProbeModel : public nam::DSP
{
public:
    // The overlap counter is held by reference and shared among probes, so it must outlive them.
    // The model's own counters are per object: two different probes running at once are no
    // overlap.
    ProbeModel(float gain, std::atomic<int>& overlaps, double rate = 48000.0, int prewarmSamples = 0)
        : nam::DSP(1, 1, rate), gain(gain), prewarmSamples(prewarmSamples), overlaps(overlaps)
    {
    }

    void process(float** input, float** output, int num_frames) override
    {
        // fetch_add returns the count before this call, so anything but 0 means another process
        // call is still inside. The count goes up before the resetter is read, while Reset
        // publishes its thread before reading the count; whichever comes second notices the other.
        if (inside.fetch_add(1) != 0 || resetByOther())
            ++overlaps;
        // Plain state that a concurrent Reset also writes, so a thread sanitizer sees the race.
        for (int i = 0; i < num_frames; ++i)
        {
            state = 0.5f * state + input[0][i];
            output[0][i] = gain * input[0][i];
        }
        // Stretches the call so that a Reset on another thread has more chance to fall into it.
        // The volatile counter keeps the empty loop from being removed.
        for (volatile int spin = 0; spin < 200; spin = spin + 1)
        {
        }
        // The second look catches a Reset that began after the check at the top and is still going
        // on.
        if (resetByOther())
            ++overlaps;
        inside.fetch_sub(1);
    }

    int GetPrewarmSamples() override { return prewarmSamples; }

    void Reset(double sampleRate, int maxBufferSize) override
    {
        // Must come before the base Reset: a prewarm there calls process on this same thread,
        // which recognises its own id and does not count an overlap.
        resetter.store(std::this_thread::get_id());
        if (inside.load() != 0)
            ++overlaps;
        state = 0.0f;
        ++resets;
        lastResetRate = sampleRate;
        lastResetBlock = maxBufferSize;
        // Any prewarm has left process again when this returns, so the count read below is 0
        // unless another thread is inside.
        nam::DSP::Reset(sampleRate, maxBufferSize);
        if (inside.load() != 0)
            ++overlaps;
        // A default thread id belongs to no running thread and means that no Reset is under way.
        resetter.store(std::thread::id());
    }

    const float gain;
    const int prewarmSamples;
    std::atomic<int>& overlaps;
    std::atomic<int> inside { 0 };
    std::atomic<std::thread::id> resetter { std::thread::id() };
    float state = 0.0f;
    std::atomic<int> resets { 0 };
    double lastResetRate = 0.0;
    // -1 means never reset. It differs from 0, the block size a container passes on before it has
    // been given one.
    int lastResetBlock = -1;

private:
    bool resetByOther() const
    {
        // Loads the id once, so both comparisons judge the same value even if the resetting thread
        // clears it in between.
        const std::thread::id id = resetter.load();
        return id != std::thread::id() && id != std::this_thread::get_id();
    }
};

// Keeps plain pointers to probes owned by the container, valid only while that container lives. In
// the tests the Probes object is declared before the container, so the shared overlap counter is
// destroyed after the models that refer to it.
struct Probes
{
    std::atomic<int> overlaps { 0 };
    std::vector<ProbeModel*> models;

    std::unique_ptr<ContainerModel> build(const std::vector<double>& maxValues, double rate = 48000.0,
                                          int prewarmSamples = 0)
    {
        std::vector<Submodel> list;
        for (std::size_t i = 0; i < maxValues.size(); ++i)
        {
            // Gains count up from 1, so the output names the submodel: index 0 gives 1, index 3
            // gives 4. The pointer has to be noted before ownership moves into the list.
            auto probe = std::make_unique<ProbeModel>(static_cast<float>(i + 1), overlaps, rate, prewarmSamples);
            models.push_back(probe.get());
            list.push_back(Submodel { maxValues[i], std::move(probe) });
        }
        return std::make_unique<ContainerModel>(std::move(list), rate);
    }
};

TEST(ContainerModel, SizeChoosesTheFirstSubmodelWhoseMaxValueExceedsIt)
{
    auto model = nam::get_dsp(threeGainContainer());
    auto* slimmable = dynamic_cast<nam::SlimmableModel*>(model.get());
    ASSERT_NE(slimmable, nullptr);
    // The last max_value is no breakpoint, as no larger submodel follows it: three submodels give
    // two sizes at which the choice changes.
    EXPECT_EQ(slimmable->GetSlimmableSizeBreakpoints(), (std::vector<double> { 0.3, 0.6 }));
    model->Reset(48000.0, 64);
    EXPECT_EQ(gainOf(*model), 3.0f) << "the largest submodel is active after loading";

    struct Case
    {
        double size;
        float gain;
    };
    // A max_value is an exclusive upper bound: 0.29 picks the first gain, 0.3 already the second.
    // Sizes that no bound exceeds, such as 7, fall to the last submodel, and so does NaN, for
    // which every comparison is false. The final 0.45 shows that a smaller submodel can still be
    // chosen after it.
    const Case cases[] = {
        { 0.0, 1.0f },  { 0.29, 1.0f }, { 0.3, 2.0f },
        { 0.59, 2.0f }, { 0.6, 3.0f },  { 1.0, 3.0f },
        { 7.0, 3.0f },  { -1.0, 1.0f }, { std::numeric_limits<double>::quiet_NaN(), 3.0f },
        { 0.45, 2.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        slimmable->SetSlimmableSize(c.size);
        EXPECT_EQ(gainOf(*model), c.gain);
    }
}

TEST(ContainerModel, SingleSubmodelHasNoBreakpointsAndServesEverySize)
{
    auto model = nam::get_dsp(containerFile(json::array({ submodel(1.0, tq::test::testGainFile(-2.0f)) })));
    auto* slimmable = dynamic_cast<nam::SlimmableModel*>(model.get());
    ASSERT_NE(slimmable, nullptr);
    // The one max_value is also the last, so the list is empty and every size, even one above it,
    // ends at the same submodel.
    EXPECT_TRUE(slimmable->GetSlimmableSizeBreakpoints().empty());
    model->Reset(48000.0, 16);
    for (double size : { 0.0, 0.5, 1.0, 2.0 })
    {
        slimmable->SetSlimmableSize(size);
        EXPECT_EQ(gainOf(*model), -2.0f) << size;
    }
}

TEST(ContainerModel, OutputEqualsTheChosenSubmodelsOwnOutputAcrossSwitches)
{
    // The filters have different lengths and weights, so output from the wrong one, or from one
    // with leftover history, would not match.
    const json small = linearFile(5, 1), large = linearFile(40, 2);
    auto container = nam::get_dsp(containerFile(json::array({ submodel(0.5, small), submodel(1.0, large) })));
    auto* slimmable = dynamic_cast<nam::SlimmableModel*>(container.get());
    ASSERT_NE(slimmable, nullptr);
    const int block = 32;
    container->Reset(48000.0, block);

    // The large submodel runs from the start: it matches a lone copy prepared the same way.
    const auto input = noise(200, 7);
    auto lone = nam::get_dsp(large);
    lone->Reset(48000.0, block);
    // Equality is exact: the container must pass the submodel's samples through without scaling or
    // mixing.
    EXPECT_EQ(runMonoInBlocks(*container, input, block), runMonoInBlocks(*lone, input, block));

    // A switch prepares the newly chosen submodel afresh with the container's rate and block size.
    slimmable->SetSlimmableSize(0.1);
    auto loneSmall = nam::get_dsp(small);
    loneSmall->Reset(48000.0, block);
    // The small submodel has not run yet and its lone copy is new, so both begin this signal with
    // empty history.
    const auto more = noise(300, 8);
    EXPECT_EQ(runMonoInBlocks(*container, more, block), runMonoInBlocks(*loneSmall, more, block));

    // Back to the large one: its history from before is gone, as in a fresh copy.
    slimmable->SetSlimmableSize(0.9);
    // A new copy is needed because the first one still remembers the 200 samples it processed; the
    // container's large submodel must not.
    auto loneAgain = nam::get_dsp(large);
    loneAgain->Reset(48000.0, block);
    EXPECT_EQ(runMonoInBlocks(*container, more, block), runMonoInBlocks(*loneAgain, more, block));
}

TEST(ContainerModel, ResetPreparesOnlyTheActiveSubmodelAndASwitchPreparesTheChosenOne)
{
    Probes probes;
    auto container = probes.build({ 0.5, 1.0 });
    auto& small = *probes.models[0];
    auto& large = *probes.models[1];

    // Before any Reset a switch prepares with the expected rate and the unset block size.
    container->SetSlimmableSize(0.2);
    EXPECT_EQ(small.resets.load(), 1);
    EXPECT_EQ(small.lastResetRate, 48000.0);
    EXPECT_EQ(small.lastResetBlock, 0);

    container->Reset(44100.0, 256);
    EXPECT_EQ(small.resets.load(), 2);
    EXPECT_EQ(small.lastResetRate, 44100.0);
    EXPECT_EQ(small.lastResetBlock, 256);
    // The inactive submodel is left alone. It is prepared when it is chosen, which is why the
    // container has to remember the latest rate and block size.
    EXPECT_EQ(large.resets.load(), 0);
    EXPECT_EQ(container->GetMaxBufferSize(), 256);

    // A size inside the active range changes nothing.
    container->SetSlimmableSize(0.4);
    EXPECT_EQ(small.resets.load(), 2);

    // The large submodel gets its first Reset here, with the values from the container's own Reset
    // rather than the initial rate of 48000.
    container->SetSlimmableSize(1.0);
    EXPECT_EQ(large.resets.load(), 1);
    EXPECT_EQ(large.lastResetRate, 44100.0);
    EXPECT_EQ(large.lastResetBlock, 256);
    EXPECT_EQ(small.resets.load(), 2);
}

TEST(ContainerModel, ForwardsPrewarmFlagAndPrewarmSamples)
{
    std::atomic<int> overlaps { 0 };
    std::vector<Submodel> list;
    list.push_back(Submodel { 0.5, std::make_unique<ProbeModel>(1.0f, overlaps, 48000.0, 100) });
    list.push_back(Submodel { 1.0, std::make_unique<ProbeModel>(2.0f, overlaps, 48000.0, 900) });
    // Taken before the list is moved away. Moving a unique_ptr passes on ownership but leaves the
    // object where it is, so these pointers remain valid inside the container.
    auto* small = static_cast<ProbeModel*>(list[0].model.get());
    auto* large = static_cast<ProbeModel*>(list[1].model.get());
    ContainerModel container(std::move(list), 48000.0);

    // The number follows the active submodel: 900 for the large one at first, 100 after the switch
    // to the small one.
    EXPECT_EQ(container.GetPrewarmSamples(), 900);
    container.SetSlimmableSize(0.0);
    EXPECT_EQ(container.GetPrewarmSamples(), 100);

    // The flag must reach the inactive submodel too, because a later switch resets that one and
    // its own flag then decides about prewarming.
    container.SetPrewarmOnReset(false);
    EXPECT_FALSE(container.GetPrewarmOnReset());
    EXPECT_FALSE(small->GetPrewarmOnReset());
    EXPECT_FALSE(large->GetPrewarmOnReset());
    container.SetPrewarmOnReset(true);
    EXPECT_TRUE(small->GetPrewarmOnReset());
    EXPECT_TRUE(large->GetPrewarmOnReset());
}

TEST(ContainerModel, RejectsBadConfigurations)
{
    struct Case
    {
        const char* name;
        json file;
        std::string message; // exact, or the start of a JSON library message when `prefix`
        bool prefix = false;
    };
    const json gain = tq::test::testGainFile(1.0f);
    // Each file departs from a valid one in the point under test. The unordered lists still end in
    // 1.0, for example, so they fail on their order and not on the last bound. Equal bounds are
    // refused as well, since with an exclusive bound the second of two equal ones could never be
    // chosen.
    const Case cases[] = {
        { "no submodels key", tq::test::modelFile("SlimmableContainer", json::object(), {}),
          "[json.exception.out_of_range", true },
        { "config not an object", tq::test::modelFile("SlimmableContainer", json::array(), {}),
          "[json.exception.type_error", true },
        { "submodels not an array", tq::test::modelFile("SlimmableContainer", json { { "submodels", 3 } }, {}),
          "SlimmableContainer: 'submodels' must be a non-empty array" },
        { "empty submodels", containerFile(json::array()),
          "SlimmableContainer: 'submodels' must be a non-empty array" },
        { "equal max values",
          containerFile(json::array({ submodel(0.5, gain), submodel(0.5, gain), submodel(1.0, gain) })),
          "ContainerModel: submodels must be sorted by ascending max_value" },
        { "descending max values",
          containerFile(json::array({ submodel(0.7, gain), submodel(0.5, gain), submodel(1.0, gain) })),
          "ContainerModel: submodels must be sorted by ascending max_value" },
        { "last below one", containerFile(json::array({ submodel(0.3, gain), submodel(0.8, gain) })),
          "ContainerModel: last submodel max_value must be >= 1.0" },
        { "rate mismatch",
          containerFile(json::array(
              { submodel(0.5, gain), submodel(1.0, tq::test::testGainFile(1.0f, json::object(), 44100.0)) })),
          "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)" },
        { "stereo submodel",
          containerFile(json::array({ submodel(1.0, tq::test::testGainFile(1.0f, json { { "in_channels", 2 } })) })),
          "ContainerModel: submodel 0 must have 1 input and 1 output channel (it has 2 and 1)" },
        { "missing max_value", containerFile(json::array({ json { { "model", gain } } })),
          "[json.exception.out_of_range", true },
        { "max_value a string", containerFile(json::array({ json { { "max_value", "1" }, { "model", gain } } })),
          "[json.exception.type_error", true },
        { "missing model", containerFile(json::array({ json { { "max_value", 1.0 } } })),
          "[json.exception.out_of_range", true },
        { "submodel not an object", containerFile(json::array({ 1.0 })), "[json.exception.type_error", true },
        { "nested load fails",
          containerFile(json::array({ submodel(1.0, tq::test::modelFile("Nope", json::object(), {})) })),
          "No config parser registered for architecture: Nope" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Loading must fail by throwing; the text of the error is then compared.
        const std::string error = errorOf([&] { nam::get_dsp(c.file); });
        if (c.prefix)
        {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix. The rest of the text belongs to the JSON library and is not fixed here,
            // except that it must mention the architecture.
            EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
            EXPECT_NE(error.find("SlimmableContainer"), std::string::npos) << error;
        }
        else
            EXPECT_EQ(error, c.message);
    }

    // The constructor checks its arguments itself, so a container built without a file is held to
    // rules too. In the null case the max_value is valid, leaving the absent model as the reason.
    EXPECT_EQ(errorOf([] { ContainerModel(std::vector<Submodel> {}, 48000.0); }),
              "ContainerModel: no submodels provided");
    std::vector<Submodel> withNull;
    withNull.push_back(Submodel { 1.0, nullptr });
    EXPECT_EQ(errorOf([&] { ContainerModel(std::move(withNull), 48000.0); }),
              "ContainerModel: submodel 0 has no model");
}

TEST(ContainerModel, AcceptsSubmodelsWithoutRateAndAnyRateWithoutOwnRate)
{
    // A rate of -1 means that the model does not state one, so it has nothing to conflict with the
    // container's 48000.
    const json noRate = tq::test::testGainFile(1.0f, json::object(), -1.0);
    const json at44 = tq::test::testGainFile(1.0f, json::object(), 44100.0);
    auto model = nam::get_dsp(
        containerFile(json::array({ submodel(0.5, noRate), submodel(1.0, tq::test::testGainFile(1.0f)) })));
    EXPECT_EQ(model->GetExpectedSampleRate(), 48000.0);
    // Without a container rate, submodel rates are not compared.
    auto free = nam::get_dsp(
        containerFile(json::array({ submodel(0.5, at44), submodel(1.0, tq::test::testGainFile(1.0f)) }), -1.0));
    EXPECT_EQ(free->GetExpectedSampleRate(), -1.0);
}

TEST(ContainerModel, NestsWithSequencesBothWays)
{
    const json chain = tq::test::modelFile(
        "Sequential",
        json { { "models", json::array({ tq::test::testGainFile(2.0f), tq::test::testGainFile(3.0f) }) } }, {});
    auto container =
        nam::get_dsp(containerFile(json::array({ submodel(0.5, chain), submodel(1.0, tq::test::testGainFile(5.0f)) })));
    // Size 0 selects the chain, whose gains multiply: 2 * 3 = 6. The other submodel would give 5.
    container->Reset(48000.0, 8);
    dynamic_cast<nam::SlimmableModel&>(*container).SetSlimmableSize(0.0);
    EXPECT_EQ(gainOf(*container), 6.0f);

    auto outer = nam::get_dsp(tq::test::modelFile(
        "Sequential", json { { "models", json::array({ threeGainContainer(), tq::test::testGainFile(-1.0f) }) } }, {}));
    // No size is set, so the inner container uses its largest submodel: 3 * -1 = -3.
    outer->Reset(48000.0, 8);
    EXPECT_EQ(gainOf(*outer), -3.0f);
}

TEST(ContainerModel, ProcessAllocatesNothingAcrossSizeSwitches)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    auto model = nam::get_dsp(
        containerFile(json::array({ submodel(0.5, linearFile(8, 3)), submodel(1.0, linearFile(300, 4)) })));
    auto& slimmable = dynamic_cast<nam::SlimmableModel&>(*model);
    model->Reset(48000.0, 64);
    const auto input = noise(64, 9);
    std::vector<float> output(64);
    float* in[] = { const_cast<float*>(input.data()) };
    float* out[] = { output.data() };
    for (double size : { 0.1, 0.9, 0.2, 1.0 })
    {
        // The switch happens before the counter is made, so only processing is held to the rule.
        // The sizes alternate around the bound of 0.5, and each of them therefore brings in the
        // other filter, newly prepared.
        slimmable.SetSlimmableSize(size);
        tq::test::ScopedAllocationCounter counter;
        for (int block : { 64, 1, 17, 64 })
            model->process(in, out, block);
        EXPECT_EQ(counter.allocations(), 0u) << size;
    }
}

// One thread switches sizes (and now and then resets or prewarms the container) as fast as it
// can while the audio thread processes. No submodel may ever be reset while it runs, every
// block must come whole from one submodel (or be silent), and the audio thread must not allocate.
TEST(ContainerModel, SwitchingSizesWhileAudioRunsNeverResetsARunningSubmodel)
{
    Probes probes;
    auto container = probes.build({ 0.25, 0.5, 0.75, 1.0 }, 48000.0, 64);
    container->Reset(48000.0, 64);

    std::atomic<bool> done { false };
    std::atomic<int> badBlocks { 0 };
    std::atomic<std::size_t> audioAllocations { 0 };
    std::atomic<int> blocks { 0 };
    std::thread audio([&] {
        const auto input = noise(64, 11);
        std::vector<float> output(64);
        float* in[] = { const_cast<float*>(input.data()) };
        float* out[] = { output.data() };
        // Created after this thread's buffers, so that their allocation is not counted.
        tq::test::ScopedAllocationCounter counter;
        while (!done.load())
        {
            container->process(in, out, 64);
            ++blocks;
            // The first sample tells which gain the block claims to have; all others must then fit
            // it. A block that changed submodel halfway, say from 2 to 3, fails at the first
            // sample with the new gain. Gain 0 stands for a silent block.
            const float gain = output[0] / input[0];
            bool whole = gain == 0.0f || gain == 1.0f || gain == 2.0f || gain == 3.0f || gain == 4.0f;
            for (int i = 0; whole && i < 64; ++i)
                whole = output[static_cast<std::size_t>(i)] == gain * input[static_cast<std::size_t>(i)];
            if (!whole)
                ++badBlocks;
        }
        // Read while the counter is still in scope; the main thread looks at the stored value
        // after joining.
        audioAllocations = counter.allocations();
    });

    // Waits for the first finished block, so that the switching really runs against a processing
    // thread and not before it has started.
    while (blocks.load() == 0)
        std::this_thread::yield();
    // Neighbouring sizes, including the last and the first, fall to different submodels: the
    // indices are 0, 2, 1, 3, 0, 1, 0, 3. No call is therefore a repeat that would change nothing.
    const double sizes[] = { 0.1, 0.6, 0.3, 0.9, 0.1, 0.35, 0.1, 0.8 };
    int switches = 0;
    // Continues until both counts reach 3000, so neither a slow audio thread nor a slow switching
    // thread leaves the test with little overlap.
    for (; switches < 3000 || blocks.load() < 3000; ++switches)
    {
        container->SetSlimmableSize(sizes[switches % 8]);
        // 97 and 131 are odd while the size list has 8 entries, so these calls move through all
        // positions of the list and meet different active submodels.
        if (switches % 97 == 0)
            container->Reset(48000.0, 64);
        if (switches % 131 == 0)
            container->prewarm();
    }
    // The flag ends the audio loop, and the join makes sure its results are complete before they
    // are read.
    done = true;
    audio.join();

    EXPECT_EQ(probes.overlaps.load(), 0);
    EXPECT_EQ(badBlocks.load(), 0);
    // Only this check depends on the counter; the checks for overlaps and whole blocks hold
    // without it.
    if (tq::test::ScopedAllocationCounter::isActive())
    {
        EXPECT_EQ(audioAllocations.load(), 0u);
    }
    int resets = 0;
    for (auto* probe : probes.models)
        resets += probe->resets.load();
    // Each pass chose a different submodel and so caused at least one Reset; the container's own
    // Resets come on top. A lower total would mean that a switch had run a submodel without
    // preparing it.
    EXPECT_GE(resets, switches);
}
} // namespace
