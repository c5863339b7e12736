/*
 * Feeds a network with audio plus encoded control values and smooths changes of the controls.
 * SetParams checks the raw values, encodes them and hands the result to the ramp as its new
 * target. On each block PrepareBlock writes the audio and the gliding or steady control values
 * into the channel buffers, which the inner model then reads. Those buffers must be sized with
 * SetMaxBufferSize before a block is processed. The encoded values and the ramp's target are kept
 * equal, so a finished ramp passes on to the steady values without a step.
 */
#include "model/parametric/concat_model.h"

#include "model/in_pieces.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace nampar
{
void ParamRamp::Configure(std::size_t channels, double sampleRate, float seconds, span<const char> mask)
{
    current.assign(channels, 0.0f);
    target.assign(channels, 0.0f);
    start.assign(channels, 0.0f);
    step.assign(channels, 0.0f);
    ramp_mask.assign(channels, 1);
    std::copy_n(mask.begin(), std::min(channels, mask.size()), ramp_mask.begin());
    // At 48000 Hz, 0.2 s gives 9600 samples; a product that rounds to 0 also turns ramping off.
    ramp_samples = (seconds > 0.0f && sampleRate > 0.0)
                       ? static_cast<int>(std::llround(static_cast<double>(seconds) * sampleRate))
                       : 0;
    remaining = 0;
    position = 0;
}

bool ParamRamp::SetTarget(span<const float> values)
{
    const std::size_t k = std::min(target.size(), values.size());
    // The comparison is with the target, not the value reached, so repeating a setting during a
    // glide doesn't restart it.
    if (std::equal(values.begin(), values.begin() + k, target.begin()))
        return false;
    std::copy_n(values.begin(), k, target.begin());

    if (ramp_samples <= 0)
    {
        current = target; // same length: no allocation
        std::fill(step.begin(), step.end(), 0.0f);
        remaining = position = 0;
        return true;
    }

    bool jumped = false;
    bool anyStep = false;
    for (std::size_t j = 0; j < current.size(); ++j)
    {
        if (ramp_mask[j] != 0)
        {
            step[j] = (target[j] - current[j]) / static_cast<float>(ramp_samples);
            anyStep = anyStep || step[j] != 0.0f;
        }
        else
        {
            jumped = jumped || current[j] != target[j];
            current[j] = target[j];
            // A zero step lets PrepareBlock run the same loop for this channel and write a
            // constant value.
            step[j] = 0.0f;
        }
    }
    // PrepareBlock computes later positions from this value, so it must be taken after the jumps
    // above.
    start = current;
    // With no channel moving there is nothing to count down, and PrepareBlock goes straight to the
    // steady values.
    remaining = anyStep ? ramp_samples : 0;
    position = 0;
    return jumped;
}

ConcatConditioner::ConcatConditioner(std::vector<ParamSpec> specs) : param_specs(std::move(specs))
{
    params.reserve(param_specs.size());
    for (const ParamSpec& spec : param_specs)
        params.push_back(spec.default_value);
    const auto width = static_cast<std::size_t>(encoded_width(param_specs));
    encoded.assign(width, 0.0f);
    channel_buffers.resize(width + 1);
    channel_ptrs.assign(width + 1, nullptr);
    if (param_specs.empty())
        throw std::invalid_argument("ConcatConditioner: param_specs must contain at least one parameter");
    _encode_params();
}

void ConcatConditioner::Configure(double sampleRate)
{
    std::vector<char> mask;
    mask.reserve(encoded.size());
    // The mask has one entry per encoded channel, not per parameter: a knob followed by a
    // three-way switch gives 1, 0, 0, 0.
    for (const ParamSpec& spec : param_specs)
        mask.insert(mask.end(), static_cast<std::size_t>(spec.num_inputs()), spec.is_switch() ? 0 : 1);
    ramp.Configure(encoded.size(), sampleRate, kRampSeconds, mask);
    // Start at rest on the present setting; the zeros left by ramp.Configure would otherwise make
    // the first change glide from the wrong place.
    ramp.current = encoded;
    ramp.target = encoded;
    std::fill(ramp.step.begin(), ramp.step.end(), 0.0f);
    ramp.remaining = ramp.position = 0;
}

void ConcatConditioner::SetMaxBufferSize(int frames)
{
    const auto size = static_cast<std::size_t>(std::max(0, frames));
    for (std::size_t c = 0; c < channel_buffers.size(); ++c)
    {
        channel_buffers[c].resize(size, 0.0f);
        channel_ptrs[c] = channel_buffers[c].data();
    }
}

bool ConcatConditioner::SetParams(span<const float> values)
{
    if (values.size() != param_specs.size())
        throw std::invalid_argument("ConcatConditioner::SetParams: expected " + std::to_string(param_specs.size())
                                    + " params, got " + std::to_string(values.size()));
    // Every switch is checked before params is written, which keeps the old setting whole when one
    // is refused. With three positions 0, 1 and 2 pass, while 1.5, 3 and NaN throw.
    for (std::size_t i = 0; i < param_specs.size(); ++i)
    {
        const ParamSpec& spec = param_specs[i];
        if (!spec.is_switch())
            continue;
        const float v = values[i];
        const auto n = spec.enum_names.size();
        if (!std::isfinite(v) || v < 0.0f || v != std::floor(v) || v >= static_cast<float>(n))
            throw std::invalid_argument("ConcatConditioner switch parameter '" + spec.name
                                        + "' must be an integer index within [0, " + std::to_string(n - 1) + "]");
    }
    std::copy(values.begin(), values.end(), params.begin());
    _encode_params();
    return ramp.SetTarget(encoded);
}

void ConcatConditioner::_encode_params()
{
    std::fill(encoded.begin(), encoded.end(), 0.0f);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < param_specs.size(); ++i)
    {
        const ParamSpec& spec = param_specs[i];
        const float x = params[i];
        if (spec.is_switch())
        {
            const std::size_t n = spec.enum_names.size();
            // SetParams admits only whole indices below n; the guard keeps a hand-built spec
            // with an odd default from writing outside the switch's channels.
            if (x >= 0.0f && x < static_cast<float>(n))
                encoded[offset + static_cast<std::size_t>(x)] = 1.0f;
            offset += n;
        }
        else
        {
            // A knob from 0 to 10 set to 7.5 becomes 0.75 * 2 - 1 = 0.5.
            encoded[offset] = ((x - spec.min) / (spec.max - spec.min)) * 2.0f - 1.0f;
            offset += 1;
        }
    }
}

float** ConcatConditioner::PrepareBlock(const float* audio, int n)
{
    if (n > 0)
        std::copy_n(audio, n, channel_buffers[0].data());
    const std::size_t channels = encoded.size();
    if (ramp.position < ramp.remaining)
    {
        // Samples of this block still inside the ramp. At position 9500 of 9600 a block of 256
        // glides for t = 100 samples and holds the target for the other 156.
        const int t = std::max(0, std::min(ramp.remaining - ramp.position, n));
        for (std::size_t j = 0; j < channels; ++j)
        {
            float* out = channel_buffers[j + 1].data();
            float v = ramp.current[j];
            const float s = ramp.step[j];
            for (int i = 0; i < t; ++i)
            {
                out[i] = v;
                v += s;
            }
            std::fill(out + t, out + std::max(t, n), ramp.target[j]);
        }
        if (n > 0)
        {
            const int oldPosition = ramp.position;
            ramp.position = std::min(ramp.remaining, ramp.position + n);
            if (oldPosition + n < ramp.remaining)
            {
                // Working from start and the position, not from the summed v, keeps rounding
                // errors from building up over many blocks.
                for (std::size_t j = 0; j < channels; ++j)
                    ramp.current[j] = ramp.step[j] * static_cast<float>(ramp.position) + ramp.start[j];
            }
            else
            {
                ramp.current = ramp.target;
                ramp.remaining = ramp.position = 0;
            }
        }
    }
    else if (n > 0)
    {
        for (std::size_t j = 0; j < channels; ++j)
            std::fill_n(channel_buffers[j + 1].data(), n, encoded[j]);
    }
    return channel_ptrs.data();
}

// The output count is read before innerModel is moved from, because the base is built before the
// members. A null model gets a placeholder count of 1 so that the check in the body can report it.
ConcatModel::ConcatModel(std::unique_ptr<DSP> innerModel, std::vector<ParamSpec> specs, double expectedSampleRate,
                         const std::string& name)
    : DSP(1, innerModel ? innerModel->NumOutputChannels() : 1, expectedSampleRate), inner(std::move(innerModel)),
      conditioner(std::move(specs))
{
    if (!inner)
        throw std::invalid_argument(name + ": inner model must not be null");
    if (inner->NumInputChannels() != static_cast<int>(conditioner.encoded.size()) + 1)
        throw std::invalid_argument(name + ": inner model input channel count does not match encoded params");
    conditioner.Configure(expectedSampleRate);
    piece_outputs.assign(static_cast<std::size_t>(num_output_channels), nullptr);
}

void ConcatModel::process(float** input, float** output, int num_frames)
{
    // The channel buffers hold max_buffer_size frames; running a longer block in pieces also
    // keeps the ramp exact across the piece boundaries.
    float* pieceInput = nullptr;
    tq::process_in_pieces(input, output, num_frames, max_buffer_size, &pieceInput, 1, piece_outputs.data(),
                          num_output_channels, [this](float** in, float** out, int frames) {
                              // PrepareBlock moves the ramp on by frames, so it must run exactly
                              // once for each piece.
                              inner->process(conditioner.PrepareBlock(in[0], frames), out, frames);
                          });
}

int ConcatModel::GetPrewarmSamples()
{
    return inner->GetPrewarmSamples();
}

void ConcatModel::Reset(double sampleRate, int maxBufferSize)
{
    const bool prewarmAfter = prewarm_on_reset;
    inner->SetPrewarmOnReset(false);
    try
    {
        inner->Reset(sampleRate, maxBufferSize);
    }
    catch (...)
    {
        // The flag is put back on failure too, so a failed reset doesn't leave the inner model
        // with its prewarm switched off.
        inner->SetPrewarmOnReset(prewarmAfter);
        throw;
    }
    inner->SetPrewarmOnReset(prewarmAfter);
    conditioner.Configure(sampleRate);
    // The base reset comes last, since a prewarm must run with the inner model reset and the ramp
    // at rest.
    DSP::Reset(sampleRate, maxBufferSize);
}

void ConcatModel::SetPrewarmOnReset(bool prewarmOnReset)
{
    DSP::SetPrewarmOnReset(prewarmOnReset);
    inner->SetPrewarmOnReset(prewarmOnReset);
}

void ConcatModel::SetMaxBufferSize(int maxBufferSize)
{
    DSP::SetMaxBufferSize(maxBufferSize);
    conditioner.SetMaxBufferSize(maxBufferSize);
}

void ConcatModel::SetParams(span<const float> values)
{
    conditioner.SetParams(values);
}

span<const float> ConcatModel::GetParams() const
{
    // The view points into the conditioner's own storage, which SetParams overwrites in place; it
    // shows the raw values, not the encoded ones.
    return conditioner.params;
}

int ConcatModel::ParamDim() const
{
    return static_cast<int>(conditioner.params.size());
}

const std::vector<ParamSpec>& ConcatModel::GetParamSpecs() const
{
    return conditioner.param_specs;
}
} // namespace nampar
