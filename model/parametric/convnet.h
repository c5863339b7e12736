#pragma once
// nampar::convnet: the parametric runtime's copy of the ConvNet architecture.
#include "model/parametric/activations.h"
#include "model/parametric/conv.h"
#include "model/parametric/dsp.h"
#include "model/parametric/get_dsp.h"

#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/convnet.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
