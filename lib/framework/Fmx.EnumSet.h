/*
 * Packs a set of enumeration members into one 64-bit word, one bit per ordinal, so union,
 * intersection and difference are plain bitwise operations and equality compares the words.
 * Members become masks through Bit alone, while FromBits and Bits carry the raw word in and out.
 * Include, Exclude and the compound operators change the set in place and return it for chaining;
 * the binary operators build a new set.
 */
#pragma once
// Sets of enumeration members (the framework's "set of" types: texture styles, context states,
// clear targets, ...). An enumeration with up to 64 members whose ordinals start at 0.

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace fmx {

template <typename E>
class TEnumSet {
    static_assert(std::is_enum_v<E>, "TEnumSet holds enumeration members");

public:
    constexpr TEnumSet() noexcept = default;
    constexpr TEnumSet(std::initializer_list<E> members) noexcept
    {
        for (E member : members)
            FBits |= Bit(member);
    }
    // Takes the word unchanged: bits that belong to no member stay in and count for IsEmpty and
    // ==.
    static constexpr TEnumSet FromBits(std::uint64_t bits) noexcept
    {
        TEnumSet set;
        set.FBits = bits;
        return set;
    }

    constexpr bool Contains(E member) const noexcept { return (FBits & Bit(member)) != 0; }
    constexpr bool IsEmpty() const noexcept { return FBits == 0; }
    constexpr std::uint64_t Bits() const noexcept { return FBits; }

    constexpr TEnumSet& Include(E member) noexcept
    {
        FBits |= Bit(member);
        return *this;
    }
    constexpr TEnumSet& Exclude(E member) noexcept
    {
        FBits &= ~Bit(member);
        return *this;
    }

    constexpr TEnumSet operator|(TEnumSet other) const noexcept { return FromBits(FBits | other.FBits); }
    constexpr TEnumSet operator&(TEnumSet other) const noexcept { return FromBits(FBits & other.FBits); }
    constexpr TEnumSet operator-(TEnumSet other) const noexcept { return FromBits(FBits & ~other.FBits); }
    constexpr TEnumSet& operator|=(TEnumSet other) noexcept
    {
        FBits |= other.FBits;
        return *this;
    }
    constexpr TEnumSet& operator&=(TEnumSet other) noexcept
    {
        FBits &= other.FBits;
        return *this;
    }
    constexpr TEnumSet& operator-=(TEnumSet other) noexcept
    {
        FBits &= ~other.FBits;
        return *this;
    }
    constexpr bool operator==(const TEnumSet&) const noexcept = default;

private:
    static constexpr std::uint64_t Bit(E member) noexcept
    {
        const auto ordinal = static_cast<std::uint64_t>(member);
        // Shifting by 64 or more is undefined, so such an ordinal (a negative one converts to a
        // huge value) gives an empty mask: Include and Exclude change nothing and Contains answers
        // false. Ordinal 3 gives 8.
        return ordinal < 64 ? (std::uint64_t{1} << ordinal) : 0;
    }

    std::uint64_t FBits = 0;
};

} // namespace fmx
