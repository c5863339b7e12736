#pragma once
// nampar::wavenet configuration: the parametric runtime's copy of the WaveNet records and parser.
#include "model/parametric/activations.h"
#include "model/parametric/dsp.h"
#include "model/parametric/get_dsp.h"

#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/wavenet_config.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
