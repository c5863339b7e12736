/*
 * Holds a borrowed mute pointer and a save callback in process-wide variables, so the window
 * reaches the host without knowing its type.
 */
#include "app/StandaloneHost.h"

namespace tq::standalone
{
namespace
{
juce::Value* registeredMute = nullptr;

std::function<void()>& registeredSaver()
{
    // Constructed on the first call, so registering works even during static initialisation.
    static std::function<void()> saver;
    return saver;
}
} // namespace

void saveDeviceState()
{
    if (registeredSaver())
        registeredSaver()();
}

void setDeviceStateSaver(std::function<void()> saver)
{
    registeredSaver() = std::move(saver);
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
