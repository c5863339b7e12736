// The processor starts a timer and sends change messages: JUCE's message system must exist
// for the whole run of the benchmarks.
#include <juce_events/juce_events.h>

namespace
{
const juce::ScopedJuceInitialiser_GUI juceInitialiser;
}
