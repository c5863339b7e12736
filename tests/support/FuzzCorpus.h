#pragma once
// Runs a fuzz target over its seed corpus as an ordinary test: every regular file of the given
// folders, in name order, must be handled (return 0) without a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tq::test
{
inline std::vector<std::filesystem::path> corpusFiles(std::initializer_list<const char*> folders)
{
    std::vector<std::filesystem::path> files;
    for (const char* folder : folders)
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

using FuzzTarget = int (*)(const std::uint8_t* data, std::size_t size);

/** Feeds every file to the fuzz target; `atLeast` guards against a corpus that went missing.
    An executable that holds two targets names the second one's entry point. */
inline void runCorpus(std::initializer_list<const char*> folders, std::size_t atLeast,
                      FuzzTarget target = LLVMFuzzerTestOneInput)
{
    const auto files = corpusFiles(folders);
    ASSERT_GE(files.size(), atLeast);
    for (const auto& path : files)
    {
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}
} // namespace tq::test
