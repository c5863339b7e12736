/*
 * Builds the LSTM implementation for namespace nam and, during static initialisation, registers
 * its create_config under "LSTM".
 */
#include "model/lstm.h"

#define TQ_MODEL_NS nam
#define TQ_MODEL_PARAMETRIC 0
#include "model/lstm.impl.ipp"
#undef TQ_MODEL_NS
#undef TQ_MODEL_PARAMETRIC

namespace
{
const nam::ConfigParserHelper kRegisterLSTM("LSTM", nam::lstm::create_config);
} // namespace
