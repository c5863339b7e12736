#pragma once
// nampar::FiLM: the parametric runtime's twin of the feature-wise modulation block.
#include "model/parametric/conv.h"

#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/film.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
