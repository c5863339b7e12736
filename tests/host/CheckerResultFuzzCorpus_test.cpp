// Runs the fuzz target of the checker's result file over its corpus: real results and hostile
// ones (deep nesting, unquoted values hiding nested elements, DOCTYPEs, text). Sanitizer trees
// run it too.
#include "support/FuzzCorpus.h"
#include "support/TempHome.h"

TEST(CheckerResultFuzzTarget, RunsEveryCorpusFileToTypesOrARefusal)
{
    const tq::test::TempHome home;
    tq::test::runCorpus({ TQ_FIXTURES_DIR "/fuzz/checker_result" }, 6);
}
