// Every benchmark executable runs with denormals flushed on its main thread, as the program's audio
// thread does, so that the figures are the program's.
#include "model/no_denormals.h"

namespace
{
const tq::ScopedNoDenormals gNoDenormals;
} // namespace
