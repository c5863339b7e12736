#pragma once
// nampar::gating_activations: the parametric runtime's twin of the gated and blended activations.
#include "model/parametric/activations.h"

#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/gating_activations.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
