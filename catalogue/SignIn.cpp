#include "catalogue/SignIn.h"

#include "app/I18n.h"
#include "app/platform/Platform.h"

#include <juce_cryptography/juce_cryptography.h>
#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace t3k
{
namespace oauth
{
juce::String base64Url(const void* bytes, size_t size)
{
    return juce::Base64::toBase64(bytes, size).replaceCharacter('+', '-').replaceCharacter('/', '_').removeCharacters("=");
}

juce::String challengeFor(const juce::String& verifier)
{
    const auto digest = juce::SHA256(verifier.toUTF8()).getRawData();
    return base64Url(digest.getData(), digest.getSize());
}

namespace
{
juce::String randomUrlSafe(size_t n)
{
    juce::HeapBlock<unsigned char> bytes(n);
    if (!tq::platform::secureRandomBytes(bytes.get(), n))
        return {};
    return base64Url(bytes.get(), n);
}
} // namespace

Pkce Pkce::create()
{
    Pkce p;
    p.verifier = randomUrlSafe(32);
    p.state = randomUrlSafe(16);
    if (p.verifier.isEmpty() || p.state.isEmpty())
        return {};
    p.challenge = challengeFor(p.verifier);
    return p;
}

Callback Callback::parse(const juce::String& query)
{
    auto text = query.containsChar('?') ? query.fromFirstOccurrenceOf("?", false, false) : query;
    text = text.upToFirstOccurrenceOf("#", false, false);
    Callback c;
    for (const auto& part : juce::StringArray::fromTokens(text, "&", ""))
    {
        if (part.isEmpty())
            continue;
        const auto key = juce::URL::removeEscapeChars(part.upToFirstOccurrenceOf("=", false, false));
        const auto value = part.containsChar('=')
                               ? juce::URL::removeEscapeChars(part.fromFirstOccurrenceOf("=", false, false))
                               : juce::String();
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

LoopbackServer::~LoopbackServer()
{
    setHandler({});
    stopListening();
}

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
    socket = fd;
    port = ntohs(address.sin_port);
    return true;
}

void LoopbackServer::stopListening()
{
    signalThreadShouldExit();
    const int fd = socket.exchange(-1);
    if (fd >= 0)
    {
        // shutdown wakes a waiting accept; the number is freed only once no thread waits on it.
        ::shutdown(fd, SHUT_RDWR);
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

void LoopbackServer::run()
{
    while (!threadShouldExit())
    {
        const int fd = socket.load();
        if (fd < 0)
            break;
        pollfd p { fd, POLLIN, 0 };
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            break;
        const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
        {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                continue;
            break;
        }
        handle(connection);
        ::close(connection);
    }
}

void LoopbackServer::handle(int connection)
{
    // A browser sends its request at once; a peer that trickles bytes or says nothing gets
    // at most the connection limit, so it cannot hold the listener from the real redirect.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) connectionLimitMs.load();
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384 && !threadShouldExit())
    {
        const auto nowMs = juce::Time::getMillisecondCounter();
        if (nowMs >= deadline)
            break;
        // Waits in short slices so a stop request is seen; 2 s without data ends the read.
        bool gotData = false;
        bool failed = false;
        for (juce::uint32 waited = 0; waited < 2000 && !threadShouldExit();)
        {
            const auto left = deadline - juce::Time::getMillisecondCounter();
            if ((juce::int32) left <= 0)
                break;
            pollfd p { connection, POLLIN, 0 };
            const int slice = (int) juce::jmin<juce::uint32>(100, left);
            const int ready = ::poll(&p, 1, slice);
            if (ready < 0 && errno != EINTR)
            {
                failed = true;
                break;
            }
            if (ready > 0)
            {
                gotData = true;
                break;
            }
            waited += (juce::uint32) slice;
        }
        if (!gotData || failed)
            break;
        const auto n = ::recv(connection, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        request.append(buffer, (size_t) n);
    }
    if (threadShouldExit())
        return;

    const auto text = juce::String::fromUTF8(request.data(), (int) request.size());
    const auto requestLine = text.upToFirstOccurrenceOf("\r\n", false, false);
    const auto target = requestLine.fromFirstOccurrenceOf(" ", false, false).upToFirstOccurrenceOf(" ", false, false);
    const auto path = target.upToFirstOccurrenceOf("?", false, false);
    const auto query = target.containsChar('?') ? target.fromFirstOccurrenceOf("?", false, false) : juce::String();

    std::string answer;
    if (!requestLine.startsWith("GET ") || path != "/callback")
        answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    else
    {
        const std::string body = page().toStdString();
        answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size())
                 + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
        std::function<void(const juce::String&)> copy;
        {
            const std::lock_guard<std::mutex> guard(handlerLock);
            copy = handler;
        }
        if (copy)
            juce::MessageManager::callAsync([copy = std::move(copy), query] { copy(query); });
    }
    size_t sent = 0;
    while (sent < answer.size())
    {
        const auto n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += (size_t) n;
    }
}

juce::String LoopbackServer::page()
{
    auto escaped = [](const juce::String& t) {
        return t.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;");
    };
    const auto title = escaped(i18n::tr("Angemeldet"));
    const auto text = escaped(i18n::tr("Du kannst dieses Fenster schließen und zum Tonquader zurückkehren."));
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" + title + "</title><style>"
           "html,body{margin:0;min-height:100vh;}"
           "body{display:flex;align-items:center;justify-content:center;background:#061430;color:#cfe3ff;"
           "font:16px/1.5 system-ui,'Segoe UI',Helvetica,Arial,sans-serif;}"
           "main{text-align:center;padding:32px;}"
           "h1{font-size:22px;margin:0 0 8px 0;color:#ffcf3f;}"
           "p{margin:0;}"
           "</style></head><body><main><h1>" + title + "</h1><p>" + text + "</p></main></body></html>\n";
}
} // namespace t3k
