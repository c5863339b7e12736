/*
 * Compiles the shared convolution code for the parametric runtime, in namespace nampar.
 */
#include "model/parametric/conv.h"

#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/conv.impl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC
