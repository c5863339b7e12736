#pragma once
// nam::Conv1D, nam::Conv1x1 and nam::RingBuffer: the convolution layers of the standard models.
#define TQ_MODEL_NS nam
#define TQ_MODEL_PARAMETRIC 0
#include "model/conv.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
