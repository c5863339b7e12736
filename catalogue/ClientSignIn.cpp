// The browser sign-in of the client: the flow, the redirect and the code's redemption.
#include "catalogue/Client.h"

#include "base/AppSettings.h"
#include "base/I18n.h"
#include "base/platform/Platform.h"
#include "catalogue/Streams.h"

namespace t3k
{
namespace
{
using http::formEncode;
using http::isSuccess;

bool openBrowser(const juce::String& address)
{
    if (const auto& hook = Client::testSwitches().openBrowser)
        return hook(address);
    return tq::platform::open(address, tq::platform::OpenTarget::webPage);
}
} // namespace

void Client::stopListening()
{
    server.stopListening();
}

void Client::startFlow(const juce::String& prompt, const juce::String& gears, FlowCallback callback)
{
    if (flowCallback)
        finishFlow(FlowResult::cancelled, 0, {});
    flowCallback = std::move(callback);

    // The service refuses a sign-in without the key it issued to whoever ships the program;
    // the browser would only show its refusal, so the reason is told here instead.
    if (clientKey.isEmpty())
    {
        finishFlow(FlowResult::failed, 0,
                   i18n::tr("Die Anmeldung bei TONE3000 braucht den Schlüssel, den der Dienst vergibt: "
                            "t3kClientKey in den Einstellungen (siehe README)."));
        return;
    }
    if (!server.isThreadRunning())
    {
        if (!server.listen())
        {
            finishFlow(FlowResult::failed, 0, i18n::tr("Für die Anmeldung konnte kein lokaler Port geöffnet werden."));
            return;
        }
        server.startThread();
    }
    const int port = server.getPort();
    const auto redirectUri = port >= 1 ? "http://127.0.0.1:" + juce::String(port) + "/callback" : juce::String();

    pkce = oauth::Pkce::create();
    if (pkce.state.isEmpty())
    {
        // Without secure random values the flow could be forged; it does not start.
        stopListening();
        finishFlow(FlowResult::failed, 0, i18n::tr("Für die Anmeldung konnte kein lokaler Port geöffnet werden."));
        return;
    }
    server.expectState(pkce.state);
    server.setHandler([weak = juce::WeakReference<Client>(this), redirectUri](const juce::String& query) {
        if (auto* c = weak.get())
            c->handleRedirect(query, redirectUri);
    });

    auto address = api("/api/v1/oauth/authorize")
                       .withParameter("client_id", clientKey)
                       .withParameter("redirect_uri", redirectUri)
                       .withParameter("response_type", "code")
                       .withParameter("code_challenge", pkce.challenge)
                       .withParameter("code_challenge_method", "S256")
                       .withParameter("state", pkce.state);
    if (prompt.isNotEmpty())
    {
        address = address.withParameter("prompt", prompt).withParameter("preview", "true");
        if (gears.isNotEmpty())
            address = address.withParameter("gears", gears);
        address = address.withParameter("format", gears == "cab" ? "ir" : "nam").withParameter("architecture", "2");
    }
    address = address.withParameter("locale", i18n::code(i18n::current()));

    const auto serial = ++flowSerial;
    flowEra = signOutCount();
    if (!openBrowser(address.toString(true)))
    {
        stopListening();
        pkce = {};
        finishFlow(FlowResult::failed, 0, i18n::tr("Der Browser ließ sich nicht öffnen."));
        return;
    }
    // A redirect that never comes must not leave a port open for the rest of the run.
    flowTimer->onTime = [this, serial] {
        if (serial != flowSerial || !flowCallback || pkce.state.isEmpty())
            return;
        stopListening();
        pkce = {};
        finishFlow(FlowResult::cancelled, 0, {});
    };
    flowTimer->startTimer(testSwitches().flowTimeoutMs);
}

void Client::finishFlow(FlowResult result, int toneId, const juce::String& text)
{
    if (!flowCallback)
        return;
    auto callback = std::move(flowCallback);
    flowCallback = nullptr;
    callback(result, toneId, text);
}

void Client::finishFlowOf(juce::uint32 serial, FlowResult result, int toneId, const juce::String& text)
{
    // A flow that was cancelled and followed by another must not end the new one.
    if (serial == flowSerial)
        finishFlow(result, toneId, text);
}

void Client::cancelFlow()
{
    if (!flowCallback)
        return;
    // A redemption under way checks this, so the cancelled flow signs nobody in.
    {
        const juce::ScopedLock lock(tokenLock);
        cancelledFlows = flowSerial;
    }
    stopListening();
    pkce = {};
    finishFlow(FlowResult::cancelled, 0, {});
}

void Client::handleRedirect(const juce::String& query, const juce::String& redirectUri)
{
    // Without a pending state there is nothing this redirect could belong to: after an
    // accepted redirect the state is gone, and a second one must not redeem anything.
    if (!flowCallback || pkce.state.isEmpty())
        return;
    stopListening();
    const auto received = oauth::Callback::parse(query);
    if (received.state != pkce.state)
        finishFlow(FlowResult::failed, 0, i18n::tr("Die Anmeldung passt nicht zu dieser Anfrage (state)."));
    else if (received.canceled && received.code.isEmpty())
        finishFlow(FlowResult::cancelled, 0, {});
    else if (received.error.isNotEmpty())
        finishFlow(FlowResult::failed, 0, received.error);
    else if (received.code.isEmpty())
        finishFlow(FlowResult::failed, 0, i18n::tr("TONE3000 hat keinen Code geschickt."));
    else if (signOutCount() != flowEra)
        finishFlow(FlowResult::cancelled, 0, {});
    else
    {
        const auto verifier = pkce.verifier;
        pkce = {};
        const int toneId = received.canceled ? 0 : received.toneId;
        queue([this, code = received.code, verifier, redirectUri, toneId, serial = flowSerial, era = flowEra] {
            redeem(code, verifier, redirectUri, toneId, serial, era);
        });
        return;
    }
    pkce = {};
}

void Client::redeem(const juce::String& code, const juce::String& verifier, const juce::String& redirectUri, int toneId,
                    juce::uint32 serial, juce::uint32 era)
{
    const juce::WeakReference<Client> weak(this);
    const auto r = send(api("/api/v1/oauth/token"), "POST",
                        "Content-Type: application/x-www-form-urlencoded\r\nAccept: application/json",
                        formEncode({ { "grant_type", "authorization_code" },
                                     { "code", code },
                                     { "code_verifier", verifier },
                                     { "redirect_uri", redirectUri },
                                     { "client_id", clientKey } }));
    Tokens fresh;
    // A reply without a token, or with values that are no tokens, signs nobody in, whatever its
    // status says.
    if (!isSuccess(r.status) || !tokensFromReply(http::parseBody(r.body), now(), fresh))
    {
        juce::MessageManager::callAsync([weak, serial, text = errorText(r)] {
            if (auto* c = weak.get())
                c->finishFlowOf(serial, FlowResult::failed, 0, text);
        });
        return;
    }
    // A sign-out since the flow began, or its cancel, ends it: the new tokens never take the
    // sign-out's place. They go in memory only for the user lookup; a cancel before the last
    // step puts the earlier sign-in back.
    bool signedOut = false;
    Tokens previous;
    {
        const juce::ScopedLock lock(tokenLock);
        signedOut = signOuts != era || serial <= cancelledFlows;
        if (!signedOut)
        {
            previous = tokens;
            tokens = fresh;
        }
    }
    if (signedOut)
    {
        juce::MessageManager::callAsync([weak, serial] {
            if (auto* c = weak.get())
                c->finishFlowOf(serial, FlowResult::cancelled, 0, {});
        });
        return;
    }

    const auto me = authed(api("/api/v1/user"), false);
    const bool named = isSuccess(me.status);
    juce::String name;
    if (named)
    {
        const auto body = http::parseBody(me.body);
        name = json::str(body, "display_name");
        if (name.isEmpty())
            name = json::str(body, "username");
    }
    juce::MessageManager::callAsync([weak, fresh, previous, toneId, serial, era, named, name] {
        auto* c = weak.get();
        if (c == nullptr)
            return;
        // The user signs out and cancels on this thread too, so neither falls between this
        // check and the settings written below.
        bool signedOut = false;
        bool restored = false;
        {
            const juce::ScopedLock lock(c->tokenLock);
            signedOut = c->signOuts != era;
            if (!signedOut && serial <= c->cancelledFlows)
            {
                signedOut = true;
                // The store still holds the earlier sign-in; only memory held these tokens.
                restored = c->tokens.access == fresh.access && c->tokens.refresh == fresh.refresh;
                if (restored)
                    c->tokens = previous;
            }
            if (!signedOut && named)
                c->user = name;
        }
        if (signedOut)
        {
            if (restored)
                c->sendChangeMessage();
            c->finishFlowOf(serial, FlowResult::cancelled, 0, {});
            return;
        }
        if (named)
        {
            const auto settings = tq::openAppSettings();
            settings->setValue("t3kUser", name);
            settings->saveIfNeeded();
        }
        // Stored only while still current: a renewal of these tokens since then is not undone.
        c->replaceTokensIf(&fresh, fresh);
        c->sendChangeMessage();
        c->finishFlowOf(serial, FlowResult::ok, toneId, {});
    });
}
} // namespace t3k
