#include "Zorvane.Z3D.Exporter.h"

#include "Fmx.Files.h"
#include "Zorvane.BSON.Writer.h"
#include "Zorvane.Context.Compression.h"
#include "Zorvane.JSON.h"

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
    const auto header = FHeader.ToBytes();
    AStream.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
    if (!Zipped()) {
        WriteBody(AModel, AStream);
        return;
    }
    // Deflated straight into the target as the body is written: the bytes a compression
    // stream over memory would give, without a second copy of the body.
    TZCompressionStream compressed(AStream, CompressionLevel());
    WriteBody(AModel, compressed);
    compressed.Finish();
}

void TZorvaneZ3DExporter::WriteBody(TModelDef* AModel, fmx::TStream& ATarget)
{
    FBuffer.Clear();
    const TJSONObject document = AModel->ToJSON();
    switch (FHeader.Format) {
    case TZorvaneZ3DFormat::BSONFormat: WriteBSONBody(document.AsValue(), ATarget); break;
    case TZorvaneZ3DFormat::JSONFormat: WriteJSONBody(document.AsValue(), ATarget); break;
    }
}

void TZorvaneZ3DExporter::WriteBSONBody(TJSONValue ADocument, fmx::TStream& ATarget)
{
    if (!ADocument.Assigned())
        return;
    TZorvaneBSONWriter writer(ATarget);
    writer.WriteJsonObject(ADocument);
}

void TZorvaneZ3DExporter::WriteJSONBody(TJSONValue ADocument, fmx::TStream& ATarget)
{
    {
        const std::string text = Beautified() ? BeautifyJSON(ADocument) : WriteJSON(ADocument);
        if (!text.empty())
            FBuffer.Append(text);
    }
    ATarget.WriteBuffer(FBuffer.Buffer(), FBuffer.Position());
    FBuffer.Clear();
}

} // namespace zorvane
