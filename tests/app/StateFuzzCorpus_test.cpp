// Runs the fuzz target of the document readers over its corpus: the golden documents and
// hostile ones (DOCTYPEs, deep nesting, damaged memory-block texts, traversal names). Sanitizer
// trees run it too.
#include "support/TempHome.h"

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
    for (const char* folder : { TQ_FIXTURES_DIR "/fuzz/state", TQ_FIXTURES_DIR "/state" })
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}
} // namespace

TEST(StateReaderFuzzTarget, RunsEveryCorpusFileToAnAppliedOrRefusedDocument)
{
    const tq::test::TempHome home;
    const auto files = corpus();
    ASSERT_GE(files.size(), 15u);
    for (const auto& path : files)
    {
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}
