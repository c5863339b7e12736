#pragma once
// nampar::activations: the parametric runtime's twin of the activations.
#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/activations.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
