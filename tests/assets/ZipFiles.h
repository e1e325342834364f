#pragma once
// Zip bytes made by hand: local headers as writers lay them out, and archives whose headers
// lie inside each other's data. The zip tests and the maker of the fuzz corpus use them.

#include <cstdint>
#include <string>
#include <vector>

namespace zipfiles {

using TBytes = std::vector<std::uint8_t>;

inline void Put16(TBytes& AOut, std::uint32_t AValue)
{
    AOut.push_back(static_cast<std::uint8_t>(AValue));
    AOut.push_back(static_cast<std::uint8_t>(AValue >> 8));
}

inline void Put32(TBytes& AOut, std::uint32_t AValue)
{
    Put16(AOut, AValue & 0xFFFF);
    Put16(AOut, AValue >> 16);
}

// A local header as a writer makes it: version 20, no time.
inline void PutLocalHeader(TBytes& AOut, const std::string& AName, std::uint16_t AFlags, std::uint16_t AMethod,
                           std::uint32_t ACRC, std::uint32_t ACompressed, std::uint32_t AUncompressed)
{
    Put32(AOut, 0x04034b50);
    Put16(AOut, 20);
    Put16(AOut, AFlags);
    Put16(AOut, AMethod);
    Put32(AOut, 0);
    Put32(AOut, ACRC);
    Put32(AOut, ACompressed);
    Put32(AOut, AUncompressed);
    Put16(AOut, static_cast<std::uint32_t>(AName.size()));
    Put16(AOut, 0);
    AOut.insert(AOut.end(), AName.begin(), AName.end());
}

// Local headers without a directory, each announcing a deflate stream whose first block is a
// stored one holding the next header: every stream runs on through all later headers and
// never ends. Scanned naively, each header inflates the rest of the file again.
inline TBytes HeadersInsideEachOthersData(std::size_t ASize, bool ADescribed)
{
    TBytes bytes;
    while (bytes.size() < ASize) {
        PutLocalHeader(bytes, "f", ADescribed ? 0x0008 : 0, 8, 0, 0xFFFFFFFF, ADescribed ? 0 : 0xFFFFFFFF);
        bytes.push_back(0x00); // a stored block, not the last
        Put16(bytes, 31);      // holding the 31 bytes of the next header
        Put16(bytes, 0xFFFF - 31);
    }
    return bytes;
}

} // namespace zipfiles
