// Fuzz target of the readers of outside documents: any bytes are handed to the processor as a
// host state (raw and wrapped as the host wraps XML text), as a preset file and as a block
// preset for every block of the chain. Whatever the bytes, this must end with the document
// applied or refused: no crash, no exception, no unbounded memory or time; and whenever the
// reader of outside XML accepts them, JUCE's parser must read them to the same tree
// (tests/fuzz/XmlDifferential.h). Built into the application tests, which run it over its
// corpus (tests/fixtures/fuzz/state and the golden documents in tests/fixtures/state), and into
// a libFuzzer binary by scripts/fuzz-state.sh.
#include "app/TonquaderProcessor.h"
#include "base/platform/Platform.h"
#include "tests/fuzz/XmlDifferential.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The tests bring JUCE up themselves; the libFuzzer binary keeps it up for its whole run
    // (never shut down: static destruction at exit would meet a half-destroyed program).
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        // Held by a static so that the leak check at exit sees it as still in use.
        static const auto* keptUp = new juce::ScopedJuceInitialiser_GUI();
        (void) keptUp;
    }
    tq::fuzz::checkAgainstJuce(data, size);
    // A fresh processor for every input, so one input never decides what the next one meets.
    TonquaderProcessor p;
    p.fetchCoverImages = false;
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return 0;
    p.setStateInformation(data, static_cast<int>(size));

    juce::MemoryOutputStream wrapped;
    wrapped.writeInt(0x21324356);
    wrapped.writeInt(static_cast<int>(size + 1));
    wrapped.write(data, size);
    wrapped.writeByte(0);
    p.setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getDataSize()));

    const auto folder = tq::platform::privateTempFolder();
    if (folder.getFullPathName().isEmpty())
        return 0;
    const auto file = folder.getChildFile("state-fuzz-" + juce::String(static_cast<int>(::getpid())) + ".input");
    if (!file.replaceWithData(data, size))
        return 0;
    juce::String error;
    p.loadPreset(file, error);
    std::vector<int> slots;
    for (const auto& block : p.engine.chain)
        slots.push_back(block.slot);
    for (const int slot : slots)
        p.loadBlockPreset(slot, file, error);
    file.deleteFile();
    return 0;
}
