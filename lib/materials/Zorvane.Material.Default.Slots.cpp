// The default source's slots: the bitmap pool, the default slots its switches allow, and the
// Texture-like properties over them.

#include "Zorvane.Material.Default.h"

#include "Fmx.Format.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Log.h"
#include "Fmx.ScopeGuard.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace zorvane {

void TZorvaneDefaultMaterialSource::CreateBitmapPool()
{
    if (FBitmaps)
        return;
    FBitmaps = fmx::MakeObject<TZorvaneBitmapPool>(this);
    FBitmaps->SetOnUpdate(fmx::TNotifyEvent(this, &TZorvaneDefaultMaterialSource::BitmapPoolChanged));
}

void TZorvaneDefaultMaterialSource::BitmapPoolChanged(fmx::TObject*)
{
    UpdateMaterialTextures();
}

void TZorvaneDefaultMaterialSource::SetBitmaps(TZorvaneBitmapPool* AValue)
{
    CreateBitmapPool();
    if (AValue != FBitmaps.get())
        FBitmaps->Assign(AValue);
}

bool TZorvaneDefaultMaterialSource::MaterialSwitchChanged(TZorvaneDefaultMaterial& AMaterial)
{
    // While the material is being made, and while the form is read, the source adds its slots
    // once the material (or the whole form) is there.
    if (Material() != &AMaterial || IsLoading() || IsDestroying())
        return false;
    if (!AMaterial.UpdateAllowedTextures())
        return false;
    RefreshDefaultBitmaps();
    return true;
}

void TZorvaneDefaultMaterialSource::DoUpdateDefaultBitmaps()
{
    if (!Material())
        return;
    DefaultMaterial().UpdateAllowedTextures();
    RefreshDefaultBitmaps();
}

void KeepDefaultSlot(std::vector<TZorvaneDefaultSlot>& ASlots, TZorvaneDefaultSlot ASlot, bool AFirst)
{
    std::erase_if(ASlots, [&](const TZorvaneDefaultSlot& ASlot_) { return ASlot_.Name == ASlot.Name; });
    ASlots.insert(AFirst ? ASlots.begin() : ASlots.end(), std::move(ASlot));
}

void TZorvaneDefaultMaterialSource::AddDefaultSlots(std::vector<TZorvaneDefaultSlot>& ASlots) const
{
    const TZorvaneDefaultMaterial& material = DefaultMaterial();
    using F = TPixelFormatEx;
    using K = TZorvaneTextureKind;
    constexpr auto pixel = fmx::TContextShaderKind::PixelShader;
    ASlots.insert(
        ASlots.end(),
        {{"Texture0", material.AllowTexture0(), F::BGRA, K::Texture2D, pixel, false, true, false},
         {"NormalMapTexture", material.AllowNormalMapTexture(), F::RGBA, K::Texture2D, pixel, false, true, true},
         {"DisplacementMapTexture", material.AllowDisplacementMapTexture(), F::RGBA, K::Texture2D,
          fmx::TContextShaderKind::VertexShader, false, true, true},
         {"DepthTexture", material.AllowDepthTexture(), F::BGRA, K::Texture2D, pixel, true, false, true},
         {"ReflectionTexture", material.AllowReflectionTexture(), F::RGBA, K::Texture2D, pixel, true, false, true},
         {"RefractionTexture", material.AllowRefractionTexture(), F::RGBA, K::Texture2D, pixel, true, false, true},
         {"EnvironmentTexture", material.AllowEnvironmentTexture(), F::RGBA, K::CubeMap, pixel, true, false, true}});
    for (std::int32_t i = 0; i < MaxShadowMaps; ++i)
        ASlots.push_back({fmx::Format("%s%d", ShadowMapInputPrefix, i), material.AllowShadowMapTexture(), F::RGBA,
                          K::Texture2D, pixel, true, false, true});
    // The maps only some define combinations sample, with the format settings the variants
    // that always have them give them.
    ASlots.insert(
        ASlots.end(),
        {{"POMTexture", material.AllowPOMTexture(), F::RGBA, K::Texture2D, pixel, false, true, true},
         {"MetalnessTexture", material.AllowMetalnessTexture(), F::BGRA, K::Texture2D, pixel, false, true, false},
         {"RoughnessTexture", material.AllowRoughnessTexture(), F::BGRA, K::Texture2D, pixel, false, true, false},
         {"AmbientOcclusionTexture", material.AllowAmbientOcclusionTexture(), F::BGRA, K::Texture2D, pixel, false, true,
          false},
         {"EmissiveTexture", material.AllowEmissiveTexture(), F::BGRA, K::Texture2D, pixel, false, true, false},
         {"SpecularMapTexture", material.AllowSpecularMapTexture(), F::BGRA, K::Texture2D, pixel, false, true, true}});
}

void TZorvaneDefaultMaterialSource::RefreshDefaultBitmaps()
{
    if (!Material())
        return;
    using F = TPixelFormatEx;
    std::vector<TZorvaneDefaultSlot> slots;
    AddDefaultSlots(slots);

    // Room first: slots that do not fit change nothing (the switch that asked for them is
    // refused whole); slots that go make room before slots that come.
    std::int32_t count = FBitmaps ? FBitmaps->Count() : 0;
    bool adding = false;
    for (const TZorvaneDefaultSlot& slot : slots) {
        const bool present = FindBitmapEntryByName(slot.Name) != nullptr;
        adding = adding || (slot.Allowed && !present);
        count += slot.Allowed && !present ? 1 : (!slot.Allowed && present ? -1 : 0);
    }
    if (adding && count > MaxPoolTextures)
        throw fmx::Exception(fmx::Format(SPoolLimitReached, MaxPoolTextures));

    // One rebuild for all of them, at the end. The pool's handler hears of each slot added: it
    // may free this source or its form, and the refresh ends there.
    const fmx::TEventWatch self(this);
    {
        FUpdatingSlots = true;
        const fmx::TFinally updated([&] {
            if (self.ObjectAlive())
                FUpdatingSlots = false;
        });
        for (const TZorvaneDefaultSlot& slot : slots)
            if (!slot.Allowed)
                RemoveBitmapEntry(slot.Name);
        for (const TZorvaneDefaultSlot& slot : slots)
            if (slot.Allowed && self.Survived())
                AddBitmapEntry(slot.Name, F::RGBA8, slot.Format, TZorvaneTextureDataType::dtUnsignedByte, slot.Dynamic,
                               slot.IgnoreInArray, slot.Protect, slot.Stage, slot.Kind);
    }
    if (self.Survived())
        UpdateMaterialTextures();
}

TZorvaneBitmapPoolEntry*
TZorvaneDefaultMaterialSource::AddBitmapEntry(const std::string& AName, TPixelFormatEx AInternalFormat,
                                              TPixelFormatEx AFormat, TZorvaneTextureDataType ADataType,
                                              bool AIsDynamic, bool AIgnoreInArray, bool AProtectFormatSettings,
                                              fmx::TContextShaderKind AShaderKind, TZorvaneTextureKind AKind)
{
    CreateBitmapPool();
    TZorvaneBitmapPoolEntry* entry = AName.empty() ? nullptr : FindBitmapEntryByName(AName);
    if (entry && entry->TextureKind() != AKind) {
        RemoveBitmapEntry(AName);
        entry = nullptr;
    }
    if (!entry) {
        // Only a new slot counts against the limit: a slot that is there is found in a full
        // pool too.
        if (FBitmaps->Count() >= MaxPoolTextures)
            throw fmx::Exception(fmx::Format(SPoolLimitReached, MaxPoolTextures));
        if (AName.empty())
            throw fmx::Exception(SNoEntryName);
        // The pool's handler hears of the new slot and of its name: it may free the slot, this
        // source or its form, and nothing of them is touched then (no slot is answered).
        const fmx::TEventWatch self(this);
        fmx::TCollectionItem* const item = FBitmaps->Add();
        const fmx::TLifeWatch added(item);
        if (!self.Survived() || !added.Alive())
            return nullptr;
        entry = static_cast<TZorvaneBitmapPoolEntry*>(item);
        entry->SetName(AName);
        if (!self.Survived() || !added.Alive())
            return nullptr;
    }
    entry->SetIsDynamic(AIsDynamic);
    entry->SetIgnoreInArray(AIgnoreInArray);
    entry->SetShaderKind(AShaderKind);
    // The last step: the pool's handler hears of it.
    entry->SetPixelFormat(AKind, AInternalFormat, AFormat, ADataType, AProtectFormatSettings);
    return entry;
}

void TZorvaneDefaultMaterialSource::RemoveBitmapEntry(std::string_view AName)
{
    if (!FBitmaps)
        return;
    for (std::int32_t i = 0; i < FBitmaps->Count(); ++i)
        if (FBitmaps->Item(i)->Name() == AName) {
            FBitmaps->Delete(i);
            // The material's pool is made again from the slots (its entries hold no name of
            // their own to find by, only textures, which empty slots do not have).
            UpdateMaterialTextures();
            return;
        }
}

void TZorvaneDefaultMaterialSource::UpdateMaterialTextures()
{
    if (FUpdatingSlots || IsLoading() || !Material())
        return;
    TZorvaneDefaultMaterial& material = DefaultMaterial();
    if (!material.Textures())
        return;
    CreateBitmapPool();
    material.CopyTexturePool(FBitmaps.get());
    material.Changed();
}

TZorvaneBitmapPoolEntry* TZorvaneDefaultMaterialSource::FindBitmapEntryByName(std::string_view AName) const
{
    if (!FBitmaps)
        return nullptr;
    for (std::int32_t i = 0; i < FBitmaps->Count(); ++i)
        if (FBitmaps->Item(i)->Name() == AName)
            return FBitmaps->Item(i);
    return nullptr;
}

TZorvaneTextureBitmap* TZorvaneDefaultMaterialSource::FindBitmapByName(std::string_view AName) const
{
    TZorvaneBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
    return entry ? entry->Bitmap() : nullptr;
}

fmx::TPointF TZorvaneDefaultMaterialSource::GetTextureTiling(std::int32_t AIndex) const
{
    return FBitmaps ? FBitmaps->Item(AIndex)->Tiling() : fmx::TPointF(0, 0);
}

void TZorvaneDefaultMaterialSource::SetTextureTiling(std::int32_t AIndex, const fmx::TPointF& AValue)
{
    if (!FBitmaps)
        return;
    FBitmaps->Item(AIndex)->SetTiling(AValue);
    UpdateMaterialTextures();
}

fmx::TBitmap* TZorvaneDefaultMaterialSource::NamedSlotBitmap(std::string_view AName, std::string_view AProperty) const
{
    if (TZorvaneTextureBitmap* bitmap = FindBitmapByName(AName))
        return bitmap;
    if (IsDesigning())
        return nullptr;
    throw fmx::Exception(fmx::Format(SNotActivated, AProperty));
}

fmx::TBitmap* TZorvaneDefaultMaterialSource::Texture() const
{
    return SlotBitmap("Texture0");
}

void TZorvaneDefaultMaterialSource::SetTexture(fmx::TBitmap* AValue)
{
    if (fmx::TBitmap* bitmap = Texture()) {
        bitmap->Assign(AValue);
        return;
    }
    if (!AValue)
        return;
    // Designing without the slot: the slots follow the defines first.
    DefaultMaterial().UpdateAllowedTextures();
    RefreshDefaultBitmaps();
    if (TZorvaneTextureBitmap* bitmap = FindBitmapByName("Texture0"))
        bitmap->Assign(AValue);
}

fmx::TBitmap* TZorvaneDefaultMaterialSource::NormalMap() const
{
    return SlotBitmap("NormalMapTexture");
}

void TZorvaneDefaultMaterialSource::SetNormalMap(fmx::TBitmap* AValue)
{
    if (TZorvaneTextureBitmap* bitmap = FindBitmapByName("NormalMapTexture"))
        bitmap->Assign(AValue);
}

fmx::TBitmap* TZorvaneDefaultMaterialSource::DisplacementMap() const
{
    return SlotBitmap("DisplacementMapTexture");
}

void TZorvaneDefaultMaterialSource::SetDisplacementMap(fmx::TBitmap* AValue)
{
    if (TZorvaneTextureBitmap* bitmap = FindBitmapByName("DisplacementMapTexture"))
        bitmap->Assign(AValue);
}

} // namespace zorvane
