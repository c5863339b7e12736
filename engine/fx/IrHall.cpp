#include "engine/fx/IrHall.h"

namespace tq::fx
{
void IrHall::rebuild(const std::array<float, kBlockParams>&) {}

void IrHall::releaseRetired() {}
} // namespace tq::fx
