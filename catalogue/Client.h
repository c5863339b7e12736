#pragma once

#include "catalogue/CredentialStore.h"
#include "catalogue/Images.h"
#include "catalogue/Records.h"
#include "catalogue/SignIn.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace t3k
{
class StreamRegistry;

/** The one process-wide client of the TONE3000 service: requests with the sign-in tokens,
    the browser sign-in, catalogue lists, entries, downloads and cover pictures. Shared
    through `juce::SharedResourcePointer<t3k::Client>`; built and destroyed on the message
    thread. Sends a change message when the sign-in or the user name changes. */
class Client : public juce::ChangeBroadcaster
{
public:
    struct Tokens
    {
        juce::String access; ///< the bearer token; empty means signed out
        juce::String refresh;
        juce::int64 expiresAt = 0; ///< milliseconds since 1970; 0 means already expired
    };

    /** The longest lifetime a token reply may claim; `expires_in` is bounded to it (a year). */
    static constexpr double maxExpiresInSeconds = 365.0 * 24 * 3600;

    /** The tokens of a token reply (the redemption of a sign-in code, or a refresh): false, the
        exchange failed, unless "access_token" is a token (`http::isToken`) and "refresh_token"
        is missing, null, empty or a token too. "expires_in" counts from `nowMs`, bounded to
        0 … `maxExpiresInSeconds`; an hour when it is not a number. Any thread. */
    static bool tokensFromReply(const juce::var& reply, juce::int64 nowMs, Tokens& tokens);

    /** The tokens as the secret the credential store keeps: one line of JSON by the program's
        writer; empty when they have no such form. Any thread. */
    static juce::String secretOf(const Tokens& tokens);
    /** The latest expiry a stored secret may name, in milliseconds since 1970; one past it is
        taken as this (and one before 1970 as 0). */
    static constexpr juce::int64 maxExpiresAt = 4000000000000000000;
    /** The tokens of a stored secret, as `secretOf` wrote them; signed out (all empty) for a
        secret that holds no token (`http::isToken`) as "access_token" or anything but a token
        or nothing as "refresh_token". An expiry that is no number is 0. Any thread. */
    static Tokens tokensOfSecret(const juce::String& secret);

    /** The result of one request. */
    struct Response
    {
        int status = 0;         ///< HTTP status; 0 when no complete reply arrived
        juce::MemoryBlock body; ///< at most `bodyLimit` bytes
        juce::String error;     ///< a translated text, set only with status 0
        bool cut = false;       ///< the reply was longer than the limit and cut there
    };

    enum class FlowResult : int
    {
        ok = 0,
        cancelled = 1,
        failed = 2
    };

    using FlowCallback = std::function<void(FlowResult, int, juce::String)>;

    /** What a request fetches, which decides how long it may take. */
    enum class Transfer
    {
        reply, ///< a reply of the service: a list, an entry, a model list, a token, the user
        file   ///< a model file or a cover picture, possibly from a file host
    };

    /** Switches only tests set: loopback http, the clock, the browser, the credential store
        and time limits. Set them before a client is built. */
    struct TestSwitches
    {
        std::function<juce::int64()> clock;                           ///< milliseconds since 1970
        std::function<bool(const juce::String& address)> openBrowser; ///< false: the browser failed
        std::function<std::unique_ptr<CredentialStore>()> makeStore;
        int connectTimeoutMs = 20000;
        int flowTimeoutMs = 10 * 60 * 1000;
        int connectionLimitMs = 5000; ///< the longest the listener gives one connection
        juce::int64 bodyLimit = 64 * 1024 * 1024;
        /** The longest one request may take from its start to the last byte, redirects
            included; a reply still coming then ends as broken off. The reply deadline
            also holds for the catalogue's cover pictures. */
        int replyDeadlineMs = 60 * 1000;
        int fileDeadlineMs = 10 * 60 * 1000; ///< 64 MiB at about 110 KiB/s
    };
    static TestSwitches& testSwitches();
    /** Lets http://127.0.0.1 count as an allowed address; tests only. */
    static void allowLoopbackHttp(bool allow);

    Client();
    ~Client() override;

    /** The download folder "TONE3000" in the program's data folder; only named, not created.
        Any thread. */
    static juce::File cacheFolder();

    // ---- Sign-in state (message thread unless noted)
    /** True while an access token is held. Any thread. */
    bool isSignedIn() const;
    /** The signed-in user's display name. Any thread. */
    juce::String userName() const;
    /** Once, after the tokens could not be stored: the text that says the sign-in lasts only
        for this run; empty afterwards and whenever storing worked. */
    juce::String takeStorageWarning();

    // ---- Requests and tokens (pool threads)
    Response send(const juce::URL& url, const juce::String& method, const juce::String& headerLines,
                  const juce::String& body, Transfer transfer = Transfer::reply);
    /** A GET with the sign-in's token, renewed first when it is about to expire, and renewed
        once more after a 401 unless this request already waited for a renewal. Everything,
        waits for a renewal included, ends by the deadline of `transfer`, counted from the call:
        a request still going then ends with status 0. */
    Response authed(const juce::URL& url, bool anonymous, Transfer transfer = Transfer::reply);
    /** The access token, renewed first when it has less than a minute left or when `force` is
        set; empty when signed out. One renewal runs at a time: a caller that comes while one
        runs waits for it and takes its result. */
    juce::String accessToken(bool force);
    /** Replaces the sign-in in memory and in the credential store. Any thread. */
    void setTokens(const Tokens& newTokens, bool notify);
    static juce::String errorText(const Response& response);
    static void logResponse(const juce::String& label, const juce::URL& url, const Response& response);
    /** The service's address of a path beginning with "/api/v1/". */
    juce::URL api(const juce::String& path) const;
    /** The address the client talks to (a setting), without a trailing slash. */
    juce::String baseAddress() const { return base; }

    // ---- Sign-in flow (message thread)
    /** Opens the browser on the service's sign-in and waits for its redirect. Without a client
        key it ends at once as failed, with the text that names the missing key. */
    void startFlow(const juce::String& prompt, const juce::String& gears, FlowCallback callback);
    void finishFlow(FlowResult result, int toneId, const juce::String& text);
    bool isFlowPending() const { return static_cast<bool>(flowCallback); }
    /** The account button's cancel: stops the listener, forgets the pending PKCE values and
        ends the flow as cancelled. */
    void cancelFlow();
    /** The port the sign-in listener is bound to, 0 when it does not listen. */
    int listenerPort() const { return server.getPort(); }

    // ---- Lists, entries, downloads (message thread; results on the message thread)
    void list(ListKind kind, const juce::String& gear, const juce::String& query, int page,
              std::function<void(bool, ToneList, juce::String)> done);
    void tone(int id, std::function<void(bool, Tone, juce::String)> done);
    void models(const Tone& entry, std::function<void(bool, juce::Array<Model>, juce::String)> done);
    /** Where the model's file lies or will lie; only computed. Any thread. */
    static juce::File fileFor(const Tone& entry, const Model& model);
    void download(const Tone& entry, const Model& model, std::function<void(bool, juce::File, juce::String)> done);
    void fetchImage(const juce::String& address, const juce::File& folder);

    /** Posts the callback to the message thread; dropped when no message loop exists. */
    template <typename Value>
    static void deliver(std::function<void(bool, Value, juce::String)> done, bool ok, Value value, juce::String error)
    {
        if (!done)
            return;
        juce::MessageManager::callAsync(
            [done = std::move(done), ok, value = std::move(value), error = std::move(error)]() mutable {
                done(ok, std::move(value), std::move(error));
            });
    }

    /** The settings keys of the service's address and the program's client key. */
    static constexpr const char* baseAddressKey = "t3kBaseAddress";
    static constexpr const char* clientKeyKey = "t3kClientKey";
    static constexpr const char* defaultBaseAddress = "https://www.tone3000.com";

private:
    using Deadline = std::chrono::steady_clock::time_point;
    /** A token for a request, and what became of it. */
    struct Renewal
    {
        juce::String access; ///< empty when signed out
        bool waited = false; ///< a renewal ran (or was waited for) to get it
        bool late = false;   ///< the deadline passed while waiting for a renewal
    };
    struct RefreshRound;

    void loadSignIn();
    Deadline deadlineFor(Transfer transfer) const;
    Response exchange(const juce::URL& url, const juce::String& method, const juce::String& headerLines,
                      const juce::String& body, const juce::String& bearer, Deadline deadline);
    /** The current token, renewed when it is about to expire or when it is `refused` (the one a
        request was just refused with) and still current. */
    Renewal tokenFor(Deadline deadline, const juce::String& refused);
    /** Runs one renewal from `from`, or waits until `deadline` for the one running. */
    Renewal renew(const Tokens& from, Deadline deadline);
    juce::String refreshExchange(const Tokens& from, Deadline deadline);
    /** Puts `next` in place of the sign-in, in memory and in the store, if the sign-in still holds
        the tokens of `expected` (any sign-in when null); false when it no longer does. */
    bool replaceTokensIf(const Tokens* expected, const Tokens& next);
    void stopListening();
    void handleRedirect(const juce::String& query, const juce::String& redirectUri);
    void redeem(const juce::String& code, const juce::String& verifier, const juce::String& redirectUri, int toneId,
                juce::uint32 serial, juce::uint32 era);
    /** The number of sign-outs so far. Any thread. */
    juce::uint32 signOutCount() const;
    /** Ends the flow numbered `serial` if it is still the pending one. Message thread. */
    void finishFlowOf(juce::uint32 serial, FlowResult result, int toneId, const juce::String& text);
    void queue(std::function<void()> job);
    /** Queues a job that downloads a file: those run on their own threads, so a slow file
        host never keeps the window's lists and entries waiting. */
    void queueFile(std::function<void()> job);
    juce::int64 now() const;
    /** Waits while another job writes the same file; false when the job must end. */
    bool claimDownload(const juce::String& path);
    void releaseDownload(const juce::String& path);
    void saveModel(const Tone& entry, const Model& model, const juce::File& file,
                   std::function<void(bool, juce::File, juce::String)> done);

    // Settings, the store and the stream registry come first: every job and the members
    // below use them, so they must outlive all of those.
    juce::String base;
    juce::String clientKey;
    std::unique_ptr<CredentialStore> credentials;
    std::atomic<bool> storeFailed { false };
    std::atomic<bool> storageWarned { false };
    std::unique_ptr<StreamRegistry> streams;
    std::mutex downloadsLock;
    std::condition_variable downloadsChanged;
    std::set<juce::String> downloading;
    juce::uint32 flowSerial = 0;
    juce::uint32 flowEra = 0; ///< the sign-outs before the pending flow began
    struct FlowTimer final : juce::Timer
    {
        std::function<void()> onTime;
        void timerCallback() override
        {
            stopTimer();
            if (onTime)
                onTime();
        }
    };
    std::unique_ptr<FlowTimer> flowTimer; ///< ends a flow whose redirect never came

public:
    /** The cover-picture cache with its own pool "TONE3000 Bilder". */
    Images images;

private:
    juce::ThreadPool pool;
    juce::ThreadPool files;
    mutable juce::CriticalSection tokenLock;
    std::mutex storeLock; ///< keeps a change of the tokens and its write to the store together
    std::mutex refreshMutex;
    std::condition_variable refreshEnded;
    std::shared_ptr<RefreshRound> refreshing; ///< the renewal running now, if any
    Tokens tokens;
    juce::String user;
    /** The sign-outs by `setTokens`, counted under `tokenLock` with the change of the tokens:
        a sign-in flow begun before one ends without signing in, as a renewal does. */
    juce::uint32 signOuts = 0;
    /** The newest flow the user cancelled, under `tokenLock`: it and every flow before it (each
        ended before it began) sign nobody in. */
    juce::uint32 cancelledFlows = 0;
    LoopbackServer server;
    oauth::Pkce pkce;
    FlowCallback flowCallback;

    JUCE_DECLARE_WEAK_REFERENCEABLE(Client)
    JUCE_DECLARE_NON_COPYABLE(Client)
};
} // namespace t3k
