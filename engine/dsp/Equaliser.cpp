#include "engine/dsp/Equaliser.h"

#include "engine/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace eq
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr float kMinFrequency = 10.0f;
constexpr float kMinQ = 0.025f;
constexpr float kMaxQ = 40.0f;
// The cut prototypes' Butterworth quality is 1/√2; a band's q scales the last section relative to it.
constexpr double kButterworthQ = 0.70710678;
// Parameters glide and the filter is redesigned once per step, not per sample.
constexpr int kStep = 16;
constexpr float kGlide = 0.3f;
constexpr float kFadeStep = 0.25f;

bool usableRate(double rate) noexcept
{
    return std::isfinite(rate) && rate > 0.0;
}

// Highest frequency a band is designed at; kept well clear of Nyquist, where tan() of the
// pre-warped cutoff runs off to infinity.
double topFrequency(double rate) noexcept
{
    return usableRate(rate) ? std::min(0.49 * rate, 1.0e9) : 1.0e9;
}

// Brings every value the filter and the glide depend on into range. A damaged preset can hold
// zeros, infinities or NaN; NaN reads as the default band's value, the rest is clamped, so the
// logarithmic glide and the design never see a value that could turn the audio into NaN.
BandSettings limited(const BandSettings& in, double rate) noexcept
{
    const BandSettings defaults;
    BandSettings out = in;
    const float freq = std::isnan(in.freq) ? defaults.freq : std::max(in.freq, kMinFrequency);
    out.freq = static_cast<float>(std::min(static_cast<double>(freq), topFrequency(rate)));
    out.q = std::isnan(in.q) ? defaults.q : std::clamp(in.q, kMinQ, kMaxQ);
    out.gain = std::isnan(in.gain) ? defaults.gain : std::clamp(in.gain, -kMaxGainDb, kMaxGainDb);
    out.slope = std::clamp(in.slope, 0, static_cast<int>(kSlopes.size()) - 1);
    return out;
}

void setSecondOrder(Section& s, double g, double k, double m0, double m1, double m2) noexcept
{
    s.firstOrder = false;
    s.g = g;
    s.k = k;
    s.m0 = m0;
    s.m1 = m1;
    s.m2 = m2;
    s.a1 = 1.0 / (1.0 + g * (g + k));
    s.a2 = g * s.a1;
    s.a3 = g * s.a2;
}

// Qualities of the second-order sections of a Butterworth filter of the given order, ascending.
const double* butterworthQualities(int order, int& sections) noexcept
{
    static constexpr double order2[] = { 0.70710678 };
    static constexpr double order3[] = { 1.0 };
    static constexpr double order4[] = { 0.5411961, 1.30656296 };
    static constexpr double order6[] = { 0.51763809, 0.70710678, 1.93185165 };
    static constexpr double order8[] = { 0.50979558, 0.60134489, 0.89997622, 2.56291545 };
    switch (order)
    {
        case 2: sections = 1; return order2;
        case 3: sections = 1; return order3;
        case 4: sections = 2; return order4;
        case 6: sections = 3; return order6;
        case 8: sections = 4; return order8;
        default: sections = 0; return nullptr;
    }
}

void designCut(Cascade& c, bool lowCut, double g, double q, int slope) noexcept
{
    const int order = kSlopes[static_cast<std::size_t>(slope)] / 6;
    if (order % 2 == 1)
    {
        Section& s = c.sections[static_cast<std::size_t>(c.count++)];
        s.firstOrder = true;
        s.highPass = lowCut;
        s.g = g;
        s.G = g / (1.0 + g);
    }
    int pairs = 0;
    const double* qualities = butterworthQualities(order, pairs);
    for (int i = 0; i < pairs; ++i)
    {
        // Only the sharpest section takes the band's q, so q shapes the knee and leaves the slope.
        const double quality = i == pairs - 1 ? qualities[i] * (q / kButterworthQ) : qualities[i];
        const double k = 1.0 / quality;
        Section& s = c.sections[static_cast<std::size_t>(c.count++)];
        if (lowCut)
            setSecondOrder(s, g, k, 1.0, -k, -1.0);
        else
            setSecondOrder(s, g, k, 0.0, 0.0, 1.0);
    }
}

// Runs one section over a step of samples, in double, carrying its two states.
void runSection(const Section& s, double* x, int n, double* ic) noexcept
{
    if (s.firstOrder)
    {
        double z = ic[0];
        for (int i = 0; i < n; ++i)
        {
            const double v = (x[i] - z) * s.G;
            const double lp = z + v;
            z = lp + v;
            x[i] = s.highPass ? x[i] - lp : lp;
        }
        ic[0] = z;
        return;
    }
    double ic1 = ic[0];
    double ic2 = ic[1];
    for (int i = 0; i < n; ++i)
    {
        const double in = x[i];
        const double d = in - ic2;
        const double b = s.a1 * ic1 + s.a2 * d;
        const double l = ic2 + s.a2 * ic1 + s.a3 * d;
        ic1 = 2.0 * b - ic1;
        ic2 = 2.0 * l - ic2;
        x[i] = s.m0 * in + s.m1 * b + s.m2 * l;
    }
    ic[0] = ic1;
    ic[1] = ic2;
}

// The same for both channels at once: two independent recursions in one loop keep the
// multiply-add pipeline busy where one alone would wait on its own feedback.
void runSectionStereo(const Section& s, double* x0, double* x1, int n, double* icL, double* icR) noexcept
{
    if (s.firstOrder)
    {
        double z0 = icL[0];
        double z1 = icR[0];
        for (int i = 0; i < n; ++i)
        {
            const double v0 = (x0[i] - z0) * s.G;
            const double v1 = (x1[i] - z1) * s.G;
            const double lp0 = z0 + v0;
            const double lp1 = z1 + v1;
            z0 = lp0 + v0;
            z1 = lp1 + v1;
            x0[i] = s.highPass ? x0[i] - lp0 : lp0;
            x1[i] = s.highPass ? x1[i] - lp1 : lp1;
        }
        icL[0] = z0;
        icR[0] = z1;
        return;
    }
    double l1 = icL[0], l2 = icL[1];
    double r1 = icR[0], r2 = icR[1];
    for (int i = 0; i < n; ++i)
    {
        const double inL = x0[i];
        const double inR = x1[i];
        const double dL = inL - l2;
        const double dR = inR - r2;
        const double bL = s.a1 * l1 + s.a2 * dL;
        const double bR = s.a1 * r1 + s.a2 * dR;
        const double lL = l2 + s.a2 * l1 + s.a3 * dL;
        const double lR = r2 + s.a2 * r1 + s.a3 * dR;
        l1 = 2.0 * bL - l1;
        r1 = 2.0 * bR - r1;
        l2 = 2.0 * lL - l2;
        r2 = 2.0 * lR - r2;
        x0[i] = s.m0 * inL + s.m1 * bL + s.m2 * lL;
        x1[i] = s.m0 * inR + s.m1 * bR + s.m2 * lR;
    }
    icL[0] = l1;
    icL[1] = l2;
    icR[0] = r1;
    icR[1] = r2;
}
} // namespace

Cascade design(const BandSettings& settings, float gainDb, double sampleRate) noexcept
{
    Cascade c;
    if (!usableRate(sampleRate))
        return c;

    BandSettings s = settings;
    s.gain = gainDb;
    s = limited(s, sampleRate);

    const double freq = std::min(std::max(static_cast<double>(s.freq), 10.0), 0.49 * sampleRate);
    const double g = std::tan(kPi * freq / sampleRate);
    const double q = s.q;
    const double A = std::pow(10.0, static_cast<double>(s.gain) / 40.0);

    switch (s.type)
    {
        case 0:
        {
            const double k = 1.0 / (q * A);
            setSecondOrder(c.sections[0], g, k, 1.0, k * (A * A - 1.0), 0.0);
            c.count = 1;
            break;
        }
        case 1:
        {
            const double k = 1.0 / q;
            setSecondOrder(c.sections[0], g / std::sqrt(A), k, 1.0, k * (A - 1.0), A * A - 1.0);
            c.count = 1;
            break;
        }
        case 2:
        {
            const double k = 1.0 / q;
            setSecondOrder(c.sections[0], g * std::sqrt(A), k, A * A, k * (1.0 - A) * A, 1.0 - A * A);
            c.count = 1;
            break;
        }
        case 3:
        case 4: designCut(c, s.type == 3, g, q, s.slope); break;
        case 5:
        {
            const double k = 1.0 / q;
            setSecondOrder(c.sections[0], g, k, 1.0, -k, 0.0);
            c.count = 1;
            break;
        }
        case 6:
        {
            const double k = 1.0 / q;
            setSecondOrder(c.sections[0], g, k, 0.0, k, 0.0);
            c.count = 1;
            break;
        }
        default: break;
    }
    return c;
}

void Band::clearStates() noexcept
{
    std::fill(&states[0][0][0], &states[0][0][0] + 4 * 2 * 2, 0.0);
    std::fill(&detector[0][0], &detector[0][0] + 2 * 2, 0.0);
    envelope = 0.0;
    dynGain = 0.0f;
}

void Band::glideTowards(const BandSettings& goal) noexcept
{
    // Each value moves 30 % of the remaining way, in the log domain for frequency and quality.
    // Once rounding stops the move short of the target it lands on it, so a settled band holds
    // exactly its target and the design below can be reused.
    const auto towardsLog = [](float cur, float to) {
        if (cur == to)
            return to;
        const double c = std::log(static_cast<double>(cur));
        const auto next = static_cast<float>(std::exp(c + kGlide * (std::log(static_cast<double>(to)) - c)));
        return next == cur ? to : next;
    };
    const auto towards = [](float cur, float to) {
        const float next = cur + kGlide * (to - cur);
        return next == cur ? to : next;
    };
    current.freq = towardsLog(current.freq, goal.freq);
    current.q = towardsLog(current.q, goal.q);
    current.gain = towards(current.gain, goal.gain);
    current.type = goal.type;
    current.slope = goal.slope;
}

const Cascade& Band::cascadeFor(const BandSettings& s) noexcept
{
    // The design costs a tangent, a power and a square root; a settled band reuses it.
    if (!designValid || s.type != designed.type || s.slope != designed.slope || s.freq != designed.freq
        || s.gain != designed.gain || s.q != designed.q || sampleRate != designedRate)
    {
        cascade = design(s, s.gain, sampleRate);
        designed = s;
        designedRate = sampleRate;
        designValid = true;
    }
    return cascade;
}

void Band::process(float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || (left == nullptr && right == nullptr))
        return;

    // Everything the glide touches is limited first: `current` only ever holds limited values,
    // so a damaged target can neither poison the smoothed state nor the filter.
    const BandSettings goal = limited(target, sampleRate);
    if (!started)
    {
        current = goal;
        started = true;
    }
    if (!goal.on && !current.on)
    {
        clearStates();
        return;
    }

    float* channels[2] = { left, right };
    double work[2][kStep];
    float dry[2][kStep];
    float ramp[kStep];

    for (int start = 0; start < numSamples; start += kStep)
    {
        const int n = std::min(kStep, numSamples - start);
        glideTowards(goal);
        // No dynamic gain is applied, so the detector stays idle.
        detectorDb = -120.0f;

        const float next = goal.on ? std::min(fade + kFadeStep, 1.0f) : std::max(fade - kFadeStep, 0.0f);
        if (next <= 0.0f && fade <= 0.0f)
        {
            current.on = false;
            continue;
        }
        current.on = true;

        const Cascade& filter = cascadeFor(current);
        const bool fading = fade < 1.0f || next < 1.0f;
        if (fading)
            for (int i = 0; i < n; ++i)
                ramp[i] = fade + static_cast<float>(i + 1) * (next - fade) / static_cast<float>(n);

        for (int ch = 0; ch < 2; ++ch)
            if (float* data = channels[ch])
            {
                if (fading)
                    dsp::vec::copy(dry[ch], data + start, n);
                for (int i = 0; i < n; ++i)
                    work[ch][i] = data[start + i];
            }

        if (left != nullptr && right != nullptr)
        {
            for (int s = 0; s < filter.count; ++s)
                runSectionStereo(filter.sections[static_cast<std::size_t>(s)], work[0], work[1], n, states[s][0],
                                 states[s][1]);
        }
        else
        {
            const int ch = left != nullptr ? 0 : 1;
            for (int s = 0; s < filter.count; ++s)
                runSection(filter.sections[static_cast<std::size_t>(s)], work[ch], n, states[s][ch]);
        }

        for (int ch = 0; ch < 2; ++ch)
            if (float* data = channels[ch])
            {
                data += start;
                for (int i = 0; i < n; ++i)
                    data[i] = static_cast<float>(work[ch][i]);
                if (fading)
                {
                    // dry + (wet − dry) · ramp
                    dsp::vec::multiplyAdd(data, dry[ch], -1.0f, n);
                    dsp::vec::multiply(data, ramp, n);
                    dsp::vec::add(data, dry[ch], n);
                }
            }
        fade = next;
    }
}
} // namespace eq
