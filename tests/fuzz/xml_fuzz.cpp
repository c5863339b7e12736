// Fuzz target of the one reader of outside XML against JUCE's parser (tests/fuzz/XmlDifferential.h):
// any bytes are read by the reader, and every document it accepts must be read to the same tree
// by JUCE and survive JUCE's writer unchanged. Whatever the bytes, this must end with the
// document read or refused: no crash, no unbounded memory or time. Built into the base tests,
// which run it over its corpus and the other XML corpora, and into a libFuzzer binary by
// scripts/fuzz-xml.sh.
#include "tests/fuzz/XmlDifferential.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tq::fuzz::checkAgainstJuce(data, size);
    return 0;
}
