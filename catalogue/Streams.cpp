#include "catalogue/Streams.h"

#include "catalogue/Records.h"

#include <curl/curl.h>

#include <algorithm>

namespace t3k
{
StreamRegistry::~StreamRegistry()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    if (watcher.joinable())
        watcher.join();
}

bool StreamRegistry::add(juce::WebInputStream* stream, Clock::time_point deadline)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (closing)
            return false;
        open[stream] = deadline;
        if (!watcher.joinable())
            watcher = std::thread([this] { watch(); });
    }
    changed.notify_all();
    return true;
}

void StreamRegistry::remove(juce::WebInputStream* stream)
{
    const std::lock_guard<std::mutex> guard(lock);
    open.erase(stream);
}

void StreamRegistry::cancelAll()
{
    const std::lock_guard<std::mutex> guard(lock);
    closing = true;
    for (auto& [stream, deadline] : open)
        stream->cancel();
}

void StreamRegistry::watch()
{
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping)
    {
        // A stream is cancelled under the lock, so its owner, which removes it under the same
        // lock before destroying it, cannot free it meanwhile.
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (auto& [stream, deadline] : open)
        {
            if (deadline <= now)
            {
                stream->cancel();
                deadline = Clock::time_point::max();
            }
            else
                next = std::min(next, deadline);
        }
        if (next == Clock::time_point::max())
            changed.wait(guard);
        else
            changed.wait_until(guard, next);
    }
}

namespace http
{
namespace
{
bool jobShouldExit()
{
    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return (job != nullptr && job->shouldExit()) || juce::Thread::currentThreadShouldExit();
}

class Registration
{
public:
    Registration(StreamRegistry& r, juce::WebInputStream& s, StreamRegistry::Clock::time_point deadline)
        : registry(r), stream(s), added(r.add(&s, deadline))
    {
    }
    ~Registration()
    {
        if (added)
            registry.remove(&stream);
    }
    bool ok() const { return added; }

private:
    StreamRegistry& registry;
    juce::WebInputStream& stream;
    const bool added;
};
} // namespace

namespace
{
using Clock = StreamRegistry::Clock;

// One exchange, without following a redirect: a 3xx comes back as it is, with its headers.
Reply requestOnce(StreamRegistry& registry, const juce::URL& url, const juce::String& method,
                  const juce::String& headerLines, const juce::String& body, int connectTimeoutMs, juce::int64 limit,
                  Clock::time_point deadline)
{
    Reply reply;
    const auto target = body.isNotEmpty() ? url.withPOSTData(body) : url;
    juce::WebInputStream stream(target, false);
    stream.withExtraHeaders(headerLines)
        .withCustomRequestCommand(method)
        .withConnectionTimeout(connectTimeoutMs)
        .withNumRedirectsToFollow(0);

    const Registration registration(registry, stream, deadline);
    if (!registration.ok() || jobShouldExit() || Clock::now() >= deadline)
        return reply;
    const bool connected = stream.connect(nullptr);
    const int status = stream.getStatusCode();
    if (!connected && status == 0)
        return reply;

    reply.headers = stream.getResponseHeaders();
    if (isRedirect(status))
    {
        reply.status = status;
        return reply;
    }
    const auto declared = stream.getTotalLength();
    // The body is gathered apart from the reply and handed over only when complete: the
    // output stream trims its block to what it wrote when it goes, so the block must not be
    // emptied while the stream still lives.
    juce::MemoryBlock gathered;
    juce::int64 received = 0;
    bool broken = false;
    {
        juce::MemoryOutputStream out(gathered, false);
        juce::HeapBlock<char> buffer(16384);
        while (!stream.isExhausted())
        {
            if (jobShouldExit())
            {
                stream.cancel();
                broken = true;
                break;
            }
            const int n = stream.read(buffer.get(), 16384);
            if (n <= 0)
                break;
            const auto keep = juce::jmin((juce::int64) n, limit - received);
            if (keep > 0)
                out.write(buffer.get(), (size_t) keep);
            received += keep;
            if (keep < n)
            {
                reply.cut = true;
                break;
            }
        }
    }
    // A stream cancelled at its deadline reads as exhausted and in error.
    if (!reply.cut && (broken || stream.isError() || (declared >= 0 && received < declared)))
        return reply;
    reply.body = std::move(gathered);
    reply.status = status;
    return reply;
}

juce::String headerValue(const juce::StringPairArray& headers, const juce::String& name)
{
    const auto& keys = headers.getAllKeys();
    for (int i = 0; i < keys.size(); ++i)
        if (keys[i].equalsIgnoreCase(name))
            return headers.getAllValues()[i].upToFirstOccurrenceOf("\n", false, false).trim();
    return {};
}

struct CurlHeaders
{
    juce::String location;
};

size_t collectLocation(char* data, size_t size, size_t count, void* user)
{
    const auto bytes = size * count;
    const auto line = juce::String::fromUTF8(data, (int) bytes).trim();
    auto& headers = *static_cast<CurlHeaders*>(user);
    if (line.startsWith("HTTP/"))
        headers.location = {};
    else if (line.upToFirstOccurrenceOf(":", false, false).trim().equalsIgnoreCase("Location"))
        headers.location = line.fromFirstOccurrenceOf(":", false, false).trim();
    return bytes;
}

// Ends the exchange at the first byte of the body: only the headers are wanted.
size_t refuseBody(char*, size_t, size_t, void*)
{
    return 0;
}

int stopWhenAsked(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return jobShouldExit() ? 1 : 0;
}

// JUCE's curl backend drops the first header line after the status line, so a Location sent
// first never reaches its parsed headers. curl sees it: the same request once more, only for
// the headers, without following anything and without any scheme but http and https.
juce::String locationByCurl(const juce::String& address, const juce::String& method, const juce::String& headerLines,
                            const juce::String& body, int connectTimeoutMs, Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return {};
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return {};
    curl_slist* headerList = nullptr;
    for (const auto& line : juce::StringArray::fromLines(headerLines))
        if (line.isNotEmpty())
            headerList = curl_slist_append(headerList, line.toRawUTF8());
    CurlHeaders headers;
    const auto bodyText = body.toStdString();
    curl_easy_setopt(curl, CURLOPT_URL, address.toRawUTF8());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, (long) connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     (long) juce::jmin((juce::int64) 2 * connectTimeoutMs, (juce::int64) left));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectLocation);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, refuseBody);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stopWhenAsked);
    if (!bodyText.empty())
    {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bodyText.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, (long) bodyText.size());
    }
    if (method != (bodyText.empty() ? "GET" : "POST"))
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
    curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headerList);
    return isRedirect((int) status) ? headers.location : juce::String();
}

// Fixed header lines: "Name: value" lines of visible ASCII and blanks, joined by CR LF, none
// of them an Authorization line (the token goes apart, so it can be left behind on a redirect).
bool areFixedHeaderLines(const juce::String& headerLines)
{
    if (headerLines.isEmpty())
        return true;
    for (int start = 0;;)
    {
        const int end = headerLines.indexOf(start, "\r\n");
        const auto line = headerLines.substring(start, end < 0 ? headerLines.length() : end);
        const auto name = line.upToFirstOccurrenceOf(":", false, false);
        if (!line.containsChar(':') || name.trim().isEmpty() || name.trim().equalsIgnoreCase("Authorization"))
            return false;
        for (const auto c : line)
            if (c < 0x20 || c > 0x7e)
                return false;
        if (end < 0)
            return true;
        start = end + 2;
    }
}
} // namespace

bool isToken(const juce::String& text)
{
    if (text.isEmpty() || text.length() > maxTokenLength)
        return false;
    for (const auto c : text)
        if (c <= 0x20 || c >= 0x7f)
            return false;
    return true;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

juce::String originOf(const juce::String& address)
{
    const auto scheme = address.upToFirstOccurrenceOf("://", false, false).toLowerCase();
    if (scheme.isEmpty() || !address.contains("://"))
        return {};
    auto authority = address.fromFirstOccurrenceOf("://", false, false)
                         .upToFirstOccurrenceOf("/", false, false)
                         .upToFirstOccurrenceOf("?", false, false)
                         .upToFirstOccurrenceOf("#", false, false)
                         .toLowerCase();
    if (authority.isEmpty() || authority.containsChar('@'))
        return {};
    if (!authority.containsChar(':'))
        authority << ":" << (scheme == "https" ? "443" : "80");
    return scheme + "://" + authority;
}

juce::String resolveLocation(const juce::String& from, const juce::String& location)
{
    const auto scheme = location.upToFirstOccurrenceOf(":", false, false);
    if (location.containsChar(':') && scheme.isNotEmpty() && juce::CharacterFunctions::isLetter(scheme[0])
        && scheme.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-"))
        return location;
    const auto fromScheme = from.upToFirstOccurrenceOf("://", false, false);
    if (location.startsWith("//"))
        return fromScheme + ":" + location;
    const auto afterScheme = from.fromFirstOccurrenceOf("://", false, false);
    const auto authority = afterScheme.upToFirstOccurrenceOf("/", false, false)
                               .upToFirstOccurrenceOf("?", false, false)
                               .upToFirstOccurrenceOf("#", false, false);
    const auto root = fromScheme + "://" + authority;
    if (location.startsWithChar('/'))
        return root + location;
    const auto path = afterScheme.substring(authority.length())
                          .upToFirstOccurrenceOf("?", false, false)
                          .upToFirstOccurrenceOf("#", false, false);
    if (location.startsWithChar('?'))
        return root + path + location;
    const auto folder = path.containsChar('/') ? path.upToLastOccurrenceOf("/", true, false) : juce::String("/");
    return root + folder + location;
}

Reply request(StreamRegistry& registry, const juce::URL& url, const juce::String& method,
              const juce::String& headerLines, const juce::String& body, int connectTimeoutMs, juce::int64 limit,
              int deadlineMs)
{
    return request(registry, url, method, headerLines, body, {}, connectTimeoutMs, limit,
                   Clock::now() + std::chrono::milliseconds(juce::jmax(0, deadlineMs)));
}

Reply request(StreamRegistry& registry, const juce::URL& url, const juce::String& method,
              const juce::String& headerLines, const juce::String& body, const juce::String& bearer,
              int connectTimeoutMs, juce::int64 limit, Clock::time_point deadline)
{
    if (!areFixedHeaderLines(headerLines))
    {
        Reply refused;
        refused.refused = true;
        return refused;
    }
    // Redirects are followed here, not by curl, which would follow one to any scheme it knows
    // (plain http, or file: from the local disk): every hop must be an allowed address.
    auto hop = url;
    auto address = url.toString(true);
    auto hopMethod = method;
    auto hopBearer = isToken(bearer) ? bearer : juce::String();
    auto hopBody = body;
    for (int hops = 0;; ++hops)
    {
        if (!isAllowedAddress(address))
        {
            Reply refused;
            refused.refused = true;
            return refused;
        }
        auto hopHeaders = headerLines;
        if (hopBearer.isNotEmpty())
            hopHeaders << (hopHeaders.isEmpty() ? "" : "\r\n") << "Authorization: Bearer " << hopBearer;
        auto reply = requestOnce(registry, hop, hopMethod, hopHeaders, hopBody, connectTimeoutMs, limit, deadline);
        auto location = isRedirect(reply.status) ? headerValue(reply.headers, "Location") : juce::String();
        if (isRedirect(reply.status) && location.isEmpty() && hops < maxRedirects)
            location = locationByCurl(address, hopMethod, hopHeaders, hopBody, connectTimeoutMs, deadline);
        if (location.isEmpty() || hops >= maxRedirects)
            return reply;
        const auto next = resolveLocation(address, location);
        const bool elsewhere = originOf(next) != originOf(address);
        // The sign-in's token is for the service alone, never for the host a reply points to.
        if (elsewhere)
            hopBearer = {};
        // As browsers and curl do: 303, and 301 or 302 after a POST, continue as a plain GET.
        if (reply.status == 303 || (hopMethod == "POST" && (reply.status == 301 || reply.status == 302)))
        {
            hopMethod = "GET";
            hopBody = {};
        }
        // 307 and 308 keep the method and the body, and a body (a refresh token, a sign-in
        // code with its verifier) is for the service alone too: such a redirect elsewhere is
        // not followed at all.
        if (elsewhere && hopBody.isNotEmpty())
        {
            Reply refused;
            refused.refused = true;
            return refused;
        }
        address = next;
        hop = juce::URL::createWithoutParsing(next);
    }
}

juce::String formEncode(std::initializer_list<std::pair<const char*, juce::String>> pairs)
{
    juce::StringArray parts;
    for (const auto& [key, value] : pairs)
        parts.add(juce::URL::addEscapeChars(key, true, true) + "=" + juce::URL::addEscapeChars(value, true, true));
    return parts.joinIntoString("&");
}
} // namespace http
} // namespace t3k
