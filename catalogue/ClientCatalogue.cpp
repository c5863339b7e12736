// Lists, entries, model files, downloads and cover files of the client.
#include "catalogue/Client.h"

#include "base/FileWrite.h"
#include "base/I18n.h"
#include "catalogue/Pictures.h"
#include "catalogue/Streams.h"

namespace t3k
{
namespace
{
using http::isSuccess;
using http::parseBody;

// Builds a name usable for a folder or file by keeping ASCII letters, digits and a few marks and
// dropping the rest: "AC/DC: Live" becomes "ACDC Live". Different texts can end up as the same
// name, so callers must add something unique, as `fileFor` does with the ids.
juce::String safeName(const juce::String& text)
{
    juce::String kept;
    for (auto c : text)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || juce::String("-_ ()+.").containsChar(c))
            kept += c;
    // Dropped characters leave gaps: "A & B" is "A  B" by now. One pass turns four spaces into
    // two, hence the loop.
    while (kept.contains("  "))
        kept = kept.replace("  ", " ");
    // A leading dot hides the file in file browsers, also behind spaces (" .x", ". .x").
    kept = kept.trimCharactersAtStart(". ");
    // Cutting comes before trimming, because a cut right behind a space would otherwise leave that
    // space at the end of the name.
    kept = kept.substring(0, 60).trim();
    return kept.isEmpty() ? juce::String("Capture") : kept;
}

// Ignores case and looks for the query as one piece of text, not word by word. Makes and tags are
// joined with spaces, so a query may also match across two neighbouring ones. An empty query is
// left to the caller.
bool matchesQuery(const Tone& t, const juce::String& query)
{
    return t.title.containsIgnoreCase(query) || t.creator.containsIgnoreCase(query)
           || t.makes.joinIntoString(" ").containsIgnoreCase(query)
           || t.tags.joinIntoString(" ").containsIgnoreCase(query);
}
} // namespace

void Client::list(ListKind kind, const juce::String& gear, const juce::String& query, int page,
                  std::function<void(bool, ToneList, juce::String)> done)
{
    queue([this, kind, gear, query, page, done = std::move(done)]() mutable {
        juce::URL url;
        // The open lists are requested anonymously and filtered below; the others need the sign-in
        // and send their filters and page to the service.
        const bool open = kind == ListKind::trending || kind == ListKind::latest;
        if (kind == ListKind::trending)
        {
            url = api("/api/v1/tones/trending");
            if (gear.isNotEmpty())
                url = url.withParameter("gear", gear);
        }
        else if (kind == ListKind::latest)
            url = api("/api/v1/tones/latest");
        else
        {
            const char* name = kind == ListKind::favorited    ? "favorited"
                               : kind == ListKind::downloaded ? "downloaded"
                                                              : "created";
            // A page below 1 is raised to 1, so a request for page 0 fetches the first page.
            url = api(juce::String("/api/v1/tones/") + name)
                      .withParameter("page", juce::String(juce::jmax(1, page)))
                      .withParameter("page_size", "24");
            if (gear.isNotEmpty())
                url = url.withParameter("gear", gear);
            if (query.isNotEmpty())
                url = url.withParameter("query", query);
        }
        const auto r = authed(url, open);
        if (!isSuccess(r.status))
        {
            deliver(std::move(done), false, ToneList(), errorText(r));
            return;
        }
        // `root` must stay alive through the loop, since `data` points into it. A successful reply
        // without a "data" array is delivered as an empty list, not as an error.
        const auto root = parseBody(r.body);
        ToneList result;
        if (const auto* data = root.getProperty("data", juce::var()).getArray())
            for (const auto& element : *data)
            {
                auto t = Tone::fromVar(element);
                // The open lists take no filter parameters; they are filtered here.
                if (open && gear.isNotEmpty() && t.gear != gear)
                    continue;
                if (open && query.isNotEmpty() && !matchesQuery(t, query))
                    continue;
                result.tones.add(std::move(t));
            }
        result.page = root.isObject() && root.getDynamicObject()->hasProperty("page") ? json::num(root, "page") : 1;
        // At least one page is reported, even when the reply names 0, so a caller can show "1 of
        // 1" for an empty list.
        result.totalPages = juce::jmax(1, json::num(root, "total_pages"));
        result.paged = !open;
        deliver(std::move(done), true, std::move(result), {});
    });
}

void Client::tone(int id, std::function<void(bool, Tone, juce::String)> done)
{
    queue([this, id, done = std::move(done)]() mutable {
        const auto address = api("/api/v1/tones/" + juce::String(id));
        // Asked for anonymously, so an entry can be shown while signed out. The parameter is added
        // for the request alone; the log gets the plain address.
        const auto r = authed(address.withParameter("architecture", "2"), true);
        logResponse("tone", address, r);
        if (!isSuccess(r.status))
        {
            deliver(std::move(done), false, Tone(), errorText(r));
            return;
        }
        deliver(std::move(done), true, Tone::fromVar(parseBody(r.body)), {});
    });
}

void Client::models(const Tone& entry, std::function<void(bool, juce::Array<Model>, juce::String)> done)
{
    // The job runs after this call has returned, so it takes the id and the format check by value
    // instead of holding on to `entry`.
    queue([this, id = entry.id, nam = entry.format == "nam", done = std::move(done)]() mutable {
        juce::Array<Model> result;
        // The order is the preference: the first architecture with models wins and the lists are
        // never mixed. A "nam" entry that has models for "1" alone takes two requests; an entry of
        // another format takes one, without the parameter. A failed request ends the search with
        // its error.
        for (const char* architecture : { "2", "1", "custom" })
        {
            auto url =
                api("/api/v1/models").withParameter("tone_id", juce::String(id)).withParameter("page_size", "100");
            if (nam)
                url = url.withParameter("architecture", architecture);
            const auto r = authed(url, false);
            logResponse("models", url, r);
            if (!isSuccess(r.status))
            {
                deliver(std::move(done), false, juce::Array<Model>(), errorText(r));
                return;
            }
            const auto root = parseBody(r.body); // owns the array read below
            if (const auto* data = root.getProperty("data", juce::var()).getArray())
                for (const auto& element : *data)
                    result.add(Model::fromVar(element));
            // Other architectures are a fallback of neural models only.
            if (!result.isEmpty() || !nam)
                break;
        }
        deliver(std::move(done), true, std::move(result), {});
    });
}

juce::File Client::fileFor(const Tone& entry, const Model& model)
{
    // The query goes first, as it may hold dots itself: "x.wav?v=1.2" has to give ".wav".
    const auto address = model.modelUrl.upToFirstOccurrenceOf("?", false, false);
    auto ext = address.containsChar('.') ? address.fromLastOccurrenceOf(".", true, false).toLowerCase() : address;
    if (!juce::StringArray({ ".nam", ".pnam", ".wav", ".aif", ".aiff", ".flac" }).contains(ext))
        ext = entry.format == "ir" ? ".wav" : ".nam";
    // Entry 12 titled "Plexi" with model 34 named "Clean" gives "12 Plexi/Clean #34.nam". The ids
    // keep equal titles and names apart. Files are found again by this path alone, so a changed
    // scheme would no longer find earlier downloads.
    const auto folder = cacheFolder().getChildFile(juce::String(entry.id) + " " + safeName(entry.title));
    return folder.getChildFile(safeName(model.name) + " #" + juce::String(model.id) + ext);
}

// A path is claimed while it is in `downloading`; the insert tests and claims in one step under
// the lock. Each true result needs one `releaseDownload`, or later jobs for that path wait until
// they are told to exit.
bool Client::claimDownload(const juce::String& path)
{
    std::unique_lock<std::mutex> guard(downloadsLock);
    for (;;)
    {
        auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        if (job != nullptr && job->shouldExit())
            return false;
        if (downloading.insert(path).second)
            return true;
        // The wait is short so that a job told to exit notices it even when no release wakes it.
        // An early wake-up does no harm: the loop simply tries again.
        downloadsChanged.wait_for(guard, std::chrono::milliseconds(100));
    }
}

void Client::releaseDownload(const juce::String& path)
{
    {
        const std::lock_guard<std::mutex> guard(downloadsLock);
        downloading.erase(path);
    }
    // Wakes all waiters, since they may wait for different paths and a single wake-up could reach
    // one whose path is still claimed.
    downloadsChanged.notify_all();
}

void Client::download(const Tone& entry, const Model& model, std::function<void(bool, juce::File, juce::String)> done)
{
    const auto file = fileFor(entry, model);
    const auto folder = file.getParentDirectory();

    CaptureInfo info;
    info.id = entry.id;
    info.title = entry.title;
    info.creator = entry.creator;
    info.url = entry.url;
    info.license = entry.license;
    info.gear = entry.gear;
    info.imageUrl = entry.images.isEmpty() ? juce::String() : entry.images[0];
    // Written before the check for an existing file, so a repeated download also renews the stored
    // details. If the folder can't be made, `saveModel` tries again and reports the failure.
    if (folder.createDirectory())
        info.save(folder);

    fetchImage(entry.images.isEmpty() ? juce::String() : entry.images[0], folder);

    // An empty file counts as not downloaded and is fetched again.
    if (file.existsAsFile() && file.getSize() > 0)
    {
        deliver(std::move(done), true, file, {});
        return;
    }
    queueFile([this, entry, model, file, done = std::move(done)]() mutable {
        saveModel(entry, model, file, std::move(done));
    });
}

void Client::saveModel(const Tone&, const Model& model, const juce::File& file,
                       std::function<void(bool, juce::File, juce::String)> done)
{
    // A second download of the same file waits for the first and then finds it there.
    const auto path = file.getFullPathName();
    // False means that the job was told to exit; `done` is then dropped without a call.
    if (!claimDownload(path))
        return;
    // Gives the claim back on every return below. It is declared after the claim succeeded, so a
    // job that never got the path can't release another job's claim.
    struct Release
    {
        Client& c;
        juce::String p;
        ~Release() { c.releaseDownload(p); }
    } release { *this, path };

    if (file.existsAsFile() && file.getSize() > 0)
    {
        deliver(std::move(done), true, file, {});
        return;
    }
    const auto r = authed(juce::URL(model.modelUrl), false, Transfer::file);
    if (!isSuccess(r.status))
    {
        deliver(std::move(done), false, juce::File(), errorText(r));
        return;
    }
    // A body cut at the size limit is not the model; neither is an empty one.
    const bool saved = !r.cut && !r.body.isEmpty() && file.getParentDirectory().createDirectory()
                       && tq::replaceFileChecked(file, r.body);
    if (saved)
    {
        deliver(std::move(done), true, file, {});
        return;
    }
    deliver(std::move(done), false, juce::File(), i18n::tr("Konnte nicht speichern: {0}", { file.getFullPathName() }));
}

// A folder holds one picture under a fixed name, and an existing one is kept whatever the address.
// Failures stay silent: the picture is an extra and doesn't affect the model's download.
void Client::fetchImage(const juce::String& address, const juce::File& folder)
{
    const auto target = folder.getChildFile("bild.png");
    if (address.isEmpty() || target.existsAsFile())
        return;
    queueFile([this, address, target] {
        // Two downloads of one entry would otherwise fetch and write the same picture.
        if (!claimDownload(target.getFullPathName()))
            return;
        struct Release
        {
            Client& c;
            juce::String p;
            ~Release() { c.releaseDownload(p); }
        } release { *this, target.getFullPathName() };
        // Checked again because another job may have written the picture while this one was queued
        // or waiting for the claim.
        if (target.existsAsFile())
            return;

        // A cover is a picture like those of the lists: the reply deadline and the picture cap.
        const auto& switches = testSwitches();
        int status = 0;
        const auto square = Images::fetchCover(*streams, juce::URL(address), switches.connectTimeoutMs,
                                               switches.replyDeadlineMs, 320, &status);
        if (!isSuccess(status) || !square.isValid())
            return;
        // Encoded in memory first, so a failed encoding leaves the target untouched. The file is a
        // PNG whatever format the service sent.
        juce::MemoryOutputStream png;
        if (!juce::PNGImageFormat().writeImageToStream(square, png)
            || !tq::replaceFileChecked(target, png.getMemoryBlock()))
            return;
        // The cached details are dropped before listeners hear of the change, so they read the
        // folder anew. The callback captures nothing and therefore doesn't depend on the client
        // still existing.
        juce::MessageManager::callAsync([] {
            CaptureInfo::forgetCached();
            CaptureInfo::changes().sendChangeMessage();
        });
    });
}
} // namespace t3k
