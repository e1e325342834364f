#include "Platform.LargeBlocks.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

using platform::TLargeBlocks;

namespace {

constexpr std::size_t MB = std::size_t(1) << 20;
constexpr std::size_t Page = TLargeBlocks::PageSize;

std::byte* Bytes(void* APointer)
{
    return static_cast<std::byte*>(APointer);
}

// How many of the pages of [APointer, APointer + ALength) are in memory.
std::size_t ResidentPages(void* APointer, std::size_t ALength)
{
    std::vector<unsigned char> pages((ALength + Page - 1) / Page);
    if (mincore(APointer, ALength, pages.data()) != 0)
        return SIZE_MAX;
    return static_cast<std::size_t>(std::count_if(pages.begin(), pages.end(), [](unsigned char A) { return A & 1; }));
}

bool AllZero(const void* APointer, std::size_t ALength)
{
    const auto* bytes = static_cast<const unsigned char*>(APointer);
    return std::all_of(bytes, bytes + ALength, [](unsigned char A) { return A == 0; });
}

} // namespace

TEST(LargeBlocks, BlocksArePackedEndToEndFromTheStartOfTheRange)
{
    TLargeBlocks blocks(64 * MB);
    ASSERT_TRUE(blocks.Reserved());
    EXPECT_EQ(blocks.ReservedSize(), 64 * MB);
    // A 1280 x 720 picture (whole pages), then sizes that end inside a page.
    void* picture = blocks.Allocate(1280 * 720 * 4);
    void* odd = blocks.Allocate(MB + 1);
    void* next = blocks.Allocate(3 * MB);
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(odd, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(picture) % TLargeBlocks::HugePageSize, 0u);
    EXPECT_EQ(Bytes(odd), Bytes(picture) + 1280 * 720 * 4);
    EXPECT_EQ(Bytes(next), Bytes(odd) + MB + Page);
    EXPECT_EQ(blocks.BlockCount(), 3u);

    EXPECT_EQ(blocks.SizeOf(picture), 1280u * 720u * 4u);
    EXPECT_EQ(blocks.SizeOf(odd), MB + 1);
    // Inside a block, or outside the range: no block starts there, and nothing is given back.
    int local = 0;
    EXPECT_TRUE(blocks.Owns(Bytes(odd) + 10));
    EXPECT_FALSE(blocks.Owns(&local));
    EXPECT_EQ(blocks.SizeOf(Bytes(odd) + 10), 0u);
    EXPECT_FALSE(blocks.Release(Bytes(odd) + 10));
    EXPECT_FALSE(blocks.Release(&local));
    EXPECT_EQ(blocks.BlockCount(), 3u);
}

TEST(LargeBlocks, AGivenBackBlockLeavesMemoryAndItsRangeServesAgainZeroFilled)
{
    TLargeBlocks blocks(64 * MB);
    ASSERT_TRUE(blocks.Reserved());
    void* first = blocks.Allocate(3 * MB);
    void* second = blocks.Allocate(5 * MB);
    void* third = blocks.Allocate(3 * MB);
    ASSERT_TRUE(first && second && third);
    EXPECT_TRUE(AllZero(second, 5 * MB));
    std::memset(second, 0xAB, 5 * MB);
    EXPECT_EQ(ResidentPages(second, 5 * MB), 5 * MB / Page);

    ASSERT_TRUE(blocks.Release(second));
    EXPECT_EQ(ResidentPages(second, 5 * MB), 0u);
    EXPECT_EQ(blocks.SizeOf(second), 0u);
    EXPECT_FALSE(blocks.Release(second)) << "a block is given back once";
    // The lowest gap that takes a block serves it: the freed range, read as zero.
    void* again = blocks.Allocate(4 * MB);
    ASSERT_EQ(again, second);
    EXPECT_TRUE(AllZero(again, 4 * MB));
    // What is left of the gap (1 MB) is too small for 2 MB: that goes after the last block.
    void* after = blocks.Allocate(2 * MB);
    EXPECT_EQ(Bytes(after), Bytes(third) + 3 * MB);
    void* rest = blocks.Allocate(MB);
    EXPECT_EQ(Bytes(rest), Bytes(second) + 4 * MB);
    // Neighbouring gaps make one: the first three blocks' ranges take one block of 11 MB.
    ASSERT_TRUE(blocks.Release(first));
    ASSERT_TRUE(blocks.Release(again));
    ASSERT_TRUE(blocks.Release(rest));
    ASSERT_TRUE(blocks.Release(third));
    EXPECT_EQ(blocks.Allocate(11 * MB), first);
}

TEST(LargeBlocks, RefusesWhatItCannotServe)
{
    TLargeBlocks blocks(16 * MB);
    ASSERT_TRUE(blocks.Reserved());
    // Alignments: a power of two up to 2 MB; a page at the least.
    void* aligned = blocks.Allocate(5000, 64);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % Page, 0u);
    void* huge = blocks.Allocate(5000, TLargeBlocks::HugePageSize);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(huge) % TLargeBlocks::HugePageSize, 0u);
    EXPECT_NE(huge, aligned);
    EXPECT_EQ(blocks.Allocate(5000, 3 * Page), nullptr);
    EXPECT_EQ(blocks.Allocate(5000, 4 * MB), nullptr);
    EXPECT_EQ(blocks.Allocate(0), nullptr);
    EXPECT_EQ(blocks.Allocate(17 * MB), nullptr);
    EXPECT_EQ(blocks.Allocate(SIZE_MAX), nullptr);
    // The range full: the rest fits once, then nothing.
    EXPECT_NE(blocks.Allocate(12 * MB), nullptr);
    EXPECT_EQ(blocks.Allocate(2 * MB), nullptr);
    EXPECT_EQ(blocks.BlockCount(), 3u);

    // No more than MaxBlocks at once.
    TLargeBlocks many(TLargeBlocks::MaxBlocks * Page + 16 * Page);
    ASSERT_TRUE(many.Reserved());
    for (std::size_t index = 0; index < TLargeBlocks::MaxBlocks; ++index)
        ASSERT_NE(many.Allocate(Page), nullptr) << index;
    EXPECT_EQ(many.Allocate(Page), nullptr);

    TLargeBlocks none(0);
    EXPECT_FALSE(none.Reserved());
    EXPECT_EQ(none.Allocate(Page), nullptr);
    EXPECT_FALSE(none.Owns(nullptr));
}

TEST(LargeBlocks, ThreadsGetBlocksOfTheirOwn)
{
    TLargeBlocks blocks(64 * MB);
    ASSERT_TRUE(blocks.Reserved());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread)
        threads.emplace_back([&, thread] {
            const auto mark = static_cast<unsigned char>(thread + 1);
            for (int round = 0; round < 60; ++round) {
                const std::size_t size = (std::size_t(round % 5) + 1) * 64 * 1024 + std::size_t(thread);
                auto* block = static_cast<unsigned char*>(blocks.Allocate(size));
                if (block == nullptr || block[0] != 0 || block[size - 1] != 0) {
                    ++failures;
                    continue;
                }
                std::memset(block, mark, size);
                std::this_thread::yield();
                if (block[0] != mark || block[size / 2] != mark || block[size - 1] != mark)
                    ++failures;
                if (!blocks.Release(block))
                    ++failures;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(blocks.BlockCount(), 0u);
}
