#include "engine/FxResource.h"

namespace tq
{
void AmpEngine::FxResource::prepare(double sampleRate, const std::array<float, kBlockParams>& params)
{
    preparedRate = sampleRate;
    switch (type)
    {
        case Delay: delay.prepare(sampleRate); break;
        case Comp: comp.prepare(sampleRate); break;
        case Filter: filter.prepare(sampleRate); break;
        case IrHall: irHall.prepare(sampleRate, params); break;
        case Wah: wah.prepare(sampleRate); break;
        case Pitch: pitch.prepare(sampleRate); break;
        case Octaver: octaver.prepare(sampleRate); break;
        case Flanger: flanger.prepare(sampleRate); break;
        case Phaser: phaser.prepare(sampleRate); break;
        case Chorus: chorus.prepare(sampleRate); break;
        case Tremolo: tremolo.prepare(sampleRate); break;
        case Drive: drive.prepare(sampleRate); break;
        case Volume: volume.prepare(sampleRate); break;
        case Room: room.prepare(sampleRate); break;
        case Looper: looper.prepare(sampleRate); break;
        default: hall.prepare(sampleRate); break;
    }
}

void AmpEngine::FxResource::process(float* left, float* right, int n, const float* params, double tempo,
                                    bool on) noexcept
{
    if (n <= 0)
        return;
    const double bpm = tempo > 20.0 ? tempo : 20.0;
    const float inputOn = on ? 1.0f : 0.0f;
    switch (type)
    {
        case Delay: delay.process(left, right, n, params, bpm, inputOn); break;
        case Comp: comp.process(left, right, n, params); break;
        case Filter: filter.process(left, right, n, params); break;
        case IrHall: irHall.process(left, right, n, params, inputOn); break;
        case Wah: wah.process(left, right, n, params); break;
        case Pitch: pitch.process(left, right, n, params); break;
        case Octaver: octaver.process(left, right, n, params); break;
        case Flanger: flanger.process(left, right, n, params); break;
        case Phaser: phaser.process(left, right, n, params); break;
        case Chorus: chorus.process(left, right, n, params); break;
        case Tremolo: tremolo.process(left, right, n, params, bpm); break;
        case Drive: drive.process(left, right, n, params); break;
        case Volume: volume.process(left, right, n, params); break;
        case Room: room.process(left, right, n, params); break;
        case Looper: looper.process(left, right, n, params); break;
        default: hall.process(left, right, n, params, inputOn); break;
    }
}

bool AmpEngine::FxResource::tailFinished() const noexcept
{
    const int second = static_cast<int>(preparedRate);
    switch (type)
    {
        case Delay: return delay.silence.count > second;
        case Reverb: return hall.silence.count > second;
        case IrHall: return irHall.silence.count > irHall.tailSamples();
        default: return true;
    }
}

void AmpEngine::FxResource::releaseRetired()
{
    irHall.releaseRetired();
}
} // namespace tq
