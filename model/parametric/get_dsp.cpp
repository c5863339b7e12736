/*
 * Compiles the shared model loading code for the parametric runtime in nampar.
 */
#include "model/parametric/get_dsp.h"

#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/get_dsp.impl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
