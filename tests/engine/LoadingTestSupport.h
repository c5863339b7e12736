#pragma once
// Loading files into an engine from tests: model files of the test-only architectures written
// into a private folder, and waiting on the message loop for asynchronous results.
#include "base/I18n.h"
#include "engine/AmpEngine.h"

#include "support/ModelFiles.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tq::test
{
/** Runs the message loop until `done` holds or `timeoutMs` passed; returns `done()`. */
template <typename Predicate>
bool pumpUntil(Predicate done, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    return true;
}

/** Runs the message loop for a while, delivering whatever is queued. */
inline void pumpFor(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

/** The texts a load callback received, shared with the callback so a late call never writes
    into a finished test. */
struct Results
{
    std::vector<juce::String> texts;
};

inline std::function<void(juce::String)> collect(const std::shared_ptr<Results>& into)
{
    return [into](juce::String text) { into->texts.push_back(text); };
}

/** Whether `text` is the translation of `key` with any detail in place of "{0}"; the detail is
    stored in `detail`. */
inline bool matchesTemplate(const juce::String& text, const char* key, juce::String* detail = nullptr)
{
    const juce::String marker = "\x01";
    const juce::String pattern = i18n::tr(key, { marker });
    const auto at = pattern.indexOf(marker);
    const auto head = pattern.substring(0, at), tail = pattern.substring(at + 1);
    if (!text.startsWith(head) || !text.endsWith(tail) || text.length() < head.length() + tail.length())
        return false;
    if (detail != nullptr)
        *detail = text.substring(head.length(), text.length() - tail.length());
    return true;
}

/** An engine with an amplifier block in slot 0, prepared at 48 kHz, and a folder for files. */
struct LoadRig
{
    LoadRig()
    {
        engine.prepare(48000.0, 256);
        engine.addBlock(Amp, Lane::Front, -1, 0);
    }

    juce::File writeModel(const juce::String& name, const nlohmann::json& file) const
    {
        const auto target = folder.file(name);
        writeModelFile(target.getFullPathName().toStdString(), file);
        return target;
    }

    juce::File writeText(const juce::String& name, const juce::String& text) const
    {
        const auto target = folder.file(name);
        target.replaceWithText(text);
        return target;
    }

    /** Loads and waits for the callback; "(no callback)" when none came. */
    juce::String load(int slot, const juce::File& file)
    {
        auto results = std::make_shared<Results>();
        engine.loadFile(slot, file, collect(results));
        if (!pumpUntil([&] { return !results->texts.empty() && engine.pendingLoads.load() == 0; }))
            return "(no callback)";
        return results->texts.front();
    }

    TempFolder folder;
    AmpEngine engine;
};
} // namespace tq::test
