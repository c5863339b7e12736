/*
 * Opens and closes the host change gesture of one knob drag, with the parameter's uiGesture flag
 * marking it as open.
 */
#include "ui/window/LevelGesture.h"

#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"

LevelGesture::~LevelGesture()
{
    end();
}

void LevelGesture::begin(TonquaderProcessor& processor, int slot)
{
    if (slot < 0 || slot > 23)
        return;
    // Slot 2 gives 2 * 14 + 1 = 29.
    const auto index = static_cast<std::size_t>(slot * 14 + 1);
    if (index >= processor.blockParams.size())
        return;
    auto* p = processor.blockParams[index];
    if (p == nullptr || p->uiGesture)
        return;
    end(); // a drag that never saw its release
    p->uiGesture = true;
    p->beginChangeGesture();
    parameter = p;
}

void LevelGesture::end()
{
    auto* p = parameter;
    // Forgotten first, so a repeated or nested end() does nothing.
    parameter = nullptr;
    if (p != nullptr && p->uiGesture)
    {
        p->uiGesture = false;
        p->endChangeGesture();
    }
}
