// Runs the outside XML reader's differential fuzz target over its corpus (overlong UTF-8, forms
// JUCE reads otherwise, shapes at and past the caps) and over every other corpus of outside
// XML: the documents, the checker results and the golden states. Sanitizer trees run it too.
#include "support/FuzzCorpus.h"

TEST(XmlReaderFuzzTarget, ReadsEveryCorpusFileAsJuceDoesOrRefusesIt)
{
    tq::test::runCorpus({ TQ_FIXTURES_DIR "/fuzz/xml", TQ_FIXTURES_DIR "/fuzz/state",
                          TQ_FIXTURES_DIR "/fuzz/checker_result", TQ_FIXTURES_DIR "/state" },
                        30);
}
