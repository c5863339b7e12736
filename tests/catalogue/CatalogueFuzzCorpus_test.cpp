// Runs the fuzz target of the catalogue replies over its corpus: ordinary replies and hostile
// ones (deep nesting, many empty objects, numbers out of range, broken UTF-8). Sanitizer trees
// run it too.
#include "support/FuzzCorpus.h"

TEST(CatalogueReplyFuzzTarget, RunsEveryCorpusFileToValuesOrNothing)
{
    tq::test::runCorpus({ TQ_FIXTURES_DIR "/fuzz/catalogue" }, 10);
}
