/*
 * Builds a whole Z3D file in memory, checks that the Z3D loader could read it, and only then hands
 * the bytes to the target stream. SaveToFile wraps SaveToStream, which calls MakeFile for the
 * header and body and then CheckReadable, so a refused model throws before the target gets a byte.
 * MakeFile also answers the body's size before zipping, and FarBelowTheLimit sets that size
 * against the read budgets to decide whether the real read can be skipped. A growable text buffer
 * stands beside the exporter.
 */
#include "Zorvane.Z3D.Exporter.h"

#include <limits>
#include <new>

#include "Fmx.Files.h"
#include "Zorvane.BSON.Writer.h"
#include "Zorvane.Context.Compression.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.JSON.h"
#include "Zorvane.Z3D.ByteStream.h"
#include "Zorvane.Z3D.Loader.h"

namespace zorvane {

// ---------------------------------------------------------------------------------------------
// TLargeStringBuilder

void TLargeStringBuilder::Append(std::string_view AString)
{
    const std::int64_t need = FPosition + static_cast<std::int64_t>(AString.size());
    if (FCapacity < need) {
        // The rounded need is added to the old capacity rather than replacing it: from empty, 5000
        // bytes give 8192; 4000 more need 9000, which rounds to 12288 and makes 20480.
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
    // Swapping with an empty vector gives the memory back, where clear() would keep it allocated.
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
    // This replaces the whole option set, so the constructor's Beautified is gone unless AOptions
    // holds it.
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
    // The file is made whole first and read back as its reader will read it: a model the
    // reader would refuse is refused before anything is written.
    fmx::TMemoryStream file;
    const std::int64_t body = MakeFile(AModel, file);
    CheckReadable(file, body);
    if (file.Size() > 0)
        AStream.WriteBuffer(file.Memory(), file.Size());
}

std::int64_t TZorvaneZ3DExporter::MakeFile(TModelDef* AModel, fmx::TMemoryStream& AFile) const
{
    const auto header = FHeader.ToBytes();
    AFile.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
    const auto putBody = [&](const std::uint8_t* ABytes, std::int64_t ASize) {
        if (Zipped())
            TFrameCompression::Compress(ABytes, ASize, AFile, CompressionLevel());
        else if (ASize > 0)
            AFile.WriteBuffer(ABytes, ASize);
    };
    const TJSONObject document = AModel->ToJSON();
    const TJSONValue value = document.AsValue();
    switch (FHeader.Format) {
    case TZorvaneZ3DFormat::BSONFormat: {
        if (!Zipped()) {
            if (value.Assigned())
                TZorvaneBSONWriter(AFile).WriteJsonObject(value);
            return AFile.Size() - static_cast<std::int64_t>(header.size());
        }
        // Zipped BSON needs a stream of its own, since the file will hold only the deflated bytes
        // and the caller wants the size before that.
        fmx::TMemoryStream bson;
        if (value.Assigned())
            TZorvaneBSONWriter(bson).WriteJsonObject(value);
        putBody(bson.Memory(), bson.Size());
        return bson.Size();
    }
    case TZorvaneZ3DFormat::JSONFormat: {
        const std::string text = Beautified() ? BeautifyJSON(value) : WriteJSON(value);
        putBody(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::int64_t>(text.size()));
        return static_cast<std::int64_t>(text.size());
    }
    }
    return 0;
}

bool TZorvaneZ3DExporter::FarBelowTheLimit(std::int64_t AFileBytes, std::int64_t ABodyBytes) const
{
    // The budget the reader makes for the file, widened by the inflated body as the reader
    // widens it; a body the reader would not inflate so far is read back.
    const TReadBudget budget(AFileBytes);
    if (Zipped()) {
        const std::int64_t inflateLimit = TZorvaneLoaderZ3D::Instance().InflateLimit();
        const std::int64_t unpackRoom = TReadBudget::UnpackRoom();
        // An inflate limit of zero or less, or a negative room, sets no bound here. A body equal
        // to a limit still passes; one byte more is read back.
        if ((inflateLimit > 0 && ABodyBytes > inflateLimit) || (unpackRoom >= 0 && ABodyBytes > unpackRoom))
            return false;
        // Counted before Room() is asked below, so that the room includes the widening.
        TReadBudget::CountUnpacked(ABodyBytes);
    }
    // Bodies of more than an eighth of the largest limit cannot be far below it.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max() / 8 / MostCountedPerBodyByte;
    // This keeps the sums below from overflowing: the product stays under an eighth of the largest
    // value, so even doubled with the fixed part it fits.
    if (ABodyBytes >= most)
        return false;
    const std::int64_t counted = MostCountedPerBodyByte * ABodyBytes + MostCountedBesides;
    const std::int64_t room = TReadBudget::Room();
    // For a counted bound of 3 MiB, at least 3 MiB must be free and the process limit must be 6
    // MiB or more.
    return room >= counted && 2 * counted <= TReadBudget::ProcessLimit();
}

void TZorvaneZ3DExporter::CheckReadable(fmx::TMemoryStream& AFile, std::int64_t ABodyBytes)
{
    FLastSaveReadBack = false;
    // The skip test is inside the callback so that it measures the room left under the budgets an
    // enclosing read sets up.
    const auto read = [&] {
        if (FarBelowTheLimit(AFile.Size(), ABodyBytes))
            return;
        FLastSaveReadBack = true;
        // Writing left the position at the end, and the loader reads from the current position.
        AFile.SetPosition(0);
        if (FReadInPlace) {
            TZorvaneLoaderZ3D::Instance().CheckReadable(AFile);
            return;
        }
        // As a file's reader, which copies the body.
        TZorvaneByteStream other(AFile.Memory(), AFile.Size());
        TZorvaneLoaderZ3D::Instance().CheckReadable(other);
    };
    try {
        // What this thread may be reading meanwhile is not the written file's reading.
        const TReadBudget::TSetAside setAside;
        if (FEnclosingRead)
            FEnclosingRead(AFile.Size(), read);
        else
            read();
    } catch (const std::bad_alloc&) {
        // This handler comes first because bad_alloc derives from std::exception and would
        // otherwise be reported as a refusal by the reader.
        throw EZorvaneZ3DExportError("cannot write the model: there is not enough memory to read it back");
    } catch (const std::exception& error) {
        throw EZorvaneZ3DExportError(
            fmx::Format("cannot write the model: its reader would refuse it: %s", error.what()));
    }
}

} // namespace zorvane
