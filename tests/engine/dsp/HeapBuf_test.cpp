/*
 * Checks how WDL_HeapBuf sizes its allocation and what survives a resize. The table test makes a
 * new buffer for each case, may bring it to a first size, then checks the pointer, allocation and
 * size after one more Resize. The second test writes a byte pattern and looks for it after growth.
 */
#include "engine/dsp/HeapBuf.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(HeapBuf, GrowsByItsGranularityAndShrinksOnlyWhenMuchSmaller)
{
    struct Case
    {
        const char* name;
        int granularity;
        int first; // size before the resize under test, 0 for an empty buffer
        int size;
        bool shrink;
        int allocated; // expected allocation afterwards
        bool null;     // expected null result
    };
    // The allocations follow from the numbers: 12192 is three pages of 4096 less 96, 150 is 100
    // plus its half, and 26 is 10 plus the granularity of 16, because half of 10 is less than
    // that.
    const Case cases[] = {
        { "empty to zero", 4096, 0, 0, true, 0, true },
        { "page granularity rounds to pages less a header", 4096, 0, 10000, true, 12192, false },
        { "small granularity adds half", 16, 0, 100, true, 150, false },
        { "small granularity never adds less than itself", 16, 0, 10, true, 26, false },
        { "fits the allocation: no change", 4096, 10000, 11000, true, 12192, false },
        { "slightly smaller: kept", 4096, 10000, 9000, true, 12192, false },
        { "much smaller but shrinking not allowed", 16, 1000, 10, false, 1500, false },
        { "much smaller: shrinks", 16, 1000, 10, true, 26, false },
        { "to zero frees", 4096, 10000, 0, true, 0, true },
        { "negative counts as zero", 16, 100, -5, true, 0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WDL_HeapBuf buffer(c.granularity);
        if (c.first > 0)
        {
            ASSERT_NE(buffer.Resize(c.first), nullptr);
        }
        void* data = buffer.Resize(c.size, c.shrink);
        EXPECT_EQ(data == nullptr, c.null);
        EXPECT_EQ(buffer.GetAllocated(), c.allocated);
        EXPECT_EQ(buffer.GetSize(), c.size < 0 ? 0 : c.size);
    }
}

TEST(HeapBuf, KeepsItsContentsWhenItGrows)
{
    WDL_HeapBuf buffer(16);
    auto* bytes = static_cast<unsigned char*>(buffer.Resize(100));
    for (int i = 0; i < 100; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    // Growing may move the block, so the old pointer must be replaced by the returned one.
    bytes = static_cast<unsigned char*>(buffer.Resize(100000));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(bytes[i], i);
}
