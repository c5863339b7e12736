#pragma once
// nam::wavenet::WaveNet: the WaveNet runtime (layer arrays of dilated convolutions with
// condition mix-in, gating and FiLM, an optional post-stack head and condition model).
#include "model/activations.h"
#include "model/conv.h"
#include "model/dsp.h"
#include "model/film.h"
#include "model/gating_activations.h"
#include "model/wavenet_config.h"

#define TQ_MODEL_NS nam
#define TQ_MODEL_PARAMETRIC 0
#include "model/wavenet.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
