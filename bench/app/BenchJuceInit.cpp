// The processor starts a timer and sends change messages: JUCE's message system must exist for the
// whole run of the benchmarks. It is shut down at the end of main, as the program does, while the
// objects it deletes at shutdown still exist; shut down later, by a static destructor, it met some
// of them destroyed already and crashed at exit.
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
