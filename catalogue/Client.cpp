#include "catalogue/Client.h"

#include "base/AppSettings.h"
#include "base/I18n.h"
#include "catalogue/JsonReader.h"
#include "catalogue/Streams.h"

#include <cstdlib>

#include <cstdio>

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

juce::String tokensJson(const Client::Tokens& t)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("access_token", t.access);
    o->setProperty("refresh_token", t.refresh);
    o->setProperty("expires_at", t.expiresAt);
    return juce::JSON::toString(juce::var(o), true);
}

Client::Tokens tokensFrom(const juce::var& json, juce::int64 now)
{
    Client::Tokens t;
    t.access = json::str(json, "access_token");
    t.refresh = json::str(json, "refresh_token");
    const auto expiresIn = json.getProperty("expires_in", juce::var());
    const double seconds =
        expiresIn.isInt() || expiresIn.isInt64() || expiresIn.isDouble() ? (double) expiresIn : 3600.0;
    t.expiresAt = now + (juce::int64)(seconds * 1000.0);
    return t;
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
    // A job blocked in a slow reply would hold the pool until JUCE kills its thread.
    streams->cancelAll();
    {
        const std::lock_guard<std::mutex> guard(downloadsLock);
        downloadsChanged.notify_all();
    }
    pool.removeAllJobs(true, 5000);
    files.removeAllJobs(true, 5000);
    masterReference.clear();
}

void Client::loadSignIn()
{
    auto secret = credentials->lookup();
    if (secret.isEmpty())
    {
        const auto settings = tq::openAppSettings();
        const auto legacy = settings->getValue("t3kTokens");
        if (legacy.isNotEmpty())
        {
            // The tokens must not stay in the settings file in the clear, whatever happens next.
            settings->removeValue("t3kTokens");
            settings->saveIfNeeded();
            if (json::read(legacy.toRawUTF8(), legacy.getNumBytesAsUTF8()).isObject())
            {
                secret = legacy;
                if (!credentials->store(legacy))
                    storeFailed = true;
            }
        }
    }
    Tokens loaded;
    // The stored secret comes from outside the program (the keyring or the settings file).
    const auto parsed = json::read(secret.toRawUTF8(), secret.getNumBytesAsUTF8());
    if (parsed.isObject())
    {
        loaded.access = json::str(parsed, "access_token");
        loaded.refresh = json::str(parsed, "refresh_token");
        loaded.expiresAt = (juce::int64) parsed.getProperty("expires_at", 0);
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

Client::Response Client::send(const juce::URL& url, const juce::String& method, const juce::String& headerLines,
                              const juce::String& body, Transfer transfer)
{
    const auto& switches = testSwitches();
    const int deadlineMs = transfer == Transfer::file ? switches.fileDeadlineMs : switches.replyDeadlineMs;
    auto reply = http::request(*streams, url, method, headerLines, body, switches.connectTimeoutMs, switches.bodyLimit,
                               deadlineMs);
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
    const auto token = accessToken(false);
    if (token.isEmpty() && !anonymous)
    {
        Response r;
        r.status = 401;
        return r;
    }
    // The token goes only to the service itself; an address elsewhere (a file host a model
    // list names) still needs the sign-in, but never sees the token.
    const bool ours = originOf(url.toString(false)) == originOf(base);
    auto headersWith = [ours](const juce::String& t) {
        juce::String lines = "Accept: application/json";
        if (ours && t.isNotEmpty())
            lines << "\r\nAuthorization: Bearer " << t;
        return lines;
    };
    auto first = send(url, "GET", headersWith(token), {}, transfer);
    if (first.status != 401 || token.isEmpty() || !ours)
        return first;
    const auto token2 = accessToken(true);
    if (!anonymous && token2.isEmpty())
        return first;
    return send(url, "GET", headersWith(token2), {}, transfer);
}

juce::String Client::accessToken(bool force)
{
    Tokens copy;
    {
        const juce::ScopedLock lock(tokenLock);
        copy = tokens;
    }
    if (copy.access.isEmpty())
        return {};
    if (force)
    {
        const juce::ScopedLock lock(tokenLock);
        tokens.expiresAt = 0;
    }
    else if (now() <= copy.expiresAt - 60000)
        return copy.access;
    return refreshNow();
}

juce::String Client::refreshNow()
{
    const std::lock_guard<std::mutex> serial(refreshMutex);
    Tokens copy;
    {
        const juce::ScopedLock lock(tokenLock);
        copy = tokens;
    }
    if (copy.access.isEmpty())
        return {};
    if (now() < copy.expiresAt - 60000)
        return copy.access;

    const auto r =
        send(api("/api/v1/oauth/token"), "POST",
             "Content-Type: application/x-www-form-urlencoded\r\nAccept: application/json",
             formEncode(
                 { { "grant_type", "refresh_token" }, { "refresh_token", copy.refresh }, { "client_id", clientKey } }));
    auto renewed = isSuccess(r.status) ? tokensFrom(parseBody(r.body), now()) : Tokens();
    // A reply without a token renews nothing: like a refresh that failed on the way, it keeps
    // the sign-in as it is, and a later request tries again.
    if (renewed.access.isNotEmpty())
    {
        if (renewed.refresh.isEmpty())
            renewed.refresh = copy.refresh;
        setTokens(renewed, false);
        const juce::ScopedLock lock(tokenLock);
        return tokens.access;
    }
    if (r.status == 400 || r.status == 401)
    {
        {
            const juce::ScopedLock lock(tokenLock);
            tokens = {};
        }
        juce::MessageManager::callAsync([weak = juce::WeakReference<Client>(this)] {
            if (auto* c = weak.get())
                c->setTokens({}, true);
        });
        return {};
    }
    const juce::ScopedLock lock(tokenLock);
    return tokens.access;
}

void Client::setTokens(const Tokens& newTokens, bool notify)
{
    {
        const juce::ScopedLock lock(tokenLock);
        tokens = newTokens;
        if (newTokens.access.isEmpty())
            user = {};
    }
    if (newTokens.access.isNotEmpty())
    {
        // Without a store the sign-in lasts for this run only; it never falls back to a file.
        storeFailed = !credentials->store(tokensJson(newTokens));
    }
    else
    {
        credentials->clear();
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
