/*
 * Exercises the ways a block gets a lost file back: finding it on disk by recorded path, size and
 * hash, rebuilding it from bytes carried in a "Block" element, and fetching it again from the
 * catalogue. The find and restore tests call the tq::rescue functions directly, where an empty
 * juce::File as the result means not found or refused. The download tests drive a whole processor
 * against a fake local service and pump messages until the file or an error status arrives.
 * Fixtures own a TempHome, and the files a search should meet must be on disk before the call
 * under test.
 */
#include "app/Rescue.h"

#include "StateTestSupport.h"
#include "app/TonquaderProcessor.h"
#include "base/AppSettings.h"
#include "base/I18n.h"
#include "catalogue/Client.h"
#include "catalogue/CredentialStore.h"
#include "support/FakeTone3000.h"
#include "support/MemoryStore.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using tq::rescue::find;
using tq::rescue::originOfPath;

// The byte count leaves out the terminating null, so the hash of this block equals that of a file
// that put() writes from the same single-line text. The find test relies on this for "cabinet
// response".
juce::MemoryBlock bytesOf(const juce::String& text)
{
    return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::String hashOf(const juce::MemoryBlock& bytes)
{
    return juce::SHA256(bytes).toHexString().toLowerCase();
}

// Creates the parent folders first, as replaceWithText fails without them, and hands the file back
// so that a test can use it as the expected value.
juce::File put(const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText(text);
    return file;
}

/** A "Block" element carrying `content` embedded as the project state writes it. */
juce::ValueTree embedded(const char* type, const juce::String& fileName, const juce::MemoryBlock& content)
{
    juce::ValueTree block("Block");
    block.setProperty("type", type, nullptr);
    block.setProperty("fileName", fileName, nullptr);
    // Size and hash describe the plain content, not the encoded text in fileData. The tests for
    // damaged data change one of these properties at a time and keep the others consistent.
    block.setProperty("fileSize", static_cast<juce::int64>(content.getSize()), nullptr);
    block.setProperty("fileHash", hashOf(content), nullptr);
    block.setProperty("fileData", tq::test::fileDataOf(content), nullptr);
    return block;
}

TEST(Rescue, OriginOfPathReadsEntryAndModelOfCatalogueDownloads)
{
    // The model number sits in the upper 32 bits and the entry number in the lower 32: 5678 * 2^32
    // + 1234 = 24386824307922. The operand is widened before the shift because shifting a 32-bit
    // int by 32 is undefined.
    const juce::int64 expected = (juce::int64(5678) << 32) | 1234;
    // An origin of 0 means that the path names no catalogue download. The entry number has to open
    // the folder name right below "TONE3000", spelled in capitals, and the model number has to
    // follow "#" as digits up to the extension or the end. An entry number of 0 is refused, and so
    // is 99999999999, which exceeds the 4294967295 that fit in 32 bits.
    struct Case
    {
        const char* path;
        juce::int64 origin;
    } cases[] {
        { "/home/a/.config/Morvelwerk/Tonquader/TONE3000/1234 Warm Clean/Clean #5678.nam", expected },
        { "TONE3000/1234 Warm Clean/Clean #5678.nam", expected },
        { "C:\\Data\\TONE3000\\1234 Warm Clean\\Clean #5678.nam", expected },
        { "TONE3000/1234/Clean #5678", expected },
        { "TONE3000/Warm 1234 Clean/Clean #5678.nam", 0 },
        { "TONE3000/1234 Warm Clean/Clean.nam", 0 },
        { "TONE3000/1234 Warm Clean/Clean #56a.nam", 0 },
        { "tone3000/1234 Warm Clean/Clean #5678.nam", 0 },
        { "1234 Warm Clean/Clean #5678.nam", 0 },
        { "TONE3000/0 x/Clean #5678.nam", 0 },
        { "TONE3000/99999999999 x/Clean #5678.nam", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(originOfPath(c.path), c.origin) << c.path;
    // Both kinds of slash separate parts, and blank parts are skipped: the final " " after the
    // last slash does not count, which leaves "b.wav". A path of nothing but slashes and blanks
    // yields an empty name.
    EXPECT_EQ(tq::rescue::lastPart("/ / \\a\\b.wav/ "), "b.wav");
    EXPECT_EQ(tq::rescue::lastPart(" / //"), "");
}

class RescueFind : public testing::Test
{
protected:
    tq::test::TempHome home;
    // Initialised from home, so it has to stay declared after it. The folder itself does not exist
    // until a test puts something into it.
    juce::File search = home.folder.getChildFile("Suche");
};

// Lays out one set of files, then asks find() for one recorded path per row. The rows share the
// files, so a new file here can change the result of rows that search by name.
TEST_F(RescueFind, FindsFilesByHomeCatalogueAndSearchFoldersAsATable)
{
    const auto cab = put(home.folder.getChildFile("Music/IR/cab.wav"), "cabinet response");
    const auto cabSize = cab.getSize();
    const auto cabHash = hashOf(bytesOf("cabinet response"));
    // The content is 7 bytes long, which is the size its row asks for. That row changes the title
    // and the file name, so the numbers 1234 and 5678 alone lead to this file.
    const auto capture = put(t3k::Client::cacheFolder().getChildFile("1234 Warm Clean/Clean #5678.nam"), "capture");
    // Carries the right numbers but still ends in ".part", as an unfinished download does. Its row
    // expects no match.
    put(t3k::Client::cacheFolder().getChildFile("77 Only Parts/Edge #99.nam.part"), "capture");
    // "lead model" is 10 bytes long. Asking for lead.nam with size 10 must pass over
    // other/lead.nam, whose name fits exactly but whose content is longer, and with size 11
    // neither file fits.
    const auto lead = put(search.getChildFile("deep/er/Lead.NAM"), "lead model");
    put(search.getChildFile("other/lead.nam"), "a lead model of another size");
    // Opening a pipe for reading blocks until a writer appears, so a search that opened this one
    // would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(search.getChildFile("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    // Reading through this link would not come to an end, because /dev/zero has no last byte. The
    // search has to turn it down by its file type, before it reads any content.
    ASSERT_EQ(::symlink("/dev/zero", search.getChildFile("zero.nam").getFullPathName().toRawUTF8()), 0);
    put(search.getChildFile(".hidden/secret.nam"), "hidden");
    put(search.getChildFile("script.sh"), "echo");

    const juce::Array<juce::File> folders { search };
    // A size of 0 or an empty hash leaves that comparison out. The type -1 ties the search to no
    // block kind, so a cabinet file is accepted, yet script.sh is still refused. An empty expected
    // file means that nothing may be found.
    struct Case
    {
        const char* name;
        juce::String path;
        juce::int64 size;
        juce::String hash;
        juce::Array<juce::File> folders;
        int type;
        juce::File expected;
    } cases[] {
        { "windows home path", "C:\\Users\\anna\\Music\\IR\\cab.wav", cabSize, cabHash, {}, tq::Cab, cab },
        { "mac home path", "/Users/anna/Music/IR/cab.wav", 0, {}, {}, tq::Cab, cab },
        { "linux home path", "/home/bo/Music/IR/cab.wav", cabSize, {}, {}, -1, cab },
        { "volume before Users", "/Volumes/Disk/Users/anna/Music/IR/cab.wav", 0, {}, {}, tq::Cab, {} },
        { "wrong hash", "/Users/anna/Music/IR/cab.wav", cabSize, cabHash.replace("a", "b"), {}, tq::Cab, {} },
        { "wrong kind for the block", "/Users/anna/Music/IR/cab.wav", 0, {}, {}, tq::Amp, {} },
        { "catalogue wildcard", "/elsewhere/TONE3000/1234 Renamed/Whatever #5678.nam", 7, {}, {}, tq::Amp, capture },
        { "catalogue part file", "/x/TONE3000/77 Only Parts/Edge #99.nam", 0, {}, {}, tq::Amp, {} },
        { "search by name ignoring case", "D:\\Gear\\lead.nam", 10, {}, folders, tq::Amp, lead },
        { "same name, other size", "D:\\Gear\\lead.nam", 11, {}, folders, tq::Amp, {} },
        { "pipe of the right name", "/x/pipe.wav", 0, {}, folders, tq::Cab, {} },
        { "link to a device", "/x/zero.nam", 0, {}, folders, tq::Amp, {} },
        { "hidden folders are left out", "/x/secret.nam", 0, {}, folders, tq::Amp, {} },
        { "not a model", "/x/script.sh", 0, {}, folders, -1, {} },
        { "missing search folder",
          "/x/Lead.nam",
          0,
          {},
          { home.folder.getChildFile("none"), juce::File() },
          tq::Amp,
          {} },
        { "empty path", "", 0, {}, folders, -1, {} },
        { "slashes and blanks", " / \\ /", 0, {}, folders, -1, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Comparing path names gives readable failures, and an empty juce::File compares as an
        // empty string.
        EXPECT_EQ(find(c.path, c.size, c.hash, c.folders, c.type).getFullPathName(), c.expected.getFullPathName());
    }
}

// The budget counts files looked at, not files that match, and is shared by the folders of one
// call. The second find() succeeds, so the count starts again with the next call.
TEST_F(RescueFind, ASearchBudgetOf50000FilesEndsTheSearch)
{
    const auto crowd = search.getChildFile("crowd");
    ASSERT_TRUE(crowd.createDirectory());
    const juce::String base = crowd.getFullPathName() + "/f";
    // Makes f0 to f50009, which is 10 more than the budget. None of these names can match
    // wanted.nam, so the test shows that files of other names use the budget up too.
    for (int i = 0; i < 50010; ++i)
    {
        const int fd = ::open((base + juce::String(i)).toRawUTF8(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    const auto later = home.folder.getChildFile("later");
    const auto wanted = put(later.getChildFile("wanted.nam"), "model");
    // The order of the folders matters: crowd comes first and takes the 50,000 visits, so later is
    // not reached although it holds the file.
    EXPECT_EQ(find("/x/wanted.nam", 0, {}, { crowd, later }, tq::Amp), juce::File()) << "the budget is spent first";

    // 49,998 files leave two visits: the later folder's file is examined.
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(juce::File(base + juce::String(i)).deleteFile());
    EXPECT_EQ(find("/x/wanted.nam", 0, {}, { crowd, later }, tq::Amp), wanted);
}

TEST_F(RescueFind, HashingAnUnreadableFileNeverMatches)
{
    // Permission bits do not stop root from reading, so the chmod below would have no effect there
    // and the expectations would fail for the wrong reason.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const auto file = put(search.getChildFile("locked.nam"), "");
    ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0), 0);
    juce::String hash;
    EXPECT_FALSE(tq::rescue::hashFile(file, hash));
    // A size of 0 leaves the size comparison out, so the failed hash alone has to turn the file
    // down.
    EXPECT_FALSE(tq::rescue::matches(file, 0, juce::String::repeatedString("0", 64)));
}

// GoogleTest builds the fixture anew for each test. The test of damaged data counts on this, as it
// expects a restore folder that does not exist.
class RescueRestore : public testing::Test
{
protected:
    tq::test::TempHome home;
};

TEST_F(RescueRestore, WritesACatalogueCaptureBackWithItsModelNumber)
{
    // The folder name of the target comes from this path and the file name from the block. Both
    // numbers must survive, because a later find() goes by them.
    const juce::String path = "/home/anna/.config/Morvelwerk/Tonquader/TONE3000/1234 Warm Clean/Clean #5678.nam";
    const auto content = bytesOf("model bytes");
    auto block = embedded("amp", "Clean #5678.nam", content);
    block.setProperty("t3kTitle", "Warm Clean", nullptr);
    block.setProperty("t3kCreator", "Anna", nullptr);
    block.setProperty("t3kUrl", "https://www.tone3000.com/tones/warm-clean-1234", nullptr);
    block.setProperty("t3kLicense", "CC-BY", nullptr);
    block.setProperty("t3kImage", "https://evil.example.com/cover.png", nullptr);

    const auto restored = tq::rescue::restore(block, path);
    const auto expected = t3k::Client::cacheFolder().getChildFile("1234 Warm Clean/Clean #5678.nam");
    ASSERT_EQ(restored, expected);
    EXPECT_EQ(originOfPath(restored.getFullPathName()), originOfPath(path));
    EXPECT_EQ(find(path, 0, {}, {}, tq::Amp), expected) << "the restored capture is found again by its numbers";

    // No property of the block holds the entry number, so the id 1234 has to come from the folder
    // name in the path.
    const auto capture = juce::JSON::parse(expected.getSiblingFile("capture.json"));
    EXPECT_EQ(static_cast<int>(capture["id"]), 1234);
    EXPECT_EQ(capture["title"].toString(), "Warm Clean");
    EXPECT_EQ(capture["url"].toString(), "https://www.tone3000.com/tones/warm-clean-1234");
    EXPECT_EQ(capture["image"].toString(), "") << "an address outside the service is not written";
    EXPECT_TRUE(expected.getSiblingFile("capture.json").loadFileAsString().contains("\r\n"));

    // A capture.json that exists is kept.
    expected.getSiblingFile("capture.json").replaceWithText("{\"id\": 1}");
    // With the model still there, the second restore could return the identical file at once and
    // would prove nothing about capture.json. Deleting it forces a new write next to the edited
    // capture.json.
    expected.deleteFile();
    EXPECT_EQ(tq::rescue::restore(block, path), expected);
    EXPECT_EQ(expected.getSiblingFile("capture.json").loadFileAsString(), "{\"id\": 1}");
}

TEST_F(RescueRestore, RestoringTwiceWritesOnce)
{
    const auto content = bytesOf("impulse");
    const auto block = embedded("cab", "Box.wav", content);
    // This path is no catalogue path, so the file goes to the restore folder, below a folder named
    // after the first 12 digits of its content hash. Equal content lands in the same place, and
    // different files called Box.wav stay apart.
    const auto first = tq::rescue::restore(block, "C:\\IR\\Box.wav");
    ASSERT_TRUE(first.existsAsFile());
    EXPECT_EQ(first.getParentDirectory().getFileName(), hashOf(content).substring(0, 12));
    EXPECT_TRUE(first.isAChildOf(tq::rescue::restoreFolder()));
    // juce::Time counts months from 0, so this is 1 January 2001. A time so far back makes a
    // second write visible, since that would set the current time.
    const juce::Time past(2001, 0, 1, 0, 0);
    ASSERT_TRUE(first.setLastModificationTime(past));
    EXPECT_EQ(tq::rescue::restore(block, "C:\\IR\\Box.wav"), first);
    EXPECT_EQ(first.getLastModificationTime(), past) << "an identical file is not written again";
    // A ".part" file left behind would mean that the write was not finished by a rename or a
    // clean-up.
    EXPECT_FALSE(first.getSiblingFile("Box.wav.part").exists());

    // Without a title no capture.json is written for a catalogue path.
    const auto catalogue = embedded("cab", "Box #7.wav", content);
    const auto written = tq::rescue::restore(catalogue, "/x/TONE3000/55 Box/Box #7.wav");
    ASSERT_TRUE(written.existsAsFile());
    EXPECT_FALSE(written.getSiblingFile("capture.json").exists());
}

TEST_F(RescueRestore, FileNamesAreMadeLegalAndStayInsideTheirFolder)
{
    const auto content = bytesOf("model");
    // Characters that are not legal in file names drop out, so "a:b?.nam" becomes "ab.nam". In
    // these rows an empty name or one that begins with a dot is replaced by "Datei" with the
    // extension .nam. The "#" has to stay, because the model number is read from behind it.
    struct Case
    {
        const char* fileName;
        const char* path;
        const char* expected;
    } cases[] {
        { "..", "/a/b/x.nam", "Datei.nam" },
        { ".", "/a/b/x.nam", "Datei.nam" },
        { "", "/a/b/x.nam", "Datei.nam" },
        { ".hidden.nam", "/a/b/x.nam", "Datei.nam" },
        { "../../escape.nam", "/a/b/x.nam", "Datei.nam" },
        { "a:b?.nam", "/a/b/x.nam", "ab.nam" },
        { "Lead #12.nam", "/a/b/x.nam", "Lead #12.nam" },
        { "Le<a>d #12.nam", "/a/b/x.nam", "Lead #12.nam" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fileName);
        const auto file = tq::rescue::restore(embedded("amp", c.fileName, content), c.path);
        EXPECT_EQ(file.getFileName(), c.expected);
        // One level up is the folder named by the hash, two levels up the restore folder. A name
        // that climbed out with ".." would break this equality.
        EXPECT_EQ(file.getParentDirectory().getParentDirectory(), tq::rescue::restoreFolder());
    }
    // The catalogue case keeps the target inside the download folder, too.
    const auto entry = tq::rescue::restore(embedded("amp", "..", content), "/x/TONE3000/12 ../Lead #3.nam");
    EXPECT_EQ(entry.getParentDirectory().getParentDirectory(), t3k::Client::cacheFolder());
    EXPECT_EQ(entry.getFileName(), "Datei.nam");
}

TEST_F(RescueRestore, DamagedOrOversizedDataIsNotRestored)
{
    const auto content = bytesOf("model bytes");
    auto wrongHash = embedded("amp", "a.nam", content);
    wrongHash.setProperty("fileHash", hashOf(bytesOf("other")), nullptr);
    auto smallerSize = embedded("amp", "a.nam", content);
    // The content has 11 bytes, so the recorded 5 contradicts data that is otherwise intact.
    smallerSize.setProperty("fileSize", 5, nullptr);
    auto wrongKind = embedded("amp", "run.sh", content);
    auto cabinetModel = embedded("cab", "a.nam", content);
    auto badText = embedded("amp", "a.nam", content);
    // In JUCE's text form of a MemoryBlock the number before the dot is the decoded byte count.
    // This text claims 100,000,000 bytes and then brings two characters.
    badText.setProperty("fileData", "100000000.AB", nullptr);
    auto negative = embedded("amp", "a.nam", content);
    negative.setProperty("fileData", "-1.AB", nullptr);
    auto notZlib = embedded("amp", "a.nam", content);
    // The text decodes without trouble to the five bytes of "plain", so the refusal has to come
    // from the inflating step.
    notZlib.setProperty("fileData", juce::MemoryBlock("plain", 5).toBase64Encoding(), nullptr);

    // 1 GiB of zeros in about a megabyte.
    z_stream stream {};
    ASSERT_EQ(deflateInit(&stream, 9), Z_OK);
    // One block of 1,048,576 zeros is fed 1024 times, which makes 1 GiB without holding it in
    // memory. The output buffer of 16 MiB is far more than zeros need at zlib's ratio of about
    // 1000 to 1, so next_out is set just once.
    std::vector<std::uint8_t> zeros(1 << 20), bomb(16 << 20);
    stream.next_out = bomb.data();
    stream.avail_out = static_cast<uInt>(bomb.size());
    for (int i = 0; i < 1024; ++i)
    {
        stream.next_in = zeros.data();
        stream.avail_in = static_cast<uInt>(zeros.size());
        // The last call alone passes Z_FINISH and must report Z_STREAM_END. Z_OK there would mean
        // a stream without its end, which could be refused for being cut short rather than for its
        // size.
        ASSERT_EQ(deflate(&stream, i == 1023 ? Z_FINISH : Z_NO_FLUSH), i == 1023 ? Z_STREAM_END : Z_OK);
    }
    // Cuts the buffer to the bytes written, so that no unused zeros are encoded behind the stream.
    bomb.resize(stream.total_out);
    deflateEnd(&stream);
    auto zlibBomb = embedded("amp", "bomb.nam", content);
    zlibBomb.setProperty("fileData", juce::String(tq::test::encodeText(bomb)), nullptr);
    // Without a size and a hash to contradict, the amount of inflated data is the one thing left
    // that can refuse this block.
    zlibBomb.setProperty("fileSize", 0, nullptr);
    zlibBomb.removeProperty("fileHash", nullptr);

    struct Case
    {
        const char* name;
        juce::ValueTree block;
    } cases[] { { "hash mismatch", wrongHash },   { "more bytes than recorded", smallerSize },
                { "not a model", wrongKind },     { "model in a cabinet", cabinetModel },
                { "huge size prefix", badText },  { "negative size prefix", negative },
                { "not a zlib stream", notZlib }, { "zlib bomb", zlibBomb } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tq::rescue::restore(c.block, "/a/b/c.nam"), juce::File());
    }
    EXPECT_FALSE(tq::rescue::restoreFolder().exists()) << "nothing was written";

    // A budget smaller than the file refuses it; the budget is counted down by restores.
    juce::int64 budget = static_cast<juce::int64>(content.getSize()) - 1;
    // The budget is 10 here and the content has 11 bytes.
    EXPECT_EQ(tq::rescue::restore(embedded("amp", "a.nam", content), "/a/a.nam", budget), juce::File());
    // An exact fit is allowed, and the restore takes 11 from 11, which leaves 0 for the next one.
    budget = static_cast<juce::int64>(content.getSize());
    EXPECT_TRUE(tq::rescue::restore(embedded("amp", "a.nam", content), "/a/a.nam", budget).existsAsFile());
    EXPECT_EQ(budget, 0);
}

// The host has to be the service's own name or a subdomain of it. A name that merely ends in the
// same letters, or that continues with another domain, does not count. A port and a query are
// accepted, while a user part before the host is not.
TEST(RescueAddress, OnlyTheServiceHostsOverHttpsCount)
{
    EXPECT_TRUE(tq::rescue::isCatalogueAddress("https://www.tone3000.com/x.png"));
    EXPECT_TRUE(tq::rescue::isCatalogueAddress("https://cdn.tone3000.com/a/b.png?x=1"));
    EXPECT_TRUE(tq::rescue::isCatalogueAddress("https://tone3000.com:443/b.png"));
    for (const auto* address :
         { "http://www.tone3000.com/x.png", "https://tone3000.com.evil.org/x.png", "https://eviltone3000.com/x.png",
           "https://user@tone3000.com/x.png", "file:///etc/passwd", "https://127.0.0.1/x.png", "" })
        EXPECT_FALSE(tq::rescue::isCatalogueAddress(address)) << address;
}

//==============================================================================
using tq::test::MemoryStore;

class Redownload : public testing::Test
{
protected:
    void SetUp() override
    {
        // These switches are static and so outlast the fixture. TearDown puts them back, or later
        // tests would run with plain HTTP allowed and a store made here.
        t3k::Client::allowLoopbackHttp(true);
        t3k::Client::testSwitches() = {};
        t3k::Client::testSwitches().makeStore = [] { return std::make_unique<MemoryStore>(); };
        // Address and key are saved before a test creates its processor or client, so that both
        // find the fake service in the settings.
        auto settings = tq::openAppSettings();
        settings->setValue(t3k::Client::baseAddressKey, fake.base());
        settings->setValue(t3k::Client::clientKeyKey, fake.clientKey);
        settings->saveIfNeeded();
        fake.on("GET", "/api/v1/tones/1234", [](const tqtest::FakeTone3000::Request&) {
            return tqtest::FakeTone3000::Reply::json(R"({"id":1234,"title":"Warm Clean","format":"nam"})");
        });
        const auto base = fake.base();
        // The handler captures this and reads modelId when a request comes in, so a test can
        // change the listed version after SetUp. The base address is copied, as it does not
        // change.
        fake.on("GET", "/api/v1/models", [base, this](const tqtest::FakeTone3000::Request&) {
            return tqtest::FakeTone3000::Reply::json(juce::String(R"({"data":[{"id":)") + juce::String(modelId)
                                                     + R"(,"name":"Clean","model_url":")" + base
                                                     + R"(/files/clean.nam"}]})");
        });
        fake.on("GET", "/files/clean.nam", [](const tqtest::FakeTone3000::Request&) {
            tqtest::FakeTone3000::Reply reply;
            // A real model file is served because the test waits until the engine holds it, which
            // made-up bytes would not achieve.
            juce::File(TQ_FIXTURES_DIR).getChildFile("models/demo-lstm.nam").loadFileAsData(reply.body);
            reply.contentType = "application/octet-stream";
            return reply;
        });
    }

    void TearDown() override
    {
        t3k::Client::testSwitches() = {};
        t3k::Client::allowLoopbackHttp(false);
    }

    /** A processor whose amplifier names a catalogue capture that is missing. */
    void missingCapture(TonquaderProcessor& p)
    {
        const auto state = tq::test::wrapText(R"(<Tonquader><Chain eqVersion="2">
            <Block slot="3" type="amp" file="/gone/TONE3000/1234 Warm Clean/Clean #5678.nam" t3kTitle="Warm Clean"/>
            <Block slot="4" type="cab" file="/gone/box.wav"/></Chain></Tonquader>)");
        tq::test::restore(p, state);
        // A failed ASSERT leaves this helper but not the calling test, which then goes on with a
        // block that is not set up.
        ASSERT_EQ(tq::test::blockAt(p, 3)->missingFile, "/gone/TONE3000/1234 Warm Clean/Clean #5678.nam");
    }

    tq::test::TempHome home;
    tqtest::FakeTone3000 fake;
    int modelId = 5678;
};

TEST_F(Redownload, FetchesTheMissingCaptureAndLoadsIt)
{
    TonquaderProcessor p;
    missingCapture(p);
    juce::SharedResourcePointer<t3k::Client> client;
    // The expiry lies 3,600,000 ms, one hour, ahead, so the access token is valid for the whole
    // test.
    client->setTokens(
        { fake.issueAccessToken(), fake.currentRefreshToken(), juce::Time::currentTimeMillis() + 3600000 }, false);

    p.redownload(4);
    EXPECT_EQ(fake.requests().size(), 0u) << "a block that is no catalogue capture fetches nothing";
    p.redownload(3);
    // The status is read without pumping messages, so redownload() has to set it before it
    // returns.
    EXPECT_EQ(tq::test::statusOf(p), i18n::tr("Lade {0} von TONE3000 …", { "Warm Clean" }));
    const auto file = t3k::Client::cacheFolder().getChildFile("1234 Warm Clean/Clean #5678.nam");
    // The download finishes later, through the message loop. The file lands in the cache folder
    // under the names from the recorded path, not below "/gone".
    ASSERT_TRUE(tq::test::pumpUntil([&] { return p.engine.holdsFile(3, file); }, 20000));
    EXPECT_EQ(tq::test::blockAt(p, 3)->file, file.getFullPathName());
}

TEST_F(Redownload, ReportsASignedOutClientAndAVersionThatIsGone)
{
    TonquaderProcessor p;
    missingCapture(p);
    juce::SharedResourcePointer<t3k::Client> client;
    client->setTokens({}, false);
    p.redownload(3);
    bool isError = false;
    EXPECT_EQ(tq::test::statusOf(p, &isError),
              i18n::tr("Zum Herunterladen bei TONE3000 anmelden (Browser > TONE3000)"));
    EXPECT_TRUE(isError);

    client->setTokens(
        { fake.issueAccessToken(), fake.currentRefreshToken(), juce::Time::currentTimeMillis() + 3600000 }, false);
    // The service now lists model 9999, while the block still asks for 5678. The entry exists but
    // the version does not, which has its own message.
    modelId = 9999;
    p.redownload(3);
    const auto gone = i18n::tr("{0}: diese Fassung gibt es bei TONE3000 nicht mehr", { "Warm Clean" });
    ASSERT_TRUE(tq::test::pumpUntil([&] { return tq::test::statusOf(p) == gone; }, 20000));
    // The block must stay without a file, as loading 9999 in its place would change the sound of
    // the project without notice.
    EXPECT_TRUE(tq::test::blockAt(p, 3)->file.isEmpty());
}
} // namespace
