/*
 * Turns the service's JSON into value records and looks after the metadata and cover picture
 * stored beside a downloaded capture. The `json` readers turn missing keys and unsuitable types
 * into empty values, so the `fromVar` builders need no error paths. `CaptureInfo::save` writes the
 * file that `forFile` reads back, and `forFile` fills in `folder`, from which `image` finds the
 * picture. Both lookups share one set of caches under one mutex and reuse an entry while the
 * file's modification time equals the stored one.
 */
#include "catalogue/Records.h"

#include "base/FileWrite.h"
#include "base/I18n.h"
#include "base/OutsideText.h"
#include "catalogue/Client.h"
#include "catalogue/JsonReader.h"
#include "catalogue/JsonWriter.h"
#include "catalogue/Pictures.h"

#include <atomic>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <utility>

namespace t3k
{
namespace json
{
int num(const juce::var& object, const juce::Identifier& key)
{
    const auto* o = object.getDynamicObject();
    if (o == nullptr || !o->hasProperty(key))
        return 0;
    const auto& v = o->getProperty(key);
    // 3.9 gives 3 and 1e12 gives 2147483647. Other types use juce::var's own conversion, where the
    // text "12" reads as 12.
    if (v.isDouble())
    {
        const double d = v;
        // Truncated like a cast, but a value out of range must not be undefined behaviour.
        return d >= 2147483647.0 ? 2147483647 : d <= -2147483648.0 ? (-2147483647 - 1) : (int) d;
    }
    return (int) v;
}

juce::String str(const juce::var& object, const juce::Identifier& key)
{
    const auto* o = object.getDynamicObject();
    if (o == nullptr || !o->hasProperty(key))
        return {};
    const auto& v = o->getProperty(key);
    // For objects and arrays toString would give placeholder text, which must not end up in a
    // title or name. A number passes as its text, 5 as "5".
    if (v.isVoid() || v.isUndefined() || v.isObject() || v.isArray())
        return {};
    return v.toString();
}

juce::StringArray strings(const juce::var& object, const juce::Identifier& key, const juce::String& subKey)
{
    juce::StringArray out;
    const auto* o = object.getDynamicObject();
    if (o == nullptr)
        return out;
    const auto* array = o->getProperty(key).getArray();
    if (array == nullptr)
        return out;
    for (const auto& element : *array)
    {
        juce::String text;
        if (subKey.isEmpty())
            text = element.isObject() || element.isArray() || element.isVoid() ? juce::String() : element.toString();
        else
            text = str(element, juce::Identifier(subKey));
        // Trimming only serves the test: a kept entry retains its outer spaces, and duplicates
        // stay.
        if (text.trim().isNotEmpty())
            out.add(text);
    }
    return out;
}
} // namespace json

namespace detail
{
// Hands out a reference, so the caller can flip the switch; until then plain http is refused.
std::atomic<bool>& loopbackHttpAllowed()
{
    static std::atomic<bool> allowed { false };
    return allowed;
}
} // namespace detail

bool isAllowedAddress(const juce::String& address)
{
    // Some address readers take a backslash for a slash, so the host cut out below could differ
    // from the one really contacted.
    if (address.containsChar(0) || address.containsAnyOf(" \t\r\n\\"))
        return false;
    auto hostOf = [&address](int schemeLength) {
        return address.substring(schemeLength)
            .upToFirstOccurrenceOf("/", false, false)
            .upToFirstOccurrenceOf("?", false, false)
            .upToFirstOccurrenceOf("#", false, false);
    };
    if (address.startsWithIgnoreCase("https://"))
    {
        const auto authority = hostOf(8);
        // User information before the host is how an address hides where it really goes.
        return authority.isNotEmpty() && !authority.containsChar('@') && !authority.startsWithChar(':');
    }
    if (detail::loopbackHttpAllowed().load() && address.startsWith("http://127.0.0.1"))
    {
        const auto authority = hostOf(7);
        return authority == "127.0.0.1" || authority.startsWith("127.0.0.1:");
    }
    return false;
}

Tone Tone::fromVar(const juce::var& object)
{
    using namespace json;
    Tone t;
    if (!object.isObject())
        return t;
    t.id = num(object, "id");
    t.title = str(object, "title");
    t.description = str(object, "description");
    t.gear = str(object, "gear");
    t.format = str(object, "format");
    t.license = str(object, "license");
    t.url = str(object, "url");
    // The page is opened in the browser; anything but https (a file: address) is dropped.
    if (t.url.isNotEmpty() && !isAllowedAddress(t.url))
        t.url = {};
    t.images = strings(object, "images");
    t.makes = strings(object, "makes", "name");
    t.tags = strings(object, "tags", "name");
    const auto user = object.getProperty("user", juce::var());
    if (user.isObject())
    {
        // The display name wins; the user name only fills in when it is missing or empty.
        t.creator = str(user, "display_name");
        if (t.creator.isEmpty())
            t.creator = str(user, "username");
        t.creatorUrl = str(user, "url");
        t.avatarUrl = str(user, "avatar_url");
        t.verified = (bool) user.getProperty("is_verified", false);
    }
    t.modelsCount = num(object, "models_count");
    t.irsCount = num(object, "irs_count");
    t.downloadsCount = num(object, "downloads_count");
    t.favoritesCount = num(object, "favorites_count");

    // The missing format must be derived here, while the gear still says "ir"; after the mapping
    // it could no longer be told from a real "cab". A format the service sent is kept.
    if (t.gear == "ir")
    {
        t.gear = "cab";
        if (t.format.isEmpty())
            t.format = "ir";
    }
    if (t.gear == "full-rig")
        t.gear = "amp-cab";
    return t;
}

Model Model::fromVar(const juce::var& object)
{
    using namespace json;
    // The values follow the declaration order of `Model`. Three of them are strings, so reordering
    // the fields would swap them without a compile error.
    return { num(object, "id"), str(object, "name"), str(object, "model_url"), str(object, "size") };
}

// Expects the ids as `Tone::fromVar` maps them; an unmapped "full-rig" falls through and comes
// back as it is.
juce::String gearName(const juce::String& id)
{
    if (id == "amp")
        return i18n::tr("Verstärker");
    if (id == "amp-cab")
        return i18n::tr("Verstärker + Box");
    if (id == "pedal")
        return i18n::tr("Pedal");
    if (id == "cab")
        return i18n::tr("Box (IR)");
    if (id == "outboard")
        return i18n::tr("Studiogerät");
    if (id == "space")
        return i18n::tr("Raum");
    if (id == "experimental")
        return i18n::tr("Experimentell");
    return id;
}

namespace
{
// Milliseconds with the nanosecond part, so a file rewritten within the same second still
// counts as changed; 0 when the file cannot be examined.
juce::int64 modificationTime(const juce::File& file)
{
    struct stat info = {};
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    return (juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) info.st_mtim.tv_nsec / 1000000;
}

// `infoLock` guards both maps, despite its name. Records are keyed by capture folder, pictures by
// the full path of the picture file, and each entry holds the modification time it was read at. A
// changed file replaces its entry; only `forgetCached` removes entries.
struct Caches
{
    std::mutex infoLock;
    std::map<juce::String, std::pair<juce::int64, CaptureInfo>> infoCache;
    std::map<juce::String, std::pair<juce::int64, juce::Image>> imageCache;
};

Caches& caches()
{
    static Caches c;
    return c;
}

// A cover we wrote is at most 320 × 320; anything far larger is not ours to decode.
constexpr juce::int64 maxCoverFileBytes = 16 * 1024 * 1024;
} // namespace

CaptureInfo CaptureInfo::forFile(const juce::File& file)
{
    const auto path = file.getFullPathName();
    // Only the path is examined; a path that climbs with ".." only looks as if it were inside.
    if (path.isEmpty() || path.contains("/../") || path.contains("/./") || !file.isAChildOf(Client::cacheFolder()))
        return {};
    const auto folder = file.getParentDirectory();
    const auto infoFile = folder.getChildFile("capture.json");
    // Taken before the file is read: if the file is replaced in between, the old time is stored
    // and the next call reads again. Taken afterwards, old content could be kept under the new
    // time.
    const auto t = modificationTime(infoFile);

    auto& c = caches();
    // Held during reading and parsing too, so two threads asking for one folder do not both parse
    // it; picture lookups wait meanwhile.
    const std::lock_guard<std::mutex> lock(c.infoLock);
    const auto key = folder.getFullPathName();
    if (const auto found = c.infoCache.find(key); found != c.infoCache.end() && found->second.first == t)
        return found->second.second;

    CaptureInfo info;
    if (infoFile.existsAsFile())
    {
        // What lies in the download folder is read as a reply is: the file may come from
        // anywhere, and JUCE's parser has no bound on depth or names.
        juce::String text;
        const auto parsed = tq::outside::readTextFile(infoFile, static_cast<juce::int64>(json::maxReplyBytes), text)
                                ? json::read(text.toRawUTF8(), text.getNumBytesAsUTF8())
                                : juce::var();
        // Set even when parsing fails, but `id` then stays 0 and the record invalid. Without a
        // "capture.json" the folder stays empty as well, and that empty record is cached under
        // time 0 until the file appears.
        info.folder = key;
        if (parsed.isObject())
        {
            using namespace json;
            info.id = num(parsed, "id");
            info.title = str(parsed, "title");
            info.creator = str(parsed, "creator");
            info.url = str(parsed, "url");
            info.license = str(parsed, "license");
            info.gear = str(parsed, "gear");
            info.imageUrl = str(parsed, "image");
        }
    }
    c.infoCache[key] = { t, info };
    return info;
}

// Leaves the caches alone; the next `forFile` notices the new file by its modification time.
// `folder` is not written because `forFile` derives it from where the file lies.
bool CaptureInfo::save(const juce::File& folder) const
{
    auto info = std::make_unique<juce::DynamicObject>();
    info->setProperty("id", id);
    info->setProperty("title", title);
    info->setProperty("creator", creator);
    info->setProperty("url", url);
    info->setProperty("license", license);
    info->setProperty("gear", gear);
    info->setProperty("image", imageUrl);
    juce::String text;
    // The var takes over the released object. When the record cannot be written as JSON, the &&
    // stops before the existing file is touched.
    return json::write(juce::var(info.release()), text, json::Layout::lines)
           && tq::replaceFileChecked(folder.getChildFile("capture.json"), text);
}

juce::Image CaptureInfo::image() const
{
    if (id <= 0)
        return {};
    const auto pictureFile = juce::File(folder).getChildFile("bild.png");
    const auto t = modificationTime(pictureFile);

    auto& c = caches();
    const std::lock_guard<std::mutex> lock(c.infoLock);
    const auto key = pictureFile.getFullPathName();
    if (const auto found = c.imageCache.find(key); found != c.imageCache.end() && found->second.first == t)
        return found->second.second;

    juce::Image picture;
    // The size is checked before loading, so an oversized file never gets into memory.
    if (pictureFile.existsAsFile() && pictureFile.getSize() <= maxCoverFileBytes)
    {
        juce::MemoryBlock bytes;
        if (pictureFile.loadFileAsData(bytes))
            picture = pictures::decode(bytes.getData(), bytes.getSize());
    }
    // A null picture is stored too, so a damaged file is not decoded again on each call, only once
    // its time changes.
    c.imageCache[key] = { t, picture };
    // Copies of a juce::Image share their pixels: drawing into the result would change the cached
    // picture as well.
    return picture;
}

void CaptureInfo::forgetCached()
{
    auto& c = caches();
    const std::lock_guard<std::mutex> lock(c.infoLock);
    c.infoCache.clear();
    c.imageCache.clear();
}

juce::ChangeBroadcaster& CaptureInfo::changes()
{
    // Never destroyed: listeners may still detach during the program's last moments.
    static auto* broadcaster = new juce::ChangeBroadcaster();
    return *broadcaster;
}
} // namespace t3k
