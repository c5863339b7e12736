/*
 * Builds a 16-bit PCM file in memory and writes it in one go, and reads a float file by walking
 * its chunks. The two directions handle different sample formats, so the reader rejects what the
 * writer makes. Numbers are put together byte by byte in little-endian order, whatever the host's
 * own order.
 */
#pragma once
// Minimal WAV writing and reading for tests that check audio files without JUCE.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tq::test
{
namespace wavdetail
{
inline void put16(std::string& s, std::uint16_t v)
{
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& s, std::uint32_t v)
{
    put16(s, static_cast<std::uint16_t>(v & 0xffff));
    put16(s, static_cast<std::uint16_t>(v >> 16));
}
inline std::uint32_t get32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    // Starts at the highest byte, so bytes 80 BB 00 00 give 0xBB80, or 48000. The checked at()
    // throws std::out_of_range on a truncated field.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s.at(at + static_cast<std::size_t>(i)));
    return v;
}
inline std::uint16_t get16(const std::string& s, std::size_t at)
{
    // Without the unsigned casts, a byte of 0x80 or above could sign-extend and spoil the other
    // half.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s.at(at))
                                      | (static_cast<unsigned char>(s.at(at + 1)) << 8));
}
} // namespace wavdetail

/** Writes 16-bit PCM samples (interleaved when channels > 1). */
inline void writePcm16Wav(const std::string& path, const std::vector<std::int16_t>& samples, int sampleRate,
                          int channels = 1)
{
    using namespace wavdetail;
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string s = "RIFF";
    // The RIFF size leaves out its own 8-byte header: 64 mono samples take 128 data bytes, so 164
    // is stored and the file has 172.
    put32(s, 36 + dataBytes);
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 1);
    put16(s, static_cast<std::uint16_t>(channels));
    put32(s, static_cast<std::uint32_t>(sampleRate));
    put32(s, static_cast<std::uint32_t>(sampleRate * channels * 2));
    put16(s, static_cast<std::uint16_t>(channels * 2));
    put16(s, 16);
    s += "data";
    put32(s, dataBytes);
    for (auto v : samples)
        put16(s, static_cast<std::uint16_t>(v));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << s;
}

struct FloatWav
{
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> samples;
};

/** Reads a 32-bit float WAV (plain or extensible format); throws on anything else. */
inline FloatWav readFloatWav(const std::string& path)
{
    using namespace wavdetail;
    std::ifstream in(path, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0)
        throw std::runtime_error("not a WAV file: " + path);
    FloatWav wav;
    bool haveFormat = false;
    // Each pass needs a whole 8-byte chunk header; a shorter tail ends the search.
    for (std::size_t at = 12; at + 8 <= s.size();)
    {
        const std::string id = s.substr(at, 4);
        const std::uint32_t size = get32(s, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt ")
        {
            std::uint16_t format = get16(s, body);
            if (format == 0xfffe)
                format = get16(s, body + 24); // the sub-format's first two bytes
            if (format != 3 || get16(s, body + 14) != 32)
                throw std::runtime_error("not 32-bit float: " + path);
            wav.channels = get16(s, body + 2);
            wav.sampleRate = static_cast<int>(get32(s, body + 4));
            haveFormat = true;
        }
        else if (id == "data")
        {
            // The format must come before the data, since the samples are accepted on the strength
            // of that check.
            if (!haveFormat || body + size > s.size())
                throw std::runtime_error("bad data chunk: " + path);
            // Bytes beyond the last whole float are dropped. The samples stay interleaved, and the
            // raw copy needs a little-endian host.
            wav.samples.resize(size / 4);
            std::memcpy(wav.samples.data(), s.data() + body, wav.samples.size() * 4);
            return wav;
        }
        // Chunks are padded to even length: a size of 5 advances 6 bytes past the body's start.
        at = body + size + (size & 1);
    }
    throw std::runtime_error("no data chunk: " + path);
}
} // namespace tq::test
