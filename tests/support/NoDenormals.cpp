// Every test executable runs with denormals flushed on its main thread, as the program's audio
// thread does, so that what tests check and time is what plays.
#include "model/no_denormals.h"

namespace
{
const tq::ScopedNoDenormals gNoDenormals;
} // namespace
