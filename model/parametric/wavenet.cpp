/*
 * Compiles the WaveNet implementation with the parametric macros set.
 */
#include "model/parametric/wavenet.h"

#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/wavenet.impl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
