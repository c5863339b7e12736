#pragma once
// Feeds the pitch analyser the way the tuner panel does: the audio thread writes the input into
// the 65,536-sample ring in callbacks of 256 samples, and the panel's 66 Hz timer analyses the
// ring on every third tick.
#include "engine/tuner/PitchAnalyzer.h"
#include "engine/tuner/Tunings.h"

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace tq::test
{
constexpr double kTwoPi = 6.283185307179586476925286766559;

/** Index of a tuning by name in the list. */
inline int tuningIndexOf(const char* name)
{
    const auto& list = tuner::tunings();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].name == juce::String::fromUTF8(name))
            return static_cast<int>(i);
    throw std::runtime_error(std::string("no tuning ") + name);
}

/** Equal-tempered frequency of a MIDI note, offset by some cents. */
inline double noteFrequency(int note, double cents = 0.0, double a4 = 440.0)
{
    return a4 * std::pow(2.0, (note - 69 + cents / 100.0) / 12.0);
}

enum class Wave
{
    sine,
    /** Ten harmonics at amplitude 1/h with white noise 25 dB below the tone. */
    harmonics,
    /** The same with the fundamental 20 dB lower. */
    weakFundamental
};

inline const char* waveName(Wave w)
{
    switch (w)
    {
        case Wave::sine: return "sine";
        case Wave::harmonics: return "harmonics";
        case Wave::weakFundamental: return "weak fundamental";
    }
    return "?";
}

/** `seconds` of a test tone at `frequency` Hz, peaking near 0.3. Harmonics at or above half
    the rate are left out, as an anti-aliased source would; phases and noise are seeded. */
inline std::vector<float> tone(Wave wave, double frequency, double rate, double seconds, unsigned seed = 7)
{
    const auto count = static_cast<std::size_t>(seconds * rate);
    std::vector<double> amplitude;
    std::vector<double> phase;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> anyPhase(0.0, kTwoPi);
    const int harmonics = wave == Wave::sine ? 1 : 10;
    double power = 0.0;
    for (int h = 1; h <= harmonics; ++h)
    {
        double a = (wave == Wave::sine ? 0.3 : 0.12) / h;
        if (h == 1 && wave == Wave::weakFundamental)
            a *= 0.1;
        if (h * frequency >= rate / 2)
            a = 0.0;
        amplitude.push_back(a);
        phase.push_back(wave == Wave::sine ? 0.0 : anyPhase(rng));
        power += a * a / 2;
    }
    const double noiseRms = wave == Wave::sine ? 0.0 : std::sqrt(power) * std::pow(10.0, -25.0 / 20.0);
    std::normal_distribution<double> noise(0.0, noiseRms > 0 ? noiseRms : 1.0);

    // Each harmonic turns as a phasor, rotated once per sample: far cheaper than a sine per
    // sample and harmonic, and in double precision it drifts by far less than a cent's worth.
    std::vector<double> re(amplitude.size()), im(amplitude.size()), stepRe(amplitude.size()), stepIm(amplitude.size());
    for (std::size_t h = 0; h < amplitude.size(); ++h)
    {
        re[h] = std::cos(phase[h]);
        im[h] = std::sin(phase[h]);
        const double w = kTwoPi * frequency * static_cast<double>(h + 1) / rate;
        stepRe[h] = std::cos(w);
        stepIm[h] = std::sin(w);
    }
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        double x = 0.0;
        for (std::size_t h = 0; h < amplitude.size(); ++h)
        {
            x += amplitude[h] * im[h];
            const double r = re[h] * stepRe[h] - im[h] * stepIm[h];
            im[h] = re[h] * stepIm[h] + im[h] * stepRe[h];
            re[h] = r;
        }
        if (noiseRms > 0)
            x += noise(rng);
        out[i] = static_cast<float>(x);
    }
    return out;
}

/** A sine of the given RMS. */
inline std::vector<float> sine(double frequency, double rate, double seconds, double rms = 0.2)
{
    const auto count = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] =
            static_cast<float>(rms * std::sqrt(2.0) * std::sin(kTwoPi * frequency * static_cast<double>(i) / rate));
    return out;
}

/** One analysis as the panel would make it. */
struct Analysis
{
    /** Time since the feed started, ms. */
    double ms = 0.0;
    tuner::Reading reading;
};

/** The engine's ring and the panel's timer around one analyser. */
class PanelFeed
{
public:
    static constexpr int block = 256;
    static constexpr double tickMs = 1000.0 / 66.0;
    /** The high-resolution counter at the start of the feed; far from zero like the real one. */
    static constexpr double startMs = 50000.0;

    PanelFeed(tuner::Analyzer& analyzer, double rate) : analyzer(analyzer), rate(rate) {}

    /** Plays the samples into the ring in audio blocks while the timer ticks, analysing on every
        third tick; returns the analyses made meanwhile. A partial last block waits for more. */
    std::vector<Analysis> play(const std::vector<float>& signal)
    {
        std::vector<Analysis> analyses;
        pending.insert(pending.end(), signal.begin(), signal.end());
        for (;;)
        {
            const double due = static_cast<double>(ticks + 1) * tickMs;
            // The audio blocks that have ended by the tick's time are in the ring.
            const auto samplesDue = static_cast<long long>(due / 1000.0 * rate);
            while (written + block <= samplesDue && consumed + block <= pending.size())
                writeBlock();
            if (written + block <= samplesDue)
                break; // the signal ran out before this tick
            const long long n = ticks++;
            if (n % 3 == 2)
            {
                analyzer.analyze(ring.data(), position, rate, startMs + due);
                analyses.push_back({ due, analyzer.reading });
            }
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
        consumed = 0;
        return analyses;
    }

    /** Plays silence for a while. */
    std::vector<Analysis> silence(double seconds)
    {
        return play(std::vector<float>(static_cast<std::size_t>(seconds * rate), 0.0f));
    }

    /** Time of the feed, ms since it started. */
    double elapsedMs() const { return static_cast<double>(ticks) * tickMs; }

    std::vector<float> ring = std::vector<float>(tuner::ringLength, 0.0f);
    int position = 0;

private:
    void writeBlock()
    {
        for (int i = 0; i < block; ++i)
        {
            ring[static_cast<std::size_t>(position)] = pending[consumed++];
            position = (position + 1) & (tuner::ringLength - 1);
        }
        written += block;
    }

    tuner::Analyzer& analyzer;
    double rate;
    std::vector<float> pending;
    std::size_t consumed = 0;
    long long written = 0;
    long long ticks = 0;
};
} // namespace tq::test
