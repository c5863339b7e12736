// Runs the model loader's fuzz target over its corpus: seed files of every architecture and
// every file that once broke the loader. Sanitizer trees run it too.
#include "support/FuzzCorpus.h"
#include "support/HostileModelTexts.h"

#include <cstdint>
#include <string>

TEST(ModelLoaderFuzzTarget, RunsEveryCorpusFileToAModelOrARefusal)
{
    tq::test::runCorpus({ TQ_FIXTURES_DIR "/fuzz/model_loader", TQ_FIXTURES_DIR "/models" }, 10);
}

// Inputs too large to keep in the corpus, generated instead.
TEST(ModelLoaderFuzzTarget, RunsGeneratedHostileTextsToARefusal)
{
    for (const std::string& text : { tq::test::nestedConfigText(300000), tq::test::oversizedGainText() })
    {
        SCOPED_TRACE(text.size());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0);
    }
}
