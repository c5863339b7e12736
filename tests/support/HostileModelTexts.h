#pragma once
// Model texts that are hostile by their shape rather than their values, generated because they
// are large: a "config" nested `levels` arrays deep, a "config" list of very many small values,
// and a valid file padded past the size the loader reads.
#include "model/model_text.h"

#include "support/ModelFiles.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace tq::test
{
/** A WaveNet file whose "config" is `levels` nested empty arrays; with the file's own object
    the text nests `levels` + 1 deep. 300,000 levels are 600 KB of text. */
inline std::string nestedConfigText(std::size_t levels)
{
    return R"({"version":"0.7.0","architecture":"WaveNet","config":)" + std::string(levels, '[')
           + std::string(levels, ']') + R"(,"weights":[0.5],"sample_rate":48000})";
}

/** Values the JSON library builds of listText(0, ...): the file's object, its keys, their
    values (the weights list read apart counts as an empty list) and the config list itself. */
inline constexpr std::size_t kListTextOwnValues = 11;

/** A WaveNet file whose "config" is a list of `items` copies of `item` (one JSON value such as
    "{}", "0" or "\"\"", or several), around a plain weights list. A text of many small values
    in one list, hostile by the memory its parse takes. */
inline std::string listText(std::size_t items, const std::string& item)
{
    std::string text = R"({"version":"0.7.0","architecture":"WaveNet","config":[)";
    text.reserve(text.size() + items * (item.size() + 1) + 64);
    for (std::size_t i = 0; i < items; ++i)
    {
        if (i > 0)
            text += ',';
        text += item;
    }
    return text + R"(],"weights":[0.5],"sample_rate":48000})";
}

/** A file of `bytes` bytes (by default the largest the loader reads), nearly all of it a plain
    weights list "0,1,1,...": at 32 MiB 16.7 million numbers, 64 MB as floats and 270 MB as JSON
    values. */
inline std::string manyWeightsText(const std::string& architecture, const std::string& version,
                                   std::size_t bytes = nam::MAX_MODEL_TEXT_BYTES)
{
    const std::string head =
        R"({"version":")" + version + R"(","architecture":")" + architecture + R"(","config":{},"weights":[0)";
    const std::string tail = "]}";
    const std::size_t pairs = (bytes - head.size() - tail.size()) / 2;
    std::string ones = ",1";
    while (ones.size() < 2 * pairs)
        ones += ones.substr(0, std::min(ones.size(), 2 * pairs - ones.size()));
    return head + ones + tail;
}

/** A valid TestGain file of gain 1 followed by blanks up to `bytes` bytes in all. */
inline std::string paddedGainText(std::size_t bytes)
{
    std::string text = testGainFile(1.0f).dump();
    text.resize(bytes, ' ');
    return text;
}

/** One byte more than the loader reads. */
inline std::string oversizedGainText()
{
    return paddedGainText(nam::MAX_MODEL_TEXT_BYTES + 1);
}
} // namespace tq::test
