#pragma once

#include <cstddef>

// The built-in translation table. Its rows are kept as tab-separated text in base/i18n/ and
// turned into constant data by the build; nothing here is meant for callers of i18n::tr.
namespace i18n::detail
{
/** One row: a UTF-8 text per language in i18n::Lang order; column 0, German, is the key. */
struct Entry
{
    const char* text[7];
};

extern const Entry table[];
extern const std::size_t tableSize;
} // namespace i18n::detail
