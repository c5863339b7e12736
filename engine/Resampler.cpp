/*
 * Builds the windowed-sinc coefficient tables for resampling and shares one set per lobe count,
 * next to two helpers that write warnings to a stream. A set is looked up under a lock and built
 * when missing: coefficients first, then the row-to-row differences derived from them.
 */
#include "engine/Resampler.h"

#include <cmath>
#include <iostream>
#include <mutex>

namespace dsp::detail
{
namespace
{
constexpr int kRows = 8192;

double lanczos(double t, int lobes)
{
    constexpr double kPi = 3.14159265358979323846;
    // At t = 0 the quotient below is 0/0; its limit is 1.
    if (std::abs(t) < 1e-7)
        return 1.0;
    return lobes * std::sin(kPi * t) * std::sin(kPi * t / lobes) / (kPi * kPi * t * t);
}

LanczosTables buildTables(int lobes)
{
    const int taps = 2 * lobes;
    LanczosTables tables;
    // One row per fraction with 2 · lobes taps each. The extra row, at fraction 1, gives row kRows
    // − 1 a successor to take its difference from.
    tables.sTable.resize(static_cast<std::size_t>(kRows + 1) * static_cast<std::size_t>(taps));
    tables.sDeltaTable.resize(tables.sTable.size());
    for (int row = 0; row <= kRows; ++row)
    {
        // k + x − lobes stays within ±lobes, the width of the window, so lanczos needs no cut-off.
        // With 12 lobes, row 4096 and tap 12 give t = 0.5.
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
    static std::mutex mutex;
    // Tables are held by pointer and not removed, so a returned reference stays valid when the
    // vector grows.
    static std::vector<std::pair<int, std::unique_ptr<LanczosTables>>> built;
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
