#pragma once
// nam::lstm::LSTM, its layer and its configuration record.
#include "model/dsp.h"
#include "model/get_dsp.h"

#define TQ_MODEL_NS nam
#define TQ_MODEL_PARAMETRIC 0
#include "model/lstm.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
