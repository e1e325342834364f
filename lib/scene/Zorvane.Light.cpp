/*
 * Gives the framework light extra shading values, keeps the bounded ones in range and packs them
 * into one record for shaders. AfterConstruction makes a definition for a light that has none and
 * then sets the starting values; LoadFromDefinition later replaces both with those of the
 * definition it is given, going through the setters so that their limits apply. LightDescriptionEx
 * reads the current state each time it is called. FDef may point at a definition that a model,
 * another light or this light owns, so only FOwnDef frees one.
 */
#include "Zorvane.Light.h"

#include "Zorvane.DefTypes.LightCamera.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.Mesh.h"
#include "Zorvane.Utils.Math.h"

#include <array>

namespace zorvane {

namespace {

struct TScatteringRange {
    float Min;
    float Max;
};
// Limits by scattering index, in the order of the property names registered below; the two lists
// must be changed together.
constexpr std::array<TScatteringRange, 4> ScatteringRanges{{{0, 10}, {0, 1}, {0, 2}, {0, 10}}};

// Returns a reference so that one switch serves both reading and writing. An index outside 0 to 2
// lands on W, which is why both callers check the range first.
float& ScatteringComponent(fmx::TVector3D& AScattering, std::int32_t AIndex)
{
    switch (AIndex) {
    case 0: return AScattering.X;
    case 1: return AScattering.Y;
    case 2: return AScattering.Z;
    default: return AScattering.W;
    }
}

} // namespace

FMX_IMPLEMENT_CLASS(TZorvaneLight, "Zorvane.Light")
{
    b.Property("Ambient", &TZorvaneLight::Ambient, &TZorvaneLight::SetAmbient).Default(fmx::TAlphaColorF(0, 0, 0, 1));
    b.Property("Specular", &TZorvaneLight::Specular, &TZorvaneLight::SetSpecular)
        .Default(fmx::TAlphaColorF(1, 1, 1, 1));
    b.Property("Intensity", &TZorvaneLight::Intensity, &TZorvaneLight::SetIntensity).Default(1.0f);
    b.Property("ConstantAttenuation", &TZorvaneLight::ConstantAttenuation, &TZorvaneLight::SetConstantAttenuation)
        .Default(1.0f);
    b.Property("LinearAttenuation", &TZorvaneLight::LinearAttenuation, &TZorvaneLight::SetLinearAttenuation);
    b.Property("QuadraticAttenuation", &TZorvaneLight::QuadraticAttenuation, &TZorvaneLight::SetQuadraticAttenuation);
    const char* const names[4] = {"ScatteringIntensity", "ScatteringExposure", "ScatteringDecay", "ScatteringDensity"};
    const float defaults[4] = {0.1f, 0.0034f, 1.0f, 0.84f};
    // The accessors capture i by value because they are called long after the loop has ended.
    for (std::int32_t i = 0; i < 4; ++i)
        b.Property(
             names[i], [i](const TZorvaneLight& ALight) { return ALight.Scattering(i); },
             [i](TZorvaneLight& ALight, float AValue) { ALight.SetScattering(i, AValue); })
            .Default(defaults[i]);
}

TZorvaneLight::TZorvaneLight(fmx::TComponent* AOwner) : fmx::TLight(AOwner) {}

TZorvaneLight::~TZorvaneLight()
{
    // The plain pointers may refer to the object in FOwnDef, so they are cleared before it is
    // freed.
    FDef = nullptr;
    FSelfDef = nullptr;
    FOwnDef.reset();
}

void TZorvaneLight::AfterConstruction()
{
    fmx::TLight::AfterConstruction();
    if (!FDef) {
        // The definition is created under the mesh definition of the owning mesh, if there is one,
        // which decides whether it ends up in a model's list.
        auto* mesh = dynamic_cast<TZorvaneMesh*>(Owner());
        FSelfDef = new TLightDef(mesh ? mesh->MeshDef() : nullptr);
        FDef = FSelfDef;
        // A definition that entered a model's light list belongs to the model; any other one
        // (also below a mesh that belongs to no model) is the light's to free.
        if (FSelfDef->Model() == nullptr)
            FOwnDef.reset(FSelfDef);
    }
    // These values repeat the defaults declared for the properties and must stay equal to them, or
    // a new light would differ from what its properties announce.
    FAmbient = fmx::TAlphaColorF(0, 0, 0, 1);
    FSpecular = fmx::TAlphaColorF(1, 1, 1, 1);
    FConstantAttenuation = 1;
    FLinearAttenuation = 0;
    FQuadraticAttenuation = 0;
    FIntensity = 1;
    FScattering = fmx::TVector3D(0.1f, 0.0034f, 1.0f, 0.84f);
}

void TZorvaneLight::DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* /*ADuplicator*/)
{
    // The last argument is true just when the source still shows the definition it made and frees
    // itself. A source of another class changes nothing.
    if (auto* source = dynamic_cast<TZorvaneLight*>(ASource))
        ShareSourceDefinition(FDef, FSelfDef, FOwnDef, source->FDef,
                              source->FOwnDef != nullptr && source->FDef == source->FSelfDef);
}

void TZorvaneLight::SetIntensity(float AValue)
{
    // Setting 12 stores 10 and setting -1 stores 0.
    FIntensity = ClampSingleToRange(AValue, 0, 10);
}

float TZorvaneLight::Scattering(std::int32_t AIndex) const
{
    if (AIndex < 0 || AIndex > 3)
        return 0;
    // The cast allows the shared helper to be used here; the value is only read through it.
    return ScatteringComponent(const_cast<fmx::TVector3D&>(FScattering), AIndex);
}

void TZorvaneLight::SetScattering(std::int32_t AIndex, float AValue)
{
    if (AIndex < 0 || AIndex > 3)
        return;
    const TScatteringRange& range = ScatteringRanges[static_cast<std::size_t>(AIndex)];
    ScatteringComponent(FScattering, AIndex) = ClampSingleToRange(AValue, range.Min, range.Max);
}

TZorvaneShaderLight TZorvaneLight::LightDescriptionEx() const
{
    TZorvaneShaderLight light = TZorvaneShaderLight::Create(LightDescription());
    light.Ambient = Ambient();
    light.Specular = Specular();
    light.ConstantAttenuation = FConstantAttenuation;
    light.LinearAttenuation = FLinearAttenuation;
    light.QuadraticAttenuation = FQuadraticAttenuation;
    light.Intensity = FIntensity;
    light.Scattering = FScattering;
    return light;
}

void TZorvaneLight::LoadFromDefinition(TLightDef* ADef)
{
    // A null definition is remembered too: the light then points at none but keeps its present
    // values.
    FDef = ADef;
    if (!ADef)
        return;
    if (Name().empty())
        SetName(ADef->GetQualifiedComponentName());
    SetLightType(ADef->LightType());
    SetColor(ADef->Diffuse().ToAlphaColor());
    SetAmbient(ADef->Ambient());
    SetSpecular(ADef->Specular());
    SetIntensity(ADef->Intensity());
    SetConstantAttenuation(ADef->ConstantAttenuation());
    SetLinearAttenuation(ADef->LinearAttenuation());
    SetQuadraticAttenuation(ADef->QuadraticAttenuation());
    // The setter clamps, so an exposure of 3 in the definition arrives as 1.
    SetScattering(0, ADef->ScatteringIntensity());
    SetScattering(1, ADef->ScatteringExposure());
    SetScattering(2, ADef->ScatteringDecay());
    SetScattering(3, ADef->ScatteringDensity());
    Position()->SetPoint(MatrixGetTranslation(ADef->Transform()));
    RotationAngle()->SetPoint(ADef->Direction());
}

void TZorvaneLight::Render()
{
    fmx::TContext3D* context = Context();
    if (context && context->ClassType().Valid())
        fmx::TLight::Render();
}

} // namespace zorvane
