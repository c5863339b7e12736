/*
 * Runs the client's whole browser sign-in against a fake service on this machine and checks what
 * each ending leaves behind in tokens, settings and requests. A thread stands in for the browser:
 * it fetches the authorisation page, reads the redirect out of the answer and requests it from the
 * client's own listener. Meanwhile the test thread pumps the message loop until the flow's
 * callback has filled a FlowOutcome. The browser thread writes fixture members without a lock, so
 * tests read them after joining it or after seeing browserDone. The last two tests call the PKCE
 * and redirect parsing code directly, without a flow.
 */
#include "support/CatalogueRig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace tqtest;
using FlowResult = t3k::Client::FlowResult;

namespace
{
struct Address
{
    int port = 0;
    std::string target; // path and query
};

Address split(const juce::String& address)
{
    const auto rest = address.fromFirstOccurrenceOf("http://127.0.0.1:", false, false);
    return { rest.upToFirstOccurrenceOf("/", false, false).getIntValue(),
             rest.fromFirstOccurrenceOf("/", true, false).toStdString() };
}

// Gives the value of the first Location line, whatever its case, or an empty string when there is
// none. Cutting at the first colon only keeps the colons inside the address itself.
juce::String locationOf(const std::string& answer)
{
    for (const auto& line : juce::StringArray::fromLines(juce::String(answer)))
        if (line.startsWithIgnoreCase("Location:"))
            return line.fromFirstOccurrenceOf(":", false, false).trim();
    return {};
}

// Collects what a flow reports. The result starts as ok, so it means nothing until called is true;
// toneId starts at -1, so a reported 0 can be told from no report.
struct FlowOutcome
{
    bool called = false;
    FlowResult result = FlowResult::ok;
    int toneId = -1;
    juce::String text;

    // The returned function keeps a pointer to this object, which therefore has to stay alive and
    // in place while the flow can still report.
    t3k::Client::FlowCallback callback()
    {
        return [this](FlowResult r, int id, juce::String t) {
            called = true;
            result = r;
            toneId = id;
            text = std::move(t);
        };
    }
};
} // namespace

// Fixture that swaps the client's browser for a thread of its own. A test makes the client, starts
// a flow and may set follow or followTwiceWithoutState first to change what that browser does with
// the redirect.
class SignIn : public CatalogueTest
{
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        // The browser: on its own thread it asks the service for the authorisation page,
        // which answers with the redirect, and follows that to the listener.
        t3k::Client::testSwitches().openBrowser = [this](const juce::String& address) {
            // Set on the thread that calls openBrowser, before the browser thread exists, so an
            // empty value proves that no browser was asked for.
            opened = address;
            // Assigning to a std::thread that is still joinable ends the program, so the thread of
            // an earlier flow is joined first.
            joinBrowser();
            browser = std::thread([this, address] {
                const auto page = split(address);
                const auto answer = rawHttp(page.port, get(page.target));
                redirect = locationOf(answer);
                // With follow off the redirect is only recorded. The flow then stays pending, and
                // the test can send the redirect itself.
                if (follow && redirect.isNotEmpty())
                {
                    const auto to = split(redirect);
                    listenerAnswer = rawHttp(to.port, get(to.target));
                    if (followTwiceWithoutState)
                    {
                        // Renaming the parameter turns "&state=abc" into "&was=abc": the second
                        // request still carries the code but no state.
                        const auto second = juce::String(to.target).replace("&state=", "&was=");
                        secondAnswer = rawHttp(to.port, get(second.toStdString()));
                    }
                }
                // Set last, so whoever sees true can also read the strings written above.
                browserDone = true;
            });
            // Reports success to the client at once, while the page is still being fetched on the
            // other thread.
            return true;
        };
    }

    void TearDown() override
    {
        // The thread uses members of this fixture, so it has to end before the base class takes
        // its parts down.
        joinBrowser();
        CatalogueTest::TearDown();
    }

    // Does nothing when no thread was started or it is already joined, so callers need not keep
    // track.
    void joinBrowser()
    {
        if (browser.joinable())
            browser.join();
    }

    /** Makes the client and starts a flow whose browser asks for the redirect but does not
        follow it; the listener's port. */
    int startWaiting(FlowOutcome& outcome)
    {
        follow = false;
        makeClient();
        client->startFlow({}, {}, outcome.callback());
        // Once the thread has ended, redirect is complete and the caller may read it.
        joinBrowser();
        return client->listenerPort();
    }

    // Drives one flow to its callback and returns what it reported. The client must exist already;
    // the browser's results are left in the fixture members.
    FlowOutcome run(const juce::String& prompt = {}, const juce::String& gears = {})
    {
        FlowOutcome outcome;
        browserDone = false;
        client->startFlow(prompt, gears, outcome.callback());
        EXPECT_TRUE(pumpUntil([&] { return outcome.called; }));
        // The callback can arrive while the browser thread is still reading the listener's answer;
        // after the join listenerAnswer belongs to this flow.
        joinBrowser();
        return outcome;
    }

    juce::String opened;
    juce::String redirect;
    std::string listenerAnswer;
    std::string secondAnswer;
    // Read by the browser thread too, so change it only while no such thread runs.
    bool follow = true;
    bool followTwiceWithoutState = false;
    std::atomic<bool> browserDone { false };
    std::thread browser;
};

TEST_F(SignIn, RedeemsTheCodeAndReportsTheChosenEntry)
{
    struct Case
    {
        const char* name;
        std::map<juce::String, juce::String> extra;
        // The number the callback must report; 0 means that no entry was chosen.
        int toneId;
    };
    // A code outweighs the cancel mark: the third case still signs in, but its tone_id 55 is
    // dropped and 0 reported.
    const Case cases[] = {
        { "plain", {}, 0 },
        { "entry chosen", { { "tone_id", "123" } }, 123 },
        { "cancelled with a code", { { "canceled", "true" }, { "tone_id", "55" } }, 0 },
    };
    makeClient();
    int redeemed = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Drops the tokens of the case before, so that being signed in below is the work of this
        // case.
        client->setTokens({}, false);
        fake.redirectExtra = c.extra;
        const auto outcome = run();
        EXPECT_EQ(outcome.result, FlowResult::ok) << outcome.text;
        EXPECT_EQ(outcome.toneId, c.toneId);
        // The count runs on over the cases, so it must be 1, 2 and 3: one redemption for each
        // flow.
        EXPECT_EQ(fake.redeemCount(), ++redeemed);
        EXPECT_TRUE(client->isSignedIn());
        EXPECT_EQ(client->userName(), "Tina Tester");
        EXPECT_EQ(client->listenerPort(), 0) << "the listener stops after an accepted redirect";
        EXPECT_EQ(juce::String(listenerAnswer).upToFirstOccurrenceOf("\r\n", false, false), "HTTP/1.1 200 OK");
        EXPECT_TRUE(juce::String::fromUTF8(listenerAnswer.c_str()).contains("<h1>Angemeldet</h1>"));
    }
    pumpFor(20);
    EXPECT_EQ(setting("t3kUser"), "Tina Tester");
    EXPECT_TRUE(StoreState::get().read().contains("access-"));

    // The first request of the whole test, that is the authorisation page of the "plain" case. The
    // key lists are compared in order, so moving a parameter in the client breaks this check.
    const auto request = fake.requests().front();
    EXPECT_EQ(request.path, "/api/v1/oauth/authorize");
    EXPECT_EQ(request.queryKeys(), juce::StringArray({ "client_id", "redirect_uri", "response_type", "code_challenge",
                                                       "code_challenge_method", "state", "locale" }));
    EXPECT_TRUE(request.param("redirect_uri").startsWith("http://127.0.0.1:"));
    EXPECT_TRUE(request.param("redirect_uri").endsWith("/callback"));
    EXPECT_EQ(request.param("state").length(), 22);
    EXPECT_EQ(request.param("locale"), "de");
}

// A prompt adds prompt, preview, gears, format and architecture between state and locale. The
// format follows from the gear: "cab" asks for "ir".
TEST_F(SignIn, CatalogueSearchAsksForThePickerWithItsGear)
{
    makeClient();
    EXPECT_EQ(run("select_tone", "cab").result, FlowResult::ok);
    const auto request = fake.requests().front();
    EXPECT_EQ(request.queryKeys(), juce::StringArray({ "client_id", "redirect_uri", "response_type", "code_challenge",
                                                       "code_challenge_method", "state", "prompt", "preview", "gears",
                                                       "format", "architecture", "locale" }));
    EXPECT_EQ(request.param("format"), "ir");
    EXPECT_EQ(request.param("preview"), "true");
    EXPECT_EQ(request.param("architecture"), "2");
}

TEST_F(SignIn, RedirectsThatDoNotCompleteEndTheFlowWithoutRedeeming)
{
    struct Case
    {
        const char* name;
        std::map<juce::String, juce::String> extra;
        // Parameters the fake leaves out of its redirect. Without this the code would be there,
        // and a cancelled redirect with a code counts as a sign-in.
        std::vector<juce::String> drop;
        FlowResult result;
        const char* text;
    };
    // A plain cancel has no text, an error passes on the service's own word, and a redirect with
    // neither gets a message from the client.
    const Case cases[] = {
        { "cancelled", { { "canceled", "true" } }, { "code" }, FlowResult::cancelled, "" },
        { "error", { { "error", "access_denied" } }, { "code" }, FlowResult::failed, "access_denied" },
        { "no code", {}, { "code" }, FlowResult::failed, "TONE3000 hat keinen Code geschickt." },
    };
    makeClient();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fake.redirectExtra = c.extra;
        fake.redirectDrop = c.drop;
        const auto outcome = run();
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(outcome.toneId, 0);
        EXPECT_EQ(client->listenerPort(), 0);
    }
    // Checked once after the loop, so it covers all three cases together.
    EXPECT_EQ(fake.redeemCount(), 0);
    EXPECT_FALSE(client->isSignedIn());
}

TEST_F(SignIn, CallbacksWithoutThePendingStateGet400AndTheSignInGoesOn)
{
    FlowOutcome outcome;
    const int port = startWaiting(outcome);
    ASSERT_GT(port, 0);
    // The recorded redirect holds the state this flow is waiting for, which the made-up targets
    // below do not.
    const auto real = split(redirect).target;
    ASSERT_FALSE(real.empty());
    // Compared as a whole, so the refusal must not carry a body or further headers that say why.
    const std::string badRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // Any local program can reach the port; none of these may end or redeem the sign-in.
    for (const char* target : { "/callback?state=guess", "/callback?state=guess&code=code-1", "/callback?code=code-1",
                                "/callback", "/callback?error=access_denied&state=" })
    {
        SCOPED_TRACE(target);
        EXPECT_EQ(rawHttp(port, get(target)), badRequest);
    }
    // Had one of the requests posted a result, the callback would need the message loop to run
    // before it showed.
    pumpFor(50);
    EXPECT_FALSE(outcome.called);
    EXPECT_TRUE(client->isFlowPending());
    EXPECT_EQ(client->listenerPort(), port);

    std::string second;
    // The requests block until they are answered, so they run on their own thread while this one
    // pumps messages.
    std::thread browserTab([&] {
        listenerAnswer = rawHttp(port, get(real));
        // The state is good for one redirect: the same one again is not accepted.
        second = rawHttp(port, get(real));
    });
    const bool done = pumpUntil([&] { return outcome.called; });
    // Joined before the assertion: a failing ASSERT returns from the test, and destroying a
    // joinable thread would end the program.
    browserTab.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(outcome.result, FlowResult::ok) << outcome.text;
    EXPECT_EQ(juce::String(listenerAnswer).upToFirstOccurrenceOf("\r\n", false, false), "HTTP/1.1 200 OK");
    // An accepted redirect stops the listener, so the repeat either finds nobody to answer it or
    // is refused; which of the two depends on timing.
    EXPECT_TRUE(second.empty() || second == badRequest);
    // Leaves time for a second redemption to turn up before the count is checked.
    pumpFor(100);
    EXPECT_EQ(fake.redeemCount(), 1);
}

TEST_F(SignIn, IdleLocalConnectionsDoNotHoldUpTheRedirect)
{
    // A long connection limit: the idle connections are not simply timed out one by one.
    t3k::Client::testSwitches().connectionLimitMs = 60000;
    FlowOutcome outcome;
    const int port = startWaiting(outcome);
    ASSERT_GT(port, 0);
    // More than the listener keeps open at once, each connected and silent.
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i)
        idle.push_back(connectTo(port));
    std::thread browserTab([this, port] { listenerAnswer = rawHttp(port, get(split(redirect).target)); });
    // The wait of 15 seconds is far below the 60 second limit set above, so a listener that had to
    // wait for even one idle connection to time out would fail here.
    const bool done = pumpUntil([&] { return outcome.called; }, 15000);
    browserTab.join();
    // A connection that could not be made has left a negative number in the list, which must not
    // be closed.
    for (const int fd : idle)
        if (fd >= 0)
            ::close(fd);
    ASSERT_TRUE(done);
    EXPECT_EQ(outcome.result, FlowResult::ok) << outcome.text;
    EXPECT_EQ(juce::String(listenerAnswer).upToFirstOccurrenceOf("\r\n", false, false), "HTTP/1.1 200 OK");
}

TEST_F(SignIn, WithoutAClientKeyItSaysWhatIsMissingAndOpensNoBrowser)
{
    writeSetting(t3k::Client::clientKeyKey, {});
    fake.on("GET", "/api/v1/tones/latest", [](const FakeTone3000::Request&) {
        return FakeTone3000::Reply::json(R"({"data":[{"id":5,"title":"Plexi"}]})");
    });
    makeClient();
    // The missing key has to stop the plain sign-in and the catalogue search alike, before a
    // listener or a browser is started.
    for (const char* prompt : { "", "select_tone" })
    {
        SCOPED_TRACE(prompt);
        const auto outcome = run(prompt);
        EXPECT_EQ(outcome.result, FlowResult::failed);
        EXPECT_EQ(outcome.text, juce::String::fromUTF8(
                                    "Die Anmeldung bei TONE3000 braucht den Schl\xc3\xbcssel, den der Dienst vergibt: "
                                    "t3kClientKey in den Einstellungen (siehe README)."));
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_EQ(client->listenerPort(), 0);
        EXPECT_FALSE(client->isFlowPending());
    }
    // No request at all has reached the service, not even for the authorisation page.
    EXPECT_TRUE(fake.requests().empty());

    // Browsing needs no key.
    Result<t3k::ToneList> list;
    client->list(t3k::ListKind::latest, {}, {}, 1, list.callback());
    ASSERT_TRUE(list.wait());
    EXPECT_TRUE(list.ok) << list.error;
    ASSERT_EQ(list.value.tones.size(), 1);
    EXPECT_EQ(list.value.tones[0].title, "Plexi");
}

TEST_F(SignIn, OtherRequestsGet404AndLeaveTheFlowPending)
{
    FlowOutcome outcome;
    const int port = startWaiting(outcome);
    ASSERT_GT(port, 0);
    EXPECT_EQ(rawHttp(port, get("/favicon.ico")),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The path is right but the method is not GET, so this gets 404 and not the 400 of a callback
    // with a bad state.
    EXPECT_EQ(juce::String(rawHttp(port, "POST /callback?code=x HTTP/1.1\r\nContent-Length: 0\r\n\r\n"))
                  .upToFirstOccurrenceOf("\r\n", false, false),
              "HTTP/1.1 404 Not Found");
    // A request that never ends its head is still answered once reading stops.
    const auto longAnswer = rawHttp(port, "GET /elsewhere?" + std::string(20000, 'a'));
    EXPECT_EQ(juce::String(longAnswer).upToFirstOccurrenceOf("\r\n", false, false), "HTTP/1.1 404 Not Found");
    pumpFor(50);
    EXPECT_FALSE(outcome.called);
    EXPECT_TRUE(client->isFlowPending());

    client->cancelFlow();
    // Checked without pumping: cancelFlow runs the callback before it returns.
    EXPECT_TRUE(outcome.called);
    EXPECT_EQ(outcome.result, FlowResult::cancelled);
    EXPECT_EQ(client->listenerPort(), 0);
}

TEST_F(SignIn, ListenerSocketIsNotInheritedByPrograms)
{
    FlowOutcome outcome;
    const int port = startWaiting(outcome);
    int found = 0;
    // On Linux this directory has one entry for each open descriptor of the process, named after
    // its number.
    for (const auto& entry :
         juce::File("/proc/self/fd").findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
    {
        const int fd = entry.getFileName().getIntValue();
        sockaddr_in address {};
        socklen_t length = sizeof(address);
        // The call fails for descriptors that are not sockets. Comparing the local port leaves out
        // the peer's end of a connection, while one accepted by the listener would match and be
        // checked as well.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET
            && ntohs(address.sin_port) == port)
        {
            ++found;
            // With this flag set the system closes the descriptor when the process starts another
            // program, so that program cannot hold the port open.
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        }
    }
    // Without a match the loop would have checked nothing and the test would pass for no reason.
    EXPECT_GE(found, 1);
    client->cancelFlow();
}

TEST_F(SignIn, SecondFlowCancelsTheFirst)
{
    follow = false;
    makeClient();
    FlowOutcome first, second;
    client->startFlow({}, {}, first.callback());
    // The first browser thread reads follow, so it has to end before the flag changes.
    joinBrowser();
    follow = true;
    client->startFlow({}, {}, second.callback());
    EXPECT_TRUE(first.called) << "the first callback runs before the new flow starts";
    EXPECT_EQ(first.result, FlowResult::cancelled);
    ASSERT_TRUE(pumpUntil([&] { return second.called; }));
    EXPECT_EQ(second.result, FlowResult::ok);
}

TEST_F(SignIn, TwoQueuedRedirectsRedeemOnce)
{
    followTwiceWithoutState = true;
    makeClient();
    FlowOutcome outcome;
    client->startFlow({}, {}, outcome.callback());
    // Both redirects reach the listener before the message loop sees the first.
    while (!browserDone)
        juce::Thread::sleep(5);
    ASSERT_TRUE(pumpUntil([&] { return outcome.called; }));
    pumpFor(200);
    EXPECT_EQ(outcome.result, FlowResult::ok);
    EXPECT_EQ(fake.redeemCount(), 1);
    // Counts the requests as well as the redemptions, so a second attempt that the service turned
    // down would also show.
    EXPECT_EQ(fake.count("POST", "/api/v1/oauth/token"), 1);
}

TEST_F(SignIn, ATricklingConnectionDoesNotBlockTheRedirect)
{
    t3k::Client::testSwitches().connectionLimitMs = 1000;
    FlowOutcome outcome;
    const int port = startWaiting(outcome);
    std::atomic<bool> stop { false };
    // One byte every 300 ms would keep a listener without a limit busy for a minute.
    std::thread drip([port, &stop] {
        const int fd = connectTo(port);
        for (int i = 0; i < 200 && !stop; ++i)
        {
            // Once the listener has closed the connection, a plain send would raise SIGPIPE and
            // end the test program. With MSG_NOSIGNAL it returns an error, which ends the loop.
            if (::send(fd, "G", 1, MSG_NOSIGNAL) <= 0)
                break;
            juce::Thread::sleep(300);
        }
        ::close(fd);
    });
    // Gives the trickling connection time to arrive first, so the redirect really comes in behind
    // it.
    juce::Thread::sleep(100);
    std::thread real([this, port] { listenerAnswer = rawHttp(port, get(split(redirect).target)); });
    const bool done = pumpUntil([&] { return outcome.called; }, 15000);
    // Set before the join; otherwise the join could last until all 200 bytes were sent, about 60
    // seconds.
    stop = true;
    drip.join();
    real.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(outcome.result, FlowResult::ok);
}

TEST_F(SignIn, FailuresOfBrowserTokenEndpointAndTime)
{
    makeClient();
    t3k::Client::testSwitches().openBrowser = [](const juce::String&) { return false; };
    auto outcome = run();
    EXPECT_EQ(outcome.result, FlowResult::failed);
    EXPECT_EQ(outcome.text, "Der Browser ließ sich nicht öffnen.");
    EXPECT_EQ(client->listenerPort(), 0);

    // This browser claims to have opened but requests nothing, so only the time limit can end the
    // flow. Running out of time is reported as cancelled, not as failed.
    t3k::Client::testSwitches().openBrowser = [](const juce::String&) { return true; };
    t3k::Client::testSwitches().flowTimeoutMs = 200;
    outcome = run();
    EXPECT_EQ(outcome.result, FlowResult::cancelled);
    EXPECT_EQ(client->listenerPort(), 0);
    client.reset();

    // Puts the fixture's own browser back in place of the stubs. The old client is destroyed
    // first.
    SetUp();
    fake.tokenStatus = 500;
    makeClient();
    outcome = run();
    EXPECT_EQ(outcome.result, FlowResult::failed);
    EXPECT_EQ(outcome.text, "Fehler von TONE3000 (500): refused by the fake");
    EXPECT_FALSE(client->isSignedIn());
}

TEST_F(SignIn, TokenRepliesThatSignNobodyInFailTheFlowAndSendTheCodeNowhereElse)
{
    struct Case
    {
        const char* name;
        int status;
        juce::String body;
        const char* text;
    };
    // By the HTTP standard 307 and 308 repeat the same method and body at the new address, so
    // following one would hand the code and verifier to another server. Among the token cases, the
    // JSON escapes \r\n turn into a real line break, "r r" fails because a space is not a visible
    // character, and 1 << 20 is 1048576 characters against the cap of 8192.
    const Case cases[] = {
        { "307 to another origin", 307, "", "Kein Zugriff auf diesen Inhalt." },
        { "308 to another origin", 308, "", "Kein Zugriff auf diesen Inhalt." },
        { "200 without a token", 200, "{}", "Fehler von TONE3000 (200)" },
        { "200 with an empty token", 200, R"({"access_token":"","refresh_token":"r"})", "Fehler von TONE3000 (200)" },
        { "200 not json", 200, "<html>", "Fehler von TONE3000 (200)" },
        // A token is a text of visible ASCII of at most 8192 characters, or the exchange failed.
        { "200 with false as the token", 200, R"({"access_token":false})", "Fehler von TONE3000 (200)" },
        { "200 with a number as the token", 200, R"({"access_token":7})", "Fehler von TONE3000 (200)" },
        { "200 with a line break in the token", 200, R"({"access_token":"a\r\nX-Injected: yes"})",
          "Fehler von TONE3000 (200)" },
        { "200 with a megabyte token", 200, "{\"access_token\":\"" + juce::String::repeatedString("a", 1 << 20) + "\"}",
          "Fehler von TONE3000 (200)" },
        { "200 with a refresh token that is no token", 200, R"({"access_token":"a","refresh_token":"r r"})",
          "Fehler von TONE3000 (200)" },
        // A NUL would end a juce::String: "A" is a token, "A\u0000B" is none.
        { "200 with a NUL in the token", 200, R"({"access_token":"A\u0000B","refresh_token":"r"})",
          "Fehler von TONE3000 (200)" },
        { "200 with a NUL in the refresh token", 200, R"({"access_token":"a","refresh_token":"r\u0000s"})",
          "Fehler von TONE3000 (200)" },
    };
    // A second server on a port of its own, and so another origin; it records whatever reaches it.
    FakeTone3000 other;
    makeClient();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The handler refers to the case of this round, so it is installed anew for each one.
        fake.on("POST", "/api/v1/oauth/token", [&c, &other](const FakeTone3000::Request&) {
            auto r = FakeTone3000::Reply::json(c.body, c.status);
            if (c.status != 200)
                r.headers.push_back({ "Location", other.base() + "/api/v1/oauth/token" });
            return r;
        });
        // Makes the counts below apply to this case alone.
        fake.clearRequests();
        const auto outcome = run();
        EXPECT_EQ(outcome.result, FlowResult::failed);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_TRUE(other.requests().empty()) << "neither the code nor its verifier left the service";
        EXPECT_EQ(fake.count("POST", "/api/v1/oauth/token"), 1);
        // The reply is turned down before its token is used, even for a user lookup.
        EXPECT_EQ(fake.count("GET", "/api/v1/user"), 0);
        // Tokens that were stored late would show up in the store after this.
        pumpFor(50);
        EXPECT_FALSE(client->isSignedIn());
        EXPECT_TRUE(StoreState::get().read().isEmpty());
    }
}

TEST_F(SignIn, ATokenAtTheLengthCapIsTakenAndAnEndlessLifetimeIsBounded)
{
    const auto longest = juce::String::repeatedString("a", 8192);
    fake.on("POST", "/api/v1/oauth/token", [&](const FakeTone3000::Request&) {
        // A lifetime of 1e300 seconds is beyond every integer type, so it has to be bounded before
        // it is converted.
        return FakeTone3000::Reply::json("{\"access_token\":\"" + longest
                                         + "\",\"refresh_token\":\"r\",\"expires_in\":1e300}");
    });
    makeClient();
    const auto outcome = run();
    EXPECT_EQ(outcome.result, FlowResult::ok) << outcome.text;
    pumpFor(50);
    EXPECT_TRUE(client->isSignedIn());
    const auto stored = juce::JSON::parse(StoreState::get().read());
    EXPECT_EQ(stored["access_token"].toString(), longest);
    // A year is 31536000000 milliseconds, more than 32 bits hold, so the first factor is widened
    // before multiplying. The exact match needs a clock that stands still between the token reply
    // and this line.
    EXPECT_EQ(static_cast<juce::int64>(stored["expires_at"]), clock.load() + (juce::int64) 365 * 24 * 3600 * 1000)
        << "a lifetime past a year is taken as a year";
}

TEST_F(SignIn, ASignOutWhileTheSignInRunsEndsItSignedOut)
{
    struct Case
    {
        const char* name;
        const char* heldAt; // the request running when the user signs out
    };
    const Case cases[] = {
        { "during the token request", "/api/v1/oauth/token" },
        { "during the user lookup", "/api/v1/user" },
    };
    makeClient();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts each case signed in, so the sign-out must also clear the earlier tokens and name,
        // not just stop the new ones.
        signIn();
        writeSetting("t3kUser", "Tina Tester");
        fake.holdAt(c.heldAt);
        FlowOutcome outcome;
        client->startFlow({}, {}, outcome.callback());
        // One request waiting at the gate proves that the flow has reached the step named by the
        // case; signing out sooner would test something else.
        ASSERT_TRUE(pumpUntil([this] { return fake.waitingAtGate() == 1; }));
        client->setTokens({}, true);
        // Opened after the sign-out, so the service's answer reaches a flow that is already out of
        // date.
        fake.openGate();
        // The flow's last word comes after everything it posted before.
        ASSERT_TRUE(pumpUntil([&] { return outcome.called; }));
        joinBrowser();
        EXPECT_EQ(outcome.result, FlowResult::cancelled) << "no \"Angemeldet.\" after a sign-out";
        EXPECT_FALSE(client->isSignedIn());
        EXPECT_TRUE(client->userName().isEmpty());
        EXPECT_TRUE(StoreState::get().read().isEmpty());
        EXPECT_TRUE(setting("t3kUser").isEmpty());
    }
    // The sign-out ended only the flows begun before it.
    const auto outcome = run();
    EXPECT_EQ(outcome.result, FlowResult::ok) << outcome.text;
    EXPECT_TRUE(client->isSignedIn());
    EXPECT_TRUE(StoreState::get().read().contains("access-"));
}

TEST_F(SignIn, ACancelWhileTheSignInRunsSignsNobodyIn)
{
    struct Case
    {
        const char* name;
        const char* heldAt; // the request running when the user cancels
        bool signedInBefore;
    };
    const Case cases[] = {
        { "during the token request", "/api/v1/oauth/token", false },
        { "during the user lookup", "/api/v1/user", false },
        { "during the token request of a second sign-in", "/api/v1/oauth/token", true },
        { "during the user lookup of a second sign-in", "/api/v1/user", true },
    };
    makeClient();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears what the sign-in at the end of the previous round left behind.
        client->setTokens({}, false);
        writeSetting("t3kUser", {});
        juce::String before;
        if (c.signedInBefore)
        {
            before = signIn();
            writeSetting("t3kUser", "Erik Earlier");
        }
        // What the cancelled flow has to leave untouched, or put back; it is compared again after
        // the gate opens.
        const auto storedBefore = StoreState::get().read();
        const auto userBefore = setting("t3kUser");
        const auto redeemsBefore = fake.redeemCount();
        // Delivers change messages left over from the preparation before the counter listens, so
        // that it counts only those of the flow.
        client->dispatchPendingMessages();
        ChangeCounter changes;
        client->addChangeListener(&changes);
        fake.holdAt(c.heldAt);
        FlowOutcome outcome;
        client->startFlow({}, {}, outcome.callback());
        ASSERT_TRUE(pumpUntil([this] { return fake.waitingAtGate() == 1; }));
        client->cancelFlow();
        EXPECT_TRUE(outcome.called);
        EXPECT_EQ(outcome.result, FlowResult::cancelled);
        fake.openGate();
        joinBrowser();
        // The code is redeemed at the service even though the flow was cancelled; waiting for that
        // makes sure the late reply has something to bring.
        ASSERT_TRUE(pumpUntil([&] { return fake.redeemCount() == redeemsBefore + 1 && fake.waitingAtGate() == 0; }));
        if (juce::String(c.heldAt) == "/api/v1/user")
        {
            // The new tokens were in memory for the lookup; the flow's last step puts the
            // earlier state back and says so, as a finished sign-in would say it signed in.
            EXPECT_TRUE(pumpUntil([&] { return changes.count > 0; }));
        }
        else
        {
            // Nothing marks the end of a redemption cancelled before its tokens came, so this
            // waits for any trace of it.
            const auto leaked = [&] {
                return client->isSignedIn() != c.signedInBefore || client->accessToken(false) != before
                       || StoreState::get().read() != storedBefore || setting("t3kUser") != userBefore
                       || client->userName().isNotEmpty();
            };
            // Returns early only when something leaked; when all is well it takes the full second.
            EXPECT_FALSE(pumpUntil(leaked, 1000));
        }
        // The counter lives for one round only, and the sign-in below would notify it too.
        client->removeChangeListener(&changes);
        EXPECT_EQ(client->isSignedIn(), c.signedInBefore);
        EXPECT_EQ(client->accessToken(false), before);
        EXPECT_EQ(StoreState::get().read(), storedBefore);
        EXPECT_EQ(setting("t3kUser"), userBefore);
        // The stored name may be "Erik Earlier", but the name held in memory has to be empty, so
        // the name looked up by the cancelled flow was dropped.
        EXPECT_TRUE(client->userName().isEmpty());

        // The cancel ended only its own flow: the next sign-in goes through.
        const auto next = run();
        EXPECT_EQ(next.result, FlowResult::ok) << next.text;
        EXPECT_TRUE(client->isSignedIn());
        // When nobody was signed in before, this compares with an empty string and so also proves
        // that there is a token.
        EXPECT_NE(client->accessToken(false), before);
        EXPECT_TRUE(StoreState::get().read().contains(client->accessToken(false)));
        EXPECT_EQ(client->userName(), "Tina Tester");
        EXPECT_EQ(setting("t3kUser"), "Tina Tester");
    }
}

TEST(Pkce, MatchesTheReferenceAndHasTheRightShape)
{
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(t3k::oauth::challengeFor("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    std::set<juce::String> seen;
    for (int i = 0; i < 50; ++i)
    {
        const auto p = t3k::oauth::Pkce::create();
        // 32 bytes make 43 characters in base64url without padding, since 256 bits at 6 a
        // character come to 42.7. It is also the shortest verifier RFC 7636 allows.
        EXPECT_EQ(p.verifier.length(), 43);
        EXPECT_EQ(p.state.length(), 22);
        EXPECT_TRUE(p.verifier.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"));
        EXPECT_EQ(p.challenge, t3k::oauth::challengeFor(p.verifier));
        seen.insert(p.verifier);
    }
    // A set drops repeats, so 50 entries mean that no verifier came up twice.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(RedirectQuery, ParsesLikeTheBrowserSendsIt)
{
    // "%2B" stays a plus while a bare "+" becomes a space, so the code reads "a+b c". The number
    // ends at the first letter, "TRUE" in capitals does not count as cancelled, and everything
    // from "#" on is ignored, including the second code.
    const auto c = t3k::oauth::Callback::parse(
        "/callback?code=a%2Bb+c&state=s%C3%A4&tone_id=12abc&canceled=TRUE&error=#frag&code=x");
    EXPECT_EQ(c.code, "a+b c");
    EXPECT_EQ(c.state, juce::String::fromUTF8("s\xc3\xa4"));
    EXPECT_EQ(c.toneId, 12);
    EXPECT_FALSE(c.canceled);
    EXPECT_TRUE(c.error.isEmpty());
    // A query without a path or question mark is parsed as well, and of a repeated parameter the
    // last one counts.
    const auto later = t3k::oauth::Callback::parse("code=1&code=2&canceled=true");
    EXPECT_EQ(later.code, "2");
    EXPECT_TRUE(later.canceled);
}
