#include "catalogue/Images.h"

#include "catalogue/Pictures.h"
#include "catalogue/Streams.h"

#include <juce_events/juce_events.h>

namespace t3k
{
Images::Images(int deadline)
    : deadlineMs(deadline), streams(std::make_unique<StreamRegistry>()), pool(3)
{} // JUCE 7 pools cannot name their threads ("TONE3000 Bilder")

Images::~Images()
{
    // Slow fetches are cancelled first, so the wait below ends at once.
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
    const auto picture = coverSquare(fetchPicture(*streams, juce::URL(address), 15000, deadlineMs), 320);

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

juce::Image Images::fetchPicture(StreamRegistry& streams, const juce::URL& address, int connectTimeoutMs,
                                 int deadlineMs, int* status)
{
    const auto reply = http::request(streams, address, "GET", {}, {}, connectTimeoutMs, maxBytes, deadlineMs);
    if (status != nullptr)
        *status = reply.status;
    if (reply.cut || reply.body.isEmpty())
        return {};
    return pictures::decode(reply.body.getData(), reply.body.getSize());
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
