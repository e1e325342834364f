// Material JSON from model files, with its textures, samplers, shaders, references and layers,
// and the texture asset objects inside it: read into a material of a stand-in model, once
// without and once with an asset package (assets found, added or shared within the model),
// written back; the material source its kind makes and a default source loaded from it, stored
// back; the same bytes as an asset descriptor.
#include <cstdint>
#include <memory>
#include <string_view>

#include "FakeModel.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.Material.Default.h"
#include "Zorvane.Material.h"
#include "Zorvane.Materials.Startup.h"

using namespace zorvane;

namespace {

void ReadMaterial(TJSONValue AObject, IZorvaneAssetsPackage* APackage)
{
    zvtest::TFakeModel model;
    model.FileName = "/models/model.z3d";
    model.PackageRef = APackage;
    auto material = std::make_unique<TMaterialDef>(&model);
    bool read = true;
    try {
        material->FromJSON(&model, AObject);
    } catch (const fmx::Exception&) {
        read = false;
    }
    // A material that read its id is the model's from then on, also when reading failed later.
    TMaterialDef* def = material.get();
    if (model.FindMaterialById(def->Id()) == def)
        material.release();
    try {
        if (read)
            model.RunLatePass();
        WriteJSON(def->ToJSON().AsValue());
        def->GetSize();
    } catch (const fmx::Exception&) {
    }
    // Sources from the definition as a mesh makes them, and a default source loaded from it and
    // stored into a definition of its own.
    fmx::TObjectPtr<fmx::TComponent> owner(fmx::MakeObject<fmx::TComponent>(nullptr));
    try {
        TZorvaneMaterial::CreateMaterial(owner.get(), def);
    } catch (const fmx::Exception&) {
    }
    try {
        auto* source = fmx::Create<TZorvaneDefaultMaterialSource>(owner.get());
        source->LoadFromDefinition(def);
        TMaterialDef stored;
        source->StoreToDefinition(&stored);
        WriteJSON(stored.ToJSON().AsValue());
    } catch (const fmx::Exception&) {
    }
    owner.reset();
    model.Pending.Clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RegisterAssetsLayer();
    RegisterMaterialsLayer();
    TJSONObject object;
    try {
        object = TJSONObject::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const EJSONParseError&) {
        return 0;
    }
    ReadMaterial(object.AsValue(), nullptr);
    fmx::TCollection packages(TZorvaneAssetsPackage::StaticClass());
    ReadMaterial(object.AsValue(), static_cast<TZorvaneAssetsPackage*>(packages.Add()));
    try {
        fmx::TObjectPtr<TZorvaneTextureAsset> asset(fmx::Create<TZorvaneTextureAsset>(nullptr));
        asset->FromJSON(object.AsValue());
        WriteJSON(asset->ToJSON().AsValue());
    } catch (const fmx::Exception&) {
    }
    return 0;
}
