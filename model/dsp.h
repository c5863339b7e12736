#pragma once
// nam::DSP, nam::Buffer, nam::SlimmableModel and the prewarm-on-reset default.
#define TQ_MODEL_NS nam
#define TQ_MODEL_PARAMETRIC 0
#include "model/dsp.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
