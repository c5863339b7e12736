#pragma once
// nam::slimmable_wavenet: WaveNet files whose layer arrays can run at several widths, cut out
// of the full-width weights while audio runs.
#include "model/dsp.h"
#include "model/get_dsp.h"
#include "model/wavenet.h"
#include "model/wavenet_config.h"

#define TQ_MODEL_NS nam
#define TQ_MODEL_PARAMETRIC 0
#include "model/slimmable_wavenet.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
