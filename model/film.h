#pragma once
// nam::FiLM: feature-wise modulation of a WaveNet layer's signals by the condition.
#include "model/conv.h"

#define TQ_MODEL_NS nam
#define TQ_MODEL_PARAMETRIC 0
#include "model/film.decl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
