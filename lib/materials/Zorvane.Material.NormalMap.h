#pragma once
// The normal-map material source: the default material lit with Blinn-Phong, its normal taken
// from a normal map and its vertices moved along their normals by a displacement map. Both
// programs always define NORMALMAP, BUMP and DISPLACEMENT.
//
// The normal map's slot is RGBA over the bitmap's BGRA bytes, so the program's r holds the
// picture's blue; CalcBumpedNormal's frame, mat3(TBN[2], TBN[1], TBN[0]), undoes exactly that.

#include "Zorvane.Material.Default.h"

namespace zorvane {

class TZorvaneNormalMapMaterial : public TZorvaneDefaultMaterial {
public:
    using TZorvaneDefaultMaterial::TZorvaneDefaultMaterial;
    const char* ClassName() const noexcept override { return "TZorvaneNormalMapMaterial"; }

protected:
    void DoInitialize() override;
    void CreateVertexShaderBuilder() override;
    void CreateFragmentShaderBuilder() override;
};

// A displacement vector's component by index (0 x, 1 y, 2 z, any other w), and the vector with
// that component replaced.
float DisplacementComponent(const fmx::TVector3D& AVector, std::int32_t AIndex) noexcept;
fmx::TVector3D WithDisplacementComponent(fmx::TVector3D AVector, std::int32_t AIndex, float AValue) noexcept;

// The defines every normal-mapped material's builders start with.
void AddNormalMapDefines(TZorvaneNodeBuilder& ABuilder);

class TZorvaneNormalMapMaterialSource : public TZorvaneDefaultMaterialSource {
    FMX_CLASS(TZorvaneNormalMapMaterialSource, TZorvaneDefaultMaterialSource)
public:
    using TZorvaneDefaultMaterialSource::SetDisplacement;
    using TZorvaneDefaultMaterialSource::TZorvaneDefaultMaterialSource;

    // The displacement vector by component: 0 x, 1 y, 2 z, any other index w.
    virtual float GetDisplacement(std::int32_t AIndex) const;
    virtual void SetDisplacement(std::int32_t AIndex, float AValue);
    float DisplacementX() const { return GetDisplacement(0); }
    void SetDisplacementX(float AValue) { SetDisplacement(0, AValue); }
    float DisplacementY() const { return GetDisplacement(1); }
    void SetDisplacementY(float AValue) { SetDisplacement(1, AValue); }
    float DisplacementZ() const { return GetDisplacement(2); }
    void SetDisplacementZ(float AValue) { SetDisplacement(2, AValue); }
    float DisplacementDir() const { return GetDisplacement(3); }
    void SetDisplacementDir(float AValue) { SetDisplacement(3, AValue); }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

// The displacement vector's four components as singles, streamed unless they are what the
// source's material starts with.
template <class C>
void PublishDisplacement(fmx::TClassBuilder<C>& b)
{
    b.Property("DisplacementX", &C::DisplacementX, &C::SetDisplacementX).Default(0.1f);
    b.Property("DisplacementY", &C::DisplacementY, &C::SetDisplacementY).Default(0.1f);
    b.Property("DisplacementZ", &C::DisplacementZ, &C::SetDisplacementZ).Default(0.1f);
    b.Property("DisplacementDir", &C::DisplacementDir, &C::SetDisplacementDir).Default(1.0f);
}

} // namespace zorvane
