#pragma once

// What the catalogue tests share: a credential store in memory, a client pointed at the
// fake service, and a way to run the message loop until a condition holds.
#include "base/AppSettings.h"
#include "catalogue/Client.h"
#include "support/FakeTone3000.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace tqtest
{
/** The shared contents of every `FakeStore`, as a keyring holds one item across clients. */
struct StoreState
{
    std::mutex lock;
    juce::String secret;
    bool refuseWrites = false;
    int writes = 0;

    static StoreState& get()
    {
        static StoreState s;
        return s;
    }
    void reset()
    {
        const std::lock_guard<std::mutex> guard(lock);
        secret = {};
        refuseWrites = false;
        writes = 0;
    }
    juce::String read()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return secret;
    }
};

class FakeStore final : public t3k::CredentialStore
{
public:
    bool store(const juce::String& s) override
    {
        auto& st = StoreState::get();
        const std::lock_guard<std::mutex> guard(st.lock);
        ++st.writes;
        if (st.refuseWrites)
            return false;
        st.secret = s;
        return true;
    }
    juce::String lookup() override { return StoreState::get().read(); }
    void clear() override
    {
        auto& st = StoreState::get();
        const std::lock_guard<std::mutex> guard(st.lock);
        st.secret = {};
    }
};

/** Runs the message loop until `done` holds or the time is up. */
template <typename Predicate>
bool pumpUntil(Predicate done, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

inline void pumpFor(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

inline juce::String setting(const juce::String& key)
{
    return tq::openAppSettings()->getValue(key);
}

inline void writeSetting(const juce::String& key, const juce::String& value)
{
    auto s = tq::openAppSettings();
    if (value.isEmpty())
        s->removeValue(key);
    else
        s->setValue(key, value);
    s->saveIfNeeded();
}

/** A fake service and the switches that point a new client at it. */
class CatalogueTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StoreState::get().reset();
        t3k::Client::allowLoopbackHttp(true);
        auto& sw = t3k::Client::testSwitches();
        sw = {};
        sw.makeStore = [] { return std::make_unique<FakeStore>(); };
        sw.clock = [this] { return clock.load(); };
        sw.connectTimeoutMs = 3000;
        writeSetting("t3kTokens", {});
        writeSetting("t3kUser", {});
        pointAt(fake.base());
        t3k::Client::cacheFolder().deleteRecursively();
        t3k::CaptureInfo::forgetCached();
    }

    void TearDown() override
    {
        client.reset();
        pumpFor(20);
        t3k::Client::testSwitches() = {};
        t3k::Client::allowLoopbackHttp(false);
    }

    void pointAt(const juce::String& base)
    {
        writeSetting(t3k::Client::baseAddressKey, base);
        writeSetting(t3k::Client::clientKeyKey, fake.clientKey);
    }

    t3k::Client& makeClient()
    {
        client = std::make_unique<t3k::Client>();
        return *client;
    }

    /** Signs the client in with a token the fake accepts and `validForMs` left. */
    juce::String signIn(juce::int64 validForMs = 3600 * 1000)
    {
        const auto token = fake.issueAccessToken();
        client->setTokens({ token, fake.currentRefreshToken(), clock.load() + validForMs }, false);
        return token;
    }

    std::atomic<juce::int64> clock { 1700000000000 };
    FakeTone3000 fake;
    std::unique_ptr<t3k::Client> client;
};

/** Counts the change messages of whatever it listens to. */
struct ChangeCounter final : juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

/** Collects one callback's three values. */
template <typename Value>
struct Result
{
    bool called = false;
    bool ok = false;
    Value value {};
    juce::String error;

    std::function<void(bool, Value, juce::String)> callback()
    {
        return [this](bool o, Value v, juce::String e) {
            called = true;
            ok = o;
            value = std::move(v);
            error = std::move(e);
        };
    }
    bool wait(int timeoutMs = 10000)
    {
        return pumpUntil([this] { return called; }, timeoutMs);
    }
};

/** A TCP connection to 127.0.0.1:port, or −1. */
inline int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t) port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

/** One request as raw text to 127.0.0.1:port; the whole answer up to the peer's close. */
inline std::string rawHttp(int port, const std::string& request)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return {};
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    for (;;)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 10000) <= 0)
            break;
        const auto n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        answer.append(buffer, (size_t) n);
    }
    ::close(fd);
    return answer;
}

/** A plain GET request line for `target` (path and query). */
inline std::string get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}
} // namespace tqtest
