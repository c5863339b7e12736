/*
 * Compares the equaliser graph's curve with the equaliser's real sound processing and checks how
 * gestures on the graph edit the bands. For the curve, an impulse runs through eq::Band and a
 * Fourier sum turns the output into decibels at the curve's frequencies. For the gestures, the
 * fixture holds a processor with one EQ block whose bands are off; tests fill in band records,
 * call the press, drag, wheel, double-click or menu methods at positions taken mostly from the
 * graph's own mapping, and read the records back. Edits also reach the engine through a control
 * with a version counter.
 */
#include "ui/panels/EqGraph.h"

#include "PanelTestSupport.h"
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "support/EqBands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

using namespace tq::test;
using tq::test::band;

namespace
{
constexpr double kPi = 3.14159265358979323846;
// bandGainDb takes no sample rate, so the measurement has to run at the rate its curve is made
// for.
constexpr double rate = 48000.0;

// Impulse response of bands run in series through the equaliser's own audio processor.
std::vector<float> impulseResponse(const std::vector<eq::BandSettings>& settings, int length)
{
    std::vector<eq::Band> bands;
    for (const auto& s : settings)
        bands.emplace_back(rate, s);
    std::vector<float> silence(64, 0.0f), right(64, 0.0f);
    for (auto& b : bands) // the first call adopts the settings and fades in; states stay at rest
        for (int i = 0; i < 8; ++i)
            b.process(silence.data(), right.data(), 64);
    // The impulse goes in only after the silent run of 8 * 64 = 512 samples per band, so the
    // fade-in is over and does not colour the response. The bands then work in place on the same
    // buffers, which puts them in series.
    std::vector<float> x(static_cast<std::size_t>(length), 0.0f), r(static_cast<std::size_t>(length), 0.0f);
    x[0] = r[0] = 1.0f;
    for (auto& b : bands)
        b.process(x.data(), r.data(), length);
    return x;
}

// DFT of a real impulse response at one frequency.
double dftDb(const std::vector<float>& h, double freq)
{
    std::complex<double> sum = 0.0;
    // The phase advances by one complex multiplication per sample, which saves a sine and cosine
    // for each.
    const std::complex<double> step = std::polar(1.0, -2.0 * kPi * freq / rate);
    std::complex<double> rot = 1.0;
    for (std::size_t n = 0; n < h.size(); ++n)
    {
        sum += static_cast<double>(h[n]) * rot;
        rot *= step;
        // Rounding slowly changes the length of rot, so it is scaled back to 1 after each 1024
        // samples.
        if ((n & 1023) == 1023)
            rot /= std::abs(rot);
    }
    // The floor of 1e-12, or -240 dB, keeps log10 away from zero.
    return 20.0 * std::log10(std::max(std::abs(sum), 1e-12));
}

struct Graph : testing::Test
{
    // Runs after the member initialisers, so slot is already -1 before the new block's number is
    // stored. With the bands off, a test sees only the nodes it sets up itself.
    Graph()
    {
        clearChain(processor);
        slot = processor.engine.addBlock(tq::Eq, tq::Front, -1, -1);
        graph.slot = slot;
        graph.setSize(638, 236);
        for (auto& b : blockOf(processor, slot)->bands)
            b.on = false;
    }
    // Looks the block up on each call and returns a reference, so tests can write to the record
    // directly, past commitBand and the engine's control.
    eq::BandSettings& rec(int i) { return blockOf(processor, slot)->bands[static_cast<std::size_t>(i)]; }

    TonquaderProcessor processor;
    EqGraph graph { processor };
    int slot = -1;
};
} // namespace

TEST(EqGraphResponse, EachTypeMatchesTheEqualiserItDraws)
{
    const auto freqs = EqGraph::curveFrequencies(600.0f);
    // One point per 2 px plus the closing one: 600 / 2 + 1 = 301.
    ASSERT_EQ(freqs.size(), 301u);
    std::vector<eq::BandSettings> cases;
    // Types 0 to 2 get 9 dB, the others 0, each with three Q values and two frequencies. That is
    // 42 cases, and the six slopes of types 3 and 4 add 12 more.
    for (int type = 0; type <= 6; ++type)
        for (const float q : { 0.1f, 0.7f, 10.0f })
            for (const float f : { 150.0f, 3000.0f })
                cases.push_back(band(type, f, type <= 2 ? 9.0f : 0.0f, q));
    for (const int type : { 3, 4 })
        for (int slope = 0; slope < 6; ++slope)
            cases.push_back(band(type, 1000.0f, 0.0f, 0.707f, slope));
    for (const auto& c : cases)
    {
        SCOPED_TRACE("type " + std::to_string(c.type) + " f " + std::to_string(c.freq) + " q " + std::to_string(c.q)
                     + " slope " + std::to_string(c.slope));
        // 65536 samples are about 1.37 s at 48 kHz, which lets the ringing of the narrow filters
        // die away before the response is cut off.
        const auto h = impulseResponse({ c }, 1 << 16);
        for (std::size_t k = 0; k < freqs.size(); k += 3)
        {
            const double measured = dftDb(h, freqs[k]);
            // At -60 dB the amplitude is 0.001, where 0.01 dB is a difference of about 0.000001.
            // Below that, tiny absolute errors would decide the result.
            if (measured < -60.0)
                continue;
            ASSERT_NEAR(EqGraph::bandGainDb(c, freqs[k]), measured, 0.01) << freqs[k] << " Hz";
        }
    }
}

TEST(EqGraphResponse, EightRandomBandsSumAsTheyRunInSeries)
{
    // The fixed seed repeats the bands on each run of one build. Another standard library may draw
    // other values, so the check has to hold for whatever is drawn.
    std::mt19937 rng(20);
    std::uniform_int_distribution<int> type(0, 6), slope(0, 5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int trial = 0; trial < 3; ++trial)
    {
        std::vector<eq::BandSettings> bands;
        // 400 to the power of 0 to 1 spreads the frequencies evenly by octave from 40 Hz to 16
        // kHz.
        for (int i = 0; i < 8; ++i)
            bands.push_back(band(type(rng), 40.0f * std::pow(400.0f, unit(rng)), -12.0f + 24.0f * unit(rng),
                                 0.3f + 4.0f * unit(rng), slope(rng)));
        const auto h = impulseResponse(bands, 1 << 16);
        for (const double f : EqGraph::curveFrequencies(600.0f))
        {
            const double measured = dftDb(h, f);
            if (measured < -60.0)
                continue;
            // Gains in series multiply, so their decibel values add up. The errors of eight bands
            // add up too, hence the wider tolerance of 0.05.
            double sum = 0.0;
            for (const auto& b : bands)
                sum += EqGraph::bandGainDb(b, f);
            ASSERT_NEAR(sum, measured, 0.05) << "trial " << trial << " at " << f << " Hz";
        }
    }
}

TEST(EqGraphResponse, FrequencyTexts)
{
    EXPECT_EQ(EqGraph::freqText(199.6), "200 Hz");
    EXPECT_EQ(EqGraph::freqText(1000.0), "1.00 kHz");
    EXPECT_EQ(EqGraph::freqText(1234.0), "1.23 kHz");
    EXPECT_EQ(EqGraph::freqText(12345.0), "12.3 kHz");
    // An index past the eighth band takes the last band's colour.
    EXPECT_EQ(EqGraph::bandColour(9), EqGraph::bandColour(7));
}

TEST_F(Graph, CommitWritesTheRecordAndTheControlOnce)
{
    int changes = 0;
    graph.onChange = [&] { ++changes; };
    auto& control = processor.engine.controls[static_cast<std::size_t>(slot)];
    std::array<eq::BandSettings, 8> seen {};
    // Starts one version behind, so the first takeBands counts as news and brings seen and version
    // up to date. The later call can then return true only because of the commit.
    int version = control.version.load() - 1;
    control.takeBands(seen, version);
    const int before = control.version.load();
    const auto levelBefore = control.levelDb.load();

    graph.commitBand(2, band(0, 700.0f, 4.0f, 2.0f));
    EXPECT_EQ(control.version.load(), before + 1);
    EXPECT_EQ(changes, 1);
    EXPECT_FLOAT_EQ(rec(2).freq, 700.0f);
    ASSERT_TRUE(control.takeBands(seen, version));
    EXPECT_FLOAT_EQ(seen[2].gain, 4.0f);
    EXPECT_FLOAT_EQ(control.levelDb.load(), levelBefore);

    graph.commitBand(8, band(0, 700.0f, 4.0f, 2.0f));
    // The graph now points at a slot without a block, where a commit must not call onChange
    // either.
    graph.slot = 23;
    graph.commitBand(0, band(0, 700.0f, 4.0f, 2.0f));
    EXPECT_EQ(changes, 1) << "nothing for band 8 or a missing block";
}

TEST_F(Graph, GesturesOnNodes)
{
    rec(0) = band(0, 1000.0f, 6.0f, 1.0f);
    rec(1) = band(3, 1000.0f, 0.0f, 0.707f);
    const auto bell = graph.nodePos(0);
    const auto cut = graph.nodePos(1);
    EXPECT_FLOAT_EQ(cut.y, 8.0f + graph.plotHeight() / 2.0f) << "cuts sit on the 0 dB line";
    rec(1).gain = 6.0f;
    EXPECT_EQ(graph.hitTest(bell), 0) << "two nodes on one spot: the lower band";
    rec(1).gain = 0.0f;
    // The reach of a node is a strict limit: 11.9 px still hits, 12.0 does not.
    EXPECT_EQ(graph.hitTest(bell + juce::Point<float>(11.9f, 0.0f)), 0);
    EXPECT_EQ(graph.hitTest(bell + juce::Point<float>(12.0f, 0.0f)), -1);

    int selected = -1;
    graph.onSelect = [&](int b) { selected = b; };
    graph.pressAt(bell, false);
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(graph.dragging, 0);
    // Points far outside the plot are clamped to 20 Hz to 20 kHz and to 24 dB either way.
    graph.dragTo({ -50.0f, -50.0f }, false);
    EXPECT_FLOAT_EQ(rec(0).freq, 20.0f);
    EXPECT_FLOAT_EQ(rec(0).gain, 24.0f);
    graph.dragTo({ 5000.0f, 5000.0f }, false);
    EXPECT_FLOAT_EQ(rec(0).freq, 20000.0f);
    EXPECT_FLOAT_EQ(rec(0).gain, -24.0f);
    graph.dragTo({ graph.xOfFreq(500.0), graph.yOfGain(3.04) }, true);
    EXPECT_NEAR(rec(0).freq, 500.0f, 0.5f);
    EXPECT_FLOAT_EQ(rec(0).gain, -24.0f) << "Shift moves the frequency only";
    // 3.04 dB is 30.4 tenths, rounded to 30, so the gain becomes 3.0.
    graph.dragTo({ graph.xOfFreq(500.0), graph.yOfGain(3.04) }, false);
    EXPECT_FLOAT_EQ(rec(0).gain, 3.0f) << "gains land on 0.1 dB";

    graph.dragging = 1;
    graph.dragTo({ graph.xOfFreq(200.0), 10.0f }, false);
    EXPECT_NEAR(rec(1).freq, 200.0f, 0.5f);
    EXPECT_FLOAT_EQ(rec(1).gain, 0.0f) << "a cut moves only sideways";

    graph.wheelAt(graph.nodePos(0), 1.0f);
    // One wheel unit is four steps of 1.25, which takes Q from 1 to 2.44. Four more units would
    // lead to about 87, so the next check meets the limit of 10.
    EXPECT_NEAR(rec(0).q, std::pow(1.25f, 4.0f), 1e-4f);
    graph.wheelAt(graph.nodePos(0), 4.0f);
    EXPECT_FLOAT_EQ(rec(0).q, 10.0f);

    graph.doubleClickAt(graph.nodePos(0));
    EXPECT_FLOAT_EQ(rec(0).gain, 0.0f);
    EXPECT_TRUE(rec(0).on);
}

TEST_F(Graph, SimpleViewChangesGainsOnly)
{
    graph.gainOnly = true;
    graph.bandCount = 4;
    rec(0) = band(1, 120.0f, 0.0f, 0.707f);
    rec(1) = band(3, 800.0f, 0.0f, 0.707f);
    rec(5) = band(0, 3000.0f, 0.0f, 1.0f);
    graph.pressAt(graph.nodePos(0), false);
    graph.dragTo({ 600.0f, graph.yOfGain(5.0) }, false);
    EXPECT_FLOAT_EQ(rec(0).freq, 120.0f);
    EXPECT_NEAR(rec(0).gain, 5.0f, 0.05f);
    graph.wheelAt(graph.nodePos(0), 1.0f);
    // With gainOnly the wheel changes the gain by 6 dB per unit instead of Q: 5 + 6 = 11, and 11 +
    // 24 = 35 is held at 24.
    EXPECT_NEAR(rec(0).gain, 11.0f, 0.05f);
    graph.wheelAt(graph.nodePos(0), 4.0f);
    EXPECT_FLOAT_EQ(rec(0).gain, 24.0f);

    // A cut has no gain to change and its frequency is locked in this view, so the drag must leave
    // it alone.
    graph.dragging = 1;
    const auto before = rec(1);
    graph.dragTo({ 100.0f, 20.0f }, false);
    EXPECT_FLOAT_EQ(rec(1).freq, before.freq);
    EXPECT_EQ(graph.hitTest(graph.nodePos(5)), -1) << "band 6 is not shown with four bands";

    const auto count = processor.engine.controls[static_cast<std::size_t>(slot)].version.load();
    // Bands 2 and 3 are off and would be free, so it is the simple view that keeps the
    // double-click from turning one on.
    graph.doubleClickAt({ 400.0f, 40.0f });
    EXPECT_EQ(processor.engine.controls[static_cast<std::size_t>(slot)].version.load(), count);
}

TEST_F(Graph, DoubleClickTurnsOnTheFirstFreeBand)
{
    // A click at 0.4 dB counts as lying on the 0 dB line, so the free band stays a cut and keeps
    // its Q; only its frequency follows the click.
    rec(0) = band(3, 80.0f, 0.0f, 0.707f, 1, false);
    rec(0).q = 0.5f;
    graph.doubleClickAt({ graph.xOfFreq(300.0), graph.yOfGain(0.4) });
    EXPECT_TRUE(rec(0).on);
    EXPECT_EQ(rec(0).type, 3);
    EXPECT_NEAR(rec(0).freq, 300.0f, 1.0f);
    EXPECT_FLOAT_EQ(rec(0).gain, 0.0f);
    EXPECT_FLOAT_EQ(rec(0).q, 0.5f);

    rec(0).on = false;
    // 6 dB is too far from the line for a cut, so the same band turns into type 0 with Q 1 and
    // takes the gain.
    graph.doubleClickAt({ graph.xOfFreq(300.0), graph.yOfGain(6.0) });
    EXPECT_EQ(rec(0).type, 0);
    EXPECT_NEAR(rec(0).gain, 6.0f, 0.05f);
    EXPECT_FLOAT_EQ(rec(0).q, 1.0f);
    EXPECT_EQ(graph.selected, 0);

    // Only bell allowed for band 1, a low shelf candidate in band 2 keeps its type.
    graph.allowedTypes = [](int b) {
        return b == 1 ? juce::Array<int> { 1 } : juce::Array<int> { 0, 1, 2, 3, 4, 5, 6 };
    };
    // Band 0 is on and passed over. rec(1) is a cut, which cannot hold -3 dB, and may not become
    // type 0, so the search goes on to rec(2), whose type 1 has a gain and can stay.
    rec(1) = band(3, 500.0f, 0.0f, 0.7f, 1, false);
    rec(2) = band(1, 500.0f, 0.0f, 0.7f, 1, false);
    graph.doubleClickAt({ graph.xOfFreq(2000.0), graph.yOfGain(-3.0) });
    EXPECT_FALSE(rec(1).on) << "a bell is not allowed in band 2";
    EXPECT_TRUE(rec(2).on);
    EXPECT_EQ(rec(2).type, 1);
}

TEST_F(Graph, TooSmallAGraphKeepsTheBandsValues)
{
    rec(0) = band(0, 1000.0f, 6.0f, 1.0f);
    // These sizes leave no usable plot in width, in height or in both. Turning a pixel into a
    // frequency or gain would then divide by nothing, so the drag has to be ignored.
    for (const auto size : { juce::Point<int>(38, 200), juce::Point<int>(300, 28), juce::Point<int>(0, 0) })
    {
        graph.setSize(size.x, size.y);
        graph.dragging = 0;
        graph.dragTo({ 10.0f, 10.0f }, false);
        EXPECT_FLOAT_EQ(rec(0).freq, 1000.0f);
        EXPECT_FLOAT_EQ(rec(0).gain, 6.0f);
        graph.doubleClickAt({ 3.0f, 3.0f });
        for (const auto& b : blockOf(processor, slot)->bands)
            EXPECT_TRUE(std::isfinite(b.freq) && std::isfinite(b.gain));
    }
}

TEST_F(Graph, BandMenuItemsAndResults)
{
    rec(0) = band(4, 9000.0f, 0.0f, 0.707f, 2);
    auto list = entries(graph.bandMenu(0));
    // Type items have the ids type + 1 and slopes 20 + slope, so type 4 with slope 2 ticks 5 and
    // 22. The steepest slope, 5, is item 25.
    ASSERT_NE(entry(list, 5), nullptr);
    EXPECT_TRUE(entry(list, 5)->ticked);
    EXPECT_TRUE(entry(list, 22)->ticked);
    EXPECT_EQ(entry(list, 25)->text, "48 " + i18n::tr("dB/Okt"));
    EXPECT_NE(entry(list, 30), nullptr);

    graph.allowedTypes = [](int) { return juce::Array<int> { 4, 2 }; };
    list = entries(graph.bandMenu(0));
    EXPECT_EQ(entry(list, 1), nullptr);
    EXPECT_NE(entry(list, 3), nullptr);
    EXPECT_NE(entry(list, 5), nullptr);

    processor.lastEditMs = 0;
    // A fixed clock makes the time stamp of the edit predictable; a menu choice has to count as an
    // edit like a drag does.
    processor.clock = [] { return 4242u; };
    graph.handleBandMenu(0, 23);
    EXPECT_EQ(rec(0).slope, 3);
    EXPECT_EQ(processor.lastEditMs, 4242u);
    graph.handleBandMenu(0, 3);
    EXPECT_EQ(rec(0).type, 2);
    EXPECT_EQ(entry(entries(graph.bandMenu(0)), 20), nullptr) << "no slopes for a shelf";
    // Switching a band off keeps its type, so its settings are still there when it is turned on
    // again.
    graph.handleBandMenu(0, 30);
    EXPECT_FALSE(rec(0).on);
    EXPECT_EQ(rec(0).type, 2);
}

TEST_F(Graph, PaintsWithAndWithoutABlock)
{
    rec(0) = band(0, 1000.0f, 6.0f, 1.0f);
    graph.selected = 0;
    juce::Image image(juce::Image::ARGB, 638, 236, true);
    juce::Graphics g(image);
    graph.paint(g);
    // From here on there is no block to read bands from, and the last call also has almost no area
    // to draw in.
    graph.slot = -1;
    graph.paint(g);
    graph.setSize(10, 10);
    graph.paint(g);
}
