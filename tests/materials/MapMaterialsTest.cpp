// The normal-map, bump-map, parallax and PBR sources and the layered source without a GPU:
// their slots in order with their settings, the maps' accessors, the displacement components,
// the parallax edges, the PBR starting values, the pool limit, the definition extensions, and
// the layers.

#include "MaterialTestSupport.h"
#include "Raised.h"
#include "RecordingBackend.h"

#include "Zorvane.Material.BumpMap.h"
#include "Zorvane.Material.Layered.h"
#include "Zorvane.Material.PBR.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace zorvane;
using namespace zvtest;

namespace {

// Checks material sources through their state and generated text, without linking a program. Most
// tests make sources under a TTestOwner, change them through their setters, and then read back the
// slots, the defines on the vertex and fragment nodes, or the shader text. The definition tests
// carry settings through a TMaterialDef into a source, and the layer tests follow what happens
// when a referenced source is freed. The last test applies a layered material to a recording
// context and reads the calls it logged.
bool DefinedInBoth(const TZorvaneDefaultMaterial& AMaterial, const char* ADefine)
{
    return AMaterial.VertexShaderNode()->Defined(ADefine) && AMaterial.FragmentShaderNode()->Defined(ADefine);
}

// Slots holds the complete expected list in order, not just the names that must be present.
struct TSlotsCase {
    const char* Name;
    std::function<TZorvaneDefaultMaterialSource*(TTestOwner&)> Make;
    std::vector<std::string> Slots;
};

template <class T>
TZorvaneDefaultMaterialSource* Make(TTestOwner& AOwner)
{
    return AOwner.Make<T>();
}

class MapMaterialSlotsTest : public ::testing::TestWithParam<TSlotsCase> {};

// A new source's slots: the ones its defines sample, then its own, in order; the program
// declares a sampler for each.
TEST_P(MapMaterialSlotsTest, OpenTheirSlotsInOrder)
{
    TTestOwner owner;
    TZorvaneDefaultMaterialSource* source = GetParam().Make(owner);
    // Comparing whole lists makes an extra, missing or moved slot fail, not only a wrong name.
    EXPECT_EQ(SlotNames(*source), GetParam().Slots);
    const std::string fragment = source->DefaultMaterial().FragmentShaderNode()->Text();
    const std::string vertex = source->DefaultMaterial().VertexShaderNode()->Text();
    // The displacement map is looked for in the vertex text and the other slots in the fragment
    // text. A slot's sampler is its name with an underscore in front, so Texture0 needs "uniform
    // sampler2D _Texture0;".
    for (const std::string& slot : GetParam().Slots)
        EXPECT_NE((slot == "DisplacementMapTexture" ? vertex : fragment).find("uniform sampler2D _" + slot + ";"),
                  std::string::npos)
            << slot;
}

// The PBR row repeats the four parallax slots and adds five of its own, nine in all.
// SpecularMapTexture comes first for the bump source but last for PBR, so its place can't be
// assumed.
const TSlotsCase SlotsCases[] = {
    {"NormalMap", Make<TZorvaneNormalMapMaterialSource>, {"Texture0", "NormalMapTexture", "DisplacementMapTexture"}},
    {"BumpMap",
     Make<TZorvaneBumpMapMaterialSource>,
     {"SpecularMapTexture", "Texture0", "NormalMapTexture", "DisplacementMapTexture"}},
    {"POM", Make<TZorvanePOMMaterialSource>, {"Texture0", "NormalMapTexture", "DisplacementMapTexture", "POMTexture"}},
    {"PBR",
     Make<TZorvanePBRMaterialSource>,
     {"Texture0", "NormalMapTexture", "DisplacementMapTexture", "POMTexture", "MetalnessTexture", "RoughnessTexture",
      "AmbientOcclusionTexture", "EmissiveTexture", "SpecularMapTexture"}},
};

INSTANTIATE_TEST_SUITE_P(Sources, MapMaterialSlotsTest, ::testing::ValuesIn(SlotsCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(MapMaterialSlots, CarryTheirFormats)
{
    TTestOwner owner;
    auto* bump = owner.Make<TZorvaneBumpMapMaterialSource>();
    auto* pbr = owner.Make<TZorvanePBRMaterialSource>();
    struct TCase {
        TZorvaneDefaultMaterialSource* Source;
        const char* Slot;
        TPixelFormatEx Format;
        bool Protected;
    };
    // The two specular slots share a format but differ in protection, which is why both sources
    // are listed.
    const TCase cases[] = {{bump, "SpecularMapTexture", TPixelFormatEx::BGRA, true},
                           {pbr, "POMTexture", TPixelFormatEx::RGBA, true},
                           {pbr, "MetalnessTexture", TPixelFormatEx::BGRA, false},
                           {pbr, "SpecularMapTexture", TPixelFormatEx::BGRA, false}};
    for (const TCase& c : cases) {
        const TZorvaneBitmapPoolEntry* entry = c.Source->FindBitmapEntryByName(c.Slot);
        // Stops the test here, since the checks below dereference the entry.
        ASSERT_NE(entry, nullptr) << c.Slot;
        EXPECT_EQ(entry->Format(), c.Format) << c.Slot;
        EXPECT_EQ(entry->InternalFormat(), TPixelFormatEx::RGBA8) << c.Slot;
        EXPECT_EQ(entry->ProtectFormatSettings(), c.Protected) << c.Slot;
        EXPECT_FALSE(entry->IsDynamic()) << c.Slot;
        EXPECT_TRUE(entry->IgnoreInArray()) << c.Slot;
    }
    // A variant's own slot stays whatever the switches say.
    bump->SetUseLighting(false);
    EXPECT_NE(bump->FindBitmapEntryByName("SpecularMapTexture"), nullptr);
}

TEST(MapMaterialSlots, AccessorsNeedTheirSlot)
{
    TTestOwner owner;
    auto* bump = owner.Make<TZorvaneBumpMapMaterialSource>();
    auto* pbr = owner.Make<TZorvanePBRMaterialSource>();
    // The calls are only stored here and run after the slots have been removed. The parallax
    // message names TZorvanePOMMaterialSource even though the call is made on a PBR source.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { bump->SpecularMap(); }, "TZorvaneBumpMapMaterialSource.GetSpecularMap not activated in material"},
        {[&] { pbr->ParallaxOcclusionMap(); },
         "TZorvanePOMMaterialSource.ParallaxOcclusionMap not activated in material"},
        {[&] { pbr->MetalnessTexture(); }, "TZorvanePBRMaterialSource.MetalnessTexture not activated in material"},
        {[&] { pbr->RoughnessTexture(); }, "TZorvanePBRMaterialSource.RoughnessTexture not activated in material"},
        {[&] { pbr->AmbientOcclusionTexture(); },
         "TZorvanePBRMaterialSource.AmbientOcclusionTexture not activated in material"},
        {[&] { pbr->EmissiveTexture(); }, "TZorvanePBRMaterialSource.EmissiveTexture not activated in material"},
        {[&] { pbr->SpecularMap(); }, "TZorvanePBRMaterialSource.GetSpecularMap not activated in material"},
    };
    // Reading two accessors while their slots exist shows that the later errors come from the
    // removal.
    EXPECT_NE(bump->SpecularMap(), nullptr);
    EXPECT_EQ(pbr->MetalnessTexture(), pbr->FindBitmapByName("MetalnessTexture"));
    // Both sources get the same list, so the bump source is also asked to remove slots it never
    // had, such as MetalnessTexture. That has to pass without an exception.
    for (const char* slot : {"SpecularMapTexture", "POMTexture", "MetalnessTexture", "RoughnessTexture",
                             "AmbientOcclusionTexture", "EmissiveTexture"}) {
        bump->RemoveBitmapEntry(slot);
        pbr->RemoveBitmapEntry(slot);
    }
    for (const auto& [call, message] : cases)
        EXPECT_EQ(Raised(call), message);
    // While designing a missing slot reads as none and takes nothing.
    pbr->SetDesigning(true);
    EXPECT_EQ(pbr->EmissiveTexture(), nullptr);
    // The bitmap is declared after the owner and so destroyed before it; the source must not be
    // left holding it.
    fmx::TBitmap bitmap(2, 2);
    pbr->SetEmissiveTexture(&bitmap);
}

TEST(MapMaterialSources, DisplacementComponentsShareTheVector)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvaneNormalMapMaterialSource>();
    source->SetDisplacement(fmx::TVector3D(0.1f, 0.2f, 0.3f, 0.4f));
    // Replaces z alone: (0.1, 0.2, 0.3, 0.4) becomes (0.1, 0.2, 0.5, 0.4). The w part then reads
    // back as DisplacementDir.
    source->SetDisplacementZ(0.5f);
    EXPECT_EQ(source->Displacement(), fmx::TVector3D(0.1f, 0.2f, 0.5f, 0.4f));
    EXPECT_EQ(source->DisplacementDir(), 0.4f);
    EXPECT_EQ(source->GetDisplacement(7), 0.4f) << "any other index is w";
}

TEST(MapMaterialSources, ParallaxStartsWithItsValuesAndDropsEdgesOnRequest)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvanePOMMaterialSource>();
    // The reference is kept across the setter call, so the later checks rely on the source
    // changing this material in place.
    const TZorvaneDefaultMaterial& material = source->DefaultMaterial();
    EXPECT_FLOAT_EQ(material.NormalIntensity(), 0.1f);
    EXPECT_TRUE(source->ParallaxDiscardEdges());
    source->SetParallaxDiscardEdges(false);
    // The negated "or" requires the define to be gone from both nodes; one leftover is enough to
    // fail.
    EXPECT_FALSE(material.VertexShaderNode()->Defined("POM_DISCARD") ||
                 material.FragmentShaderNode()->Defined("POM_DISCARD"));
    // The search includes the statement after the discard, to single out this one place. It has to
    // match the generated text exactly, CRLF and indentation included, so keep it in step with the
    // shader.
    EXPECT_EQ(material.FragmentShaderNode()->Text().find("discard;\r\n  LOCALS.Normal = CalcBumpedNormal"),
              std::string::npos);
    // Turning off the edge discard must leave parallax mapping itself on.
    EXPECT_TRUE(DefinedInBoth(material, "POM"));
}

TEST(MapMaterialSources, PBRStartsWithItsValues)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvanePBRMaterialSource>();
    const TZorvaneDefaultMaterial& material = source->DefaultMaterial();
    EXPECT_EQ(material.ShadingModel(), TZorvaneShadingModel::smPBR);
    EXPECT_EQ(material.Ambient(), fmx::TAlphaColorF(0.03f, 0.03f, 0.03f, 1.0f));
    EXPECT_EQ(material.Displacement(), fmx::TVector3D(0.05f, 0.05f, 0.05f, 0.5f));
    EXPECT_FLOAT_EQ(material.NormalIntensity(), 0.1f);
    EXPECT_TRUE(DefinedInBoth(material, "PBR"));
    // PBR is expected on both nodes, while PBR_TEX must be absent from the vertex node.
    EXPECT_FALSE(material.VertexShaderNode()->Defined("PBR_TEX"));
}

// Shadows need eight slots more than the PBR source's nine: refused whole, nothing changed.
TEST(MapMaterialSources, ShadowsThatDoNotFitThePoolAreRefused)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvanePBRMaterialSource>();
    // Names and defines are copied before the attempt, so the comparisons below are against the
    // state from before the refusal.
    const std::vector<std::string> slots = SlotNames(*source);
    const auto defines = source->DefaultMaterial().FragmentShaderNode()->Defines();
    // Nine slots plus eight make 17, one over the limit of 16 quoted in the message.
    EXPECT_EQ(Raised([&] { source->SetShadows(true); }),
              "failed to add bitmap to pool - maximum number of textures in pool reached = 16");
    EXPECT_FALSE(source->Shadows());
    EXPECT_EQ(SlotNames(*source), slots);
    EXPECT_TRUE(source->DefaultMaterial().FragmentShaderNode()->Defines() == defines);
    // The source must still respond to its switches after the refusal: dropping Texture0 takes the
    // list from nine slots to eight.
    source->SetUseTexture0(false);
    EXPECT_EQ(SlotNames(*source).size(), slots.size() - 1);
}

// ---- Definitions ---------------------------------------------------------------------------

TEST(MapMaterialDefinitions, ExtensionsRoundTrip)
{
    UseTextureAssets();
    TTestOwner owner;
    auto* source = owner.Make<TZorvanePBRMaterialSource>();
    source->SetUseParallaxOcclusion(true);
    source->SetParallaxLevels(16);
    source->SetUsePBREmissiveTexture(true);
    // Only the metalness slot is given an image. The definition records image slots as booleans,
    // so this one must be stored as true, and the roughness and parallax maps as false.
    fmx::TBitmap image(2, 2);
    source->SetMetalnessTexture(&image);
    TMaterialDef def;
    source->StoreToDefinition(&def);
    const TExtensionDef* pom = def.GetExtension("ParallaxOcclusionMapping");
    ASSERT_NE(pom, nullptr);
    EXPECT_EQ(ExtensionBoolean(*pom, "UseParallaxOcclusion"), true);
    EXPECT_EQ(ExtensionInteger(*pom, "ParallaxLevels"), 16);
    EXPECT_EQ(ExtensionBoolean(*pom, "ParallaxOcclusionMap"), false);
    const TExtensionDef* pbr = def.GetExtension("PBR");
    ASSERT_NE(pbr, nullptr);
    // Collected in stored order, so the comparison fixes the order and number of the properties as
    // well as their names.
    std::vector<std::string> names;
    for (const auto& [name, value] : pbr->Properties())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"UsePBRAlbedoTexture", "UsePBRMetallicTexture", "UsePBRRoughnessTexture",
                                               "UsePBRAOTexture", "UsePBREmissiveTexture", "UsePBRSpecularTexture",
                                               "NormalMap", "SpecularMap", "MetalnessTexture", "RoughnessTexture",
                                               "AmbientOcclusionTexture", "EmissiveTexture"}));
    EXPECT_EQ(ExtensionBoolean(*pbr, "MetalnessTexture"), true);
    EXPECT_EQ(ExtensionBoolean(*pbr, "RoughnessTexture"), false);

    // Loading into a second, fresh source shows that the values come from the definition and
    // aren't left over from the first.
    auto* loaded = owner.Make<TZorvanePBRMaterialSource>();
    loaded->LoadFromDefinition(&def);
    EXPECT_TRUE(loaded->UseParallaxOcclusion());
    EXPECT_EQ(loaded->ParallaxLevels(), 16);
    EXPECT_TRUE(loaded->UsePBREmissiveTexture());
    EXPECT_FALSE(loaded->UsePBRSpecularTexture());
}

// Values of another kind are skipped, never converted; levels pass the property's clamp.
TEST(MapMaterialDefinitions, BadValuesAreSkippedOrClamped)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvanePBRMaterialSource>();
    TMaterialDef def;
    // This reference is used again after the PBR extension has been added, so adding one must not
    // move the properties of another.
    TProperties& pom = def.AddExtension("ParallaxOcclusionMapping")->Properties();
    // The low 32 bits of 1 << 40 are zero. Narrowing before clamping would therefore end at the
    // lower bound of 4, while clamping the full value gives 256.
    pom.Add("ParallaxLevels", fmx::TValue::From<std::int64_t>(std::int64_t(1) << 40));
    pom.Add("UseParallaxOcclusion", fmx::TValue::From<std::string>("yes"));
    TProperties& pbr = def.AddExtension("PBR")->Properties();
    // An integer 0 converted to a boolean would turn the albedo switch off; it must stay on. The
    // valid boolean beside it still has to be applied.
    pbr.Add("UsePBRAlbedoTexture", fmx::TValue::From<std::int32_t>(0));
    pbr.Add("UsePBRSpecularTexture", fmx::TValue::From<bool>(true));
    // Switched off first, so that reading "yes" as true would show up as a change.
    source->SetUseParallaxOcclusion(false);
    source->LoadFromDefinition(&def);
    EXPECT_EQ(source->ParallaxLevels(), 256);
    EXPECT_FALSE(source->UseParallaxOcclusion());
    EXPECT_TRUE(source->UsePBRAlbedoTexture());
    EXPECT_TRUE(source->UsePBRSpecularTexture());

    // Replaces the stored value to reach the other end of the range: -3 is raised to 4.
    pom.AddOrSetValue("ParallaxLevels", fmx::TValue::From<std::int32_t>(-3));
    source->LoadFromDefinition(&def);
    EXPECT_EQ(source->ParallaxLevels(), 4);

    // The specular switch is still on from the earlier loads, so any reset to a default would be
    // visible here.
    TMaterialDef bare;
    source->LoadFromDefinition(&bare);
    EXPECT_TRUE(source->UsePBRSpecularTexture()) << "no extension leaves the switches";
}

// ---- Layers --------------------------------------------------------------------------------

TEST(LayeredMaterial, HoldsItsLayersInOrderAndDropsFreedSources)
{
    TTestOwner owner;
    auto* layered = owner.Make<TZorvaneLayeredMaterialSource>();
    auto& material = static_cast<TZorvaneLayeredMaterial&>(*layered->Material());
    // An empty material reports zero layers and answers index 0 with null instead of raising.
    // Further down, index 2 of two layers does the same.
    EXPECT_EQ(material.GetMaterialsCount(), 0);
    EXPECT_EQ(material.GetMaterialItem(nullptr, 0), nullptr);

    auto* a = owner.Make<TZorvaneDefaultMaterialSource>();
    auto* b = owner.Make<TZorvaneDefaultMaterialSource>();
    TZorvaneLayeredMaterialItem* first = layered->AddLayer("a", a);
    layered->AddLayer("b", b);
    ASSERT_EQ(material.GetMaterialsCount(), 2);
    EXPECT_EQ(material.GetMaterialItem(nullptr, 0), first);
    EXPECT_EQ(material.GetMaterialItem(nullptr, 1)->Material(), b);
    EXPECT_EQ(material.GetMaterialItem(nullptr, 2), nullptr);
    // Freeing a source clears the layer's reference to it but keeps the layer and its name, so
    // positions don't shift.
    a->Free();
    EXPECT_EQ(first->Material(), nullptr);
    EXPECT_EQ(first->DisplayName(), "a");

    auto* copy = owner.Make<TZorvaneLayeredMaterialSource>();
    // Copied after the first source was freed, so the layer without a source must be carried over
    // too. The copy's second layer refers to the same source object, not to a duplicate.
    copy->SetMaterials(layered->Materials());
    ASSERT_EQ(copy->Materials()->Count(), 2);
    EXPECT_EQ(copy->Materials()->Item(1)->DisplayName(), "b");
    EXPECT_EQ(copy->Materials()->Item(1)->Material(), b);
    // The copied layer must lose its reference as well, so being told of a freed source can't be
    // limited to the original list.
    b->Free();
    EXPECT_EQ(copy->Materials()->Item(1)->Material(), nullptr);
}

TEST(LayeredMaterial, RegistersItsProgramsByAddressAndNeedsTheEngineContext)
{
    TTestOwner owner;
    auto* layered = owner.Make<TZorvaneLayeredMaterialSource>();
    auto& material = static_cast<TZorvaneLayeredMaterial&>(*layered->Material());
    // The material's address in decimal is part of both shader names. Two materials alive at the
    // same time therefore can't register under the same name.
    const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(&material));
    ASSERT_NE(material.VertexShader(), nullptr);
    EXPECT_EQ(material.VertexShader()->Name(), "Layered-" + address + ".fvs");
    EXPECT_EQ(material.PixelShader()->Name(), "Layered-" + address + ".fps");
    // The version line must come first, followed by two empty lines.
    EXPECT_TRUE(TZorvaneLayeredMaterial::VertexShaderText().starts_with("#version 430\n\n\n"));

    // The backend and the target texture are declared before the context, so both outlive it.
    TRecordingBackend backend{TRecordingLevel::Framework};
    fmx::TTexture target;
    target.SetSize(4, 4);
    fmx::TContext3DPtr context = fmx::TContextManager::CreateFromTexture(&target, fmx::TMultisample::None, true);
    auto& recording = static_cast<TRecordingFrameworkContext&>(*context);
    // This context isn't the type Apply needs, so the cast inside raises. The log must already
    // contain DoSetShaders, which places the exception after the shaders were set.
    EXPECT_THROW(material.Apply(*context), fmx::EInvalidCast);
    EXPECT_TRUE(std::find(backend.Log.begin(), backend.Log.end(), "DoSetShaders") != backend.Log.end())
        << "the shaders were set first";
    (void)recording;
}

} // namespace
