// Fuzz target for impulse-response files: any bytes, read as a cabinet response and as a hall
// response through the engine's own loaders, must give a resource or a user text, never a
// crash, a hang or an allocation the file cannot justify.
//
// In CI the driver (ir_fuzz_driver.cpp) runs every file of ir_corpus/ through it as an ordinary
// test. By hand, as a libFuzzer binary (clang, address sanitizer), with its dictionary
// (ir.dict), inputs of megabytes and bounds on time and memory: scripts/fuzz-responses.sh.
#include "engine/AmpEngine.h"
#include "engine/IrResource.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
/** One engine for the whole run, with a cabinet in slot 0 and a hall in slot 1, and a private
    folder for the input file (the readers choose a format by the file's extension). */
struct FuzzRig
{
    FuzzRig()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tq-ir-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder = juce::File(pattern);
        juce::Logger::setCurrentLogger(&logger);
        engine.addBlock(tq::Cab, tq::Lane::Front, -1, 0);
        engine.addBlock(tq::IrHall, tq::Lane::Front, -1, 1);
    }
    ~FuzzRig()
    {
        folder.deleteRecursively();
        juce::Logger::setCurrentLogger(nullptr);
    }

    /** A JUCE assertion means a reader met a case it does not handle: a finding like a crash. */
    struct AbortOnAssertion : juce::Logger
    {
        void logMessage(const juce::String& message) override
        {
            std::fprintf(stderr, "%s\n", message.toRawUTF8());
            if (message.startsWith("JUCE Assertion failure"))
                std::abort();
        }
    };

    AbortOnAssertion logger;
    juce::File folder;
    tq::AmpEngine engine;
};

FuzzRig& rig()
{
    static FuzzRig instance;
    return instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& r = rig();
    for (const char* extension : { ".wav", ".aiff", ".flac", ".ogg" })
    {
        const auto file = r.folder.getChildFile(juce::String("input") + extension);
        if (!file.replaceWithData(data, size))
            std::abort();
        std::shared_ptr<tq::AmpEngine::IrResource> response;
        const juce::String text = r.engine.loadIrResource(file, response);
        if (text.isEmpty() != (response != nullptr))
            std::abort(); // a success must give a resource, a failure a text
        if (response != nullptr
            && (response->convolver == nullptr || response->info.channels < 1 || response->info.channels > 2))
            std::abort();
        r.engine.loadHallSource(1, file);
    }
    return 0;
}
