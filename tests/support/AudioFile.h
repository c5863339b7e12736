#pragma once
// Writes test audio as a WAV file through JUCE's own writer, as a user's editor would save it.
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tq::test
{
/** Writes every channel of `audio` as a 32-bit float WAV file at `rate`, replacing `file`;
    false when it cannot be written. */
inline bool writeFloatWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(juce::WavAudioFormat().createWriterFor(
        stream.get(), rate, static_cast<unsigned>(audio.getNumChannels()), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}
} // namespace tq::test
