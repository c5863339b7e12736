#include "catalogue/Streams.h"

#include "catalogue/Records.h"

namespace t3k
{
bool StreamRegistry::add(juce::WebInputStream* stream)
{
    const std::lock_guard<std::mutex> guard(lock);
    if (closing)
        return false;
    open.insert(stream);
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
    for (auto* stream : open)
        stream->cancel();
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
    Registration(StreamRegistry& r, juce::WebInputStream& s) : registry(r), stream(s), added(r.add(&s)) {}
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

Reply request(StreamRegistry& registry, const juce::URL& url, const juce::String& method,
              const juce::String& headerLines, const juce::String& body, int connectTimeoutMs, juce::int64 limit)
{
    Reply reply;
    // Only https leaves the program: curl would read a file: address from the local disk.
    if (!isAllowedAddress(url.toString(true)))
    {
        reply.refused = true;
        return reply;
    }
    const auto target = body.isNotEmpty() ? url.withPOSTData(body) : url;
    juce::WebInputStream stream(target, false);
    stream.withExtraHeaders(headerLines)
        .withCustomRequestCommand(method)
        .withConnectionTimeout(connectTimeoutMs)
        .withNumRedirectsToFollow(5);

    const Registration registration(registry, stream);
    if (!registration.ok() || jobShouldExit())
        return reply;
    const bool connected = stream.connect(nullptr);
    const int status = stream.getStatusCode();
    if (!connected && status == 0)
        return reply;

    reply.headers = stream.getResponseHeaders();
    const auto declared = stream.getTotalLength();
    juce::MemoryOutputStream out(reply.body, false);
    juce::HeapBlock<char> buffer(16384);
    juce::int64 received = 0;
    bool broken = false;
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
    out.flush();
    if (!reply.cut && (broken || stream.isError() || (declared >= 0 && received < declared)))
    {
        reply.body.reset();
        return reply;
    }
    reply.status = status;
    return reply;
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
