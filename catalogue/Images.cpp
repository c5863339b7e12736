#include "catalogue/Images.h"

#include "catalogue/Pictures.h"
#include "catalogue/Streams.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace t3k
{
namespace
{
// Decodes a picture file on a thread of its own, which owns the bytes it decodes and this slot.
// The caller waits for it until the pool asks its job to exit; it then raises the slot's stop,
// which the decoder reads between rows and scans, so the decode ends soon after, alone, and its
// picture is dropped: no one waits for it. That thread touches no JUCE singleton (the decoders
// build software images only), so it may still run while JUCE shuts down.
juce::Image decodeAlone(juce::MemoryBlock bytes)
{
    struct Slot
    {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        juce::Image picture;
        std::atomic<bool> stop { false };
    };
    auto slot = std::make_shared<Slot>();
    auto decoder = Images::testDecoder();
    try
    {
        std::thread([slot, bytes = std::move(bytes), decoder = std::move(decoder)] {
            auto decoded = decoder ? decoder(bytes.getData(), bytes.getSize(), &slot->stop)
                                   : pictures::decode(bytes.getData(), bytes.getSize(), &slot->stop);
            {
                const std::lock_guard<std::mutex> guard(slot->lock);
                slot->picture = std::move(decoded);
                slot->done = true;
            }
            slot->finished.notify_all();
        }).detach();
    }
    catch (const std::system_error&)
    {
        return {}; // no thread to be had: this cover stays empty
    }
    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    std::unique_lock<std::mutex> guard(slot->lock);
    while (!slot->done)
    {
        if (job != nullptr && job->shouldExit())
        {
            slot->stop = true;
            return {};
        }
        slot->finished.wait_for(guard, std::chrono::milliseconds(20));
    }
    return slot->picture;
}
} // namespace

Images::Images(int deadline)
    : deadlineMs(deadline), streams(std::make_unique<StreamRegistry>()), pool(3)
{} // JUCE 7 pools cannot name their threads ("TONE3000 Bilder")

Images::~Images()
{
    // Slow fetches are cancelled first and decodes left to finish alone, so the wait below
    // ends at once.
    streams->cancelAll();
    pool.removeAllJobs(true, 4000);
}

juce::Image Images::get(const juce::String& address, Callback done)
{
    if (address.isEmpty())
        return {};
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (const auto found = cache.find(address); found != cache.end())
            return found->second;
        auto& list = waiting[address];
        if ((int) list.size() >= maxWaiting)
            return {};
        list.push_back(std::move(done));
        if (list.size() > 1)
            return {};
    }
    pool.addJob([this, address] { fetch(address); });
    return {};
}

void Images::fetch(const juce::String& address)
{
    // The status is not examined: whatever picture arrived is shown.
    const auto picture = fetchCover(*streams, juce::URL(address), 15000, deadlineMs, 320);

    std::vector<Callback> callbacks;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (picture.isValid())
        {
            cache[address] = picture;
            order.add(address);
            while (order.size() > maxPictures)
            {
                cache.erase(order[0]);
                order.remove(0);
            }
        }
        if (const auto found = waiting.find(address); found != waiting.end())
        {
            callbacks = std::move(found->second);
            waiting.erase(found);
        }
    }
    if (picture.isValid())
        juce::MessageManager::callAsync([callbacks = std::move(callbacks), picture] {
            for (const auto& callback : callbacks)
                if (callback)
                    callback(picture);
        });
}

juce::Image Images::fetchCover(StreamRegistry& streams, const juce::URL& address, int connectTimeoutMs, int deadlineMs,
                               int maximum, int* status)
{
    auto reply = http::request(streams, address, "GET", {}, {}, connectTimeoutMs, maxBytes, deadlineMs);
    if (status != nullptr)
        *status = reply.status;
    if (reply.cut || reply.body.isEmpty())
        return {};
    // Scaled here, not beside the decode: a juce::Graphics takes JUCE's font cache, which must
    // not be in use once JUCE shuts down; the pool's jobs have all ended by then.
    return coverSquare(decodeAlone(std::move(reply.body)), maximum);
}

std::function<juce::Image(const void*, std::size_t, const std::atomic<bool>*)>& Images::testDecoder()
{
    static std::function<juce::Image(const void*, std::size_t, const std::atomic<bool>*)> decoder;
    return decoder;
}

juce::Image Images::coverSquare(const juce::Image& picture, int maximum)
{
    if (picture.isNull())
        return {};
    const int side = juce::jmin(picture.getWidth(), picture.getHeight());
    const auto crop =
        picture.getClippedImage({ (picture.getWidth() - side) / 2, (picture.getHeight() - side) / 2, side, side });
    if (side > maximum)
    {
        juce::Image scaled(picture.getFormat(), maximum, maximum, picture.hasAlphaChannel(), juce::SoftwareImageType());
        juce::Graphics g(scaled);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImage(crop, 0, 0, maximum, maximum, 0, 0, side, side);
        return scaled;
    }
    return crop.createCopy();
}
} // namespace t3k
