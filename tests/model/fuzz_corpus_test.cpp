// Runs the model loader's fuzz target over its corpus: seed files of every architecture and
// every file that once broke the loader. Sanitizer trees run it too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace
{
std::vector<std::filesystem::path> corpus()
{
    std::vector<std::filesystem::path> files;
    for (const char* folder : { TQ_FIXTURES_DIR "/fuzz/model_loader", TQ_FIXTURES_DIR "/models" })
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}
} // namespace

TEST(ModelLoaderFuzzTarget, RunsEveryCorpusFileToAModelOrARefusal)
{
    const auto files = corpus();
    ASSERT_GE(files.size(), 10u);
    for (const auto& path : files)
    {
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}
