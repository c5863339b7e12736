// Runs the fuzz target of the document readers over its corpus: the golden documents and
// hostile ones (DOCTYPEs, deep nesting, damaged memory-block texts, traversal names). Sanitizer
// trees run it too.
#include "support/FuzzCorpus.h"
#include "support/TempHome.h"

TEST(StateReaderFuzzTarget, RunsEveryCorpusFileToAnAppliedOrRefusedDocument)
{
    const tq::test::TempHome home;
    tq::test::runCorpus({ TQ_FIXTURES_DIR "/fuzz/state", TQ_FIXTURES_DIR "/state" }, 15);
}
