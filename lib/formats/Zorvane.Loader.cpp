/*
 * Turns model files and streams into definitions, models and animations, through loaders
 * registered by file extension. The LoadUndefined methods for models first look for an asset that
 * already holds a definition and share that one; otherwise ChooseLoader picks a registered loader,
 * which does the read, and the asset found gets a share of the result. Building a model is a step
 * of its own, done from a definition whether it was just read, held by an asset or handed in. The
 * rest fills mesh definitions from vertex data, shrinks texture files and notes the loader at work
 * on each thread.
 */
#include "Zorvane.Loader.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <vector>

#include "Fmx.Collections.h"
#include "Fmx.Files.h"
#include "Fmx.Format.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.DefTypes.Mesh.h"

namespace zorvane {

namespace {

// Built on the first call, so a loader can be registered while other globals are still being set
// up. The map holds bare pointers and frees nothing: a loader has to live until its entry is
// removed or replaced.
std::map<std::string, TZorvaneLoader*, std::less<>>& Loaders()
{
    static std::map<std::string, TZorvaneLoader*, std::less<>> loaders;
    return loaders;
}

// One record for each thread, so loads running side by side do not see each other's loader.
thread_local TZorvaneLoaderThreadInfo CurrentLoader;

constexpr std::string_view SModelFormatNotSupported = "model format not supported: %s";

TZorvaneLoadOptions OptionsFor(const std::string& APath, IZorvaneAssetsPackage* APackage,
                               TAnimationCachingFlags ACaching = {})
{
    return TZorvaneLoadOptions(APath, ACaching, APackage);
}

// The stream an operation reads a model file from, by the options' open format. Nothing is
// downloaded: a download reads as an empty stream, which only a reused asset or a loader that
// needs no bytes turns into a model.
std::unique_ptr<fmx::TStream> OpenModelFile(const TZorvaneLoadOptions& AOptions, std::string_view AOperation)
{
    switch (AOptions.FileInfo.OpenFormat) {
    case TZorvaneFileOpenFormat::fofLocal:
        return std::make_unique<fmx::TFileStream>(AOptions.FileInfo.PathOrUID, fmx::TFileMode::OpenRead);
    case TZorvaneFileOpenFormat::fofDownload: return std::make_unique<fmx::TMemoryStream>();
    }
    throw fmx::Exception(fmx::Format("TZorvaneLoader.%s : open format not supported", AOperation));
}

// The loader of the options' extension, and a copy of the options that names it.
struct TChoice {
    TZorvaneLoader* Loader = nullptr;
    TZorvaneLoadOptions Options;
};

TChoice ChooseLoader(const TZorvaneLoadOptions& AOptions, bool ADefinitionOperation)
{
    TChoice choice{nullptr, AOptions};
    const std::string ext = AOptions.GetExtension();
    choice.Loader = TZorvaneLoader::GetLoaderByExtension(ext);
    if (!choice.Loader) {
        const std::string& path = AOptions.FileInfo.PathOrUID;
        // A definition operation names the unit as well; the extension brings its own dot, so .abc
        // gives Zorvane.abc.Loader.
        if (ADefinitionOperation)
            throw EZorvaneLoaderException(fmx::Format(
                "model format not supported: %s - check if unit is included \"Zorvane%s.Loader", path, ext));
        throw EZorvaneLoaderException(fmx::Format(SModelFormatNotSupported, path));
    }
    // The loader finds the extension filled in even where the caller left it out. It is stored as
    // GetExtension returned it, since the lower-casing in GetLoaderByExtension is for the lookup
    // alone.
    choice.Options.FileInfo.Ext = ext;
    return choice;
}

// A model asset found without a definition takes a share of the one read (it may hold it
// already: the loader itself gives a package's asset what it read).
void GiveToAsset(IZorvaneModelAsset* AAsset, TModelDef* ADef)
{
    if (AAsset && ADef && AAsset->Model() != ADef)
        AAsset->SetModel(TModelDefShare::Join(ADef));
}

// A share of the definition a found asset holds; none without one.
TModelDefShare HeldDefinition(IZorvaneModelAsset* AAsset)
{
    // Join gets a null pointer both for no asset and for an asset without a definition, so callers
    // need a single test for either case.
    return TModelDefShare::Join(AAsset ? AAsset->Model() : nullptr);
}

TModelDefShare DefFromStream(fmx::TStream* AStream, const TZorvaneLoadOptions& AOptions, IZorvaneModelAsset* AAsset)
{
    // For a file this test was already made before opening it; for a stream it is the first one,
    // and a hit leaves AStream unread.
    if (TModelDefShare held = HeldDefinition(AAsset))
        return held;
    const TChoice choice = ChooseLoader(AOptions, true);
    TModelDefShare def = choice.Loader->LoadModelDefFromStream(AStream, choice.Options);
    GiveToAsset(AAsset, def.Get());
    return def;
}

// The share a model (none for a new one) takes of a definition handed to it bare: one it holds
// already, and a package's, are shared; any other becomes the model's, shared with every other
// model it is handed to (the last to let go frees it).
TModelDefShare ShareFor(const IZorvaneModelComponent* AModel, TModelDef* ADef)
{
    // The null test comes first because BelongsToPackage needs an object to refer to; a null ADef
    // falls through to the line below.
    if (ADef != nullptr && ((AModel != nullptr && AModel->Def() == ADef) || BelongsToPackage(*ADef)))
        return TModelDefShare::Join(ADef);
    return TModelDefShare::Adopt(std::unique_ptr<TModelDef>(ADef));
}

// Builds the model from the definition, then bakes the animations when asked.
void BuildModel(IZorvaneModelComponent* AModel, TModelDefShare ADef, TAnimationCachingFlags ACaching)
{
    // The pointer is read before the share is moved away. Afterwards it is the model's share that
    // has to keep the definition alive for the baking.
    TModelDef* def = ADef.Get();
    AModel->LoadFromDefinition(std::move(ADef));
    if (!ACaching.IsEmpty())
        def->CacheAnimations({}, ACaching, AModel->AsComponent());
}

// A new model for AOwner built from the definition; a model that fails to build is freed.
IZorvaneModelComponent* BuildNewModel(fmx::TComponent* AOwner, TModelDefShare ADef, TAnimationCachingFlags ACaching)
{
    // A read that gave no definition yields a null model rather than an exception, and no
    // component is created for it.
    if (!ADef)
        return nullptr;
    IZorvaneModelComponent* model = CreateModelComponent(AOwner);
    // Set up before the build, so that an exception from building or baking does not leave a
    // half-built model with AOwner.
    const fmx::TOnFailure freeModel([&] { model->AsComponent()->Free(); });
    BuildModel(model, std::move(ADef), ACaching);
    return model;
}

std::int32_t CountOf(std::size_t ASize)
{
    // The mesh methods take signed 32-bit counts: 2147483647 elements still pass, one more throws
    // instead of wrapping to a negative count.
    if (ASize > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw fmx::EArgumentOutOfRangeException("too many vertices or indices for one mesh");
    return static_cast<std::int32_t>(ASize);
}

template <class TIndex>
void FillDefinition(TMeshDef* ADef, TVertexCache* ACache, std::span<const TVertexData> AVertices,
                    std::span<const TIndex> AIndices)
{
    // One body serves both index forms, triangles and single points. Without vertices it stops
    // here, so the definition gets no indices and no material either.
    if (!ADef || !ACache || AVertices.empty())
        return;
    ADef->AddVertices(AVertices, 0, CountOf(AVertices.size()));
    ADef->AddIndices(AIndices, 0, CountOf(AIndices.size()), 0);
    TMaterialDef* material = ACache->DoOnCreateDefaultMaterial(ADef);
    ACache->DoOnCreateMaterialRef(ADef, material);
    // Comes last because it works from the vertices already stored in the definition.
    TZorvaneLoader::AutoCalculateVertexData(ADef, ACache);
}

} // namespace

FMX_IMPLEMENT_CLASS(TZorvaneLoader, "Zorvane.Loader") {}

// ---------------------------------------------------------------------------------------------
// What formats implement

TModelDefShare TZorvaneLoader::LoadModelDefFromFile(const TZorvaneLoadOptions& AOptions)
{
    // The stream lives only for this call, so the loader has to read all it needs before it
    // returns.
    const std::unique_ptr<fmx::TStream> stream = OpenModelFile(AOptions, "LoadModelDefFromFile");
    return LoadModelDefFromStream(stream.get(), AOptions);
}

IZorvaneModelComponent* TZorvaneLoader::LoadModelFromFile(fmx::TComponent* AOwner, const TZorvaneLoadOptions& AOptions)
{
    // A loader that does not allow streams gets a null stream for a local file and has to open the
    // path in AOptions itself. The shortcut is for local files only; a download still gets its
    // stream below.
    if (AOptions.FileInfo.OpenFormat == TZorvaneFileOpenFormat::fofLocal && !FLoadFromStreamAllowed)
        return LoadModelFromStream(AOwner, nullptr, AOptions);
    const std::unique_ptr<fmx::TStream> stream = OpenModelFile(AOptions, "LoadModelFromFile");
    return LoadModelFromStream(AOwner, stream.get(), AOptions);
}

void TZorvaneLoader::LoadExistingModelFromFile(IZorvaneModelComponent* AModel, IZorvaneAssetsPackage* APackage,
                                               const std::string& AFilename, TAnimationCachingFlags ACaching)
{
    LoadExistingModelFromFile(AModel, OptionsFor(AFilename, APackage, ACaching));
}

void TZorvaneLoader::LoadExistingModelFromFile(IZorvaneModelComponent* AModel, const TZorvaneLoadOptions& AOptions)
{
    const std::unique_ptr<fmx::TStream> stream = OpenModelFile(AOptions, "LoadExistingModelFromFile");
    LoadExistingModelFromStream(AModel, stream.get(), AOptions);
}

IZorvaneModelComponent* TZorvaneLoader::LoadModelFromStream(fmx::TComponent* AOwner, fmx::TStream* AStream,
                                                            const TZorvaneLoadOptions& AOptions)
{
    return BuildNewModel(AOwner, LoadModelDefFromStream(AStream, AOptions), AOptions.Caching);
}

void TZorvaneLoader::LoadExistingModelFromStream(IZorvaneModelComponent* AModel, fmx::TStream* AStream,
                                                 const TZorvaneLoadOptions& AOptions)
{
    if (!AModel)
        return;
    // The whole definition is read before AModel is touched, so a read that throws or yields
    // nothing leaves the model as it was.
    if (TModelDefShare def = LoadModelDefFromStream(AStream, AOptions))
        BuildModel(AModel, std::move(def), AOptions.Caching);
}

std::unique_ptr<TAnimationDef> TZorvaneLoader::LoadAnimationDefFromFile(IZorvaneModelComponent* AModel,
                                                                        const std::string& AFilename)
{
    fmx::TFileStream stream(AFilename, fmx::TFileMode::OpenRead);
    return LoadAnimationDefFromStream(AModel, &stream, AFilename);
}

// The default for a format without separate animations: nothing is read and the caller gets null,
// which it must test for.
std::unique_ptr<TAnimationDef> TZorvaneLoader::LoadAnimationDefFromStream(IZorvaneModelComponent*, fmx::TStream*,
                                                                          const std::string&)
{
    return nullptr;
}

TModelDefShare TZorvaneLoader::LoadModelDefFromStream(fmx::TStream* AStream, IZorvaneAssetsPackage* APackage,
                                                      const std::string& APath)
{
    return LoadModelDefFromStream(AStream, OptionsFor(APath, APackage));
}

TModelDefShare TZorvaneLoader::LoadModelDefFromFile(IZorvaneAssetsPackage* APackage, const std::string& AFilename)
{
    return LoadModelDefFromFile(OptionsFor(AFilename, APackage));
}

IZorvaneModelComponent* TZorvaneLoader::LoadModelFromFile(fmx::TComponent* AOwner, IZorvaneAssetsPackage* APackage,
                                                          const std::string& AFilename, TAnimationCachingFlags ACaching)
{
    return LoadModelFromFile(AOwner, OptionsFor(AFilename, APackage, ACaching));
}

IZorvaneModelComponent* TZorvaneLoader::LoadModelFromStream(fmx::TComponent* AOwner, IZorvaneAssetsPackage* APackage,
                                                            fmx::TStream* AStream, const std::string& APath,
                                                            TAnimationCachingFlags ACaching)
{
    return LoadModelFromStream(AOwner, AStream, OptionsFor(APath, APackage, ACaching));
}

void TZorvaneLoader::LoadExistingModelFromStream(IZorvaneModelComponent* AModel, IZorvaneAssetsPackage* APackage,
                                                 fmx::TStream* AStream, const std::string& APath,
                                                 TAnimationCachingFlags ACaching)
{
    LoadExistingModelFromStream(AModel, AStream, OptionsFor(APath, APackage, ACaching));
}

// ---------------------------------------------------------------------------------------------
// The registry

void TZorvaneLoader::RegisterLoader(std::string_view AExt, TZorvaneLoader* ALoader)
{
    // The key is stored as given, but GetLoaderByExtension lower-cases what it looks for, so only
    // a key in lower case can be found: .z3d also serves a file ending in .Z3D. A loader replaced
    // here is not freed.
    Loaders().insert_or_assign(std::string(AExt), ALoader);
}

void TZorvaneLoader::UnregisterLoader(std::string_view AExt)
{
    const auto found = Loaders().find(AExt);
    if (found != Loaders().end())
        Loaders().erase(found);
}

TZorvaneLoader* TZorvaneLoader::GetLoaderByExtension(std::string_view AExt)
{
    const auto found = Loaders().find(fmx::LowerCase(AExt));
    return found != Loaders().end() ? found->second : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Entry points that choose the loader

TModelDefShare TZorvaneLoader::LoadUndefinedModelDefFromFile(IZorvaneAssetsPackage* APackage,
                                                             const std::string& AFilename)
{
    return LoadUndefinedModelDefFromFile(OptionsFor(AFilename, APackage));
}

TModelDefShare TZorvaneLoader::LoadUndefinedModelDefFromFile(const TZorvaneLoadOptions& AOptions)
{
    IZorvaneModelAsset* asset = FindExistingAssetInPackage(AOptions);
    if (TModelDefShare held = HeldDefinition(asset))
        return held;
    // The file is opened before a loader is chosen, so an error in opening it comes before one
    // about an unsupported extension; LoadUndefinedModelFromFile does it the other way round.
    const std::unique_ptr<fmx::TStream> stream = OpenModelFile(AOptions, "LoadUndefinedModelDefFromFile");
    return DefFromStream(stream.get(), AOptions, asset);
}

TModelDefShare TZorvaneLoader::LoadUndefinedModelDefFromStream(fmx::TStream* AStream, IZorvaneAssetsPackage* APackage,
                                                               const std::string& APath, const std::string& AExt)
{
    return LoadUndefinedModelDefFromStream(AStream, TZorvaneLoadOptions(APath, AExt, APackage));
}

TModelDefShare TZorvaneLoader::LoadUndefinedModelDefFromStream(fmx::TStream* AStream,
                                                               const TZorvaneLoadOptions& AOptions)
{
    return DefFromStream(AStream, AOptions, FindExistingAssetInPackage(AOptions));
}

IZorvaneModelComponent* TZorvaneLoader::LoadUndefinedModelFromFile(fmx::TComponent* AOwner,
                                                                   IZorvaneAssetsPackage* APackage,
                                                                   const std::string& AFilename,
                                                                   TAnimationCachingFlags ACaching)
{
    return LoadUndefinedModelFromFile(AOwner, OptionsFor(AFilename, APackage, ACaching));
}

IZorvaneModelComponent* TZorvaneLoader::LoadUndefinedModelFromFile(fmx::TComponent* AOwner,
                                                                   const TZorvaneLoadOptions& AOptions)
{
    IZorvaneModelAsset* asset = FindExistingAssetInPackage(AOptions);
    // A held definition is enough: no file is opened and no loader is needed, so this works even
    // for an extension that has none registered.
    if (TModelDefShare held = HeldDefinition(asset))
        return BuildNewModel(AOwner, std::move(held), AOptions.Caching);
    const TChoice choice = ChooseLoader(AOptions, false);
    IZorvaneModelComponent* model = choice.Loader->LoadModelFromFile(AOwner, choice.Options);
    if (model)
        GiveToAsset(asset, model->Def());
    return model;
}

void TZorvaneLoader::LoadUndefinedExistingModelFromFile(IZorvaneModelComponent* AModel, IZorvaneAssetsPackage* APackage,
                                                        const std::string& AFilename, TAnimationCachingFlags ACaching)
{
    LoadUndefinedExistingModelFromFile(AModel, OptionsFor(AFilename, APackage, ACaching));
}

void TZorvaneLoader::LoadUndefinedExistingModelFromFile(IZorvaneModelComponent* AModel,
                                                        const TZorvaneLoadOptions& AOptions)
{
    IZorvaneModelAsset* asset = FindExistingAssetInPackage(AOptions);
    if (TModelDefShare held = HeldDefinition(asset)) {
        if (AModel)
            BuildModel(AModel, std::move(held), AOptions.Caching);
        return;
    }
    // An explicit .z3d is dropped, so ChooseLoader asks the options for the extension without it;
    // the comparison is exact, so .Z3D stays. This is done on a copy because AOptions is const,
    // and ChooseLoader fills Ext again before the loader sees it.
    TZorvaneLoadOptions options = AOptions;
    if (options.FileInfo.Ext == ".z3d")
        options.FileInfo.Ext.clear();
    const TChoice choice = ChooseLoader(options, false);
    choice.Loader->LoadExistingModelFromFile(AModel, choice.Options);
    if (AModel)
        GiveToAsset(asset, AModel->Def());
}

IZorvaneModelComponent* TZorvaneLoader::LoadUndefinedModelFromStream(fmx::TComponent* AOwner,
                                                                     IZorvaneAssetsPackage* APackage,
                                                                     fmx::TStream* AStream, const std::string& APath,
                                                                     TAnimationCachingFlags ACaching)
{
    return LoadUndefinedModelFromStream(AOwner, AStream, OptionsFor(APath, APackage, ACaching));
}

IZorvaneModelComponent* TZorvaneLoader::LoadUndefinedModelFromStream(fmx::TComponent* AOwner, fmx::TStream* AStream,
                                                                     const TZorvaneLoadOptions& AOptions)
{
    IZorvaneModelAsset* asset = FindExistingAssetInPackage(AOptions);
    if (TModelDefShare held = HeldDefinition(asset))
        return BuildNewModel(AOwner, std::move(held), AOptions.Caching);
    // The stream is not read until a loader has been found, so an unsupported format throws
    // without consuming any of it.
    const TChoice choice = ChooseLoader(AOptions, false);
    IZorvaneModelComponent* model = choice.Loader->LoadModelFromStream(AOwner, AStream, choice.Options);
    if (model)
        GiveToAsset(asset, model->Def());
    return model;
}

void TZorvaneLoader::LoadUndefinedExistingModelFromStream(IZorvaneModelComponent* AModel,
                                                          IZorvaneAssetsPackage* APackage, fmx::TStream* AStream,
                                                          const std::string& APath, TAnimationCachingFlags ACaching)
{
    LoadUndefinedExistingModelFromStream(AModel, AStream, OptionsFor(APath, APackage, ACaching));
}

void TZorvaneLoader::LoadUndefinedExistingModelFromStream(IZorvaneModelComponent* AModel, fmx::TStream* AStream,
                                                          const TZorvaneLoadOptions& AOptions)
{
    IZorvaneModelAsset* asset = FindExistingAssetInPackage(AOptions);
    // With a held definition the stream is left unread, even when AModel is null and nothing is
    // built.
    if (TModelDefShare held = HeldDefinition(asset)) {
        if (AModel)
            BuildModel(AModel, std::move(held), AOptions.Caching);
        return;
    }
    const TChoice choice = ChooseLoader(AOptions, false);
    choice.Loader->LoadExistingModelFromStream(AModel, AStream, choice.Options);
    if (AModel)
        GiveToAsset(asset, AModel->Def());
}

std::unique_ptr<TAnimationDef> TZorvaneLoader::LoadUndefinedAnimationDefFromFile(IZorvaneModelComponent* AModel,
                                                                                 const std::string& AFilename)
{
    // No package is searched for animations: the extension of the animation file itself decides
    // the loader, and the result belongs to the caller.
    TZorvaneLoader* loader = GetLoaderByExtension(fmx::ExtractFileExt(AFilename));
    if (!loader)
        throw EZorvaneLoaderException(fmx::Format(SModelFormatNotSupported, AFilename));
    return loader->LoadAnimationDefFromFile(AModel, AFilename);
}

std::unique_ptr<TAnimationDef> TZorvaneLoader::LoadUndefinedAnimationDefFromStream(IZorvaneModelComponent* AModel,
                                                                                   fmx::TStream* AStream,
                                                                                   const std::string& AFileName)
{
    const TModelDef* def = AModel ? AModel->Def() : nullptr;
    const std::string modelFile = def ? def->Filename() : std::string();
    // The model's own file picks the loader, not AFileName, which is only passed on. A model whose
    // definition names hero.z3d has its animations read by the .z3d loader, whatever AFileName
    // ends in.
    TZorvaneLoader* loader = GetLoaderByExtension(fmx::ExtractFileExt(modelFile));
    if (!loader)
        throw EZorvaneLoaderException(fmx::Format(SModelFormatNotSupported, modelFile));
    return loader->LoadAnimationDefFromStream(AModel, AStream, AFileName);
}

IZorvaneModelComponent* TZorvaneLoader::LoadModelFromDef(fmx::TComponent* AOwner, TModelDef* ADef,
                                                         TAnimationCachingFlags ACaching)
{
    return BuildNewModel(AOwner, ShareFor(nullptr, ADef), ACaching);
}

IZorvaneModelComponent* TZorvaneLoader::LoadModelFromDef(fmx::TComponent* AOwner, TModelDef* ADef,
                                                         const TZorvaneLoadOptions& AOptions)
{
    return LoadModelFromDef(AOwner, ADef, AOptions.Caching);
}

void TZorvaneLoader::LoadExistingModelFromDef(IZorvaneModelComponent* AModel, TModelDef* ADef,
                                              TAnimationCachingFlags ACaching)
{
    // With either argument null ShareFor is not reached, so the definition is not taken over and
    // stays with the caller.
    if (AModel && ADef)
        BuildModel(AModel, ShareFor(AModel, ADef), ACaching);
}

void TZorvaneLoader::LoadExistingModelFromDef(IZorvaneModelComponent* AModel, TModelDef* ADef,
                                              const TZorvaneLoadOptions& AOptions)
{
    LoadExistingModelFromDef(AModel, ADef, AOptions.Caching);
}

IZorvaneModelAsset* TZorvaneLoader::FindExistingAssetInPackage(const TZorvaneLoadOptions& AOptions)
{
    // An asset named in the options wins over the package search. One of another kind fails the
    // cast, and the search goes on as if it were absent.
    if (auto* asset = dynamic_cast<IZorvaneModelAsset*>(AOptions.Asset))
        return asset;
    IZorvaneAssetsPackage* package = AOptions.Package;
    if (!package)
        return nullptr;
    // Only a package without an archive is refreshed; one with an archive is searched as it
    // stands.
    if (!package->HasArchive()) {
        // The read's handlers may free the package: the model's read ends there.
        const TPackageWatch packageLife(package);
        package->Refresh();
        packageLife.Check();
    }
    // An asset of another type under that name counts as not found, since the cast then gives
    // null.
    return dynamic_cast<IZorvaneModelAsset*>(
        package->FindAsset(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename));
}

// ---------------------------------------------------------------------------------------------
// Filling mesh definitions

void TZorvaneLoader::AutoCalculateVertexData(TMeshDef* ADef, TVertexCache* ACache)
{
    if (!ADef || !ACache)
        return;
    const fmx::TVertexBuffer* vertices = ADef->VertexSource();
    if (!vertices || vertices->Length() < 1)
        return;
    // Each kind of data is computed only where the cache lacks it, so what the cache says was
    // supplied is kept.
    if (!ACache->NormalsAvailable())
        ADef->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, true);
    if (!ACache->TangentsAvailable())
        ADef->CalcTangentBinormals(false);
    if (!ACache->TexCoordsAvailable())
        ADef->CalcTextureCoordinates();
}

void TZorvaneLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache)
{
    if (!ADef || !ACache)
        return;
    // The two index kinds come from different members of the cache; any kind other than
    // ikPointIndex is read through Indices(). The element type then selects the overload.
    if (ACache->IndexKind() == TCacheIndexKind::ikPointIndex)
        LoadDefFromData(ADef, ACache, ACache->Vertices(), ACache->PointIndices());
    else
        LoadDefFromData(ADef, ACache, ACache->Vertices(), ACache->Indices());
}

void TZorvaneLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, std::span<const TVertexData> AVertices,
                                     std::span<const TTriangleIndex> AIndices)
{
    FillDefinition(ADef, ACache, AVertices, AIndices);
}

void TZorvaneLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, std::span<const TVertexData> AVertices,
                                     std::span<const std::uint32_t> APointIndices)
{
    FillDefinition(ADef, ACache, AVertices, APointIndices);
}

// ---------------------------------------------------------------------------------------------
// Texture size limits

bool TZorvaneLoader::LimitTextureSize(fmx::TBitmap* ABitmap, const fmx::TPoint& ALimits)
{
    if (!ABitmap)
        return false;
    const std::int32_t width = ABitmap->Width();
    const std::int32_t height = ABitmap->Height();
    // The other side keeps the aspect, the ratio held as a single-precision number.
    const auto scaled = [](std::int32_t ALimit, std::int32_t AOther, std::int32_t ASide) {
        // For 2048 x 1024 with a width limit of 1024 the ratio is 1024 / 2048 = 0.5 and the new
        // height floor(1024 * 0.5) = 512. ASide cannot be zero: the tests below call this only
        // when it exceeds a positive limit.
        const auto ratio = static_cast<float>(static_cast<double>(AOther) / static_cast<double>(ASide));
        const double side = std::floor(static_cast<double>(ALimit) * static_cast<double>(ratio));
        // A very flat picture would round down to nothing: 4096 x 2 cut to a width of 1024 gives
        // floor(0.5) = 0, and the minimum of 1 keeps one row.
        return std::max<std::int32_t>(1, static_cast<std::int32_t>(side));
    };
    // A limit of 0 or less means no limit for that side, and a bitmap already within its limits is
    // never enlarged.
    if (ALimits.X > 0 && ALimits.X < width) {
        ABitmap->Resize(ALimits.X, scaled(ALimits.X, height, width));
        return true;
    }
    if (ALimits.Y > 0 && ALimits.Y < height) {
        ABitmap->Resize(scaled(ALimits.Y, width, height), ALimits.Y);
        return true;
    }
    return false;
}

bool TZorvaneLoader::LimitTextureSize(const std::string& AFileName, const fmx::TPoint& ALimits)
{
    fmx::TBitmap bitmap;
    bitmap.LoadFromFile(AFileName);
    // A picture that needs no change returns before the save, so its file is not encoded again.
    if (!LimitTextureSize(&bitmap, ALimits))
        return false;
    const std::string ext(fmx::ExtractFileExt(AFileName));
    // The picture is in memory by now, so the file it came from can be replaced; the extension
    // goes along to SaveToStream, so the file keeps its name and type.
    fmx::SaveFileSafely(AFileName, [&](fmx::TStream& AStream) { bitmap.SaveToStream(AStream, ext); });
    return true;
}

std::int32_t TZorvaneLoader::LimitTextureSizes(const std::string& ADir, const fmx::TPoint& ALimits)
{
    namespace fs = std::filesystem;
    std::int32_t count = 0;
    // The walk does not enter linked folders; linked files are passed over too, so that nothing
    // outside the folder is rewritten.
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(ADir, fs::directory_options::skip_permission_denied)) {
        // The link test is needed as well because is_regular_file follows links and would say yes
        // to a link that leads to a file.
        if (entry.is_symlink() || !entry.is_regular_file())
            continue;
        const std::string name = entry.path().string();
        const std::string ext = fmx::LowerCase(fmx::ExtractFileExt(name));
        // The extension is tested first, so other files are not loaded. The count covers rewritten
        // files only, and an exception from one picture ends the walk with the earlier ones
        // already rewritten.
        if ((ext == ".jpg" || ext == ".jpeg" || ext == ".png") && LimitTextureSize(name, ALimits))
            ++count;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// The loader at work on this thread

void TZorvaneLoader::SetCurrentThreadLoader(TZorvaneLoader* ALoader, const TZorvaneLoadOptions& AOptions)
{
    // Copying the options can throw, so it comes first: after a failure the loader noted before is
    // still in place.
    CurrentLoader.Options = AOptions;
    CurrentLoader.Loader = ALoader;
}

void TZorvaneLoader::UnsetCurrentThreadLoader() noexcept
{
    // Only the loader is cleared; the options of the last load stay until the next
    // SetCurrentThreadLoader, so a null Loader is what tells that none is at work.
    CurrentLoader.Loader = nullptr;
}

TZorvaneLoaderThreadInfo TZorvaneLoader::GetCurrentLoaderThreadInfo()
{
    // The caller gets a copy, so setting or unsetting the loader later does not change it, and
    // changes to it do not reach the thread's record.
    return CurrentLoader;
}

} // namespace zorvane
