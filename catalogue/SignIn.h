#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace t3k
{
namespace oauth
{
/** The proof key of one pending sign-in (S256). All three are empty while none is pending. */
struct Pkce
{
    juce::String verifier;  ///< 43 URL-safe characters
    juce::String challenge; ///< base64url of the SHA-256 of the verifier
    juce::String state;     ///< 22 URL-safe characters

    /** A fresh verifier and state from the system's secure random source, and the challenge.
        All empty when the random source fails. */
    static Pkce create();
};

/** The query of the browser's redirect. */
struct Callback
{
    juce::String code;
    juce::String state;
    juce::String error;
    int toneId = 0;
    bool canceled = false;

    static Callback parse(const juce::String& query);
};

/** RFC 4648 base64url without padding. */
juce::String base64Url(const void* bytes, size_t size);
/** base64url of the SHA-256 of the text's UTF-8 bytes. */
juce::String challengeFor(const juce::String& verifier);
} // namespace oauth

/** The sign-in listener: accepts the browser's redirect on a port of 127.0.0.1 chosen by the
    system, answers it with a short page and hands the query to the handler on the message
    thread. Connections are read side by side, each for at most the connection limit; a
    redirect whose state is not the expected one gets 400 and the listener goes on waiting.
    Thread "TONE3000 Anmeldung". */
class LoopbackServer : public juce::Thread
{
public:
    LoopbackServer();
    ~LoopbackServer() override;

    /** Binds 127.0.0.1 with a free port. False when no socket could be bound. */
    bool listen();
    /** Asks the thread to stop, closes the socket and waits up to 3 s (not on its own
        thread); the port becomes 0. */
    void stopListening();
    int getPort() const { return port.load(); }
    void setHandler(std::function<void(const juce::String& query)> newHandler);
    /** The state the next redirect must carry to reach the handler; it is used up by the
        first redirect that carries it. Empty: no redirect is accepted. Any thread. */
    void expectState(const juce::String& state);
    /** The longest one connection may take before it is closed unanswered. */
    void setConnectionLimit(int milliseconds) { connectionLimitMs = milliseconds; }

    void run() override;
    /** Answers one connection's request, which was read up to its end or its limit. */
    void handle(int connection, const std::string& request);

    /** The page the browser shows after the redirect. */
    static juce::String page();

private:
    std::mutex handlerLock;
    std::function<void(const juce::String&)> handler;
    juce::String expectedState;
    std::atomic<int> socket { -1 };
    std::atomic<int> port { 0 };
    std::atomic<int> connectionLimitMs { 5000 };
};
} // namespace t3k
