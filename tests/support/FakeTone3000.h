#pragma once

// A stand-in for the TONE3000 service on 127.0.0.1 with a port the system picks. It serves
// the sign-in endpoints (checking PKCE, the single use of a code and the redirect address),
// the user, lists, entries, model lists, model files and covers that tests set up, and
// records every request. Switches change the status, drop fields, delay, hold requests at
// a gate, redirect to another origin, cut bodies short or send them slowly.
#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tqtest
{
class FakeTone3000
{
public:
    struct Request
    {
        juce::String method;
        juce::String path;
        juce::String query;                           ///< raw, in the order sent
        std::map<juce::String, juce::String> headers; ///< names in lower case
        juce::String body;

        /** The decoded value of a query (GET) or form (POST) parameter. */
        juce::String param(const juce::String& key) const;
        /** The keys of the query in their order. */
        juce::StringArray queryKeys() const;
        juce::String header(const juce::String& name) const;
    };

    struct Reply
    {
        int status = 200;
        juce::MemoryBlock body;
        juce::String contentType = "application/json";
        std::vector<std::pair<juce::String, juce::String>> headers;
        int declaredLength = -1;   ///< Content-Length to claim when it should differ from the body's
        int dripDelayMs = 0;       ///< delay between single bytes of the body
        int delayMs = 0;           ///< delay before the answer
        bool headersFirst = false; ///< `headers` go right after the status line, before the standard ones

        static Reply json(const juce::String& text, int status = 200);
    };

    using Handler = std::function<Reply(const Request&)>;

    FakeTone3000();
    ~FakeTone3000();

    int port() const { return boundPort; }
    /** "http://127.0.0.1:<port>" */
    juce::String base() const;

    /** Answers requests of this method and exact path; replaces a built-in route. */
    void on(const juce::String& method, const juce::String& path, Handler handler);

    std::vector<Request> requests() const;
    int count(const juce::String& method, const juce::String& path) const;
    void clearRequests();

    /** Requests to this path wait at the gate until it opens. */
    void holdAt(const juce::String& path);
    void openGate();
    /** Requests currently waiting at the gate. */
    int waitingAtGate() const { return atGate.load(); }

    // ---- The sign-in side
    juce::String clientKey = "test-client-key";
    std::atomic<int> tokenStatus { 200 }; ///< status of every token reply
    std::atomic<bool> omitRefreshToken { false };
    std::atomic<bool> omitExpiresIn { false };
    std::atomic<int> expiresIn { 3600 };
    juce::String userName = "Tina Tester";
    /** Extra parameters the authorisation redirect carries, or replaces ("state", "code"). */
    std::map<juce::String, juce::String> redirectExtra;
    std::vector<juce::String> redirectDrop; ///< parameters left out of the redirect

    /** A valid access token the fake accepts, as if a sign-in had happened. */
    juce::String issueAccessToken();
    /** The refresh token that belongs to the current sign-in. */
    juce::String currentRefreshToken() const;
    bool isValidAccess(const juce::String& token) const;
    int refreshCount() const { return refreshes.load(); }
    int redeemCount() const { return redeems.load(); }

private:
    void acceptLoop();
    void serve(int connection);
    Reply route(const Request& request);
    Reply token(const Request& request);
    Reply authorize(const Request& request);
    juce::String issue(bool newRefreshToken);

    int listener = -1;
    int boundPort = 0;
    std::atomic<bool> stopping { false };
    std::thread acceptor;
    mutable std::mutex lock;
    std::condition_variable gateChanged;
    std::vector<std::thread> workers;
    std::vector<Request> recorded;
    std::map<juce::String, Handler> routes;
    std::vector<juce::String> gatePaths;
    bool gateOpen = true;
    std::atomic<int> atGate { 0 };

    struct PendingCode
    {
        juce::String challenge;
        juce::String redirectUri;
    };
    std::map<juce::String, PendingCode> codes;
    std::vector<juce::String> accessTokens;
    juce::String refreshToken;
    int serial = 0;
    std::atomic<int> refreshes { 0 };
    std::atomic<int> redeems { 0 };
};
} // namespace tqtest
