#pragma once
// nampar::lstm::LSTM: the parametric runtime's twin of the LSTM, the inner model of ConcatLSTM.
#include "model/parametric/dsp.h"
#include "model/parametric/get_dsp.h"

#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/lstm.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
