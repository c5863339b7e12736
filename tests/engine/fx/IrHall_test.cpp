/*
 * Tests the convolution reverb along the path its response takes: a source buffer and its rate are
 * set, rebuild or prepare hands them to a builder thread, the finished convolver waits in pending,
 * the audio run takes it as active, and the replaced one goes to a retired slot until it is
 * released elsewhere. Some tests call build directly and read the convolver back with an impulse;
 * others run a whole one-block engine. The source must be set before the rebuild, and
 * finishBuilding must come before a test relies on the result.
 */
#include "FxTestSupport.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioFile.h"
#include "tests/support/Random.h"
#include "tests/support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <thread>

using namespace tq::test::fx;

namespace
{
/** Noise decaying by e every `tau` samples; channel c uses its own seed. */
juce::AudioBuffer<float> decayingNoise(int channels, int n, double tau, unsigned seed)
{
    juce::AudioBuffer<float> b(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const auto noise = tq::test::randomValues(static_cast<std::size_t>(n), seed + static_cast<unsigned>(c));
        for (int i = 0; i < n; ++i)
            b.setSample(c, i, noise[static_cast<std::size_t>(i)] * static_cast<float>(std::exp(-i / tau)));
    }
    return b;
}

// A one-sample response is a plain gain, so a constant input gives a constant wet level. After
// scaling to the source energy only the sign is left: 1 gives 0.125 and −1 gives −0.125.
juce::AudioBuffer<float> oneTap(float value)
{
    juce::AudioBuffer<float> b(1, 1);
    b.setSample(0, 0, value);
    return b;
}

// The plain sum of squares, not divided by the length, because the expected gain in the tests is
// 0.125 over its square root.
double energy(const juce::AudioBuffer<float>& b, int c)
{
    double e = 0.0;
    for (int i = 0; i < b.getNumSamples(); ++i)
        e += static_cast<double>(b.getSample(c, i)) * b.getSample(c, i);
    return e;
}

/** The response a convolver holds, read back with an impulse. */
Stereo responseOf(tq::Convolver& convolver, int n)
{
    // The impulse passes through the convolver's own history, so a convolver is read once, in a
    // single call of n samples.
    Stereo in(impulse(static_cast<std::size_t>(n)));
    Stereo out(static_cast<std::size_t>(n));
    convolver.process(in.left.data(), in.right.data(), out.left.data(), out.right.data(), n);
    return out;
}

/** A one-block engine with an impulse-response reverb that has `source` loaded. */
struct HallRig
{
    explicit HallRig(const juce::AudioBuffer<float>& source, std::array<float, tq::kBlockParams> p)
        : params(p), renderer(tq::IrHall, p)
    {
        load(source);
    }

    void load(const juce::AudioBuffer<float>& source)
    {
        // Source and rate go in before rebuild, which copies them for the builder thread. Waiting
        // at the end makes the outcome independent of timing: the new convolver has been handed
        // over by the time load returns.
        auto& hall = renderer.state().irHall;
        hall.source = source;
        hall.sourceRate = kRate;
        hall.rebuild(params);
        hall.finishBuilding();
    }

    /** Runs a constant input and returns the wet part (output minus the dry input). */
    std::vector<float> wetOf(float input, std::size_t n)
    {
        // Subtracting the whole input is right only with dry at 1, as the callers set it. The
        // renderer keeps its state, so successive calls continue one signal. The check is not a
        // fatal one, since those need a function that returns void.
        Stereo x(n, input);
        EXPECT_TRUE(renderer.run(x.left, x.right));
        for (auto& v : x.left)
            v -= input;
        return x.left;
    }

    // Kept so that load rebuilds with the settings the renderer was made with.
    std::array<float, tq::kBlockParams> params;
    tq::fxrender::Renderer renderer;
};
} // namespace

TEST(IrHall, AnImpulseReturnsTheScaledResponseAfterThePreDelay)
{
    const auto source = decayingNoise(2, 4800, 800.0, 11);
    const auto p = paramsOf(
        tq::IrHall,
        { { "predelay", 10.0f }, { "mix", 1.0f }, { "dry", 0.0f }, { "lowCut", 20.0f }, { "highCut", 20000.0f } });
    HallRig rig(source, p);
    Stereo x(impulse(6000));
    ASSERT_TRUE(rig.renderer.run(x.left, x.right));
    // One gain, taken from the louder channel, serves both sides, so the balance between the
    // channels survives the scaling.
    const double g = 0.125 / std::sqrt(std::max(energy(source, 0), energy(source, 1)));
    for (int i = 0; i < 4700; ++i)
    {
        // 10 ms at 48 kHz are 480 samples, so source sample 0 comes out at index 480.
        ASSERT_NEAR(x.left[static_cast<std::size_t>(480 + i)], g * source.getSample(0, i), 2e-6) << i;
        ASSERT_NEAR(x.right[static_cast<std::size_t>(480 + i)], g * source.getSample(1, i), 2e-6) << i;
    }
    // Index 0 is left out: the input has its only non-zero sample there, so a remainder of the dry
    // part could show nowhere else.
    for (std::size_t i = 1; i < 480; ++i)
        ASSERT_NEAR(x.left[i], 0.0f, 1e-6f) << i;
}

TEST(IrHall, ShortenedResponseEndsInARaisedCosineOfAtLeastTenMilliseconds)
{
    struct Case
    {
        const char* name;
        int sourceLength;
        int fade;
    };
    // 5 % of 3 s is 7200 samples with a fade of 40 % of them; 5 % of 0.3 s is 720 samples,
    // whose fade is held at 10 ms.
    const Case cases[] = { { "3 s", 144000, 2880 }, { "0.3 s", 14400, 480 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        tq::fx::IrHall hall;
        // The noise falls by e six times over the source, about 52 dB. That stays above the 80 dB
        // limit at which a response is trimmed, so the length parameter alone decides where it
        // ends.
        hall.source = decayingNoise(1, c.sourceLength, c.sourceLength / 6.0, 3);
        hall.sourceRate = kRate;
        hall.rate = kRate;
        const auto p = paramsOf(tq::IrHall, { { "length", 0.05f } });
        auto convolver = hall.build(p);
        ASSERT_NE(convolver, nullptr);
        // The stored fraction is a float: 0.05f asks for a hair more than 5 %.
        const auto n = static_cast<int>(std::ceil(c.sourceLength * static_cast<double>(0.05f)));
        // The float fraction times 144000 is about 7200.0001, which rounds up to 7201; the short
        // source gives 721 in the same way.
        ASSERT_EQ(convolver->getLength(), n);
        const auto out = responseOf(*convolver, n);
        const double g = 0.125 / std::sqrt(energy(hall.source, 0));
        // Dividing the held response by the scaled source sample leaves only the window: 1 before
        // the fade, then falling towards 0.
        const auto shape = [&](int k) {
            return out.left[static_cast<std::size_t>(k)] / (g * hall.source.getSample(0, k));
        };
        EXPECT_NEAR(shape(n - c.fade - 10), 1.0, 1e-3);
        // j counts back from the last sample. With a fade of 480, j = 0 expects about 0.00001, j =
        // 240 about 0.5 and j = 479 nearly 1.
        for (const int j : { 0, c.fade / 4, c.fade / 2, c.fade - 1 })
            EXPECT_NEAR(shape(n - 1 - j), 0.5 - 0.5 * std::cos(kPi * 0.999 * (j + 1) / c.fade), 1e-3) << "j " << j;
    }
}

TEST(IrHall, ReverseKeepsOnlyTheResponseAboveEightyDecibelsDown)
{
    const int body = 2000;
    juce::AudioBuffer<float> source(1, body + 20000);
    const auto noise = decayingNoise(1, body, 4000.0, 9);
    // Noise around 1e-6 lies some 120 dB below the body, far under the 80 dB limit, so the 20000
    // samples after the body must be dropped.
    const auto floor = tq::test::randomValues(20000, 10, 1e-6f);
    for (int i = 0; i < body; ++i)
        source.setSample(0, i, noise.getSample(0, i));
    for (int i = 0; i < 20000; ++i)
        source.setSample(0, body + i, floor[static_cast<std::size_t>(i)]);
    // If the last body sample happened to fall under the limit, the trimmed response would end
    // earlier and the length check below would fail for the wrong reason.
    ASSERT_GT(std::abs(source.getSample(0, body - 1)), 1e-3f);

    tq::fx::IrHall hall;
    hall.source = source;
    hall.sourceRate = kRate;
    auto convolver = hall.build(paramsOf(tq::IrHall, { { "reverse", 1.0f } }));
    ASSERT_NE(convolver, nullptr);
    ASSERT_EQ(convolver->getLength(), body);
    const auto out = responseOf(*convolver, body);
    const double g = 0.125 / std::sqrt(energy(source, 0));
    // Output 0 is source sample 1999 and output 1999 is source sample 0. The tight tolerance over
    // the full length also rules out a fade at either end.
    for (int k = 0; k < body; ++k)
        ASSERT_NEAR(out.left[static_cast<std::size_t>(k)], g * source.getSample(0, body - 1 - k), 1e-6) << k;
}

TEST(IrHall, ResponseOfAnotherRateIsResampledWithoutDelay)
{
    // A smooth pulse at 44.1 kHz, well inside both bands, so interpolation reproduces it.
    const int width = 441;
    juce::AudioBuffer<float> source(1, 2000);
    source.clear();
    // Written as a function of a real-valued position, so that the same curve fills the source at
    // whole samples and gives the expected value between them.
    const auto pulse = [&](double t) {
        return t > 0.0 && t < width ? 0.5 - 0.5 * std::cos(2.0 * kPi * t / width) : 0.0;
    };
    for (int i = 0; i < width; ++i)
        source.setSample(0, 100 + i, static_cast<float>(pulse(i)));
    tq::fx::IrHall hall;
    hall.source = source;
    hall.sourceRate = 44100.0;
    hall.rate = kRate;
    // Entry 1 is the length and entry 2 the size, both left at 1, so only the change of rate
    // alters the response.
    auto convolver = hall.build({ 0.0f, 1.0f, 1.0f });
    ASSERT_NE(convolver, nullptr);
    // Source samples per output sample, 0.91875 here.
    const double rho = 44100.0 / kRate;
    int useful = 0; // the last sample above 1e-4 of the peak
    for (int i = 0; i < source.getNumSamples(); ++i)
        if (source.getSample(0, i) > 1e-4f)
            useful = i;
    // The pulse last exceeds 1e-4 at source index 539, so 540 / 0.91875 = 587.8 is rounded up to
    // 588 samples.
    ASSERT_EQ(convolver->getLength(), static_cast<int>(std::ceil((useful + 1) / rho)));
    const auto out = responseOf(*convolver, convolver->getLength());
    const double g = 0.125 / std::sqrt(energy(source, 0)) / rho;
    // Output k reads the source at k · rho, and the pulse starts at source index 100. The first
    // output inside it is k = 109, at 100.14; any delay added by the resampler would shift the
    // curve and fail here.
    for (int k = 0; k < convolver->getLength(); ++k)
        ASSERT_NEAR(out.left[static_cast<std::size_t>(k)], g * pulse(k * rho - 100.0), 2e-3 * g) << k;
}

TEST(IrHall, SilentOrEmptySourcesGiveNoConvolverAndPassTheInput)
{
    tq::fx::IrHall hall;
    // Three separate reasons to get no convolver follow: no samples, samples that are all zero,
    // and a source rate of zero, which allows no rate ratio.
    EXPECT_EQ(hall.build({}), nullptr);
    hall.source = juce::AudioBuffer<float>(2, 100);
    hall.source.clear();
    hall.sourceRate = kRate;
    EXPECT_EQ(hall.build({}), nullptr);
    hall.source = oneTap(1.0f);
    hall.sourceRate = 0.0;
    EXPECT_EQ(hall.build({}), nullptr);

    juce::AudioBuffer<float> silent(1, 64);
    // A new JUCE buffer holds undefined samples until it is cleared.
    silent.clear();
    HallRig rig(silent, paramsOf(tq::IrHall, { { "dry", 0.5f } }));
    EXPECT_FALSE(rig.renderer.state().irHall.ready.load());
    Stereo x(sine(440.0, 1000));
    const auto in = x.left;
    ASSERT_TRUE(rig.renderer.run(x.left, x.right));
    // The dry level is 0.5, yet the input must come back unchanged bit for bit: without a response
    // the block is bypassed and its levels do not apply.
    EXPECT_EQ(x.left, in);
}

TEST(IrHall, ANewSourceCrossfadesWhileAudibleAndSwitchesAtOnceWhenSilent)
{
    const auto p = paramsOf(
        tq::IrHall,
        { { "predelay", 0.0f }, { "mix", 1.0f }, { "dry", 1.0f }, { "lowCut", 20.0f }, { "highCut", 20000.0f } });
    {
        SCOPED_TRACE("audible");
        HallRig rig(oneTap(1.0f), p);
        const auto before = rig.wetOf(1.0f, 4096);
        EXPECT_NEAR(before.back(), 0.125f, 1e-5f);
        rig.load(oneTap(-1.0f));
        const auto wet = rig.wetOf(1.0f, 4096);
        // The fade is linear over 2048 samples from 0.125 to −0.125: index 512 gives 0.0625, index
        // 1024 gives 0 and index 1536 gives −0.0625.
        for (const int k : { 0, 512, 1024, 1536, 2047 })
            EXPECT_NEAR(wet[static_cast<std::size_t>(k)], 0.125 * (1.0 - 2.0 * k / 2048.0), 1e-4) << k;
        EXPECT_NEAR(wet[3000], -0.125f, 1e-5f);
    }
    {
        SCOPED_TRACE("silent");
        HallRig rig(oneTap(1.0f), p);
        rig.wetOf(1.0f, 4096);
        rig.renderer.setOn(false);
        // Three seconds of silence with the block off let the old tail run out; the assertion
        // below makes sure of it, since an audible tail would lead to a crossfade instead.
        rig.wetOf(0.0f, 3 * 48000);
        ASSERT_TRUE(rig.renderer.state().tailFinished());
        rig.load(oneTap(-1.0f));
        rig.renderer.setOn(true);
        const auto wet = rig.wetOf(1.0f, 4096);
        // The old response could only push the wet part above zero and the new one only below it,
        // so a one-sided bound finds the old one and still allows the block to fade in.
        for (std::size_t k = 0; k < wet.size(); ++k)
            ASSERT_LE(wet[k], 1e-6f) << "the old response sounds at " << k;
        EXPECT_NEAR(wet[1000], -0.125f, 1e-5f);
    }
}

TEST(IrHall, WithEveryRetiredSlotFullThePendingConvolverWaits)
{
    const auto p = paramsOf(
        tq::IrHall,
        { { "predelay", 0.0f }, { "mix", 1.0f }, { "dry", 1.0f }, { "lowCut", 20.0f }, { "highCut", 20000.0f } });
    HallRig rig(oneTap(1.0f), p);
    // This run makes the first convolver active, so the one loaded next has something to replace.
    rig.wetOf(1.0f, 512);
    rig.load(oneTap(-1.0f));
    auto& hall = rig.renderer.state().irHall;
    // The slots take over these raw pointers; the test does not delete them. With no free slot the
    // audio side has nowhere to put the convolver it would replace, so the swap has to wait and
    // the level stays at 0.125.
    for (auto& slot : hall.retired)
        slot.store(new tq::Convolver(oneTap(0.5f)));
    EXPECT_NEAR(rig.wetOf(1.0f, 4096).back(), 0.125f, 1e-5f);
    EXPECT_NE(hall.pending.load(), nullptr);

    // Emptying the slots is enough: the next run takes the waiting convolver without another
    // rebuild.
    hall.releaseRetired();
    EXPECT_NEAR(rig.wetOf(1.0f, 4096).back(), -0.125f, 1e-5f);
    EXPECT_EQ(hall.pending.load(), nullptr);
}

TEST(IrHall, RebuildingWhileAudioRunsHandsEveryConvolverBackToTheMessageThread)
{
    const auto p = paramsOf(tq::IrHall, { { "mix", 1.0f } });
    HallRig rig(decayingNoise(2, 2400, 400.0, 1), p);
    std::atomic<bool> stop { false };
    std::atomic<long> audioFrees { 0 };
    std::thread audio([&] {
        // The buffers are made before the counter starts. Copying noise into vectors of equal size
        // reuses their memory, so the loop itself adds nothing to the count.
        auto noise = tq::test::randomValues(256, 2, 0.5f);
        std::vector<float> l(256), r(256);
        tq::test::ScopedAllocationCounter counter;
        while (!stop.load())
        {
            // The run works in place, so the input is refilled for each block.
            l = noise;
            r = noise;
            rig.renderer.run(l.data(), r.data(), 256);
        }
        audioFrees = static_cast<long>(counter.frees() + counter.allocations());
    });
    for (int i = 0; i < 60; ++i)
    {
        // Mono and stereo alternate and the length moves between 1200 and 1600 samples, so
        // successive convolvers differ in shape.
        rig.load(decayingNoise(i % 2 + 1, 1200 + 100 * (i % 5), 300.0, static_cast<unsigned>(i)));
        // Housekeeping comes only on every third pass, so the audio thread also meets slots that
        // have not been emptied yet.
        if (i % 3 == 0)
            rig.renderer.engine.housekeeping();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The thread must be joined before its count is read and before the rig it uses goes away.
    stop = true;
    audio.join();
    if (tq::test::ScopedAllocationCounter::isActive())
    {
        EXPECT_EQ(audioFrees.load(), 0);
    }
}

TEST(IrHall, AnEditLeavesTheBuildToTheBuilderThread)
{
    // Resampling and partitioning a long response takes a while: the call an edit makes on the
    // message thread only copies the source for the builder, whose own allocations (the
    // resampled response, the convolver's partitions) are not this thread's.
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    tq::fx::IrHall hall;
    hall.rate = kRate;
    hall.source = decayingNoise(2, 96000, 20000.0, 5);
    hall.sourceRate = 44100.0;
    auto p = paramsOf(tq::IrHall, {});
    hall.rebuild(p); // starts the builder thread
    hall.finishBuilding();
    // Changes the size, so this rebuild asks for a different response.
    p[2] = 1.5f;
    std::size_t allocations = 0;
    {
        tq::test::ScopedAllocationCounter counter;
        hall.rebuild(p);
        allocations = counter.allocations();
    }
    hall.finishBuilding();
    // The limit is a few allocations and not zero, because copying the source for the builder
    // needs memory on this thread.
    EXPECT_LE(allocations, 4u) << "the edit built the convolver on the calling thread";
    EXPECT_NE(hall.pending.load(), nullptr);
}

TEST(IrHall, ABurstOfEditsEndsWithTheResponseOfTheLastValue)
{
    const auto p0 = paramsOf(
        tq::IrHall,
        { { "predelay", 0.0f }, { "mix", 1.0f }, { "dry", 0.0f }, { "lowCut", 20.0f }, { "highCut", 20000.0f } });
    const auto source = decayingNoise(2, 24000, 4000.0, 9);
    HallRig rig(source, p0);
    auto& hall = rig.renderer.state().irHall;
    auto p = p0;
    for (int i = 0; i < 30; ++i)
    {
        p[2] = 0.5f + 0.05f * static_cast<float>(i); // size, as a pedal sweeps it
        p[1] = i % 2 == 0 ? 0.5f : 1.0f;             // length
        // No wait between the edits, so new requests can arrive while an earlier build is still
        // running. The last pass, i = 29, leaves size 1.95 and length 1.
        hall.rebuild(p);
    }
    hall.finishBuilding();
    ASSERT_NE(hall.pending.load(), nullptr);
    // The reference is built on this thread from the same source and values, which is why the
    // samples can be compared for exact equality.
    const auto expected = hall.build(p);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(hall.pending.load()->getLength(), expected->getLength());
    const auto built = responseOf(*hall.pending.load(), expected->getLength());
    const auto reference = responseOf(*expected, expected->getLength());
    EXPECT_EQ(built.left, reference.left);
    EXPECT_EQ(built.right, reference.right);
}

TEST(IrHall, APreparationBuildsTheResponseForTheNewRateOffTheCallingThread)
{
    const auto p = paramsOf(
        tq::IrHall,
        { { "predelay", 0.0f }, { "mix", 1.0f }, { "dry", 0.0f }, { "lowCut", 20.0f }, { "highCut", 20000.0f } });
    tq::fx::IrHall hall;
    hall.source = decayingNoise(2, 4410, 800.0, 13);
    hall.sourceRate = 44100.0;
    hall.prepare(96000.0, p);
    hall.finishBuilding();
    EXPECT_TRUE(hall.ready.load());
    ASSERT_NE(hall.pending.load(), nullptr);
    // build uses the rate the hall has now, so this length must be read before the second
    // preparation. The source lasts 100 ms: about 9600 samples at 96 kHz and 4800 at 48 kHz.
    const int at96 = hall.build(p)->getLength();
    EXPECT_EQ(hall.pending.load()->getLength(), at96);

    // Preparing again drops the untaken build and makes the next one for the new rate.
    hall.prepare(48000.0, p);
    hall.finishBuilding();
    ASSERT_NE(hall.pending.load(), nullptr);
    EXPECT_EQ(hall.pending.load()->getLength(), hall.build(p)->getLength());
    // Both lengths are rounded up separately, so half of one may differ from the other by up to a
    // sample.
    EXPECT_NEAR(hall.pending.load()->getLength(), at96 / 2.0, 1.0);
}

TEST(IrHall, UntilItsResponseLandsAHallPlaysOnlyItsDryPart)
{
    // Loading a file and starting the device both leave the build to the hall's builder
    // thread, which takes a while for a long response at another rate. The chunks that run
    // meanwhile hear the dry part alone: a fully wet hall is silent, not the whole input. A
    // hall without any response passes its input as before.
    tq::test::TempFolder folder;
    const auto file = folder.file("hall.wav");
    {
        // Eight seconds that fall by e each second end near −69 dB, above the trimming limit, so
        // the builder has the full length to resample.
        const auto response = decayingNoise(2, 8 * 44100, 44100.0, 21);
        ASSERT_TRUE(tq::test::writeFloatWav(file, response, 44100.0));
    }

    struct Case
    {
        const char* name;
        bool load;        // a response file is loaded
        bool deviceStart; // the device starts again once the response played
        float dry;
    };
    const Case cases[] = {
        { "no response, fully wet", false, false, 0.0f }, { "a file loaded, fully wet", true, false, 0.0f },
        { "a file loaded, half dry", true, false, 0.5f }, { "a device start, fully wet", true, true, 0.0f },
        { "a device start, half dry", true, true, 0.5f },
    };
    constexpr int kChunk = 64;
    constexpr int kDryRamp = 480; // samples the dry part takes to reach its level
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto p = paramsOf(
            tq::IrHall,
            { { "predelay", 0.0f }, { "mix", 1.0f }, { "dry", c.dry }, { "lowCut", 20.0f }, { "highCut", 20000.0f } });
        tq::fxrender::Renderer renderer(tq::IrHall, p, kRate, kChunk);
        auto& hall = renderer.state().irHall;
        const auto input = sine(220.0, 48000);
        std::size_t at = 0;
        // The next chunk of a continuous sine, and what the chain made of it.
        const auto play = [&](Stereo& in, Stereo& out) {
            in = Stereo(std::vector<float>(input.begin() + static_cast<std::ptrdiff_t>(at),
                                           input.begin() + static_cast<std::ptrdiff_t>(at + kChunk)));
            // The wrap at 47936 keeps a whole chunk inside the input vector. The checked stretch
            // is at most 6400 samples and never reaches it.
            at = (at + kChunk) % (input.size() - kChunk);
            out = in;
            return renderer.run(out.left, out.right);
        };
        if (c.load)
        {
            // Starting from a text that is not empty makes a callback that never came fail the
            // check, as an error message would.
            juce::String text = "(no callback)";
            renderer.engine.loadFile(0, file, [&text](juce::String t) { text = t; });
            ASSERT_EQ(text, "");
        }
        if (c.deviceStart)
        {
            hall.finishBuilding();
            Stereo in, out;
            for (int k = 0; k < 20; ++k)
                ASSERT_TRUE(play(in, out));
            // Proves that the response had been playing, so the preparation that follows really
            // takes a running convolver away.
            ASSERT_NE(hall.active, nullptr);
            renderer.engine.prepare(kRate, kChunk);
        }

        // Chunks that ended without a convolver never met one: their output is the dry part.
        const float expected = c.load ? c.dry : 1.0f;
        int heard = 0;
        // The limit of 100 chunks ends the case without a response, where no convolver ever
        // becomes active.
        while (heard < 100 * kChunk && hall.active == nullptr)
        {
            Stereo in, out;
            ASSERT_TRUE(play(in, out));
            // The chunk in which the convolver arrived may already hold wet sound, so it is not
            // compared.
            if (hall.active != nullptr)
                break;
            for (std::size_t k = 0; k < out.size(); ++k, ++heard)
                if (heard >= kDryRamp)
                {
                    ASSERT_NEAR(out.left[k], expected * in.left[k], 1e-6f) << "sample " << heard;
                    ASSERT_NEAR(out.right[k], expected * in.right[k], 1e-6f) << "sample " << heard;
                }
        }
        if (!c.load)
        {
            EXPECT_EQ(heard, 100 * kChunk);
            continue;
        }
        // An eight-second response at another rate takes far longer to build than these
        // chunks take to run.
        EXPECT_GT(heard, kDryRamp) << "the build landed before the dry part could be heard";
        hall.finishBuilding();
        double wet = 0.0;
        for (int k = 0; k < 20; ++k)
        {
            Stereo in, out;
            ASSERT_TRUE(play(in, out));
            for (float v : out.left)
                wet += static_cast<double>(v) * v;
        }
        EXPECT_GT(wet, 1e-3) << "the response did land";
    }
}
