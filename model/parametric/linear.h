#pragma once
// nampar::Linear: the parametric runtime's own, simpler Linear model (one response, no
// resampling, uniform partitioned FFT) and its configuration record.
#include "model/parametric/dsp.h"
#include "model/parametric/get_dsp.h"

#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/linear.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
