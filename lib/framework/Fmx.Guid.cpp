/*
 * Makes random GUIDs and converts them to and from a braced text of 38 characters. The parser
 * reads each field at a fixed offset, so it and ToString must keep the same layout. Calls share
 * only the random engine, which a lock guards.
 */
#include "Fmx.Guid.h"
#include "Fmx.LockOrder.h"

#include <mutex>
#include <random>

#include "Fmx.Exceptions.h"
#include "Fmx.Numbers.h"

namespace fmx {

namespace {

// Does no bounds check: the caller must have checked the length. On failure, value holds the
// digits read so far.
bool ReadHex(std::string_view text, std::size_t at, int digits, std::uint64_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int v = HexDigitValue(text[at + std::size_t(i)]);
        if (v < 0)
            return false;
        value = (value << 4) | std::uint64_t(v);
    }
    return true;
}

} // namespace

TGUID TGUID::NewGuid()
{
    static TRankedMutex lock{TLockRank::Registry};
    static std::mt19937_64 engine{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::uint64_t a, b;
    {
        // Each draw changes the engine's state, so both happen under the lock.
        std::lock_guard guard(lock);
        a = engine();
        b = engine();
    }
    TGUID g;
    g.D1 = std::uint32_t(a >> 32);
    g.D2 = std::uint16_t(a >> 16);
    // The mask clears the top four bits for the version: low bits 0xABCD give 0x4BCD.
    g.D3 = std::uint16_t((a & 0x0FFF) | 0x4000); // version 4
    for (int i = 0; i < 8; ++i)
        g.D4[i] = std::uint8_t(b >> (56 - 8 * i));
    // Forces the top two bits to binary 10, so 0xFF becomes 0xBF.
    g.D4[0] = std::uint8_t((g.D4[0] & 0x3F) | 0x80); // RFC 4122 variant
    return g;
}

std::string TGUID::ToString() const
{
    std::string out;
    out.reserve(38);
    out += '{';
    out += IntToHex(D1, 8);
    out += '-';
    out += IntToHex(D2, 4);
    out += '-';
    out += IntToHex(D3, 4);
    out += '-';
    out += IntToHex(D4[0], 2);
    out += IntToHex(D4[1], 2);
    out += '-';
    for (int i = 2; i < 8; ++i)
        out += IntToHex(D4[i], 2);
    out += '}';
    return out;
}

std::string GUIDToString(const TGUID& guid)
{
    return guid.ToString();
}

bool TryStringToGUID(std::string_view text, TGUID& guid)
{
    // The length is tested first, which keeps the fixed indices in range.
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return false;
    // Filled locally so that guid stays unchanged on failure.
    TGUID g;
    std::uint64_t v;
    if (!ReadHex(text, 1, 8, v))
        return false;
    g.D1 = std::uint32_t(v);
    if (!ReadHex(text, 10, 4, v))
        return false;
    g.D2 = std::uint16_t(v);
    if (!ReadHex(text, 15, 4, v))
        return false;
    g.D3 = std::uint16_t(v);
    // The step from 22 to 25 passes over the dash at 24.
    const std::size_t at[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, at[i], 2, v))
            return false;
        g.D4[i] = std::uint8_t(v);
    }
    guid = g;
    return true;
}

TGUID StringToGUID(std::string_view text)
{
    TGUID g;
    if (!TryStringToGUID(text, g)) {
        std::string message = "'";
        message += text;
        message += "' is not a valid GUID value";
        throw EConvertError(std::move(message));
    }
    return g;
}

} // namespace fmx
