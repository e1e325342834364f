#pragma once
// The Z3D writer (the file layout is in Zorvane.Z3D.Types.h) and the text buffer its JSON
// bodies go through.
//
// A writer keeps one header: made when the writer is made (so its timestamp is the writer's
// creation time), JSON indented and not zipped unless told otherwise. A model kept inside a form
// is written as zipped BSON, a model asset's payload as JSON without options. A zipped body is
// deflated at level 1 with FastestCompression (also beside MaxCompression), 9 with
// MaxCompression, else at zlib's default level.
//
// One writer serves one thread at a time.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Fmx.Streams.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.Exporter.h"
#include "Zorvane.Z3D.ReadCost.h"
#include "Zorvane.Z3D.Types.h"

namespace zorvane {

// A growable buffer of UTF-8 text. It grows by whole blocks of 4096 bytes: when an append needs
// more room, the capacity grows by the whole need (position plus the text) rounded up to blocks.
class TLargeStringBuilder {
public:
    static constexpr std::int64_t BlockSize = 4096;

    TLargeStringBuilder() = default;
    ~TLargeStringBuilder() { Clear(); }
    TLargeStringBuilder(const TLargeStringBuilder&) = delete;
    TLargeStringBuilder& operator=(const TLargeStringBuilder&) = delete;

    void Append(std::string_view AString);
    std::string ToString() const;
    // Releases the buffer; position and capacity 0.
    void Clear() noexcept;

    const std::uint8_t* Buffer() const noexcept { return FBuffer.data(); }
    std::int64_t Position() const noexcept { return FPosition; }
    std::int64_t Capacity() const noexcept { return FCapacity; }

private:
    std::vector<std::uint8_t> FBuffer;
    std::int64_t FPosition = 0;
    std::int64_t FCapacity = 0;
};

// A model the Z3D reader could not read back.
FMX_DECLARE_EXCEPTION(EZorvaneZ3DExportError, fmx::Exception);

class TZorvaneZ3DExporter : public TZorvaneExporter {
    FMX_CLASS(TZorvaneZ3DExporter, TZorvaneExporter)

public:
    // The header's timestamp from AClock (the local time now by default).
    explicit TZorvaneZ3DExporter(TZorvaneZ3DClock AClock = fmx::Now);

    // A writer with that format and those options writes the file.
    static void SaveModelDefToFile(TModelDef* AModel, const std::string& AFileName, TZorvaneZ3DFormat AFormat,
                                   TZorvaneZ3DOptions AOptions);

    const TZorvaneZ3DHeader& Header() const noexcept { return FHeader; }
    TZorvaneZ3DFormat Format() const noexcept { return FHeader.Format; }
    void SetFormat(TZorvaneZ3DFormat AValue) noexcept { FHeader.Format = AValue; }
    TZorvaneZ3DOptions Options() const noexcept { return FHeader.Options; }
    void SetOptions(TZorvaneZ3DOptions AValue) noexcept { FHeader.Options = AValue; }
    bool Zipped() const noexcept { return FHeader.Options.Contains(TZorvaneZ3DOption::Zipped); }
    void SetZipped(bool AValue) noexcept { SetOption(TZorvaneZ3DOption::Zipped, AValue); }
    bool Beautified() const noexcept { return FHeader.Options.Contains(TZorvaneZ3DOption::Beautified); }
    void SetBeautified(bool AValue) noexcept { SetOption(TZorvaneZ3DOption::Beautified, AValue); }

    // How the written bytes are read back, which the writer reads them as before it writes
    // them: by default as a stream of their own (a file: the reader copies them first); in
    // place from memory (a model component's bytes); and within an enclosing read (a package's
    // archive entry), which is given their size and the read to run inside it.
    using TEnclosingRead = std::function<void(std::int64_t AFileBytes, const std::function<void()>& ARead)>;
    bool ReadInPlace() const noexcept { return FReadInPlace; }
    void SetReadInPlace(bool AValue) noexcept { FReadInPlace = AValue; }
    void SetEnclosingRead(TEnclosingRead AValue) { FEnclosingRead = std::move(AValue); }

    // Through a temporary file renamed over the target: a save that fails leaves the old file.
    void SaveToFile(TModelDef* AModel, const std::string& AFileName) override;
    // The header as it stands, then the body (none for a format other than BSON and JSON). The
    // whole file is made in memory and, unless its body is far below what its reader may take,
    // read back first, as its reader on this machine would read it (the same process read
    // limit, the loader's inflate limit): a model that reading would refuse raises
    // EZorvaneZ3DExportError with the reader's reason, and nothing is written.
    void SaveToStream(TModelDef* AModel, fmx::TStream& AStream) override;

    // Reading what the engine writes counts at most MostCountedPerBodyByte bytes for each byte
    // of its body (its text or BSON, before it is zipped) beyond the MostCountedBesides any
    // read may take: derived from what the reader charges for each kind of token the writer
    // writes, at its costliest shape (Zorvane.Z3D.ReadCost.h), which WrittenModelsReadBackTest
    // writes and reads. The read-back is skipped while the bound fits in the room its read
    // would have (its budget, every enclosing one's, the process's limit), twice the bound in
    // the process's limit, and the body inflates within what the reader would let it: there
    // the read cannot be refused. Nearer the limit the written bytes are read back.
    static constexpr std::int64_t MostCountedPerBodyByte = zorvane::MostCountedPerBodyByte;
    static constexpr std::int64_t MostCountedBesides = std::int64_t(1) << 20;
    // Whether the last save read back what it wrote (false: its body was far below the limit).
    bool LastSaveReadBack() const noexcept { return FLastSaveReadBack; }

    // The zlib level the options ask for.
    int CompressionLevel() const noexcept;

private:
    void SetOption(TZorvaneZ3DOption AOption, bool AValue) noexcept;
    // The header and the body, zipped when asked, into AFile; answers the body's bytes before
    // they were zipped.
    std::int64_t MakeFile(TModelDef* AModel, fmx::TMemoryStream& AFile) const;
    // Reads AFile, whose body takes ABodyBytes unzipped, back as set above, counting what the
    // read takes and dropping what it makes, unless the body is far below what the read may
    // take; raises EZorvaneZ3DExportError when that read fails.
    void CheckReadable(fmx::TMemoryStream& AFile, std::int64_t ABodyBytes);
    // Whether the read of a file of AFileBytes, whose body takes ABodyBytes unzipped, has room
    // for the most it can count under the budgets of this thread as they stand, and the
    // process's limit for twice that.
    bool FarBelowTheLimit(std::int64_t AFileBytes, std::int64_t ABodyBytes) const;

    TZorvaneZ3DHeader FHeader;
    TEnclosingRead FEnclosingRead;
    bool FReadInPlace = false;
    bool FLastSaveReadBack = false;
};

} // namespace zorvane
