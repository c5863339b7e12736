#include "engine/dsp/VectorOps.h"
// Header-only; this file keeps the engine library non-empty and checks the header compiles alone.
