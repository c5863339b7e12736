/*
 * Drives the catalogue client against a fake HTTP server in the same process and checks what it
 * sends, what it hands back and what it leaves on disk. A test first registers replies by method
 * and path, then makes the client, signs in where the call needs it, starts an asynchronous call
 * with the callback of a Result and waits for that. The checks then read the Result, the requests
 * the server recorded and the files under the client's cache folder. Server records, downloaded
 * files and the client's static test switches outlast a single call, so tests with several steps
 * clear or set them in between.
 */
#include "support/CatalogueRig.h"

#include "catalogue/JsonReader.h"
#include "catalogue/Streams.h"

#include <thread>

using namespace tqtest;
using Reply = FakeTone3000::Reply;
using Request = FakeTone3000::Request;

namespace
{
juce::MemoryBlock demoModel()
{
    // A fixture that cannot be read leaves the block empty. The test of a full download therefore
    // asserts a size above zero first, as two empty blocks would compare equal and prove nothing.
    juce::MemoryBlock bytes;
    juce::File(TQ_FIXTURES_DIR).getChildFile("models/demo-lstm.nam").loadFileAsData(bytes);
    return bytes;
}

Reply fileReply(const juce::MemoryBlock& bytes)
{
    Reply r;
    if (!bytes.isEmpty()) // JUCE copies even an empty block with memcpy from a null pointer
        r.body = bytes;
    r.contentType = "application/octet-stream";
    return r;
}

juce::MemoryBlock coverPng(int w, int h)
{
    juce::Image image(juce::Image::RGB, w, h, true);
    image.clear(image.getBounds(), juce::Colours::teal);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}

// Words to search for sit in a different field of each entry: creator, tag, make or title. The
// reply claims page 3 of 9, a page that differs from most of those asked for, so a client that
// echoed its own request would be noticed.
const char* const entries = R"({"data":[
    {"id":1,"title":"Plexi Crunch","gear":"amp","user":{"username":"ann"}},
    {"id":2,"title":"Deluxe","gear":"full-rig","tags":[{"name":"Vintage Blues"}]},
    {"id":3,"title":"Green Box","gear":"pedal","makes":[{"name":"Ibanez"}]},
    {"id":4,"title":"Greenback 4x12","gear":"ir"}],"page":3,"total_pages":9})";
} // namespace

class Catalogue : public CatalogueTest
{
protected:
    t3k::Tone entry(const juce::String& format = "nam")
    {
        // The id shows up again as the "42 " at the start of folder names, and the slash in the
        // title has to be cleaned away before it can be part of a path.
        t3k::Tone t;
        t.id = 42;
        t.title = "Plexi / Crunch";
        t.format = format;
        t.gear = "amp";
        t.creator = "Ann";
        t.url = "https://example.com/t/42";
        return t;
    }

    // Model id 7 is the source of the " #7" in file names. Models made here differ in their URL
    // alone, so two of them with the same file extension share one target file.
    t3k::Model model(const juce::String& url) { return { 7, "Crunch 1", url, "12 KB" }; }

    Result<juce::File> download(const t3k::Tone& t, const t3k::Model& m)
    {
        // Needs a client made beforehand. It reports a timeout with EXPECT because the ASSERT
        // macros return without a value and cannot be used in a function that returns one; the
        // caller then sees the Result as it stands.
        Result<juce::File> r;
        client->download(t, m, r.callback());
        EXPECT_TRUE(r.wait(20000));
        return r;
    }
};

TEST_F(Catalogue, ListRequestsCarryTheirParametersAndOpenListsFilterLocally)
{
    struct Case
    {
        const char* name;
        t3k::ListKind kind;
        const char* gear;
        const char* query;
        int page;
        const char* path;
        const char* sentQuery;
        std::vector<int> ids;
        bool paged;
    };
    // The fake sends all four entries each time, so shorter id lists come from the client's own
    // filter. Trending sends the gear but no page or query, and latest sends nothing: "amp-cab"
    // with "blues" keeps entry 2 through its gear "full-rig" and its tag "Vintage Blues". Case is
    // ignored, as "IBANEZ" finds "Ibanez". Favorited and created leave the choice to the service,
    // so entry 1 stays although it matches neither "cab" nor "green box". Page 0 is sent as page
    // 1.
    const Case cases[] = {
        { "trending by gear",
          t3k::ListKind::trending,
          "amp",
          "",
          3,
          "/api/v1/tones/trending",
          "gear=amp",
          { 1 },
          false },
        { "latest, gear and query",
          t3k::ListKind::latest,
          "amp-cab",
          "blues",
          2,
          "/api/v1/tones/latest",
          "",
          { 2 },
          false },
        { "trending query in makes",
          t3k::ListKind::trending,
          "",
          "IBANEZ",
          1,
          "/api/v1/tones/trending",
          "",
          { 3 },
          false },
        { "trending query in creator",
          t3k::ListKind::trending,
          "",
          "Ann",
          1,
          "/api/v1/tones/trending",
          "",
          { 1 },
          false },
        { "favorited page 0",
          t3k::ListKind::favorited,
          "",
          "",
          0,
          "/api/v1/tones/favorited",
          "page=1&page_size=24",
          { 1, 2, 3, 4 },
          true },
        { "created with everything",
          t3k::ListKind::created,
          "cab",
          "green box",
          2,
          "/api/v1/tones/created",
          "page=2&page_size=24&gear=cab&query=green%20box",
          { 1, 2, 3, 4 },
          true },
    };
    for (const auto* path :
         { "/api/v1/tones/trending", "/api/v1/tones/latest", "/api/v1/tones/favorited", "/api/v1/tones/created" })
        fake.on("GET", path, [](const Request&) { return Reply::json(entries); });
    makeClient();
    signIn();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Result<t3k::ToneList> r;
        client->list(c.kind, c.gear, c.query, c.page, r.callback());
        ASSERT_TRUE(r.wait());
        ASSERT_TRUE(r.ok) << r.error;
        const auto sent = fake.requests().back();
        EXPECT_EQ(sent.path, c.path);
        // A space in a query may be encoded as "+" or as "%20"; both forms are accepted by
        // bringing them to the second.
        EXPECT_EQ(sent.query.replace("+", "%20"), c.sentQuery);
        std::vector<int> ids;
        for (const auto& t : r.value.tones)
            ids.push_back(t.id);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(r.value.paged, c.paged);
        // The page numbers come from the reply, also for the lists that are not paged and for the
        // row that asked for page 0.
        EXPECT_EQ(r.value.page, 3);
        EXPECT_EQ(r.value.totalPages, 9);
    }
}

TEST_F(Catalogue, ListReplyEdges)
{
    struct Case
    {
        const char* body;
        int page;
        int totalPages;
    };
    // A missing page counts as 1, and zeros for page and total are both raised to 1. Text that is
    // not JSON gives an empty first page of one, and the call still succeeds rather than reporting
    // an error.
    const Case cases[] = { { R"({"total_pages":4})", 1, 4 },
                           { R"({"data":[],"page":0,"total_pages":0})", 0, 1 },
                           { "not json", 1, 1 } };
    // There is no sign-in here: the latest list has to work without one.
    makeClient();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body);
        fake.on("GET", "/api/v1/tones/latest", [&c](const Request&) { return Reply::json(c.body); });
        Result<t3k::ToneList> r;
        client->list(t3k::ListKind::latest, {}, {}, 1, r.callback());
        ASSERT_TRUE(r.wait());
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.value.tones.isEmpty());
        EXPECT_EQ(r.value.page, c.page);
        EXPECT_EQ(r.value.totalPages, c.totalPages);
    }
}

TEST_F(Catalogue, RepliesTooDeepOrTooLargeReadAsNothing)
{
    // A list that would be read in full at 100 entries; the padding makes it as large as wanted.
    auto listOfSize = [](size_t bytes) {
        std::string text = R"({"data":[)";
        for (int i = 1; i <= 100; ++i)
            text += (i > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + "}";
        text += R"(],"padding":")";
        // The 2 makes room for the closing quote and brace, so the result has exactly the wanted
        // number of bytes. The wanted size must be at least two more than the text so far, or the
        // unsigned subtraction would wrap to a huge count.
        text += std::string(bytes - text.size() - 2, ' ');
        return text + "\"}";
    };
    // The same list with an object of `names` distinct names beside it, the list's own included.
    auto distinctNames = [](size_t names) {
        std::string text = R"({"data":[)";
        for (int i = 1; i <= 100; ++i)
            text += (i > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + "}";
        text += R"(],"x":{)";
        // Three names are already there: "data", "id" and "x", with the hundred uses of "id"
        // counting once. For names = 5 the loop adds "0" and "1", which makes five. Adding 3 on
        // the left keeps the unsigned comparison from wrapping for small values.
        for (size_t i = 0; i + 3 < names; ++i)
            text += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":0";
        return text + "}}";
    };
    struct Case
    {
        const char* name;
        std::string body;
        int entries;
    };
    // Each cap is tested from both sides: exactly at it all 100 entries arrive, one byte or one
    // name more and none do. A partly read list would show as a number between the two.
    const Case cases[] = {
        { "4 MiB of opening brackets", std::string(4 * 1024 * 1024, '['), 0 },
        { "entries nested too deep", R"({"data":[)" + std::string(5000, '[') + "{}" + std::string(5000, ']') + "]}",
          0 },
        { "at the size cap", listOfSize(t3k::json::maxReplyBytes), 100 },
        { "over the size cap", listOfSize(t3k::json::maxReplyBytes + 1), 0 },
        { "more distinct names than the cap", distinctNames(t3k::json::maxReplyNames + 1), 0 },
        { "as many distinct names as the cap", distinctNames(t3k::json::maxReplyNames), 100 },
    };
    makeClient();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fake.on("GET", "/api/v1/tones/latest", [&c](const Request&) {
            Reply r;
            r.body.append(c.body.data(), c.body.size());
            return r;
        });
        Result<t3k::ToneList> r;
        client->list(t3k::ListKind::latest, {}, {}, 1, r.callback());
        ASSERT_TRUE(r.wait(20000));
        EXPECT_TRUE(r.ok) << "read like any malformed reply";
        EXPECT_EQ(r.value.tones.size(), c.entries);
    }
}

TEST_F(Catalogue, ModelListFallsBackThroughArchitecturesForNeuralModelsOnly)
{
    // The route holds this map by reference, so later steps change the replies by changing the
    // map. The empty key answers a request that names no architecture.
    std::map<juce::String, juce::String> byArchitecture = {
        { "2", R"({"data":[]})" },
        { "1", R"({"data":[{"id":7,"name":"Crunch","model_url":"https://files/x.nam","size":"1 MB"}]})" },
        { "custom", R"({"data":[{"id":9}]})" },
        { "", R"({"data":[{"id":5,"name":"IR"}]})" },
    };
    fake.on("GET", "/api/v1/models",
            [&byArchitecture](const Request& r) { return Reply::json(byArchitecture[r.param("architecture")]); });
    makeClient();
    signIn();

    Result<juce::Array<t3k::Model>> nam;
    client->models(entry("nam"), nam.callback());
    ASSERT_TRUE(nam.wait());
    ASSERT_TRUE(nam.ok);
    ASSERT_EQ(nam.value.size(), 1);
    EXPECT_EQ(nam.value[0].id, 7);
    EXPECT_EQ(nam.value[0].size, "1 MB");
    // Architecture 2 is asked first and has nothing, 1 delivers model 7, and the search ends
    // there. A third request would mean that "custom" was asked although a result was already at
    // hand.
    EXPECT_EQ(fake.count("GET", "/api/v1/models"), 2);
    EXPECT_EQ(fake.requests().back().query, "tone_id=42&page_size=100&architecture=1");
    EXPECT_TRUE(t3k::Client::cacheFolder().getChildFile("protokoll.txt").loadFileAsString().contains("  models  "));

    fake.clearRequests();
    Result<juce::Array<t3k::Model>> ir;
    client->models(entry("ir"), ir.callback());
    ASSERT_TRUE(ir.wait());
    EXPECT_EQ(ir.value.size(), 1);
    // An impulse response takes one request without an architecture.
    EXPECT_EQ(fake.count("GET", "/api/v1/models"), 1);
    EXPECT_EQ(fake.requests().back().query, "tone_id=42&page_size=100");

    // Now all three architectures are empty, which is a success with an empty list after three
    // requests. The entry under the empty key must not turn up: a neural model is not looked for
    // without an architecture.
    byArchitecture["1"] = R"({"data":[]})";
    byArchitecture["custom"] = R"({"data":[]})";
    fake.clearRequests();
    Result<juce::Array<t3k::Model>> none;
    client->models(entry("nam"), none.callback());
    ASSERT_TRUE(none.wait());
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.value.isEmpty());
    EXPECT_EQ(fake.count("GET", "/api/v1/models"), 3);

    // An empty answer moves the search on, but a failure after it must surface as an error.
    // Otherwise the user would be told that the tone has no models when the service had in fact
    // refused.
    fake.on("GET", "/api/v1/models", [](const Request& r) {
        return r.param("architecture") == "2" ? Reply::json(R"({"data":[]})") : Reply::json("{}", 404);
    });
    Result<juce::Array<t3k::Model>> failed;
    client->models(entry("nam"), failed.callback());
    ASSERT_TRUE(failed.wait());
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "Bei TONE3000 nicht gefunden.");
}

TEST_F(Catalogue, FileNamesStayInsideTheDownloadFolder)
{
    struct Case
    {
        const char* title;
        const char* name;
        const char* url;
        const char* format;
        const char* folder;
        const char* file;
    };
    // Seventy characters in groups of ten, each group ending in a space, so a cut at 60 falls
    // directly behind a space.
    const juce::String seventy = juce::String::repeatedString("abcdefghi ", 7);
    // The folder is the tone id with the cleaned title, the file the cleaned model name with the
    // model id. A text with nothing left after cleaning becomes "Capture", as the Cyrillic name
    // does. The extension is taken from the last part of the URL path in lower case, so
    // "a.NAM?x=1" gives ".nam", while the dot in "dir.v2/file" does not count. Without one, "ir"
    // gets ".wav" and "nam" gets ".nam".
    const Case cases[] = {
        { "..", "../x", "https://f/a.NAM?x=1", "nam", "42 Capture", "x #7.nam" },
        { "/etc/passwd", "/etc/passwd", "https://f/dir.v2/file", "ir", "42 etcpasswd", "etcpasswd #7.wav" },
        { "\xc3\x84rger / Boost", "\xd0\x9c\xd0\xbe\xd0\xb4\xd0\xb5\xd0\xbb\xd1\x8c", "https://f/b.pnam", "nam",
          "42 rger Boost", "Capture #7.pnam" },
        { "...", ".NAM?x", "https://f/c.flac", "ir", "42 Capture", "NAMx #7.flac" },
        { "Plexi", "x", "https://f/c", "nam", "42 Plexi", "x #7.nam" },
        // Dots and spaces that are left at the start after cleaning would hide the file.
        { " . .Plexi", ". .hidden", "https://f/a.nam", "nam", "42 Plexi", "hidden #7.nam" },
        { "Amp", " .\xc3\x84. ./x", "https://f/a.nam", "nam", "42 Amp", "x #7.nam" },
        { "Amp", ". . .", "https://f/a.nam", "nam", "42 Amp", "Capture #7.nam" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title);
        t3k::Tone t = entry(c.format);
        t.title = juce::String::fromUTF8(c.title);
        const auto file = t3k::Client::fileFor(t, { 7, juce::String::fromUTF8(c.name), c.url, {} });
        EXPECT_TRUE(file.isAChildOf(t3k::Client::cacheFolder()));
        // Being a child of the cache folder holds at any depth; this line pins the file to exactly
        // one folder below it.
        EXPECT_EQ(file.getParentDirectory().getParentDirectory(), t3k::Client::cacheFolder());
        EXPECT_EQ(file.getParentDirectory().getFileName(), c.folder);
        EXPECT_EQ(file.getFileName(), c.file);
    }
    t3k::Tone t = entry();
    t.title = seventy;
    const auto folder = t3k::Client::fileFor(t, model("https://f/a.nam")).getParentDirectory().getFileName();
    // The first 60 characters end in a space, which is trimmed, so 59 characters of the title
    // remain behind the "42 ".
    EXPECT_EQ(folder, "42 " + seventy.substring(0, 60).trim());
    EXPECT_FALSE(folder.endsWithChar(' '));
}

TEST_F(Catalogue, DownloadWritesTheModelTheInformationAndTheCover)
{
    const auto bytes = demoModel();
    ASSERT_GT(bytes.getSize(), 0u);
    fake.on("GET", "/files/crunch.nam", [&](const Request& r) {
        // The model is handed out only for a valid access token, so a successful download also
        // shows that the client sent one to its own service.
        return fake.isValidAccess(r.header("Authorization").fromFirstOccurrenceOf("Bearer ", false, false))
                   ? fileReply(bytes)
                   : Reply::json("{}", 401);
    });
    fake.on("GET", "/covers/c.png", [](const Request&) {
        auto r = fileReply(coverPng(1000, 500));
        r.contentType = "image/png";
        return r;
    });
    makeClient();
    signIn();
    auto t = entry();
    t.images = { fake.base() + "/covers/c.png" };
    tqtest::ChangeCounter listener;
    int& changes = listener.count;
    // Listening starts before the download, since the notice about the cover could otherwise
    // arrive before anyone listens.
    t3k::CaptureInfo::changes().addChangeListener(&listener);

    const auto r = download(t, model(fake.base() + "/files/crunch.nam?sig=1"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, t3k::Client::fileFor(t, model(fake.base() + "/files/crunch.nam?sig=1")));
    juce::MemoryBlock saved;
    r.value.loadFileAsData(saved);
    EXPECT_EQ(saved, bytes);
    // The body is collected under a ".part" name; none may remain once the model is in place.
    EXPECT_FALSE(r.value.getSiblingFile(r.value.getFileName() + ".part").exists());

    const auto json = r.value.getSiblingFile("capture.json").loadFileAsString();
    EXPECT_TRUE(json.startsWith("{\r\n"));
    EXPECT_LT(json.indexOf("\"id\""), json.indexOf("\"title\""));
    EXPECT_LT(json.indexOf("\"gear\""), json.indexOf("\"image\""));
    const auto info = t3k::CaptureInfo::forFile(r.value);
    EXPECT_EQ(info.id, 42);
    EXPECT_EQ(info.creator, "Ann");

    // The download can report success before the cover is stored, so the picture is read only
    // after the change notice. The source of 1000 by 500 must come back as a square of 320.
    ASSERT_TRUE(pumpUntil([&] { return changes > 0; }));
    const auto cover = t3k::CaptureInfo::forFile(r.value).image();
    ASSERT_TRUE(cover.isValid());
    EXPECT_EQ(cover.getWidth(), 320);
    EXPECT_EQ(cover.getHeight(), 320);
    t3k::CaptureInfo::changes().removeChangeListener(&listener);

    // The existing file is delivered without a request, and capture.json is written again.
    r.value.getSiblingFile("capture.json").deleteFile();
    fake.clearRequests();
    const auto again = download(t, model(fake.base() + "/files/crunch.nam?sig=1"));
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(fake.count("GET", "/files/crunch.nam"), 0);
    EXPECT_TRUE(r.value.getSiblingFile("capture.json").existsAsFile());
}

TEST_F(Catalogue, BrokenBodiesAreNeverSavedAsModels)
{
    struct Case
    {
        const char* name;
        std::function<Reply()> reply;
        juce::int64 limit;
        bool dripTimeout;
        juce::String error; // empty: the path of "Konnte nicht speichern"
    };
    const auto bytes = demoModel();
    // The rows separate two kinds of failure. A body that ends 5000 bytes before its declared
    // length, or drips in too slowly for the timeout of 1000 ms, counts as a lost connection. An
    // empty body, or one above a limit of 1000 bytes, arrives but cannot be saved, and its message
    // names the target path.
    const Case cases[] = {
        { "empty", [] { return fileReply({}); }, 64 * 1024 * 1024, false, {} },
        { "broke off",
          [&] {
              auto r = fileReply(bytes);
              r.declaredLength = (int) bytes.getSize() + 5000;
              return r;
          },
          64 * 1024 * 1024, false, "TONE3000 ist nicht erreichbar. Besteht eine Internetverbindung?" },
        { "over the size limit", [&] { return fileReply(bytes); }, 1000, false, {} },
        { "trickling",
          [&] {
              auto r = fileReply(bytes);
              r.dripDelayMs = 50;
              return r;
          },
          64 * 1024 * 1024, true, "TONE3000 ist nicht erreichbar. Besteht eine Internetverbindung?" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fake.on("GET", "/files/m.nam", [&c](const Request&) { return c.reply(); });
        // These switches are shared by all clients, so both are set for each row; a limit of 1000
        // bytes left from one row would spoil the next.
        t3k::Client::testSwitches().bodyLimit = c.limit;
        t3k::Client::testSwitches().connectTimeoutMs = c.dripTimeout ? 1000 : 3000;
        makeClient();
        signIn();
        const auto m = model(fake.base() + "/files/m.nam");
        const auto target = t3k::Client::fileFor(entry(), m);
        const auto r = download(entry(), m);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error.isNotEmpty() ? c.error : "Konnte nicht speichern: " + target.getFullPathName());
        // Neither the model nor its ".part" file may exist after a failure: a later download would
        // take a file at the target path for a finished one and deliver it without a request.
        EXPECT_FALSE(target.exists());
        EXPECT_FALSE(target.getSiblingFile(target.getFileName() + ".part").exists());
        client.reset();
    }
}

TEST_F(Catalogue, ClientDestroyedMidDownloadLeavesNothingBehind)
{
    fake.on("GET", "/files/slow.nam", [](const Request&) { return fileReply(demoModel()); });
    fake.holdAt("/files/slow.nam");
    makeClient();
    signIn();
    const auto m = model(fake.base() + "/files/slow.nam");
    Result<juce::File> r;
    client->download(entry(), m, r.callback());
    // Waiting until the request stands at the gate makes sure that the client is destroyed in the
    // middle of a transfer and not before it began.
    ASSERT_TRUE(pumpUntil([&] { return fake.waitingAtGate() == 1; }));
    // Without cancelling the stream JUCE's pool would wait 5 s, then 10 s, then kill the
    // thread with an assertion, which fails this test.
    client.reset();
    // The server may answer only now, when the client is gone. The short pump afterwards gives a
    // late write the time to show up before the folder is checked.
    fake.openGate();
    pumpFor(100);
    const auto target = t3k::Client::fileFor(entry(), m);
    EXPECT_FALSE(target.exists());
    EXPECT_FALSE(target.getSiblingFile(target.getFileName() + ".part").exists());
}

TEST_F(Catalogue, TwoDownloadsOfOneFileFetchItOnce)
{
    const auto bytes = demoModel();
    fake.on("GET", "/files/twice.nam", [&](const Request&) { return fileReply(bytes); });
    fake.holdAt("/files/twice.nam");
    makeClient();
    signIn();
    const auto m = model(fake.base() + "/files/twice.nam");
    Result<juce::File> a, b;
    client->download(entry(), m, a.callback());
    client->download(entry(), m, b.callback());
    ASSERT_TRUE(pumpUntil([&] { return fake.waitingAtGate() == 1; }));
    // The first request is held at the gate. This pause gives a second one time to reach the
    // server, so that the count of one below means something.
    pumpFor(200);
    fake.openGate();
    ASSERT_TRUE(a.wait());
    ASSERT_TRUE(b.wait());
    EXPECT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(fake.count("GET", "/files/twice.nam"), 1);
    EXPECT_EQ(a.value.getSize(), (juce::int64) bytes.getSize());
}

TEST_F(Catalogue, TheTokenGoesOnlyToTheService)
{
    FakeTone3000 files; // another origin: same host, another port
    const auto bytes = demoModel();
    files.on("GET", "/m.nam", [&](const Request&) { return fileReply(bytes); });
    fake.on("GET", "/files/moved.nam", [&](const Request&) {
        Reply r;
        r.status = 302;
        r.headers.push_back({ "Location", files.base() + "/m.nam" });
        return r;
    });
    makeClient();

    // Signed out, a file elsewhere still needs the sign-in.
    auto signedOut = download(entry(), model(files.base() + "/m.nam"));
    EXPECT_FALSE(signedOut.ok);
    EXPECT_EQ(signedOut.error, "Bitte bei TONE3000 anmelden.");
    // The refusal comes before any traffic: the other server has seen no request.
    EXPECT_EQ(files.count("GET", "/m.nam"), 0);

    signIn();
    auto direct = download(entry(), model(files.base() + "/m.nam"));
    ASSERT_TRUE(direct.ok) << direct.error;
    EXPECT_TRUE(files.requests().back().header("Authorization").isEmpty());
    // The next download has the same tone, model id and name and therefore the same target. With
    // the file still there it would be delivered from disk and the redirect would not be tested.
    direct.value.deleteFile();

    auto moved = download(entry(), model(fake.base() + "/files/moved.nam"));
    ASSERT_TRUE(moved.ok) << moved.error;
    EXPECT_TRUE(fake.requests().back().header("Authorization").startsWith("Bearer "));
    EXPECT_TRUE(files.requests().back().header("Authorization").isEmpty()) << "a redirect elsewhere drops the token";

    // A file host that answers 401 gets no refresh and no second try.
    files.on("GET", "/m.nam", [](const Request&) { return Reply::json("{}", 401); });
    moved.value.deleteFile();
    fake.clearRequests();
    files.clearRequests();
    auto refused = download(entry(), model(files.base() + "/m.nam"));
    EXPECT_FALSE(refused.ok);
    // A refresh would get a new token from the service, but this host was sent none, so its 401
    // says nothing about the token in use. One request and no refresh are expected.
    EXPECT_EQ(files.count("GET", "/m.nam"), 1);
    EXPECT_EQ(fake.refreshCount(), 0);

    auto local = download(entry(), model("file:///etc/passwd"));
    EXPECT_FALSE(local.ok);
    EXPECT_EQ(local.error, "Kein Zugriff auf diesen Inhalt.");
}

TEST_F(Catalogue, ATokenThatIsNoTokenNeverBecomesAHeaderAndHeaderLinesCarryNoToken)
{
    FakeTone3000 files; // another origin
    const auto bytes = demoModel();
    files.on("GET", "/m.nam", [&](const Request&) { return fileReply(bytes); });
    fake.on("GET", "/files/moved.nam", [&](const Request&) {
        Reply r;
        r.status = 302;
        r.headers.push_back({ "Location", files.base() + "/m.nam" });
        return r;
    });
    makeClient();
    // Line breaks in a token would make header lines of their own, which a redirect would
    // carry to the other origin; such a value is no token and goes nowhere.
    client->setTokens({ "abc\r\nX-Injected: yes", "r", clock.load() + 3600 * 1000 }, false);
    // The expiry was set an hour ahead, so the token is not dropped for its age. The download
    // still succeeds because neither route asks for a token.
    const auto moved = download(entry(), model(fake.base() + "/files/moved.nam"));
    EXPECT_TRUE(moved.ok) << moved.error;
    // The counts are asserted first: without a recorded request the loop below would check nothing
    // and back() would have no element to return.
    ASSERT_EQ(fake.count("GET", "/files/moved.nam"), 1);
    ASSERT_EQ(files.count("GET", "/m.nam"), 1);
    for (const auto& r : fake.requests())
    {
        EXPECT_TRUE(r.header("X-Injected").isEmpty());
        EXPECT_TRUE(r.header("Authorization").isEmpty());
    }
    EXPECT_TRUE(files.requests().back().header("X-Injected").isEmpty());
    EXPECT_TRUE(files.requests().back().header("Authorization").isEmpty());

    // The token never travels in the header lines, which hold fixed lines of visible ASCII only.
    t3k::StreamRegistry registry;
    // The rows are a plain token line, one placed after a bare line feed with its name in lower
    // case, a line without a colon, a character beyond ASCII, and an empty line, which in HTTP
    // would end the headers early.
    for (const char* lines : { "Authorization: Bearer t", "Accept: a\r\nX-Injected: yes\nauthorization: Bearer t",
                               "Accept: a\r\nno header", "Accept: caf\xc3\xa9", "Accept: a\r\n\r\nX: b" })
    {
        SCOPED_TRACE(lines);
        const auto r = t3k::http::request(registry, juce::URL(fake.base() + "/files/moved.nam"), "GET",
                                          juce::String::fromUTF8(lines), {}, 3000, 1 << 20, 5000);
        EXPECT_TRUE(r.refused);
        // Status 0 means that no reply was read, and the count after the loop is still the one
        // request of the download above.
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(fake.count("GET", "/files/moved.nam"), 1) << "nothing went out";
}

TEST_F(Catalogue, EveryRedirectHopMustBeAnAllowedAddress)
{
    struct Case
    {
        const char* name;
        int status;
        juce::String location;
        bool saved;
        bool locationFirst = false; // the header JUCE's curl backend does not pass on
    };
    const auto bytes = demoModel();
    fake.on("GET", "/files/real.nam", [&](const Request&) { return fileReply(bytes); });
    // The addresses with "localhost" and this port lead to the same fake server, which would
    // deliver the file. A download that fails there was stopped by the client's check of the
    // address and not by a missing file.
    const auto port = juce::String(fake.port());
    const Case cases[] = {
        { "302 to plain http elsewhere", 302, "http://localhost:" + port + "/files/real.nam", false },
        { "307 to plain http elsewhere", 307, "http://localhost:" + port + "/files/real.nam", false },
        { "308 to plain http elsewhere", 308, "http://localhost:" + port + "/files/real.nam", false },
        { "301 to a local file", 301, "file:///etc/passwd", false },
        { "302 to a path of the same host", 302, "/files/real.nam", true },
        { "307 to the allowed test host", 307, fake.base() + "/files/real.nam", true },
        { "302 to plain http, Location first", 302, "http://localhost:" + port + "/files/real.nam", false, true },
        { "302 to the allowed test host, Location first", 302, fake.base() + "/files/real.nam", true, true },
    };
    makeClient();
    signIn();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fake.on("GET", "/files/moved.nam", [&c](const Request&) {
            Reply r;
            r.status = c.status;
            r.headers.push_back({ "Location", c.location });
            r.headersFirst = c.locationFirst;
            return r;
        });
        fake.clearRequests();
        const auto m = model(fake.base() + "/files/moved.nam");
        const auto target = t3k::Client::fileFor(entry(), m);
        // All rows share one target, and a file saved by an earlier row would be delivered without
        // following the redirect.
        target.deleteFile();
        const auto r = download(entry(), m);
        EXPECT_EQ(r.ok, c.saved) << r.error;
        EXPECT_EQ(target.existsAsFile(), c.saved);
        // For a refused address the request count has to stay at zero: the hop is checked before
        // it is followed, not after its body has come in.
        EXPECT_EQ(fake.count("GET", "/files/real.nam"), c.saved ? 1 : 0);
        EXPECT_EQ(r.error, c.saved ? "" : "Kein Zugriff auf diesen Inhalt.");
    }
}
