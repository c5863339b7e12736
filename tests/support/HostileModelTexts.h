#pragma once
// Model texts that are hostile by their shape rather than their values, generated because they
// are large: a "config" nested `levels` arrays deep, and a valid file padded past the size the
// loader reads.
#include "model/model_text.h"

#include "support/ModelFiles.h"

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
