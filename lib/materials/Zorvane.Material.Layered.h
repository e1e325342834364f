#pragma once
// The layered material source: a mesh drawn with several other materials in turn, blended over
// each other. The source holds the layers (each naming another material source); its material
// has a minimal program of its own (the base pass: zero colour, the position and depth) and,
// applied, records itself on the engine context, which then draws the primitive once more per
// layer with that layer's material.
//
// The programs are registered as "Layered-<address>.fvs" and ".fps", the material's address in
// decimal. The vertex program takes its clip position as four dot products with the rows of
// "_MVPMatrix" (the shader variable "MVPMatrix"), which apply fills from the context's
// model-view-projection matrix, handed over as its columns: the rows of the matrix applied to
// column vectors, so the dot products give the clip position of p x M.

#include "Fmx.Classes.h"
#include "Fmx.Materials.h"
#include "Zorvane.Context.h"
#include "Zorvane.Material.Types.h"

#include <string>

namespace zorvane {

class TZorvaneLayeredMaterialSource;

class TZorvaneLayeredMaterialItem : public fmx::TCollectionItem, public IZorvaneLayeredMaterialItem {
    FMX_CLASS(TZorvaneLayeredMaterialItem, fmx::TCollectionItem)
public:
    explicit TZorvaneLayeredMaterialItem(fmx::TCollection* ACollection) : TCollectionItem(ACollection) {}

    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override { FName = AValue; }
    fmx::TMaterialSource* Material() const override { return FMaterial; }
    void SetMaterial(fmx::TMaterialSource* AValue);
    // From another layer: its name and material; anything else as the framework's items do.
    void Assign(fmx::TPersistent* ASource) override;
    // A material source that goes is dropped.
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation);

private:
    std::string FName;
    // Dropped when the material source goes (set through the property, a form or Assign).
    fmx::TComponentRef<fmx::TMaterialSource> FMaterial;
};

class TZorvaneLayeredMaterialCollection : public fmx::TOwnedCollection {
    FMX_CLASS(TZorvaneLayeredMaterialCollection, fmx::TOwnedCollection)
public:
    explicit TZorvaneLayeredMaterialCollection(TZorvaneLayeredMaterialSource* AOwner);
    TZorvaneLayeredMaterialItem* Item(std::int32_t AIndex) const;
};

class TZorvaneLayeredMaterial : public fmx::TCustomMaterial, public IZorvaneLayeredMaterial {
public:
    explicit TZorvaneLayeredMaterial(TZorvaneLayeredMaterialSource* ASource) : FSource(ASource) {}
    ~TZorvaneLayeredMaterial() override;
    const char* ClassName() const noexcept override { return "TZorvaneLayeredMaterial"; }

    TZorvaneLayeredMaterialSource* Source() const noexcept { return FSource; }
    std::int32_t GetMaterialsCount() const override;
    // None when there are no layers or AIndex is not below their count.
    IZorvaneLayeredMaterialItem* GetMaterialItem(fmx::TContext3D* AContext, std::int32_t AIndex) override;

    // The two programs' texts.
    static const std::string& VertexShaderText();
    static const std::string& PixelShaderText();

protected:
    void DoInitialize() override;
    // Sets the shaders and "MVPMatrix", then records the material on the context; a context
    // that is not the engine's raises the invalid-cast error.
    void DoApply(fmx::TContext3D& AContext) override;

private:
    TZorvaneLayeredMaterialSource* FSource;
};

class TZorvaneLayeredMaterialSource : public fmx::TMaterialSource, public TZorvaneDefinitionTag {
    FMX_CLASS(TZorvaneLayeredMaterialSource, fmx::TMaterialSource)
public:
    explicit TZorvaneLayeredMaterialSource(fmx::TComponent* AOwner);
    ~TZorvaneLayeredMaterialSource() override;

    TZorvaneLayeredMaterialCollection* Materials() const noexcept { return FMaterials.get(); }
    // Takes over the given collection's layers.
    void SetMaterials(TZorvaneLayeredMaterialCollection* AValue);
    TZorvaneLayeredMaterialItem* AddLayer(const std::string& AName, fmx::TMaterialSource* AMaterial);

    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation) override;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;

private:
    fmx::TObjectPtr<TZorvaneLayeredMaterialCollection> FMaterials;
};

} // namespace zorvane
