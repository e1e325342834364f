// The default material and its source without a GPU: the fresh "ShaderData" record, the
// defines each switch leaves, the default slots that follow them, the slot limit, the render
// passes held by input name, the shading-model and rim variants, and the scene's sources read
// from a form and written back.

#include "MaterialSceneForm.h"
#include "MaterialTestSupport.h"
#include "Raised.h"

#include "Fmx.Streaming.h"
#include "Zorvane.Material.Blinn.h"
#include "Zorvane.Material.BumpMap.h"
#include "Zorvane.Material.Lambert.h"
#include "Zorvane.Material.PBR.h"
#include "Zorvane.Material.Phong.h"
#include "Zorvane.Material.RimLighting.h"
#include "Zorvane.Material.VertexColor.h"
#include "Zorvane.Materials.Startup.h"
#include "Zorvane.Material.NormalMap.h"
#include "Zorvane.Material.POM.h"
#include "Zorvane.Utils.Duplication.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace zorvane;
using namespace zvtest;

namespace {

// The define is matched by its whole name, so "PHONG" is not found in a builder that holds only
// "BLINNPHONG", and the tables below can list one as present and the other as absent.
bool Has(const TZorvaneNodeBuilder* ABuilder, const char* ADefine)
{
    return ABuilder->Defined(ADefine);
}

// Copies the code bytes of the last built fragment program into a string. This is what the
// material would hand on to be compiled, while the builder's own Text() is read separately;
// several tests hold the two against each other.
std::string FragmentText(const TZorvaneDefaultMaterial& AMaterial)
{
    const auto& code = AMaterial.FragmentShaderSource().Code;
    return std::string(code.begin(), code.end());
}

// The record a fresh material must hold, built field by field from the block's layout.
TEST(MaterialShaderData, FreshMaterialHoldsTheDefaults)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvaneDefaultMaterialSource>();
    const TZorvaneShaderData& data = source->DefaultMaterial().ShaderData();

    // The record starts as zeros, so a field that no line below fills is required to be zero. The
    // comparison runs over these 6352 bytes, and a change in the record's layout has to be carried
    // into the size and offsets here.
    std::vector<std::uint8_t> expected(6352, 0);
    // Writes consecutive 4-byte floats from a byte offset. The call at 240 with sixteen values
    // fills bytes 240 to 303, for instance.
    auto put = [&](std::size_t AOffset, std::initializer_list<float> AValues) {
        std::memcpy(expected.data() + AOffset, std::data(AValues), AValues.size() * 4);
    };
    auto putInt = [&](std::size_t AOffset, std::int32_t AValue) { std::memcpy(expected.data() + AOffset, &AValue, 4); };
    putInt(236, 2);
    // Four opaque colours of 16 bytes. The 0.5 grey is the default ambient and the 0.75 grey the
    // default specular, which the source reads back as 0xFF808080 and 0xFFBFBFBF further down.
    put(240, {0, 0, 0, 1, 0.5f, 0.5f, 0.5f, 1, 1, 1, 1, 1, 0.75f, 0.75f, 0.75f, 1});
    put(328, {1});                      // tone-map exposure
    put(336, {0.1f, 0.1f, 0.1f, 1, 1}); // displacement, opacity
    put(368, {32});
    putInt(372, 1);
    // Sixteen entries of 32 bytes start at 240 + 144 = 384, and in each one a pair of ones sits 16
    // bytes in: at 400 for the first entry and at 880 for the last.
    for (std::size_t i = 0; i < 16; ++i)
        put(240 + 144 + 32 * i + 16, {1, 1});
    put(5512, {1, 1});
    putInt(5520, 3);
    put(5524, {0.001f, 100, 500, 0, 0, 0, 1});
    put(5648, {0, 0, 1, 1000});
    // The last block begins at 5680. Its final three floats, at 660 within it, take bytes 6340 to
    // 6351 and so end exactly where the expected record ends.
    put(5680 + 652, {1});
    putInt(5680 + 656, 16);
    put(5680 + 660, {0.25f, 0.75f, 1});
    // Time: start, render and last are the same moment, the delta is 0.
    EXPECT_GT(data.TimeInfo.X, 0);
    EXPECT_EQ(data.TimeInfo.Y, data.TimeInfo.X);
    EXPECT_EQ(data.TimeInfo.Z, data.TimeInfo.X);
    // The clock differs from run to run, so the sixteen time bytes are taken over from the record
    // once their relations are checked. Without this the comparison below would stop at offset
    // 192.
    std::memcpy(expected.data() + 192, &data.TimeInfo, 16);

    const auto* actual = reinterpret_cast<const std::uint8_t*>(&data);
    // Compares bits, not float values, so a -0.0 in place of 0.0 counts as a difference. The
    // assertion ends the test at the first word that differs and prints its offset, which can be
    // looked up in the calls above.
    for (std::size_t offset = 0; offset < expected.size(); offset += 4)
        ASSERT_EQ(std::memcmp(actual + offset, expected.data() + offset, 4), 0) << "offset " << offset;
}

// ---- Switches ----------------------------------------------------------------------------

struct TSwitchCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores only, as GoogleTest requires.
    const char* Name;
    // Works on the material itself, not through its source. It may carry expectations of its own
    // for getters that the define lists cannot show.
    std::function<void(TZorvaneDefaultMaterial&)> Change;
    std::vector<const char*> Both;     // in both builders
    std::vector<const char*> Fragment; // in the fragment builder only
    std::vector<const char*> Neither;
};

// Holds no state; each case makes its own owner and material, so a switch set in one case cannot
// reach another.
class MaterialSwitchTest : public ::testing::TestWithParam<TSwitchCase> {};

TEST_P(MaterialSwitchTest, LeavesItsDefines)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvaneDefaultMaterialSource>();
    TZorvaneDefaultMaterial& material = source->DefaultMaterial();
    // The defines are read only after the whole change has run, so a case with several setters is
    // judged by its end state and not by the steps between.
    GetParam().Change(material);
    const TZorvaneNodeBuilder* vertex = material.VertexShaderNode();
    const TZorvaneNodeBuilder* fragment = material.FragmentShaderNode();
    for (const char* define : GetParam().Both)
        EXPECT_TRUE(Has(vertex, define) && Has(fragment, define)) << define;
    for (const char* define : GetParam().Fragment)
        EXPECT_TRUE(!Has(vertex, define) && Has(fragment, define)) << define;
    for (const char* define : GetParam().Neither)
        EXPECT_TRUE(!Has(vertex, define) && !Has(fragment, define)) << define;
    // Every build adds the clip plane; the built text is the fragment builder's.
    EXPECT_TRUE(Has(vertex, "CLIPPINGPLANE") && Has(fragment, "CLIPPINGPLANE"));
    EXPECT_EQ(FragmentText(material), fragment->Text());
}

// The lambdas take auto so that one short form fits; std::function calls them with the material by
// reference. An empty list checks nothing for that placement.
const TSwitchCase SwitchCases[] = {
    {"Texture0TexturesFirst", [](auto& m) { m.SetUseTexture0(true); }, {"USE_TEXTURE"}, {"USE_TEXTURE0"}, {}},
    {"TexturingOffTakesTexture0",
     [](auto& m) {
         // Texture0 goes on first so that there is something to take away: turning texturing off
         // must remove USE_TEXTURE0 along with USE_TEXTURE.
         m.SetUseTexture0(true);
         m.SetUseTexturing(false);
     },
     {},
     {},
     {"USE_TEXTURE", "USE_TEXTURE0"}},
    {"EnvironmentEndsReflections",
     [](auto& m) {
         // Both switches go on before the environment, which has to end the two of them. The
         // getters are checked here and the defines by the lists below.
         m.SetReflections(true);
         m.SetRefractions(true);
         m.SetEnvironment(true);
         EXPECT_FALSE(m.Reflections() || m.Refractions());
     },
     {"ENVIRONMENT", "USE_TEXTURE"},
     {},
     {"REFLECTION", "REFRACTION"}},
    {"ReflectionsEndEnvironment",
     [](auto& m) {
         // The same exclusion from the other side: whichever switch is set last wins.
         m.SetEnvironment(true);
         m.SetReflections(true);
         EXPECT_FALSE(m.Environment());
     },
     {"REFLECTION"},
     {},
     {"ENVIRONMENT"}},
    {"ShadowMethodWithoutShadowsChangesNothing",
     [](auto& m) { m.SetShadowMethod(TZorvaneShadowMethod::VarianceShadowMapping); },
     {},
     {},
     {"SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING"}},
    {"ShadowsTakeTheMethod",
     [](auto& m) {
         // The method is chosen while shadows are still off. It leaves no define then, as the case
         // above shows, but must be remembered and appear once shadows go on.
         m.SetShadowMethod(TZorvaneShadowMethod::VarianceShadowMapping);
         m.SetShadows(true);
     },
     {"SHADOW", "VARIANCESHADOWMAPPING", "USE_TEXTURE"},
     {},
     {"SHADOWMAPPING"}},
    {"NormalMappingIsBumpToo",
     [](auto& m) { m.SetUseNormalMapping(true); },
     {"NORMALMAP", "BUMP", "USE_TEXTURE"},
     {},
     {}},
    {"OneToneMapAtATime",
     [](auto& m) {
         // Two tone maps in a row show that the second replaces the define of the first instead of
         // adding to it.
         m.SetTonemapping(TZorvaneTonemapping::tmHill);
         m.SetTonemapping(TZorvaneTonemapping::tmFilmic);
     },
     {},
     {"TONEMAP_FILMIC"},
     {"TONEMAP_ACES_HILL"}},
    {"NoToneMap",
     [](auto& m) {
         // Sets a real tone map first, because tmNone on a fresh material would leave no define
         // whether or not it removes anything.
         m.SetTonemapping(TZorvaneTonemapping::tmUncharted2);
         m.SetTonemapping(TZorvaneTonemapping::tmNone);
     },
     {},
     {},
     {"TONEMAP_UNCHARTED2"}},
    {"ShadingModelAtTheBuild",
     [](auto& m) { m.SetShadingModel(TZorvaneShadingModel::smPhong); },
     {"PHONG"},
     {},
     {"BLINNPHONG", "PBR"}},
    {"PBRSpecularTextureIsItsSlotName",
     [](auto& m) { m.SetUsePBRSpecularTexture(true); },
     {},
     {"SpecularMapTexture"},
     {}},
    {"AlphaCutoffFragmentOnly",
     [](auto& m) {
         // This switch has two results: a define in the fragment program and a 1 in the X of the
         // cutoff value in the shader record.
         m.SetUseAlphaCutoff(true);
         EXPECT_EQ(m.ShaderData().Material.AlphaCutoff.X, 1.0f);
     },
     {},
     {"USE_ALPHACUTOFF"},
     {}},
};

// Uses the case's name in place of an index, so a failure reads as
// Switches/MaterialSwitchTest.LeavesItsDefines/NoToneMap and can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Switches, MaterialSwitchTest, ::testing::ValuesIn(SwitchCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(MaterialSwitch, GettersReadTheBuilders)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvaneBlinnMaterialSource>();
    TZorvaneDefaultMaterial& material = source->DefaultMaterial();
    // Both must start as true, otherwise the false results below would say nothing about the
    // removed defines.
    ASSERT_TRUE(material.UseLighting() && material.UseTexture0());
    // Takes the define out behind the material's setters. The getter follows at once, so it asks
    // the builder and keeps no flag that could drift from it.
    material.FragmentShaderNode()->RemoveDefine("LIGHTING");
    EXPECT_FALSE(material.UseLighting());
    // USE_TEXTURE0 itself is left alone. Losing USE_TEXTURE in the vertex builder is enough to
    // make the getter answer false, so Texture0 counts as on only while general texturing is.
    material.VertexShaderNode()->RemoveDefine("USE_TEXTURE");
    EXPECT_FALSE(material.UseTexture0());
}

// ---- Slots ---------------------------------------------------------------------------------

// Each switch that changes what the material may sample makes the source add or remove the
// slot at once, and the rebuilt fragment program declares exactly the samplers of the slots.
TEST(MaterialSlots, FollowEverySwitch)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvaneDefaultMaterialSource>();
    TZorvaneDefaultMaterial& material = source->DefaultMaterial();
    EXPECT_TRUE(SlotNames(*source).empty());

    // From here the switches are set on the source, not on the material, because the slots checked
    // below are the source's.
    source->SetUseTexture0(true);
    source->SetUseNormalMapping(true);
    source->SetReflections(true);
    EXPECT_EQ(SlotNames(*source), (std::vector<std::string>{"Texture0", "NormalMapTexture", "ReflectionTexture"}));
    EXPECT_NE(FragmentText(material).find("uniform sampler2D _Texture0;"), std::string::npos);

    // Ends the reflections set above, so one slot goes and another comes: the count stays three
    // and the new slot stands last.
    source->SetEnvironment(true);
    EXPECT_EQ(SlotNames(*source), (std::vector<std::string>{"Texture0", "NormalMapTexture", "EnvironmentTexture"}));
    const TZorvaneBitmapPoolEntry* environment = source->FindBitmapEntryByName("EnvironmentTexture");
    EXPECT_EQ(environment->TextureKind(), TZorvaneTextureKind::CubeMap);
    EXPECT_TRUE(environment->IsDynamic());
    EXPECT_EQ(material.FindTexturePoolEntryByName("EnvironmentTexture")->TextureKind(), TZorvaneTextureKind::CubeMap);
    // A copy of the program after the trade. The second search looks for the bare sampler name, so
    // a leftover use of it would be caught as well as a leftover declaration.
    const std::string text = FragmentText(material);
    EXPECT_NE(text.find("uniform samplerCube _EnvironmentTexture;"), std::string::npos);
    EXPECT_EQ(text.find("_ReflectionTexture"), std::string::npos);

    source->SetShadows(true);
    // Three slots were open and shadows add eight, ShadowMapTexture0 to ShadowMapTexture7, which
    // makes eleven.
    EXPECT_EQ(SlotNames(*source).size(), 11u);
    EXPECT_EQ(SlotNames(*source).back(), "ShadowMapTexture7");
    // Of the eleven slots, texturing takes Texture0 and shadows take their eight, leaving two. The
    // normal map keeps its slot although general texturing was switched off.
    source->SetUseTexturing(false);
    source->SetShadows(false);
    EXPECT_EQ(SlotNames(*source), (std::vector<std::string>{"NormalMapTexture", "EnvironmentTexture"}));
    // The material keeps a pool of its own beside the source's, and removals have to reach it too.
    EXPECT_EQ(material.Textures()->Count(), 2);
}

// A map the program samples only under a combination of switches gets its slot as soon as
// the combination holds, whichever switch completes it, and loses it when it no longer does:
// no combination prints a sampler that is not declared.
TEST(MaterialSlots, MapsOpenWhenTheProgramSamplesThem)
{
    // Complete sets the switches until the combination holds, Undo breaks it by one switch, and
    // Slot names the map that must come and go with it.
    struct TCase {
        const char* Name;
        std::function<void(TZorvaneDefaultMaterialSource&)> Complete;
        std::function<void(TZorvaneDefaultMaterialSource&)> Undo;
        const char* Slot;
    };
    const TCase cases[] = {
        {"parallax, then texturing",
         [](auto& s) {
             // Parallax alone opens no slot. SetUseTexture0 then completes the pair, since it
             // brings general texturing with it; the undo takes only texturing away.
             s.SetUseParallaxOcclusion(true);
             EXPECT_EQ(s.FindBitmapEntryByName("POMTexture"), nullptr);
             s.SetUseTexture0(true);
         },
         [](auto& s) { s.SetUseTexturing(false); }, "POMTexture"},
        {"specular map, then lighting",
         [](auto& s) {
             // The specular map is wanted while lighting is still off, so the slot must appear
             // when lighting is set and not when the map is.
             s.SetUseSpecularMapping(true);
             EXPECT_EQ(s.FindBitmapEntryByName("SpecularMapTexture"), nullptr);
             s.SetUseLighting(true);
         },
         [](auto& s) { s.SetUseLighting(false); }, "SpecularMapTexture"},
        {"PBR emissive map, then the model",
         [](auto& s) {
             // Needs three things: lighting, the emissive switch and the PBR model. With two of
             // them set there is still no slot, and going back to another model closes it again.
             s.SetUseLighting(true);
             s.SetUsePBREmissiveTexture(true);
             EXPECT_EQ(s.FindBitmapEntryByName("EmissiveTexture"), nullptr);
             s.SetShadingModel(TZorvaneShadingModel::smPBR);
         },
         [](auto& s) { s.SetShadingModel(TZorvaneShadingModel::smBlinnPhong); }, "EmissiveTexture"},
        {"PBR specular-glossiness",
         [](auto& s) {
             // Here the map's own switch comes last and is also the one undone. It opens the slot
             // under the same name as the plain specular map above.
             s.SetShadingModel(TZorvaneShadingModel::smPBR);
             s.SetUseLighting(true);
             s.SetUsePBRSpecularTexture(true);
         },
         [](auto& s) { s.SetUsePBRSpecularTexture(false); }, "SpecularMapTexture"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new owner and source for each case, so that slots and switches of one combination
        // cannot complete the next.
        TTestOwner owner;
        auto* source = owner.Make<TZorvaneDefaultMaterialSource>();
        // In the program a sampler is named after its slot with an underscore in front. The whole
        // declaration is searched for after Complete, the bare name after Undo.
        const std::string sampler = std::string("uniform sampler2D _") + c.Slot + ";";
        c.Complete(*source);
        EXPECT_NE(source->FindBitmapEntryByName(c.Slot), nullptr);
        EXPECT_NE(FragmentText(source->DefaultMaterial()).find(sampler), std::string::npos);
        c.Undo(*source);
        EXPECT_EQ(source->FindBitmapEntryByName(c.Slot), nullptr);
        EXPECT_EQ(FragmentText(source->DefaultMaterial()).find("_" + std::string(c.Slot)), std::string::npos);
    }
}

TEST(MaterialSlots, ExistingSlotIsFoundInAFullPool)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvaneDefaultMaterialSource>();
    // Fixes the formats and flags, so that the name is the only thing in which the calls differ.
    auto add = [&](const std::string& AName) {
        return source->AddBitmapEntry(AName, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                                      TZorvaneTextureDataType::dtUnsignedByte, false, false, false,
                                      fmx::TContextShaderKind::PixelShader, TZorvaneTextureKind::Texture2D);
    };
    std::vector<TZorvaneBitmapPoolEntry*> entries;
    for (int i = 0; i < 16; ++i)
        entries.push_back(add("Slot" + std::to_string(i)));
    // The pool is full at this point, so the name must be looked up before the limit is checked.
    // The entry already there comes back and no second one is made.
    EXPECT_EQ(add("Slot3"), entries[3]);
    EXPECT_EQ(Raised([&] { add("Slot16"); }),
              "failed to add bitmap to pool - maximum number of textures in pool reached = 16");
    EXPECT_EQ(source->Bitmaps()->Count(), 16);
    // Makes room first. In a full pool the missing name could not be told apart from the limit as
    // the cause of the refusal.
    source->RemoveBitmapEntry("Slot0");
    EXPECT_EQ(Raised([&] { add(""); }), "failed to add bitmap to pool - no entry name supplied!");
    EXPECT_EQ(source->DefaultMaterial().Textures()->Count(), 15) << "every slot reaches the material";
}

// A switch whose slots do not fit is refused whole before a slot changes: the switch, its
// defines, the slots and the printed texts stay as they were. A switch that trades one slot
// for another fits a full pool.
TEST(MaterialSlots, SwitchWithoutRoomIsRefusedWhole)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvaneDefaultMaterialSource>();
    TZorvaneDefaultMaterial& material = source->DefaultMaterial();
    // Slots named "User" and a number match none of the default slots, so no switch below can find
    // one of them as its own.
    auto add = [&](int AIndex) {
        source->AddBitmapEntry("User" + std::to_string(AIndex), TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                               TZorvaneTextureDataType::dtUnsignedByte, false, false, false,
                               fmx::TContextShaderKind::PixelShader, TZorvaneTextureKind::Texture2D);
    };
    // The environment slot and nine more make ten. Shadows want eight, and 10 + 8 = 18 is over the
    // limit of 16 although six would still fit, which is how a refusal halfway would show itself.
    source->SetEnvironment(true);
    for (int i = 0; i < 9; ++i)
        add(i);
    // Taken before the refused switch, to be compared with the state after it.
    const std::vector<std::string> slots = SlotNames(*source);
    const std::string vertex = material.VertexShaderNode()->Text(), fragment = FragmentText(material);
    ASSERT_EQ(slots.size(), 10u);

    EXPECT_EQ(Raised([&] { source->SetShadows(true); }),
              "failed to add bitmap to pool - maximum number of textures in pool reached = 16");
    EXPECT_FALSE(source->Shadows());
    for (const char* define : {"SHADOW", "SHADOWMAPPING"})
        EXPECT_FALSE(material.VertexShaderNode()->Defined(define) || material.FragmentShaderNode()->Defined(define))
            << define;
    // The material's own answer on shadow maps must be back as well, not only the defines that
    // were checked above.
    EXPECT_FALSE(material.AllowShadowMapTexture());
    EXPECT_EQ(SlotNames(*source), slots);
    EXPECT_EQ(material.Textures()->Count(), 10);
    // Compared with == inside EXPECT_TRUE, so a failure prints the short note instead of two whole
    // programs.
    EXPECT_TRUE(material.VertexShaderNode()->Text() == vertex) << "the vertex defines are back";
    EXPECT_TRUE(FragmentText(material) == fragment) << "the fragment program was not printed again";

    // Six more slots bring the pool from ten to sixteen. The next switch passes only if the slot
    // it frees is counted before room is looked for: 16 - 1 + 1 = 16.
    for (int i = 9; i < 15; ++i)
        add(i);
    source->SetReflections(true);
    EXPECT_FALSE(source->Environment());
    EXPECT_EQ(source->Bitmaps()->Count(), 16);
    EXPECT_EQ(SlotNames(*source).back(), "ReflectionTexture");
    EXPECT_EQ(source->FindBitmapEntryByName("EnvironmentTexture"), nullptr);
}

TEST(MaterialSlots, TextureGettersNeedTheirSlot)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvaneDefaultMaterialSource>();
    // Raised runs the call and returns the message of what it raised, so these lines check both
    // the refusal and its exact text.
    EXPECT_EQ(Raised([&] { source->Texture(); }), "Texture0 not activated in material");
    EXPECT_EQ(Raised([&] { source->NormalMap(); }), "NormalMapTexture not activated in material");
    // While designing, the getter answers null for a closed slot instead of raising. Once the slot
    // is open it returns that slot's own bitmap.
    source->SetDesigning(true);
    EXPECT_EQ(source->Texture(), nullptr);
    source->SetUseTexture0(true);
    EXPECT_EQ(source->Texture(), source->FindBitmapByName("Texture0"));
}

// ---- Pools ---------------------------------------------------------------------------------

TEST(MaterialPools, SlotsCarryTheirSettingsToTheBitmapAndTheMaterial)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvaneDefaultMaterialSource>();
    // Add returns the collection's general item type. The entry is made without a name or formats,
    // so the checks that follow read its starting values.
    auto* entry = static_cast<TZorvaneBitmapPoolEntry*>(source->Bitmaps()->Add());
    EXPECT_EQ(entry->InternalFormat(), TPixelFormatEx::RGBA8);
    EXPECT_EQ(entry->Format(), TPixelFormatEx::BGRA);
    EXPECT_EQ(entry->DataType(), TZorvaneTextureDataType::dtUnsignedByte);
    EXPECT_EQ(entry->TextureKind(), TZorvaneTextureKind::Texture2D);
    EXPECT_EQ(entry->ShaderKind(), fmx::TContextShaderKind::PixelShader);
    EXPECT_EQ(entry->Tiling(), fmx::TPointF(1, 1));
    EXPECT_EQ(entry->WrapR(), TZorvaneTextureWrap::Clamp);
    EXPECT_EQ(entry->MagFilter(), fmx::TTextureFilter::Linear);
    TZorvaneTextureBitmap* bitmap = entry->Bitmap();
    EXPECT_EQ(bitmap->Components(), TPixelFormatEx::RGBA8);

    // One wrap mode reaches R of an array texture; three modes do not.
    entry->SetPixelFormat(TZorvaneTextureKind::Array2D, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA,
                          TZorvaneTextureDataType::dtUnsignedByte, false);
    entry->SetTextureWrapping(TZorvaneTextureWrap::Repeated);
    EXPECT_EQ(bitmap->WrapR(), TZorvaneTextureWrap::Repeated);
    entry->SetTextureWrapping(TZorvaneTextureWrap::Clamp, TZorvaneTextureWrap::Clamp,
                              TZorvaneTextureWrap::MirroredRepeat);
    // Bitmap and entry now differ on purpose: the bitmap keeps Repeated from the single-mode call,
    // while the entry stores MirroredRepeat, which is the value the material's slot shows below.
    EXPECT_EQ(bitmap->WrapR(), TZorvaneTextureWrap::Repeated);
    EXPECT_EQ(entry->WrapR(), TZorvaneTextureWrap::MirroredRepeat);

    // A bitmap with pixels keeps its formats when they are asked for again, kind and all.
    bitmap->SetSize(2, 2);
    // The component formats asked for are the ones already held, so the call as a whole is
    // ignored. The new kind and the protect flag go with it, which is why Array2D and false
    // remain.
    entry->SetPixelFormat(TZorvaneTextureKind::Texture2D, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA,
                          TZorvaneTextureDataType::dtUnsignedByte, true);
    EXPECT_EQ(entry->TextureKind(), TZorvaneTextureKind::Array2D);
    EXPECT_FALSE(entry->ProtectFormatSettings());

    // The material's slot takes the settings; a texture no slot holds is found nowhere.
    entry->SetName("Detail");
    // Only X changes and Y keeps its starting 1, hence (4, 1) in the material's slot.
    entry->SetTilingX(4);
    const TZorvaneTexturePoolEntry* slot = source->DefaultMaterial().FindTexturePoolEntryByName("Detail");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->Tiling(), fmx::TPointF(4, 1));
    EXPECT_EQ(slot->TextureKind(), TZorvaneTextureKind::Array2D);
    EXPECT_EQ(slot->WrapR(), TZorvaneTextureWrap::MirroredRepeat);
    fmx::TTexture stranger;
    EXPECT_EQ(source->DefaultMaterial().Textures()->IndexOfTexture(&stranger), -1);
    // An item of the base class does not know how to take over an entry, so Assign must raise a
    // conversion error and not copy a part of it.
    TZorvaneMaterialBehaviourItem item(nullptr);
    EXPECT_THROW(item.Assign(entry), fmx::EConvertError);
}

// ---- Values and passes -------------------------------------------------------------------

TEST(MaterialSource, ForwardsClampsAndConvertsColours)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvaneDefaultMaterialSource>();
    // Color and Diffuse are two names for one value. It is set through one and read through the
    // other, then the other way round with an alpha of 0x80 to show that alpha is kept.
    source->SetColor(0xFFFF6347u);
    EXPECT_EQ(source->Diffuse(), 0xFFFF6347u);
    EXPECT_EQ(source->DefaultMaterial().Diffuse(), fmx::TAlphaColorF::Create(0xFFFF6347u));
    source->SetDiffuse(0x80102030u);
    EXPECT_EQ(source->Color(), 0x80102030u);
    EXPECT_EQ(source->Ambient(), 0xFF808080u) << "the default ambient half grey";
    EXPECT_EQ(source->Specular(), 0xFFBFBFBFu);

    // Each of these values lies outside its range and must be pulled to the nearest end: 120 to
    // 100, 2 to 4, -1 to 0 and 11 to 10. The results are read from the shader record, so the
    // clamped value is what the program gets.
    source->SetShininess(120);
    source->SetParallaxLevels(2);
    source->SetMetallicBias(-1);
    source->SetBrightness(11);
    const TZorvaneShaderData& data = source->DefaultMaterial().ShaderData();
    EXPECT_EQ(data.Material.Shininess, 100);
    EXPECT_EQ(data.PassData.ParallaxLevels, 4);
    EXPECT_EQ(data.PassData.PBRMetallic, 0);
    EXPECT_EQ(data.Brightness, 10);
}

TEST(MaterialSource, KeepsPassesByInputName)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvaneDefaultMaterialSource>();
    auto* depth = owner.Make<TFakeMaterialPass>();
    auto* shadow = owner.Make<TFakeMaterialPass>();
    // Setting a pass does more than store it: it turns texturing on, adds the DEPTH define and
    // opens the slot that the pass is to fill.
    source->SetDepthPass(depth);
    EXPECT_TRUE(source->DefaultMaterial().UseTexturing());
    EXPECT_TRUE(source->DefaultMaterial().FragmentShaderNode()->Defined("DEPTH"));
    EXPECT_NE(source->FindBitmapEntryByName("DepthTexture"), nullptr);
    // Clearing the pass takes back the define and the slot but leaves the input's name in the
    // table. A name found in Inputs therefore does not mean that a pass is set.
    source->SetDepthPass(nullptr);
    EXPECT_TRUE(source->Inputs().ContainsKey("DepthTexture"));
    EXPECT_FALSE(source->DefaultMaterial().FragmentShaderNode()->Defined("DEPTH"));
    EXPECT_EQ(source->FindBitmapEntryByName("DepthTexture"), nullptr);

    // One pass is held under two inputs, so that freeing it has to clear both and not just the
    // first one found.
    source->SetShadowMapPass(3, shadow);
    source->SetMainShadowMapPass(shadow);
    // The source does not own the pass and must drop its references when the pass goes. After this
    // line the local pointer must not be used, so only the source is asked.
    shadow->Free();
    EXPECT_EQ(source->ShadowMapPass(3), nullptr);
    EXPECT_EQ(source->MainShadowMapPass(), nullptr);
    EXPECT_TRUE(source->Inputs().ContainsKey("ShadowMapTexture3"));

    // Only render passes: anything else would be read as one at every draw.
    EXPECT_THROW(source->SetEnvironmentPass(owner.Owner()), fmx::EInvalidCast);
}

// ---- Variants ------------------------------------------------------------------------------

struct TVariantCase {
    const char* Name;
    // Returns the common base class, so one table can hold makers for different variants.
    std::function<TZorvaneDefaultMaterialSource*(TTestOwner&)> Make;
    TZorvaneShadingModel Model;
    float Shininess;
    std::vector<const char*> Defined;
    std::vector<const char*> Undefined;
};

class MaterialVariantTest : public ::testing::TestWithParam<TVariantCase> {};

TEST_P(MaterialVariantTest, StartsFromItsValues)
{
    TTestOwner owner;
    TZorvaneDefaultMaterialSource* source = GetParam().Make(owner);
    const TZorvaneDefaultMaterial& material = source->DefaultMaterial();
    EXPECT_EQ(material.ShadingModel(), GetParam().Model);
    // Exact equality is fine here, because 50 and 32 have exact float values.
    EXPECT_EQ(material.Shininess(), GetParam().Shininess);
    for (const char* define : GetParam().Defined)
        EXPECT_TRUE(material.FragmentShaderNode()->Defined(define)) << define;
    for (const char* define : GetParam().Undefined)
        EXPECT_FALSE(material.FragmentShaderNode()->Defined(define)) << define;
    EXPECT_EQ(FragmentText(material), material.FragmentShaderNode()->Text()) << "the built text has every value";

    // A value set afterwards (the form's, say) wins over the starting one.
    source->SetShadingModel(TZorvaneShadingModel::smPhong);
    EXPECT_TRUE(material.FragmentShaderNode()->Defined("PHONG"));
}

// Gives a variant's creation the one signature that the tables store. The owner keeps the object,
// and the caller gets a plain pointer that lasts as long as the owner.
template <class T>
TZorvaneDefaultMaterialSource* MakeSource(TTestOwner& AOwner)
{
    return AOwner.Make<T>();
}

// States what each constructor leaves behind before anything else is set. Blinn and Phong start
// with a shininess of 50, the other rows with 32. An empty list, as in the Rim row, checks nothing
// on that side.
const TVariantCase VariantCases[] = {
    {"Blinn",
     MakeSource<TZorvaneBlinnMaterialSource>,
     TZorvaneShadingModel::smBlinnPhong,
     50,
     {"BLINNPHONG", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0"},
     {"PHONG", "PBR"}},
    {"Phong",
     MakeSource<TZorvanePhongMaterialSource>,
     TZorvaneShadingModel::smPhong,
     50,
     {"PHONG", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE0"},
     {"BLINNPHONG"}},
    {"Lambert",
     MakeSource<TZorvaneLambertMaterialSource>,
     TZorvaneShadingModel::smLambert,
     32,
     {"LIGHTING", "USE_TEXTURE0"},
     {"PHONG", "BLINNPHONG", "PBR", "USE_SPECULAR"}},
    {"VertexColor",
     MakeSource<TZorvaneVertexColorMaterialSource>,
     TZorvaneShadingModel::smBlinnPhong,
     32,
     {"USE_VERTEXCOLOR", "LIGHTING", "USE_SPECULAR"},
     {"USE_TEXTURE", "USE_TEXTURE0"}},
    {"Rim",
     MakeSource<TZorvaneRimLightingMaterialSource>,
     TZorvaneShadingModel::smBlinnPhong,
     32,
     {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE0"},
     {}},
    {"NormalMap",
     MakeSource<TZorvaneNormalMapMaterialSource>,
     TZorvaneShadingModel::smBlinnPhong,
     32,
     {"BLINNPHONG", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP"},
     {"SPECULARMAP", "POM"}},
    {"BumpMap",
     MakeSource<TZorvaneBumpMapMaterialSource>,
     TZorvaneShadingModel::smBlinnPhong,
     32,
     {"BLINNPHONG", "DISPLACEMENT", "NORMALMAP", "BUMP", "SPECULARMAP"},
     {"POM"}},
    {"POM",
     MakeSource<TZorvanePOMMaterialSource>,
     TZorvaneShadingModel::smBlinnPhong,
     32,
     {"LIGHTING", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "POM", "POM_DISCARD"},
     {"PBR"}},
    {"PBR",
     MakeSource<TZorvanePBRMaterialSource>,
     TZorvaneShadingModel::smPBR,
     32,
     {"PBR", "PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO", "POM", "POM_DISCARD",
      "NORMALMAP"},
     {"BLINNPHONG", "PBR_TEX_EMISSIVE", "SpecularMapTexture"}},
};

INSTANTIATE_TEST_SUITE_P(Variants, MaterialVariantTest, ::testing::ValuesIn(VariantCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A duplicate of every default-family source takes the source's values, not its constructor's,
// and builds the same programs from them.
TEST(MaterialVariant, DuplicatesTakeTheSourcesValues)
{
    // Each maker is listed with a name for the trace, since one test runs through them all and a
    // failure must tell which source it came from.
    const struct {
        const char* Name;
        std::function<TZorvaneDefaultMaterialSource*(TTestOwner&)> Make;
    } sources[] = {
        {"Default", MakeSource<TZorvaneDefaultMaterialSource>},
        {"Blinn", MakeSource<TZorvaneBlinnMaterialSource>},
        {"BumpMap", MakeSource<TZorvaneBumpMapMaterialSource>},
        {"Lambert", MakeSource<TZorvaneLambertMaterialSource>},
        {"NormalMap", MakeSource<TZorvaneNormalMapMaterialSource>},
        {"PBR", MakeSource<TZorvanePBRMaterialSource>},
        {"POM", MakeSource<TZorvanePOMMaterialSource>},
        {"Phong", MakeSource<TZorvanePhongMaterialSource>},
        {"RimLighting", MakeSource<TZorvaneRimLightingMaterialSource>},
        {"VertexColor", MakeSource<TZorvaneVertexColorMaterialSource>},
    };
    for (const auto& c : sources) {
        SCOPED_TRACE(c.Name);
        TTestOwner owner;
        TZorvaneDefaultMaterialSource* source = c.Make(owner);
        // The model has to differ from the one the constructor sets, or a copy that ignored the
        // source would pass. Lambert becomes Phong and the others become Lambert. The values set
        // below are likewise not starting values, such as 7 where constructors leave 32 or 50.
        const TZorvaneShadingModel model = source->ShadingModel() == TZorvaneShadingModel::smLambert
                                               ? TZorvaneShadingModel::smPhong
                                               : TZorvaneShadingModel::smLambert;
        source->SetShadingModel(model);
        source->SetDiffuse(0xFFFF0000);
        source->SetAmbient(0xFF204060);
        source->SetBrightness(2);
        source->SetShininess(7);

        // The copy gets an owner of its own, apart from the one that holds the source.
        TTestOwner target;
        fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
        auto* copy = dynamic_cast<TZorvaneDefaultMaterialSource*>(
            duplicator->Duplicate(source, target.Owner(), TDuplicationFlags{}));
        ASSERT_NE(copy, nullptr);
        // The cast above accepts any source derived from the default one, so the exact class is
        // compared here.
        EXPECT_EQ(copy->ClassType(), source->ClassType());
        EXPECT_EQ(copy->ShadingModel(), model);
        EXPECT_EQ(copy->Diffuse(), 0xFFFF0000u);
        EXPECT_EQ(copy->Ambient(), 0xFF204060u);
        EXPECT_EQ(copy->Brightness(), 2.0f);
        EXPECT_EQ(copy->Shininess(), 7.0f);
        // Compares names and order, so a slot opened by the constructor but closed by the copied
        // values would show.
        EXPECT_EQ(SlotNames(*copy), SlotNames(*source));
        EXPECT_EQ(FragmentText(copy->DefaultMaterial()), FragmentText(source->DefaultMaterial()));
        EXPECT_EQ(copy->DefaultMaterial().VertexShaderSource().Code,
                  source->DefaultMaterial().VertexShaderSource().Code);
    }
}

TEST(MaterialVariant, VertexColorProgramsNeverSample)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvaneVertexColorMaterialSource>();
    // Tries to turn texturing on against this variant's nature. Whatever the switches say, its
    // program must contain no sampling call and must take the colour passed on from the vertices.
    source->SetUseTexturing(true);
    source->SetUseTexture0(true);
    const std::string text = FragmentText(source->DefaultMaterial());
    EXPECT_EQ(text.find("texture("), std::string::npos);
    EXPECT_NE(text.find("vars.v_Color0"), std::string::npos);
}

TEST(MaterialVariant, RimAddsItsUniformsFunctionAndStatement)
{
    TTestOwner owner;
    auto* source = owner.Make<TZorvaneRimLightingMaterialSource>();
    EXPECT_FLOAT_EQ(source->Rim(), 0.1f);
    EXPECT_EQ(source->RimColor(), 0xFF6495EDu);
    // The rim is held between 0 and 1: 1.5 becomes 1 and -0.2 becomes 0.
    source->SetRim(1.5f);
    EXPECT_EQ(source->Rim(), 1.0f);
    source->SetRim(-0.2f);
    EXPECT_EQ(source->Rim(), 0.0f);
    source->SetRimColor(0xFFFF0000u);
    // The colour is packed with alpha in the top byte, so 0xFFFF0000 is opaque red, (1, 0, 0, 1).
    EXPECT_EQ(source->RimColorF(), fmx::TAlphaColorF(1, 0, 0, 1));

    const std::string text = FragmentText(source->DefaultMaterial());
    EXPECT_NE(text.find("uniform float _Rim;\r\nuniform vec4 _RimColor;\r\n"), std::string::npos);
    // The statement exactly as printed, with its indent, line ends and the blank line after it.
    // The program passes 1.0 - _Rim, so a larger Rim gives the function a smaller value.
    const std::string call =
        "  o_Albedo.rgb = RimLightSurf(o_Albedo.rgb, LOCALS.Normal.xyz, _ViewDir.xyz, (1.0 - _Rim), "
        "_RimColor.rgb);\r\n\r\n";
    const std::size_t at = text.find(call);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.find(call, at + 1), std::string::npos) << "one call";
    const std::string output = "  o_Albedo = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n";
    // Finds the last colour output that starts at or before the call and checks that its end is
    // the call's first character, so nothing stands between them. The rim needs that order because
    // it reads and rewrites o_Albedo.
    EXPECT_EQ(text.rfind(output, at) + output.size(), at) << "right after the colour output";
    const auto& variables = source->DefaultMaterial().FragmentShaderSource().Variables;
    // Guards the index two lines down, which would wrap around on a list of fewer than two
    // variables.
    ASSERT_GE(variables.size(), 2u);
    EXPECT_EQ(variables[variables.size() - 2].Name, "Rim");
    EXPECT_EQ(variables.back().Name, "RimColor");
}

// ---- The form ----------------------------------------------------------------------------

class MaterialFormTest : public ::testing::Test {
protected:
    // The reader finds classes by the names in the form's text, so the materials and the two test
    // classes must be registered before a form is read.
    void SetUp() override
    {
        RegisterMaterialsLayer();
        RegisterSceneFormClasses(true);
    }
    // Takes out only the two test classes; the materials layer stays registered, and SetUp asks
    // for it again before the next test.
    void TearDown() override { RegisterSceneFormClasses(false); }
};

TEST_F(MaterialFormTest, SceneSourcesReadAndWriteBack)
{
    // The form owns the components read with it. The pointers found below stay valid only as long
    // as this one holds the form.
    fmx::TObjectPtr<fmx::TComponent> form(fmx::ReadComponentFromText(SceneSources));
    auto* blinn = dynamic_cast<TZorvaneBlinnMaterialSource*>(form->FindComponent("ZorvaneBlinnMaterialSource1"));
    auto* rim =
        dynamic_cast<TZorvaneRimLightingMaterialSource*>(form->FindComponent("ZorvaneRimLightingMaterialSource1"));
    ASSERT_NE(blinn, nullptr);
    ASSERT_NE(rim, nullptr);

    // In the text the source names its pass before the pass object appears, so the reference has
    // to be joined up after the whole form is read.
    EXPECT_EQ(blinn->EnvironmentPass(), form->FindComponent("ZorvaneRenderPassEnvironment1"));
    EXPECT_TRUE(blinn->Environment());
    EXPECT_FALSE(blinn->UseTexture0());
    EXPECT_EQ(blinn->Shininess(), 50);
    EXPECT_EQ(blinn->ReflectionPower(), 1);
    // The form's slot list and the Environment switch both ask for this slot, yet it must exist
    // once. Texture0, with which a Blinn source starts, is gone because the form sets UseTexture0
    // to False.
    EXPECT_EQ(SlotNames(*blinn), (std::vector<std::string>{"EnvironmentTexture"}));
    EXPECT_EQ(blinn->Bitmaps()->Item(0)->TextureKind(), TZorvaneTextureKind::CubeMap);
    EXPECT_NE(FragmentText(blinn->DefaultMaterial()).find("uniform samplerCube _EnvironmentTexture;"),
              std::string::npos);
    // The named colours of the form as packed values: deep pink is FF1493 and cornflower blue
    // 6495ED, both with full alpha.
    EXPECT_EQ(rim->Color(), 0xFFFF1493u);
    EXPECT_EQ(rim->RimColor(), 0xFF6495EDu);
    EXPECT_FALSE(rim->UseTexture0());
    EXPECT_TRUE(SlotNames(*rim).empty());

    const std::string written = fmx::WriteComponentToText(form.get());
    fmx::TObjectPtr<fmx::TComponent> again(fmx::ReadComponentFromText(written));
    // The second text is compared with the first one written, not with SceneSources, so layout or
    // values that the writer treats in its own way do not matter; only a loss between writing and
    // reading does.
    EXPECT_EQ(fmx::WriteComponentToText(again.get()), written);
    EXPECT_NE(written.find("EnvironmentPass = ZorvaneRenderPassEnvironment1"), std::string::npos);
}

// Copies the words in one block, so the bitmap must hold at least that many pixels and its rows
// must follow each other without gaps. It returns nothing because the assertion inside needs a
// void function.
void SetPixelWords(fmx::TBitmap& ABitmap, const std::vector<std::uint32_t>& AWords)
{
    fmx::TBitmapData data;
    ASSERT_TRUE(ABitmap.Map(fmx::TMapAccess::Write, data));
    std::memcpy(data.Data, AWords.data(), AWords.size() * 4);
    ABitmap.Unmap(data);
}

// Returns an empty list if the bitmap cannot be mapped, which then fails the caller's comparison
// with its sixteen words.
std::vector<std::uint32_t> PixelWords(fmx::TBitmap& ABitmap)
{
    fmx::TBitmapData data;
    if (!ABitmap.Map(fmx::TMapAccess::Read, data))
        return {};
    std::vector<std::uint32_t> words(data.Size / 4);
    std::memcpy(words.data(), data.Data, data.Size);
    ABitmap.Unmap(data);
    return words;
}

// Slots keep their pictures in the form as their bitmaps hold them: an 8-bit picture, and float
// texels bit for bit. Slots without a picture write none, nor do the source's shortcuts to the
// slots; damaged pixels fail the read, naming the line and what is wrong.
TEST_F(MaterialFormTest, SlotPicturesGoWithTheForm)
{
    // Made without an owner, so the pointer here frees it, and the source created under it goes
    // with it.
    fmx::TObjectPtr<fmx::TComponent> form(fmx::Create<TTestMaterialForm>(nullptr));
    form->SetName("Form");
    auto* source = fmx::Create<TZorvanePhongMaterialSource>(form.get());
    source->SetName("Phong1");
    fmx::TBitmap picture(4, 4);
    std::vector<std::uint32_t> words(16);
    // The column picks a multiple of 0x10203040 and the row adds 0x01000003. Pixel 5, in column 1
    // and row 1, is 0x20406080 + 0x01000003 = 0x21406083. All sixteen words differ, so swapped
    // rows, columns or channels would show.
    for (std::uint32_t i = 0; i < 16; ++i)
        words[i] = 0x10203040u * (i % 4 + 1) + 0x01000003u * (i / 4);
    SetPixelWords(picture, words);
    // A Phong source starts with Texture0 on, so the slot this picture goes into is already open.
    source->SetTexture(&picture);
    TZorvaneBitmapPoolEntry* heights = source->AddBitmapEntry(
        "Heights", TPixelFormatEx::RGBA32F, TPixelFormatEx::RGBA, TZorvaneTextureDataType::dtFloat, false, true, false,
        fmx::TContextShaderKind::PixelShader, TZorvaneTextureKind::Texture2D);
    TZorvaneTextureBitmap* texels = heights->Bitmap();
    // The size is set between BeginSetup and EndSetup, and the buffer is used only afterwards. A
    // texel has four floats of 4 bytes, so 3 by 2 texels take 96 bytes.
    texels->BeginSetup();
    texels->SetSize(3, 2);
    texels->EndSetup();
    ASSERT_EQ(texels->BufferSize(), 3 * 2 * 16);
    // Values that a detour through decimal text or a smaller format could change: a third, a
    // negative zero, a number too small for normal float precision, one just above the largest
    // half float, a large negative one and 0.1.
    const float values[] = {1.0f / 3.0f, -0.0f, 1e-40f, 65504.5f, -7.25e12f, 0.1f};
    for (int i = 0; i < 24; ++i)
        std::memcpy(texels->Buffer() + i * 4, &values[i % 6], 4);
    // Kept as bytes, because comparing as floats would take -0.0 and 0.0 for equal.
    const std::vector<std::uint8_t> held(texels->Buffer(), texels->Buffer() + texels->BufferSize());

    const std::string written = fmx::WriteComponentToText(form.get());
    // Counts how often a text occurs in the written form. Exactly one hit matters: none would mean
    // a lost picture, and two that the same picture was stored twice.
    const auto count = [&](const std::string& AText) {
        std::size_t found = 0;
        for (std::size_t at = written.find(AText); at != std::string::npos; at = written.find(AText, at + 1))
            ++found;
        return found;
    };
    // The 8-bit picture as PNG bytes, as the framework's bitmaps go; the float texels as held.
    EXPECT_EQ(count("Bitmap.PNG = {"), 1u) << written;
    EXPECT_EQ(count("Bitmap.Pixels = {"), 1u) << written;
    EXPECT_EQ(written.find("Texture.Pixels"), std::string::npos);

    fmx::TObjectPtr<fmx::TComponent> again(fmx::ReadComponentFromText(written));
    auto* read = dynamic_cast<TZorvanePhongMaterialSource*>(again->FindComponent("Phong1"));
    ASSERT_NE(read, nullptr);
    TZorvaneTextureBitmap* texture = read->FindBitmapByName("Texture0");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Width(), 4);
    EXPECT_EQ(PixelWords(*texture), words);
    TZorvaneTextureBitmap* readTexels = read->FindBitmapByName("Heights");
    ASSERT_NE(readTexels, nullptr);
    // Format and data type must come back along with the bytes, since the same 96 bytes would mean
    // other texels under another format.
    EXPECT_EQ(readTexels->Components(), TPixelFormatEx::RGBA32F);
    EXPECT_EQ(readTexels->DataType(), TZorvaneTextureDataType::dtFloat);
    ASSERT_EQ(readTexels->BufferSize(), texels->BufferSize());
    EXPECT_EQ(std::vector<std::uint8_t>(readTexels->Buffer(), readTexels->Buffer() + readTexels->BufferSize()), held);
    EXPECT_EQ(fmx::WriteComponentToText(again.get()), written);

    std::string damaged = written;
    // Skips the line break and indent after the opening brace to reach the first hex digit of the
    // pixel block.
    const std::size_t block =
        damaged.find_first_of("0123456789ABCDEF", damaged.find("Bitmap.Pixels = {") + std::strlen("Bitmap.Pixels = {"));
    // Makes sure that the two digits about to be changed are the block's leading version byte, 01.
    // Turned into 07, it is the 7 that the message must name.
    ASSERT_EQ(damaged.substr(block, 2), "01");
    damaged.replace(block, 2, "07");
    // The result is wrapped in an owning pointer, so a form that was read after all would still be
    // freed.
    const std::string message = Raised([&] { fmx::TObjectPtr<fmx::TComponent>(fmx::ReadComponentFromText(damaged)); });
    EXPECT_NE(message.find("Texture bitmap pixels: unknown version 7"), std::string::npos) << message;
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the message begins with "Line ".
    EXPECT_EQ(message.rfind("Line ", 0), 0u) << message;
}

} // namespace
