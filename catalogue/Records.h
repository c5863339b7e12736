#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

/** The catalogue client of the TONE3000 service: value records, requests, sign-in, downloads
    and cover pictures. */
namespace t3k
{
/** One catalogue entry as the service describes it. A plain value, copied between the
    client's pool threads and the message thread. */
struct Tone
{
    int id = 0;
    juce::String title;
    juce::String description;
    juce::String gear;   ///< gear kind id after mapping ("ir" → "cab", "full-rig" → "amp-cab")
    juce::String format; ///< "nam" or "ir"
    juce::String license;
    juce::String url;         ///< the entry's web page; only an https address is kept
    juce::StringArray images; ///< cover addresses, the first is the cover
    juce::StringArray makes;
    juce::StringArray tags;
    juce::String creator;
    juce::String creatorUrl;
    juce::String avatarUrl;
    bool verified = false;
    int modelsCount = 0;
    int irsCount = 0;
    int downloadsCount = 0;
    int favoritesCount = 0;

    /** Reads one entry object of the service; anything missing or of another type keeps its
        default. Any thread. */
    static Tone fromVar(const juce::var& object);
};

/** One downloadable model or impulse-response file of an entry. */
struct Model
{
    int id = 0;
    juce::String name;
    juce::String modelUrl; ///< where the file is downloaded from
    juce::String size;     ///< display text as the service sends it, never a byte count

    /** Reads one element of a model list; anything missing or of another type keeps its
        default. Any thread. */
    static Model fromVar(const juce::var& object);
};

/** One page of a catalogue list. */
struct ToneList
{
    juce::Array<Tone> tones;
    int page = 1;
    int totalPages = 1; ///< never below 1
    bool paged = false; ///< further pages may exist (favorited, downloaded, created)
};

/** The catalogue lists; the numbers are stored by the processor. */
enum class ListKind : int
{
    trending = 0,
    latest = 1,
    favorited = 2,
    downloaded = 3,
    created = 4
};

/** The translated display name of a gear kind id; an unknown id comes back unchanged. */
juce::String gearName(const juce::String& id);

/** The metadata of a downloaded capture, read from "capture.json" beside its model file. A
    record is valid exactly when `id` > 0. */
struct CaptureInfo
{
    int id = 0;
    juce::String title;
    juce::String creator;
    juce::String url;
    juce::String license;
    juce::String imageUrl;
    juce::String gear;
    juce::String folder; ///< full path of the capture folder

    /** The record of a file inside the download folder (the file need not exist); an empty
        record for any other file. Cached per folder by the modification time of its
        "capture.json". Any thread. */
    static CaptureInfo forFile(const juce::File& file);

    /** Writes the record (all but `folder`) as "capture.json" into `folder`, which must exist,
        through the checked replacement: a failed write keeps the old file. False when the
        record has no form that `forFile` reads back the same (see `json::write`) or the write
        failed. Any thread. */
    bool save(const juce::File& folder) const;

    /** The capture's cover picture "bild.png", null when missing, undecodable or too large.
        Cached by path and modification time. Any thread. */
    juce::Image image() const;

    /** Empties the record and picture caches. Any thread. */
    static void forgetCached();

    /** Told on the message thread after a new cover picture was written. */
    static juce::ChangeBroadcaster& changes();
};

namespace json
{
/** The key's value as an int (numbers truncated); 0 when missing. */
int num(const juce::var& object, const juce::Identifier& key);
/** The key's value as text; empty when missing or null. */
juce::String str(const juce::var& object, const juce::Identifier& key);
/** The key's array as texts (or `str` of each element's sub-key), blank entries removed. */
juce::StringArray strings(const juce::var& object, const juce::Identifier& key, const juce::String& subKey = {});
} // namespace json

/** True for an address the client may fetch: https with a host (plain http to 127.0.0.1
    only while tests allow it). A `file:` or other scheme never passes. Any thread. */
bool isAllowedAddress(const juce::String& address);
} // namespace t3k
