#pragma once
// nampar::slimmable_wavenet: the parametric runtime's copy of the size-switchable WaveNet,
// built on its WaveNet records and runtime.
#include "model/parametric/dsp.h"
#include "model/parametric/get_dsp.h"
#include "model/parametric/wavenet.h"
#include "model/parametric/wavenet_config.h"

#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/slimmable_wavenet.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
