#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace t3k::json
{
/** The largest reply text `read` accepts. A list page or a model list is some ten to a hundred
    kilobytes; past this a reply would only cost memory and time to turn into values (see
    bench/README.md for the worst replies under the caps). */
constexpr std::size_t maxReplyBytes = 2 * 1024 * 1024;
/** The deepest nesting of arrays and objects `read` accepts; the service nests a few levels. */
constexpr int maxReplyDepth = 64;
/** The most distinct object names one reply may hold. Every new name goes into JUCE's global
    name pool, which inserts in place into a sorted array: time quadratic in the names. Real
    replies use well under a hundred. */
constexpr std::size_t maxReplyNames = 4096;
/** The most memory the values of one reply may hold, as `read` reckons it while it builds
    them: this many bytes per byte of text, plus `heldAllowance`. The values of a real reply
    hold a few times its text, those of a reply of nothing but tiny containers up to a hundred
    times. */
constexpr std::size_t maxHeldPerReplyByte = 8;
constexpr std::size_t heldAllowance = 1024 * 1024;

/** Reads a reply of the service or a download host as JSON without recursing, so no reply
    can exhaust the stack. UTF-8 text longer than `maxReplyBytes`, nested deeper than
    `maxReplyDepth`, with more than `maxReplyNames` distinct names or values past the memory
    it may hold, or not exactly one valid JSON object or array gives void, as malformed text
    does; a refused reply has pooled no name past the cap.
    Integers become int, or int64 past the int range; other numbers double. A NUL in a text
    or a name, where a juce::String would end, becomes U+FFFD. Any thread. */
juce::var read(const void* data, std::size_t size);
} // namespace t3k::json
