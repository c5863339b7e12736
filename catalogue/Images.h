#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace t3k
{
class StreamRegistry;

/** The in-memory cache of the catalogue's cover pictures, square and at most 320 × 320,
    fetched on its own pool "TONE3000 Bilder". */
class Images
{
public:
    using Callback = std::function<void(juce::Image)>;

    /** `deadlineMs`: the longest one picture's fetch may take. */
    explicit Images(int deadlineMs);
    ~Images();

    /** The cached picture, or a null one; then `done` is called later on the message thread
        with the fetched picture (never when the fetch fails, nor for a fifth caller waiting
        on one address). Message thread. */
    juce::Image get(const juce::String& address, Callback done);

    /** Fetches and decodes one picture on the calling thread, as every cover is fetched: at
        most `maxBytes` within `deadlineMs`. A null picture when the reply broke off, was
        longer than `maxBytes` (a cut picture is never decoded) or holds no picture;
        `status`, when given, gets the reply's status. */
    static juce::Image fetchPicture(StreamRegistry& streams, const juce::URL& address, int connectTimeoutMs,
                                    int deadlineMs, int* status = nullptr);

    /** The centred square of the picture, scaled down to at most `maximum` per side. */
    static juce::Image coverSquare(const juce::Image& picture, int maximum);

    static constexpr int maxPictures = 160;
    static constexpr int maxWaiting = 4;
    static constexpr juce::int64 maxBytes = 12 * 1024 * 1024;

private:
    void fetch(const juce::String& address);

    const int deadlineMs;
    std::unique_ptr<StreamRegistry> streams;
    juce::ThreadPool pool;
    std::mutex lock;
    std::map<juce::String, juce::Image> cache;
    std::map<juce::String, std::vector<Callback>> waiting;
    juce::StringArray order;

    JUCE_DECLARE_NON_COPYABLE(Images)
};
} // namespace t3k
