// Fuzz target of the one reader of outside XML against JUCE's parser: any bytes are read by the
// reader, and every document it accepts must be read to the same tree by JUCE and survive
// JUCE's writer unchanged (tests/fuzz/XmlDifferential.h); the same bytes read from a file in
// pieces must give what the whole text gives. Whatever the bytes, this must end with the
// document read or refused: no crash, no unbounded memory or time. Built into the base tests,
// which run it over its corpus and the other XML corpora, and into a libFuzzer binary by
// scripts/fuzz-xml.sh.
#include "base/platform/Platform.h"
#include "tests/fuzz/XmlDifferential.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tq::fuzz::checkAgainstJuce(data, size);
    const auto folder = tq::platform::privateTempFolder();
    if (folder.getFullPathName().isNotEmpty())
        tq::fuzz::checkFileReading(
            data, size, folder.getChildFile("xml-fuzz-" + juce::String(static_cast<int>(::getpid())) + ".xml"));
    return 0;
}
