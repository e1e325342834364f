#pragma once
// Texture definitions: which image feeds which colour channel of a material, how it is sampled
// (TSamplerDef), flipped and tiled, and which shader stage reads it. The image is a texture
// asset of the assets manager (Zorvane.DefTypes.Assets) that the definition refers to, finds in
// the model's asset package or makes while a model is read.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Fmx.Shaders.h"
#include "Zorvane.Context.Texturing.h"
#include "Zorvane.DefTypes.Assets.h"
#include "Zorvane.DefTypes.Meta.h"
#include "Zorvane.DefTypes.Utils.h"

namespace zorvane {

class TMaterialDef;

// The colour channels a texture may feed; a texture's "Channel" is the ordinal.
enum class TColorChannelDef : std::uint8_t {
    Diffuse,
    Ambient,
    Emissive,
    Specular,
    Normal,
    Opacity,
    Reflection,
    Refraction,
    Environment,
    Lightmap,
    Displacement,
    Metalness,
    Roughness,
    AO,
    HeightMap,
    POM,
    Depth,
    UserSpecific
};
inline constexpr std::int32_t ColorChannelDefCount = 18;

class TSamplerDef : public TCustomDef {
    ZV_DEFINITION_CLASS(TSamplerDef)

public:
    TSamplerDef() = default;

    TZorvaneTextureKind TextureKind() const noexcept { return FTextureKind; }
    void SetTextureKind(TZorvaneTextureKind AValue) noexcept { FTextureKind = AValue; }
    TPixelFormatEx InternalFormat() const noexcept { return FInternalFormat; }
    void SetInternalFormat(TPixelFormatEx AValue) noexcept { FInternalFormat = AValue; }
    TPixelFormatEx Format() const noexcept { return FFormat; }
    void SetFormat(TPixelFormatEx AValue) noexcept { FFormat = AValue; }
    TZorvaneTextureDataType DataType() const noexcept { return FDataType; }
    void SetDataType(TZorvaneTextureDataType AValue) noexcept { FDataType = AValue; }
    const fmx::TAlphaColorF& BorderColor() const noexcept { return FBorderColor; }
    void SetBorderColor(const fmx::TAlphaColorF& AValue) noexcept { FBorderColor = AValue; }
    fmx::TTextureFilter MinFilter() const noexcept { return FMinFilter; }
    void SetMinFilter(fmx::TTextureFilter AValue) noexcept { FMinFilter = AValue; }
    fmx::TTextureFilter MagFilter() const noexcept { return FMagFilter; }
    void SetMagFilter(fmx::TTextureFilter AValue) noexcept { FMagFilter = AValue; }
    TZorvaneTextureWrap WrapS() const noexcept { return FWrapS; }
    void SetWrapS(TZorvaneTextureWrap AValue) noexcept { FWrapS = AValue; }
    TZorvaneTextureWrap WrapT() const noexcept { return FWrapT; }
    void SetWrapT(TZorvaneTextureWrap AValue) noexcept { FWrapT = AValue; }
    TZorvaneTextureWrap WrapR() const noexcept { return FWrapR; }
    void SetWrapR(TZorvaneTextureWrap AValue) noexcept { FWrapR = AValue; }

    // "Kind" by name, the three formats as ordinals, "BorderColor", the filters and wraps by name.
    TJSONObject ToJSON() const override;
    // A missing format or an ordinal outside its enumeration resets it to its default; missing
    // or empty filters, wraps and border colour keep their values; the wraps know the names
    // this class writes ("Repeated", not "repeat").
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    TZorvaneTextureKind FTextureKind = TZorvaneTextureKind::Texture2D;
    TPixelFormatEx FInternalFormat = TPixelFormatEx::RGBA8;
    TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
    TZorvaneTextureDataType FDataType = TZorvaneTextureDataType::dtUnsignedByte;
    fmx::TAlphaColorF FBorderColor{0, 0, 0, 0};
    fmx::TTextureFilter FMinFilter = fmx::TTextureFilter::Linear;
    fmx::TTextureFilter FMagFilter = fmx::TTextureFilter::Linear;
    TZorvaneTextureWrap FWrapS = TZorvaneTextureWrap::ClampToEdge;
    TZorvaneTextureWrap FWrapT = TZorvaneTextureWrap::ClampToEdge;
    TZorvaneTextureWrap FWrapR = TZorvaneTextureWrap::ClampToEdge;
};

// What GetAssetBitmapInstance hands out: either the asset's own bitmap, which the asset keeps,
// or a copy, which the instance owns until someone takes it over (TakeCopy). Bitmap() is valid
// while the instance lives.
class TTextureBitmapInstance {
public:
    TTextureBitmapInstance() noexcept = default;
    explicit TTextureBitmapInstance(fmx::TBitmap* AAssetBitmap) noexcept : FBitmap(AAssetBitmap) {}
    explicit TTextureBitmapInstance(std::unique_ptr<TZorvaneTextureBitmap> ACopy) noexcept;

    fmx::TBitmap* Bitmap() const noexcept { return FBitmap; }
    explicit operator bool() const noexcept { return FBitmap != nullptr; }
    bool IsCopy() const noexcept { return FCopy != nullptr; }
    // The copy for the caller to keep; none when the instance is the asset's own bitmap.
    std::unique_ptr<TZorvaneTextureBitmap> TakeCopy() noexcept;

private:
    fmx::TBitmap* FBitmap = nullptr;
    std::unique_ptr<TZorvaneTextureBitmap> FCopy;
};

class TTextureDef : public TCustomDef {
    ZV_DEFINITION_CLASS(TTextureDef)

public:
    // AAsset is stored through SetAssetRef before AIsAssetOwner is set, so construction never
    // marks the asset standalone: a caller handing over an asset it made marks it itself.
    TTextureDef(TMaterialDef* AMaterial, TColorChannelDef AChannel, IZorvaneAsset* AAsset, bool AIsAssetOwner);
    ~TTextureDef() override;

    TMaterialDef* Material() const noexcept { return FMaterial; }
    void SetMaterial(TMaterialDef* AValue) noexcept { FMaterial = AValue; }
    TColorChannelDef Channel() const noexcept { return FChannel; }
    void SetChannel(TColorChannelDef AValue) noexcept { FChannel = AValue; }
    TSamplerDef& Sampler() const noexcept { return *FSampler; }
    bool IsAssetOwner() const noexcept { return FIsAssetOwner; }
    void SetIsAssetOwner(bool AValue) noexcept { FIsAssetOwner = AValue; }
    IZorvaneAsset* AssetRef() const noexcept { return FAssetRef; }
    // With a material of a model: an asset this definition owns becomes standalone, and the
    // asset is registered with the model (unless an equal one is registered already). An asset
    // this definition owns that no model registry took is freed by the definition, when it is
    // replaced or the definition goes.
    void SetAssetRef(IZorvaneAsset* AValue);
    // The flips applied to the asset's bitmap (kept with the bitmap, which texture definitions
    // share); empty without a texture asset.
    TTextureFlippings FlipState() const noexcept;
    TTextureFlippings Flipping() const noexcept { return FFlipping; }
    void SetFlipping(TTextureFlippings AValue) noexcept { FFlipping = AValue; }
    const fmx::TPointF& Tiling() const noexcept { return FTiling; }
    void SetTiling(const fmx::TPointF& AValue) noexcept { FTiling = AValue; }
    bool IsDynamic() const noexcept { return FIsDynamic; }
    void SetIsDynamic(bool AValue) noexcept { FIsDynamic = AValue; }
    bool IgnoreInArray() const noexcept { return FIgnoreInArray; }
    void SetIgnoreInArray(bool AValue) noexcept { FIgnoreInArray = AValue; }
    fmx::TContextShaderKind Destination() const noexcept { return FDestination; }
    void SetDestination(fmx::TContextShaderKind AValue) noexcept { FDestination = AValue; }
    TZorvaneTextureWrap WrapS() const noexcept { return FSampler->WrapS(); }
    void SetWrapS(TZorvaneTextureWrap AValue) noexcept { FSampler->SetWrapS(AValue); }
    TZorvaneTextureWrap WrapT() const noexcept { return FSampler->WrapT(); }
    void SetWrapT(TZorvaneTextureWrap AValue) noexcept { FSampler->SetWrapT(AValue); }
    TZorvaneTextureWrap WrapR() const noexcept { return FSampler->WrapR(); }
    void SetWrapR(TZorvaneTextureWrap AValue) noexcept { FSampler->SetWrapR(AValue); }

    // None until the first AddExtension or read of "Extensions".
    const TExtensionDefList* Extensions() const noexcept { return FExtensions.get(); }
    TExtensionDef* AddExtension(std::string_view AId);
    // The first extension from the front with exactly that id; none when absent.
    TExtensionDef* GetExtension(std::string_view AId) const;
    // Frees that first match.
    void RemoveExtension(std::string_view AId);
    void ClearExtensions();

    // The asset's bitmap: none without an asset; EInvalidCast for an asset that is no texture
    // asset; an error when the bitmap is empty. A copy (neither flipped nor given the wraps)
    // when asked for, or always for a cached standalone asset. Otherwise the asset's own bitmap,
    // given the sampler's wraps and flipped towards Flipping from the flips it has had; as the
    // bitmap is shared, this happens on the main thread only (EThread elsewhere).
    TTextureBitmapInstance GetAssetBitmapInstance(bool ADoClone);

    // The package of the material's model; none without a model; raises without material.
    IZorvaneAssetsPackage* GetAssetsPackage() override;
    std::int64_t GetSize() const override;
    TJSONObject ToJSON() const override;
    // See the source for "Asset". Errors of the asset leave the reading at once.
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    IDefinitionModel* MaterialModel() const noexcept;
    // Frees the asset when this definition owns it and no model registry took it.
    void ReleaseAsset() noexcept;
    void ReadAsset(TJSONValue AObject);

    TMaterialDef* FMaterial = nullptr;
    TColorChannelDef FChannel = TColorChannelDef::Diffuse;
    std::unique_ptr<TSamplerDef> FSampler;
    bool FIsAssetOwner = false;
    IZorvaneAsset* FAssetRef = nullptr;
    bool FAssetRegistered = false; // the model's registry holds FAssetRef
    TTextureFlippings FFlipping;
    fmx::TPointF FTiling{1, 1};
    bool FIsDynamic = false;
    bool FIgnoreInArray = false;
    fmx::TContextShaderKind FDestination = fmx::TContextShaderKind::PixelShader;
    std::unique_ptr<TExtensionDefList> FExtensions;
};

} // namespace zorvane
