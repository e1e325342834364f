#include "Zorvane.Z3D.Exporter.h"

#include "Fmx.Files.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.BSON.Writer.h"
#include "Zorvane.Context.Compression.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.JSON.h"
#include "Zorvane.Z3D.Loader.h"

namespace zorvane {

// ---------------------------------------------------------------------------------------------
// TLargeStringBuilder

void TLargeStringBuilder::Append(std::string_view AString)
{
    const std::int64_t need = FPosition + static_cast<std::int64_t>(AString.size());
    if (FCapacity < need) {
        FCapacity += (need + BlockSize - 1) / BlockSize * BlockSize;
        FBuffer.resize(static_cast<std::size_t>(FCapacity));
    }
    std::copy(AString.begin(), AString.end(), FBuffer.begin() + FPosition);
    FPosition = need;
}

std::string TLargeStringBuilder::ToString() const
{
    return std::string(reinterpret_cast<const char*>(FBuffer.data()), static_cast<std::size_t>(FPosition));
}

void TLargeStringBuilder::Clear() noexcept
{
    std::vector<std::uint8_t>().swap(FBuffer);
    FPosition = 0;
    FCapacity = 0;
}

// ---------------------------------------------------------------------------------------------
// TZorvaneZ3DExporter

FMX_IMPLEMENT_CLASS(TZorvaneZ3DExporter, "Zorvane.Z3D.Exporter") {}

TZorvaneZ3DExporter::TZorvaneZ3DExporter(TZorvaneZ3DClock AClock)
    : FHeader(TZorvaneZ3DHeader::Create(false, TZorvaneZ3DFormat::JSONFormat, AClock))
{
    FHeader.Options = {TZorvaneZ3DOption::Beautified};
}

void TZorvaneZ3DExporter::SaveModelDefToFile(TModelDef* AModel, const std::string& AFileName, TZorvaneZ3DFormat AFormat,
                                             TZorvaneZ3DOptions AOptions)
{
    const fmx::TObjectPtr<TZorvaneZ3DExporter> writer = fmx::MakeObject<TZorvaneZ3DExporter>();
    writer->SetFormat(AFormat);
    writer->SetOptions(AOptions);
    writer->SaveToFile(AModel, AFileName);
}

void TZorvaneZ3DExporter::SetOption(TZorvaneZ3DOption AOption, bool AValue) noexcept
{
    if (AValue)
        FHeader.Options.Include(AOption);
    else
        FHeader.Options.Exclude(AOption);
}

int TZorvaneZ3DExporter::CompressionLevel() const noexcept
{
    if (FHeader.Options.Contains(TZorvaneZ3DOption::FastestCompression))
        return 1;
    if (FHeader.Options.Contains(TZorvaneZ3DOption::MaxCompression))
        return 9;
    return ZlibDefaultLevel;
}

void TZorvaneZ3DExporter::SaveToFile(TModelDef* AModel, const std::string& AFileName)
{
    fmx::SaveFileSafely(AFileName, [&](fmx::TStream& AStream) { SaveToStream(AModel, AStream); });
}

void TZorvaneZ3DExporter::SaveToStream(TModelDef* AModel, fmx::TStream& AStream)
{
    // The body is made whole first: a body the reader could not take back is refused before
    // anything is written.
    fmx::TMemoryStream bson;
    const std::span<const std::uint8_t> body = MakeBody(AModel, bson);
    const fmx::TFinally clear([&] { FBuffer.Clear(); });
    CheckReadable(static_cast<std::int64_t>(body.size()));
    const auto header = FHeader.ToBytes();
    AStream.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
    if (Zipped())
        TFrameCompression::Compress(body.data(), static_cast<std::int64_t>(body.size()), AStream, CompressionLevel());
    else if (!body.empty())
        AStream.WriteBuffer(body.data(), static_cast<std::int64_t>(body.size()));
}

void TZorvaneZ3DExporter::CheckReadable(std::int64_t ABodyBytes) const
{
    std::int64_t limit = TReadBudget::ProcessLimit();
    const std::int64_t inflateLimit = TZorvaneLoaderZ3D::Instance().InflateLimit();
    if (Zipped() && inflateLimit > 0)
        limit = std::min(limit, inflateLimit);
    if (ABodyBytes > limit)
        throw EZorvaneZ3DExportError(fmx::Format("cannot write the model: its body of %d bytes is more than the %d "
                                                 "bytes a read may take",
                                                 ABodyBytes, limit));
}

std::span<const std::uint8_t> TZorvaneZ3DExporter::MakeBody(TModelDef* AModel, fmx::TMemoryStream& ABSON)
{
    FBuffer.Clear();
    const TJSONObject document = AModel->ToJSON();
    const TJSONValue value = document.AsValue();
    switch (FHeader.Format) {
    case TZorvaneZ3DFormat::BSONFormat:
        if (value.Assigned()) {
            TZorvaneBSONWriter writer(ABSON);
            writer.WriteJsonObject(value);
        }
        return {ABSON.Memory(), static_cast<std::size_t>(ABSON.Size())};
    case TZorvaneZ3DFormat::JSONFormat: {
        {
            const std::string text = Beautified() ? BeautifyJSON(value) : WriteJSON(value);
            if (!text.empty())
                FBuffer.Append(text);
        }
        return {FBuffer.Buffer(), static_cast<std::size_t>(FBuffer.Position())};
    }
    }
    return {};
}

} // namespace zorvane
