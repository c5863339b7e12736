/*
 * Checks how catalogue JSON becomes Tone records and how CaptureInfo records travel to and from
 * capture.json and bild.png on disk, all without a network. The capture tests work below the
 * folder that t3k::Client::cacheFolder() names. Those that need a capture folder empty it first,
 * so files left by an earlier run cannot decide a result. CaptureInfo caches what it has read, so
 * tests that change a file during a run wait before rewriting it, or call forgetCached. The last
 * test talks to a real keyring and skips itself unless an environment variable is set.
 */
#include "catalogue/Records.h"

#include "catalogue/Client.h"
#include "catalogue/JsonReader.h"
#include "catalogue/Pictures.h"

#include "support/FileSizeLimit.h"
#include "support/RandomText.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace
{
// Goes through fromUTF8 because the texts may hold characters beyond ASCII, which juce::String's
// plain char constructor does not accept. Text that is not JSON gives a void var instead of a
// failure.
juce::var parse(const char* text)
{
    return juce::JSON::parse(juce::String::fromUTF8(text));
}

juce::MemoryBlock encodePng(int w, int h, juce::Colour colour = juce::Colours::orange)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    image.clear(image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}

// The head of a PNG file whose header declares the given canvas; the body is missing, which
// a decoder would only find out after it has allocated the canvas.
juce::MemoryBlock pngHeaderDeclaring(juce::uint32 w, juce::uint32 h)
{
    // Starts from a real 4 × 4 picture so that signature and chunk layout are right. A PNG has 8
    // bytes of signature, then 4 of chunk length and 4 of chunk type, so the width is at byte 16
    // and the height at byte 20, both with the highest byte first. For 30000, which is 0x7530, the
    // four bytes become 00 00 75 30.
    auto block = encodePng(4, 4);
    auto* d = static_cast<unsigned char*>(block.getData());
    for (int i = 0; i < 4; ++i)
    {
        d[16 + i] = (unsigned char) (w >> (24 - 8 * i));
        d[20 + i] = (unsigned char) (h >> (24 - 8 * i));
    }
    return block;
}

// The caches compare modification times in milliseconds; a rewrite within one
// clock tick of the file system (a few milliseconds) is not a change a user could make.
void laterWrite(const juce::File& file, const juce::String& text)
{
    juce::Thread::sleep(30);
    file.replaceWithText(text);
}

void laterWrite(const juce::File& file, const juce::MemoryBlock& data)
{
    juce::Thread::sleep(30);
    file.replaceWithData(data.getData(), data.getSize());
}

// The folder has to lie below the download folder, because a file elsewhere has no record.
// Deleting it first also removes a capture.json or picture from an earlier run.
juce::File freshCaptureFolder(const juce::String& name)
{
    auto folder = t3k::Client::cacheFolder().getChildFile(name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}
} // namespace

TEST(ToneRecord, MapsGearAndFormatExactly)
{
    struct Case
    {
        const char* name;
        const char* json;
        const char* gear;
        const char* format;
    };
    // Gear "ir" becomes "cab", and a missing format is then filled in as "ir", while a format that
    // is present stays. The comparison is case-sensitive: "IR" passes through unchanged and gets
    // no format.
    const Case cases[] = {
        { "ir without format", R"({"gear":"ir"})", "cab", "ir" },
        { "ir keeps its format", R"({"gear":"ir","format":"wav"})", "cab", "wav" },
        { "upper case is not mapped", R"({"gear":"IR"})", "IR", "" },
        { "full rig", R"({"gear":"full-rig","format":"nam"})", "amp-cab", "nam" },
        { "other gear", R"({"gear":"pedal","format":"nam"})", "pedal", "nam" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto t = t3k::Tone::fromVar(parse(c.json));
        EXPECT_EQ(t.gear, c.gear);
        EXPECT_EQ(t.format, c.format);
    }
}

TEST(ToneRecord, ReadsFieldsUserAndLists)
{
    // The input is untidy on purpose. The fraction of 77.9 is cut off, the numeric license turns
    // into text, and blank, null or nameless list entries are dropped. The empty display_name
    // makes the creator fall back to the username.
    const auto t = t3k::Tone::fromVar(parse(R"({
        "id": 77.9, "title": "Plexi", "url": "https://example.com/t/77", "license": 12,
        "images": ["https://img/a.png", " ", "https://img/b.png", null],
        "makes": [{"name":"Marshall"}, {"name":""}],
        "tags": [{"name":" "}, {"name":"crunch"}, {"other":"x"}],
        "user": {"display_name":"", "username":"amp_guy", "url":"https://u", "avatar_url":"https://a", "is_verified": true},
        "models_count": 3, "irs_count": 1, "downloads_count": 900, "favorites_count": 5})"));
    EXPECT_EQ(t.id, 77);
    EXPECT_EQ(t.title, "Plexi");
    EXPECT_EQ(t.license, "12");
    EXPECT_EQ(t.images, juce::StringArray({ "https://img/a.png", "https://img/b.png" }));
    EXPECT_EQ(t.makes, juce::StringArray({ "Marshall" }));
    EXPECT_EQ(t.tags, juce::StringArray({ "crunch" }));
    EXPECT_EQ(t.creator, "amp_guy");
    EXPECT_EQ(t.creatorUrl, "https://u");
    EXPECT_TRUE(t.verified);
    EXPECT_EQ(t.modelsCount, 3);
    EXPECT_EQ(t.downloadsCount, 900);

    const auto bare = t3k::Tone::fromVar(parse(R"({"id": 5, "url": "file:///etc/passwd"})"));
    EXPECT_TRUE(bare.creator.isEmpty());
    EXPECT_TRUE(bare.avatarUrl.isEmpty());
    EXPECT_FALSE(bare.verified);
    EXPECT_TRUE(bare.url.isEmpty()) << "a page address that is not https is never kept";

    // JSON that is valid but not an object gives an empty record, recognisable by the id 0.
    EXPECT_EQ(t3k::Tone::fromVar(parse("[1,2]")).id, 0);
}

TEST(ToneRecord, GearNamesTranslateKnownIdsOnly)
{
    EXPECT_EQ(t3k::gearName("amp"), "Verstärker");
    EXPECT_EQ(t3k::gearName("cab"), "Box (IR)");
    EXPECT_EQ(t3k::gearName("outboard"), "Studiogerät");
    // An id without a translation comes back as it is, so gear unknown to the program still has a
    // label.
    EXPECT_EQ(t3k::gearName("synth-rack"), "synth-rack");
    EXPECT_EQ(t3k::gearName(""), "");
}

TEST(ToneRecord, AddressesMustBeHttps)
{
    EXPECT_TRUE(t3k::isAllowedAddress("https://www.tone3000.com/x.nam"));
    // Each address fails for its own reason, among them a foreign scheme, a missing host and a
    // user name before the host. Loopback over plain http is refused here as well.
    for (const char* bad : { "http://www.tone3000.com/x", "file:///etc/passwd", "https://", "https://user@evil/x",
                             "ftp://x/y", "http://127.0.0.1:80/x", "" })
        EXPECT_FALSE(t3k::isAllowedAddress(bad)) << bad;
}

TEST(CaptureInfo, FileOutsideTheDownloadFolderHasNoRecord)
{
    const auto outside = t3k::Client::cacheFolder().getParentDirectory().getChildFile("elsewhere/a.nam");
    outside.getParentDirectory().createDirectory();
    // The record itself is valid, so the id 0 below can come from nothing but the place of the
    // file.
    outside.getSiblingFile("capture.json").replaceWithText(R"({"id": 9, "title": "x"})");
    EXPECT_EQ(t3k::CaptureInfo::forFile(outside).id, 0);
    EXPECT_EQ(t3k::CaptureInfo::forFile(juce::File()).id, 0);
    // This path begins with the text of the download folder and then leads out of it, so comparing
    // the beginnings of the paths would not be enough.
    const auto climbing = t3k::Client::cacheFolder().getFullPathName() + "/../elsewhere/a.nam";
    EXPECT_EQ(t3k::CaptureInfo::forFile(juce::File(climbing)).id, 0);
}

TEST(CaptureInfo, AnInformationFileNestedBeyondAnyRecordReadsAsNone)
{
    // The download folder's files may come from anywhere; a nesting that would exhaust the
    // stack of a recursive parser gives no record and no crash.
    const auto folder = freshCaptureFolder("13 Deep");
    // The id stands before the 200000 open brackets, so a reader that kept what it had parsed so
    // far would return 13. The test wants the whole record dropped.
    folder.getChildFile("capture.json")
        .replaceWithText("{\"id\":13,\"deep\":" + juce::String::repeatedString("[", 200000));
    const auto info = t3k::CaptureInfo::forFile(folder.getChildFile("Deep.nam"));
    EXPECT_EQ(info.id, 0);
    EXPECT_EQ(info.title, "");
}

TEST(CaptureInfo, FollowsTheInformationFileOnDisk)
{
    const auto folder = freshCaptureFolder("12 Plexi");
    const auto model = folder.getChildFile("Plexi #3.nam"); // need not exist
    EXPECT_EQ(t3k::CaptureInfo::forFile(model).id, 0);
    // The folder is filled in only when there is an information file, so an empty folder tells "no
    // file" from "unreadable file", which also has the id 0.
    EXPECT_TRUE(t3k::CaptureInfo::forFile(model).folder.isEmpty());

    folder.getChildFile("capture.json")
        .replaceWithText(
            R"({"gear":"amp","id":12,"title":"Plexi","creator":"Ann","image":"https://i/c.png","extra":1})");
    auto info = t3k::CaptureInfo::forFile(model);
    EXPECT_EQ(info.id, 12);
    EXPECT_EQ(info.title, "Plexi");
    EXPECT_EQ(info.creator, "Ann");
    EXPECT_EQ(info.gear, "amp");
    EXPECT_EQ(info.imageUrl, "https://i/c.png");
    EXPECT_TRUE(info.url.isEmpty());
    EXPECT_EQ(info.folder, folder.getFullPathName());

    // Goes through laterWrite because the previous read is cached: the modification time has to
    // differ for the new text to be noticed.
    laterWrite(folder.getChildFile("capture.json"), "{ not json");
    info = t3k::CaptureInfo::forFile(model);
    EXPECT_EQ(info.id, 0);
    EXPECT_EQ(info.folder, folder.getFullPathName());

    // Deleting the file has to undo the cached record too, including the folder that the broken
    // file still had.
    folder.getChildFile("capture.json").deleteFile();
    info = t3k::CaptureInfo::forFile(model);
    EXPECT_EQ(info.id, 0);
    EXPECT_TRUE(info.folder.isEmpty());
}

TEST(CaptureInfo, CoverPictureFollowsTheFileAndNeedsARecord)
{
    const auto folder = freshCaptureFolder("13 Cover");
    folder.getChildFile("capture.json").replaceWithText(R"({"id":13,"title":"Cover"})");
    const auto info = t3k::CaptureInfo::forFile(folder.getChildFile("a.nam"));
    ASSERT_EQ(info.id, 13);
    // This call matters for the next step: it makes the cache remember that there was no picture.
    EXPECT_TRUE(info.image().isNull());

    const auto png = encodePng(40, 20);
    laterWrite(folder.getChildFile("bild.png"), png);
    const auto picture = info.image();
    ASSERT_TRUE(picture.isValid()) << "a picture written after a null one was cached is read";
    EXPECT_EQ(picture.getWidth(), 40);

    t3k::CaptureInfo none = info;
    // The copy still names the folder with a valid bild.png, so the null picture follows from the
    // id alone.
    none.id = 0;
    EXPECT_TRUE(none.image().isNull());

    // A cover whose header declares 30000 × 30000 pixels is refused before anything is decoded.
    const auto bomb = pngHeaderDeclaring(30000, 30000);
    laterWrite(folder.getChildFile("bild.png"), bomb);
    EXPECT_TRUE(info.image().isNull());

    // With the caches emptied the file has to be judged anew, which shows that the refusal does
    // not depend on a remembered result.
    t3k::CaptureInfo::forgetCached();
    EXPECT_TRUE(info.image().isNull());
}

TEST(CaptureInfo, SavedRecordsReadBackIdentical)
{
    // The fixed seed gives the same texts on every run, so a failing round can be repeated.
    std::mt19937 rng(1812);
    auto text = [&rng] { return tq::test::randomText(rng, tq::test::randomLength(rng, 20000)); };
    for (int round = 0; round < 150; ++round)
    {
        SCOPED_TRACE(round);
        t3k::CaptureInfo info;
        // Starts at 1 because 0 stands for "no record".
        info.id = std::uniform_int_distribution<int>(1, std::numeric_limits<int>::max())(rng);
        info.title = text();
        info.creator = text();
        info.url = text();
        info.license = text();
        info.imageUrl = text();
        info.gear = text();
        const auto folder = freshCaptureFolder(juce::String(round) + " Random");
        ASSERT_TRUE(info.save(folder));
        const auto back = t3k::CaptureInfo::forFile(folder.getChildFile("x.nam"));
        EXPECT_EQ(back.id, info.id);
        // The byte counts are compared as well as the contents, so a text that was cut short shows
        // up as two plain numbers next to the long strings.
        for (const auto& [read, written] : { std::pair(back.title, info.title), std::pair(back.creator, info.creator),
                                             std::pair(back.url, info.url), std::pair(back.license, info.license),
                                             std::pair(back.imageUrl, info.imageUrl), std::pair(back.gear, info.gear) })
        {
            EXPECT_EQ(read.getNumBytesAsUTF8(), written.getNumBytesAsUTF8());
            EXPECT_EQ(read.toStdString(), written.toStdString());
        }
        EXPECT_EQ(back.folder, folder.getFullPathName());
    }
}

TEST(CaptureInfo, ARecordPastTheReadersCapOrAFullDiskKeepsTheOldFile)
{
    const auto folder = freshCaptureFolder("15 Long");
    const auto file = folder.getChildFile("capture.json");
    t3k::CaptureInfo info;
    info.id = 15;
    // The 200 characters left free hold the keys, quotes and other fields around the title. Adding
    // 300 below makes the title alone 100 characters longer than the cap, so that record cannot
    // fit whatever the rest takes.
    info.title = juce::String::repeatedString("t", (int) t3k::json::maxReplyBytes - 200);
    ASSERT_TRUE(info.save(folder)) << "a record just within the cap";
    EXPECT_EQ(t3k::CaptureInfo::forFile(folder.getChildFile("x.nam")).title, info.title);

    const auto before = file.loadFileAsString();
    info.title << juce::String::repeatedString("t", 300);
    EXPECT_FALSE(info.save(folder)) << "one the reader would refuse";
    EXPECT_EQ(file.loadFileAsString(), before);

    // JUCE's replaceWithText renames a cut file over the old one when the disk is full.
    info.title = juce::String::repeatedString("u", 5000);
    // A title of 5000 characters cannot be written within 1000 bytes, so save has to fail partway.
    // The lambda turns that failure into 1, which withFileSizeLimit hands back.
    EXPECT_EQ(tq::test::withFileSizeLimit(1000, [&] { return info.save(folder) ? 0 : 1; }), 1);
    EXPECT_EQ(file.loadFileAsString(), before);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1) << "no temporary file left";
}

TEST(CaptureInfo, ManyThreadsShareTheCaches)
{
    const auto folder = freshCaptureFolder("14 Shared");
    folder.getChildFile("capture.json").replaceWithText(R"({"id":14})");
    const auto png = encodePng(8, 8);
    folder.getChildFile("bild.png").replaceWithData(png.getData(), png.getSize());
    std::vector<std::thread> threads;
    // The threads count successes in an atomic, and the check happens once after all have been
    // joined.
    std::atomic<int> good { 0 };
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 50; ++k)
            {
                const auto info = t3k::CaptureInfo::forFile(folder.getChildFile("x.nam"));
                if (info.id == 14 && info.image().isValid())
                    ++good;
                // Empties the caches while the other threads may be reading them. Every thread
                // does so at k = 0, 10, 20, 30 and 40, which makes 20 times in all.
                if (k % 10 == 0)
                    t3k::CaptureInfo::forgetCached();
            }
        });
    for (auto& t : threads)
        t.join();
    // 4 threads with 50 rounds each: a single read that missed the record or the picture would
    // lower the sum.
    EXPECT_EQ(good.load(), 200);
}

// Runs only inside a private D-Bus session with an unlocked GNOME Keyring (see the
// real-keyring entry of the test list); elsewhere it is skipped.
TEST(SecretServiceStore, StoresLooksUpAndClears)
{
    if (std::getenv("TQ_REAL_KEYRING") == nullptr)
        GTEST_SKIP() << "needs a keyring session";
    auto store = t3k::CredentialStore::secretService();
    // An item left by an earlier run would otherwise answer the first lookup.
    store->clear();
    EXPECT_TRUE(store->lookup().isEmpty());
    const juce::String secret = R"({"access_token":"a","refresh_token":"r","expires_at":17})";
    ASSERT_TRUE(store->store(secret));
    EXPECT_EQ(store->lookup(), secret);
    EXPECT_EQ(t3k::CredentialStore::secretService()->lookup(), secret) << "a second store sees the same item";
    // Storing again has to replace the item, so that the lookup gives the new text and the clear
    // afterwards leaves nothing behind.
    ASSERT_TRUE(store->store("second"));
    EXPECT_EQ(store->lookup(), "second");
    store->clear();
    EXPECT_TRUE(store->lookup().isEmpty());
}
