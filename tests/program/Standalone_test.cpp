// The program end to end: a JACK server on its dummy backend, the program without a window,
// a player client feeding its input and a recorder client taking its output. Two separate
// test clients keep JACK from adding a period between them, so the program's own latency is
// all that separates input and output.
#include "Spawn.h"

#include "app/MemoryBlockText.h"
#include "app/TonquaderProcessor.h"
#include "support/ModelFiles.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <jack/jack.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
using namespace std::chrono_literals;
using tq::test::Child;

constexpr int kPeriod = 256;
const char* const kProgramPorts = "NAM Tonquader";

juce::PropertiesFile::Options wrapperOptions(const juce::File& folder)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "NAM Tonquader";
    options.filenameSuffix = ".settings";
    options.folderName = folder.getFullPathName();
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

/** The state the program starts from, made by a processor in this process. */
struct StartState
{
    juce::String filterState;
    int latency48 = 0;
    int latency44 = 0;
};

/** A test signal as a pure function of its sample index, so dropped JACK cycles cannot shift
    it: a quiet part of three sines below 6 kHz, then a 1 kHz sine 12 dB above full scale. */
struct TestSignal
{
    double rate = 48000.0;
    int quiet = 24000;
    int hot = 12000;

    int length() const { return quiet + hot; }

    float operator()(long i) const { return at(static_cast<double>(i)); }

    /** The signal between its samples too, for references with taps a fraction of a device
        sample apart. */
    float at(double i) const
    {
        if (i < 0.0 || i >= length())
            return 0.0f;
        const double t = i / rate;
        const double twoPi = 2.0 * juce::MathConstants<double>::pi;
        if (i < quiet)
        {
            const double fade = std::min(1.0, static_cast<double>(i) / 2000.0) * std::min(1.0, (quiet - i) / 2000.0);
            return static_cast<float>(fade
                                      * (0.1 * std::sin(twoPi * 220.0 * t) + 0.06 * std::sin(twoPi * 1375.0 * t)
                                         + 0.04 * std::sin(twoPi * 5110.0 * t)));
        }
        return static_cast<float>(4.0 * std::sin(twoPi * 1000.0 * t));
    }
};

/** The player and recorder clients. Both place a cycle's samples by its frame time, so a
    cycle one of them misses cannot shift one against the other. */
class JackRig
{
public:
    JackRig(const std::string& server, TestSignal signalToPlay) : signal(signalToPlay)
    {
        recorded[0].assign(static_cast<std::size_t>(signal.length()), 0.0f);
        recorded[1].assign(static_cast<std::size_t>(signal.length()), 0.0f);
        const auto options = static_cast<jack_options_t>(JackServerName | JackNoStartServer);
        player = jack_client_open("tq-player", options, nullptr, server.c_str());
        recorder = jack_client_open("tq-recorder", options, nullptr, server.c_str());
        if (player == nullptr || recorder == nullptr)
            return;
        out = jack_port_register(player, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        in[0] = jack_port_register(recorder, "inL", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in[1] = jack_port_register(recorder, "inR", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(player, &JackRig::playCycle, this);
        jack_set_process_callback(recorder, &JackRig::recordCycle, this);
        jack_set_xrun_callback(recorder, &JackRig::onXrun, this);
        ok = jack_activate(player) == 0 && jack_activate(recorder) == 0;
    }

    ~JackRig()
    {
        for (auto* client : { player, recorder })
            if (client != nullptr)
            {
                jack_deactivate(client);
                jack_client_close(client);
            }
    }

    /** Waits for the program's ports and connects player → program → recorder. */
    bool connect()
    {
        const std::string prefix = std::string(kProgramPorts) + ":";
        for (const auto* port : { "in_1", "out_1", "out_2" })
            for (int tries = 0; tries < 200 && jack_port_by_name(player, (prefix + port).c_str()) == nullptr; ++tries)
                std::this_thread::sleep_for(50ms);
        const int a = jack_connect(player, "tq-player:out", (prefix + "in_1").c_str());
        const int b = jack_connect(recorder, (prefix + "out_1").c_str(), "tq-recorder:inL");
        const int c = jack_connect(recorder, (prefix + "out_2").c_str(), "tq-recorder:inR");
        if (a != 0 || b != 0 || c != 0)
            std::printf("jack_connect: %d %d %d\n", a, b, c);
        return a == 0 && b == 0 && c == 0;
    }

    /** Plays the signal from a cycle start a moment from now and records until it has passed
        the program. False when the server reported an over- or underrun meanwhile. */
    bool playAndRecord()
    {
        xruns.store(0);
        for (auto& channel : recorded)
            std::fill(channel.begin(), channel.end(), 0.0f);
        const jack_nframes_t now = jack_frame_time(player);
        playPos = -1;
        recordPos = -1;
        start.store(static_cast<jack_nframes_t>(now + static_cast<jack_nframes_t>(signal.rate / 2)),
                    std::memory_order_release);
        started.store(true, std::memory_order_release);
        // Until the last sample has passed the program, by the server's clock, or 30 s.
        const auto end = start.load() + static_cast<jack_nframes_t>(signal.length() + signal.rate / 2);
        for (int waited = 0; waited < 3000 && static_cast<std::int32_t>(jack_frame_time(player) - end) < 0; ++waited)
            std::this_thread::sleep_for(10ms);
        started.store(false, std::memory_order_release);
        return xruns.load() == 0;
    }

    bool ok = false;
    std::array<std::vector<float>, 2> recorded;

private:
    static int playCycle(jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<JackRig*>(arg);
        auto* buffer = static_cast<float*>(jack_port_get_buffer(self.out, frames));
        const long first = self.advance(self.playPos, jack_last_frame_time(self.player), frames);
        for (jack_nframes_t k = 0; k < frames; ++k)
            buffer[k] = first >= 0 ? self.signal(first + static_cast<long>(k)) : 0.0f;
        return 0;
    }

    static int onXrun(void* arg)
    {
        static_cast<JackRig*>(arg)->xruns.fetch_add(1);
        return 0;
    }

    static int recordCycle(jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<JackRig*>(arg);
        const long first = self.advance(self.recordPos, jack_last_frame_time(self.recorder), frames);
        if (first < 0)
            return 0;
        for (int c = 0; c < 2; ++c)
        {
            const auto* buffer = static_cast<const float*>(jack_port_get_buffer(self.in[c], frames));
            auto& target = self.recorded[static_cast<std::size_t>(c)];
            for (jack_nframes_t k = 0; k < frames; ++k)
            {
                const long i = first + static_cast<long>(k);
                if (i >= 0 && i < static_cast<long>(target.size()))
                    target[static_cast<std::size_t>(i)] = buffer[k];
            }
        }
        return 0;
    }

    /** Position of this cycle's first sample for one client, −1 before the start. */
    long advance(long&, jack_nframes_t cycleTime, jack_nframes_t) const
    {
        if (!started.load(std::memory_order_acquire))
            return -1;
        // Frame times wrap; the difference in unsigned arithmetic says how far apart they are.
        const auto offset = static_cast<std::int32_t>(cycleTime - start.load(std::memory_order_acquire));
        return offset < 0 ? -1 : static_cast<long>(offset);
    }

    TestSignal signal;
    long playPos = -1;
    long recordPos = -1;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* out = nullptr;
    std::array<jack_port_t*, 2> in {};
    std::atomic<jack_nframes_t> start { 0 };
    std::atomic<bool> started { false };
    std::atomic<int> xruns { 0 };
};

/** The lag (0 … 4000) at which `y` best matches `x`. */
int bestLag(const std::vector<float>& x, const std::vector<float>& y, int length)
{
    int best = 0;
    double bestScore = -1e300;
    for (int lag = 0; lag < 4000; ++lag)
    {
        double score = 0.0;
        for (int i = 0; i + lag < length; ++i)
            score += static_cast<double>(x[static_cast<std::size_t>(i)]) * y[static_cast<std::size_t>(i + lag)];
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

/** How a recording compares with `gain` × the signal convolved with `taps`, delayed by the
    reported latency. The taps lie `tapSpacing` device samples apart. */
struct Measurement
{
    int lag = -1;
    double error = 0.0;
    double peak = 0.0;
    float hotPeak = 0.0f;

    /** Delay within one sample, the quiet part within `tolerance` of its peak, the hot part
        at the limiter's ceiling and never above it. */
    bool good(int latency, float tolerance) const
    {
        const float ceiling = std::pow(10.0f, -6.0f / 20.0f);
        return std::abs(lag - latency) <= 1 && error <= tolerance * peak && hotPeak <= ceiling + 1e-6f
               && hotPeak > 0.4f;
    }
};

Measurement measure(const std::vector<float>& y, const TestSignal& signal, int latency, float gain,
                    const std::vector<float>& taps, double tapSpacing)
{
    std::vector<float> x(static_cast<std::size_t>(signal.length()));
    for (int i = 0; i < signal.length(); ++i)
    {
        double v = 0.0;
        for (std::size_t k = 0; k < taps.size(); ++k)
            v += taps[k] * signal.at(i - static_cast<double>(k) * tapSpacing);
        x[static_cast<std::size_t>(i)] = static_cast<float>(gain * v);
    }
    Measurement m;
    m.lag = bestLag(x, y, signal.quiet);
    for (int i = 4000; i + latency < signal.quiet - 2000; ++i)
    {
        const double d = y[static_cast<std::size_t>(i + latency)] - x[static_cast<std::size_t>(i)];
        m.error = std::max(m.error, std::abs(d));
        m.peak = std::max(m.peak, static_cast<double>(std::abs(x[static_cast<std::size_t>(i)])));
    }
    for (int i = signal.quiet + latency; i < signal.length(); ++i)
        m.hotPeak = std::max(m.hotPeak, std::abs(y[static_cast<std::size_t>(i)]));
    return m;
}

void expectGood(const Measurement& m, int latency, float tolerance)
{
    EXPECT_NEAR(m.lag, latency, 1) << "measured delay against the reported latency";
    EXPECT_LE(m.error, tolerance * m.peak) << "largest difference " << m.error << " at a peak of " << m.peak;
    EXPECT_LE(m.hotPeak, std::pow(10.0f, -6.0f / 20.0f) + 1e-6f) << "12 dB hot input stays below the limiter's ceiling";
    EXPECT_GT(m.hotPeak, 0.4f) << "the hot part reaches the ceiling";
}

class Standalone : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("tq-standalone-XXXXXX")
                                  .getFullPathName()
                                  .toStdString();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = juce::File(pattern);
        home = root.getChildFile("home");
        config = root.getChildFile("config");
        ASSERT_TRUE(home.createDirectory());
        ASSERT_TRUE(config.createDirectory());
        // The processors made in this process read their settings here, not the user's.
        ::setenv("XDG_CONFIG_HOME", root.getChildFile("test-config").getFullPathName().toRawUTF8(), 1);
        server = "tq-" + std::to_string(::getpid());
    }

    void TearDown() override
    {
        if (program.running())
        {
            EXPECT_TRUE(program.stop(15s)) << "the program did not end on SIGTERM within 15 s";
        }
        if (jackd.running())
        {
            EXPECT_TRUE(jackd.stop(5s)) << "jackd did not end on SIGTERM within 5 s";
        }
        program.kill();
        jackd.kill();
        root.deleteRecursively();
    }

    void startJack(int rate)
    {
        const auto log = root.getChildFile("jackd.log").getFullPathName().toStdString();
        // Synchronous mode: without it the dummy backend drops whole cycles now and then, and
        // the program's continuous stream no longer lines up with the clients' frame times.
        ASSERT_TRUE(jackd.start({ "jackd", "-n", server, "-S", "--no-realtime", "-d", "dummy", "-r",
                                  std::to_string(rate), "-p", std::to_string(kPeriod) },
                                environment(false), log));
        Child waiter;
        ASSERT_TRUE(waiter.start({ "jack_wait", "-s", server, "-w", "-t", "10" }, environment(false), log));
        ASSERT_TRUE(waiter.wait(20s));
        ASSERT_TRUE(waiter.exitedCleanly()) << root.getChildFile("jackd.log").loadFileAsString();
        ::setenv("JACK_NO_START_SERVER", "1", 1);
    }

    std::map<std::string, std::string> environment(bool withDisplay) const
    {
        std::map<std::string, std::string> env { { "HOME", home.getFullPathName().toStdString() },
                                                 { "XDG_CONFIG_HOME", config.getFullPathName().toStdString() },
                                                 { "JACK_DEFAULT_SERVER", server },
                                                 { "JACK_NO_START_SERVER", "1" },
                                                 { "PATH", std::getenv("PATH") != nullptr ? std::getenv("PATH")
                                                                                          : "/usr/bin:/bin" } };
        if (withDisplay)
            for (char** entry = environ; *entry != nullptr; ++entry)
            {
                const std::string pair(*entry);
                const auto eq = pair.find('=');
                if (eq != std::string::npos && (pair.rfind("DISPLAY=", 0) == 0 || pair.rfind("XAUTHORITY=", 0) == 0))
                    env[pair.substr(0, eq)] = pair.substr(eq + 1);
            }

        return env;
    }

    /** The wrapper's settings: audio on JACK, input not muted, and the state when given. */
    void seedSettings(int rate, const juce::String& filterState)
    {
        juce::PropertiesFile settings(wrapperOptions(config));
        juce::XmlElement setup("DEVICESETUP");
        setup.setAttribute("deviceType", "JACK");
        setup.setAttribute("audioOutputDeviceName", "system");
        setup.setAttribute("audioInputDeviceName", "system");
        setup.setAttribute("audioDeviceRate", rate);
        setup.setAttribute("audioDeviceBufferSize", kPeriod);
        setup.setAttribute("audioDeviceInChans", "1");
        setup.setAttribute("audioDeviceOutChans", "11");
        settings.setValue("audioSetup", &setup);
        settings.setValue("shouldMuteInput", false);
        if (filterState.isNotEmpty())
            settings.setValue("filterState", filterState);
        ASSERT_TRUE(settings.save());
    }

    void startProgram(bool withDisplay = false)
    {
        printedBefore = root.getChildFile("program.log").loadFileAsString().length();
        ASSERT_TRUE(program.start({ TQ_PROGRAM }, environment(withDisplay),
                                  root.getChildFile("program.log").getFullPathName().toStdString()));
    }

    /** What the program last started has printed so far. */
    juce::String printedSinceStart() const
    {
        return root.getChildFile("program.log").loadFileAsString().substring(printedBefore);
    }

    /** Waits until the program started without a window announces itself, or ends, for at
        most 30 s. By then its quit handlers are in place, its settings read and its JACK
        client active (its ports exist a moment before, and JACK refuses to connect them). */
    bool waitForAnnouncement()
    {
        for (int tries = 0; tries < 600 && !program.wait(0ms) && !printedSinceStart().contains("Ctrl+C"); ++tries)
            std::this_thread::sleep_for(50ms);
        return printedSinceStart().contains("Ctrl+C");
    }

    /** The state the program saved as "filterState", unwrapped. */
    std::unique_ptr<juce::XmlElement> savedState() const
    {
        juce::PropertiesFile settings(wrapperOptions(config));
        juce::MemoryBlock data;
        if (!tq::decodeMemoryBlockText(settings.getValue("filterState"), data))
            return nullptr;
        return juce::AudioProcessor::getXmlFromBinary(data.getData(), static_cast<int>(data.getSize()));
    }

    /** A state with the given chain and the limiter at −6 dB, and the latency a processor
        prepared like the program reports with it. */
    StartState makeState(const std::vector<tq::BlockDesc>& chain)
    {
        StartState made;
        TonquaderProcessor p;
        if (!chain.empty())
            p.engine.setChain(chain);
        auto* limiter = p.parameters.getParameter("limiter");
        limiter->setValueNotifyingHost(limiter->convertTo0to1(-6.0f));
        juce::MemoryBlock data;
        p.getStateInformation(data);
        made.filterState = data.toBase64Encoding();
        for (const auto& [rate, latency] : { std::pair { 48000.0, &made.latency48 }, { 44100.0, &made.latency44 } })
        {
            TonquaderProcessor q;
            q.setStateInformation(data.getData(), static_cast<int>(data.getSize()));
            q.setRateAndBufferSizeDetails(rate, kPeriod);
            q.prepareToPlay(rate, kPeriod);
            *latency = q.getLatencySamples();
        }
        return made;
    }

    /** One pass of the signal through the program. A pass that could not connect, came out
        silent or differed between the outputs returns false with the reason in `problem`, so
        the caller can try again: on a busy machine a restarted program may register its ports
        late. */
    bool playThroughProgram(const TestSignal& signal, std::vector<float>& out, std::string& problem)
    {
        JackRig rig(server, signal);
        out.assign(static_cast<std::size_t>(signal.length()), 0.0f);
        waitForAnnouncement();
        if (!rig.ok || !rig.connect())
        {
            problem = "no connection to the program\n--- program:\n"
                      + root.getChildFile("program.log").loadFileAsString().toStdString();
            return false;
        }
        std::this_thread::sleep_for(300ms);
        rig.playAndRecord();
        out = rig.recorded[0];
        if (std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }))
        {
            problem = "nothing came out of the program\n--- program:\n"
                      + root.getChildFile("program.log").loadFileAsString().toStdString() + "\n--- jackd:\n"
                      + root.getChildFile("jackd.log").loadFileAsString().toStdString();
            return false;
        }
        if (rig.recorded[0] != rig.recorded[1])
        {
            problem = "the outputs differ, though both carry the centred signal";
            return false;
        }
        return true;
    }

    /** Quits the program with Ctrl+C and waits until the server has let its ports go, so a
        restarted program gets its name again. */
    /** Plays the signal through the program until a recording measures right (a loaded
        machine can make the dummy server skip cycles under a recording), at most three times;
        the measurement of the last try is checked. */
    std::vector<float> recordGood(const TestSignal& signal, int latency, float gain, const std::vector<float>& taps,
                                  float tolerance, double tapSpacing = 1.0)
    {
        std::vector<float> y;
        Measurement m;
        std::string problem;
        bool played = false;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            problem.clear();
            played = playThroughProgram(signal, y, problem);
            m = measure(y, signal, latency, gain, taps, tapSpacing);
            if (played && m.good(latency, tolerance))
                break;
            if (!played)
            {
                std::printf("recording %d: %s; once more\n", attempt, problem.c_str());
                std::this_thread::sleep_for(1s);
                continue;
            }
            std::printf("recording %d: lag %d, error %g of %g, hot peak %g; once more\n", attempt, m.lag, m.error,
                        m.peak, static_cast<double>(m.hotPeak));
        }
        EXPECT_TRUE(played) << problem;
        expectGood(m, latency, tolerance);
        return y;
    }

    void quitProgram()
    {
        program.signal(SIGINT);
        ASSERT_TRUE(program.wait(15s));
        EXPECT_TRUE(program.exitedCleanly());
        program.forget();
        const auto options = static_cast<jack_options_t>(JackServerName | JackNoStartServer);
        if (auto* probe = jack_client_open("tq-probe", options, nullptr, server.c_str()))
        {
            const std::string port = std::string(kProgramPorts) + ":out_1";
            for (int tries = 0; tries < 200 && jack_port_by_name(probe, port.c_str()) != nullptr; ++tries)
                std::this_thread::sleep_for(50ms);
            jack_client_close(probe);
        }
    }

    juce::File root, home, config;
    std::string server;
    Child jackd, program;
    int printedBefore = 0; // the length of the log when the program was last started
};

TEST_F(Standalone, PlaysTheInputThroughTheDefaultChainWithTheReportedLatency)
{
    startJack(48000);
    const auto state = makeState({});
    seedSettings(48000, state.filterState);
    startProgram();
    const TestSignal signal;
    // The amplifier and cabinet blocks of a fresh chain pass the signal while empty.
    recordGood(signal, state.latency48, 1.0f, { 1.0f }, 1e-5f);

    // The restarted program reads its saved state and sounds the same.
    quitProgram();
    startProgram();
    recordGood(signal, state.latency48, 1.0f, { 1.0f }, 1e-5f);
}

TEST_F(Standalone, ResamplesAt44100WithTheReportedLatency)
{
    startJack(44100);
    const auto state = makeState({});
    seedSettings(44100, state.filterState);
    startProgram();
    TestSignal signal;
    signal.rate = 44100.0;
    EXPECT_GT(state.latency44, 0);
    recordGood(signal, state.latency44, 1.0f, { 1.0f }, 2e-2f);
}

TEST_F(Standalone, PlaysAModelAndACabinetFromTheSavedState)
{
    const auto modelPath = root.getChildFile("one-tap.nam");
    tq::test::writeModelFile(modelPath.getFullPathName().toStdString(),
                             tq::test::modelFile("Linear", { { "receptive_field", 1 }, { "bias", false } }, { 0.5f }));
    const auto responsePath = root.getChildFile("two-taps.wav");
    {
        juce::AudioBuffer<float> response(1, 2);
        response.setSample(0, 0, 0.8f);
        response.setSample(0, 1, 0.3f);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(responsePath), 48000.0, 1, 32, {}, 0));
        ASSERT_NE(writer, nullptr);
        writer->writeFromAudioSampleBuffer(response, 0, 2);
    }
    tq::BlockDesc amp, cab;
    amp.slot = 0;
    amp.type = tq::Amp;
    amp.file = modelPath.getFullPathName();
    amp.eqOn = false;
    cab.slot = 1;
    cab.type = tq::Cab;
    cab.file = responsePath.getFullPathName();
    cab.eqOn = false;

    for (const int rate : { 48000, 44100 })
    {
        SCOPED_TRACE(rate);
        startJack(rate);
        const auto state = makeState({ amp, cab });
        seedSettings(rate, state.filterState);
        startProgram();
        TestSignal signal;
        signal.rate = rate;
        const int latency = rate == 48000 ? state.latency48 : state.latency44;
        const float tolerance = rate == 48000 ? 1e-5f : 2e-2f;
        // A cabinet's response is loaded scaled to an energy of 1 per channel, so the taps
        // sound as 0.8 and 0.3 over sqrt(0.8² + 0.3²). The chain runs at 48 kHz whatever the
        // device's rate, so the taps stay a 48000th of a second apart: at 44.1 kHz that is
        // 44100 / 48000 of a device sample.
        const float norm = 1.0f / std::sqrt(0.8f * 0.8f + 0.3f * 0.3f);
        const std::vector<float> taps { 0.8f * norm, 0.3f * norm };
        const double spacing = rate / 48000.0;
        recordGood(signal, latency, 0.5f, taps, tolerance, spacing);
        quitProgram();
        startProgram();
        recordGood(signal, latency, 0.5f, taps, tolerance, spacing); // the restarted program sounds the same
        quitProgram();
        EXPECT_TRUE(jackd.stop(5s));
    }
}

/** Finds a top-level window by its name; with `shown`, only one that is mapped and viewable,
    since a window that exists may still be dropped before it is shown. */
Window findWindow(Display* display, Window from, const char* name, bool shown = false)
{
    // JUCE stores the title as UTF8_STRING, which XFetchName does not return; the bytes of
    // an ASCII title are the same in either encoding.
    XTextProperty title {};
    if (XGetWMName(display, from, &title) != 0 && title.value != nullptr)
    {
        const bool match = std::string(reinterpret_cast<const char*>(title.value), title.nitems) == name;
        XFree(title.value);
        XWindowAttributes attributes {};
        if (match
            && (!shown
                || (XGetWindowAttributes(display, from, &attributes) != 0 && attributes.map_state == IsViewable)))
            return from;
    }
    Window rootWindow = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, from, &rootWindow, &parent, &children, &count) != 0)
    {
        for (unsigned i = 0; i < count && found == 0; ++i)
            found = findWindow(display, children[i], name, shown);
        if (children != nullptr)
            XFree(children);
    }
    return found;
}

enum class Quit
{
    interrupt,
    terminate,
    closeWindow
};

TEST_F(Standalone, EveryWayOfQuittingSavesTheStateAndExitsCleanly)
{
    for (const auto how : { Quit::interrupt, Quit::terminate, Quit::closeWindow })
    {
        SCOPED_TRACE(static_cast<int>(how));
        Display* display = nullptr;
        if (how == Quit::closeWindow)
        {
            if (std::getenv("DISPLAY") == nullptr || (display = XOpenDisplay(nullptr)) == nullptr)
            {
                std::printf("no display: the window close is left out\n");
                continue;
            }
            // JUCE asks for these atoms only if they exist; a fresh server has none yet.
            XInternAtom(display, "WM_PROTOCOLS", False);
            XInternAtom(display, "WM_DELETE_WINDOW", False);
            XSync(display, False);
        }
        if (!jackd.running())
            startJack(48000);
        config.getChildFile("NAM Tonquader.settings").deleteFile();
        seedSettings(48000, {});
        startProgram(how == Quit::closeWindow);
        // With a window it prints nothing: the wait for its window below stands for this.
        if (how != Quit::closeWindow)
        {
            ASSERT_TRUE(waitForAnnouncement()) << root.getChildFile("program.log").loadFileAsString();
        }
        ASSERT_TRUE(program.running());

        if (how == Quit::interrupt)
            program.signal(SIGINT);
        else if (how == Quit::terminate)
            program.signal(SIGTERM);
        else
        {
            Window window = 0;
            // A loaded machine can take a while to map a window.
            for (int tries = 0; tries < 600 && window == 0; ++tries, std::this_thread::sleep_for(50ms))
                window = findWindow(display, DefaultRootWindow(display), "NAM Tonquader", true);
            ASSERT_NE(window, 0u) << "the program shows its window\n"
                                  << root.getChildFile("program.log").loadFileAsString();
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, window, False, NoEventMask, &event);
            XFlush(display);
        }
        ASSERT_TRUE(program.wait(15s)) << "the program quits";
        EXPECT_TRUE(program.exitedCleanly()) << "status " << program.exitStatus;
        EXPECT_FALSE(root.getChildFile("program.log").loadFileAsString().contains("JUCE Assertion failure"))
            << "the window and its editor go the way the processor expects";
        if (display != nullptr)
            XCloseDisplay(display);

        const auto state = savedState();
        ASSERT_NE(state, nullptr) << "\"filterState\" holds a state";
        const auto* chain = state->getChildByName("Chain");
        ASSERT_NE(chain, nullptr);
        ASSERT_EQ(chain->getNumChildElements(), 2);
        EXPECT_EQ(chain->getChildElement(0)->getStringAttribute("type"), "amp");
        EXPECT_EQ(chain->getChildElement(0)->getIntAttribute("slot"), 0);
        EXPECT_EQ(chain->getChildElement(1)->getStringAttribute("type"), "cab");
        EXPECT_EQ(chain->getChildElement(1)->getIntAttribute("slot"), 1);
        program.forget();
    }
}

TEST_F(Standalone, ADamagedSavedStateIsDroppedAndTheProgramStarts)
{
    startJack(48000);
    seedSettings(48000, "99999999.AB");
    startProgram();
    ASSERT_TRUE(waitForAnnouncement()) << root.getChildFile("program.log").loadFileAsString();
    ASSERT_TRUE(program.running()) << root.getChildFile("program.log").loadFileAsString();
    quitProgram();
    EXPECT_NE(savedState(), nullptr) << "a fresh state is saved in its place";
}

#ifdef TQ_PROBE_BUNDLES
// A plug-in that passed the checker once and now crashes when it is created (here forced into
// the known list; its library raises SIGSEGV as it loads): the run that restores it dies, the
// next one skips it, keeps its block and says so.
TEST_F(Standalone, APluginThatCrashesWhenCreatedCrashesOneStartOnly)
{
    const auto bundle = juce::File(TQ_PROBE_BUNDLES).getChildFile("ProbeCrash.vst3");
    ASSERT_TRUE(bundle.isDirectory());
    juce::PluginDescription crash;
    crash.name = "Probe Effect";
    crash.descriptiveName = crash.name;
    crash.manufacturerName = "Morvel Fixtures";
    crash.pluginFormatName = "VST3";
    crash.fileOrIdentifier = bundle.getFullPathName();
    crash.uniqueId = 0x50726f62;
    crash.deprecatedUid = crash.uniqueId;
    crash.numInputChannels = 2;
    crash.numOutputChannels = 2;
    const auto identity = crash.createXml()->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const juce::MemoryBlock pluginState("as set", 6);

    const auto data = config.getChildFile("Morvelwerk/Tonquader");
    ASSERT_TRUE(data.createDirectory());
    juce::KnownPluginList list;
    list.addType(crash);
    ASSERT_TRUE(data.getChildFile("Plugins.xml").replaceWithText(list.createXml()->toString()));

    tq::BlockDesc block;
    block.slot = 0;
    block.type = tq::Plugin;
    block.plugin = identity;
    block.pluginState = pluginState;
    // Made here, where the known list is empty: the plug-in is never created in this process.
    const auto state = makeState({ block });

    startJack(48000);
    seedSettings(48000, state.filterState);
    startProgram();
    ASSERT_TRUE(program.wait(30s)) << "the first start dies creating the plug-in";
    EXPECT_TRUE(WIFSIGNALED(program.exitStatus)) << root.getChildFile("program.log").loadFileAsString();
    const auto record = data.getChildFile("Plugin-Erstellung-" + juce::String(program.pid) + ".xml");
    ASSERT_TRUE(record.existsAsFile()) << "the creation it died in is on record";
    EXPECT_TRUE(record.loadFileAsString().contains(bundle.getFullPathName()));
    program.forget();

    // The first start may have announced itself before it died: only what follows counts.
    const auto log = root.getChildFile("program.log");
    const int firstRun = log.loadFileAsString().length();
    const auto secondRun = [&] { return log.loadFileAsString().substring(firstRun); };
    startProgram();
    for (int tries = 0; tries < 400 && !secondRun().contains("Ctrl+C"); ++tries)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(program.running()) << log.loadFileAsString();
    // The child has no language set: the status line comes in English.
    EXPECT_TRUE(secondRun().contains(
        juce::String::fromUTF8("NAM Tonquader: Crashed last time, skipped: Probe Effect \xe2\x80\x93 take it back with "
                               "\xe2\x80\x9cScan for plug-ins \xe2\x80\xa6\xe2\x80\x9d")))
        << log.loadFileAsString();
    EXPECT_FALSE(record.exists());
    const auto known = juce::parseXML(data.getChildFile("Plugins.xml"));
    ASSERT_NE(known, nullptr);
    ASSERT_NE(known->getChildByName("BLACKLISTED"), nullptr);
    EXPECT_EQ(known->getChildByName("BLACKLISTED")->getStringAttribute("id"), bundle.getFullPathName());
    quitProgram();

    const auto saved = savedState();
    ASSERT_NE(saved, nullptr);
    const auto* chain = saved->getChildByName("Chain");
    ASSERT_NE(chain, nullptr);
    const juce::XmlElement* kept = nullptr;
    for (auto* b : chain->getChildIterator())
        if (b->getStringAttribute("plugin").isNotEmpty())
            kept = b;
    ASSERT_NE(kept, nullptr) << "the block is kept";
    EXPECT_EQ(kept->getStringAttribute("plugin"), identity);
    EXPECT_EQ(kept->getStringAttribute("pluginState"), pluginState.toBase64Encoding());
}
#endif

// Every start of the program removes what killed runs left in the private temporary folder
// (JUCE's LV2 data among it), not only one that hosts a plug-in; its own folder goes when it
// quits.
TEST_F(Standalone, EachStartRemovesWhatKilledRunsLeftInTheTemporaryFolder)
{
    const auto tmp = root.getChildFile("tmp");
    const auto own = tmp.getChildFile("tonquader-" + juce::String(static_cast<int>(::getuid())));
    ASSERT_TRUE(tmp.createDirectory());
    ASSERT_EQ(::mkdir(own.getFullPathName().toRawUTF8(), 0700), 0);
    const auto dead = own.getChildFile("run-dead00");
    ASSERT_TRUE(dead.getChildFile("temp_lv2/manifest.ttl").create());

    startJack(48000);
    seedSettings(48000, {});
    auto env = environment(false);
    env["TMPDIR"] = tmp.getFullPathName().toStdString();
    const auto log = root.getChildFile("program.log");
    ASSERT_TRUE(program.start({ TQ_PROGRAM }, env, log.getFullPathName().toStdString()));
    for (int tries = 0; tries < 400 && !log.loadFileAsString().contains("Ctrl+C"); ++tries)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(program.running()) << log.loadFileAsString();
    EXPECT_FALSE(dead.exists()) << "removed at the start";
    const auto runs = own.findChildFiles(juce::File::findDirectories, false, "run-*");
    EXPECT_EQ(runs.size(), 1) << "the program's own";
    quitProgram();
    EXPECT_EQ(own.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0) << "and it goes when the run ends";
}

TEST_F(Standalone, ARefusedSettingsFileIsSetAsideAndTheProgramStartsWithDefaults)
{
    startJack(48000);
    const auto file = wrapperOptions(config).getDefaultFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    const auto nested = juce::String::repeatedString("<a>", 300000) + juce::String::repeatedString("</a>", 300000);
    ASSERT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name=\"k\">" + nested + "</VALUE></PROPERTIES>"));
    const auto size = file.getSize();
    startProgram();
    ASSERT_TRUE(waitForAnnouncement()) << root.getChildFile("program.log").loadFileAsString();
    ASSERT_TRUE(program.running()) << root.getChildFile("program.log").loadFileAsString();
    EXPECT_EQ(file.getSiblingFile("NAM Tonquader.settings.refused").getSize(), size) << "set aside, never deleted";
    quitProgram();
    EXPECT_NE(savedState(), nullptr) << "a fresh file is saved in its place";
}

TEST_F(Standalone, SettingsThatOnlyJucesParserWouldReadAsDeepMarkupNeverReachIt)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool setAside;
    };
    std::string overlong("<PROPERTIES><VALUE name=\"shouldMuteInput\" val=\"0\"/>");
    for (int i = 0; i < 58000; ++i)
        overlong += "\xc0\xbc"
                    "a\xc0\xbe"; // overlong '<' and '>'
    // Padded, so that a reader counting an overlong form as one byte still finds the end.
    overlong += "</PROPERTIES>" + std::string(400000, ' ');
    // The holder parses its device setup with JUCE's parser.
    std::string deepSetup("<PROPERTIES><VALUE name=\"audioSetup\" val=\"");
    for (int i = 0; i < 100000; ++i)
        deepSetup += "&lt;a&gt;";
    deepSetup += "\"/><VALUE name=\"shouldMuteInput\" val=\"0\"/></PROPERTIES>";
    const Case cases[] = {
        { "58,000 elements nested in overlong UTF-8", overlong, true },
        { "a device setup of 100,000 nested elements as text", deepSetup, false },
    };
    startJack(48000);
    const auto file = wrapperOptions(config).getDefaultFile();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const auto& f : config.findChildFiles(juce::File::findFiles, false))
            f.deleteFile();
        ASSERT_TRUE(file.replaceWithData(c.text.data(), c.text.size()));
        startProgram();
        ASSERT_TRUE(waitForAnnouncement()) << root.getChildFile("program.log").loadFileAsString();
        ASSERT_TRUE(program.running()) << root.getChildFile("program.log").loadFileAsString();
        EXPECT_EQ(file.getSiblingFile("NAM Tonquader.settings.refused").existsAsFile(), c.setAside);
        quitProgram();
        EXPECT_NE(savedState(), nullptr) << "the state is saved";
    }
}

TEST_F(Standalone, OnlyADamagedSavedDeviceSetupIsCalledDamaged)
{
    const juce::String note = "the saved audio device setup was damaged";
    // One run without a window, until it has started and once it has quit; what it printed.
    const auto run = [&] {
        startProgram();
        EXPECT_TRUE(waitForAnnouncement()) << root.getChildFile("program.log").loadFileAsString();
        quitProgram();
        return printedSinceStart();
    };

    // The first start with no settings: no device was ever chosen, and the holder stores that as
    // an empty device setup.
    EXPECT_FALSE(run().contains(note));
    {
        juce::PropertiesFile settings(wrapperOptions(config));
        ASSERT_TRUE(settings.containsKey("audioSetup"));
        ASSERT_EQ(settings.getValue("audioSetup"), "");
    }
    EXPECT_FALSE(run().contains(note)) << "the next start finds the empty setup";

    // Text that JUCE's parser would take for markup (JUCE's own writer asserts on it).
    ASSERT_TRUE(wrapperOptions(config).getDefaultFile().replaceWithText(
        "<PROPERTIES><VALUE name=\"audioSetup\" val=\"&lt;3 Riffs\"/></PROPERTIES>"));
    EXPECT_TRUE(run().contains(note)) << "a setup JUCE's parser would take for markup is still reported";
}
} // namespace

namespace
{
/** An X server of a given screen size on a display number of its own, with the window-manager
    atoms JUCE needs made and a connection held open, so the server keeps them. */
class OwnXServer
{
public:
    /** Starts on the first free display number from `first` on; `name` empty when none
        started. */
    OwnXServer(int width, int height, const std::string& logPath, int first = 240, int last = 299)
    {
        for (int n = first; n <= last && display == nullptr; ++n)
        {
            if (juce::File("/tmp/.X" + juce::String(n) + "-lock").exists()
                || juce::File("/tmp/.X11-unix/X" + juce::String(n)).exists())
                continue;
            const std::string candidate = ":" + std::to_string(n);
            const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
            if (!server.start({ "Xvfb", candidate, "-screen", "0", screen, "-nolisten", "tcp" },
                              { { "PATH", std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin" } },
                              logPath))
                return;
            for (int tries = 0; tries < 200 && display == nullptr && server.running() && !server.wait(0ms); ++tries)
            {
                std::this_thread::sleep_for(50ms);
                display = XOpenDisplay(candidate.c_str());
            }
            if (display == nullptr)
                server.kill();
            else
                name = candidate;
        }
        if (display != nullptr)
        {
            for (const char* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE" })
                XInternAtom(display, atom, False);
            XSync(display, False);
        }
    }

    ~OwnXServer()
    {
        if (display != nullptr)
            XCloseDisplay(display);
        server.stop(5s);
    }

    std::string name;
    Display* display = nullptr;

private:
    Child server;
};

/** The position and size of a mapped top-level window, once it stopped changing. */
juce::Rectangle<int> settledBounds(Display* display, Window window)
{
    juce::Rectangle<int> last;
    for (int tries = 0; tries < 100; ++tries)
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes(display, window, &attributes);
        const juce::Rectangle<int> now(attributes.x, attributes.y, attributes.width, attributes.height);
        if (attributes.map_state == IsViewable && now == last)
            return now;
        last = now;
        std::this_thread::sleep_for(100ms);
    }
    return last;
}

void sendKey(Display* display, Window window, KeySym key)
{
    for (const int type : { KeyPress, KeyRelease })
    {
        XEvent event {};
        event.xkey.type = type;
        event.xkey.display = display;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(display);
        event.xkey.subwindow = None;
        event.xkey.time = CurrentTime;
        event.xkey.x = event.xkey.y = 1;
        event.xkey.same_screen = True;
        event.xkey.keycode = XKeysymToKeycode(display, key);
        XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    XFlush(display);
}
} // namespace

TEST_F(Standalone, TheWindowFitsCommonScreensAndTakesTheKeysAtOnce)
{
    const struct
    {
        const char* name;
        int width, height;
        bool catalogueOpen;
        bool muted;
    } cases[] = {
        { "1366 x 768, first start with the input muted", 1366, 768, false, true },
        { "1440 x 900 with the TONE3000 tab open", 1440, 900, true, false },
    };
    startJack(48000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OwnXServer x(c.width, c.height, root.getChildFile("xvfb.log").getFullPathName().toStdString());
        if (x.display == nullptr)
            GTEST_SKIP() << "no X server could be started";
        config.getChildFile("NAM Tonquader.settings").deleteFile();
        juce::MemoryBlock data;
        {
            TonquaderProcessor p;
            p.view.browser = c.catalogueOpen;
            p.view.browserTab = c.catalogueOpen;
            p.getStateInformation(data);
        }
        seedSettings(48000, data.toBase64Encoding());
        if (c.muted)
        {
            juce::PropertiesFile settings(wrapperOptions(config));
            settings.removeValue("shouldMuteInput");
            ASSERT_TRUE(settings.save());
        }
        auto env = environment(false);
        env["DISPLAY"] = x.name;
        // Every top-level window made or dropped from here on is told to this connection.
        XSelectInput(x.display, DefaultRootWindow(x.display), SubstructureNotifyMask);
        XSync(x.display, True);
        ASSERT_TRUE(
            program.start({ TQ_PROGRAM }, env, root.getChildFile("program.log").getFullPathName().toStdString()));

        Window window = 0;
        for (int tries = 0; tries < 600 && window == 0; ++tries, std::this_thread::sleep_for(50ms))
            window = findWindow(x.display, DefaultRootWindow(x.display), "NAM Tonquader", true);
        ASSERT_NE(window, 0u) << root.getChildFile("program.log").loadFileAsString();
        // A window made and dropped again before the real one is shown could be taken for it
        // by anyone looking for the program's window, and every request to it would fail.
        XSync(x.display, False);
        int dropped = 0;
        for (bool mapped = false; !mapped && XPending(x.display) > 0;)
        {
            XEvent event {};
            XNextEvent(x.display, &event);
            mapped = event.type == MapNotify && event.xmap.window == window;
            dropped += event.type == DestroyNotify ? 1 : 0;
        }
        EXPECT_EQ(dropped, 0) << "windows made and dropped before the program's window was shown";
        XSelectInput(x.display, DefaultRootWindow(x.display), NoEventMask);
        const auto bounds = settledBounds(x.display, window);
        EXPECT_TRUE(juce::Rectangle<int>(0, 0, c.width, c.height).contains(bounds))
            << "the window at " << bounds.toString() << " on a " << c.width << " x " << c.height << " screen";
        EXPECT_TRUE(bounds.getWidth() == c.width || bounds.getHeight() == c.height) << "as large as fits";

        // The right arrow selects the cabinet after the amplifier, with no click into the window
        // first. Sent a few times, since a busy machine may still be building the window: more
        // presses stay on the last block.
        for (int i = 0; i < 6; ++i)
        {
            std::this_thread::sleep_for(300ms);
            sendKey(x.display, window, XK_Right);
        }
        std::this_thread::sleep_for(500ms);
        quitProgram();
        const auto state = savedState();
        ASSERT_NE(state, nullptr);
        const auto* chain = state->getChildByName("Chain");
        const auto* view = state->getChildByName("View");
        ASSERT_NE(chain, nullptr);
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(chain->getNumChildElements(), 2);
        EXPECT_EQ(chain->getChildElement(1)->getStringAttribute("type"), "cab");
        EXPECT_EQ(view->getIntAttribute("selected", -1), chain->getChildElement(1)->getIntAttribute("slot"))
            << "the keys reached the window";
        EXPECT_FALSE(root.getChildFile("program.log").loadFileAsString().contains("JUCE Assertion failure"))
            << root.getChildFile("program.log").loadFileAsString();
    }
}

TEST_F(Standalone, WithoutADisplayNamedItNeverOpensAWindowAndSaysWhereTheInputMuteLives)
{
    // JUCE falls back to ":0" when DISPLAY is unset: an X server runs there for this test.
    OwnXServer x(1440, 900, root.getChildFile("xvfb.log").getFullPathName().toStdString(), 0, 0);
    if (x.display == nullptr)
        GTEST_SKIP() << "display :0 is in use";
    startJack(48000);
    seedSettings(48000, {});
    {
        juce::PropertiesFile settings(wrapperOptions(config));
        settings.removeValue("shouldMuteInput");
        ASSERT_TRUE(settings.save());
    }
    startProgram();
    const auto log = root.getChildFile("program.log");
    for (int tries = 0; tries < 200 && !log.loadFileAsString().contains("Ctrl+C"); ++tries)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(findWindow(x.display, DefaultRootWindow(x.display), "NAM Tonquader"), 0u) << "no window on :0";
    const auto text = log.loadFileAsString();
    EXPECT_TRUE(text.contains("runs without a window")) << text;
    EXPECT_TRUE(text.contains("input muted")) << text;
    EXPECT_TRUE(text.contains("\"shouldMuteInput\"")) << text;
    EXPECT_TRUE(text.contains(config.getChildFile("NAM Tonquader.settings").getFullPathName())) << text;
    quitProgram();
}
