#include "catalogue/Client.h"

#include "base/AppSettings.h"
#include "base/I18n.h"
#include "catalogue/JsonReader.h"
#include "catalogue/JsonWriter.h"
#include "catalogue/Streams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace t3k
{
namespace
{
const char* const unreachableText = "TONE3000 ist nicht erreichbar. Besteht eine Internetverbindung?";

using http::formEncode;
using http::isSuccess;
using http::originOf;
using http::parseBody;

juce::String validBase(juce::String address)
{
    while (address.endsWithChar('/'))
        address = address.dropLastCharacters(1);
    const auto path = address.fromFirstOccurrenceOf("://", false, false).fromFirstOccurrenceOf("/", true, false);
    if (!isAllowedAddress(address) || path.isNotEmpty() || address.containsAnyOf("?#"))
        return Client::defaultBaseAddress;
    return address;
}

// A token, or empty when the value is missing, null or an empty text; false for anything else.
bool tokenValue(const juce::var& value, juce::String& token)
{
    token = {};
    if (value.isVoid())
        return true;
    if (!value.isString())
        return false;
    token = value.toString();
    return token.isEmpty() || http::isToken(token);
}

bool jobShouldExit()
{
    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return job != nullptr && job->shouldExit();
}

Client::Response late()
{
    Client::Response r;
    r.error = i18n::tr(unreachableText);
    return r;
}

// Keeps only what can be shown on one line of standard error.
juce::String oneLine(const juce::String& text)
{
    juce::String out;
    for (auto c : text)
        if (c >= 0x20 && c != 0x7f)
            out += c;
    return out;
}

class DownloadClaim
{
public:
    DownloadClaim(std::function<void()> release) : done(std::move(release)) {}
    ~DownloadClaim() { done(); }

private:
    std::function<void()> done;
};
} // namespace

Client::TestSwitches& Client::testSwitches()
{
    static TestSwitches switches;
    return switches;
}

namespace detail
{
std::atomic<bool>& loopbackHttpAllowed();
}

void Client::allowLoopbackHttp(bool allow)
{
    detail::loopbackHttpAllowed() = allow;
}

juce::File Client::cacheFolder()
{
    return tq::appSettingsOptions().getDefaultFile().getParentDirectory().getChildFile("TONE3000");
}

// ---------------------------------------------------------------------------------------------

Client::Client()
    : streams(std::make_unique<StreamRegistry>()), flowTimer(std::make_unique<FlowTimer>()),
      images(testSwitches().replyDeadlineMs), pool(3), // JUCE 7 pools cannot name their threads ("TONE3000")
      files(2)                                         // ("TONE3000 Dateien")
{
    // Make the weak-reference master now, so pool threads only ever copy it.
    const juce::WeakReference<Client> self(this);
    juce::ignoreUnused(self);

    const auto settings = tq::openAppSettings();
    base = validBase(settings->getValue(baseAddressKey, defaultBaseAddress));
    clientKey = settings->getValue(clientKeyKey);
    const auto& switches = testSwitches();
    credentials = switches.makeStore ? switches.makeStore() : CredentialStore::secretService();
    server.setConnectionLimit(switches.connectionLimitMs);
    loadSignIn();
}

Client::~Client()
{
    flowTimer->stopTimer();
    server.setHandler({});
    stopListening();
    // A job blocked in a slow reply would hold the pool until JUCE kills its thread; a job
    // waiting for a cover's decode stops waiting when the pool asks it to.
    streams->cancelAll();
    {
        const std::lock_guard<std::mutex> guard(downloadsLock);
        downloadsChanged.notify_all();
    }
    pool.removeAllJobs(true, 5000);
    files.removeAllJobs(true, 5000);
    masterReference.clear();
}

bool Client::tokensFromReply(const juce::var& reply, juce::int64 nowMs, Tokens& out)
{
    out = {};
    const auto* o = reply.getDynamicObject();
    if (o == nullptr)
        return false;
    Tokens t;
    if (!tokenValue(o->getProperty("access_token"), t.access) || t.access.isEmpty()
        || !tokenValue(o->getProperty("refresh_token"), t.refresh))
        return false;
    const auto& expiresIn = o->getProperty("expires_in");
    double seconds = 3600.0;
    if (expiresIn.isInt() || expiresIn.isInt64() || expiresIn.isDouble())
        seconds = juce::jlimit(0.0, maxExpiresInSeconds, static_cast<double>(expiresIn));
    t.expiresAt = nowMs + static_cast<juce::int64>(seconds * 1000.0);
    out = t;
    return true;
}

juce::String Client::secretOf(const Tokens& t)
{
    auto o = std::make_unique<juce::DynamicObject>();
    o->setProperty("access_token", t.access);
    o->setProperty("refresh_token", t.refresh);
    o->setProperty("expires_at", t.expiresAt);
    juce::String text;
    json::write(juce::var(o.release()), text);
    return text;
}

Client::Tokens Client::tokensOfSecret(const juce::String& secret)
{
    // The stored secret comes from outside the program (the keyring or the settings file).
    const auto parsed = json::read(secret.toRawUTF8(), secret.getNumBytesAsUTF8());
    const auto* o = parsed.getDynamicObject();
    Tokens t;
    if (o == nullptr || !tokenValue(o->getProperty("access_token"), t.access) || t.access.isEmpty()
        || !tokenValue(o->getProperty("refresh_token"), t.refresh))
        return {};
    // Bounded, so that the arithmetic on it never overflows; what the program stores lies
    // far inside.
    const auto& expiresAt = o->getProperty("expires_at");
    if (expiresAt.isInt() || expiresAt.isInt64())
        t.expiresAt = juce::jlimit((juce::int64) 0, maxExpiresAt, static_cast<juce::int64>(expiresAt));
    else if (expiresAt.isDouble())
        t.expiresAt =
            static_cast<juce::int64>(juce::jlimit(0.0, (double) maxExpiresAt, static_cast<double>(expiresAt)));
    return t;
}

void Client::loadSignIn()
{
    auto loaded = tokensOfSecret(credentials->lookup());
    if (loaded.access.isEmpty())
    {
        const auto settings = tq::openAppSettings();
        const auto legacy = settings->getValue("t3kTokens");
        if (legacy.isNotEmpty())
        {
            // The tokens must not stay in the settings file in the clear, whatever happens next.
            settings->removeValue("t3kTokens");
            settings->saveIfNeeded();
            loaded = tokensOfSecret(legacy);
            if (loaded.access.isNotEmpty() && !credentials->store(secretOf(loaded)))
                storeFailed = true;
        }
    }
    const auto name = tq::openAppSettings()->getValue("t3kUser");
    const juce::ScopedLock lock(tokenLock);
    tokens = loaded;
    user = name;
}

juce::int64 Client::now() const
{
    const auto& clock = testSwitches().clock;
    return clock ? clock() : juce::Time::currentTimeMillis();
}

bool Client::isSignedIn() const
{
    const juce::ScopedLock lock(tokenLock);
    return tokens.access.isNotEmpty();
}

juce::uint32 Client::signOutCount() const
{
    const juce::ScopedLock lock(tokenLock);
    return signOuts;
}

juce::String Client::userName() const
{
    const juce::ScopedLock lock(tokenLock);
    return user;
}

juce::String Client::takeStorageWarning()
{
    if (!storeFailed.load() || storageWarned.exchange(true))
        return {};
    return i18n::tr("Der Schlüsselbund ist nicht erreichbar: die TONE3000-Anmeldung gilt nur bis zum Beenden.");
}

juce::URL Client::api(const juce::String& path) const
{
    return juce::URL(base + path);
}

void Client::queue(std::function<void()> job)
{
    pool.addJob(std::move(job));
}

void Client::queueFile(std::function<void()> job)
{
    files.addJob(std::move(job));
}

// ---------------------------------------------------------------------------------------------

Client::Deadline Client::deadlineFor(Transfer transfer) const
{
    const auto& switches = testSwitches();
    const int ms = transfer == Transfer::file ? switches.fileDeadlineMs : switches.replyDeadlineMs;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(juce::jmax(0, ms));
}

Client::Response Client::send(const juce::URL& url, const juce::String& method, const juce::String& headerLines,
                              const juce::String& body, Transfer transfer)
{
    return exchange(url, method, headerLines, body, {}, deadlineFor(transfer));
}

Client::Response Client::exchange(const juce::URL& url, const juce::String& method, const juce::String& headerLines,
                                  const juce::String& body, const juce::String& bearer, Deadline deadline)
{
    const auto& switches = testSwitches();
    auto reply = http::request(*streams, url, method, headerLines, body, bearer, switches.connectTimeoutMs,
                               switches.bodyLimit, deadline);
    Response r;
    r.status = reply.status;
    r.body = std::move(reply.body);
    r.cut = reply.cut;
    if (reply.refused)
    {
        r.error = i18n::tr("Kein Zugriff auf diesen Inhalt.");
        return r;
    }
    const auto& keys = reply.headers.getAllKeys();
    for (int i = 0; i < keys.size(); ++i)
        if (keys[i].equalsIgnoreCase("X-Tone3000-Deprecations"))
        {
            const auto value = oneLine(reply.headers.getAllValues()[i]);
            if (value.isNotEmpty())
            {
                std::fprintf(stderr, "[TONE3000] veraltet: %s\n", value.toRawUTF8());
                std::fflush(stderr);
            }
        }
    if (r.status == 0)
        r.error = i18n::tr(unreachableText);
    return r;
}

Client::Response Client::authed(const juce::URL& url, bool anonymous, Transfer transfer)
{
    // One deadline for the whole request: waiting for a renewal, the request and its retry.
    const auto deadline = deadlineFor(transfer);
    const auto first = tokenFor(deadline, {});
    if (first.late)
        return late();
    if (first.access.isEmpty() && !anonymous)
    {
        Response r;
        r.status = 401;
        return r;
    }
    // The token goes only to the service itself; an address elsewhere (a file host a model
    // list names) still needs the sign-in, but never sees the token.
    const bool ours = originOf(url.toString(false)) == originOf(base);
    const juce::String accept = "Accept: application/json";
    auto r = exchange(url, "GET", accept, {}, ours ? first.access : juce::String(), deadline);
    // A token that a renewal just gave is not renewed again: the request takes that renewal's
    // result, refused or not.
    if (r.status != 401 || first.access.isEmpty() || !ours || first.waited)
        return r;
    const auto second = tokenFor(deadline, first.access);
    if (second.late)
        return late();
    if (!anonymous && second.access.isEmpty())
        return r;
    return exchange(url, "GET", accept, {}, second.access, deadline);
}

juce::String Client::accessToken(bool force)
{
    juce::String refused;
    if (force)
    {
        const juce::ScopedLock lock(tokenLock);
        refused = tokens.access;
    }
    return tokenFor(deadlineFor(Transfer::reply), refused).access;
}

struct Client::RefreshRound
{
    bool done = false;
    juce::String access; ///< the token the renewal left, for everyone who waited for it
};

Client::Renewal Client::tokenFor(Deadline deadline, const juce::String& refused)
{
    Tokens copy;
    {
        const juce::ScopedLock lock(tokenLock);
        copy = tokens;
    }
    if (copy.access.isEmpty())
        return {};
    // A refused token that is no longer the current one was renewed meanwhile.
    if (refused.isEmpty() ? now() <= copy.expiresAt - 60000 : copy.access != refused)
        return { copy.access, false, false };
    return renew(copy, deadline);
}

Client::Renewal Client::renew(const Tokens& from, Deadline deadline)
{
    std::shared_ptr<RefreshRound> round;
    {
        std::unique_lock<std::mutex> guard(refreshMutex);
        if (refreshing != nullptr)
        {
            // Someone else renews: wait for that and take its result, however it ended.
            round = refreshing;
            while (!round->done)
            {
                if (std::chrono::steady_clock::now() >= deadline || jobShouldExit())
                    return { {}, true, true };
                refreshEnded.wait_until(
                    guard, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
            }
            return { round->access, true, false };
        }
        // A renewal that ended just before may have renewed what this request saw expire.
        {
            const juce::ScopedLock lock(tokenLock);
            if (tokens.access != from.access || tokens.refresh != from.refresh)
                return { tokens.access, false, false };
        }
        round = refreshing = std::make_shared<RefreshRound>();
    }
    const auto access = refreshExchange(from, deadline);
    {
        const std::lock_guard<std::mutex> guard(refreshMutex);
        round->access = access;
        round->done = true;
        refreshing = nullptr;
    }
    refreshEnded.notify_all();
    return { access, true, false };
}

juce::String Client::refreshExchange(const Tokens& from, Deadline deadline)
{
    // A renewal is a reply, whatever the request waiting for it fetches.
    const auto r = exchange(
        api("/api/v1/oauth/token"), "POST",
        "Content-Type: application/x-www-form-urlencoded\r\nAccept: application/json",
        formEncode(
            { { "grant_type", "refresh_token" }, { "refresh_token", from.refresh }, { "client_id", clientKey } }),
        {}, std::min(deadline, deadlineFor(Transfer::reply)));
    Tokens renewed;
    // The reply counts only while the sign-in is still the one it renews: a sign-out or a new
    // sign-in meanwhile is neither undone nor signed out by it.
    if (isSuccess(r.status) && tokensFromReply(parseBody(r.body), now(), renewed))
    {
        if (renewed.refresh.isEmpty())
            renewed.refresh = from.refresh;
        replaceTokensIf(&from, renewed);
    }
    else if (r.status == 400 || r.status == 401)
    {
        if (replaceTokensIf(&from, {}))
            juce::MessageManager::callAsync([weak = juce::WeakReference<Client>(this)] {
                auto* c = weak.get();
                if (c == nullptr)
                    return;
                if (!c->isSignedIn())
                {
                    const auto settings = tq::openAppSettings();
                    settings->removeValue("t3kTokens");
                    settings->removeValue("t3kUser");
                    settings->saveIfNeeded();
                }
                c->sendChangeMessage();
            });
    }
    // Anything else (no connection, a reply without a token) renews nothing: the sign-in stays
    // as it is, and a later request tries again.
    const juce::ScopedLock lock(tokenLock);
    return tokens.access;
}

bool Client::replaceTokensIf(const Tokens* expected, const Tokens& next)
{
    const std::lock_guard<std::mutex> storing(storeLock);
    {
        const juce::ScopedLock lock(tokenLock);
        if (expected != nullptr && (tokens.access != expected->access || tokens.refresh != expected->refresh))
            return false;
        tokens = next;
        if (next.access.isEmpty())
            user = {};
        // Only the user's sign-out (unconditional) ends the sign-ins under way; a refused
        // renewal of the old tokens must not end the new sign-in that replaces them.
        if (expected == nullptr && next.access.isEmpty())
            ++signOuts;
    }
    if (next.access.isNotEmpty())
    {
        // Without a store the sign-in lasts for this run only; it never falls back to a file.
        const auto secret = secretOf(next);
        if (secret.isEmpty())
            credentials->clear();
        storeFailed = secret.isEmpty() || !credentials->store(secret);
    }
    else
        credentials->clear();
    return true;
}

void Client::setTokens(const Tokens& newTokens, bool notify)
{
    replaceTokensIf(nullptr, newTokens);
    if (newTokens.access.isEmpty())
    {
        const auto settings = tq::openAppSettings();
        settings->removeValue("t3kTokens");
        settings->removeValue("t3kUser");
        settings->saveIfNeeded();
    }
    if (notify)
        sendChangeMessage();
}

juce::String Client::errorText(const Response& response)
{
    switch (response.status)
    {
        case 0: return response.error.isNotEmpty() ? response.error : i18n::tr(unreachableText);
        case 401: return i18n::tr("Bitte bei TONE3000 anmelden.");
        case 403: return i18n::tr("Kein Zugriff auf diesen Inhalt.");
        case 404: return i18n::tr("Bei TONE3000 nicht gefunden.");
        case 429: return i18n::tr("Zu viele Anfragen – bitte kurz warten.");
        default: break;
    }
    auto text = i18n::tr("Fehler von TONE3000 ({0})", { juce::String(response.status) });
    const auto parsed = parseBody(response.body);
    if (parsed.isObject())
        for (const char* key : { "error_description", "message", "error" })
        {
            const auto detail = json::str(parsed, key);
            if (detail.isNotEmpty())
            {
                text << ": " << detail;
                break;
            }
        }
    return text;
}

void Client::logResponse(const juce::String& label, const juce::URL& url, const Response& response)
{
    static std::mutex logLock;
    const std::lock_guard<std::mutex> guard(logLock);
    const auto folder = cacheFolder();
    if (!folder.isDirectory() && !folder.createDirectory())
        return;
    const auto file = folder.getChildFile("protokoll.txt");
    if (file.existsAsFile() && file.getSize() > 204800)
        file.deleteFile();

    const auto t = juce::Time::getCurrentTime();
    const int offset = t.getUTCOffsetSeconds();
    juce::String zone = "Z";
    if (offset != 0)
        zone = juce::String::formatted("%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 3600,
                                       (std::abs(offset) / 60) % 60);
    const auto stamp =
        juce::String::formatted("%04d-%02d-%02dT%02d:%02d:%06.03f", t.getYear(), t.getMonth() + 1, t.getDayOfMonth(),
                                t.getHours(), t.getMinutes(), t.getSeconds() + t.getMilliseconds() / 1000.0);
    juce::String entry;
    entry << stamp << zone << "  " << label << "  " << url.toString(true) << "\r\n";
    entry << "HTTP " << response.status;
    if (response.error.isNotEmpty())
        entry << "  " << response.error;
    entry << "\r\n" << response.body.toString().substring(0, 6000) << "\r\n\r\n";

    juce::FileOutputStream out(file, 16384);
    if (out.openedOk())
        out.writeText(entry, false, false, nullptr);
}
} // namespace t3k
