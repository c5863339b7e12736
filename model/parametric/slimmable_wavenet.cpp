/*
 * Compiles the slimmable WaveNet implementation with nampar as its namespace macro.
 */
#include "model/parametric/slimmable_wavenet.h"

#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/slimmable_wavenet.impl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
