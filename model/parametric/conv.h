#pragma once
// nampar::Conv1D, nampar::Conv1x1 and nampar::RingBuffer: the parametric runtime's twins,
// without the prewarm cache.
#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/conv.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
