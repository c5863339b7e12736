#include "engine/dsp/Resampler.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <mutex>

namespace dsp::detail
{
namespace
{
constexpr int kRows = 8192;

double lanczos(double t, int lobes)
{
    constexpr double kPi = 3.14159265358979323846;
    if (std::abs(t) < 1e-7)
        return 1.0;
    return lobes * std::sin(kPi * t) * std::sin(kPi * t / lobes) / (kPi * kPi * t * t);
}

LanczosTables buildTables(int lobes)
{
    const int taps = 2 * lobes;
    LanczosTables tables;
    tables.sTable.resize(static_cast<std::size_t>(kRows + 1) * static_cast<std::size_t>(taps));
    tables.sDeltaTable.resize(tables.sTable.size());
    for (int row = 0; row <= kRows; ++row)
    {
        const double x = static_cast<double>(row) / kRows;
        for (int k = 0; k < taps; ++k)
            tables.sTable[static_cast<std::size_t>(row * taps + k)] = static_cast<float>(lanczos(k + x - lobes, lobes));
    }
    for (int row = 0; row < kRows; ++row)
        for (int k = 0; k < taps; ++k)
        {
            const auto i = static_cast<std::size_t>(row * taps + k);
            tables.sDeltaTable[i] = tables.sTable[i + static_cast<std::size_t>(taps)] - tables.sTable[i];
        }
    // The last row is only reached with a zero interpolation weight; any finite values do.
    for (int k = 0; k < taps; ++k)
        tables.sDeltaTable[static_cast<std::size_t>(kRows * taps + k)] =
            tables.sDeltaTable[static_cast<std::size_t>(k)];
    return tables;
}
} // namespace

const LanczosTables& lanczosTables(int lobes)
{
    // One set per lobe count, built by whichever thread asks first; the others wait for it.
    // Never destroyed: a builder thread may still resample while static objects end at exit.
    static auto& mutex = *new std::mutex;
    static auto& built = *new std::vector<std::pair<int, std::unique_ptr<LanczosTables>>>;
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& entry : built)
        if (entry.first == lobes)
            return *entry.second;
    built.emplace_back(lobes, std::make_unique<LanczosTables>(buildTables(lobes)));
    return *built.back().second;
}

void reportFractionalRate(double rate)
{
    std::cerr << "Expected long-like sample rate; got " << rate << " instead! Truncating..." << std::endl;
}

void writeShortOutputLine(std::ostream& out, int produced, int expected)
{
    out << "Did not yield enough samples (" << produced << ") to provide the required output buffer (expected"
        << expected << ")! Filling with last sample..." << std::endl;
}
} // namespace dsp::detail

namespace dsp
{
namespace
{
constexpr int kResponseHalfWidth = 100;
constexpr int kResponseTaps = 2 * kResponseHalfWidth;
constexpr int kResponseRows = 1024;

/** The response interpolator's kernel for one cutoff: row r holds the 200 tap weights for an
    output lying r / 1024 of a sample past its base input, tap j weighting input base - 99 + j;
    `deltas` step to the next row for linear interpolation between rows. */
struct ResponseKernel
{
    double cutoff = 1.0;
    std::vector<float> values;
    std::vector<float> deltas;
};

std::shared_ptr<const ResponseKernel> buildResponseKernel(double cutoff)
{
    constexpr double kPi = 3.14159265358979323846;
    auto kernel = std::make_shared<ResponseKernel>();
    kernel->cutoff = cutoff;
    const auto size = static_cast<std::size_t>(kResponseRows + 1) * kResponseTaps;
    kernel->values.resize(size);
    kernel->deltas.assign(size, 0.0f);
    for (int row = 0; row <= kResponseRows; ++row)
        for (int j = 0; j < kResponseTaps; ++j)
        {
            const double t = static_cast<double>(row) / kResponseRows + (kResponseHalfWidth - 1) - j;
            double h = 0.0;
            if (std::abs(t) < kResponseHalfWidth)
            {
                const double u = kPi * cutoff * t;
                const double sinc = std::abs(u) < 1e-9 ? 1.0 : std::sin(u) / u;
                const double window = 0.42 + 0.5 * std::cos(kPi * t / kResponseHalfWidth)
                                      + 0.08 * std::cos(2.0 * kPi * t / kResponseHalfWidth);
                h = cutoff * sinc * window;
            }
            kernel->values[static_cast<std::size_t>(row * kResponseTaps + j)] = static_cast<float>(h);
        }
    for (std::size_t i = 0; i + kResponseTaps < size; ++i)
        kernel->deltas[i] = kernel->values[i + kResponseTaps] - kernel->values[i];
    return kernel;
}

/** Kernels are kept for the last few cutoffs: every upsampling shares the one for 1, and a
    chain seldom sees more than a couple of downsampling ratios. */
std::shared_ptr<const ResponseKernel> responseKernel(double cutoff)
{
    // Never destroyed, as the tables above.
    static auto& mutex = *new std::mutex;
    static auto& kept = *new std::vector<std::shared_ptr<const ResponseKernel>>;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& kernel : kept)
            if (kernel->cutoff == cutoff)
                return kernel;
    }
    auto built = buildResponseKernel(cutoff);
    std::lock_guard<std::mutex> lock(mutex);
    if (kept.size() >= 4)
        kept.erase(kept.begin());
    kept.push_back(built);
    return built;
}

/** Eight running sums, so the compiler can keep them in one vector register. */
float responseDot(const float* a, const float* b) noexcept
{
    float sums[8] = {};
    for (int j = 0; j < kResponseTaps; j += 8)
        for (int m = 0; m < 8; ++m)
            sums[m] += a[j + m] * b[j + m];
    return ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
}
} // namespace

std::vector<float> resampleResponse(const float* x, int length, double fromRate, double toRate)
{
    if (length < 0 || !(fromRate > 0.0) || !(toRate > 0.0) || !std::isfinite(fromRate) || !std::isfinite(toRate))
        throw std::invalid_argument("resampleResponse: rates must be positive and the length not negative");
    const double rho = fromRate / toRate;
    const double wanted = std::ceil(length / rho);
    if (!(wanted < static_cast<double>(std::numeric_limits<int>::max() / 2)))
        throw std::length_error("resampleResponse: resampled response too long");
    const int outLength = std::max(1, static_cast<int>(wanted));
    const auto kernel = responseKernel(std::min(1.0, 1.0 / rho));

    // Zeros around the response let every window read straight through: output k never lies
    // past the last input, so its window ends at most 100 samples beyond it.
    constexpr int kBefore = kResponseHalfWidth - 1;
    std::vector<float> padded(static_cast<std::size_t>(length) + kResponseTaps + 1, 0.0f);
    std::copy(x, x + length, padded.begin() + kBefore);

    std::vector<float> out(static_cast<std::size_t>(outLength));
    const float* values = kernel->values.data();
    const float* deltas = kernel->deltas.data();
    for (int k = 0; k < outLength; ++k)
    {
        const double position = k * rho;
        const double base = std::floor(position);
        const double scaled = (position - base) * kResponseRows;
        const int row = std::min(static_cast<int>(scaled), kResponseRows - 1);
        const auto t = static_cast<float>(scaled - row);
        const float* window = padded.data() + static_cast<std::size_t>(base);
        const auto offset = static_cast<std::size_t>(row) * kResponseTaps;
        out[static_cast<std::size_t>(k)] =
            responseDot(values + offset, window) + t * responseDot(deltas + offset, window);
    }
    return out;
}
} // namespace dsp
