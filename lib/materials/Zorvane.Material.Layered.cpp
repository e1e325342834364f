/*
 * Draws a mesh through a list of other material sources. The source owns a collection of layers,
 * and the material it creates keeps a pointer back to that source and reads the layers from it on
 * demand. Initialization registers two small shaders, applying sets them and records the material
 * on the engine context, and the context can then ask for the layers by index. Destruction takes
 * the shaders' programs and registrations away again. Layers refer to their material sources
 * without owning them, so removal notifications are passed down to each layer.
 */
#include "Zorvane.Material.Layered.h"

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.Shaders.h"

#include <cstdint>

namespace zorvane {

// ---- Layers --------------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneLayeredMaterialItem, "Zorvane.Material.Layered")
{
    using I = TZorvaneLayeredMaterialItem;
    b.Property("DisplayName", &I::DisplayName, &I::SetDisplayName);
    b.Property("Material", &I::Material, &I::SetMaterial);
}

void TZorvaneLayeredMaterialItem::SetMaterial(fmx::TMaterialSource* AValue)
{
    FMaterial = AValue;
}

void TZorvaneLayeredMaterialItem::Assign(fmx::TPersistent* ASource)
{
    // Only another layer is copied here, and the copy shares its material source rather than
    // duplicating it. Any other source, null included, fails the cast and goes to the base.
    if (auto* layer = dynamic_cast<TZorvaneLayeredMaterialItem*>(ASource)) {
        FName = layer->FName;
        SetMaterial(layer->FMaterial);
        return;
    }
    TCollectionItem::Assign(ASource);
}

void TZorvaneLayeredMaterialItem::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    // Only the removal of this layer's own material clears the reference. The test for a component
    // keeps a null one from matching an empty reference.
    if (AOperation == fmx::TOperation::opRemove && AComponent && AComponent == FMaterial)
        FMaterial = nullptr;
}

FMX_IMPLEMENT_CLASS(TZorvaneLayeredMaterialCollection, "Zorvane.Material.Layered") {}

// The item class passed here decides what Add creates, and the static casts in Item and AddLayer
// rely on it.
TZorvaneLayeredMaterialCollection::TZorvaneLayeredMaterialCollection(TZorvaneLayeredMaterialSource* AOwner)
    : TOwnedCollection(AOwner, TZorvaneLayeredMaterialItem::StaticClass())
{
}

TZorvaneLayeredMaterialItem* TZorvaneLayeredMaterialCollection::Item(std::int32_t AIndex) const
{
    return static_cast<TZorvaneLayeredMaterialItem*>(Items(AIndex));
}

// ---- The material --------------------------------------------------------------------------

const std::string& TZorvaneLayeredMaterial::VertexShaderText()
{
    // Each dot product yields one clip coordinate, so the order of the four vectors matters. The
    // clip position is also passed on, undivided, for the pixel program to store.
    static const std::string text =
        "#version 430\n\n\n"
        "uniform vec4 _MVPMatrix[4];\n"
        "in vec3 a_Position;\n"
        "out vec4 v_WorldProjViewVertPos;\n"
        "void main(){\n"
        "  vec4 l_Position = vec4(a_Position, 1.0);\n"
        "  gl_Position = vec4(dot(_MVPMatrix[0], l_Position), dot(_MVPMatrix[1], l_Position), "
        "dot(_MVPMatrix[2], l_Position), dot(_MVPMatrix[3], l_Position));\n"
        "  v_WorldProjViewVertPos = gl_Position;\n"
        "}\n";
    return text;
}

const std::string& TZorvaneLayeredMaterial::PixelShaderText()
{
    // Every output is written because GLSL leaves an unwritten one undefined. The position output
    // holds clip x, y and z before the division by w, with the window depth in its fourth
    // component.
    static const std::string text = "#version 430\n\n\n"
                                    "in vec4 v_WorldProjViewVertPos;\n"
                                    "layout (location = 0) out vec4 o_Albedo;\n"
                                    "layout (location = 1) out float o_Alpha;\n"
                                    "layout (location = 2) out vec4 o_Position;\n"
                                    "layout (location = 3) out vec3 o_Normals;\n"
                                    "layout (location = 4) out vec3 o_Emissive;\n"
                                    "void main(){\n"
                                    "  o_Albedo = vec4(0.0);\n"
                                    "  o_Alpha = 0.0;\n"
                                    "  o_Position = vec4(v_WorldProjViewVertPos.xyz, gl_FragCoord.z);\n"
                                    "  o_Normals = vec3(0.0);\n"
                                    "  o_Emissive = vec3(0.0);\n"
                                    "}\n";
    return text;
}

TZorvaneLayeredMaterial::~TZorvaneLayeredMaterial()
{
    // A shader pointer is still empty if initialization never ran or stopped early, so each is
    // tested. Programs are removed first, while the pointer that identifies them is still held,
    // and the name is unregistered after that.
    for (const auto* shader : {&FVertexShader, &FPixelShader})
        if (*shader) {
            TZorvaneContext::RemoveProgramsOf(shader->get());
            fmx::TShaderManager::UnregisterShader((*shader)->Name());
        }
}

void TZorvaneLayeredMaterial::DoInitialize()
{
    // Two live materials cannot share an address, so the names do not clash: an object at 0x1000
    // registers "Layered-4096.fvs" and "Layered-4096.fps". The destructor frees the names before
    // the address can be reused.
    const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(this));
    using TKind = fmx::TContextShaderVariableKind;
    FVertexShader = fmx::TShaderManager::RegisterShaderFromData(
        fmx::Format("Layered-%s.fvs", address), fmx::TContextShaderKind::VertexShader, std::string(),
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, VertexShaderText(),
                                   {fmx::TContextShaderVariable("MVPMatrix", TKind::Matrix, 0, 4)})});
    FPixelShader = fmx::TShaderManager::RegisterShaderFromData(
        fmx::Format("Layered-%s.fps", address), fmx::TContextShaderKind::PixelShader, std::string(),
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, PixelShaderText())});
}

void TZorvaneLayeredMaterial::DoApply(fmx::TContext3D& AContext)
{
    auto* engine = dynamic_cast<TZorvaneContext*>(&AContext);
    // The pointer form of the cast gives null instead of throwing, which lets the inherited apply
    // run before the error is raised.
    if (!engine) {
        fmx::TCustomMaterial::DoApply(AContext);
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    }
    // The engine's own entry compiles shaders that are not compiled yet.
    engine->SetShaders(FVertexShader.get(), nullptr, nullptr, nullptr, FPixelShader.get());
    // The variable is set after the shaders because it belongs to the vertex program just
    // selected.
    AContext.SetShaderVariable("MVPMatrix", AContext.CurrentModelViewProjectionMatrix());
    // The layers' programs place the mesh by its model matrix: the batch feeds it (as the
    // default materials do) in its first pass, and the layer passes read the same element.
    if (engine->InstanceCount() == 0)
        engine->SetInstances(1, &engine->CurrentMatrix());
    // Reached only with the engine's context, which can now fetch the layers through
    // GetMaterialsCount and GetMaterialItem.
    engine->SetCurrentLayeredMaterial(this);
}

std::int32_t TZorvaneLayeredMaterial::GetMaterialsCount() const
{
    // Counted afresh on each call, so layers added or removed later are seen without creating the
    // material again.
    return FSource && FSource->Materials() ? FSource->Materials()->Count() : 0;
}

IZorvaneLayeredMaterialItem* TZorvaneLayeredMaterial::GetMaterialItem(fmx::TContext3D*, std::int32_t AIndex)
{
    // With two layers, indexes 0 and 1 pass while -1 and 2 give null. Without a source or
    // collection the count is 0, so no index passes and FSource is not dereferenced below.
    if (AIndex < 0 || AIndex >= GetMaterialsCount())
        return nullptr;
    return FSource->Materials()->Item(AIndex);
}

// ---- The source ----------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneLayeredMaterialSource, "Zorvane.Material.Layered")
{
    using S = TZorvaneLayeredMaterialSource;
    b.Property("Materials", &S::Materials, &S::SetMaterials);
}

TZorvaneLayeredMaterialSource::TZorvaneLayeredMaterialSource(fmx::TComponent* AOwner)
    : TMaterialSource(AOwner), FMaterials(fmx::MakeObject<TZorvaneLayeredMaterialCollection>(this))
{
}

TZorvaneLayeredMaterialSource::~TZorvaneLayeredMaterialSource() = default;

void TZorvaneLayeredMaterialSource::SetMaterials(TZorvaneLayeredMaterialCollection* AValue)
{
    // Assigning the collection to itself is skipped. Otherwise the owned object stays and only its
    // contents change, so pointers got from Materials() remain valid.
    if (AValue != FMaterials.get())
        FMaterials->Assign(AValue);
}

TZorvaneLayeredMaterialItem* TZorvaneLayeredMaterialSource::AddLayer(const std::string& AName,
                                                                     fmx::TMaterialSource* AMaterial)
{
    auto* item = static_cast<TZorvaneLayeredMaterialItem*>(FMaterials->Add());
    item->SetDisplayName(AName);
    item->SetMaterial(AMaterial);
    return item;
}

void TZorvaneLayeredMaterialSource::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    // Layers are collection items, not components, so the source hands each notification on to
    // them after the base has handled it.
    TMaterialSource::Notification(AComponent, AOperation);
    if (FMaterials)
        for (std::int32_t i = 0; i < FMaterials->Count(); ++i)
            FMaterials->Item(i)->Notification(AComponent, AOperation);
}

std::unique_ptr<fmx::TMaterial> TZorvaneLayeredMaterialSource::CreateMaterial()
{
    return fmx::TMaterial::Create<TZorvaneLayeredMaterial>(this);
}

} // namespace zorvane
