#include "model/parametric/pnam.h"

#include "model/in_pieces.h"
#include "model/parametric/dsp.h"
#include "model/parametric/get_dsp.h"
#include "model/parametric/param_specs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>

namespace tq::pnam
{
namespace
{
// Controls are handed to the model only after this sanitising, so a model's own range checks
// never fire for values the engine sends.
float sanitise(const Control& control, float value)
{
    float t = std::isfinite(value) ? std::clamp(value, control.min, control.max) : control.def;
    if (control.isSwitch)
        t = std::round(t); // halves away from zero
    return t;
}

class ModelImpl final : public Model
{
public:
    ModelImpl(std::unique_ptr<nampar::DSP> dsp, nampar::IParametricControl& control)
        : model(std::move(dsp)), paramControl(&control)
    {
        for (const auto& spec : paramControl->GetParamSpecs())
        {
            Control c;
            c.name = spec.name;
            c.min = spec.min;
            c.max = spec.max;
            c.def = spec.default_value;
            c.isSwitch = spec.type == "switch";
            c.choices = spec.enum_names;
            controlList.push_back(std::move(c));
            values.push_back(controlList.back().def);
        }
    }

    const std::vector<Control>& controls() const override { return controlList; }

    void setParams(const float* p, int count) override
    {
        if (controlList.empty() || count <= 0 || p == nullptr)
            return;
        const std::size_t k = std::min(static_cast<std::size_t>(count), controlList.size());
        bool changed = false;
        for (std::size_t i = 0; i < k; ++i)
        {
            const float t = sanitise(controlList[i], p[i]);
            if (t != values[i])
            {
                values[i] = t;
                changed = true;
            }
        }
        if (!changed)
            return;
        // New values give a model that failed in process another chance.
        silenced = false;
        handValues();
    }

    void process(float* input, float* output, int n) override
    {
        if (n <= 0)
            return;
        if (silenced || maxBlock <= 0)
        {
            std::fill(output, output + n, 0.0f);
            return;
        }
        try
        {
            // The model's buffers hold maxBlock frames; a longer block goes through in pieces.
            float* in[] = { input };
            float* out[] = { output };
            float* pieceIn = nullptr;
            float* pieceOut = nullptr;
            tq::process_in_pieces(in, out, n, maxBlock, &pieceIn, 1, &pieceOut, 1,
                                  [this](float** i, float** o, int frames) { model->process(i, o, frames); });
        }
        catch (...)
        {
            std::fill(output, output + n, 0.0f);
            silenced = true;
            failure.store(true, std::memory_order_relaxed);
        }
    }

    void reset(double sampleRate, int maxBlockSize) override
    {
        silenced = false;
        failure.store(false, std::memory_order_relaxed);
        // The values first, so the prewarm inside Reset settles the model with them, and again
        // afterwards, so the model carries them whatever its Reset did to its parameters.
        handValues();
        model->Reset(sampleRate, maxBlockSize);
        maxBlock = maxBlockSize;
        handValues();
    }

    double expectedSampleRate() const override { return model->GetExpectedSampleRate(); }
    bool hasLoudness() const override { return model->HasLoudness(); }
    double loudness() const override { return model->HasLoudness() ? model->GetLoudness() : 0.0; }
    bool hasInputLevel() const override { return model->HasInputLevel(); }
    double inputLevelDbu() const override { return model->HasInputLevel() ? model->GetInputLevel() : 0.0; }
    int numInputChannels() const override { return model->NumInputChannels(); }
    int numOutputChannels() const override { return model->NumOutputChannels(); }
    bool failed() const override { return failure.load(std::memory_order_relaxed); }

private:
    void handValues()
    {
        try
        {
            paramControl->SetParams(nampar::span<const float>(values.data(), values.size()));
        }
        catch (...)
        {
            // The model keeps its previous parameters; `values` keeps the new ones, so the same
            // values are not offered again until one of them moves.
            failure.store(true, std::memory_order_relaxed);
        }
    }

    std::unique_ptr<nampar::DSP> model;
    nampar::IParametricControl* paramControl; // the same object as `model`
    std::vector<Control> controlList;
    std::vector<float> values;
    int maxBlock = 0;
    bool silenced = false; // audio thread (and reset, while the audio thread does not run it)
    std::atomic<bool> failure { false };
};

// The "architecture" string, or nothing when the key is absent or not a string.
const std::string* architectureOf(const nlohmann::json& file)
{
    if (!file.is_object())
        return nullptr;
    const auto it = file.find("architecture");
    if (it == file.end() || !it->is_string())
        return nullptr;
    return &it->get_ref<const std::string&>();
}
} // namespace

bool isParametric(const nlohmann::json& file)
{
    if (!file.is_object())
        return false;
    if (const std::string* arch = architectureOf(file))
        if (nampar::is_parametric_architecture(*arch) || arch->find("Parametric") != std::string::npos)
            return true;
    const auto config = file.find("config");
    return config != file.end() && config->is_object() && config->contains("params");
}

namespace
{
// `build` makes the model once the file's architecture is known to be parametric.
template <typename Build>
std::unique_ptr<Model> loadWith(const nlohmann::json& file, std::string& error, Build&& build)
{
    try
    {
        std::string arch;
        if (file.is_object() && file.contains("architecture"))
        {
            const nlohmann::json& value = file.at("architecture");
            if (!value.is_string())
            {
                error = std::string("Model file: \"architecture\" must be a string, not ") + value.type_name() + ".";
                return nullptr;
            }
            arch = value.get<std::string>();
        }
        if (!nampar::is_parametric_architecture(arch))
        {
            error = "Parametrische Architektur \"" + arch
                    + "\" wird noch nicht unterstützt (unterstützt: HyperWaveNet, ConcatWaveNet, ConcatLSTM).";
            return nullptr;
        }

        nampar::DspLoadOptions options;
        options.prewarm_on_reset = false;
        std::unique_ptr<nampar::DSP> dsp = build(options);
        auto* control = dynamic_cast<nampar::IParametricControl*>(dsp.get());
        if (!dsp || control == nullptr)
        {
            error = "Das Modell meldet keine Regler.";
            return nullptr;
        }
        // The engine hands over exactly one channel each way.
        if (dsp->NumInputChannels() != 1 || dsp->NumOutputChannels() != 1)
        {
            error = arch + ": the model has " + std::to_string(dsp->NumInputChannels()) + " input and "
                    + std::to_string(dsp->NumOutputChannels())
                    + " output channels; only models with one input and one output channel can be played.";
            return nullptr;
        }
        // The build ran without prewarming; the loaded model settles whenever it is reset, so
        // its first block is not the transient of a cold start.
        dsp->SetPrewarmOnReset(true);
        return std::make_unique<ModelImpl>(std::move(dsp), *control);
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    catch (...)
    {
        error = "Unbekannter Fehler beim Laden.";
    }
    return nullptr;
}
} // namespace

std::unique_ptr<Model> load(const nlohmann::json& file, std::string& error)
{
    return loadWith(file, error, [&](nampar::DspLoadOptions options) { return nampar::get_dsp(file, options); });
}

std::unique_ptr<Model> load(nam::ModelText text, std::string& error)
{
    return loadWith(text.document, error,
                    [&](nampar::DspLoadOptions options) { return nampar::get_dsp(std::move(text), options); });
}
} // namespace tq::pnam
