// Material, shader and reference definitions: the exact JSON of a new material, what missing
// keys read as, a whole material written, read and written again, and the list operations.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "FakeModel.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.DefTypes.Meta.h"

using namespace zorvane;

namespace {

std::string Text(const TCustomDef& ADef)
{
    return WriteJSON(ADef.ToJSON().AsValue());
}

// A material read from the members given, without model.
std::unique_ptr<TMaterialDef> Read(const std::string& AMembers, TMaterialDef* AInto = nullptr)
{
    // With AInto given, the result is an untouched new material and the values land in the
    // caller's object; without it, the returned material holds them. An exception from FromJSON
    // passes through, and the unique_ptr then frees the local object.
    auto material = std::make_unique<TMaterialDef>();
    TMaterialDef& target = AInto ? *AInto : *material;
    target.FromJSON(nullptr, TJSONObject::Parse("{" + AMembers + "}").AsValue());
    return material;
}

TEST(MaterialDefinitionTest, NewMaterialWritesEveryDefault)
{
    TMaterialDef material;
    // "Type" stands twice, first as the class name and then as the material's own type name, which
    // is empty here; "Kind" 0 is followed directly by "UseOpacity".
    EXPECT_EQ(Text(material),
              R"({"Type":"Zorvane.DefTypes.TMaterialDef","Id":"","Type":"","Model":"","Kind":0,"UseOpacity":false,)"
              R"("Opacity":1,"DoubleSided":false,"Diffuse":"0.7500 0.7500 0.7500 1.0000",)"
              R"("Ambient":"0.3500 0.3500 0.3500 1.0000","Emissive":"0.0000 0.0000 0.0000 1.0000",)"
              R"("Specular":"0.1500 0.1500 0.1500 1.0000","SpecPow":0.5,"Brightness":1,)"
              R"("ReflectionColor":"1.0000 1.0000 1.0000 1.0000","ReflectionPower":0,"UseReflection":false,)"
              R"("RefractionColor":"1.0000 1.0000 1.0000 1.0000","RefractionPower":0,"UseRefraction":false,)"
              R"("Metallic":1,"Roughness":1,"AO":1,"UseClipping":false,"Clipping":"0.0000 0.0000 0.0000 0.0000",)"
              R"("UseAlphaCutoff":false,"AlphaCutoff":0,"ParallaxOcclusionMapping":false,"ParallaxLevels":0,)"
              R"("NormalIntensity":0,"Tonemapping":0,"TonemappingExposure":0})");

    // Only a custom material carries its shading model and switches; singles are widened.
    material.SetKind(TMaterialDefKind::mkCustom);
    material.SetShadingModel(TZorvaneShadingModel::smBlinnPhong);
    material.SetSpecPow(0.1f);
    const TJSONObject json = material.ToJSON();
    // For kind 9 the shading model and the switches stand between "Kind" and "UseOpacity", where
    // the default kind wrote nothing. ShadingModel 2 is the ordinal of smBlinnPhong.
    EXPECT_NE(WriteJSON(json.AsValue())
                  .find(R"("Kind":9,"ShadingModel":2,"UseTexturing":true,"UseTexture0":true,"UseLighting":true,)"
                        R"("UseVertexColor":false,"UseSpecular":false,"UseOpacity":false)"),
              std::string::npos);
    EXPECT_EQ(json.AsValue().Get("SpecPow").NumberText(), "0.100000001490116");
}

// A row pairs the members of a JSON object with a check run on a material that was preset before
// reading, so a check can tell a reset value from a kept one.
struct TReadCase {
    const char* Name;
    const char* Members;
    std::function<void(const TMaterialDef&)> Check;
};

TEST(MaterialDefinitionTest, MissingKeysReadAsThePartsSay)
{
    const TReadCase cases[] = {
        {"empty object", "",
         [](const TMaterialDef& m) {
             // Before reading, the loop sets ParallaxLevels to 3, Opacity to 0.5 and UseOpacity to
             // true. Their missing keys give 16, 1 and false, while Diffuse and SpecPow stay at
             // the preset red and 7. The 16 also differs from the 0 that a new material writes.
             EXPECT_EQ(m.ParallaxLevels(), 16);
             EXPECT_EQ(m.Opacity(), 1.0f);
             EXPECT_EQ(m.Diffuse(), fmx::TAlphaColorF(1, 0, 0, 1)) << "a colour keeps its value";
             EXPECT_EQ(m.SpecPow(), 7.0f) << "SpecPow keeps its value";
             EXPECT_FALSE(m.UseOpacity());
             EXPECT_EQ(m.AlphaCutoff(), 0.0f);
             EXPECT_TRUE(m.UseTexturing()) << "switches are read for mkCustom only";
             EXPECT_EQ(m.TypeName(), "") << "a single \"Type\" is the class name";
         }},
        {"custom without switches", R"("Kind":9,"Type":"A","Type":"Custom")",
         [](const TMaterialDef& m) {
             EXPECT_EQ(m.Kind(), TMaterialDefKind::mkCustom);
             // A new custom material has texturing and lighting on; reading one without the
             // switches turns them off, because a missing switch counts as false.
             EXPECT_FALSE(m.UseTexturing());
             EXPECT_FALSE(m.UseLighting());
             EXPECT_EQ(m.TypeName(), "Custom") << "the last \"Type\"";
         }},
        {"clipping alpha above 0", R"("Clipping":"0 0 0 0.5")",
         [](const TMaterialDef& m) { EXPECT_TRUE(m.UseClipping()); }},
        {"clipping alpha 0", R"("Clipping":"1 1 1 0")", [](const TMaterialDef& m) { EXPECT_FALSE(m.UseClipping()); }},
        {"UseClipping of another kind", R"("UseClipping":1,"Clipping":"0 0 0 1")",
         [](const TMaterialDef& m) { EXPECT_FALSE(m.UseClipping()); }},
        {"values of another kind", R"("Opacity":"0.3","ParallaxLevels":true,"SpecPow":null)",
         [](const TMaterialDef& m) {
             // A value of the wrong JSON type counts as missing: the string and the boolean lead
             // to the defaults 1 and 16, and null leaves SpecPow at 7.
             EXPECT_EQ(m.Opacity(), 1.0f);
             EXPECT_EQ(m.ParallaxLevels(), 16);
             EXPECT_EQ(m.SpecPow(), 7.0f);
         }},
        {"ordinals round to even", R"("Kind":2.5,"Tonemapping":3.5)",
         [](const TMaterialDef& m) {
             // Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. Truncation would
             // give 3 for the second, and rounding up 3 for the first.
             EXPECT_EQ(m.Kind(), TMaterialDefKind::mkLambert);
             EXPECT_EQ(m.Tonemapping(), TZorvaneTonemapping::tmHillBoost);
         }},
        // Ordinals from a file never stand for members that do not exist.
        {"ordinals out of range", R"("Kind":11,"Tonemapping":-1)",
         [](const TMaterialDef& m) {
             // An ordinal above the last member or below zero falls back to the default instead of
             // being cast into the enumeration.
             EXPECT_EQ(m.Kind(), TMaterialDefKind::mkDefault);
             EXPECT_EQ(m.Tonemapping(), TZorvaneTonemapping::tmNone);
         }},
        {"huge ordinals", R"("Kind":1e30,"Tonemapping":18446744073709551615)",
         [](const TMaterialDef& m) {
             // Both numbers lie beyond a signed 64-bit integer; the second is 2^64 - 1, which a
             // plain conversion could wrap to -1. The range has to be checked before any
             // narrowing.
             EXPECT_EQ(m.Kind(), TMaterialDefKind::mkDefault);
             EXPECT_EQ(m.Tonemapping(), TZorvaneTonemapping::tmNone);
         }},
        {"shading model out of range", R"("Kind":9,"ShadingModel":4)",
         [](const TMaterialDef& m) { EXPECT_EQ(m.ShadingModel(), TZorvaneShadingModel::smLambert); }},
    };
    for (const TReadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMaterialDef material;
        material.SetParallaxLevels(3);
        material.SetOpacity(0.5f);
        material.SetDiffuse({1, 0, 0, 1});
        material.SetSpecPow(7);
        material.SetUseOpacity(true);
        material.SetAlphaCutoff(0.5f);
        // smPBR is a valid preset, so the case with shading model 4 shows that the ordinal is
        // replaced by smLambert and not merely ignored.
        material.SetShadingModel(TZorvaneShadingModel::smPBR);
        Read(c.Members, &material);
        c.Check(material);
    }
}

TEST(MaterialDefinitionTest, BadListsAndLayersRaise)
{
    // Messages are compared in full; the empty string marks rows where a list or one of its items
    // has the wrong JSON type and only the exception class counts.
    struct TBadCase {
        const char* Members;
        const char* Message; // empty: an invalid cast
    };
    const TBadCase cases[] = {
        {R"("Textures":{})", ""},
        {R"("Shaders":[1])", ""},
        {R"("BehaviourRefs":null)", ""},
        {R"("Extensions":"x")", ""},
        {R"("Kind":3,"Materials":[{}])",
         R"(cannot add submaterial to none layered material - set "<TMaterialDef>.Kind" at first to "TMaterialDefKind.Layered")"},
    };
    for (const TBadCase& c : cases) {
        SCOPED_TRACE(c.Members);
        try {
            Read(c.Members);
            ADD_FAILURE() << "no error";
        } catch (const fmx::EInvalidCast&) {
            // Handlers are tried in order, so a cast error ends here; for a row that expects a
            // message, the comparison with the empty string fails.
            EXPECT_STREQ(c.Message, "");
        } catch (const fmx::Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
    // A non-layered material reads an empty layer list without complaint.
    EXPECT_EQ(Read(R"("Kind":3,"Materials":[])")->Materials(), nullptr);

    TMaterialDef phong;
    phong.SetKind(TMaterialDefKind::mkPhong);
    const std::string getText =
        R"(cannot get submaterial of none layered material - set "<TMaterialDef>.Kind" at first to "TMaterialDefKind.Layered")";
    // Both getters raise on a material that is not layered, even before there is any list to
    // search; for a layered one, below, an absent layer gives null.
    for (const std::function<void()>& call : std::initializer_list<std::function<void()>>{
             [&] { phong.GetLayeredMaterialByIndex(0); }, [&] { phong.GetLayeredMaterial("a"); }}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const fmx::Exception& e) {
            EXPECT_EQ(e.Message(), getText);
        }
    }
    TMaterialDef layered;
    layered.SetKind(TMaterialDefKind::mkLayered);
    EXPECT_EQ(layered.GetLayeredMaterialByIndex(0), nullptr);
    layered.AddLayeredMaterial(new TMaterialDef(nullptr, "a"));
    layered.AddLayeredMaterial(new TMaterialDef(nullptr, "b"));
    EXPECT_EQ(layered.GetLayeredMaterialByIndex(5), nullptr);
    EXPECT_EQ(layered.GetLayeredMaterialByIndex(-1), nullptr);
    EXPECT_EQ(layered.GetLayeredMaterial("b"), layered.GetLayeredMaterialByIndex(1));

    // An id the model holds already fails as the model's dictionary does.
    zvtest::TFakeModel model;
    new TMaterialDef(&model, "m");
    // The line above registers "m" with the model through the constructor alone. The twin has no
    // id when it is constructed and clashes only once reading gives it one.
    TMaterialDef twin(&model);
    EXPECT_THROW(twin.FromJSON(&model, TJSONObject::Parse(R"({"Id":"m"})").AsValue()), fmx::EListError);
}

// A layered material with textures, shaders of every kind, a behaviour reference, extensions
// and two layers with ids, in a model.
TMaterialDef* BuildMaterial(zvtest::TFakeModel& AModel, TBehaviourDef& ABehaviour)
{
    auto* material = new TMaterialDef(&AModel, "mat");
    material->SetTypeName("TZorvaneLayeredMaterialSource");
    material->SetKind(TMaterialDefKind::mkLayered);
    material->SetTonemapping(TZorvaneTonemapping::tmFilmic);
    material->SetUseClipping(true);
    TTextureDef* normal = material->AddTexture(TColorChannelDef::Normal, nullptr, false);
    normal->Sampler().SetWrapS(TZorvaneTextureWrap::MirroredRepeat);
    normal->SetFlipping({});
    normal->SetTiling({2, 0.5f});
    normal->AddExtension("detail")->Properties().Add("Scale", fmx::TValue::From(4));
    material->AddTexture(TColorChannelDef::UserSpecific, nullptr, false)
        ->SetDestination(fmx::TContextShaderKind::VertexShader);
    material->AddShader("vs", TContextShaderKindEx::VertexShader, "void main()\n{\n}");
    material->AddShader("gs", TContextShaderKindEx::GeometryShader, "layout(points) in;", TShaderLanguage::HLSL);
    // The stage of this shader is lost in the text, so the reading test has to allow for one
    // difference.
    material->AddShader("tes", TContextShaderKindEx::TessEvalShader, "");
    material->AddMaterialBehaviourRef("Wobble", &ABehaviour);
    material->AddExtension("Shading")->Properties().Add("Shadows", fmx::TValue::From(true));
    // The layers are constructed with the model too; adding them hands them over to the material,
    // which leaves only "mat" in the model's list.
    material->AddLayeredMaterial(new TMaterialDef(&AModel, "layerA"));
    auto* layerB = new TMaterialDef(&AModel, "layerB");
    layerB->SetKind(TMaterialDefKind::mkPhong);
    layerB->AddTexture(TColorChannelDef::Specular, nullptr, false);
    material->AddLayeredMaterial(layerB);
    return material;
}

TEST(MaterialDefinitionTest, WholeMaterialReadsBackToTheSameText)
{
    // Declared ahead of the model and so destroyed after it: the material in the model refers to
    // this behaviour.
    TMaterialBehaviourDef behaviour;
    zvtest::TFakeModel model;
    const std::string first = Text(*BuildMaterial(model, behaviour));
    // The layers have one owner: their material (a model holding them too would free them twice
    // and write them twice).
    ASSERT_EQ(model.Materials.size(), 1u);

    zvtest::TFakeModel other;
    const TJSONObject json = TJSONObject::Parse(first);
    // The unique_ptr frees the material if reading throws. After a successful read the model holds
    // it, so ownership is released; keeping both would delete it twice.
    auto read = std::make_unique<TMaterialDef>(&other);
    read->FromJSON(&other, json.AsValue());
    TMaterialDef* material = read.release(); // registered under the id it read
    ASSERT_EQ(other.Materials, std::vector<TMaterialDef*>{material});
    EXPECT_EQ(material->TypeName(), "TZorvaneLayeredMaterialSource");
    ASSERT_EQ(material->Materials()->size(), 2u);
    EXPECT_TRUE(material->GetLayeredMaterial("layerB")->IsLayer());
    EXPECT_EQ(material->GetShader("tes")->Kind(), TContextShaderKindEx::VertexShader)
        << "tessellation stages are written without kind";
    EXPECT_EQ(material->GetShader("gs")->Language(), TShaderLanguage::HLSL);
    // "void main()", "{" and "}" make three lines; the line end written after the last one does
    // not add a fourth.
    EXPECT_EQ(material->GetShader("vs")->SourceCode().Count(), 3u);
    EXPECT_EQ(material->GetTexture(TColorChannelDef::Normal)->Sampler().WrapS(), TZorvaneTextureWrap::MirroredRepeat);

    // The behaviour is read after the material: its reference resolves in the late pass.
    TBehaviourRefDef* reference = material->GetMaterialBehaviourRefByDisplayName("Wobble");
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->Reference(), nullptr);
    // A different object with the same id proves that the reference is found by id in the model
    // being read, not carried over from the first material.
    TMaterialBehaviourDef later;
    later.SetId(behaviour.Id());
    other.Behaviours.push_back(&later);
    other.RunLatePass();
    EXPECT_EQ(reference->Reference(), &later);

    // The tessellation shader is now a vertex shader; everything else is as written.
    std::string expected = first;
    // The edit adds the kind that the second writing contains: the stage was read as a vertex
    // shader, and that kind is written. The check for the pattern comes first because replace
    // throws when the position is npos.
    const std::string tessKind = R"("Id":"tes","Language")";
    ASSERT_NE(expected.find(tessKind), std::string::npos);
    expected.replace(expected.find(tessKind), tessKind.size(), R"("Id":"tes","Kind":"VertexShader","Language")");
    EXPECT_EQ(Text(*material), expected);
    EXPECT_NE(first.find(R"("SourceCode":"void main()\r\n{\r\n}\r\n")"), std::string::npos);
}

TEST(MaterialDefinitionTest, ShaderNamesCompareAsciiBlind)
{
    struct TShaderCase {
        const char* Members;
        TContextShaderKindEx Kind;
        TShaderLanguage Language;
        std::size_t Lines;
    };
    // In the first row "\r\n", "\n" and "\r" each end one line, which gives a, b, c and d.
    const TShaderCase cases[] = {
        {R"("Kind":"pixelshader","Language":"msl","SourceCode":"a\r\nb\nc\rd")", TContextShaderKindEx::PixelShader,
         TShaderLanguage::MSL, 4},
        {R"("Kind":"GEOMETRYSHADER","Language":"Glsl")", TContextShaderKindEx::GeometryShader, TShaderLanguage::GLSL,
         0},
        // Names not listed keep the values; a missing language is "GLSL".
        {R"("Kind":"TessEvalShader","Language":"pıxel")", TContextShaderKindEx::TessCtrlShader, TShaderLanguage::HLSL,
         0},
        {R"("SourceCode":"x")", TContextShaderKindEx::TessCtrlShader, TShaderLanguage::GLSL, 1},
    };
    for (const TShaderCase& c : cases) {
        SCOPED_TRACE(c.Members);
        TShaderDef shader;
        // The presets separate three outcomes. An unlisted or missing kind keeps TessCtrlShader;
        // an unlisted language keeps HLSL, while a missing one becomes GLSL; and a missing source
        // empties the text, so "old" leaves no line.
        shader.SetKind(TContextShaderKindEx::TessCtrlShader);
        shader.SetLanguage(TShaderLanguage::HLSL);
        shader.SetSourceText("old");
        shader.FromJSON(nullptr, TJSONObject::Parse(std::string("{") + c.Members + "}").AsValue());
        EXPECT_EQ(shader.Kind(), c.Kind);
        EXPECT_EQ(shader.Language(), c.Language);
        EXPECT_EQ(shader.SourceCode().Count(), c.Lines);
    }
}

TEST(MaterialDefinitionTest, ListsSearchAndRemoveAsTheirKindSays)
{
    TMaterialBehaviourDef wobble, glow;
    // Two behaviours share one id, so a search by id has two matches and a search by pointer has
    // one.
    glow.SetId(wobble.Id());
    TMaterialDef material;
    EXPECT_EQ(material.AddMaterialBehaviourRef("", &wobble), nullptr);
    EXPECT_EQ(material.AddMaterialBehaviourRef("Wobble", nullptr), nullptr);
    material.AddMaterialBehaviourRef("Wobble", &wobble);
    TBehaviourRefDef* last = material.AddMaterialBehaviourRef("Glow", &glow);
    // Behaviour references and extensions: the last match wins; removing frees every match.
    EXPECT_EQ(material.GetMaterialBehaviourRef(wobble.Id()), last);
    EXPECT_EQ(material.GetMaterialBehaviourRef(&wobble)->DisplayName(), "Wobble");
    material.RemoveMaterialBehaviourRef(wobble.Id());
    EXPECT_TRUE(material.BehaviourRefs()->empty());

    TExtensionDef* firstExtension = material.AddExtension("x");
    TExtensionDef* lastExtension = material.AddExtension("x");
    EXPECT_EQ(material.GetExtension("x"), lastExtension);
    material.RemoveExtension("x");
    EXPECT_EQ(material.Extensions()->Count(), 0u);
    // RemoveExtension freed both objects, so neither pointer may be followed; the cast just marks
    // the variable as used.
    static_cast<void>(firstExtension);

    // Shaders, textures and layers: the first match wins.
    TShaderDef* firstShader = material.AddShader("s", TContextShaderKindEx::PixelShader, "");
    // A repeated id is accepted and stays hidden behind the first in look-ups, yet RemoveShader
    // takes out both, which leaves "t" to be removed by kind.
    material.AddShader("s", TContextShaderKindEx::PixelShader, "");
    material.AddShader("t", TContextShaderKindEx::VertexShader, "");
    EXPECT_EQ(material.GetShader("s"), firstShader);
    EXPECT_EQ(material.GetShader(TContextShaderKindEx::PixelShader), firstShader);
    material.RemoveShader("s");
    ASSERT_EQ(material.Shaders()->size(), 1u);
    material.RemoveShaders(TContextShaderKindEx::VertexShader);
    EXPECT_TRUE(material.Shaders()->empty());

    TTextureDef* diffuse = material.AddTexture(TColorChannelDef::Diffuse, nullptr, false);
    material.AddTexture(TColorChannelDef::Diffuse, nullptr, false);
    EXPECT_EQ(material.GetTexture(TColorChannelDef::Diffuse), diffuse);
    EXPECT_FALSE(material.TextureChannelExists(TColorChannelDef::AO));
    EXPECT_EQ(diffuse->Material(), &material);
    // The size is taken while the two textures exist, because it counts what the lists hold and
    // has to fall once they are cleared.
    const std::int64_t withLists = material.GetSize();
    material.ClearTextures();
    EXPECT_LT(material.GetSize(), withLists);
}

} // namespace
