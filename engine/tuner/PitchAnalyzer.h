#pragma once

#include "engine/tuner/TunerRing.h"

#include <atomic>
#include <vector>

namespace tuner
{
/** The result of one analysis. */
struct Reading
{
    /** This analysis found a new pitch. */
    bool fresh = false;
    /** A pitch is being shown: set with each new pitch and held up to 700 ms after the last one. */
    bool valid = false;
    /** Median of the recent frequencies, Hz. */
    double frequency = 0.0;
    /** Target MIDI note; −1 when none. */
    int note = -1;
    /** Index of the target string in the tuning; −1 for the chromatic tuner or none. */
    int string = -1;
    /** Deviation of `frequency` from the target note in cents, smoothed over readings. */
    double cents = 0.0;
    /** The deviation has stayed within ±3 cents for at least 500 ms. */
    bool steady = false;
    /** RMS of the analysed input samples. */
    float level = 0.0f;
};

/** The tuner's pitch detector: a squared-difference function with cumulative-mean
    normalisation, an absolute threshold and parabolic refinement over the newest input,
    then a median over the last readings and smoothing of the cents.
    Message thread; the tuner panel owns one and sets `a4`, `tuningIndex` and `heldString`. */
class Analyzer
{
public:
    /** Reference pitch of A4, Hz. */
    double a4 = 440.0;
    /** Index into `tunings()`; clamped to the list when analysing. */
    int tuningIndex = 1;
    /** String chosen by the user; −1 lets the analyser choose the nearest. */
    int heldString = -1;
    /** Input RMS below which no pitch is sought. */
    float minLevel = 0.0015f;
    /** The decimated samples of the latest analysis. */
    std::vector<float> decimated;
    /** The last frequencies found, oldest first, at most seven. */
    std::vector<double> history;
    double smoothedCents = 0.0;
    /** Time of the last new pitch, ms; negative when none. */
    double lastGoodMs = -1.0;
    /** Since when the deviation has stayed within ±3 cents, ms; negative when it has not. */
    double steadySinceMs = -1.0;
    int lastNote = -1;
    int lastString = -1;
    /** The current result. */
    Reading reading;

    /** One analysis of the newest input. `ring` holds `ringLength` samples at `sampleRate` Hz,
        the newest just before `writePos`; `nowMs` is the high-resolution millisecond counter. */
    void analyze(const float* ring, int writePos, double sampleRate, double nowMs);
    /** The same over a ring that the audio thread writes meanwhile: every sample is taken by
        a relaxed atomic load, so a copy overtaken by the writer only disturbs this analysis. */
    void analyze(const std::atomic<float>* ring, int writePos, double sampleRate, double nowMs);

    /** Forgets the history and the reading; called whenever tuning, reference or held string change. */
    void reset();

private:
    template <typename Sample>
    void analyzeRing(const Sample* ring, int writePos, double sampleRate, double nowMs);
    void analyzeCopy(int count, int factor, double sampleRate, double nowMs);
    void silent(float rms, double nowMs);

    // Scratch kept between analyses so the timer does not allocate each time.
    std::vector<float> window;
    std::vector<double> samples;
    std::vector<double> difference;
    std::vector<double> normalised;
    std::vector<double> sorted;
};
} // namespace tuner
