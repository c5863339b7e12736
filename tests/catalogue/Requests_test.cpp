/*
 * Drives t3k::Client against FakeTone3000, a local server whose replies each test scripts, and
 * checks sign-in tokens, error texts, the log, redirects and deadlines. Settings, stored secret
 * and base address are read when a client is made, so a test puts them in place before makeClient.
 * Results arrive through the message loop, so tests pump it with pumpUntil, pumpFor or
 * Result::wait. Token expiry is measured against the rig's clock, and signIn takes the
 * milliseconds a token has left. StoreState stands in for the keyring, so tests can read, replace
 * or refuse what the client stores.
 */
#include "support/CatalogueRig.h"

#include "catalogue/Streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>

using namespace tqtest;
using Reply = FakeTone3000::Reply;

namespace
{
const char* const favorited = "/api/v1/tones/favorited";

// Wraps the entries in a reply that says it is page 1 of 1. The default is an empty but valid
// list, enough for tests that only care whether the request succeeded.
Reply listOf(const juce::String& data = "[]")
{
    return Reply::json(R"({"data":)" + data + R"(,"page":1,"total_pages":1})");
}

// Gives an empty string when the header is missing or does not carry a bearer token.
juce::String bearerOf(const FakeTone3000::Request& r)
{
    return r.header("Authorization").fromFirstOccurrenceOf("Bearer ", false, false);
}

// Runs `body` with standard error going to a file, and gives back what was written.
template <typename Body>
juce::String captureStderr(Body body)
{
    const auto file = juce::File::createTempFile(".stderr");
    // Text still buffered from before has to leave now, or it would end up in the file.
    std::fflush(stderr);
    // Keeps a second descriptor for the real standard error, since dup2 below replaces number 2.
    // It is put back after the body has run.
    const int saved = ::dup(2);
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    body();
    // Has to come before the descriptor is put back, or buffered output of the body would miss the
    // file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    const auto text = file.loadFileAsString();
    file.deleteFile();
    return text;
}
} // namespace

class Requests : public CatalogueTest
{
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        // Answers 401 to a token the fake does not accept, so a successful list proves that a
        // valid token was sent. Tests may replace this handler with another call to on.
        fake.on("GET", favorited, [this](const FakeTone3000::Request& r) {
            return fake.isValidAccess(bearerOf(r)) ? listOf() : Reply::json("{}", 401);
        });
    }

    Result<t3k::ToneList> favorites()
    {
        Result<t3k::ToneList> result;
        client->list(t3k::ListKind::favorited, {}, {}, 1, result.callback());
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
        // has a result.
        EXPECT_TRUE(result.wait());
        return result;
    }
};

TEST_F(Requests, TokenWithSixtySecondsLeftIsUsedWithFiftyNineItIsRefreshedFirst)
{
    makeClient();
    // Exactly 60000 ms left is the last value that still counts as fresh; 59000 below is already
    // too little.
    const auto token = signIn(60000);
    EXPECT_TRUE(favorites().ok);
    EXPECT_EQ(fake.refreshCount(), 0);
    EXPECT_EQ(bearerOf(fake.requests().back()), token);

    signIn(59000);
    // Read before the request, because a renewal may replace the refresh token and the body below
    // has to carry the one that was current when it was sent.
    const auto sentRefresh = fake.currentRefreshToken();
    EXPECT_TRUE(favorites().ok);
    EXPECT_EQ(fake.refreshCount(), 1);
    // The list request is the last one recorded, so the renewal that had to precede it is the last
    // but one.
    const auto refreshPost = fake.requests()[fake.requests().size() - 2];
    EXPECT_EQ(refreshPost.path, "/api/v1/oauth/token");
    EXPECT_EQ(refreshPost.body, "grant_type=refresh_token&refresh_token=" + sentRefresh + "&client_id=test-client-key");
    EXPECT_EQ(refreshPost.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(fake.isValidAccess(bearerOf(fake.requests().back())));
}

TEST_F(Requests, ConcurrentRequestsOnAnExpiringTokenShareOneRefresh)
{
    makeClient();
    signIn(1000);
    // Holds the renewal at the server, so that the other two requests meet one already under way.
    // Without the gate it could be over before they start, and the test would show nothing about
    // sharing.
    fake.holdAt("/api/v1/oauth/token");
    Result<t3k::ToneList> results[3];
    for (auto& r : results)
        client->list(t3k::ListKind::favorited, {}, {}, 1, r.callback());
    ASSERT_TRUE(pumpUntil([this] { return fake.waitingAtGate() == 1; }));
    juce::Thread::sleep(200); // the two others are now queued behind the refresh
    fake.openGate();
    for (auto& r : results)
    {
        ASSERT_TRUE(r.wait());
        EXPECT_TRUE(r.ok) << r.error;
    }
    // Three requests, one renewal. If each had renewed for itself, there would be three posts to
    // the token endpoint.
    EXPECT_EQ(fake.refreshCount(), 1);
    EXPECT_EQ(fake.count("POST", "/api/v1/oauth/token"), 1);
    EXPECT_EQ(fake.count("GET", favorited), 3);
    for (const auto& r : fake.requests())
    {
        if (r.path == favorited)
        {
            EXPECT_TRUE(fake.isValidAccess(bearerOf(r))) << "every request used the renewed token";
        }
    }
}

TEST_F(Requests, RejectedTokenGetsOneRefreshAndOneRetry)
{
    // Replaces the fixture's handler with one that rejects even a freshly renewed token, which is
    // the case where a client could retry without end.
    fake.on("GET", favorited, [](const FakeTone3000::Request&) { return Reply::json("{}", 401); });
    makeClient();
    signIn();
    const auto r = favorites();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Bitte bei TONE3000 anmelden.");
    // The first attempt and one retry after the renewal. The renewal itself succeeded, so the
    // sign-in stays although the request failed.
    EXPECT_EQ(fake.count("GET", favorited), 2);
    EXPECT_EQ(fake.refreshCount(), 1);
    EXPECT_TRUE(client->isSignedIn());
}

TEST_F(Requests, RefreshRefusedSignsOutAtOnceAndClearsStorageOnTheNextTurn)
{
    writeSetting("t3kUser", "Tina");
    makeClient();
    signIn(1000);
    ASSERT_TRUE(StoreState::get().read().isNotEmpty());
    tqtest::ChangeCounter listener;
    int& changes = listener.count;
    // Registered after signIn, and removed again at the end because the listener is a local
    // variable while the client belongs to the fixture.
    client->addChangeListener(&listener);

    // With status 400 the server itself refuses the refresh token. That ends the sign-in, unlike a
    // connection that fails.
    fake.tokenStatus = 400;
    Result<t3k::ToneList> r;
    client->list(t3k::ListKind::favorited, {}, {}, 1, r.callback());
    ASSERT_TRUE(pumpUntil([this] { return fake.count("POST", "/api/v1/oauth/token") == 1 && !client->isSignedIn(); }));
    ASSERT_TRUE(r.wait());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(fake.count("GET", favorited), 0) << "no request goes out once signed out";
    // Signing out takes effect at once, but the stored tokens, the user name and the change
    // message follow on the message thread, which needs a turn to run.
    pumpFor(50);
    EXPECT_TRUE(StoreState::get().read().isEmpty());
    EXPECT_TRUE(setting("t3kUser").isEmpty());
    EXPECT_GE(changes, 1);
    client->removeChangeListener(&listener);
}

TEST_F(Requests, RefreshWithoutAConnectionKeepsTheSignIn)
{
    // A port that nothing listens on any more: the refresh cannot connect.
    auto gone = std::make_unique<FakeTone3000>();
    // The address is taken while the server still exists; after the reset the port refuses
    // connections.
    pointAt(gone->base());
    gone.reset();
    makeClient();
    signIn(1000);
    Result<t3k::ToneList> r;
    client->list(t3k::ListKind::favorited, {}, {}, 1, r.callback());
    ASSERT_TRUE(r.wait(15000));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "TONE3000 ist nicht erreichbar. Besteht eine Internetverbindung?");
    // Being offline says nothing about the refresh token, so neither the sign-in nor the stored
    // tokens may be lost.
    EXPECT_TRUE(client->isSignedIn());
    EXPECT_TRUE(StoreState::get().read().isNotEmpty());
}

TEST_F(Requests, FailedRepliesBecomeReadableTexts)
{
    struct Case
    {
        int status;
        const char* body;
        const char* text;
    };
    // Known statuses have fixed texts. Others name the status and add the first message field that
    // is not empty: in the 502 row two empty fields are passed over and "error" is used. With an
    // empty body the text ends after the number.
    const Case cases[] = {
        { 403, "", "Kein Zugriff auf diesen Inhalt." },
        { 404, "", "Bei TONE3000 nicht gefunden." },
        { 429, "", "Zu viele Anfragen – bitte kurz warten." },
        { 500, R"({"message":"database on fire"})", "Fehler von TONE3000 (500): database on fire" },
        { 502, R"({"error_description":"","message":"","error":"bad_gateway"})",
          "Fehler von TONE3000 (502): bad_gateway" },
        { 500, "", "Fehler von TONE3000 (500)" },
    };
    makeClient();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        fake.on("GET", "/api/v1/tones/trending",
                [&c](const FakeTone3000::Request&) { return Reply::json(c.body, c.status); });
        Result<t3k::ToneList> r;
        // The trending list needs no sign-in, so no token or renewal plays a part in these errors.
        client->list(t3k::ListKind::trending, {}, {}, 1, r.callback());
        ASSERT_TRUE(r.wait());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.text);
    }
}

TEST_F(Requests, SignedOutRequestsGoOutAnonymouslyOrNotAtAll)
{
    fake.on("GET", "/api/v1/tones/trending", [](const FakeTone3000::Request&) { return listOf(); });
    makeClient();
    Result<t3k::ToneList> open, own;
    client->list(t3k::ListKind::trending, {}, {}, 1, open.callback());
    ASSERT_TRUE(open.wait());
    EXPECT_TRUE(open.ok);
    // Without tokens the header is left out altogether instead of being sent empty.
    EXPECT_TRUE(fake.requests().back().header("Authorization").isEmpty());
    EXPECT_EQ(fake.requests().back().header("Accept"), "application/json");

    client->list(t3k::ListKind::downloaded, {}, {}, 1, own.callback());
    ASSERT_TRUE(own.wait());
    EXPECT_FALSE(own.ok);
    EXPECT_EQ(own.error, "Bitte bei TONE3000 anmelden.");
    // The client refuses by itself: the error comes without a request reaching the server.
    EXPECT_EQ(fake.count("GET", "/api/v1/tones/downloaded"), 0);
}

TEST_F(Requests, RefreshReplyWithoutRefreshTokenOrExpiryKeepsTheOldAndAssumesAnHour)
{
    makeClient();
    signIn(1000);
    const auto oldRefresh = fake.currentRefreshToken();
    fake.omitRefreshToken = true;
    fake.omitExpiresIn = true;
    EXPECT_TRUE(favorites().ok);
    const auto stored = juce::JSON::parse(StoreState::get().read());
    EXPECT_EQ(stored["refresh_token"].toString(), oldRefresh);
    // A reply without expires_in counts as 3600 seconds, stored as a point in time in
    // milliseconds. The exact comparison is possible because the client takes the time from the
    // rig's clock.
    EXPECT_EQ((juce::int64) stored["expires_at"], clock.load() + 3600 * 1000);
}

TEST_F(Requests, LegacyTokensMoveFromTheSettingsIntoTheStore)
{
    // The expiry lies far in the past, yet the client counts as signed in: what matters is having
    // tokens, since the refresh token can renew them.
    writeSetting("t3kTokens", R"({"access_token":"old-access","refresh_token":"old-refresh","expires_at":1})");
    makeClient();
    EXPECT_TRUE(client->isSignedIn());
    EXPECT_TRUE(setting("t3kTokens").isEmpty());
    EXPECT_TRUE(StoreState::get().read().contains("old-access"));
    // Looks into the settings file itself, because a value gone from memory could still be on
    // disk.
    EXPECT_FALSE(tq::appSettingsOptions().getDefaultFile().loadFileAsString().contains("old-access"));
}

TEST_F(Requests, StoredTokensNestedBeyondAnyRecordSignNobodyIn)
{
    // The settings file and the keyring come from outside: a nesting that would exhaust the
    // stack of a recursive parser reads as no tokens.
    const auto deep = "{\"access_token\":\"a\",\"x\":" + juce::String::repeatedString("[", 200000);
    writeSetting("t3kTokens", deep);
    makeClient();
    EXPECT_FALSE(client->isSignedIn());
    // Unusable tokens are removed from the settings as well, so they are not read again at the
    // next start.
    EXPECT_TRUE(setting("t3kTokens").isEmpty());

    {
        const std::lock_guard<std::mutex> guard(StoreState::get().lock);
        // Puts the text straight into the store behind the client's back, so the next makeClient
        // meets it as it would meet a foreign keyring entry.
        StoreState::get().secret = deep;
    }
    makeClient();
    EXPECT_FALSE(client->isSignedIn());
}

TEST_F(Requests, WithoutAWorkingStoreTokensLastForTheRunAndTheUserIsToldOnce)
{
    // Has to be set before the sign-in, whose write is the one that fails.
    StoreState::get().refuseWrites = true;
    makeClient();
    signIn();
    EXPECT_TRUE(client->isSignedIn());
    EXPECT_TRUE(client->takeStorageWarning().isNotEmpty());
    // Taking the warning also clears it, so the window can ask again and again and still show it
    // once.
    EXPECT_TRUE(client->takeStorageWarning().isEmpty());
    EXPECT_FALSE(tq::appSettingsOptions().getDefaultFile().loadFileAsString().contains("access-"));
}

TEST_F(Requests, DeprecationNoticeGoesToStandardErrorOnceAndTokensNever)
{
    fake.on("GET", "/api/v1/tones/77", [](const FakeTone3000::Request&) {
        auto r = Reply::json(R"({"id":77,"title":"Plexi"})");
        r.headers.push_back({ "X-Tone3000-Deprecations", "architecture=2 ends in May" });
        return r;
    });
    makeClient();
    const auto token = signIn();
    Result<t3k::Tone> r;
    // The wait belongs inside the captured part, because the notice is written while the reply is
    // handled.
    const auto err = captureStderr([&] {
        client->tone(77, r.callback());
        ASSERT_TRUE(r.wait());
    });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value.title, "Plexi");
    // Comparing the whole output shows both that the notice came once and that nothing else, such
    // as a token, was written beside it.
    EXPECT_EQ(err, "[TONE3000] veraltet: architecture=2 ends in May\n");
    EXPECT_EQ(fake.requests().back().query, "architecture=2");

    // The token is in no file of the program's folder.
    for (const auto& f : tq::appSettingsOptions().getDefaultFile().getParentDirectory().findChildFiles(
             juce::File::findFiles, true, "*"))
    {
        EXPECT_FALSE(f.loadFileAsString().contains(token)) << f.getFullPathName();
    }
    const auto log = t3k::Client::cacheFolder().getChildFile("protokoll.txt").loadFileAsString();
    // The log has the address without the query, although the request was sent with
    // architecture=2. Lines end in a carriage return and line feed on every platform.
    EXPECT_TRUE(log.contains("  tone  " + fake.base() + "/api/v1/tones/77\r\nHTTP 200\r\n{\"id\":77"));
}

TEST_F(Requests, LogStartsAfreshPastItsLimit)
{
    const auto log = t3k::Client::cacheFolder().getChildFile("protokoll.txt");
    log.getParentDirectory().createDirectory();
    // 204801 is 200 × 1024 + 1, so the next entry finds the log already too long. The old text has
    // to be gone afterwards, not merely followed by the new entry.
    log.replaceWithText(juce::String::repeatedString("x", 204801));
    t3k::Client::Response r;
    // Status 0 stands for a request that got no usable reply; the log then puts the error text
    // behind it.
    r.status = 0;
    r.error = "offline";
    t3k::Client::logResponse("models", juce::URL("https://example.com/api/v1/models?tone_id=1"), r);
    const auto text = log.loadFileAsString();
    EXPECT_FALSE(text.contains("xxx"));
    EXPECT_TRUE(text.contains("  models  https://example.com/api/v1/models?tone_id=1\r\nHTTP 0  offline\r\n"));
    EXPECT_TRUE(text.endsWith("\r\n\r\n"));
}

TEST_F(Requests, BaseAddressMustBeHttpsOrTheTestLoopback)
{
    // With the switch off, the fake's plain http address is refused and the built-in address takes
    // its place.
    t3k::Client::allowLoopbackHttp(false);
    makeClient();
    EXPECT_EQ(client->baseAddress(), "https://www.tone3000.com");
    client.reset();
    // The switch is shared by all clients in the process and has to be on again for tests that
    // reach the fake. It opens up loopback http and nothing more: the file address below is still
    // refused.
    t3k::Client::allowLoopbackHttp(true);
    pointAt("file:///etc");
    makeClient();
    EXPECT_EQ(client->baseAddress(), "https://www.tone3000.com");
    client.reset();
    pointAt("https://catalogue.example.org/");
    makeClient();
    // The slash at the end is dropped, since paths such as /api/v1/tones begin with one.
    EXPECT_EQ(client->baseAddress(), "https://catalogue.example.org");
}

TEST_F(Requests, BrokenRepliesLeaveNothingInTheLog)
{
    struct Case
    {
        const char* name;
        int declaredExtra; // Content-Length past the body
        int dripDelayMs;
    };
    // The first reply promises 5000 bytes more than it sends. The second sends a byte about every
    // 5 ms, so some 20000 bytes would take over a minute and a half while the deadline is 1500 ms.
    const Case cases[] = {
        { "fewer bytes than declared", 5000, 0 },
        { "still coming at the deadline", 0, 5 },
    };
    // Past 100 bytes a second, fast enough for curl's own low-speed limit.
    const auto body = R"({"id":77,"title":"Plexi","description":")" + juce::String::repeatedString("d", 20000) + "\"}";
    t3k::Client::testSwitches().replyDeadlineMs = 1500;
    makeClient();
    const auto log = t3k::Client::cacheFolder().getChildFile("protokoll.txt");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fake.on("GET", "/api/v1/tones/77", [&c, &body](const FakeTone3000::Request&) {
            auto r = Reply::json(body);
            r.declaredLength = (int) r.body.getSize() + c.declaredExtra;
            r.dripDelayMs = c.dripDelayMs;
            return r;
        });
        // Starts each case without a log, so that the whole text can be compared with a single
        // entry.
        log.deleteFile();
        Result<t3k::Tone> r;
        client->tone(77, r.callback());
        ASSERT_TRUE(r.wait());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "TONE3000 ist nicht erreichbar. Besteht eine Internetverbindung?");

        // Read as raw bytes because a juce::String ends at the first NUL. If a piece of a broken
        // body had brought one in, the text would be shorter than the file and the size check
        // below would fail.
        juce::MemoryBlock bytes;
        ASSERT_TRUE(log.loadFileAsData(bytes));
        const auto text = bytes.toString();
        // After the time stamp: the label, the address, the status and nothing of the body.
        EXPECT_EQ(text.fromFirstOccurrenceOf("  ", false, false),
                  "tone  " + fake.base()
                      + "/api/v1/tones/77\r\nHTTP 0  TONE3000 ist nicht erreichbar. Besteht eine "
                        "Internetverbindung?\r\n\r\n\r\n");
        EXPECT_EQ((size_t) text.getNumBytesAsUTF8(), bytes.getSize()) << "the log is text throughout";
    }
}

TEST_F(Requests, TokenRequestBodiesNeverFollowARedirectToAnotherOrigin)
{
    struct Case
    {
        const char* name;
        int status;
        bool elsewhere;
        bool renewed; // the refresh went through
    };
    const Case cases[] = {
        { "307 elsewhere", 307, true, false },
        { "308 elsewhere", 308, true, false },
        // 302 after a POST goes on as a plain GET, which the other host may have, without the body.
        { "302 elsewhere", 302, true, false },
        { "307 on the same origin", 307, false, true },
        { "308 on the same origin", 308, false, true },
    };
    FakeTone3000 other;
    juce::String movedBody;
    // The target of the redirects on the same origin. It keeps the body it receives and issues a
    // token, so the renewal can succeed there.
    fake.on("POST", "/moved/token", [&](const FakeTone3000::Request& r) {
        movedBody = r.body;
        return Reply::json(R"({"access_token":")" + fake.issueAccessToken() + R"(","expires_in":3600})");
    });
    makeClient();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fake.on("POST", "/api/v1/oauth/token", [&c, &other, this](const FakeTone3000::Request&) {
            Reply r;
            r.status = c.status;
            r.headers.push_back({ "Location", (c.elsewhere ? other.base() : fake.base()) + "/moved/token" });
            return r;
        });
        const auto token = signIn(1000);
        const auto stored = StoreState::get().read();
        const auto sentRefresh = fake.currentRefreshToken();
        other.clearRequests();
        movedBody = {};

        // The token has one second left, so this call tries to renew it first. When the redirect
        // is refused it still returns the old token, so the result is not empty in either case.
        EXPECT_EQ(client->accessToken(false).isNotEmpty(), true);
        for (const auto& r : other.requests())
        {
            EXPECT_EQ(r.method, "GET");
            EXPECT_TRUE(r.body.isEmpty());
            EXPECT_FALSE(r.query.contains(sentRefresh));
        }
        // Just the 302 row reaches the other host, once and as a GET. For 307 and 308, which
        // repeat the method and the body, the client must not follow there, and the rows on the
        // same origin never name that host.
        EXPECT_EQ(other.requests().size(), c.status == 302 ? 1u : 0u);
        EXPECT_TRUE(client->isSignedIn());
        if (c.renewed)
        {
            EXPECT_TRUE(movedBody.contains("refresh_token=" + sentRefresh)) << "the same origin gets the body";
            EXPECT_NE(StoreState::get().read(), stored);
        }
        else
        {
            EXPECT_EQ(StoreState::get().read(), stored) << "a refused refresh keeps the sign-in";
            EXPECT_EQ(client->accessToken(false), token);
        }
    }
}

TEST_F(Requests, RefreshRepliesWithoutAnAccessTokenKeepTheSignIn)
{
    struct Case
    {
        const char* name;
        int status;
        juce::String body;
    };
    // A token is a text of visible ASCII of at most 8192 characters; a reply with anything else
    // renews nothing.
    const auto tokenOf = [](const juce::String& access) { return "{\"access_token\":\"" + access + "\"}"; };
    // A reply counts as a whole: a bad refresh token also spoils the good access token beside it.
    // The status does not help either, as the row with 201 shows.
    const Case cases[] = {
        { "empty object", 200, "{}" },
        { "only a refresh token", 200, R"({"refresh_token":"new-refresh","expires_in":3600})" },
        { "empty access token", 201, R"({"access_token":"","refresh_token":"new-refresh"})" },
        { "not json", 200, "not json" },
        { "false as the token", 200, R"({"access_token":false,"refresh_token":"new-refresh"})" },
        { "a number as the token", 200, R"({"access_token":12345})" },
        { "a line break in the token", 200, tokenOf("abc\\r\\nX-Injected: yes") },
        { "a blank in the token", 200, tokenOf("abc def") },
        { "a letter beyond ASCII", 200, tokenOf("t\\u00f6ken") },
        { "one character past the cap", 200, tokenOf(juce::String::repeatedString("a", 8193)) },
        { "a megabyte", 200, tokenOf(juce::String::repeatedString("a", 1024 * 1024)) },
        { "a refresh token that is no token", 200, R"({"access_token":"fine","refresh_token":true})" },
        // A NUL would end a juce::String: "A" is a token, "A\u0000B" is none.
        { "a NUL in the token", 200, tokenOf("A\\u0000B") },
        { "a NUL in the refresh token", 200, R"({"access_token":"fine","refresh_token":"r\u0000s"})" },
    };
    writeSetting("t3kUser", "Tina");
    makeClient();
    tqtest::ChangeCounter listener;
    client->addChangeListener(&listener);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fake.on("POST", "/api/v1/oauth/token",
                [&c](const FakeTone3000::Request&) { return Reply::json(c.body, c.status); });
        // One second left is enough to make the client try a renewal, while the server still
        // accepts the token for the list itself.
        const auto token = signIn(1000);
        const auto stored = StoreState::get().read();
        const int before = fake.count("POST", "/api/v1/oauth/token");
        listener.count = 0;

        EXPECT_TRUE(favorites().ok) << "the old token still serves";
        pumpFor(50);
        EXPECT_TRUE(client->isSignedIn());
        EXPECT_EQ(client->accessToken(false), token);
        EXPECT_EQ(StoreState::get().read(), stored);
        EXPECT_EQ(setting("t3kUser"), "Tina");
        // No change message either: for listeners a useless reply must look as if nothing had
        // happened.
        EXPECT_EQ(listener.count, 0);
        // Nothing was renewed, so the next request tries again.
        EXPECT_EQ(fake.count("POST", "/api/v1/oauth/token"), before + 2);
    }
    client->removeChangeListener(&listener);
}

TEST_F(Requests, ARenewalThatEndsAfterASignOutOrANewSignInChangesNothing)
{
    struct Case
    {
        const char* name;
        bool newSignIn; // else a sign-out
        int status;     // of the renewal
    };
    // The renewal under way belongs to the old sign-in, so neither its success nor its refusal may
    // touch what came after. A 400 or 401 for the old refresh token must not end the new sign-in.
    const Case cases[] = {
        { "sign-out, then renewed", false, 200 },
        { "sign-out, then refused", false, 401 },
        { "new sign-in, then renewed", true, 200 },
        { "new sign-in, then refused", true, 401 },
        { "new sign-in, then refused with 400", true, 400 },
    };
    writeSetting("t3kUser", "Tina");
    makeClient();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fake.on("POST", "/api/v1/oauth/token", [&c](const FakeTone3000::Request&) {
            return c.status == 200 ? Reply::json(
                       R"({"access_token":"renewed","refresh_token":"renewed-refresh","expires_in":3600})")
                                   : Reply::json(R"({"error":"invalid_grant"})", c.status);
        });
        signIn(1000);
        fake.holdAt("/api/v1/oauth/token");
        Result<t3k::ToneList> r;
        client->list(t3k::ListKind::favorited, {}, {}, 1, r.callback());
        // The change below has to happen while the renewal is in flight, so the test waits until
        // the server holds it.
        ASSERT_TRUE(pumpUntil([this] { return fake.waitingAtGate() == 1; }));

        // Valid for an hour, so that accessToken below returns this token without starting a
        // renewal of its own.
        const t3k::Client::Tokens mine { "new-access", "new-refresh", clock.load() + 3600 * 1000 };
        client->setTokens(c.newSignIn ? mine : t3k::Client::Tokens(), true);
        fake.openGate();
        ASSERT_TRUE(r.wait());
        // Gives late messages from the renewal time to arrive. Without this, a wrong write to the
        // store could come after the checks.
        pumpFor(50);

        const auto stored = StoreState::get().read();
        if (c.newSignIn)
        {
            EXPECT_EQ(client->accessToken(false), "new-access");
            EXPECT_TRUE(stored.contains("new-access"));
            EXPECT_FALSE(stored.contains("renewed"));
        }
        else
        {
            EXPECT_FALSE(client->isSignedIn());
            EXPECT_TRUE(client->userName().isEmpty());
            EXPECT_TRUE(stored.isEmpty());
        }
        // Signs out before the next case, so that each begins without the tokens of the one
        // before.
        client->setTokens({}, false);
    }
}

TEST_F(Requests, RequestsWaitingForARenewalTakeItsResultAndEndWithinTheirDeadline)
{
    // The token endpoint trickles: a renewal takes as long as the deadline allows.
    Reply trickle = Reply::json(R"({"access_token":"renewed","expires_in":3600,"pad":")"
                                + juce::String::repeatedString(" ", 20000) + "\"}");
    // At about 5 ms a byte the padded reply needs well over a minute, so the deadline of 1000 ms
    // set below always cuts the renewal off.
    trickle.dripDelayMs = 5;
    fake.on("POST", "/api/v1/oauth/token", [&](const FakeTone3000::Request&) { return trickle; });
    for (int id = 1; id <= 3; ++id)
        fake.on("GET", "/api/v1/tones/" + juce::String(id),
                [id](const FakeTone3000::Request&) { return Reply::json("{\"id\":" + juce::String(id) + "}"); });
    t3k::Client::testSwitches().replyDeadlineMs = 1000;
    makeClient();
    signIn(1000);
    Result<t3k::Tone> entries[3];
    for (int i = 0; i < 3; ++i)
        client->tone(i + 1, entries[i].callback());
    for (auto& e : entries)
    {
        ASSERT_TRUE(e.wait());
    }
    // Each request took the one renewal's result; none started another after it failed.
    EXPECT_EQ(fake.count("POST", "/api/v1/oauth/token"), 1);
    // A renewal that ran out of time is no refusal, so the tokens stay.
    EXPECT_TRUE(client->isSignedIn());
}

TEST_F(Requests, StoredTokensReadBackIdenticalAndStoredValuesThatAreNoTokensSignNobodyIn)
{
    std::mt19937 rng(4711);
    // About one token in four has the greatest length allowed, because a purely random length
    // would seldom reach that limit.
    auto token = [&rng](int shortest) {
        const int length = std::uniform_int_distribution<int>(0, 3)(rng) == 0
                               ? t3k::http::maxTokenLength
                               : std::uniform_int_distribution<int>(shortest, t3k::http::maxTokenLength)(rng);
        std::string text;
        for (int i = 0; i < length; ++i)
            text += static_cast<char>(std::uniform_int_distribution<int>(0x21, 0x7e)(rng));
        return juce::String(text);
    };
    for (int round = 0; round < 100; ++round)
    {
        SCOPED_TRACE(round);
        t3k::Client::Tokens t;
        t.access = token(1);
        // May be empty, unlike the access token: tokens without a refresh token have to survive
        // the round trip too.
        t.refresh = token(0);
        t.expiresAt = std::uniform_int_distribution<juce::int64>(0, t3k::Client::maxExpiresAt)(rng);
        const auto back = t3k::Client::tokensOfSecret(t3k::Client::secretOf(t));
        EXPECT_EQ(back.access, t.access);
        EXPECT_EQ(back.refresh, t.refresh);
        EXPECT_EQ(back.expiresAt, t.expiresAt);
    }

    // Through the store: what one client stores, the next one reads.
    makeClient();
    const auto signedIn = signIn();
    // Replaces the client with a new one that knows nothing but the store.
    makeClient();
    EXPECT_EQ(client->accessToken(false), signedIn);
    EXPECT_EQ(fake.refreshCount(), 0);

    struct Case
    {
        const char* name;
        juce::String secret;
        bool signedIn;
    };
    // A value that is no token makes the whole record unusable, even if the other token is fine.
    // An expiry out of range does not: 1e300 fits in no 64-bit integer, yet it reads as a time far
    // ahead and the user stays signed in.
    const Case cases[] = {
        { "false as the token", R"({"access_token":false,"refresh_token":"r","expires_at":1})", false },
        { "a line break in the token", R"({"access_token":"a\r\nX-Injected: yes","expires_at":1})", false },
        { "a megabyte token", "{\"access_token\":\"" + juce::String::repeatedString("a", 1 << 20) + "\"}", false },
        { "a refresh token that is a number", R"({"access_token":"a","refresh_token":5})", false },
        { "a NUL in the token", R"({"access_token":"a\u0000b","refresh_token":"r"})", false },
        { "a NUL in the refresh token", R"({"access_token":"a","refresh_token":"r\u0000s"})", false },
        { "an endless expiry", R"({"access_token":"a","refresh_token":"r","expires_at":1e300})", true },
        { "the latest expiry there is", R"({"access_token":"a","refresh_token":"r","expires_at":9223372036854775807})",
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        client.reset();
        {
            const std::lock_guard<std::mutex> guard(StoreState::get().lock);
            StoreState::get().secret = c.secret;
        }
        makeClient();
        EXPECT_EQ(client->isSignedIn(), c.signedIn);
        if (c.signedIn)
        {
            EXPECT_EQ(client->accessToken(false), "a") << "far from expired, so not renewed";
        }
    }
    // Neither the refused records nor those with a huge expiry led to a renewal. An expiry that
    // overflowed into the past would show up here.
    EXPECT_EQ(fake.count("POST", "/api/v1/oauth/token"), 0);
}

TEST_F(Requests, EveryRequestEndsAtItsDeadline)
{
    struct Case
    {
        const char* name;
        bool file; // a model download, held to the file deadline
    };
    const Case cases[] = { { "an entry", false }, { "a model file", true } };
    // 20,000 bytes at about 190 bytes a second: well over a minute without a deadline.
    Reply slow = Reply::json(juce::String::repeatedString(" ", 20000));
    slow.dripDelayMs = 5;
    fake.on("GET", "/api/v1/tones/5", [&](const FakeTone3000::Request&) { return slow; });
    fake.on("GET", "/files/slow.nam", [&](const FakeTone3000::Request&) { return slow; });
    makeClient();
    signIn();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto& switches = t3k::Client::testSwitches();
        // The deadline under test is 1 second and the other one 60 seconds, so a request held to
        // the wrong one would show it by running far too long.
        switches.replyDeadlineMs = c.file ? 60000 : 1000;
        switches.fileDeadlineMs = c.file ? 1000 : 60000;
        bool ok = true;
        juce::String error;
        bool called = false;
        if (c.file)
        {
            t3k::Tone entry;
            entry.id = 5;
            entry.title = "Slow";
            entry.format = "nam";
            // The download needs no model list first: the address is handed over directly and
            // points at the slow file.
            client->download(entry, { 9, "Slow", fake.base() + "/files/slow.nam", {} },
                             [&](bool o, juce::File, juce::String e) {
                                 called = true;
                                 ok = o;
                                 error = e;
                             });
        }
        else
            client->tone(5, [&](bool o, t3k::Tone, juce::String e) {
                called = true;
                ok = o;
                error = e;
            });
        const bool ended = pumpUntil([&] { return called; });
        if (!ended)
        {
            // The callback must not outlive what it writes to.
            client.reset();
            pumpFor(100);
        }
        ASSERT_TRUE(ended);
        EXPECT_FALSE(ok);
        // Running out of time gives the same text as a failed connection, for entries and files
        // alike.
        EXPECT_EQ(error, "TONE3000 ist nicht erreichbar. Besteht eine Internetverbindung?");
    }
}

TEST_F(Requests, SlowDownloadsLeaveTheWindowsRequestsFree)
{
    Reply slow;
    // 20000 zero bytes, sent at about 5 ms each, keep a download busy for over a minute and a
    // half, so none can finish while the list is fetched.
    slow.body.setSize(20000, true);
    slow.contentType = "application/octet-stream";
    slow.dripDelayMs = 5;
    for (int i = 0; i < 3; ++i)
        fake.on("GET", "/files/slow" + juce::String(i) + ".nam", [&](const FakeTone3000::Request&) { return slow; });
    fake.on("GET", "/api/v1/tones/latest",
            [](const FakeTone3000::Request&) { return Reply::json(R"({"data":[{"id":5,"title":"Plexi"}]})"); });
    makeClient();
    signIn();
    t3k::Tone entry;
    entry.id = 5;
    entry.title = "Slow";
    entry.format = "nam";
    Result<juce::File> downloads[3];
    for (int i = 0; i < 3; ++i)
        client->download(entry, { i + 1, "Slow", fake.base() + "/files/slow" + juce::String(i) + ".nam", {} },
                         downloads[i].callback());
    // The list request only proves something once downloads really occupy the client. Two are
    // enough here, as the third may still be waiting for its turn.
    ASSERT_TRUE(pumpUntil([&] {
        return fake.count("GET", "/files/slow0.nam") + fake.count("GET", "/files/slow1.nam")
                   + fake.count("GET", "/files/slow2.nam")
               >= 2;
    }));

    Result<t3k::ToneList> list;
    client->list(t3k::ListKind::latest, {}, {}, 1, list.callback());
    // Would time out if lists had to queue behind the files.
    EXPECT_TRUE(list.wait()) << "the list waited for the downloads";
    EXPECT_TRUE(list.ok) << list.error;
    EXPECT_EQ(list.value.tones.size(), 1);
    for (const auto& d : downloads)
    {
        EXPECT_FALSE(d.called) << "the downloads are still coming";
    }
    // Cancelled downloads report on the message thread; their results must still exist then.
    client.reset();
    pumpFor(100);
}
