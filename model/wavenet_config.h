#pragma once
// nam::wavenet configuration: the parsed records of a WaveNet "config" and its parser.
#include "model/activations.h"
#include "model/dsp.h"
#include "model/get_dsp.h"

#define TQ_MODEL_NS nam
#define TQ_MODEL_PARAMETRIC 0
#include "model/wavenet_config.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
