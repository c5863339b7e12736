/*
 * Builds the linear implementation for namespace nam and registers its create_config under
 * "Linear".
 */
#include "model/linear.h"

#define TQ_MODEL_NS nam
#define TQ_MODEL_PARAMETRIC 0
#include "model/linear.impl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC

namespace
{
// Runs during static initialisation, before any explicit call.
const nam::ConfigParserHelper kRegisterLinear("Linear", nam::linear::create_config);
} // namespace
