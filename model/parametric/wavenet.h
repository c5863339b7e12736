#pragma once
// nampar::wavenet::WaveNet: the parametric runtime's copy of the WaveNet runtime, which always
// prewarms by running silence and keeps no prewarm caches.
#include "model/parametric/activations.h"
#include "model/parametric/conv.h"
#include "model/parametric/dsp.h"
#include "model/parametric/film.h"
#include "model/parametric/gating_activations.h"
#include "model/parametric/wavenet_config.h"

#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/wavenet.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
