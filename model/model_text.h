#pragma once
// Turning the text of a model file into JSON: the one entry for every model text the program
// reads (a file, a file restored from a preset, a download), with bounds checked before the
// text can cost more than it is worth.
//
// Parsed JSON costs far more memory than its text (about 78 bytes per byte for nested empty
// arrays, 27 for a list of empty objects, 8 for a list of small numbers), and copying or
// comparing a JSON value recurses once per nesting level, so a small hostile file could exhaust
// memory or the loading thread's stack. Real captures are small and flat: a standard WaveNet file
// holds about 300 KB, the largest multi-size containers a few MB (some hundred thousand numbers
// in their models' weights lists), and no architecture nests deeper than about a dozen levels (a
// container of sequences of WaveNets with their layer arrays). The bounds below sit far above
// that.
//
// Nearly all of a file's text is its "weights" list, which is read apart from the rest, number
// by number, to the same values the JSON library gives; everything else is the library's, and
// so is every error.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nam
{
/** Largest model text parsed, in bytes (32 MiB, also the largest file a preset embeds). */
inline constexpr std::size_t MAX_MODEL_TEXT_BYTES = std::size_t { 32 } * 1024 * 1024;
/** Deepest nesting of arrays and objects in a model text; the file's own object is level 1. */
inline constexpr int MAX_MODEL_JSON_DEPTH = 64;
/** Most values (arrays, objects, keys, strings, numbers, true, false, null) the JSON library
    builds of a model text; the numbers of a top-level "weights" list that is a plain list of
    numbers are read apart and do not count. Whatever the shape of the text, what the library
    builds stays below about 100 MB (a million empty objects, the costliest values) and takes
    well under a second. */
inline constexpr std::size_t MAX_MODEL_JSON_VALUES = 1000000;

/** Throws std::runtime_error naming the size when a model text of `bytes` is above
    MAX_MODEL_TEXT_BYTES; lets a reader refuse a file before reading it. */
void check_model_text_size(std::uint64_t bytes);

/** Parses the text of a model file. Any thread; time and memory linear in the text's length.
    Throws std::runtime_error naming the size for a text above MAX_MODEL_TEXT_BYTES (before
    parsing), naming the limit for one nested deeper than MAX_MODEL_JSON_DEPTH or holding more
    than MAX_MODEL_JSON_VALUES values (before any value is built), and the JSON library's
    parse_error for text that is no JSON; of these faults the first in the text is reported, as
    the library reads it. */
nlohmann::json parse_model_text(const char* begin, const char* end);
/** As above, for a whole string. */
nlohmann::json parse_model_text(const std::string& text);

/** A model text parsed for loading, its top-level "weights" list read straight into floats. */
struct ModelText
{
    /** The file; without "weights" when `weights` holds them. */
    nlohmann::json document;
    /** The weights as the loader reads them (each number as a double, then cast to float), when
        the list holds only numbers within the float range; otherwise empty, and the list stays
        in `document` for the loader to report. */
    std::optional<std::vector<float>> weights;
};

/** Parses a model text as parse_model_text does, within the same bounds and with the same
    errors, but without a JSON value per weight. Any thread. Load the result with
    get_dsp(ModelText). */
ModelText parse_model_text_for_load(const char* begin, const char* end);
} // namespace nam
