// Runs the fuzz targets of the catalogue over their corpora: ordinary replies and hostile ones
// (deep nesting, many empty objects, numbers out of range, broken UTF-8); pictures of every
// format and kind, damaged and cut ones among them. Sanitizer trees run them too.
#include "support/FuzzCorpus.h"

TEST(CatalogueReplyFuzzTarget, RunsEveryCorpusFileToValuesOrNothing)
{
    tq::test::runCorpus({ TQ_FIXTURES_DIR "/fuzz/catalogue" }, 10);
}

extern "C" int tqPicturesFuzzOne(const std::uint8_t* data, std::size_t size);

TEST(PictureFuzzTarget, RunsEveryCorpusFileToAPictureOrNone)
{
    tq::test::runCorpus({ TQ_FIXTURES_DIR "/fuzz/pictures" }, 21, tqPicturesFuzzOne);
}
