/*
 * Provides the parts of a browser sign-in: the PKCE values, a parser for the redirect's query and
 * a small HTTP listener on the loopback interface that receives the redirect. `listen` must
 * succeed before the thread runs; `run` then gathers requests and gives each finished one to
 * `handle`. Only a GET of /callback carrying the state set through `expectState` reaches the
 * handler, and that call happens later on the message thread. `handlerLock` guards the handler and
 * the expected state, while the socket is exchanged atomically so that `stopListening` can take it
 * from the running loop.
 */
#include "catalogue/SignIn.h"

#include "base/I18n.h"
#include "base/platform/Platform.h"

#include <juce_cryptography/juce_cryptography.h>
#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace t3k
{
namespace oauth
{
// Base64 in the alphabet that needs no escaping in an address, without padding: 32 bytes give 43
// characters, 16 bytes give 22.
juce::String base64Url(const void* bytes, size_t size)
{
    return juce::Base64::toBase64(bytes, size)
        .replaceCharacter('+', '-')
        .replaceCharacter('/', '_')
        .removeCharacters("=");
}

juce::String challengeFor(const juce::String& verifier)
{
    // PKCE hashes the verifier's text, not the random bytes behind it, and encodes the raw 32-byte
    // digest rather than its hex form.
    const auto digest = juce::SHA256(verifier.toUTF8()).getRawData();
    return base64Url(digest.getData(), digest.getSize());
}

namespace
{
juce::String randomUrlSafe(size_t n)
{
    juce::HeapBlock<unsigned char> bytes(n);
    // On failure the block holds no random data, so nothing of it may be used; the empty text
    // tells `create` to give up.
    if (!tq::platform::secureRandomBytes(bytes.get(), n))
        return {};
    return base64Url(bytes.get(), n);
}
} // namespace

Pkce Pkce::create()
{
    Pkce p;
    // 32 bytes become 43 characters, the shortest verifier PKCE permits.
    p.verifier = randomUrlSafe(32);
    p.state = randomUrlSafe(16);
    if (p.verifier.isEmpty() || p.state.isEmpty())
        return {};
    p.challenge = challengeFor(p.verifier);
    return p;
}

Callback Callback::parse(const juce::String& query)
{
    // Takes a whole address or just its query, as `handle` passes it.
    auto text = query.containsChar('?') ? query.fromFirstOccurrenceOf("?", false, false) : query;
    text = text.upToFirstOccurrenceOf("#", false, false);
    Callback c;
    for (const auto& part : juce::StringArray::fromTokens(text, "&", ""))
    {
        if (part.isEmpty())
            continue;
        // Split first, unescaped afterwards, so an escaped separator stays part of the value:
        // "code=a%3Db" gives the code "a=b".
        const auto key = juce::URL::removeEscapeChars(part.upToFirstOccurrenceOf("=", false, false));
        const auto value = part.containsChar('=')
                               ? juce::URL::removeEscapeChars(part.fromFirstOccurrenceOf("=", false, false))
                               : juce::String();
        // A repeated key overwrites the earlier value. `tone_id` keeps its leading digits, nine at
        // most, so the number always fits an int: "12ab" gives 12 and "-5" gives 0.
        if (key == "code")
            c.code = value;
        else if (key == "state")
            c.state = value;
        else if (key == "error")
            c.error = value;
        else if (key == "tone_id")
            c.toneId = value.initialSectionContainingOnly("0123456789").substring(0, 9).getIntValue();
        else if (key == "canceled")
            c.canceled = value == "true";
    }
    return c;
}
} // namespace oauth

LoopbackServer::LoopbackServer() : juce::Thread("TONE3000 Anmeldung") {}

// The handler goes first, so a redirect arriving during the shutdown can no longer queue a call to
// it.
LoopbackServer::~LoopbackServer()
{
    setHandler({});
    stopListening();
}

// Must not be called while `run` is active, because the old socket is closed without waiting for
// the thread.
bool LoopbackServer::listen()
{
    // A listener whose thread ended on its own still holds its socket.
    if (const int old = socket.exchange(-1); old >= 0)
        ::close(old);
    // Close-on-exec from the start, so no program we start (the browser) inherits it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose a free port, which getsockname reads back below.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 128) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ntohs(address.sin_port) < 1)
    {
        ::close(fd);
        port = 0;
        return false;
    }
    // Published only after every step has succeeded, so `run` never polls a half-prepared socket.
    socket = fd;
    port = ntohs(address.sin_port);
    return true;
}

void LoopbackServer::stopListening()
{
    // From here on a redirect still being read gets a 400 instead of reaching the handler.
    expectState({});
    signalThreadShouldExit();
    // The exchange gives the descriptor to one caller only, so repeated or simultaneous calls
    // cannot close it twice.
    const int fd = socket.exchange(-1);
    if (fd >= 0)
    {
        // shutdown wakes a waiting accept; the number is freed only once no thread waits on it.
        ::shutdown(fd, SHUT_RDWR);
        // On the listener thread itself the wait would be for its own end and just use up the 3
        // seconds.
        if (isThreadRunning() && getCurrentThreadId() != getThreadId())
            waitForThreadToExit(3000);
        ::close(fd);
    }
    else if (isThreadRunning() && getCurrentThreadId() != getThreadId())
        waitForThreadToExit(3000);
    port = 0;
}

void LoopbackServer::setHandler(std::function<void(const juce::String&)> newHandler)
{
    const std::lock_guard<std::mutex> guard(handlerLock);
    handler = std::move(newHandler);
}

namespace
{
// One connection the listener reads from, with its time limits in milliseconds of
// juce::Time::getMillisecondCounter().
struct OpenConnection
{
    int fd = -1;
    std::string request;
    juce::uint32 deadline = 0;  ///< the connection limit runs out
    juce::uint32 idleUntil = 0; ///< 2 s without data end the read
};

// More idle connections than this cost the oldest its place, so the browser's always gets in.
constexpr size_t maxOpenConnections = 32;
constexpr juce::uint32 idleLimitMs = 2000;

// Headers end at the blank line, and no body is awaited. The size limit ends endless headers: with
// reads of up to 1024 bytes a request holds at most 17407.
bool complete(const std::string& request)
{
    return request.find("\r\n\r\n") != std::string::npos || request.size() >= 16384;
}

bool timeIsUp(juce::uint32 now, juce::uint32 limit)
{
    // The signed difference survives the counter's wrap after about 49 days: with now 5 and limit
    // 4294967290 it is -11, so time is up. Limits must lie less than 2^31 ms ahead.
    return (juce::int32)(limit - now) <= 0;
}
} // namespace

void LoopbackServer::run()
{
    // Every connection is read at the same time in one poll loop: a connection that says
    // nothing holds only itself, never the browser's redirect behind it.
    std::vector<OpenConnection> open;
    std::vector<pollfd> polled;
    auto finish = [this, &open](size_t index) {
        handle(open[index].fd, open[index].request);
        ::close(open[index].fd);
        open.erase(open.begin() + (std::ptrdiff_t) index);
    };
    while (!threadShouldExit())
    {
        // Read anew each turn, since `stopListening` sets it to -1.
        const int fd = socket.load();
        if (fd < 0)
            break;
        polled.clear();
        // The listening socket takes slot 0, so connection i is found at `polled[i + 1]`.
        polled.push_back({ fd, POLLIN, 0 });
        for (const auto& c : open)
            polled.push_back({ c.fd, POLLIN, 0 });
        // The 100 ms timeout bounds how late an expired limit or the exit signal is noticed on a
        // quiet socket.
        const int ready = ::poll(polled.data(), (nfds_t) polled.size(), 100);
        if (ready < 0 && errno != EINTR)
            break;
        const auto now = juce::Time::getMillisecondCounter();

        // Back to front, so finishing a connection keeps the indices of those before it.
        for (size_t i = open.size(); i-- > 0;)
        {
            auto& c = open[i];
            const auto events = polled[i + 1].revents;
            if (ready > 0 && (events & (POLLIN | POLLHUP | POLLERR)) != 0)
            {
                char buffer[1024];
                const auto n = ::recv(c.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (n > 0)
                {
                    c.request.append(buffer, (size_t) n);
                    c.idleUntil = now + idleLimitMs;
                }
                // A closed or failed connection is finished with whatever has arrived. After
                // `finish` the reference `c` no longer refers to this connection, hence the
                // continue.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || complete(c.request))
                {
                    finish(i);
                    continue;
                }
            }
            // Data pushes back `idleUntil` but never `deadline`, so a peer sending byte by byte
            // still ends at the connection limit.
            if (timeIsUp(now, c.deadline) || timeIsUp(now, c.idleUntil))
                finish(i);
        }

        if (ready <= 0 || (polled[0].revents & POLLIN) == 0)
        {
            if (ready > 0 && (polled[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                break;
            continue;
        }
        // Accepted only after the loop above, because a new connection has no slot in this turn's
        // `polled`.
        const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
        {
            // These errors concern one attempt only. Others end the thread, and the socket stays
            // held until `listen` or `stopListening` closes it.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                continue;
            break;
        }
        // New connections are appended, so the front is the oldest; it is closed without an
        // answer.
        if (open.size() >= maxOpenConnections)
        {
            ::close(open.front().fd);
            open.erase(open.begin());
        }
        // The lower bound matters because -1 would turn into 4294967295 as unsigned. With a limit
        // of 500 both times are 500 ms ahead, with 10000 the idle time is 2000.
        const auto limit = (juce::uint32) juce::jmax(1, connectionLimitMs.load());
        open.push_back({ connection, {}, now + limit, now + juce::jmin(limit, idleLimitMs) });
    }
    for (const auto& c : open)
        ::close(c.fd);
}

// An empty state turns every redirect away; a new one replaces the pending one, whose redirect
// then gets a 400.
void LoopbackServer::expectState(const juce::String& state)
{
    const std::lock_guard<std::mutex> guard(handlerLock);
    expectedState = state;
}

void LoopbackServer::handle(int connection, const std::string& request)
{
    const auto text = juce::String::fromUTF8(request.data(), (int) request.size());
    const auto requestLine = text.upToFirstOccurrenceOf("\r\n", false, false);
    // The target lies between the first two spaces: "GET /callback?state=x HTTP/1.1" gives
    // "/callback?state=x".
    const auto target = requestLine.fromFirstOccurrenceOf(" ", false, false).upToFirstOccurrenceOf(" ", false, false);
    const auto path = target.upToFirstOccurrenceOf("?", false, false);
    const auto query = target.containsChar('?') ? target.fromFirstOccurrenceOf("?", false, false) : juce::String();

    std::string answer;
    if (!requestLine.startsWith("GET ") || path != "/callback")
        answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    else
    {
        std::function<void(const juce::String&)> copy;
        {
            const std::lock_guard<std::mutex> guard(handlerLock);
            // Any local program can reach this port: a redirect without the pending state is
            // not the browser's and must not end the sign-in. The state is good for one
            // redirect only.
            const auto state = oauth::Callback::parse(query).state;
            // Without the check for empty, a redirect lacking a state would match when none is
            // pending.
            if (expectedState.isNotEmpty() && state == expectedState)
            {
                expectedState = {};
                copy = handler;
            }
        }
        if (copy)
        {
            // Converted before measuring, as Content-Length counts UTF-8 bytes and "ß" takes two.
            const std::string body = page().toStdString();
            answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                     + std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
            // Captures the handler and query by value, not the server, which may be gone when the
            // message thread gets to it.
            juce::MessageManager::callAsync([copy = std::move(copy), query] { copy(query); });
        }
        else
            answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    // The answer is small and the connection fresh: it fits the socket's buffer, so sending
    // never waits for a peer that does not read.
    size_t sent = 0;
    // send may take only part of the answer. MSG_NOSIGNAL keeps a closed peer from raising
    // SIGPIPE; on an error the rest is dropped, and a queued handler call still runs.
    while (sent < answer.size())
    {
        const auto n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            break;
        sent += (size_t) n;
    }
}

juce::String LoopbackServer::page()
{
    // The ampersand must come first, or the "&lt;" made from "<" would be escaped again to
    // "&amp;lt;".
    auto escaped = [](const juce::String& t) {
        return t.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;");
    };
    const auto title = escaped(i18n::tr("Angemeldet"));
    const auto text = escaped(i18n::tr("Du kannst dieses Fenster schließen und zum Tonquader zurückkehren."));
    // Styles are inline because the listener serves nothing but /callback, so a separate style
    // sheet would get a 404.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>"
           + title
           + "</title><style>"
             "html,body{margin:0;min-height:100vh;}"
             "body{display:flex;align-items:center;justify-content:center;background:#061430;color:#cfe3ff;"
             "font:16px/1.5 system-ui,'Segoe UI',Helvetica,Arial,sans-serif;}"
             "main{text-align:center;padding:32px;}"
             "h1{font-size:22px;margin:0 0 8px 0;color:#ffcf3f;}"
             "p{margin:0;}"
             "</style></head><body><main><h1>"
           + title + "</h1><p>" + text + "</p></main></body></html>\n";
}
} // namespace t3k
