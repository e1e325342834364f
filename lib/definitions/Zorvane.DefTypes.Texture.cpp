/*
 * Reads and writes texture and sampler settings as JSON, ties a texture to its asset, and hands
 * out that asset's bitmap. FromJSON reads the plain settings first, then the sampler, and passes
 * an "Asset" object to ReadAsset, which finds or creates the asset and stores the pointer. Two
 * flags, FIsAssetOwner and FAssetRegistered, decide whether ReleaseAsset frees the asset, so both
 * must match the held pointer whenever it is released or replaced. GetAssetBitmapInstance returns
 * either a private copy or the asset's own bitmap, which it first brings to the wanted wraps and
 * flips.
 */
#include "Zorvane.DefTypes.Texture.h"

#include <array>

#include "Fmx.Collections.h"
#include "Fmx.Files.h"
#include "Fmx.Threads.h"
#include "Zorvane.DefTypes.Material.h"

namespace zorvane {

namespace {

// A name's position is the enumerator's value: ToJSON indexes the table with the enumerator and
// EnumFromName casts the position back. "CubeMap" at position 2, for example, is read as the
// enumerator with value 2. A change of order here or in the enumeration must be made in both. The
// wrap names below follow the same rule.
constexpr std::array<std::string_view, 5> TextureKindNames = {"Texture2D", "Texture3D", "CubeMap", "ImageTexture3D",
                                                              "Array2D"};
constexpr std::array<std::string_view, 5> TextureWrapNames = {"Clamp", "ClampToEdge", "ClampToBorder", "Repeated",
                                                              "MirroredRepeat"};

std::string_view FilterName(fmx::TTextureFilter AFilter) noexcept
{
    return AFilter == fmx::TTextureFilter::Nearest ? "Nearest" : "Linear";
}

// The member whose name the text equals ignoring ASCII case, else the fallback.
template <typename E, std::size_t N>
E EnumFromName(std::string_view AText, const std::array<std::string_view, N>& ANames, E AFallback) noexcept
{
    for (std::size_t i = 0; i < N; ++i)
        if (fmx::SameText(AText, ANames[i]))
            return static_cast<E>(i);
    return AFallback;
}

// A wrap by the names the sampler writes; a missing or empty key keeps the current value.
TZorvaneTextureWrap ReadSamplerWrap(TJSONValue AObject, std::string_view AKey, TZorvaneTextureWrap ACurrent)
{
    const std::string text = TCustomDef::ReadJSONString(AObject, AKey, "");
    // Missing text and unknown text differ: the first keeps the current wrap, the second gives
    // ClampToEdge.
    return text.empty() ? ACurrent : EnumFromName(text, TextureWrapNames, TZorvaneTextureWrap::ClampToEdge);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TSamplerDef

TJSONObject TSamplerDef::ToJSON() const
{
    TJSONObject object = TCustomDef::ToJSON();
    object.AddPair("Kind", TextureKindNames[static_cast<std::size_t>(FTextureKind)]);
    // The two formats and the data type are stored as enumerator numbers, not names, so
    // renumbering those enumerations changes the meaning of files already saved.
    object.AddPair("InternalFormat", static_cast<std::int32_t>(FInternalFormat));
    object.AddPair("Format", static_cast<std::int32_t>(FFormat));
    object.AddPair("DataType", static_cast<std::int32_t>(FDataType));
    object.AddPair("BorderColor", AlphaColorFToString(FBorderColor));
    object.AddPair("MinFilter", FilterName(FMinFilter));
    object.AddPair("MagFilter", FilterName(FMagFilter));
    object.AddPair("WrapS", TextureWrapNames[static_cast<std::size_t>(FWrapS)]);
    object.AddPair("WrapT", TextureWrapNames[static_cast<std::size_t>(FWrapT)]);
    object.AddPair("WrapR", TextureWrapNames[static_cast<std::size_t>(FWrapR)]);
    return object;
}

void TSamplerDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    // Unlike the filters and wraps below, a missing kind does not keep the current value: empty
    // text matches no name, so it falls back to Texture2D.
    FTextureKind = EnumFromName(ReadJSONString(AValue, "Kind", ""), TextureKindNames, TZorvaneTextureKind::Texture2D);
    FInternalFormat = static_cast<TPixelFormatEx>(ReadJSONOrdinal(AValue, "InternalFormat", PixelFormatExCount,
                                                                  static_cast<std::int32_t>(TPixelFormatEx::RGBA8)));
    FFormat = static_cast<TPixelFormatEx>(
        ReadJSONOrdinal(AValue, "Format", PixelFormatExCount, static_cast<std::int32_t>(TPixelFormatEx::BGRA)));
    FDataType = static_cast<TZorvaneTextureDataType>(ReadJSONOrdinal(
        AValue, "DataType", TextureDataTypeCount, static_cast<std::int32_t>(TZorvaneTextureDataType::dtUnsignedByte)));
    FBorderColor = ReadJSONColorF(AValue, "BorderColor", FBorderColor);
    for (auto [key, filter] : {std::pair{"MinFilter", &FMinFilter}, std::pair{"MagFilter", &FMagFilter}}) {
        const std::string text = ReadJSONString(AValue, key, "");
        // Any text other than "nearest" selects Linear, including a misspelled name; only missing
        // or empty text leaves the filter alone.
        if (!text.empty())
            *filter = fmx::SameText(text, "nearest") ? fmx::TTextureFilter::Nearest : fmx::TTextureFilter::Linear;
    }
    FWrapS = ReadSamplerWrap(AValue, "WrapS", FWrapS);
    FWrapT = ReadSamplerWrap(AValue, "WrapT", FWrapT);
    FWrapR = ReadSamplerWrap(AValue, "WrapR", FWrapR);
}

// ---------------------------------------------------------------------------------------------
// TTextureBitmapInstance

TTextureBitmapInstance::TTextureBitmapInstance(std::unique_ptr<TZorvaneTextureBitmap> ACopy) noexcept
    : FBitmap(ACopy.get()), FCopy(std::move(ACopy))
{
}

// Hands the copy over to the caller. FBitmap is not cleared and still points at the bitmap the
// caller now owns, and a second call returns null.
std::unique_ptr<TZorvaneTextureBitmap> TTextureBitmapInstance::TakeCopy() noexcept
{
    return std::move(FCopy);
}

// ---------------------------------------------------------------------------------------------
// TTextureDef

TTextureDef::TTextureDef(TMaterialDef* AMaterial, TColorChannelDef AChannel, IZorvaneAsset* AAsset, bool AIsAssetOwner)
    : FMaterial(AMaterial), FChannel(AChannel), FSampler(std::make_unique<TSamplerDef>())
{
    SetAssetRef(AAsset);
    FIsAssetOwner = AIsAssetOwner;
    // This default lasts only until FromJSON, which assigns the flips from the "Flipping" text
    // even when that key is missing.
    FFlipping = TTextureFlippings{TTextureFlipping::Vertical};
}

TTextureDef::~TTextureDef()
{
    ReleaseAsset();
}

// Gives null both without a material and for a material without a model, whereas GetAssetsPackage
// raises when there is no material.
IDefinitionModel* TTextureDef::MaterialModel() const noexcept
{
    return FMaterial ? FMaterial->Model() : nullptr;
}

void TTextureDef::ReleaseAsset() noexcept
{
    // The field is emptied before the asset may be freed, so this definition no longer points at
    // it during FreeAsset.
    IZorvaneAsset* asset = std::exchange(FAssetRef, nullptr);
    // Only an asset that is owned and not registered is freed. One registered with the model is
    // left to the model even when FIsAssetOwner is set.
    if (asset && FIsAssetOwner && !FAssetRegistered)
        asset->FreeAsset();
    FAssetRegistered = false;
}

void TTextureDef::SetAssetRef(IZorvaneAsset* AValue)
{
    // Without this test, setting the same owned, unregistered asset again would free it in
    // ReleaseAsset and then store the dead pointer.
    if (AValue == FAssetRef)
        return;
    // The old asset is released under the current FIsAssetOwner. A caller that changes the flag
    // for the new asset must therefore call ReleaseAsset first, as ReadAsset does.
    ReleaseAsset();
    FAssetRef = AValue;
    IDefinitionModel* model = MaterialModel();
    if (!AValue || !model)
        return;
    if (FIsAssetOwner)
        AValue->SetIsStandalone(true);
    // When the method returns early above, FAssetRegistered stays false from ReleaseAsset, so an
    // owned asset held without a model is freed by this definition.
    FAssetRegistered = model->RegisterTextureAsset(AValue);
}

// Reports the flips the asset's bitmap has now, not the ones wanted in FFlipping; the two can
// differ until GetAssetBitmapInstance applies them. No asset, or one that is no texture asset,
// gives the empty set.
TTextureFlippings TTextureDef::FlipState() const noexcept
{
    const auto* asset = dynamic_cast<const IZorvaneTextureAsset*>(FAssetRef);
    return asset ? asset->BitmapFlips() : TTextureFlippings();
}

TExtensionDef* TTextureDef::AddExtension(std::string_view AId)
{
    return MakeExtensionList(FExtensions).AddNew(AId);
}

// FExtensions may be null, which counts as having no extensions here, in RemoveExtension and in
// ClearExtensions.
TExtensionDef* TTextureDef::GetExtension(std::string_view AId) const
{
    return FExtensions ? FExtensions->FindExtensionById(AId) : nullptr;
}

void TTextureDef::RemoveExtension(std::string_view AId)
{
    if (TExtensionDef* extension = GetExtension(AId))
        FExtensions->Remove(extension);
}

void TTextureDef::ClearExtensions()
{
    if (FExtensions)
        FExtensions->Clear();
}

TTextureBitmapInstance TTextureDef::GetAssetBitmapInstance(bool ADoClone)
{
    // Having no asset is not an error and yields an empty instance, while an asset of the wrong
    // kind or without a loaded bitmap raises.
    if (!FAssetRef)
        return TTextureBitmapInstance();
    auto* asset = dynamic_cast<IZorvaneTextureAsset*>(FAssetRef);
    if (!asset)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    fmx::TBitmap* bitmap = asset->Bitmap();
    if (!bitmap || bitmap->IsEmpty())
        throw fmx::Exception(
            "failed to request bitmap instance of texture asset - texture was not loaded physically yet");

    // A copy is made on request, and also unasked when the asset is both cached and standalone.
    // This branch returns before the thread check and before the wrap and flip steps, so a copy
    // has the flips the asset's bitmap has at that moment, not those in FFlipping.
    if (ADoClone || (asset->Cached() && asset->IsStandalone())) {
        std::unique_ptr<TZorvaneTextureBitmap> copy = TZorvaneTextureBitmap::Create();
        copy->Assign(bitmap);
        return TTextureBitmapInstance(std::move(copy));
    }

    if (!fmx::TThread::IsMainThread())
        throw fmx::EThread("TTextureDef.GetAssetBitmapInstance: an asset's own bitmap is shared and changed in "
                           "place, on the main thread only");
    // Only this bitmap class takes the wraps; another kind of bitmap still gets the flips below.
    if (auto* textureBitmap = dynamic_cast<TZorvaneTextureBitmap*>(bitmap)) {
        textureBitmap->SetWrapS(FSampler->WrapS());
        textureBitmap->SetWrapT(FSampler->WrapT());
        textureBitmap->SetWrapR(FSampler->WrapR());
    }
    // A flip undoes itself, so the bitmap is one flip away from the wanted state in each
    // direction where it differs from the state it has.
    const TTextureFlippings applied = asset->BitmapFlips();
    // With Vertical applied and Horizontal wanted, both directions differ and both flips run. With
    // Vertical applied and Vertical wanted, neither runs.
    for (auto [flip, apply] : {std::pair{TTextureFlipping::Vertical, &fmx::TBitmap::FlipVertical},
                               std::pair{TTextureFlipping::Horizontal, &fmx::TBitmap::FlipHorizontal}})
        if (applied.Contains(flip) != FFlipping.Contains(flip))
            (bitmap->*apply)();
    // Records the new state, without which the next call would flip the bitmap again. As the
    // bitmap is shared, it follows the definition that asked last, and an instance handed out
    // earlier sees the change too.
    asset->SetBitmapFlips(FFlipping);
    return TTextureBitmapInstance(bitmap);
}

IZorvaneAssetsPackage* TTextureDef::GetAssetsPackage()
{
    if (!FMaterial)
        throw fmx::Exception("failed to get package - material of TTextureDef not assigned");
    IDefinitionModel* model = FMaterial->Model();
    return model ? model->Package() : nullptr;
}

std::int64_t TTextureDef::GetSize() const
{
    std::int64_t size = TCustomDef::GetSize();
    if (FExtensions)
        size += FExtensions->GetSize();
    return size;
}

TJSONObject TTextureDef::ToJSON() const
{
    TJSONObject object = TCustomDef::ToJSON();
    object.AddPair("Channel", static_cast<std::int32_t>(FChannel));
    object.AddPair("Flipping", TextureFlippingsToString(FFlipping));
    object.AddPair("Tiling", PointFToString(FTiling));
    object.AddPair("IsDynamic", FIsDynamic);
    object.AddPair("IgnoreInArray", FIgnoreInArray);
    object.AddPair("Destination",
                   FDestination == fmx::TContextShaderKind::VertexShader ? "VertexShader" : "PixelShader");
    object.AddPair("Sampler", FSampler->ToJSON());
    // A missing asset is written as an explicit null, which FromJSON passes over because it is not
    // an object.
    if (FAssetRef)
        object.AddPair("Asset", FAssetRef->ToJSON());
    else
        object.AddNull("Asset");
    if (FExtensions)
        object.AddPair("Extensions", FExtensions->ToJSON());
    return object;
}

void TTextureDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    FChannel = static_cast<TColorChannelDef>(ReadJSONOrdinal(AValue, "Channel", ColorChannelDefCount, 0));
    FFlipping = StringToTextureFlippings(ReadJSONString(AValue, "Flipping", ""));
    // Model files name the wraps of the texture itself as other tools do ("repeat").
    for (auto [key, setter] :
         {std::pair{"WrapS", &TSamplerDef::SetWrapS}, std::pair{"WrapT", &TSamplerDef::SetWrapT}}) {
        // These wraps go straight into the sampler, before the "Sampler" object is read. A wrap
        // named in that object wins; one it leaves out keeps the value set here.
        const std::string text = ReadJSONString(AValue, key, "");
        if (!text.empty())
            ((*FSampler).*setter)(TextureWrapFromString(text));
    }
    // A missing tiling keeps the current one, while the two flags below go back to false when
    // their keys are missing.
    const std::string tiling = ReadJSONString(AValue, "Tiling", "");
    if (!tiling.empty())
        FTiling = StringToPointF(tiling);
    FIsDynamic = ReadJSONBoolean(AValue, "IsDynamic", false);
    FIgnoreInArray = ReadJSONBoolean(AValue, "IgnoreInArray", false);
    FDestination = fmx::SameText(ReadJSONString(AValue, "Destination", "PixelShader"), "vertexshader")
                       ? fmx::TContextShaderKind::VertexShader
                       : fmx::TContextShaderKind::PixelShader;
    if (const TJSONValue sampler = AValue.Get("Sampler"); sampler.IsObject())
        FSampler->FromJSON(AModel, sampler);
    // Null or a missing key leaves the asset held so far in place.
    if (const TJSONValue asset = AValue.Get("Asset"); asset.IsObject())
        ReadAsset(asset);
    if (const TJSONValue extensions = AValue.Get("Extensions"); extensions.Assigned())
        MakeExtensionList(FExtensions).AppendFromJSON(AModel, extensions);
}

// "Asset": the texture asset's own object.
// - With a package (the material's model comes from one): the asset is looked up by its id in
//   the TEXTURE group of the model's asset, or of the package; when absent an empty asset with
//   that id is added there and reads the object, and its file is imported when it exists, at
//   the name read or else beside the model's file; otherwise the asset only records the name.
// - Without a package: a new asset without group reads the object. An equal asset the model has
//   registered already replaces it; else it becomes this definition's own (standalone and
//   registered with the model; without a model the definition frees it) and records its name,
//   a relative one taken from the model's folder. Nothing is decoded here.
void TTextureDef::ReadAsset(TJSONValue AObject)
{
    // The checks and the package lookup run before ReleaseAsset, so an error raised by them leaves
    // the previous asset untouched.
    if (!HasJSONKey(AObject, "Type"))
        throw fmx::Exception("failed to load asset - type not set");
    const std::string type = ReadJSONText(AObject, "Type", "");
    const std::string qualified = std::string(AssetsManagerUnitName) + "." + std::string(TextureAssetClassName);
    if (type != qualified && type != TextureAssetClassName)
        throw fmx::Exception(fmx::Format("TextureDef contains a not compatible asset: %s", type));
    const fmx::TGUID id = ReadJSONGUID(AObject, "Id", fmx::TGUID::Empty());
    // This raises when the definition has no material, so an "Asset" object can be read only after
    // a material is assigned.
    IZorvaneAssetsPackage* package = GetAssetsPackage();
    IDefinitionModel* model = MaterialModel();
    constexpr std::int32_t TextureGroup = 1;

    // The asset held so far goes first, under the ownership it was held with.
    ReleaseAsset();
    if (package) {
        // The model cannot be null here, because GetAssetsPackage returns a package only through
        // the material's model.
        IZorvaneAsset* owner = model->Asset();
        // An asset found in or added to the package belongs to the package, never to us.
        FIsAssetOwner = false;
        // A found asset is used as it is: the JSON object is not read into it and its file is not
        // imported again.
        if (IZorvaneAsset* found = package->GetOwnerAssetFromId(owner, TextureGroup, id)) {
            SetAssetRef(found);
            return;
        }
        IZorvaneAssetsGroup* group = owner ? owner->GetSubGroup(TextureGroup) : package->GetGroup(TextureGroup);
        // The addition's handlers may free the package: the model's read ends there.
        const TPackageWatch packageLife(package);
        IZorvaneAsset* asset = group ? group->AddEmptyAsset(id) : nullptr;
        packageLife.Check();
        SetAssetRef(asset);
        // Without a group, or when the group adds nothing, the definition ends up with no asset
        // and no error is raised.
        if (!asset)
            return;
        asset->FromJSON(AObject);
        std::string name = asset->Filename();
        // Only the bare file name is kept for the second try. With a model in "models/car", a
        // missing "art/wood.png" is looked for as "models/car/wood.png".
        if (!fmx::FileExists(name))
            name = fmx::IncludeTrailingPathDelimiter(fmx::ExtractFilePath(model->Filename())) +
                   std::string(fmx::ExtractFileName(name));
        // If neither file exists, the name passed on below is the one beside the model's file, not
        // the one read.
        if (fmx::FileExists(name))
            asset->ImportFromFile(name, {});
        else
            asset->ImportFromStream(name, nullptr, {});
        return;
    }

    TAssetPtr<IZorvaneTextureAsset> created = CreateTextureAsset();
    created->FromJSON(AObject);
    // The new asset serves only for the comparison when an equal one is found. The fields are then
    // set directly, since SetAssetRef would register the found asset once more.
    if (IZorvaneAsset* registered = model ? model->TryGetTextureAsset(created.get()) : nullptr) {
        FIsAssetOwner = false;
        FAssetRef = registered;
        FAssetRegistered = true;
        return;
    }
    // Must be set before SetAssetRef, which reads it to decide whether to mark the asset
    // standalone.
    FIsAssetOwner = true;
    // The pointer is taken first because release() empties the smart pointer, and the asset is
    // still needed below.
    IZorvaneTextureAsset* asset = created.get();
    SetAssetRef(created.release());
    std::string name = asset->Filename();
    // Unlike in the package branch, subfolders are kept: "tex/wood.png" for a model in
    // "models/car" becomes "models/car/tex/wood.png". Without a model the name stays as read.
    if (model && fmx::IsRelativePath(fmx::ExtractFilePath(name)))
        name = fmx::IncludeTrailingPathDelimiter(fmx::ExtractFilePath(model->Filename())) + name;
    asset->ImportFromStream(name, nullptr, {});
}

} // namespace zorvane
