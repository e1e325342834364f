#pragma once
// A stand-in for the model component that armatures and animations are built under: a mesh
// node with an animation manager, which records the segments and tree dumps it is asked for.
// (Its class is implemented in SkinningTest.cpp.)

#include <string>
#include <vector>

#include "Fmx.Classes.h"
#include "Zorvane.Animation.h"
#include "Zorvane.Armature.h"
#include "Zorvane.DefTypes.Model.h"
#include "Zorvane.Mesh.h"

namespace zvtest {

class TFakeSkinModel : public zorvane::TZorvaneMesh,
                       public zorvane::IZorvaneAnimationHost,
                       public zorvane::IZorvaneModelComponent,
                       public zorvane::IZorvaneAnimatedModel {
    FMX_CLASS(TFakeSkinModel, zorvane::TZorvaneMesh)
public:
    using TZorvaneMesh::LoadFromDefinition;
    using TZorvaneMesh::TZorvaneMesh;
    fmx::TComponent* AsComponent() noexcept override { return this; }
    zorvane::TModelDef* Def() const noexcept override
    {
        return dynamic_cast<zorvane::TModelDef*>(TZorvaneControl::Def());
    }
    void LoadFromDefinition(zorvane::TModelDefShare ADef) override { SetDef(ADef.Get()); }
    zorvane::IZorvaneMeshNode* RootMeshNode() override { return this; }
    zorvane::IZorvaneModelAnimation* GetAnimation(zorvane::TAnimationDef* ADef) override
    {
        return FManager->GetAnimation(ADef);
    }
    std::size_t ArmatureCount() const override { return Armatures().size(); }
    zorvane::IZorvaneModelArmature* Armature(std::size_t AIndex) const override { return Armatures().at(AIndex); }
    std::vector<zorvane::TZorvaneArmature*> Armatures() const
    {
        std::vector<zorvane::TZorvaneArmature*> result;
        for (fmx::TComponent* component : Components())
            if (auto* armature = dynamic_cast<zorvane::TZorvaneArmature*>(component))
                result.push_back(armature);
        return result;
    }
    void AfterConstruction() override
    {
        TZorvaneMesh::AfterConstruction();
        FManager = fmx::Create<zorvane::TZorvaneAnimationManager>(this);
    }

    zorvane::TZorvaneAnimationManager* AnimationManager() const override { return FManager; }
    void ResolvingSegment(const std::string& AId, zorvane::TZorvaneTransform*) override { Segments.push_back(AId); }
    void DebugOut(bool) override { ++DebugOuts; }

    std::vector<std::string> Segments;
    int DebugOuts = 0;

private:
    zorvane::TZorvaneAnimationManager* FManager = nullptr;
};

inline fmx::TMatrix3D Translation(float AX, float AY, float AZ)
{
    return fmx::TMatrix3D::CreateTranslation(fmx::TPoint3D(AX, AY, AZ));
}

// A rotation about Z written out for row vectors: x -> (c, s), y -> (-s, c).
inline fmx::TMatrix3D RotationZ(float ADegrees)
{
    const float a = ADegrees * 3.14159265358979f / 180.0f;
    fmx::TMatrix3D m = fmx::TMatrix3D::Identity;
    m.M[0][0] = std::cos(a);
    m.M[0][1] = std::sin(a);
    m.M[1][0] = -std::sin(a);
    m.M[1][1] = std::cos(a);
    return m;
}

} // namespace zvtest
