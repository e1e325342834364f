#pragma once
// Helpers of the material tests: a render pass as materials see it, with its output, matrix,
// kind and input set by the test; and sources made and freed with an owner per test.

#include "Fmx.Classes.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.Assets.h"
#include "Zorvane.Material.Default.h"

#include <memory>
#include <string>

namespace zvtest {

class TFakeMaterialPass : public fmx::TComponent, public zorvane::IZorvaneMaterialPass {
public:
    explicit TFakeMaterialPass(fmx::TComponent* AOwner) : fmx::TComponent(AOwner) {}

    zorvane::TZorvaneMaterialPassKind Kind = zorvane::TZorvaneMaterialPassKind::Other;
    bool IsEnabled = true;
    fmx::TTexture* Output = nullptr;
    // The texture matrix; without bias its m44 reads 2, so a test sees which one was asked for.
    fmx::TMatrix3D Matrix = fmx::TMatrix3D::Identity;
    zorvane::IZorvaneMaterialPass* Input = nullptr;

    zorvane::TZorvaneMaterialPassKind MaterialPassKind() const override { return Kind; }
    bool Enabled() const override { return IsEnabled; }
    fmx::TTexture* GetOutputTexture() override { return Output; }
    fmx::TMatrix3D GetTextureMatrix(fmx::TContext3D*, bool AUseBias) override
    {
        fmx::TMatrix3D matrix = Matrix;
        if (!AUseBias)
            matrix.m44 = 2;
        return matrix;
    }
    zorvane::IZorvaneMaterialPass* MaterialInputPass() const override { return Input; }
};

// Components made for one test, freed with it.
class TTestOwner {
public:
    template <class T>
    T* Make()
    {
        return fmx::Create<T>(FOwner.get());
    }
    fmx::TComponent* Owner() const { return FOwner.get(); }

private:
    fmx::TObjectPtr<fmx::TComponent> FOwner{fmx::MakeObject<fmx::TComponent>(nullptr)};
};

// Texture assets as the assets layer makes them: a definition keeps a slot's image in one.
inline void UseTextureAssets()
{
    zorvane::RegisterTextureAssetClass(
        []() -> zorvane::IZorvaneTextureAsset* { return fmx::Create<zorvane::TZorvaneTextureAsset>(nullptr); });
}

// The names of a source's slots, in order.
inline std::vector<std::string> SlotNames(const zorvane::TZorvaneDefaultMaterialSource& ASource)
{
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < ASource.Bitmaps()->Count(); ++i)
        names.push_back(ASource.Bitmaps()->Item(i)->Name());
    return names;
}

} // namespace zvtest
