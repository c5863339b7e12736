#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace t3k::json
{
/** The largest reply text `read` accepts. A list page or a model list is some ten to a hundred
    kilobytes; past this a reply would only cost memory and time to turn into values (at the
    cap, a reply of nothing but empty objects holds about 43 MiB; see bench/README.md). */
constexpr std::size_t maxReplyBytes = 2 * 1024 * 1024;
/** The deepest nesting of arrays and objects `read` accepts; the service nests a few levels. */
constexpr int maxReplyDepth = 64;

/** Reads a reply of the service or a download host as JSON without recursing, so no reply
    can exhaust the stack. UTF-8 text longer than `maxReplyBytes`, nested deeper than
    `maxReplyDepth`, or not exactly one valid JSON object or array gives void, as malformed
    text does.
    Integers become int, or int64 past the int range; other numbers double. Any thread. */
juce::var read(const void* data, std::size_t size);
} // namespace t3k::json
