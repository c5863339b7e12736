#include "app/StandaloneHost.h"

namespace tq::standalone
{
namespace
{
juce::Value* registeredMute = nullptr;
}

juce::Value* inputMute()
{
    return registeredMute;
}

void setInputMute(juce::Value* value)
{
    registeredMute = value;
}
} // namespace tq::standalone
