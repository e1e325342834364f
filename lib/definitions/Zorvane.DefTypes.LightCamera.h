#pragma once
// Light and camera definitions: transform definitions whose matrix places them and whose owner
// is the node or model they belong to. A model keeps them in its light and camera lists; scene
// lights and cameras keep one as their definition.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "Fmx.Context3D.h"
#include "Zorvane.DefTypes.Transform.h"

namespace zorvane {

class TLightDef : public TTransformDef {
    ZV_DEFINITION_CLASS(TLightDef)

public:
    // With an owner inside a model the light enters the model's light list, which owns it from
    // then on (so such a light is made with new).
    explicit TLightDef(TTransformDef* AOwner);
    // A light read under a node's "Children": owned by that node, in no model list, and
    // starting from zero values (Directional, intensity 0) instead of a new light's defaults.
    static std::unique_ptr<TTransformDef> CreateChild(TTransformDef* AOwner);

    // The owner as any definition.
    TCustomDef* Owner() const noexcept { return GetOwnerRef(); }
    IDefinitionModel* Model() const { return GetModel(); }

    fmx::TLightType LightType() const noexcept { return FLightType; }
    void SetLightType(fmx::TLightType AValue) noexcept { FLightType = AValue; }
    const fmx::TPoint3D& Direction() const noexcept { return FDirection; }
    void SetDirection(const fmx::TPoint3D& AValue) noexcept { FDirection = AValue; }
    const fmx::TAlphaColorF& Diffuse() const noexcept { return FDiffuse; }
    void SetDiffuse(const fmx::TAlphaColorF& AValue) noexcept { FDiffuse = AValue; }
    const fmx::TAlphaColorF& Ambient() const noexcept { return FAmbient; }
    void SetAmbient(const fmx::TAlphaColorF& AValue) noexcept { FAmbient = AValue; }
    const fmx::TAlphaColorF& Specular() const noexcept { return FSpecular; }
    void SetSpecular(const fmx::TAlphaColorF& AValue) noexcept { FSpecular = AValue; }
    float Intensity() const noexcept { return FIntensity; }
    void SetIntensity(float AValue) noexcept { FIntensity = AValue; }
    float ConstantAttenuation() const noexcept { return FConstantAttenuation; }
    void SetConstantAttenuation(float AValue) noexcept { FConstantAttenuation = AValue; }
    float LinearAttenuation() const noexcept { return FLinearAttenuation; }
    void SetLinearAttenuation(float AValue) noexcept { FLinearAttenuation = AValue; }
    float QuadraticAttenuation() const noexcept { return FQuadraticAttenuation; }
    void SetQuadraticAttenuation(float AValue) noexcept { FQuadraticAttenuation = AValue; }
    float ScatteringIntensity() const noexcept { return FScatteringIntensity; }
    void SetScatteringIntensity(float AValue) noexcept { FScatteringIntensity = AValue; }
    float ScatteringExposure() const noexcept { return FScatteringExposure; }
    void SetScatteringExposure(float AValue) noexcept { FScatteringExposure = AValue; }
    float ScatteringDecay() const noexcept { return FScatteringDecay; }
    void SetScatteringDecay(float AValue) noexcept { FScatteringDecay = AValue; }
    float ScatteringDensity() const noexcept { return FScatteringDensity; }
    void SetScatteringDensity(float AValue) noexcept { FScatteringDensity = AValue; }
    float SpotCutOff() const noexcept { return FSpotCutOff; }
    void SetSpotCutOff(float AValue) noexcept { FSpotCutOff = AValue; }
    float SpotExponent() const noexcept { return FSpotExponent; }
    void SetSpotExponent(float AValue) noexcept { FSpotExponent = AValue; }

    // The id made a valid identifier; "Light_" and the object's address in decimal for an
    // empty one.
    std::string GetQualifiedComponentName() const override;
    // The transform keys, "Owner" again (the owner's id or ""), "LightType" by name,
    // "Direction", the colours and the numbers.
    TJSONObject ToJSON() const override;
    // "LightType" compares exactly ("Directional", "Spot", else Point); missing values keep
    // the current ones.
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;
    // Finds an owner known by id only.
    bool LateResolveFromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    struct TZeroValues {};
    TLightDef(TTransformDef* AOwner, TZeroValues) : TTransformDef(AOwner) {}

    fmx::TLightType FLightType = fmx::TLightType::Directional;
    fmx::TPoint3D FDirection;
    fmx::TAlphaColorF FDiffuse{0, 0, 0, 0};
    fmx::TAlphaColorF FAmbient{0, 0, 0, 0};
    fmx::TAlphaColorF FSpecular{0, 0, 0, 0};
    float FIntensity = 0;
    float FConstantAttenuation = 0;
    float FLinearAttenuation = 0;
    float FQuadraticAttenuation = 0;
    float FScatteringIntensity = 0;
    float FScatteringExposure = 0;
    float FScatteringDecay = 0;
    float FScatteringDensity = 0;
    float FSpotCutOff = 0;
    float FSpotExponent = 0;
};

enum class TCameraType : std::uint8_t { PerspectiveCamera, OrthographicCamera };

class TCameraDef : public TTransformDef {
    ZV_DEFINITION_CLASS(TCameraDef)

public:
    // With an owner inside a model the camera enters the model's camera list, which owns it
    // from then on (so such a camera is made with new).
    explicit TCameraDef(TTransformDef* AOwner);
    // A camera read under a node's "Children": owned by that node, in no model list, and
    // starting from zero values.
    static std::unique_ptr<TTransformDef> CreateChild(TTransformDef* AOwner);

    TCustomDef* Owner() const noexcept { return GetOwnerRef(); }
    IDefinitionModel* Model() const { return GetModel(); }

    TCameraType Type() const noexcept { return FType; }
    void SetType(TCameraType AValue) noexcept { FType = AValue; }
    // The id of the node the camera aims at, kept as text.
    const std::string& Target() const noexcept { return FTarget; }
    void SetTarget(std::string_view AValue) { FTarget = AValue; }
    float FOV() const noexcept { return FFOV; }
    void SetFOV(float AValue) noexcept { FFOV = AValue; }
    float AspectRatio() const noexcept { return FAspectRatio; }
    void SetAspectRatio(float AValue) noexcept { FAspectRatio = AValue; }
    float NearPlane() const noexcept { return FNearPlane; }
    void SetNearPlane(float AValue) noexcept { FNearPlane = AValue; }
    float FarPlane() const noexcept { return FFarPlane; }
    void SetFarPlane(float AValue) noexcept { FFarPlane = AValue; }

    // The id made a valid identifier; "Camera_" and the object's address in decimal for an
    // empty one.
    std::string GetQualifiedComponentName() const override;
    // The transform keys, "Owner" again (the owner's id or ""), "Type" again ("Orthographic"
    // or "Perspective"), "Target" and the numbers.
    TJSONObject ToJSON() const override;
    // The kind from the last "Type" pair; missing values keep the current ones. A camera of
    // the model's list takes its owner from "Owner" in the late pass; one under a node keeps
    // that node.
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;
    // Finds an owner known by id only.
    bool LateResolveFromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    struct TZeroValues {};
    TCameraDef(TTransformDef* AOwner, TZeroValues) : TTransformDef(AOwner) {}

    TCameraType FType = TCameraType::PerspectiveCamera;
    std::string FTarget;
    float FFOV = 0;
    float FAspectRatio = 0;
    float FNearPlane = 0;
    float FFarPlane = 0;
};

// For the copy of a light or camera node, which made a definition of its own when it was built
// (one that entered the model's list when its owner belongs to a model): when its source uses a
// definition it does not own (a model's), the copy uses that one too and its own goes, out of the
// model's list. A source that owns its definition leaves the copy its own.
template <class TDef>
void ShareSourceDefinition(TDef*& ADef, TDef*& ASelfDef, std::unique_ptr<TDef>& AOwnDef, TDef* ASourceDef,
                           bool ASourceOwnsIt)
{
    if (ASourceDef == nullptr || ASourceOwnsIt)
        return;
    IDefinitionModel* model = ASelfDef != nullptr && !AOwnDef ? ASelfDef->GetModel() : nullptr;
    bool extracted = false;
    if (model != nullptr) {
        if constexpr (std::is_same_v<TDef, TLightDef>)
            extracted = model->ExtractLight(ASelfDef);
        else
            extracted = model->ExtractCamera(ASelfDef);
    }
    // Taken out of the model's list, it is the node's until it goes here.
    if (extracted)
        AOwnDef.reset(ASelfDef);
    AOwnDef.reset();
    ASelfDef = nullptr;
    ADef = ASourceDef;
}

} // namespace zorvane
