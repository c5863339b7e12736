/*
 * Builds model/film.impl.ipp for namespace nam, with the parametric switch at 0.
 */
#include "model/film.h"

#define TQ_MODEL_NS nam
#define TQ_MODEL_PARAMETRIC 0
#include "model/film.impl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
