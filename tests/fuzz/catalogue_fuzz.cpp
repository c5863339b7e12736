// Fuzz target of the catalogue replies: any bytes are read as a reply of the service or a
// download host (list, entry, model list, token and error replies) through the one JSON reader,
// and whatever it gives is read into records as the client does. Whatever the bytes, this must
// end with values or nothing: no crash, no exception, no unbounded memory or time; and the JSON
// writer gives back, through the reader, the values the reader read. Built into
// the catalogue tests, which run it over its corpus (tests/fixtures/fuzz/catalogue), and into a
// libFuzzer binary by scripts/fuzz-catalogue.sh.
#include "catalogue/Client.h"
#include "catalogue/JsonReader.h"
#include "catalogue/JsonWriter.h"
#include "catalogue/Records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto root = t3k::json::read(data, size);
    const auto single = t3k::Tone::fromVar(root);
    juce::ignoreUnused(single, t3k::Model::fromVar(root));
    if (const auto* items = root.getProperty("data", juce::var()).getArray())
        for (const auto& element : *items)
        {
            const auto tone = t3k::Tone::fromVar(element);
            const auto model = t3k::Model::fromVar(element);
            juce::ignoreUnused(tone, model);
        }
    for (const char* key : { "page", "total_pages", "expires_in" })
        juce::ignoreUnused(t3k::json::num(root, key));
    for (const char* key : { "access_token", "refresh_token", "error_description", "message", "error", "display_name" })
        juce::ignoreUnused(t3k::json::str(root, key));
    t3k::Client::Tokens tokens;
    juce::ignoreUnused(t3k::Client::tokensFromReply(root, 1700000000000, tokens));
    // A stored secret is text: bytes the reader took are strict UTF-8.
    if (root.isObject())
        juce::ignoreUnused(
            t3k::Client::tokensOfSecret(juce::String::fromUTF8(reinterpret_cast<const char*>(data), (int) size)));

    // The writer, given whatever the reader gave, writes text that reads back the same, or
    // nothing (past the reader's caps, which hold for the written text anew).
    juce::String text;
    if (t3k::json::write(root, text)
        && !t3k::json::sameValues(t3k::json::read(text.toRawUTF8(), text.getNumBytesAsUTF8()), root))
        std::abort();
    return 0;
}
