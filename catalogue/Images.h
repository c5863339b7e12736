#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstddef>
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

    /** Fetches one picture as every cover is fetched, at most `maxBytes` within `deadlineMs`,
        and gives its centred square, at most `maximum` per side (`coverSquare`). Runs on a
        pool job: the fetch and the scaling on the calling thread, the decode on a thread of
        its own that owns all it uses, since nothing can interrupt a decode. Once the job is
        asked to exit, it stops waiting for the decode within some milliseconds and leaves it
        to finish alone.
        A null picture when the reply broke off, was longer than `maxBytes` (a cut picture is
        never decoded), holds no picture, or the job was asked to exit first; `status`, when
        given, gets the reply's status. */
    static juce::Image fetchCover(StreamRegistry& streams, const juce::URL& address, int connectTimeoutMs,
                                  int deadlineMs, int maximum, int* status = nullptr);

    /** The centred square of the picture, scaled down to at most `maximum` per side. */
    static juce::Image coverSquare(const juce::Image& picture, int maximum);

    /** Tests only: while set, it decodes in place of `pictures::decode` (e.g. slowly), with the
        decode's stop as `pictures::decode` gets it. Set it while no cover is fetched. */
    static std::function<juce::Image(const void* data, std::size_t size, const std::atomic<bool>* stop)>& testDecoder();

    static constexpr int maxPictures = 160;
    static constexpr int maxWaiting = 4;
    static constexpr juce::int64 maxBytes = 12 * 1024 * 1024;

private:
    void fetch(const juce::String& address);

    const int deadlineMs;
    std::unique_ptr<StreamRegistry> streams;
    std::mutex lock;
    std::map<juce::String, juce::Image> cache;
    std::map<juce::String, std::vector<Callback>> waiting;
    juce::StringArray order;
    // Last, so that its jobs have ended before anything they use goes.
    juce::ThreadPool pool;

    JUCE_DECLARE_NON_COPYABLE(Images)
};
} // namespace t3k
