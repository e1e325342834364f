/*
 * Pins down how TMemoryStream moves its one shared position and changes its size, using short
 * literal arrays and one buffer of just over 3 MiB. The tests place the position before a step
 * that depends on it, then compare the bytes.
 */
#include "Fmx.Streams.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fmx;

namespace {

TEST(MemoryStreamTest, WritesReadsAndSeeks)
{
    TMemoryStream stream;
    const std::uint8_t data[5] = {1, 2, 3, 4, 5};
    stream.WriteBuffer(data, 5);
    EXPECT_EQ(stream.Size(), 5);
    EXPECT_EQ(stream.Position(), 5);

    // Two back from the end of 5 is position 3, so a request for four bytes finds only 4 and 5.
    stream.Seek(-2, TSeekOrigin::End);
    std::uint8_t tail[4] = {};
    EXPECT_EQ(stream.Read(tail, 4), 2) << "a read stops at the end";
    EXPECT_EQ(tail[0], 4);
    EXPECT_EQ(tail[1], 5);

    stream.SetPosition(1);
    const std::uint8_t patch[6] = {9, 9, 9, 9, 9, 9};
    stream.WriteBuffer(patch, 6); // overwrites, then grows
    EXPECT_EQ(stream.Bytes(), (std::vector<std::uint8_t>{1, 9, 9, 9, 9, 9, 9}));

    EXPECT_EQ(stream.Seek(-100, TSeekOrigin::Current), 0) << "never below 0";
    stream.SetSize(2);
    EXPECT_EQ(stream.Bytes(), (std::vector<std::uint8_t>{1, 9}));
    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Memory(), nullptr);
}

TEST(MemoryStreamTest, ShortReadsRaiseAndCopiesTakeEverything)
{
    TMemoryStream source;
    std::vector<std::uint8_t> data(3 * 1024 * 1024 + 5);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    source.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));

    TMemoryStream copy;
    // Writing left the source at its end, so a copy that didn't rewind would find nothing.
    EXPECT_EQ(copy.CopyFrom(source), static_cast<std::int64_t>(data.size())) << "count 0 copies from the start";
    EXPECT_EQ(copy.Bytes(), data);

    copy.SetPosition(copy.Size() - 1);
    std::uint8_t two[2];
    // One byte is left: Read would return 1, ReadBuffer throws.
    EXPECT_THROW(copy.ReadBuffer(two, 2), EReadError);
}

} // namespace
