#pragma once
// tq::pnam: the engine's one way into the parametric runtime. Decides whether a parsed model
// file is parametric, loads it, and drives the model through a small single-channel interface
// that turns raw control values into valid model parameters and keeps the runtime's exceptions
// away from the audio thread.
#include "model/model_text.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tq::pnam
{
/** One control of a parametric model, in the model's parameter order. */
struct Control
{
    std::string name;
    float min = 0.0f;
    float max = 1.0f;
    float def = 0.0f;
    bool isSwitch = false;
    std::vector<std::string> choices; // switch position names; empty for a knob
};

/** A loaded parametric model. Loaded and reset off the audio thread; setParams and process
    then run on the audio thread, one after the other, and never allocate, lock or throw. */
class Model
{
public:
    virtual ~Model() = default;
    /** The controls; the same for the model's life. */
    virtual const std::vector<Control>& controls() const = 0;
    /** Takes up to `count` values in control order: non-finite values become the default, the
        rest are clamped to the range and switches rounded to the nearest position. Reaches the
        model only when a value changed. Audio thread. */
    virtual void setParams(const float* values, int count) = 0;
    /** One channel in, one out, n frames; always writes n samples (silence after a failure).
        Blocks longer than the last reset allowed are processed in pieces. Audio thread. */
    virtual void process(float* input, float* output, int n) = 0;
    /** Prepares for a rate (Hz) and a largest block, prewarms, and leaves the model with the
        values last given to setParams. Not while the audio thread uses the model; may throw. */
    virtual void reset(double sampleRate, int maxBlock) = 0;
    /** The file's training rate, -1 when the file does not say. */
    virtual double expectedSampleRate() const = 0;
    virtual bool hasLoudness() const = 0;
    /** dB; 0 when not known. */
    virtual double loudness() const = 0;
    virtual bool hasInputLevel() const = 0;
    /** dBu of a full-scale input sample; 0 when not known. */
    virtual double inputLevelDbu() const = 0;
    virtual int numInputChannels() const = 0;
    virtual int numOutputChannels() const = 0;
    /** True after the model threw while taking control values or processing. A model that
        failed in process stays silent (it is not retried every block) until the control values
        change or it is reset; reset clears the flag. Any thread. */
    virtual bool failed() const = 0;
};

/** True when the document is an object whose "architecture" names a parametric architecture or
    contains "Parametric", or whose "config" object has a "params" key. Never throws. */
bool isParametric(const nlohmann::json& file);

/** Loads a parametric model file. On failure returns null and sets `error` (the runtime's
    English message, or a German source text for the program's own messages); never throws.
    Loader thread. */
std::unique_ptr<Model> load(const nlohmann::json& file, std::string& error);
/** As above, for a text parsed by nam::parse_model_text_for_load: the same checks, messages
    and model, without a JSON value per weight. */
std::unique_ptr<Model> load(nam::ModelText text, std::string& error);
} // namespace tq::pnam
