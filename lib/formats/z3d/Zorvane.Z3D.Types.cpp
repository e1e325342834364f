/*
 * Builds the 32-byte Z3D header and converts it to and from its file bytes. Each field is copied
 * on its own to a fixed offset, so the struct's padding and alignment play no part. Reading checks
 * nothing, so a caller must test the format before choosing how to read the body.
 */
#include "Zorvane.Z3D.Types.h"

#include <bit>
#include <cstring>

namespace zorvane {

static_assert(std::endian::native == std::endian::little, "the header is copied as little-endian numbers");

TZorvaneZ3DHeader TZorvaneZ3DHeader::Create(bool AZipped, TZorvaneZ3DFormat AFormat, TZorvaneZ3DClock AClock)
{
    TZorvaneZ3DHeader header;
    // Ten characters go into twelve zeroed bytes, which leaves the two zeros at the end.
    std::memcpy(header.Exporter.data(), Z3DExporterText.data(), Z3DExporterText.size());
    header.Version = Z3DVersion;
    header.Timestamp = AClock ? AClock() : 0;
    header.Format = AFormat;
    if (AZipped)
        header.Options = {TZorvaneZ3DOption::Zipped};
    return header;
}

std::array<std::uint8_t, TZorvaneZ3DHeader::Size> TZorvaneZ3DHeader::ToBytes() const noexcept
{
    std::array<std::uint8_t, Size> bytes{};
    std::memcpy(bytes.data(), Exporter.data(), Exporter.size());
    std::memcpy(bytes.data() + 12, &Version, 4);
    std::memcpy(bytes.data() + 16, &Timestamp, 8);
    const auto format = static_cast<std::uint32_t>(Format);
    std::memcpy(bytes.data() + 24, &format, 4);
    // FromBytes keeps unknown option bits and only this mask drops them: 0x22 read from a file is
    // written back as 0x02.
    bytes[28] = static_cast<std::uint8_t>(Options.Bits() & Z3DOptionBits);
    return bytes;
}

TZorvaneZ3DHeader TZorvaneZ3DHeader::FromBytes(std::span<const std::uint8_t, Size> ABytes) noexcept
{
    TZorvaneZ3DHeader header;
    std::memcpy(header.Exporter.data(), ABytes.data(), header.Exporter.size());
    std::memcpy(&header.Version, ABytes.data() + 12, 4);
    std::memcpy(&header.Timestamp, ABytes.data() + 16, 8);
    std::uint32_t format = 0;
    std::memcpy(&format, ABytes.data() + 24, 4);
    header.Format = static_cast<TZorvaneZ3DFormat>(format);
    header.Options = TZorvaneZ3DOptions::FromBits(ABytes[28]);
    return header;
}

} // namespace zorvane
