/*
 * Compiles the shared gated and blended activation code for namespace nampar.
 */
#include "model/parametric/gating_activations.h"

#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/gating_activations.impl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
