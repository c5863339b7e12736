// Runs the model loader's fuzz target over its corpus: seed files of every architecture and
// every file that once broke the loader. Sanitizer trees run it too.
#include "support/FuzzCorpus.h"

TEST(ModelLoaderFuzzTarget, RunsEveryCorpusFileToAModelOrARefusal)
{
    tq::test::runCorpus({ TQ_FIXTURES_DIR "/fuzz/model_loader", TQ_FIXTURES_DIR "/models" }, 10);
}
