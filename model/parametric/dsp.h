#pragma once
// nampar::DSP and nampar::Buffer: the parametric runtime's twin of the model base
// (no SupportsArbitrarySampleRate, its own per-thread prewarm default).
#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/dsp.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
