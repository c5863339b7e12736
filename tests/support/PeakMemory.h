#pragma once
// Peak resident memory of this process, for tests that show a hostile input is refused before
// anything large is allocated. Linux only (/proc).
#include <cstdint>
#include <fstream>
#include <string>

namespace tq::test
{
/** Peak resident set size in bytes (VmHWM), 0 when it cannot be read. */
inline std::int64_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024; // the kernel reports kB
    return 0;
}

/** Lowers the peak to the current resident size, so that a later peakResidentBytes shows what
    happened since. Returns false where the kernel refuses; the peak then only grows. */
inline bool resetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

/** Growth of the peak resident size while `f` runs, in bytes. */
template <typename F>
std::int64_t peakGrowthOf(F&& f)
{
    resetPeakResident();
    const std::int64_t before = peakResidentBytes();
    f();
    return peakResidentBytes() - before;
}
} // namespace tq::test
