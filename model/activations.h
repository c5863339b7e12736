#pragma once
// nam::activations: the pointwise nonlinearities of the standard models.
#define TQ_MODEL_NS nam
#define TQ_MODEL_PARAMETRIC 0
#include "model/activations.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
