/*
 * Compiles the shared WaveNet configuration source into `nam`, with TQ_MODEL_PARAMETRIC at 0.
 */
#include "model/wavenet_config.h"

#include "model/a2_fast.h"
#include "model/slimmable_wavenet.h"

#define TQ_MODEL_NS nam
#define TQ_MODEL_PARAMETRIC 0
#include "model/wavenet_config.impl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
