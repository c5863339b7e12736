#pragma once
// Loading parametric model files: nampar::get_dsp with its own architecture registry and the
// parametric version rule, plus the set of parametric architecture names.
#include "model/parametric/dsp.h"

#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/get_dsp.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
