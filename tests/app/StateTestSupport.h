#pragma once
// What the project-state tests share: the tests' own memory-block text encoder and decoder
// (JUCE's alphabet, bits from the least significant bit of the first byte up) over the
// system's zlib, wrapping documents as a host hands them back, and quick large files.
#include "app/TonquaderProcessor.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace tq::test
{
inline const char* const kJuceAlphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

// Bits run from the least significant bit of the first byte up, so every four characters
// (24 bits) hold three whole bytes.
inline std::string encodeText(const std::vector<std::uint8_t>& bytes)
{
    const std::size_t n = bytes.size();
    std::string out = std::to_string(n) + ".";
    const std::size_t chars = (8 * n + 5) / 6;
    out.reserve(out.size() + chars);
    for (std::size_t i = 0; i < chars; i += 4)
    {
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            if (i / 4 * 3 + k < n)
                group |= static_cast<std::uint32_t>(bytes[i / 4 * 3 + k]) << (8 * k);
        for (std::size_t c = 0; c < 4 && i + c < chars; ++c)
            out.push_back(kJuceAlphabet[(group >> (6 * c)) & 63u]);
    }
    return out;
}

/** False for anything that is not exactly the encoder's form. */
inline bool decodeText(const std::string& text, std::vector<std::uint8_t>& bytes)
{
    const auto dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 12)
        return false;
    const std::size_t n = std::stoull(text.substr(0, dot));
    const std::size_t chars = text.size() - dot - 1;
    if ((8 * n + 5) / 6 != chars)
        return false;
    int value[256];
    std::fill(std::begin(value), std::end(value), -1);
    for (int i = 0; i < 64; ++i)
        value[static_cast<unsigned char>(kJuceAlphabet[i])] = i;
    bytes.assign(n, 0);
    const char* p = text.data() + dot + 1;
    for (std::size_t i = 0; i < chars; i += 4)
    {
        std::uint32_t group = 0;
        for (std::size_t c = 0; c < 4 && i + c < chars; ++c)
        {
            const int v = value[static_cast<unsigned char>(p[i + c])];
            if (v < 0)
                return false;
            group |= static_cast<std::uint32_t>(v) << (6 * c);
        }
        for (std::size_t k = 0; k < 3; ++k)
            if (i / 4 * 3 + k < n)
                bytes[i / 4 * 3 + k] = static_cast<std::uint8_t>(group >> (8 * k));
    }
    return true;
}

inline std::vector<std::uint8_t> zlibCompress(const void* data, std::size_t size, int level = 9)
{
    uLongf length = compressBound(static_cast<uLong>(size));
    std::vector<std::uint8_t> out(length);
    EXPECT_EQ(compress2(out.data(), &length, static_cast<const Bytef*>(data), static_cast<uLong>(size), level), Z_OK);
    out.resize(length);
    return out;
}

inline bool zlibInflate(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, std::size_t expected)
{
    out.assign(expected, 0);
    uLongf length = static_cast<uLongf>(expected);
    const int status = uncompress(out.data(), &length, in.data(), static_cast<uLong>(in.size()));
    out.resize(length);
    return status == Z_OK;
}

/** The "fileData" text of some bytes, made by the tests' own encoder. */
inline juce::String fileDataOf(const juce::MemoryBlock& bytes)
{
    return juce::String(encodeText(zlibCompress(bytes.getData(), bytes.getSize())));
}

/** A 32-bit float mono WAV file at 48 kHz whose first sample is 1 and the rest 0. */
inline juce::MemoryBlock impulseWav(int samples)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = static_cast<std::uint32_t>(samples) * 4u;
    out.write("RIFF", 4);
    out.writeInt(static_cast<int>(36 + dataBytes));
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(3);
    out.writeShort(1);
    out.writeInt(48000);
    out.writeInt(48000 * 4);
    out.writeShort(4);
    out.writeShort(32);
    out.write("data", 4);
    out.writeInt(static_cast<int>(dataBytes));
    out.writeFloat(1.0f);
    for (int i = 1; i < samples; ++i)
        out.writeFloat(0.0f);
    return out.getMemoryBlock();
}

/** A WAV file of exactly `size` bytes (a unit impulse, then silence) that takes almost no
    disk space. */
inline void sparseWav(const juce::File& file, std::int64_t size)
{
    file.getParentDirectory().createDirectory();
    const auto head = impulseWav(1);
    juce::MemoryBlock header(head);
    // The data chunk claims every byte after the header.
    const auto dataBytes = static_cast<std::uint32_t>(size - 44);
    std::memcpy(static_cast<char*>(header.getData()) + 40, &dataBytes, 4);
    const auto riff = static_cast<std::uint32_t>(size - 8);
    std::memcpy(static_cast<char*>(header.getData()) + 4, &riff, 4);
    ASSERT_TRUE(file.replaceWithData(header.getData(), header.getSize()));
    ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), static_cast<off_t>(size)), 0);
}

/** A file of `size` bytes that takes no disk space (reads as zeros). */
inline void sparseFile(const juce::File& file, std::int64_t size)
{
    file.getParentDirectory().createDirectory();
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

inline juce::MemoryBlock stateOf(TonquaderProcessor& p)
{
    juce::MemoryBlock data;
    p.getStateInformation(data);
    return data;
}

inline std::unique_ptr<juce::XmlElement> documentOf(TonquaderProcessor& p)
{
    const auto data = stateOf(p);
    return juce::AudioProcessor::getXmlFromBinary(data.getData(), static_cast<int>(data.getSize()));
}

/** Wraps an XML text as the host hands states back (magic, length, text, zero byte), without
    parsing it first, so hostile texts reach the processor as they are. */
inline juce::MemoryBlock wrapText(const juce::String& xml)
{
    juce::MemoryOutputStream out;
    out.writeInt(0x21324356);
    const auto length = xml.getNumBytesAsUTF8();
    out.writeInt(static_cast<int>(length + 1));
    out.write(xml.toRawUTF8(), length);
    out.writeByte(0);
    return out.getMemoryBlock();
}

inline void restore(TonquaderProcessor& p, const juce::MemoryBlock& data)
{
    p.setStateInformation(data.getData(), static_cast<int>(data.getSize()));
}

inline juce::String fixtureText(const char* name)
{
    return juce::File(TQ_FIXTURES_DIR).getChildFile("state").getChildFile(name).loadFileAsString();
}

inline juce::File fixture(const char* name)
{
    return juce::File(TQ_FIXTURES_DIR).getChildFile("state").getChildFile(name);
}

inline const BlockDesc* blockAt(const TonquaderProcessor& p, int slot)
{
    for (const auto& b : p.engine.chain)
        if (b.slot == slot)
            return &b;
    return nullptr;
}

inline juce::String statusOf(const TonquaderProcessor& p, bool* isError = nullptr)
{
    juce::String text;
    bool error = false;
    p.readStatus(text, error);
    if (isError != nullptr)
        *isError = error;
    return text;
}
} // namespace tq::test
