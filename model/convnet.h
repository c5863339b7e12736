#pragma once
// nam::convnet: the ConvNet architecture (dilated convolution blocks and a pointwise head).
#include "model/activations.h"
#include "model/conv.h"
#include "model/dsp.h"
#include "model/get_dsp.h"

#define TQ_MODEL_NS nam
#define TQ_MODEL_PARAMETRIC 0
#include "model/convnet.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
