#pragma once
// nam::gating_activations: the gated and blended activations of WaveNet layers.
#include "model/activations.h"

#define TQ_MODEL_NS nam
#define TQ_MODEL_PARAMETRIC 0
#include "model/gating_activations.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
