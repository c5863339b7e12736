// Every model with buffers sized by preparation answers a block that comes before it with
// silence, and allocates nothing for it: the audio thread may run a model a moment before its
// preparation has been published, and must never size anything.
#include "model/get_dsp.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
nlohmann::json corpusFile(const std::string& name)
{
    std::ifstream in(std::string(TQ_FIXTURES_DIR) + "/fuzz/model_loader/" + name);
    return nlohmann::json::parse(in);
}

TEST(UnpreparedModels, OutputSilenceAndAllocateNothing)
{
    for (const char* name : { "wavenet.nam", "convnet.nam", "convnet-batchnorm.nam", "linear.nam", "sequential.nam",
                              "container.nam", "wavenet-slimmable-head-kernel-3.nam" })
    {
        SCOPED_TRACE(name);
        const nam::ScopedPrewarmOnResetDefault noPrewarm(false);
        std::unique_ptr<nam::DSP> model = nam::get_dsp(corpusFile(name));
        std::vector<float> input(300), output(300, 1.0f);
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = 0.5f * static_cast<float>(std::sin(0.07 * static_cast<double>(i)));
        float* in = input.data();
        float* out = output.data();
        {
            tq::test::ScopedAllocationCounter counter;
            model->process(&in, &out, 300);
            if (tq::test::ScopedAllocationCounter::isActive())
            {
                EXPECT_EQ(counter.allocations(), 0u);
            }
        }
        for (const float v : output)
            ASSERT_EQ(v, 0.0f);

        // Once prepared it plays, and a longer block than prepared runs in pieces.
        model->Reset(48000.0, 64);
        model->process(&in, &out, 300);
        bool sounds = false;
        for (const float v : output)
            sounds = sounds || v != 0.0f;
        EXPECT_TRUE(sounds);
    }
}
} // namespace
