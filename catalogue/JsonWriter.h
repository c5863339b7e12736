#pragma once

#include <juce_core/juce_core.h>

namespace t3k::json
{
/** How `write` lays the text out. */
enum class Layout
{
    oneLine, ///< no line breaks: a settings value or a stored secret
    lines    ///< a member per line, indented by two spaces, lines ending in CR LF: a file people open
};

/** The program's one JSON writer, for what it stores itself (favourites, "capture.json", the
    sign-in tokens). It writes strict JSON: texts as UTF-8 with only the escapes every reader
    knows (JUCE's writer puts out "\a", which no strict reader accepts), integers as integers and
    other numbers in their shortest exact form. Before handing the text out it reads it back
    through `read` and compares: the text is given only when the reader gives back exactly the
    same values. Returns false, with `text` empty, otherwise: for a value that is not an object
    or array, a number that is not finite, a text holding a character that is no Unicode scalar
    value, a method, binary data or an undefined value, and for a result `read` would refuse
    (longer than `maxReplyBytes`, nested or named past its caps). Any thread. */
bool write(const juce::var& value, juce::String& text, Layout layout = Layout::oneLine);

/** True when both hold the same values: same types up to the width of integers (an int and an
    int64 of equal value match), equal texts, equal numbers, objects with the same names in the
    same order, texts byte for byte. Any thread. */
bool sameValues(const juce::var& a, const juce::var& b);
} // namespace t3k::json
