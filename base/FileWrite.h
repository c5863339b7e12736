#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace tq
{
/** Replaces `target` with `size` bytes from `data`, or leaves it exactly as it was.

    The bytes go to a new hidden file beside the target; every write, the flush to disk, the
    final size and the close are checked, and only then is the new file renamed over the old
    one. A full disk, a file-size limit or a short write that the system reports without an
    error therefore never replaces a good file with a cut one (JUCE's `replaceWithText` and
    `XmlElement::writeTo` rename over it all the same). An existing target keeps its
    permissions. Returns false, with `error` set when given, when anything failed; the
    temporary file is then removed. Any thread. */
bool replaceFileChecked(const juce::File& target, const void* data, std::size_t size, juce::String* error = nullptr);

/** `replaceFileChecked` with the text's UTF-8 bytes. */
bool replaceFileChecked(const juce::File& target, const juce::String& text, juce::String* error = nullptr);

/** `replaceFileChecked` with a memory block's bytes. */
bool replaceFileChecked(const juce::File& target, const juce::MemoryBlock& bytes, juce::String* error = nullptr);
} // namespace tq
