#pragma once
// The Z3D model file: a 32-byte header, then the model definition's JSON document as BSON or as
// UTF-8 JSON text, the whole body one zlib stream when the header says so.
//
//   offset  size  field      content
//   ------  ----  ---------  -----------------------------------------------------------------
//        0    12  Exporter   "Zorvane3D " (ten ASCII bytes), two zero bytes
//       12     4  Version    unsigned, 4
//       16     8  Timestamp  double: local date and time as days since 30 December 1899
//       24     4  Format     unsigned: 0 BSON, 1 JSON
//       28     1  Options    bits: 1 None, 2 Zipped, 4 Beautified, 8 FastestCompression,
//                            16 MaxCompression
//       29     3  reserved   zero
//
// All numbers little-endian. Readers check neither the exporter text nor the version.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "Fmx.EnumSet.h"
#include "Fmx.Time.h"

namespace zorvane {

// A file may hold any value here; only these two have a body form.
enum class TZorvaneZ3DFormat : std::uint32_t { BSONFormat = 0, JSONFormat = 1 };

enum class TZorvaneZ3DOption : std::uint8_t { None, Zipped, Beautified, FastestCompression, MaxCompression };
using TZorvaneZ3DOptions = fmx::TEnumSet<TZorvaneZ3DOption>;
// The bits the options byte may carry; a writer clears the others.
inline constexpr std::uint8_t Z3DOptionBits = 0x1F;

inline constexpr std::string_view Z3DExporterText = "Zorvane3D ";
inline constexpr std::uint32_t Z3DVersion = 4;

// The clock a header takes its timestamp from (days since 30 December 1899, local time).
using TZorvaneZ3DClock = double (*)();

struct TZorvaneZ3DHeader {
    static constexpr std::size_t Size = 32;

    std::array<std::uint8_t, 12> Exporter{};
    std::uint32_t Version = 0;
    double Timestamp = 0;
    TZorvaneZ3DFormat Format = TZorvaneZ3DFormat::BSONFormat;
    TZorvaneZ3DOptions Options;

    // The exporter text, version 4, the clock's time and the format; the options exactly
    // {Zipped} when AZipped, else empty.
    static TZorvaneZ3DHeader Create(bool AZipped, TZorvaneZ3DFormat AFormat, TZorvaneZ3DClock AClock = fmx::Now);

    // The 32 bytes; the reserved ones, and option bits beyond the five, are zero.
    std::array<std::uint8_t, Size> ToBytes() const noexcept;
    // The header as a file holds it (any format and option bits kept).
    static TZorvaneZ3DHeader FromBytes(std::span<const std::uint8_t, Size> ABytes) noexcept;
};

} // namespace zorvane
