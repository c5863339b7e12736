#pragma once
// Loading standard model files: nam::get_dsp, the architecture registry and the version rule.
#include "model/dsp.h"

#define TQ_MODEL_NS nam
#define TQ_MODEL_PARAMETRIC 0
#include "model/get_dsp.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
