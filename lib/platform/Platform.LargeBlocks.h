#pragma once
// Large blocks (render targets and textures in the driver's memory, frames on their way to the
// window) packed end to end in one reserved range of address space that the kernel may back
// with 2 MB pages. A block of a few megabytes written for the first time costs one fault a
// 4 KB page otherwise: 900 for a 1280 x 720 picture, and on a virtual machine each can cost
// more than the writing. Packed blocks share the 2 MB pages at their ends, so a block's memory
// costs what it holds and not the 2 MB pages it touches; a block given back leaves memory at
// once and its range serves a later block.

#include <array>
#include <cstddef>
#include <mutex>

namespace platform {

class TLargeBlocks {
public:
    static constexpr std::size_t PageSize = 4096;
    static constexpr std::size_t HugePageSize = std::size_t(2) << 20;
    // Blocks held at once; a block asked for beyond them is refused (its caller serves it
    // elsewhere).
    static constexpr std::size_t MaxBlocks = 256;

    // Reserves AReserve bytes of address space (rounded up to 2 MB): nothing of it is in
    // memory before it is written. Reserved() tells whether the range could be had.
    explicit TLargeBlocks(std::size_t AReserve) noexcept;
    ~TLargeBlocks();
    TLargeBlocks(const TLargeBlocks&) = delete;
    TLargeBlocks& operator=(const TLargeBlocks&) = delete;

    bool Reserved() const noexcept { return FBase != nullptr; }
    std::size_t ReservedSize() const noexcept { return FLength; }

    // A block of ASize bytes (more than 0), zero-filled, its start aligned to AAlignment (a
    // power of two up to 2 MB; a page at least), in the lowest gap that takes it. nullptr when
    // no gap does, when MaxBlocks are held, or for an alignment out of range.
    void* Allocate(std::size_t ASize, std::size_t AAlignment = PageSize) noexcept;
    // Whether the pointer lies in the reserved range (a block's start or not); takes no lock.
    bool Owns(const void* APointer) const noexcept
    {
        const auto* pointer = static_cast<const std::byte*>(APointer);
        return FBase != nullptr && pointer >= FBase && pointer < FBase + FLength;
    }
    // The size asked for the block starting at APointer; 0 when no block starts there.
    std::size_t SizeOf(const void* APointer) const noexcept;
    // Gives the block starting at APointer back: its pages leave memory (so its range reads
    // zero again) and the range serves later blocks. False, and nothing done, when no block
    // starts there.
    bool Release(void* APointer) noexcept;
    std::size_t BlockCount() const noexcept;

private:
    struct TBlock {
        std::size_t Offset = 0;
        std::size_t Length = 0; // whole pages
        std::size_t Size = 0;   // as asked
    };
    // The held block starting at AOffset, by binary search (blocks are kept by offset); -1 if
    // none. The lock is held.
    std::ptrdiff_t Find(std::size_t AOffset) const noexcept;

    std::byte* FBase = nullptr;
    std::size_t FLength = 0;
    mutable std::mutex FLock;
    std::array<TBlock, MaxBlocks> FBlocks{};
    std::size_t FCount = 0;
};

} // namespace platform
