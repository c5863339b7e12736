/*
 * Builds model/gating_activations.impl.ipp for namespace nam, with the parametric switch at 0.
 */
#include "model/gating_activations.h"

#define TQ_MODEL_NS nam
#define TQ_MODEL_PARAMETRIC 0
#include "model/gating_activations.impl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
