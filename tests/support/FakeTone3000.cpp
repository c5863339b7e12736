/*
 * Runs a small HTTP server inside the test process. One thread accepts connections and gives each
 * its own worker, which reads a single request, records it, waits at the gate if its path is held,
 * and sends the reply that route() picks: a test's handler first, then the built-in sign-in and
 * user endpoints. In the sign-in, authorize() stores a code with its challenge, and token() later
 * redeems it for tokens. One mutex guards the records, routes, gate, codes and tokens; it is not
 * recursive, so functions that take it must not be called with it held.
 */
#include "FakeTone3000.h"

#include <juce_cryptography/juce_cryptography.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tqtest
{
namespace
{
// Also turns "+" into a space, as form encoding needs: "a%20b+c" becomes "a b c".
juce::String decode(const juce::String& s)
{
    return juce::URL::removeEscapeChars(s);
}

// Splits before decoding, so an escaped separator stays part of its value: "code=a%26b&state=x"
// gives "a&b" for "code". The first match wins, and a missing key gives the same empty string as
// an empty value.
juce::String paramOf(const juce::String& encoded, const juce::String& key)
{
    for (const auto& part : juce::StringArray::fromTokens(encoded, "&", ""))
        if (decode(part.upToFirstOccurrenceOf("=", false, false)) == key)
            return decode(part.fromFirstOccurrenceOf("=", false, false));
    return {};
}

// The PKCE S256 transform: SHA-256, then Base64 in the URL alphabet without padding. 32 bytes
// encode to 44 characters, the last being "=", which leaves the 43 that authorize() checks for.
juce::String s256(const juce::String& verifier)
{
    const auto digest = juce::SHA256(verifier.toUTF8()).getRawData();
    return juce::Base64::toBase64(digest.getData(), digest.getSize())
        .replaceCharacter('+', '-')
        .replaceCharacter('/', '_')
        .removeCharacters("=");
}

const char* reason(int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        default: return "Status";
    }
}

// send() may take only part of the data, so this loops until the rest is gone. MSG_NOSIGNAL makes
// a client that has hung up show as an error here, where SIGPIPE would end the test process.
bool sendAll(int fd, const char* data, size_t size)
{
    size_t sent = 0;
    while (sent < size)
    {
        const auto n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += (size_t) n;
    }
    return true;
}
} // namespace

juce::String FakeTone3000::Request::param(const juce::String& key) const
{
    return paramOf(method == "POST" ? body : query, key);
}

juce::StringArray FakeTone3000::Request::queryKeys() const
{
    juce::StringArray keys;
    for (const auto& part : juce::StringArray::fromTokens(query, "&", ""))
        if (part.isNotEmpty())
            keys.add(decode(part.upToFirstOccurrenceOf("=", false, false)));
    return keys;
}

// serve() stores names in lower case, so the lookup works for any spelling. A missing header gives
// an empty string.
juce::String FakeTone3000::Request::header(const juce::String& name) const
{
    const auto found = headers.find(name.toLowerCase());
    return found == headers.end() ? juce::String() : found->second;
}

FakeTone3000::Reply FakeTone3000::Reply::json(const juce::String& text, int status)
{
    Reply r;
    r.status = status;
    r.body.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
    return r;
}

// The zeroed port asks the system for a free one, and getsockname() reads back which it was;
// boundPort stays 0 if a step fails. The thread starts last, once the listener and port are set.
FakeTone3000::FakeTone3000()
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(listener, 64) == 0
        && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        boundPort = ntohs(address.sin_port);
    acceptor = std::thread([this] { acceptLoop(); });
}

// The order matters. Setting `stopping` and opening the gate lets held workers go on; joining the
// acceptor first means that no worker is added afterwards and that nothing polls the listener when
// it closes. The workers are swapped out under the lock but joined without it, because they need
// the lock themselves to finish.
FakeTone3000::~FakeTone3000()
{
    stopping = true;
    openGate();
    acceptor.join();
    ::close(listener);
    std::vector<std::thread> running;
    {
        const std::lock_guard<std::mutex> guard(lock);
        running.swap(workers);
    }
    for (auto& t : running)
        t.join();
}

juce::String FakeTone3000::base() const
{
    return "http://127.0.0.1:" + juce::String(boundPort);
}

void FakeTone3000::on(const juce::String& method, const juce::String& path, Handler handler)
{
    const std::lock_guard<std::mutex> guard(lock);
    routes[method + " " + path] = std::move(handler);
}

std::vector<FakeTone3000::Request> FakeTone3000::requests() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return recorded;
}

// Requests waiting at the gate count too, as they are recorded before they wait.
int FakeTone3000::count(const juce::String& method, const juce::String& path) const
{
    const std::lock_guard<std::mutex> guard(lock);
    int n = 0;
    for (const auto& r : recorded)
        n += r.method == method && r.path == path ? 1 : 0;
    return n;
}

void FakeTone3000::clearRequests()
{
    const std::lock_guard<std::mutex> guard(lock);
    recorded.clear();
}

// Matches the path alone, whatever the method, and affects requests that arrive from now on.
void FakeTone3000::holdAt(const juce::String& path)
{
    const std::lock_guard<std::mutex> guard(lock);
    gatePaths.push_back(path);
    gateOpen = false;
}

// Forgets the held paths as well, so later requests pass straight through until holdAt() is called
// again.
void FakeTone3000::openGate()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        gateOpen = true;
        gatePaths.clear();
    }
    gateChanged.notify_all();
}

juce::String FakeTone3000::issueAccessToken()
{
    return issue(true);
}

// Starting fresh, issue(true) gives "access-1" and "refresh-1"; issue(false) then gives "access-2"
// and keeps "refresh-1". Codes draw on the same serial, so numbers can skip. Earlier access tokens
// stay valid here; token() is what clears them on a refresh.
juce::String FakeTone3000::issue(bool newRefreshToken)
{
    const std::lock_guard<std::mutex> guard(lock);
    ++serial;
    accessTokens.push_back("access-" + juce::String(serial));
    if (newRefreshToken || refreshToken.isEmpty())
        refreshToken = "refresh-" + juce::String(serial);
    return accessTokens.back();
}

juce::String FakeTone3000::currentRefreshToken() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return refreshToken;
}

bool FakeTone3000::isValidAccess(const juce::String& token) const
{
    const std::lock_guard<std::mutex> guard(lock);
    return token.isNotEmpty() && std::find(accessTokens.begin(), accessTokens.end(), token) != accessTokens.end();
}

// The 50 ms timeout bounds how long the loop takes to notice `stopping`. Each connection gets its
// own thread, so a held or slow request does not block others.
void FakeTone3000::acceptLoop()
{
    while (!stopping)
    {
        pollfd p { listener, POLLIN, 0 };
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        const std::lock_guard<std::mutex> guard(lock);
        workers.emplace_back([this, connection] {
            serve(connection);
            ::close(connection);
        });
    }
}

// Handles one request per connection. A client that closes early, or sends nothing for 5 seconds
// while more is expected, is dropped without being recorded.
void FakeTone3000::serve(int connection)
{
    std::string data;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    size_t wanted = 0;
    for (;;)
    {
        pollfd p { connection, POLLIN, 0 };
        if (::poll(&p, 1, 5000) <= 0)
            return;
        const auto n = ::recv(connection, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return;
        data.append(buffer, (size_t) n);
        // Searches all the data so far, so a blank line split between two reads is still found.
        // Without a Content-Length the body counts as empty.
        if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos)
        {
            const auto head = juce::String::fromUTF8(data.data(), (int) headEnd);
            for (const auto& line : juce::StringArray::fromLines(head))
                if (line.startsWithIgnoreCase("Content-Length:"))
                    wanted = (size_t) line.fromFirstOccurrenceOf(":", false, false).trim().getLargeIntValue();
        }
        // The 4 is the blank line's own bytes: with headEnd = 100 and a length of 20, reading
        // stops at 124 bytes.
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + wanted)
            break;
    }

    Request request;
    const auto head = juce::StringArray::fromLines(juce::String::fromUTF8(data.data(), (int) headEnd));
    const auto requestLine = head[0];
    request.method = requestLine.upToFirstOccurrenceOf(" ", false, false);
    // "GET /a?b=1 HTTP/1.1" yields the path "/a" and the query "b=1", both still escaped.
    const auto target = requestLine.fromFirstOccurrenceOf(" ", false, false).upToFirstOccurrenceOf(" ", false, false);
    request.path = target.upToFirstOccurrenceOf("?", false, false);
    request.query = target.fromFirstOccurrenceOf("?", false, false);
    for (int i = 1; i < head.size(); ++i)
        if (head[i].containsChar(':'))
            request.headers[head[i].upToFirstOccurrenceOf(":", false, false).trim().toLowerCase()] =
                head[i].fromFirstOccurrenceOf(":", false, false).trim();
    request.body = juce::String::fromUTF8(data.data() + headEnd + 4, (int) wanted);

    bool held = false;
    {
        // Recording comes before the wait, so a test can see a request that is still held. The
        // wait releases the lock, which lets openGate() and other workers in. The lock is gone
        // before route(), which takes it again.
        std::unique_lock<std::mutex> guard(lock);
        recorded.push_back(request);
        held = std::find(gatePaths.begin(), gatePaths.end(), request.path) != gatePaths.end();
        if (held)
        {
            ++atGate;
            gateChanged.wait(guard, [this] { return gateOpen || stopping.load(); });
            --atGate;
        }
    }
    const auto reply = route(request);
    if (reply.delayMs > 0)
        juce::Thread::sleep(reply.delayMs);

    juce::String top;
    juce::String extra;
    for (const auto& [name, value] : reply.headers)
        extra << name << ": " << value << "\r\n";
    top << "HTTP/1.1 " << reply.status << " " << reason(reply.status) << "\r\n";
    if (reply.headersFirst)
        top << extra;
    top << "Content-Type: " << reply.contentType << "\r\n";
    // Claiming 100 for a 10-byte body makes the client see a transfer cut short when the
    // connection closes.
    top << "Content-Length: "
        << (reply.declaredLength >= 0 ? (juce::int64) reply.declaredLength : (juce::int64) reply.body.getSize())
        << "\r\n";
    top << "Connection: close\r\n";
    if (!reply.headersFirst)
        top << extra;
    top << "\r\n";
    if (!sendAll(connection, top.toRawUTF8(), top.getNumBytesAsUTF8()))
        return;
    const auto* body = static_cast<const char*>(reply.body.getData());
    // A drip sends single bytes with a pause after each: 100 bytes at 20 ms take about 2 seconds.
    // Checking `stopping` keeps the destructor from waiting for the rest.
    if (reply.dripDelayMs <= 0)
        sendAll(connection, body, reply.body.getSize());
    else
        for (size_t i = 0; i < reply.body.getSize() && !stopping; ++i)
        {
            if (!sendAll(connection, body + i, 1))
                return;
            juce::Thread::sleep(reply.dripDelayMs);
        }
    ::shutdown(connection, SHUT_WR);
}

// The handler is copied under the lock and run without it, so it may itself call on(), count() or
// issueAccessToken().
FakeTone3000::Reply FakeTone3000::route(const Request& request)
{
    Handler handler;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (const auto found = routes.find(request.method + " " + request.path); found != routes.end())
            handler = found->second;
    }
    if (handler)
        return handler(request);
    if (request.method == "POST" && request.path == "/api/v1/oauth/token")
        return token(request);
    if (request.method == "GET" && request.path == "/api/v1/oauth/authorize")
        return authorize(request);
    if (request.method == "GET" && request.path == "/api/v1/user")
    {
        if (!isValidAccess(request.header("Authorization").fromFirstOccurrenceOf("Bearer ", false, false)))
            return Reply::json(R"({"error":"unauthorized"})", 401);
        return Reply::json("{\"display_name\":" + juce::JSON::toString(juce::var(userName))
                           + ",\"username\":\"tina\"}");
    }
    return Reply::json(R"({"error":"not found"})", 404);
}

// Answers with a redirect that carries a new code. The challenge and redirect address are kept
// with the code, because token() has to compare them later.
FakeTone3000::Reply FakeTone3000::authorize(const Request& request)
{
    if (request.param("client_id") != clientKey || clientKey.isEmpty())
        return Reply::json(R"({"error":"invalid_client"})", 400);
    if (request.param("code_challenge_method") != "S256" || request.param("code_challenge").length() != 43)
        return Reply::json(R"({"error":"invalid_request"})", 400);
    std::map<juce::String, juce::String> params;
    juce::String code;
    {
        const std::lock_guard<std::mutex> guard(lock);
        code = "code-" + juce::String(++serial);
        codes[code] = { request.param("code_challenge"), request.param("redirect_uri") };
        params = redirectExtra;
    }
    // The test's extra parameters go in first and the generated ones only fill gaps, so a test can
    // replace "code" or "state". Drops come last and win over both.
    if (params.find("code") == params.end())
        params["code"] = code;
    if (params.find("state") == params.end())
        params["state"] = request.param("state");
    for (const auto& dropped : redirectDrop)
        params.erase(dropped);
    juce::StringArray parts;
    for (const auto& [key, value] : params)
        parts.add(juce::URL::addEscapeChars(key, true) + "=" + juce::URL::addEscapeChars(value, true));
    Reply r;
    r.status = 302;
    r.headers.push_back({ "Location", request.param("redirect_uri") + "?" + parts.joinIntoString("&") });
    return r;
}

// A forced tokenStatus answers before anything is looked up, so the code stays unspent and the
// counters do not move.
FakeTone3000::Reply FakeTone3000::token(const Request& request)
{
    if (tokenStatus != 200)
        return Reply::json(R"({"error":"invalid_grant","error_description":"refused by the fake"})", tokenStatus);
    if (request.param("client_id") != clientKey || clientKey.isEmpty())
        return Reply::json(R"({"error":"invalid_client"})", 401);

    const auto grant = request.param("grant_type");
    if (grant == "authorization_code")
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto found = codes.find(request.param("code"));
        if (found == codes.end())
            return Reply::json(R"({"error":"invalid_grant"})", 400);
        // Copied because erasing destroys the entry. The erase comes before the checks, so a wrong
        // verifier or redirect address uses up the code too.
        const auto pending = found->second;
        codes.erase(found); // a code is redeemed once
        if (s256(request.param("code_verifier")) != pending.challenge
            || request.param("redirect_uri") != pending.redirectUri)
            return Reply::json(R"({"error":"invalid_grant"})", 400);
        ++redeems;
    }
    else if (grant == "refresh_token")
    {
        // currentRefreshToken() takes the lock itself, so this block locks only afterwards. Both
        // grant blocks release it before issue() needs it.
        if (request.param("refresh_token") != currentRefreshToken())
            return Reply::json(R"({"error":"invalid_grant"})", 400);
        ++refreshes;
        const std::lock_guard<std::mutex> guard(lock);
        accessTokens.clear(); // the old token ends with the refresh
    }
    else
        return Reply::json(R"({"error":"unsupported_grant_type"})", 400);

    // Without a new refresh token in the reply the old one stays valid.
    const auto access = issue(!omitRefreshToken);
    // The juce::var made below takes over this reference-counted object, so it needs no delete.
    auto* o = new juce::DynamicObject();
    o->setProperty("access_token", access);
    if (!omitRefreshToken)
        o->setProperty("refresh_token", currentRefreshToken());
    if (!omitExpiresIn)
        o->setProperty("expires_in", expiresIn.load());
    o->setProperty("token_type", "Bearer");
    return Reply::json(juce::JSON::toString(juce::var(o), true));
}
} // namespace tqtest
