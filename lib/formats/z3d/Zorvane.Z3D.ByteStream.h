#pragma once
// Bytes held elsewhere, read as a stream of their own: no memory stream, so the Z3D reader
// copies the body out of it as it does a file's, where a memory stream's bytes are read in
// place. The bytes must outlive the stream; writing writes nothing and the size stays.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Fmx.Streams.h"

namespace zorvane {

class TZorvaneByteStream : public fmx::TStream {
public:
    TZorvaneByteStream(const std::uint8_t* AData, std::int64_t ASize) noexcept
        : FData(AData), FSize(std::max<std::int64_t>(ASize, 0))
    {
    }

    std::int64_t Read(void* ABuffer, std::int64_t ACount) override
    {
        const std::int64_t n = std::clamp<std::int64_t>(FSize - FPosition, 0, std::max<std::int64_t>(ACount, 0));
        if (n > 0)
            std::memcpy(ABuffer, FData + FPosition, static_cast<std::size_t>(n));
        FPosition += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t AOffset, fmx::TSeekOrigin AOrigin) override
    {
        const std::int64_t base = AOrigin == fmx::TSeekOrigin::Beginning ? 0
                                  : AOrigin == fmx::TSeekOrigin::Current ? FPosition
                                                                         : FSize;
        FPosition = std::max<std::int64_t>(base + AOffset, 0);
        return FPosition;
    }
    std::int64_t Size() const override { return FSize; }
    void SetSize(std::int64_t) override {}

private:
    const std::uint8_t* FData;
    std::int64_t FSize;
    std::int64_t FPosition = 0;
};

} // namespace zorvane
