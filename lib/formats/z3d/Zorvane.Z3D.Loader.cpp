#include "Zorvane.Z3D.Loader.h"

#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "Fmx.Exceptions.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.BSON.Reader.h"
#include "Zorvane.Context.Compression.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.Z3D.Types.h"

namespace zorvane {

namespace {

std::atomic<std::uint32_t> ModelCounter{0};

constexpr std::string_view SInvalidFormat = "invalid Z3D format set";

// The loader at work on this thread for the time of one read, however it ends.
class TLoaderRecord {
public:
    TLoaderRecord(TZorvaneLoader* ALoader, const TZorvaneLoadOptions& AOptions)
    {
        TZorvaneLoader::SetCurrentThreadLoader(ALoader, AOptions);
    }
    ~TLoaderRecord() { TZorvaneLoader::UnsetCurrentThreadLoader(); }
    TLoaderRecord(const TLoaderRecord&) = delete;
    TLoaderRecord& operator=(const TLoaderRecord&) = delete;
};

// Up to ACount bytes: a stream may answer fewer than asked before its end.
std::int64_t ReadUpTo(fmx::TStream& AStream, std::uint8_t* ABuffer, std::int64_t ACount)
{
    std::int64_t total = 0;
    while (total < ACount) {
        const std::int64_t n = AStream.Read(ABuffer + total, ACount - total);
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

[[noreturn]] void RaiseNoDocument(TZorvaneZ3DFormat AFormat)
{
    switch (AFormat) {
    case TZorvaneZ3DFormat::BSONFormat: throw fmx::Exception(SBSONReadFailed);
    case TZorvaneZ3DFormat::JSONFormat: throw fmx::Exception("failed to read json data");
    }
    throw fmx::Exception(SInvalidFormat);
}

// The body's bytes: inflated, seen in place in a memory stream, or copied from any other. The
// memory it takes counts against the read's budget while it lives. The bytes it holds itself
// (inflated or copied) are its own to parse in place, with a byte to spare after them.
class TBody {
public:
    TBody(fmx::TStream& AStream, bool AZipped, std::int64_t AInflateLimit)
    {
        if (AZipped) {
            Inflate(AStream, AInflateLimit);
            return;
        }
        const std::int64_t position = AStream.Position();
        const std::int64_t size = std::max<std::int64_t>(AStream.Size() - position, 0);
        if (auto* memory = dynamic_cast<fmx::TMemoryStream*>(&AStream)) {
            if (size > 0)
                FBytes = {memory->Memory() + position, static_cast<std::size_t>(size)};
        } else {
            FCharge.Add(static_cast<std::size_t>(size) + 1);
            FCopy.reset(new std::uint8_t[static_cast<std::size_t>(size) + 1]);
            AStream.ReadBuffer(FCopy.get(), size);
            FOwn = FCopy.get();
            FBytes = {FOwn, static_cast<std::size_t>(size)};
        }
        AStream.Seek(0, fmx::TSeekOrigin::End);
    }

    std::span<const std::uint8_t> Bytes() const noexcept { return FBytes; }
    // The bytes and the byte after them, when they are the body's own; empty otherwise.
    std::span<char> OwnText() noexcept
    {
        return FOwn ? std::span<char>(reinterpret_cast<char*>(FOwn), FBytes.size() + 1) : std::span<char>();
    }

private:
    void Inflate(fmx::TStream& AStream, std::int64_t AInflateLimit)
    {
        // Inflated bytes widen the read's budget by more than they take of it: the process's
        // limit bounds them (what it leaves), and the loader's limit when one is set.
        const std::int64_t room = TReadBudget::UnpackRoom();
        const bool budgetBinds = room >= 0 && (AInflateLimit <= 0 || room < AInflateLimit);
        TFrameCompression::TInflateSettings settings;
        settings.MaxSize = budgetBinds ? std::max<std::int64_t>(room, 1) : AInflateLimit;
        settings.AcceptGzip = true;
        try {
            FInflated = TFrameCompression::Inflate(AStream, settings);
        } catch (const EZorvaneInflateLimitError&) {
            if (budgetBinds)
                TReadBudget::RaiseExceeded();
            throw;
        }
        const std::int64_t size = FInflated.Size();
        TReadBudget::CountUnpacked(size);
        FCharge.Add(static_cast<std::size_t>(size) + 1);
        // Inflation leaves room to spare unless the stream filled the buffer exactly.
        if (FInflated.Capacity() <= size)
            FInflated.Grow(size + 1);
        FOwn = FInflated.Data();
        FBytes = {FOwn, static_cast<std::size_t>(size)};
    }

    TReadCharge FCharge;
    TInflatedBytes FInflated;
    std::unique_ptr<std::uint8_t[]> FCopy;
    std::span<const std::uint8_t> FBytes;
    std::uint8_t* FOwn = nullptr;
};

// Header and body to the document.
TJSONTree ReadDocument(fmx::TStream* AStream, std::int64_t AInflateLimit)
{
    std::array<std::uint8_t, TZorvaneZ3DHeader::Size> bytes{};
    const std::int64_t read = AStream ? ReadUpTo(*AStream, bytes.data(), static_cast<std::int64_t>(bytes.size())) : 0;
    const TZorvaneZ3DHeader header = TZorvaneZ3DHeader::FromBytes(bytes);
    if (read < static_cast<std::int64_t>(bytes.size()))
        RaiseNoDocument(header.Format);
    TBody body(*AStream, header.Options.Contains(TZorvaneZ3DOption::Zipped), AInflateLimit);
    switch (header.Format) {
    case TZorvaneZ3DFormat::BSONFormat:
        if (body.Bytes().empty())
            RaiseNoDocument(header.Format);
        return ReadBSONDocument(body.Bytes());
    case TZorvaneZ3DFormat::JSONFormat: {
        TJSONTree document;
        try {
            const std::span<char> own = body.OwnText();
            document = own.empty()
                           ? ParseJSON({reinterpret_cast<const char*>(body.Bytes().data()), body.Bytes().size()})
                           : ParseJSONInPlace(own);
        } catch (const EJSONParseError&) {
            RaiseNoDocument(header.Format);
        }
        document.Root().AsObject(); // a text that is no object is a type error
        return document;
    }
    }
    throw fmx::Exception(SInvalidFormat);
}

// Reads AStream's document under the budget of the bytes it holds from its position, and
// answers what AMake makes of it while that budget lives.
template <class TMake>
auto ReadUnderBudget(fmx::TStream* AStream, std::int64_t AInflateLimit, TMake AMake)
{
    // For a zipped body, its compressed bytes.
    const TReadBudget budget(AStream ? AStream->Size() - AStream->Position() : 0);
    const TJSONTree document = ReadDocument(AStream, AInflateLimit);
    return AMake(document.Root());
}

} // namespace

FMX_IMPLEMENT_CLASS(TZorvaneLoaderZ3D, "Zorvane.Z3D.Loader") {}

TZorvaneLoaderZ3D& TZorvaneLoaderZ3D::Instance()
{
    // Made on the first call, from the formats' start-up; kept for the process.
    static TZorvaneLoaderZ3D* const loader = fmx::Create<TZorvaneLoaderZ3D>();
    return *loader;
}

std::uint32_t TZorvaneLoaderZ3D::ModelCount() noexcept
{
    return ModelCounter.load();
}

TModelDefShare TZorvaneLoaderZ3D::LoadModelDefFromStream(fmx::TStream* AStream, const TZorvaneLoadOptions& AOptions)
{
    try {
        return ReadModelDef(AStream, AOptions);
    } catch (const std::bad_alloc&) {
        // The budget keeps hostile files well below what the system has; what still fails to
        // be allocated is refused like any other file that cannot be read.
        throw EZorvaneLoaderException("not enough memory to read the model");
    }
}

TModelDefShare TZorvaneLoaderZ3D::ReadModelDef(fmx::TStream* AStream, const TZorvaneLoadOptions& AOptions)
{
    const TLoaderRecord record(this, AOptions);
    const TZorvaneFileInfo& file = AOptions.FileInfo;
    IZorvaneAssetsPackage* package = AOptions.Package;
    IZorvaneAssetsGroup* models = nullptr;
    IZorvaneModelAsset* asset = nullptr;
    // A package's model asset that holds a definition already is the answer; nothing is read.
    if (package) {
        models = package->GetGroup(0);
        asset = dynamic_cast<IZorvaneModelAsset*>(AOptions.Asset);
        if (!asset && models)
            asset = dynamic_cast<IZorvaneModelAsset*>(models->FindAssetByFilename(file.PathOrUID, file.StrictFilename));
        if (asset && asset->Model())
            return TModelDefShare::Join(asset->Model());
    }

    // Everything the read takes counts against what the stream holds from here on.
    return ReadUnderBudget(AStream, FInflateLimit, [&](TJSONValue ADocument) {
        // An asset added for the model goes again, after the definition, when the model is not
        // read or not kept (its package's writer refused it): the package is left as it was. The
        // package's handlers may free it meanwhile (the asset with it): the read ends there.
        const TPackageWatch packageLife(package);
        IZorvaneAsset* added = nullptr;
        const fmx::TOnFailure forget([&] {
            if (added && packageLife.Alive())
                models->RemoveAsset(added->Id());
        });
        TModelDefShare def = TModelDefShare::Make(nullptr, package);
        def->ApplyBitmapCache(AOptions.BitmapCache);
        if (package && !asset && models) {
            IZorvaneAsset* empty = models->AddEmptyAsset(file.PathOrUID, file.StrictFilename);
            packageLife.Check();
            asset = dynamic_cast<IZorvaneModelAsset*>(empty);
            added = empty;
        }
        // The asset before the document: texture definitions find their assets below it.
        def->SetAsset(asset);
        def->SetFilename(file.PathOrUID);
        const std::string id = "Z3DModel" + std::to_string(ModelCounter.fetch_add(1) + 1);
        def->SetId(id);
        def->FromJSON(ADocument);
        // Reading the document reads its "Id" too; every model read keeps a name of its own.
        def->SetId(id);
        if (package && asset)
            asset->SetModel(def);
        return def;
    });
}

void TZorvaneLoaderZ3D::CheckReadable(fmx::TStream& AStream) const
{
    // What definitions count does not depend on a package or a bitmap cache: the model is read
    // without them, so that nothing is added to either.
    ReadUnderBudget(&AStream, FInflateLimit, [](TJSONValue ADocument) {
        const TModelDefShare def = TModelDefShare::Make(nullptr, nullptr);
        def->FromJSON(ADocument);
        return 0;
    });
}

} // namespace zorvane
