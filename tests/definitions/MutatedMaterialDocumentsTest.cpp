// A material with every list, a texture with a sampler and an asset object, and a node with a
// light and a camera under it, as text mutated at random with a fixed seed: every document that
// still parses either reads or raises a framework error (the sanitizers watch).
#include <gtest/gtest.h>

#include <string>

#include "DocumentMutation.h"
#include "FakeModel.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.LightCamera.h"
#include "Zorvane.DefTypes.Material.h"

using namespace zorvane;

namespace {

std::string MaterialDocument()
{
    TMaterialDef material(nullptr, "mat");
    material.SetKind(TMaterialDefKind::mkLayered);
    TTextureDef* texture = material.AddTexture(TColorChannelDef::Normal, nullptr, false);
    texture->AddExtension("x")->Properties().Add("Scale", fmx::TValue::From(2.5f));
    material.AddShader("vs", TContextShaderKindEx::VertexShader, "void main()\n{\n}");
    TMaterialBehaviourDef behaviour;
    material.AddMaterialBehaviourRef("Wobble", &behaviour);
    material.AddExtension("Maps");
    material.AddLayeredMaterial(new TMaterialDef(nullptr, "layer"));
    std::string text = WriteJSON(material.ToJSON().AsValue());
    const std::string asset = R"("Asset":{"Type":"TZorvaneTextureAsset","Id":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}",)"
                              R"("Filename":"a%20b.png","Extension":".png"})";
    text.replace(text.find(R"("Asset":null)"), 12, asset);
    return text;
}

std::string LightsDocument()
{
    TTransformDef root(nullptr);
    root.AddChild(new TLightDef(&root));
    root.AddChild(new TCameraDef(&root));
    return WriteJSON(root.ToJSON().AsValue());
}

} // namespace

TEST(MutatedMaterialDocumentsTest, MaterialsReadOrRaiseFrameworkErrors)
{
    // Texture definitions read their asset objects into the assets manager's texture assets.
    RegisterAssetsLayer();
    const auto readAll = [](TJSONValue object, const auto& read) {
        zvtest::TFakeModel model;
        read([&] {
            TMaterialDef def;
            def.FromJSON(&model, object);
            WriteJSON(def.ToJSON().AsValue());
        });
        model.Pending.Clear(); // references of definitions read here, gone now
    };
    EXPECT_GT(zvtest::SweepMutatedDocuments(MaterialDocument(), zvtest::HostileValues, 20240229, 1500, readAll), 200);
}

TEST(MutatedMaterialDocumentsTest, LightsAndCamerasReadOrRaiseFrameworkErrors)
{
    const auto readAll = [](TJSONValue object, const auto& read) {
        zvtest::TFakeModel model;
        read([&] {
            TTransformDef def(&model);
            def.FromJSON(&model, object);
            WriteJSON(def.ToJSON().AsValue());
        });
    };
    EXPECT_GT(zvtest::SweepMutatedDocuments(LightsDocument(), zvtest::HostileValues, 20240229, 1500, readAll), 200);
}
