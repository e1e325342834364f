#pragma once
// The bytes of a vertex or index source (anything with Buffer() and Size()), or of a piece of
// memory, for comparing uploads and round trips byte for byte.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zvtest {

inline std::vector<std::uint8_t> Bytes(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(p, p + size);
}

template <typename TSource>
std::vector<std::uint8_t> Bytes(const TSource& source)
{
    return Bytes(source.Buffer(), source.Size());
}

} // namespace zvtest
