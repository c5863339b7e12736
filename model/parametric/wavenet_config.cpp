/*
 * Compiles the WaveNet configuration implementation under the parametric macros.
 */
#include "model/parametric/wavenet_config.h"

#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/wavenet_config.impl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
