// Z3D files, every body form the header names (BSON or JSON text, each plain or inflated from
// a zlib or gzip stream): read into a model definition as a file read from disk, and once more
// for a stand-in package (which gets a model asset holding the definition, and then answers the
// same definition without reading); a model read is written back in the file's own form and
// in BSON, which the writer reads again before it writes.
#include <cstdint>
#include <memory>

#include "FormatsTestSupport.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Z3D.ByteStream.h"
#include "Zorvane.Z3D.Exporter.h"
#include "Zorvane.Z3D.Loader.h"

using namespace zorvane;

namespace {

TModelDefShare Read(fmx::TStream& AStream, IZorvaneAssetsPackage* APackage)
{
    try {
        return TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(&AStream, APackage, "models/fuzz.z3d");
    } catch (const fmx::Exception&) {
        return {};
    }
}

void WriteBack(TModelDef& AModel, TZorvaneZ3DFormat AFormat, TZorvaneZ3DOptions AOptions)
{
    try {
        TZorvaneZ3DExporter writer;
        writer.SetFormat(AFormat);
        writer.SetOptions(AOptions);
        // The writer reads back what it made, as its reader will, before it writes a byte.
        fmx::TMemoryStream written;
        writer.SaveToStream(&AModel, written);
    } catch (const fmx::Exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The loader's own limits: a read's budget (64 bytes a stored byte, 25 an inflated one, and
    // 32 MiB) stops a body that inflates or reads into more, as it stops a file of the same
    // bytes; the process's limit, lowered below the fuzzer's memory limit, caps it.
    static const bool started = [] {
        RegisterFormatsLayer();
        TReadBudget::SetProcessLimit(std::int64_t(512) << 20);
        return true;
    }();
    (void)started;
    // No memory stream, as a file is: the body is copied out.
    TZorvaneByteStream file(data, static_cast<std::int64_t>(size));
    const TModelDefShare model = Read(file, nullptr);
    if (model) {
        const auto header = TZorvaneZ3DHeader::FromBytes(std::span<const std::uint8_t, 32>(data, 32));
        WriteBack(*model, header.Format, header.Options);
        WriteBack(*model, TZorvaneZ3DFormat::BSONFormat, {});
    }
    zvtest::TFakeAssetsPackage package;
    fmx::TMemoryStream memory;
    memory.WriteBuffer(data, static_cast<std::int64_t>(size));
    memory.SetPosition(0);
    if (const TModelDefShare held = Read(memory, &package)) {
        fmx::TMemoryStream empty;
        if (Read(empty, &package).Get() != held.Get())
            __builtin_trap();
    }
    return 0;
}
