#pragma once
// The Z3D reader (the file layout is in Zorvane.Z3D.Types.h).
//
// Reading a model: the header from the stream's position (32 bytes, else "failed to read bson
// data" or "failed to read json data" by the format the bytes read so far name), then the body
// from there to the stream's end, inflated first when zipped (a zlib or a gzip wrapper, as far
// as the read's budget lets it, and up to InflateLimit bytes when that is set), then the document (BSON, or UTF-8 JSON text whose root must be an
// object), then the model definition, named "Z3DModel" and a process-wide running number. A
// package's model asset that already holds a definition is answered instead, without reading;
// with a package, the model asset for the file is made when missing and given the definition.
//
// Any thread may read: the record of the loader at work is the thread's own, cleared however
// the read ends, and the running number is atomic.

#include <cstdint>

#include "Zorvane.Loader.h"

namespace zorvane {

class TZorvaneLoaderZ3D : public TZorvaneLoader {
    FMX_CLASS(TZorvaneLoaderZ3D, TZorvaneLoader)

public:
    // None: a body inflates as far as the read's budget lets it (TReadBudget::ProcessLimit).
    static constexpr std::int64_t DefaultInflateLimit = 0;

    TZorvaneLoaderZ3D() = default;

    using TZorvaneLoader::LoadModelDefFromStream;
    TModelDefShare LoadModelDefFromStream(fmx::TStream* AStream, const TZorvaneLoadOptions& AOptions) override;

    // Above 0: the most bytes a zipped body may inflate to (a larger one raises
    // EZorvaneCompressionError; the writer refuses to write one).
    std::int64_t InflateLimit() const noexcept { return FInflateLimit; }
    void SetInflateLimit(std::int64_t AValue) noexcept { FInflateLimit = AValue; }

    // Reads a model from AStream's position as LoadModelDefFromStream does, under the same
    // budget and limits, and drops it: raises what that read raises (EReadBudgetExceeded for a
    // model that takes more memory than its budget). It takes no model number and touches no
    // package. A writer asks before it writes.
    void CheckReadable(fmx::TStream& AStream) const;

    // The process's loader, registered for ".z3d" by the formats' start-up.
    static TZorvaneLoaderZ3D& Instance();
    // The number the last model read got (0 before the first).
    static std::uint32_t ModelCount() noexcept;

private:
    TModelDefShare ReadModelDef(fmx::TStream* AStream, const TZorvaneLoadOptions& AOptions);

    std::int64_t FInflateLimit = DefaultInflateLimit;
};

} // namespace zorvane
