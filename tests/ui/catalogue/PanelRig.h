#pragma once

// What the panel tests share: the fake service, the shared client the panel takes, a
// processor, a browser that follows the sign-in redirect on its own thread, and helpers
// that build entries and replies.
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "support/CatalogueRig.h"
#include "ui/catalogue/Tone3000Panel.h"
#include "ui/common/Morvel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tqtest
{
using Reply = FakeTone3000::Reply;
using Request = FakeTone3000::Request;

/** One plain HTTP GET to 127.0.0.1; the whole answer up to the peer's close. */
inline std::string rawGet(int port, const std::string& target)
{
    return rawHttp(port, get(target));
}

/** Port and path-with-query of an "http://127.0.0.1:<port>/..." address. */
inline std::pair<int, std::string> splitLoopback(const juce::String& address)
{
    const auto rest = address.fromFirstOccurrenceOf("http://127.0.0.1:", false, false);
    return { rest.upToFirstOccurrenceOf("/", false, false).getIntValue(),
             rest.fromFirstOccurrenceOf("/", true, false).toStdString() };
}

/** An entry object as the service sends it. */
inline juce::String entryJson(int id, const juce::String& title, const juce::String& gear = "amp",
                              const juce::String& format = "nam", const juce::String& extra = {})
{
    return "{\"id\":" + juce::String(id) + ",\"title\":" + juce::JSON::toString(title) + ",\"gear\":\"" + gear
           + "\",\"format\":\"" + format + "\",\"user\":{\"username\":\"ann\"}"
           + (extra.isEmpty() ? juce::String() : "," + extra) + "}";
}

/** A list page with entries id0 … id0 + count − 1. */
inline juce::String listJson(int id0, int count, int page = 1, int totalPages = 1,
                             const juce::String& titlePrefix = "Tone ")
{
    juce::StringArray items;
    for (int i = 0; i < count; ++i)
        items.add(entryJson(id0 + i, titlePrefix + juce::String(id0 + i)));
    return "{\"data\":[" + items.joinIntoString(",") + "],\"page\":" + juce::String(page)
           + ",\"total_pages\":" + juce::String(totalPages) + "}";
}

inline juce::MemoryBlock demoModel()
{
    juce::MemoryBlock bytes;
    juce::File(TQ_FIXTURES_DIR).getChildFile("models/demo-lstm.nam").loadFileAsData(bytes);
    return bytes;
}

/** Sets a text as if typed, and lets the editor's change message arrive. */
inline void type(juce::TextEditor& field, const juce::String& text)
{
    field.setText(text, true);
    pumpFor(5);
}

class PanelTest : public CatalogueTest
{
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        i18n::setPreference("de");
        t3k::webPageHook() = [this](const juce::String& address) {
            pages.add(address);
            return true;
        };
        // The browser asks the service for the authorisation page, which answers with the
        // redirect, and follows it to the listener, on a thread of its own.
        t3k::Client::testSwitches().openBrowser = [this](const juce::String& address) {
            opened.add(address);
            joinBrowser();
            if (!followRedirects)
                return true;
            browser = std::thread([address] {
                const auto page = splitLoopback(address);
                const auto answer = rawGet(page.first, page.second);
                juce::String location;
                for (const auto& line : juce::StringArray::fromLines(juce::String(answer)))
                    if (line.startsWithIgnoreCase("Location:"))
                        location = line.fromFirstOccurrenceOf(":", false, false).trim();
                if (location.isNotEmpty())
                {
                    const auto to = splitLoopback(location);
                    rawGet(to.first, to.second);
                }
            });
            return true;
        };
        shared = std::make_unique<juce::SharedResourcePointer<t3k::Client>>();
    }

    void TearDown() override
    {
        panel.reset();
        pumpFor(20);
        joinBrowser();
        shared.reset();
        t3k::webPageHook() = nullptr;
        CatalogueTest::TearDown();
    }

    void joinBrowser()
    {
        if (browser.joinable())
            browser.join();
    }

    t3k::Client& theClient() { return shared->get(); }

    /** Signs the shared client in with a token the fake accepts. */
    void signInShared()
    {
        const auto token = fake.issueAccessToken();
        theClient().setTokens({ token, fake.currentRefreshToken(), clock.load() + 3600 * 1000 }, false);
    }

    /** Builds the panel at the size the window gives it; the first list load is posted. */
    Tone3000Panel& makePanel()
    {
        panel = std::make_unique<Tone3000Panel>(processor);
        panel->setBounds(16, 144, 576, 662);
        panel->setVisible(true);
        return *panel;
    }

    /** Runs the message loop until no list request is outstanding. */
    bool settle(int timeoutMs = 10000)
    {
        pumpFor(10);
        return pumpUntil([this] { return panel->statusLine.getText() != i18n::tr("Lade die Liste …"); }, timeoutMs);
    }

    int listRequests(const juce::String& list) const { return fake.count("GET", "/api/v1/tones/" + list); }

    juce::StringArray titles() const
    {
        juce::StringArray out;
        for (const auto& t : panel->grid->tones)
            out.add(t.title);
        return out;
    }

    juce::String status() const { return panel->statusLine.getText(); }
    bool statusIsError() const
    {
        return panel->statusLine.findColour(juce::Label::textColourId) == Tone3000Panel::errorColour();
    }

    /** A mouse event at a point of a component. */
    static juce::MouseEvent mouseAt(juce::Component& target, juce::Point<int> at)
    {
        return { juce::Desktop::getInstance().getMainMouseSource(),
                 at.toFloat(),
                 juce::ModifierKeys(),
                 0.0f,
                 0.0f,
                 0.0f,
                 0.0f,
                 0.0f,
                 &target,
                 &target,
                 juce::Time::getCurrentTime(),
                 at.toFloat(),
                 juce::Time::getCurrentTime(),
                 1,
                 false };
    }

    TonquaderProcessor processor;
    std::unique_ptr<juce::SharedResourcePointer<t3k::Client>> shared;
    std::unique_ptr<Tone3000Panel> panel;
    juce::StringArray pages;
    juce::StringArray opened;
    bool followRedirects = true;
    std::thread browser;
};
} // namespace tqtest
