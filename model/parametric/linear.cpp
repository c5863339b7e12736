/*
 * Compiles the shared linear implementation into namespace nampar and registers its parser as
 * "Linear".
 */
#include "model/parametric/linear.h"

#define TQ_MODEL_NS nampar
#define TQ_MODEL_PARAMETRIC 1
#include "model/linear.impl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC

namespace
{
const nampar::ConfigParserHelper kRegisterLinear("Linear", nampar::linear::create_config);
} // namespace
