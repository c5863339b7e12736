#include "model/parametric/lstm.h"

// Parametric files reach the LSTM only through ConcatLSTM, so "LSTM" is not registered with
// the parametric loader.
#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/lstm.impl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
