// Material sources made from a model's material definitions: the sources of 50 definitions of
// mixed kinds (half of them with a diffuse texture) made through the engine's definition path,
// against a plain loop that makes the same source classes and sets each final setting once.
// Both make the same sources (classes, printed programs, material records and slot images),
// compared once per run before timing.

#include "Fmx.Classes.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.Assets.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.DefTypes.Model.h"
#include "Zorvane.Material.Blinn.h"
#include "Zorvane.Material.Lambert.h"
#include "Zorvane.Material.NormalMap.h"
#include "Zorvane.Material.PBR.h"
#include "Zorvane.Material.Phong.h"
#include "Zorvane.Material.VertexColor.h"
#include "Zorvane.Material.h"
#include "Zorvane.Materials.Startup.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace zorvane;

namespace {

// The model set-up and the items count in Run both use this. With eight kinds, 50 definitions give
// Lambert and Phong seven each and the other six kinds six each.
constexpr int MaterialCount = 50;
// The table's order decides which kinds carry an image. Its length is even and images go to even
// indices, so Lambert, Blinn-Phong, vertex colour and PBR definitions have one, and Phong, colour,
// normal map and custom definitions have none. Adding or moving an entry changes that pairing.
constexpr TMaterialDefKind Kinds[] = {TMaterialDefKind::mkLambert,     TMaterialDefKind::mkPhong,
                                      TMaterialDefKind::mkBlinnPhong,  TMaterialDefKind::mkColor,
                                      TMaterialDefKind::mkVertexColor, TMaterialDefKind::mkNormalMap,
                                      TMaterialDefKind::mkPBR,         TMaterialDefKind::mkCustom};

// A model definition with the materials, every other one with a 4 x 4 diffuse image.
struct TModel {
    TModelDef Def;
    std::vector<TMaterialDef*> Materials;

    TModel()
    {
        // The texture asset factory is registered before the loop below, which asks
        // CreateTextureAsset for its first asset at index 0.
        RegisterTextureAssetClass([]() -> IZorvaneTextureAsset* { return fmx::Create<TZorvaneTextureAsset>(nullptr); });
        RegisterMaterialsLayer();
        for (int i = 0; i < MaterialCount; ++i) {
            auto* material = new TMaterialDef(&Def, "Material" + std::to_string(i));
            material->SetKind(Kinds[i % std::size(Kinds)]);
            material->SetDiffuse({0.1f * (i % 10), 0.5f, 0.25f, 1});
            // The two values take the two branches of the shininess rule in BaselineSources: 0.25
            // becomes 25 and 20.2 becomes 21.
            material->SetSpecPow(i % 3 == 0 ? 0.25f : 20.2f);
            material->SetBrightness(1 + 0.01f * i);
            if (i % 2 == 0) {
                TAssetPtr<IZorvaneTextureAsset> asset = CreateTextureAsset();
                auto image = std::make_unique<fmx::TBitmap>(4, 4);
                // The highest even index, 48, gives 192000 (0x2EE00), which stays inside the low
                // 24 bits, so the alpha byte remains 0xFF and each image has a colour of its own.
                image->Clear(0xFF000000u | static_cast<std::uint32_t>(i * 4000));
                asset->ImportFromCachedBitmap("image.png", std::move(image));
                material->AddTexture(TColorChannelDef::Diffuse, asset.get(), true);
                // This has to follow AddTexture, which still needs the pointer from get().
                asset.release();
            }
            Materials.push_back(material);
        }
    }
};

TModel& Model()
{
    // Built on the first call and then shared, so both sides read the same definitions. That first
    // call comes from the check in Run, which keeps the set-up out of the timed loop.
    static TModel model;
    return model;
}

// Appends one source per definition in the order of Materials. BaselineSources keeps the same
// order, so the check can pair the two lists by index.
void EngineSources(fmx::TComponent* AOwner, std::vector<fmx::TMaterialSource*>& ASources)
{
    for (TMaterialDef* material : Model().Materials)
        ASources.push_back(TZorvaneMaterial::CreateMaterial(AOwner, material));
}

// The same sources with their final settings, each set once.
void BaselineSources(fmx::TComponent* AOwner, std::vector<fmx::TMaterialSource*>& ASources)
{
    for (TMaterialDef* def : Model().Materials) {
        TZorvaneDefaultMaterialSource* s = nullptr;
        switch (def->Kind()) {
        case TMaterialDefKind::mkPhong: s = fmx::Create<TZorvanePhongMaterialSource>(AOwner); break;
        case TMaterialDefKind::mkBlinnPhong: s = fmx::Create<TZorvaneBlinnMaterialSource>(AOwner); break;
        case TMaterialDefKind::mkVertexColor: s = fmx::Create<TZorvaneVertexColorMaterialSource>(AOwner); break;
        case TMaterialDefKind::mkNormalMap: s = fmx::Create<TZorvaneNormalMapMaterialSource>(AOwner); break;
        case TMaterialDefKind::mkPBR: s = fmx::Create<TZorvanePBRMaterialSource>(AOwner); break;
        case TMaterialDefKind::mkCustom: s = fmx::Create<TZorvaneDefaultMaterialSource>(AOwner); break;
        // Lambert and plain colour definitions both end here; they differ only in the settings
        // below.
        default: s = fmx::Create<TZorvaneLambertMaterialSource>(AOwner); break;
        }
        const TMaterialDefKind kind = def->Kind();
        TTextureDef* diffuse = def->GetTexture(TColorChannelDef::Diffuse);
        // These kinds ignore a diffuse image even when the definition has one: material 4 is a
        // vertex colour definition with an image, yet it gets neither texturing nor a bitmap.
        const bool colourOnly = kind == TMaterialDefKind::mkColor || kind == TMaterialDefKind::mkVertexColor;
        // A custom definition keeps its own texturing switches, which a diffuse image turns on.
        const bool custom = kind == TMaterialDefKind::mkCustom;
        // PBR and normal map sources are textured even without an image. Material 5, a normal map
        // without one, has texturing on but Texture0 off, because the next switch makes that
        // exception for PBR only.
        const bool textured = kind == TMaterialDefKind::mkPBR || kind == TMaterialDefKind::mkNormalMap ||
                              (!colourOnly && diffuse) || (custom && def->UseTexturing());
        if (custom)
            s->SetShadingModel(def->ShadingModel());
        s->SetUseTexturing(textured);
        s->SetUseTexture0(kind == TMaterialDefKind::mkPBR || (!colourOnly && diffuse) ||
                          (custom && def->UseTexture0()));
        s->SetUseLighting(true);
        s->SetUseVertexColor(kind == TMaterialDefKind::mkVertexColor);
        if (kind == TMaterialDefKind::mkCustom)
            s->SetUseSpecular(def->UseSpecular());
        if (kind == TMaterialDefKind::mkPBR) {
            s->SetUseParallaxOcclusion(false);
            s->SetNormalIntensity(1.0f);
            s->SetMetallicBias(def->Metallic());
            s->SetRoughnessBias(def->Roughness());
            s->SetAOBias(def->AO());
            // The setters share one signature, so a list of member pointers can switch these five
            // maps off; the albedo map alone follows the diffuse image.
            for (auto setter : {&TZorvaneDefaultMaterialSource::SetUsePBRMetallicTexture,
                                &TZorvaneDefaultMaterialSource::SetUsePBRRoughnessTexture,
                                &TZorvaneDefaultMaterialSource::SetUsePBRAOTexture,
                                &TZorvaneDefaultMaterialSource::SetUsePBREmissiveTexture,
                                &TZorvaneDefaultMaterialSource::SetUsePBRSpecularTexture})
                (s->*setter)(false);
            s->SetUsePBRAlbedoTexture(diffuse != nullptr);
        }
        s->SetClippingColorF(def->Clipping());
        s->SetDiffuseF(def->Diffuse());
        s->SetAmbientF(def->Ambient());
        s->SetEmissiveF(def->Emissive());
        s->SetSpecularF(def->Specular());
        const float power = def->SpecPow();
        // Powers below 1 are read as a fraction of 100, and both branches round up. A power of
        // exactly 1 takes the second branch and stays 1.
        s->SetShininess(power < 1 ? std::ceil(power * 100) : std::ceil(power));
        s->SetBrightness(def->Brightness());
        if (diffuse && !colourOnly) {
            const TTextureBitmapInstance image = diffuse->GetAssetBitmapInstance(false);
            s->SetTexture(image.Bitmap());
        }
        s->SetStored(false);
        // The cast is unchecked, so callers must pass an owner that really is a TFmxObject, as Run
        // does.
        s->SetParent(static_cast<fmx::TFmxObject*>(AOwner));
        ASources.push_back(s);
    }
}

// Flattens a source into one string, so that comparing two sources is a single string comparison.
std::string Describe(fmx::TMaterialSource* ASource)
{
    auto* s = static_cast<TZorvaneDefaultMaterialSource*>(ASource);
    const TZorvaneDefaultMaterial& m = s->DefaultMaterial();
    std::string text = std::string(s->ClassName()) + m.VertexShaderNode()->Text() + m.FragmentShaderNode()->Text();
    const TZorvaneShaderMaterial& record = m.ShaderData().Material;
    // The record goes in byte for byte, so any differing bit in it counts as a difference.
    // Brightness and PBRMetallic lie outside it and are added as text.
    text.append(reinterpret_cast<const char*>(&record), sizeof(record));
    text += std::to_string(m.ShaderData().Brightness) + std::to_string(m.ShaderData().PassData.PBRMetallic);
    for (std::int32_t i = 0; i < s->Bitmaps()->Count(); ++i) {
        TZorvaneBitmapPoolEntry* slot = s->Bitmaps()->Item(i);
        text += slot->Name() + std::to_string(slot->Bitmap()->Width());
    }
    return text;
}

template <void (*Make)(fmx::TComponent*, std::vector<fmx::TMaterialSource*>&)>
void Run(benchmark::State& state)
{
    // Each instantiation of the template has its own flag, so the engine and the baseline
    // benchmark each run the check on their first entry, before their timed loop.
    static bool checked = false;
    if (!checked) {
        checked = true;
        fmx::TObjectPtr<fmx::TFmxObject> engineOwner(fmx::MakeObject<fmx::TFmxObject>(nullptr));
        fmx::TObjectPtr<fmx::TFmxObject> baselineOwner(fmx::MakeObject<fmx::TFmxObject>(nullptr));
        std::vector<fmx::TMaterialSource*> engine, baseline;
        EngineSources(engineOwner.get(), engine);
        BaselineSources(baselineOwner.get(), baseline);
        for (std::size_t i = 0; i < engine.size(); ++i)
            if (Describe(engine[i]) != Describe(baseline[i])) {
                state.SkipWithError(("the sources differ for material " + std::to_string(i)).c_str());
                return;
            }
    }
    // Declared outside the loop so that clear() can keep the capacity, and later iterations don't
    // pay for growing the vector.
    std::vector<fmx::TMaterialSource*> sources;
    for (auto _ : state) {
        // A fresh owner per iteration puts its creation and release inside the measured time,
        // equally for both sides.
        fmx::TObjectPtr<fmx::TFmxObject> owner(fmx::MakeObject<fmx::TFmxObject>(nullptr));
        sources.clear();
        Make(owner.get(), sources);
        benchmark::DoNotOptimize(sources.data());
    }
    // Counts materials rather than whole sets, so the reported rate is sources per second.
    state.SetItemsProcessed(state.iterations() * MaterialCount);
}

void BM_SourcesFromDefinitions_Engine(benchmark::State& state)
{
    Run<EngineSources>(state);
}

void BM_SourcesFromDefinitions_Baseline(benchmark::State& state)
{
    Run<BaselineSources>(state);
}

} // namespace

BENCHMARK(BM_SourcesFromDefinitions_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourcesFromDefinitions_Engine)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
