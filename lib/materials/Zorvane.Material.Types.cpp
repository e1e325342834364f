/*
 * Supplies the starting shader values and the two kinds of slot that hold a material's images. A
 * bitmap slot owns a bitmap and keeps its settings beside it: setters write the settings, bring
 * the bitmap in line within one setup and then tell the pool, whose OnUpdate handler gets the
 * slot. A texture slot holds the texture with a copy of the same settings and is filled from a
 * bitmap slot through AssignTo. Bitmap slots also exchange their settings with texture
 * definitions. Since the handler may free the slot, telling the pool comes last in a setter.
 */
#include "Zorvane.Material.Types.h"

#include "Fmx.Context3D.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.DefTypes.Texture.h"

namespace zorvane {

// ---- "ShaderData" ------------------------------------------------------------------------

TZorvaneShaderData TZorvaneShaderData::Create()
{
    // These are starting values that a material may replace, as the PBR material does with
    // ShadingModel.
    TZorvaneShaderData data;
    data.ShadingModel = 2;
    data.ShadingIntensity = 1.0f;
    data.Brightness = 1.0f;
    data.ViewSize = TVector3D(0, 0, 1.0f, 1000.0f);
    // Fills the nested material block in place.
    DefaultShaderMaterial(data.Material);
    data.FogMode = 3;
    // Density and the start and end distances are all given a value, so none is left unset
    // whichever fog mode is chosen later.
    data.FogDensity = 0.001f;
    data.FogStart = 100.0f;
    data.FogEnd = 500.0f;
    data.FogColor = TAlphaColorF(0, 0, 0, 1);
    return data;
}

// ---- Bitmap slots --------------------------------------------------------------------------

namespace {

// The bitmap's settings change inside one setup, so its CPU copy follows them once.
template <class TChange>
void InSetup(TZorvaneTextureBitmap& ABitmap, TChange&& AChange)
{
    ABitmap.BeginSetup();
    // The guard ends the setup even when the change throws, so begin and end stay paired.
    const fmx::TFinally endSetup([&] { ABitmap.EndSetup(); });
    AChange(ABitmap);
}

// Serves the wrapping call with a single mode, where 2D arrays take the third direction as well.
bool IsVolumeOrArray(TZorvaneTextureKind AKind) noexcept
{
    return AKind == TZorvaneTextureKind::Texture3D || AKind == TZorvaneTextureKind::ImageTexture3D ||
           AKind == TZorvaneTextureKind::Array2D;
}

// Serves the wrapping call with three modes; unlike IsVolumeOrArray it leaves 2D arrays out.
bool IsVolume(TZorvaneTextureKind AKind) noexcept
{
    return AKind == TZorvaneTextureKind::Texture3D || AKind == TZorvaneTextureKind::ImageTexture3D;
}

} // namespace

FMX_IMPLEMENT_CLASS(TZorvaneBitmapPoolEntry, "Zorvane.Material.Types")
{
    using E = TZorvaneBitmapPoolEntry;
    b.Property("Name", &E::Name, &E::SetName).NoDefault();
    b.Property("TilingX", &E::TilingX, &E::SetTilingX).Default(1.0f);
    b.Property("TilingY", &E::TilingY, &E::SetTilingY).Default(1.0f);
    b.Property("IsDynamic", &E::IsDynamic, &E::SetIsDynamic);
    b.Property("IgnoreInArray", &E::IgnoreInArray, &E::SetIgnoreInArray);
    b.Property("ShaderKind", &E::ShaderKind, &E::SetShaderKind).Default(fmx::TContextShaderKind::PixelShader);
    b.Property("TextureKind", &E::TextureKind, &E::SetTextureKind);
    // Set before Format on purpose: SetInternalFormat may adjust the format, so a reader going in
    // this order still ends with the Format that was stored.
    b.Property("InternalFormat", &E::InternalFormat, &E::SetInternalFormat).Default(TPixelFormatEx::RGBA8);
    b.Property("Format", &E::Format, &E::SetFormat).Default(TPixelFormatEx::BGRA);
    b.Property("DataType", &E::DataType, &E::SetDataType).Default(TZorvaneTextureDataType::dtUnsignedByte);
    b.Property("WrapS", &E::WrapS, &E::SetWrapS);
    b.Property("WrapT", &E::WrapT, &E::SetWrapT);
    b.Property("WrapR", &E::WrapR, &E::SetWrapR);
    b.Property("MinFilter", &E::MinFilter, &E::SetMinFilter).Default(fmx::TTextureFilter::Linear);
    b.Property("MagFilter", &E::MagFilter, &E::SetMagFilter).Default(fmx::TTextureFilter::Linear);
    b.Property("BorderColor", &E::BorderColor, &E::SetBorderColor).Type(fmx::AlphaColorTypeInfo());
    b.Property("ProtectFormatSettings", &E::ProtectFormatSettings, &E::SetProtectFormatSettings);
    // The pixels go with the form as the bitmap holds them (its "Pixels"): a textured source
    // reads back textured without its picture files.
    b.Property("Bitmap", &E::Bitmap, &E::SetBitmap);
}

TZorvaneBitmapPoolEntry::TZorvaneBitmapPoolEntry(fmx::TCollection* ACollection)
    : TCollectionItem(ACollection), FBitmap(TZorvaneTextureBitmap::Create())
{
    // Runs before the change event is hooked up, so bringing the new bitmap in line sends no
    // notice from a half-built slot.
    PassFormatsToBitmap();
    // Captures this slot, which is why the destructor has to unhook it.
    FBitmap->OnChange = [this](fmx::TBitmap&) { NotifyPoolUpdate(); };
}

TZorvaneBitmapPoolEntry::~TZorvaneBitmapPoolEntry()
{
    // The handler points back at this slot; clearing it keeps a late change of the bitmap from
    // calling into a slot being destroyed.
    if (FBitmap)
        FBitmap->OnChange = nullptr;
}

void TZorvaneBitmapPoolEntry::AfterConstruction()
{
    TCollectionItem::AfterConstruction();
    // The constructor tells the pool nothing, so this is where a finished slot announces itself.
    NotifyPoolUpdate();
}

void TZorvaneBitmapPoolEntry::NotifyPoolUpdate()
{
    auto* pool = dynamic_cast<TZorvaneBitmapPool*>(Collection());
    // A slot outside a bitmap pool, or in a pool without a handler, changes quietly.
    if (!pool || !pool->OnUpdate())
        return;
    // A copy: the handler may free the pool (this entry with it) or replace itself. Every caller
    // tells the pool last and touches nothing after it.
    const fmx::TNotifyEvent handler = pool->OnUpdate();
    // The slot itself is the sender, so the handler can tell which one changed.
    handler(this);
}

void TZorvaneBitmapPoolEntry::SetName(const std::string& AValue)
{
    FName = AValue;
    NotifyPoolUpdate();
}

void TZorvaneBitmapPoolEntry::SetTiling(const fmx::TPointF& AValue)
{
    FTiling = AValue;
    NotifyPoolUpdate();
}

// Copies the kind and the three format fields from the settings to the bitmap. The settings are
// the master copy, so a setter must write them before calling this. Wrapping, filters and border
// colour are passed on elsewhere.
void TZorvaneBitmapPoolEntry::PassFormatsToBitmap()
{
    InSetup(*FBitmap, [this](TZorvaneTextureBitmap& ABitmap) {
        ABitmap.SetKind(FSettings.TextureKind);
        ABitmap.SetComponents(FSettings.InternalFormat);
        ABitmap.SetFormat(FSettings.Format);
        ABitmap.SetDataType(FSettings.DataType);
    });
}

void TZorvaneBitmapPoolEntry::SetTextureKind(TZorvaneTextureKind AValue)
{
    FSettings.TextureKind = AValue;
    PassFormatsToBitmap();
    NotifyPoolUpdate();
}

void TZorvaneBitmapPoolEntry::SetInternalFormat(TPixelFormatEx AValue)
{
    FSettings.InternalFormat = AValue;
    // The present format is fitted to the new internal one, so the pair that reaches the bitmap
    // belongs together.
    FSettings.Format = TPixelFormatExHelper::CompatibleFormat(AValue, FSettings.Format);
    PassFormatsToBitmap();
    NotifyPoolUpdate();
}

void TZorvaneBitmapPoolEntry::SetFormat(TPixelFormatEx AValue)
{
    // Taken as given: the internal format does not follow, so set that one first when both change.
    FSettings.Format = AValue;
    PassFormatsToBitmap();
    NotifyPoolUpdate();
}

void TZorvaneBitmapPoolEntry::SetDataType(TZorvaneTextureDataType AValue)
{
    FSettings.DataType = AValue;
    PassFormatsToBitmap();
    NotifyPoolUpdate();
}

void TZorvaneBitmapPoolEntry::SetWrap(std::size_t AIndex, TZorvaneTextureWrap AValue)
{
    // Index 0 is S, 1 is T and 2 is R; the index is not checked, so callers must stay in that
    // range. R is passed on whatever the texture kind, unlike in SetTextureWrapping.
    FSettings.Wrapping[AIndex] = AValue;
    InSetup(*FBitmap, [AIndex, AValue](TZorvaneTextureBitmap& ABitmap) {
        if (AIndex == 0)
            ABitmap.SetWrapS(AValue);
        else if (AIndex == 1)
            ABitmap.SetWrapT(AValue);
        else
            ABitmap.SetWrapR(AValue);
    });
    NotifyPoolUpdate();
}

void TZorvaneBitmapPoolEntry::SetFilter(std::size_t AIndex, fmx::TTextureFilter AValue)
{
    // Index 0 is the minifying filter and 1 the magnifying one; other values are not allowed.
    FSettings.MinMagFilter[AIndex] = AValue;
    InSetup(*FBitmap, [AIndex, AValue](TZorvaneTextureBitmap& ABitmap) {
        if (AIndex == 0)
            ABitmap.SetMinFilter(AValue);
        else
            ABitmap.SetMagFilter(AValue);
    });
    NotifyPoolUpdate();
}

void TZorvaneBitmapPoolEntry::SetBorderColor(fmx::TAlphaColor AValue)
{
    // The settings keep the colour as floats, widened from the 8-bit value given.
    FSettings.BorderColor = fmx::TAlphaColorF::Create(AValue);
    InSetup(*FBitmap, [this](TZorvaneTextureBitmap& ABitmap) { ABitmap.SetBorderColor(FSettings.BorderColor); });
    NotifyPoolUpdate();
}

void TZorvaneBitmapPoolEntry::SetBitmap(TZorvaneTextureBitmap* AValue)
{
    // The owned bitmap's change event tells the pool.
    FBitmap->Assign(AValue);
}

void TZorvaneBitmapPoolEntry::GetPixelFormat(TPixelFormatEx& AInternalFormat, TPixelFormatEx& AFormat,
                                             TZorvaneTextureDataType& ADataType) const
{
    AInternalFormat = FSettings.InternalFormat;
    AFormat = FSettings.Format;
    ADataType = FSettings.DataType;
}

bool TZorvaneBitmapPoolEntry::HasPixelFormat(TPixelFormatEx AInternalFormat, TPixelFormatEx AFormat,
                                             TZorvaneTextureDataType ADataType) const
{
    // An empty bitmap never counts as a match, so a slot without pixels takes the format even when
    // the settings already agree. The texture kind and the protection flag are not compared.
    return !FBitmap->IsEmpty() && FSettings.InternalFormat == AInternalFormat && FSettings.Format == AFormat &&
           FSettings.DataType == ADataType;
}

void TZorvaneBitmapPoolEntry::SetPixelFormat(TZorvaneTextureKind AKind, TPixelFormatEx AInternalFormat,
                                             TPixelFormatEx AFormat, TZorvaneTextureDataType ADataType,
                                             bool AProtectFormatSettings)
{
    // With pixels present in the same format there is nothing to redo, and the pool is not
    // bothered.
    if (HasPixelFormat(AInternalFormat, AFormat, ADataType))
        return;
    // Writes the settings first, as the setup below reads them back from there.
    SetPixelFormatNoUpdate(AKind, AInternalFormat, AFormat, ADataType, AProtectFormatSettings);
    // PassFormatsToBitmap would not do here, because the protection flag must go along, ahead of
    // the formats.
    InSetup(*FBitmap, [this](TZorvaneTextureBitmap& ABitmap) {
        ABitmap.SetKind(FSettings.TextureKind);
        ABitmap.SetProtectFormatSettings(FProtectFormatSettings);
        ABitmap.SetComponents(FSettings.InternalFormat);
        ABitmap.SetFormat(FSettings.Format);
        ABitmap.SetDataType(FSettings.DataType);
    });
    NotifyPoolUpdate();
}

void TZorvaneBitmapPoolEntry::SetPixelFormatNoUpdate(TZorvaneTextureKind AKind, TPixelFormatEx AInternalFormat,
                                                     TPixelFormatEx AFormat, TZorvaneTextureDataType ADataType,
                                                     bool AProtectFormatSettings)
{
    // Repeated here because this method can also be called on its own. It changes the settings and
    // the flag but neither the bitmap nor the pool, so bringing those in line is left to the
    // caller.
    if (HasPixelFormat(AInternalFormat, AFormat, ADataType))
        return;
    FSettings.TextureKind = AKind;
    FSettings.InternalFormat = AInternalFormat;
    FSettings.Format = AFormat;
    FSettings.DataType = ADataType;
    FProtectFormatSettings = AProtectFormatSettings;
}

void TZorvaneBitmapPoolEntry::SetTextureWrapping(TZorvaneTextureWrap AMode)
{
    // All three modes are recorded, even when R is not passed to the bitmap below. Neither
    // wrapping call tells the pool itself.
    FSettings.Wrapping = {AMode, AMode, AMode};
    InSetup(*FBitmap, [this, AMode](TZorvaneTextureBitmap& ABitmap) {
        ABitmap.SetWrapS(AMode);
        ABitmap.SetWrapT(AMode);
        if (IsVolumeOrArray(FSettings.TextureKind))
            ABitmap.SetWrapR(AMode);
    });
}

void TZorvaneBitmapPoolEntry::SetTextureWrapping(TZorvaneTextureWrap AWrapS, TZorvaneTextureWrap AWrapT,
                                                 TZorvaneTextureWrap AWrapR)
{
    FSettings.Wrapping = {AWrapS, AWrapT, AWrapR};
    InSetup(*FBitmap, [this](TZorvaneTextureBitmap& ABitmap) {
        ABitmap.SetWrapS(FSettings.Wrapping[0]);
        ABitmap.SetWrapT(FSettings.Wrapping[1]);
        // For other kinds the R mode stays in the settings, where StoreToDefinition still finds
        // it.
        if (IsVolume(FSettings.TextureKind))
            ABitmap.SetWrapR(FSettings.Wrapping[2]);
    });
}

void TZorvaneBitmapPoolEntry::SetTextureMinMagFilter(fmx::TTextureFilter AMin, fmx::TTextureFilter AMag)
{
    // Like the wrapping calls, this sends no notice of its own; a caller that needs one has to
    // send it.
    FSettings.MinMagFilter = {AMin, AMag};
    InSetup(*FBitmap, [AMin, AMag](TZorvaneTextureBitmap& ABitmap) {
        ABitmap.SetMinFilter(AMin);
        ABitmap.SetMagFilter(AMag);
    });
}

void TZorvaneBitmapPoolEntry::SetExtendedProperties(TZorvaneTextureWrap AWrapS, TZorvaneTextureWrap AWrapT,
                                                    TZorvaneTextureWrap AWrapR, fmx::TTextureFilter AMin,
                                                    fmx::TTextureFilter AMag, fmx::TAlphaColor ABorderColor,
                                                    fmx::TTextureStyles AStyles)
{
    SetTextureWrapping(AWrapS, AWrapT, AWrapR);
    SetTextureMinMagFilter(AMin, AMag);
    FSettings.BorderColor = fmx::TAlphaColorF::Create(ABorderColor);
    // The style goes to the bitmap alone; this method puts no copy of it into the settings.
    InSetup(*FBitmap, [this, AStyles](TZorvaneTextureBitmap& ABitmap) {
        ABitmap.SetBorderColor(FSettings.BorderColor);
        ABitmap.SetStyle(AStyles);
    });
}

void TZorvaneBitmapPoolEntry::StoreToDefinition(TTextureDef* ADef) const
{
    if (!ADef)
        return;
    // Tiling, flags and sampler settings are written, but neither the slot's name nor its pixels.
    ADef->SetTiling(FTiling);
    ADef->SetIsDynamic(FSettings.IsDynamic);
    ADef->SetIgnoreInArray(FSettings.IgnoreInArray);
    ADef->SetDestination(FSettings.ShaderKind);
    // The sampler belongs to the definition, so the calls below write straight into it.
    TSamplerDef* sampler = &ADef->Sampler();
    sampler->SetTextureKind(FSettings.TextureKind);
    sampler->SetInternalFormat(FSettings.InternalFormat);
    sampler->SetFormat(FSettings.Format);
    sampler->SetDataType(FSettings.DataType);
    sampler->SetWrapS(FSettings.Wrapping[0]);
    sampler->SetWrapT(FSettings.Wrapping[1]);
    sampler->SetWrapR(FSettings.Wrapping[2]);
    sampler->SetMinFilter(FSettings.MinMagFilter[0]);
    sampler->SetMagFilter(FSettings.MinMagFilter[1]);
    // Through the 8-bit colour, as the property reads it.
    sampler->SetBorderColor(fmx::TAlphaColorF::Create(BorderColor()));
}

void TZorvaneBitmapPoolEntry::LoadFromDefinition(TTextureDef* ADef)
{
    if (!ADef)
        return;
    // Without an image the slot keeps the pixels it has, and the sampler settings below are still
    // taken over.
    if (const TTextureBitmapInstance image = ADef->GetAssetBitmapInstance(false)) {
        // The pixels only, as the bitmap properties hand them over: the slot keeps its own
        // formats rather than those of the asset's bitmap.
        fmx::TBitmap pixels;
        pixels.Assign(image.Bitmap());
        FBitmap->Assign(&pixels);
    }
    // Wrapping, filters and border colour are read from the sampler; its kind and formats are not,
    // so the slot's own kind decides whether R reaches the bitmap.
    const TSamplerDef& sampler = ADef->Sampler();
    FTiling = ADef->Tiling();
    SetTextureWrapping(sampler.WrapS(), sampler.WrapT(), sampler.WrapR());
    SetTextureMinMagFilter(sampler.MinFilter(), sampler.MagFilter());
    // Comes last because, unlike the two calls above, it tells the pool, and the handler then
    // finds tiling, wrapping and filters in place.
    SetBorderColor(sampler.BorderColor().ToAlphaColor());
}

void TZorvaneBitmapPoolEntry::AssignTo(fmx::TPersistent* Dest)
{
    // The fields are written directly, as a texture slot has no bitmap to bring in line.
    if (auto* texture = dynamic_cast<TZorvaneTexturePoolEntry*>(Dest)) {
        texture->FName = FName;
        texture->FTiling = FTiling;
        // Without a context class there is no GPU to make a texture on.
        texture->FTexture =
            fmx::TContextManager::FindDefaultContextClass() ? FBitmap->Texture() : FBitmap->CurrentTexture();
        // Replaces the empty formats a new texture slot starts with.
        texture->FSettings = FSettings;
        return;
    }
    if (auto* bitmap = dynamic_cast<TZorvaneBitmapPoolEntry*>(Dest)) {
        bitmap->FName = FName;
        bitmap->FTiling = FTiling;
        // The settings first: the bitmap's change tells the material, which takes the slot's
        // stage and formats into its texture pool then.
        bitmap->FSettings = FSettings;
        bitmap->FProtectFormatSettings = FProtectFormatSettings;
        // Stands in for an explicit notice: the target's own change event fires from here, so
        // nothing may be written to the target after it.
        bitmap->FBitmap->Assign(FBitmap.get());
        return;
    }
    // Other targets are left to the inherited handling.
    TCollectionItem::AssignTo(Dest);
}

FMX_IMPLEMENT_CLASS(TZorvaneBitmapPool, "Zorvane.Material.Types")
{
    b.Property("DeclareAsArray", &TZorvaneBitmapPool::DeclareAsArray, &TZorvaneBitmapPool::SetDeclareAsArray);
    b.Property("OnUpdate", &TZorvaneBitmapPool::OnUpdate, &TZorvaneBitmapPool::SetOnUpdate);
}

// Fixes the item class, which is what makes the static cast in Item valid.
TZorvaneBitmapPool::TZorvaneBitmapPool(fmx::TPersistent* AOwner)
    : TOwnedCollection(AOwner, TZorvaneBitmapPoolEntry::StaticClass())
{
}

TZorvaneBitmapPoolEntry* TZorvaneBitmapPool::Item(std::int32_t AIndex) const
{
    return static_cast<TZorvaneBitmapPoolEntry*>(Items(AIndex));
}

void TZorvaneBitmapPool::Assign(fmx::TPersistent* Source)
{
    // Copied before the items, because their changes can call OnUpdate and its handler should
    // already see the new flag. A source of another class leaves the flag as it is.
    if (auto* pool = dynamic_cast<TZorvaneBitmapPool*>(Source))
        FDeclareAsArray = pool->FDeclareAsArray;
    TOwnedCollection::Assign(Source);
}

// ---- Texture slots -------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneTexturePoolEntry, "Zorvane.Material.Types")
{
    using E = TZorvaneTexturePoolEntry;
    b.Property("Tiling", &E::Tiling, &E::SetTiling);
    b.Property("Texture", &E::Texture, &E::SetTexture);
    b.Property("IsDynamic", &E::IsDynamic, &E::SetIsDynamic);
    b.Property("IgnoreInArray", &E::IgnoreInArray, &E::SetIgnoreInArray);
    b.Property("ShaderKind", &E::ShaderKind, &E::SetShaderKind).Default(fmx::TContextShaderKind::PixelShader);
}

// Until a slot is copied in: no formats.
TZorvaneTexturePoolEntry::TZorvaneTexturePoolEntry(fmx::TCollection* ACollection)
    : TCollectionItem(ACollection),
      TZorvaneSlotSettingsHolder(TZorvaneSlotSettings{.InternalFormat = TPixelFormatEx::None,
                                                      .Format = TPixelFormatEx::None,
                                                      .DataType = TZorvaneTextureDataType::dtByte})
{
}

void TZorvaneTexturePoolEntry::SetPixelFormat(TZorvaneTextureKind AKind, TPixelFormatEx AInternalFormat,
                                              TPixelFormatEx AFormat, TZorvaneTextureDataType ADataType)
{
    // Records the formats only; the texture held by the slot is not touched.
    FSettings.TextureKind = AKind;
    FSettings.InternalFormat = AInternalFormat;
    FSettings.Format = AFormat;
    FSettings.DataType = ADataType;
}

void TZorvaneTexturePoolEntry::Assign(fmx::TPersistent* Source)
{
    // Handles texture slot to texture slot. A bitmap slot as source goes on to the inherited
    // Assign, which by the usual convention asks the source's AssignTo, where that case is filled
    // in.
    if (auto* texture = dynamic_cast<TZorvaneTexturePoolEntry*>(Source)) {
        FName = texture->FName;
        FTiling = texture->FTiling;
        // Both slots then refer to the same texture; no pixels are duplicated.
        FTexture = texture->FTexture;
        FSettings = texture->FSettings;
        return;
    }
    TCollectionItem::Assign(Source);
}

FMX_IMPLEMENT_CLASS(TZorvaneTexturePool, "Zorvane.Material.Types") {}

// As in the bitmap pool, the fixed item class is what Item relies on for its cast.
TZorvaneTexturePool::TZorvaneTexturePool(fmx::TPersistent* AOwner)
    : TOwnedCollection(AOwner, TZorvaneTexturePoolEntry::StaticClass())
{
}

TZorvaneTexturePoolEntry* TZorvaneTexturePool::Item(std::int32_t AIndex) const
{
    return static_cast<TZorvaneTexturePoolEntry*>(Items(AIndex));
}

std::int32_t TZorvaneTexturePool::IndexOfTexture(const fmx::TTexture* ATexture) const
{
    // Compares by identity, not by content, and the first match wins when slots share a texture.
    // Null finds the first slot that has no texture.
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Item(i)->Texture() == ATexture)
            return i;
    return -1;
}

} // namespace zorvane
