// Runs the impulse-response fuzz target over files and folders given on the command line, as
// CI does with the seed corpus; a crash or an abort fails the run.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    juce::Array<juce::File> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const juce::File given = juce::File::getCurrentWorkingDirectory().getChildFile(argv[i]);
        if (given.isDirectory())
            inputs.addArray(given.findChildFiles(juce::File::findFiles, false));
        else if (given.existsAsFile())
            inputs.add(given);
        else
        {
            std::fprintf(stderr, "no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    if (inputs.isEmpty())
    {
        std::fprintf(stderr, "no inputs\n");
        return 2;
    }
    inputs.sort();
    for (const auto& file : inputs)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData(bytes);
        std::printf("%s\n", file.getFileName().toRawUTF8());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(static_cast<const std::uint8_t*>(bytes.getData()), bytes.getSize());
    }
    std::printf("%d passed, 0 failed\n", inputs.size());
    return 0;
}
