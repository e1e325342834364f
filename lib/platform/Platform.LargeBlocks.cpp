#include "Platform.LargeBlocks.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>

namespace platform {

namespace {

constexpr std::size_t RoundUp(std::size_t AValue, std::size_t AStep)
{
    return (AValue + AStep - 1) / AStep * AStep;
}

} // namespace

TLargeBlocks::TLargeBlocks(std::size_t AReserve) noexcept
{
    if (AReserve == 0 || AReserve > (std::size_t(1) << 46))
        return;
    const std::size_t length = RoundUp(AReserve, HugePageSize);
    // One 2 MB page more, so that the range can start on a 2 MB boundary; the rest is given back.
    // Nothing is committed: pages come into being when written.
    void* mapped = mmap(nullptr, length + HugePageSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED)
        return;
    auto* raw = static_cast<std::byte*>(mapped);
    const std::size_t head =
        RoundUp(reinterpret_cast<std::uintptr_t>(raw), HugePageSize) - reinterpret_cast<std::uintptr_t>(raw);
    if (head > 0)
        munmap(raw, head);
    if (head < HugePageSize)
        munmap(raw + head + length, HugePageSize - head);
    FBase = raw + head;
    FLength = length;
    // Where the system offers 2 MB pages on request only, this is the request; where it offers
    // none, the range works with 4 KB pages.
    madvise(FBase, FLength, MADV_HUGEPAGE);
}

TLargeBlocks::~TLargeBlocks()
{
    if (FBase != nullptr)
        munmap(FBase, FLength);
}

std::ptrdiff_t TLargeBlocks::Find(std::size_t AOffset) const noexcept
{
    const TBlock* begin = FBlocks.data();
    const TBlock* end = begin + FCount;
    const TBlock* found =
        std::lower_bound(begin, end, AOffset, [](const TBlock& ABlock, std::size_t A) { return ABlock.Offset < A; });
    return found != end && found->Offset == AOffset ? found - begin : -1;
}

void* TLargeBlocks::Allocate(std::size_t ASize, std::size_t AAlignment) noexcept
{
    if (FBase == nullptr || ASize == 0 || ASize > FLength || !std::has_single_bit(AAlignment) ||
        AAlignment > HugePageSize)
        return nullptr;
    const std::size_t alignment = std::max(AAlignment, PageSize);
    const std::size_t length = RoundUp(ASize, PageSize);
    const std::lock_guard<std::mutex> lock(FLock);
    if (FCount == MaxBlocks)
        return nullptr;
    // The lowest gap that takes the block: blocks stay packed from the range's start, and a
    // block's last 2 MB page is shared with the next block's first.
    std::size_t gapStart = 0;
    for (std::size_t index = 0; index <= FCount; ++index) {
        const std::size_t gapEnd = index < FCount ? FBlocks[index].Offset : FLength;
        const std::size_t start = RoundUp(gapStart, alignment);
        if (start <= gapEnd && gapEnd - start >= length) {
            std::copy_backward(FBlocks.begin() + index, FBlocks.begin() + FCount, FBlocks.begin() + FCount + 1);
            FBlocks[index] = {start, length, ASize};
            ++FCount;
            return FBase + start;
        }
        if (index < FCount)
            gapStart = FBlocks[index].Offset + FBlocks[index].Length;
    }
    return nullptr;
}

std::size_t TLargeBlocks::SizeOf(const void* APointer) const noexcept
{
    if (!Owns(APointer))
        return 0;
    const std::lock_guard<std::mutex> lock(FLock);
    const std::ptrdiff_t index = Find(static_cast<std::size_t>(static_cast<const std::byte*>(APointer) - FBase));
    return index < 0 ? 0 : FBlocks[static_cast<std::size_t>(index)].Size;
}

bool TLargeBlocks::Release(void* APointer) noexcept
{
    if (!Owns(APointer))
        return false;
    const std::lock_guard<std::mutex> lock(FLock);
    const std::ptrdiff_t found = Find(static_cast<std::size_t>(static_cast<std::byte*>(APointer) - FBase));
    if (found < 0)
        return false;
    const auto index = static_cast<std::size_t>(found);
    // The pages leave memory now (a 2 MB page shared with a neighbour is split, and only this
    // block's part goes); the range reads zero when it serves again.
    madvise(FBase + FBlocks[index].Offset, FBlocks[index].Length, MADV_DONTNEED);
    std::copy(FBlocks.begin() + index + 1, FBlocks.begin() + FCount, FBlocks.begin() + index);
    --FCount;
    return true;
}

std::size_t TLargeBlocks::BlockCount() const noexcept
{
    const std::lock_guard<std::mutex> lock(FLock);
    return FCount;
}

} // namespace platform
