#pragma once
// The engine's light: the framework light plus ambient and specular colours, an intensity,
// three attenuations and four scattering values, published to shaders as one
// TZorvaneShaderLight record (LightDescriptionEx), and a light definition it can be loaded from.

#include "Fmx.Colors.h"
#include "Fmx.Controls3D.h"
#include "Fmx.Types3D.h"
#include "Zorvane.Context.Types.h"
#include "Zorvane.Utils.Duplication.h"

#include <cstdint>
#include <memory>

namespace zorvane {

class TLightDef;

class TZorvaneLight : public fmx::TLight, public IDuplicatable {
    FMX_CLASS(TZorvaneLight, fmx::TLight)
public:
    explicit TZorvaneLight(fmx::TComponent* AOwner);
    ~TZorvaneLight() override;
    void AfterConstruction() override;

    // The definition the light was last loaded from, or its own.
    TLightDef* Def() const noexcept { return FDef; }
    // The light as shaders see it, computed on each read.
    virtual TZorvaneShaderLight LightDescriptionEx() const;

    virtual fmx::TAlphaColorF Ambient() const { return FAmbient; }
    virtual void SetAmbient(const fmx::TAlphaColorF& AValue) { FAmbient = AValue; }
    virtual fmx::TAlphaColorF Specular() const { return FSpecular; }
    virtual void SetSpecular(const fmx::TAlphaColorF& AValue) { FSpecular = AValue; }
    float Intensity() const noexcept { return FIntensity; }
    // Kept within [0, 10].
    void SetIntensity(float AValue);
    float ConstantAttenuation() const noexcept { return FConstantAttenuation; }
    virtual void SetConstantAttenuation(float AValue) { FConstantAttenuation = AValue; }
    float LinearAttenuation() const noexcept { return FLinearAttenuation; }
    virtual void SetLinearAttenuation(float AValue) { FLinearAttenuation = AValue; }
    float QuadraticAttenuation() const noexcept { return FQuadraticAttenuation; }
    virtual void SetQuadraticAttenuation(float AValue) { FQuadraticAttenuation = AValue; }

    // Index 0 intensity [0, 10], 1 exposure [0, 1], 2 decay [0, 2], 3 density [0, 10]; another
    // index reads 0 and is not written.
    virtual float Scattering(std::int32_t AIndex) const;
    virtual void SetScattering(std::int32_t AIndex, float AValue);

    // Type, colour, ambient, specular, intensity, attenuations and scattering from the
    // definition, the position from its matrix and the rotation angles from its direction. A
    // light without a name takes the definition's.
    virtual void LoadFromDefinition(TLightDef* ADef);
    // A copy shares the definition its source has from a model, and gives up the one it made
    // for itself (which would stay in the model as one more light).
    void DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* ADuplicator) override;

protected:
    // The framework light's drawing, only on a context that is valid.
    void Render() override;

private:
    TLightDef* FDef = nullptr;
    // The definition the node made for itself: the model's once it entered a model's list, else
    // held in FOwnDef.
    TLightDef* FSelfDef = nullptr;
    std::unique_ptr<TLightDef> FOwnDef;
    fmx::TAlphaColorF FAmbient{0, 0, 0, 1};
    fmx::TAlphaColorF FSpecular{1, 1, 1, 1};
    float FIntensity = 1;
    float FConstantAttenuation = 1;
    float FLinearAttenuation = 0;
    float FQuadraticAttenuation = 0;
    fmx::TVector3D FScattering{0.1f, 0.0034f, 1.0f, 0.84f};
};

} // namespace zorvane
