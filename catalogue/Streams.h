#pragma once

#include "catalogue/JsonReader.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace t3k
{
/** The web streams a client's jobs have open, so its destructor can cancel them: a job
    blocked in a slow reply ends at once instead of holding the pool until JUCE kills the
    thread. A stream still open at its deadline is cancelled too, by the registry's own
    watch thread: a reply that trickles in just fast enough for curl's low-speed limit would
    otherwise hold its pool thread for as long as the peer likes. Any thread. */
class StreamRegistry
{
public:
    using Clock = std::chrono::steady_clock;

    StreamRegistry() = default;
    /** Ends the watch thread; every stream must be removed by then. */
    ~StreamRegistry();

    /** False once `cancelAll` ran: the stream must not be opened. */
    bool add(juce::WebInputStream* stream, Clock::time_point deadline);
    void remove(juce::WebInputStream* stream);
    /** Cancels every open stream and refuses new ones. */
    void cancelAll();

private:
    void watch();

    std::mutex lock;
    std::condition_variable changed;
    std::map<juce::WebInputStream*, Clock::time_point> open; ///< each with its deadline
    bool closing = false;
    bool stopping = false;
    std::thread watcher; ///< started with the first stream
};

namespace http
{
struct Reply
{
    int status = 0; ///< 0 when no complete reply arrived
    juce::MemoryBlock body;
    bool cut = false;     ///< more than `limit` bytes came; the body holds the first `limit`
    bool refused = false; ///< the address is not one the client may fetch
    juce::StringPairArray headers;
};

/** One blocking request on the calling thread. A reply that broke off (a stream error, or
    fewer bytes than its Content-Length) reports status 0 with an empty body; so does a
    request whose pool job was asked to exit, and one not complete by `deadline`, all
    redirects included. At most `limit` bytes are kept. Up to `maxRedirects` redirects are
    followed, each to an allowed address only (else the reply is `refused`).
    `headerLines` are the program's own fixed lines ("Name: value", separated by CR LF); lines
    holding anything but visible ASCII and blanks, or an Authorization line, make the request
    `refused` unsent. The sign-in's token comes apart as `bearer` and goes out only when it is a
    token (`isToken`), as "Authorization: Bearer", and only while the hops stay on the first
    address's origin. A request body never follows a redirect elsewhere either: a 307 or 308
    that would carry it there is `refused`. */
Reply request(StreamRegistry& registry, const juce::URL& url, const juce::String& method,
              const juce::String& headerLines, const juce::String& body, const juce::String& bearer,
              int connectTimeoutMs, juce::int64 limit, StreamRegistry::Clock::time_point deadline);

/** `request` without a token, ending `deadlineMs` after its start. */
Reply request(StreamRegistry& registry, const juce::URL& url, const juce::String& method,
              const juce::String& headerLines, const juce::String& body, int connectTimeoutMs, juce::int64 limit,
              int deadlineMs);

/** The longest token the client takes, in characters. Real access and refresh tokens are a
    few hundred; a signed token with many claims stays within a few kilobytes. */
constexpr int maxTokenLength = 8192;

/** A text that may serve as a token: 1 to `maxTokenLength` characters of visible ASCII (no
    blank, no control character), so it can never break a header line. */
bool isToken(const juce::String& text);

/** The most redirects one request follows. */
constexpr int maxRedirects = 5;

/** A status that sends the request on to the reply's Location. */
bool isRedirect(int status);

/** The scheme, host and port of an address in lower case, with the scheme's default port;
    empty for an address without a host or with user information. */
juce::String originOf(const juce::String& address);

/** Where a redirect's Location leads from the address that answered it: an absolute address
    as it is, otherwise relative to that address. */
juce::String resolveLocation(const juce::String& from, const juce::String& location);

/** A 2xx status. */
inline bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

/** A reply's body as JSON through the one bounded reader; void when it is none. */
inline juce::var parseBody(const juce::MemoryBlock& body)
{
    return json::read(body.getData(), body.getSize());
}

/** Form fields as an application/x-www-form-urlencoded body. */
juce::String formEncode(std::initializer_list<std::pair<const char*, juce::String>> pairs);
} // namespace http
} // namespace t3k
