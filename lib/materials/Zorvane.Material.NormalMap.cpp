/*
 * Sets up the default material for normal mapping with displacement. Initialization fixes the
 * lighting and texture switches, both shader builders receive the same list of defines, and the
 * source edits its displacement vector one component at a time.
 */
#include "Zorvane.Material.NormalMap.h"

namespace zorvane {

float DisplacementComponent(const fmx::TVector3D& AVector, std::int32_t AIndex) noexcept
{
    switch (AIndex) {
    case 0: return AVector.X;
    case 1: return AVector.Y;
    case 2: return AVector.Z;
    default: return AVector.W;
    }
}

// The vector is taken by value, so the caller's own stays unchanged.
fmx::TVector3D WithDisplacementComponent(fmx::TVector3D AVector, std::int32_t AIndex, float AValue) noexcept
{
    switch (AIndex) {
    case 0: AVector.X = AValue; break;
    case 1: AVector.Y = AValue; break;
    case 2: AVector.Z = AValue; break;
    default: AVector.W = AValue; break;
    }
    return AVector;
}

void AddNormalMapDefines(TZorvaneNodeBuilder& ABuilder)
{
    for (const char* define : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP"})
        ABuilder.AddDefine(define);
}

void TZorvaneNormalMapMaterial::DoInitialize()
{
    // The base runs first so that the settings below are the ones left standing.
    TZorvaneDefaultMaterial::DoInitialize();
    SetShadingModel(TZorvaneShadingModel::smBlinnPhong);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

void TZorvaneNormalMapMaterial::CreateVertexShaderBuilder()
{
    // The base call must come first, since the defines are added to the builder behind FVSNode.
    TZorvaneDefaultMaterial::CreateVertexShaderBuilder();
    AddNormalMapDefines(*FVSNode);
}

void TZorvaneNormalMapMaterial::CreateFragmentShaderBuilder()
{
    TZorvaneDefaultMaterial::CreateFragmentShaderBuilder();
    AddNormalMapDefines(*FFSNode);
}

FMX_IMPLEMENT_CLASS(TZorvaneNormalMapMaterialSource, "Zorvane.Material.NormalMap")
{
    using S = TZorvaneNormalMapMaterialSource;
    PublishShadingSwitches(b, true);
    // Both maps are published but not stored, unlike the displacement components, which are
    // streamed when they differ from their defaults.
    b.Property("NormalMap", &S::NormalMap, &S::SetNormalMap).Stored(false);
    b.Property("DisplacementMap", &S::DisplacementMap, &S::SetDisplacementMap).Stored(false);
    PublishDisplacement(b);
}

float TZorvaneNormalMapMaterialSource::GetDisplacement(std::int32_t AIndex) const
{
    return DisplacementComponent(Displacement(), AIndex);
}

void TZorvaneNormalMapMaterialSource::SetDisplacement(std::int32_t AIndex, float AValue)
{
    // Goes through the whole-vector overload: index 3 with 0.5 turns (0.1, 0.1, 0.1, 1) into (0.1,
    // 0.1, 0.1, 0.5).
    SetDisplacement(WithDisplacementComponent(Displacement(), AIndex, AValue));
}

std::unique_ptr<fmx::TMaterial> TZorvaneNormalMapMaterialSource::CreateMaterial()
{
    return fmx::TMaterial::Create<TZorvaneNormalMapMaterial>(this);
}

} // namespace zorvane
