// Material sources made from material definitions (the source class and settings per kind, the
// shininess taken from the specular power, sources shared by the meshes of a model) and sources
// stored into definitions and loaded back: values, user code, switches, slots with their images,
// tiling and samplers, user textures, behaviour references and the named extensions.

#include "MaterialTestSupport.h"

#include "../context/BackendTestSupport.h"
#include "Fmx.Log.h"
#include "LogCapture.h"
#include "Raised.h"
#include "Zorvane.Control.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Model.h"
#include "Zorvane.Material.Blinn.h"
#include "Zorvane.Material.BumpMap.h"
#include "Zorvane.Material.Lambert.h"
#include "Zorvane.Material.Layered.h"
#include "Zorvane.Material.NormalMap.h"
#include "Zorvane.Material.PBR.h"
#include "Zorvane.Material.Phong.h"
#include "Zorvane.Material.VertexColor.h"
#include "Zorvane.Material.h"
#include "Zorvane.Materials.Startup.h"
#include "Zorvane.Mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace zorvane;
using namespace zvtest;

// Stands in for the model component: the class name the sources look for above them, and the
// node meshes find their model by.
class TZorvaneModel : public TZorvaneControl, public IZorvaneModelNode {
    FMX_CLASS(TZorvaneModel, TZorvaneControl)
public:
    using TZorvaneControl::TZorvaneControl;
    TMeshBufferObject* GetCurrentCachedFrame(TMeshDef*) override { return nullptr; }
    bool Wireframe() const override { return false; }
    fmx::TMaterialSource* WireframeMaterial() const override { return nullptr; }
    bool ShowNormals() const override { return false; }
    fmx::TAlphaColor NormalsColor() const override { return 0; }
};
FMX_IMPLEMENT_CLASS(TZorvaneModel, "Zorvane.Model") {}

// A behaviour for reference look-ups only.
class TNamedBehaviour : public TZorvaneMaterialBehaviour {
    FMX_CLASS(TNamedBehaviour, TZorvaneMaterialBehaviour)
public:
    using TZorvaneMaterialBehaviour::TZorvaneMaterialBehaviour;
    bool DoOnRegisterUniformBuffer(std::string&, TZorvaneBehaviourBlock&, std::int32_t&) override { return false; }
    void DoOnCreateShader(TZorvaneNodeBuilder*, fmx::TContextShaderKind) override {}
    void DoOnUpdateShader(TZorvaneNodeBuilder*, fmx::TContextShaderKind) override {}
    void DoOnRemoveShader(TZorvaneNodeBuilder*, fmx::TContextShaderKind) override {}
    void Apply(TZorvaneDefaultMaterial*, TZorvaneContext&, TZorvaneMaterialBehaviourItem*) override {}
};
FMX_IMPLEMENT_CLASS(TNamedBehaviour, "MaterialDefinitionsTest") {}

// Told that a source goes, tries to attach a behaviour to it and keeps what its Behaviours
// answered then.
class TAttachOnRemoval : public fmx::TComponent {
    FMX_CLASS(TAttachOnRemoval, fmx::TComponent)
public:
    using TComponent::TComponent;
    TZorvaneDefaultMaterialSource* Source = nullptr;
    TZorvaneMaterialBehaviour* Behaviour = nullptr;
    bool Told = false;
    TZorvaneMaterialBehaviourCollection* Answered = nullptr;

protected:
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation) override
    {
        TComponent::Notification(AComponent, AOperation);
        if (AComponent != Source || AOperation != fmx::TOperation::opRemove)
            return;
        Told = true;
        Answered = Source->Behaviours();
        Source->AttachMaterialBehaviour(Behaviour);
    }
};
FMX_IMPLEMENT_CLASS(TAttachOnRemoval, "MaterialDefinitionsTest") {}

namespace {

class MaterialDefinitions : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseTextureAssets();
        RegisterMaterialsLayer();
        fmx::RegisterClass(TZorvaneModel::StaticClass());
    }
    void TearDown() override
    {
        FOwner.reset();
        fmx::UnRegisterClasses({TZorvaneModel::StaticClass()});
    }

    // A texture of the channel with a 2 x 2 image of one colour, in an asset the texture owns.
    static TTextureDef* AddTexture(TMaterialDef& ADef, TColorChannelDef AChannel, fmx::TAlphaColor AColor)
    {
        TAssetPtr<IZorvaneTextureAsset> asset = CreateTextureAsset();
        auto image = std::make_unique<fmx::TBitmap>(2, 2);
        image->Clear(AColor);
        asset->ImportFromCachedBitmap("image.png", std::move(image));
        TTextureDef* texture = ADef.AddTexture(AChannel, asset.get(), true);
        asset.release();
        return texture;
    }

    std::unique_ptr<TTestOwner> FOwner = std::make_unique<TTestOwner>();
};

std::uint32_t SlotPixel(const TZorvaneDefaultMaterialSource& ASource, std::string_view AName)
{
    TZorvaneTextureBitmap* bitmap = ASource.FindBitmapByName(AName);
    return bitmap && !bitmap->IsEmpty() ? BitmapPixel(*bitmap, 0, 0) : 0;
}

// ---- From a definition, by kind --------------------------------------------------------------

struct TKindCase {
    const char* Name;
    TMaterialDefKind Kind;
    const char* ClassName;
    bool Texturing, Texture0, Lighting, VertexColor;
    // A fragment define the class's switches must have set.
    const char* Define;
};

class MaterialDefinitionKinds : public MaterialDefinitions, public ::testing::WithParamInterface<TKindCase> {};

// Every kind with a diffuse texture in the definition: the class, its switches and defines, the
// image in "Texture0" where the kind binds one, and the source kept out of the form under its
// owner.
TEST_P(MaterialDefinitionKinds, MakeTheSourceTheKindAsksFor)
{
    const TKindCase& c = GetParam();
    TMaterialDef def;
    def.SetKind(c.Kind);
    def.SetShadingModel(TZorvaneShadingModel::smPhong);
    def.SetDiffuse({0.5f, 0.25f, 1, 1});
    AddTexture(def, TColorChannelDef::Diffuse, 0xFF336699u);
    fmx::TComponent* owner = FOwner->Make<TZorvaneControl>();

    fmx::TMaterialSource* made = TZorvaneMaterial::CreateMaterial(owner, &def);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->ClassName(), c.ClassName);
    EXPECT_EQ(made->Owner(), owner);
    EXPECT_EQ(made->Parent(), owner);
    EXPECT_FALSE(made->Stored());
    EXPECT_EQ(dynamic_cast<TZorvaneDefinitionTag*>(made)->TagDefinition(), &def);
    auto* source = dynamic_cast<TZorvaneDefaultMaterialSource*>(made);
    if (!source)
        return;
    EXPECT_EQ(source->UseTexturing(), c.Texturing);
    EXPECT_EQ(source->UseTexture0(), c.Texture0);
    EXPECT_EQ(source->UseLighting(), c.Lighting);
    EXPECT_EQ(source->UseVertexColor(), c.VertexColor);
    EXPECT_TRUE(source->DefaultMaterial().FragmentShaderNode()->Defined(c.Define)) << c.Define;
    EXPECT_EQ(SlotPixel(*source, "Texture0"), c.Texture0 ? 0xFF336699u : 0u);
    EXPECT_EQ(source->DiffuseF(), fmx::TAlphaColorF(0.5f, 0.25f, 1, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MaterialDefinitionKinds,
    ::testing::Values(TKindCase{"Default", TMaterialDefKind::mkDefault, "TZorvaneLambertMaterialSource", true, true,
                                true, false, "USE_TEXTURE0"},
                      TKindCase{"Color", TMaterialDefKind::mkColor, "TZorvaneLambertMaterialSource", false, false, true,
                                false, "LIGHTING"},
                      TKindCase{"Lambert", TMaterialDefKind::mkLambert, "TZorvaneLambertMaterialSource", true, true,
                                true, false, "USE_TEXTURE0"},
                      TKindCase{"Phong", TMaterialDefKind::mkPhong, "TZorvanePhongMaterialSource", true, true, true,
                                false, "PHONG"},
                      TKindCase{"BlinnPhong", TMaterialDefKind::mkBlinnPhong, "TZorvaneBlinnMaterialSource", true, true,
                                true, false, "BLINNPHONG"},
                      TKindCase{"NormalMap", TMaterialDefKind::mkNormalMap, "TZorvaneNormalMapMaterialSource", true,
                                true, true, false, "NORMALMAP"},
                      TKindCase{"BumpMap", TMaterialDefKind::mkBumpMap, "TZorvaneBumpMapMaterialSource", true, true,
                                true, false, "SPECULARMAP"},
                      TKindCase{"VertexColor", TMaterialDefKind::mkVertexColor, "TZorvaneVertexColorMaterialSource",
                                false, false, true, true, "USE_VERTEXCOLOR"},
                      // The shading model comes from the definition.
                      TKindCase{"Custom", TMaterialDefKind::mkCustom, "TZorvaneDefaultMaterialSource", true, true, true,
                                false, "PHONG"},
                      TKindCase{"PBR", TMaterialDefKind::mkPBR, "TZorvanePBRMaterialSource", true, true, true, false,
                                "PBR_TEX_ALBEDO"},
                      TKindCase{"Layered", TMaterialDefKind::mkLayered, "TZorvaneLayeredMaterialSource", false, false,
                                false, false, ""}),
    [](const ::testing::TestParamInfo<TKindCase>& AInfo) { return std::string(AInfo.param.Name); });

// Without a diffuse texture the kinds that bind one turn texturing off; a custom definition
// that leaves texture 0 off gets the image all the same; an unknown kind is Lambert's; layers
// become the layered source's items, each a source of its own.
TEST_F(MaterialDefinitions, KindsFollowWhatTheDefinitionHolds)
{
    fmx::TComponent* owner = FOwner->Owner();
    TMaterialDef plain;
    plain.SetKind(TMaterialDefKind::mkBumpMap);
    auto* bump = static_cast<TZorvaneDefaultMaterialSource*>(TZorvaneMaterial::CreateMaterial(owner, &plain));
    EXPECT_FALSE(bump->UseTexturing());
    plain.SetKind(TMaterialDefKind::mkDefault);
    auto* lambert = static_cast<TZorvaneDefaultMaterialSource*>(TZorvaneMaterial::CreateMaterial(owner, &plain));
    EXPECT_FALSE(lambert->UseTexturing());
    EXPECT_TRUE(lambert->UseLighting());
    plain.SetKind(static_cast<TMaterialDefKind>(40));
    EXPECT_STREQ(TZorvaneMaterial::CreateMaterial(owner, &plain)->ClassName(), "TZorvaneLambertMaterialSource");
    EXPECT_EQ(TZorvaneMaterial::CreateMaterial(owner, nullptr), nullptr);

    TMaterialDef custom;
    custom.SetKind(TMaterialDefKind::mkCustom);
    custom.SetUseTexture0(false);
    AddTexture(custom, TColorChannelDef::Diffuse, 0xFF102030u);
    zvtest::TLogCapture log;
    auto* source = static_cast<TZorvaneDefaultMaterialSource*>(TZorvaneMaterial::CreateMaterial(owner, &custom));
    EXPECT_TRUE(source->UseTexture0());
    EXPECT_EQ(SlotPixel(*source, "Texture0"), 0xFF102030u);

    TMaterialDef layered;
    layered.SetKind(TMaterialDefKind::mkLayered);
    for (const char* id : {"Under", "Over"}) {
        auto layer = std::make_unique<TMaterialDef>();
        layer->SetId(id);
        layer->SetKind(TMaterialDefKind::mkPhong);
        layered.AddLayeredMaterial(layer.release());
    }
    auto* layers = static_cast<TZorvaneLayeredMaterialSource*>(TZorvaneMaterial::CreateMaterial(owner, &layered));
    ASSERT_EQ(layers->Materials()->Count(), 2);
    EXPECT_EQ(layers->Materials()->Item(1)->DisplayName(), "Over");
    EXPECT_STREQ(layers->Materials()->Item(0)->Material()->ClassName(), "TZorvanePhongMaterialSource");
}

// The PBR kind: every texture switch follows its channel, and an emissive texture makes the
// emissive colour white whatever the definition says.
TEST_F(MaterialDefinitions, PBRTexturesSwitchTheirMapsAndWhitenEmission)
{
    TMaterialDef def;
    def.SetKind(TMaterialDefKind::mkPBR);
    def.SetEmissive({0.2f, 0, 0, 1});
    def.SetMetallic(0.3f);
    AddTexture(def, TColorChannelDef::Metalness, 0xFF0000FFu);
    AddTexture(def, TColorChannelDef::Emissive, 0xFF00FF00u);
    auto* source = static_cast<TZorvanePBRMaterialSource*>(TZorvaneMaterial::CreateMaterial(FOwner->Owner(), &def));
    EXPECT_FALSE(source->UsePBRAlbedoTexture());
    EXPECT_TRUE(source->UsePBRMetallicTexture());
    EXPECT_FALSE(source->UsePBRRoughnessTexture());
    EXPECT_TRUE(source->UsePBREmissiveTexture());
    EXPECT_FALSE(source->UseParallaxOcclusion());
    EXPECT_EQ(source->EmissiveF(), fmx::TAlphaColorF(1, 1, 1, 1));
    EXPECT_FLOAT_EQ(source->MetallicBias(), 0.3f);
    EXPECT_FLOAT_EQ(source->NormalIntensity(), 1.0f);
    EXPECT_EQ(SlotPixel(*source, "MetalnessTexture"), 0xFF0000FFu);
    EXPECT_EQ(SlotPixel(*source, "EmissiveTexture"), 0xFF00FF00u);
}

// Shininess from the specular power: made sources take a hundred times a power below 1 rounded
// up, loaded ones the power itself; both round a power from 1 up and keep within 0 to 100,
// also for no number, a negative one or a huge one.
TEST_F(MaterialDefinitions, ShininessFromTheSpecularPower)
{
    struct TCase {
        float SpecPow;
        float Made;
        float Loaded;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const TCase& c : std::vector<TCase>{{0.25f, 25, 0.25f},
                                             {0.333f, 34, 0.333f},
                                             {0.5f, 50, 0.5f},
                                             {20.2f, 21, 21},
                                             {250, 100, 100},
                                             {-3, 0, 0},
                                             {nan, 0, 0},
                                             {inf, 100, 100},
                                             {3e38f, 100, 100}}) {
        SCOPED_TRACE(c.SpecPow);
        TMaterialDef def;
        def.SetKind(TMaterialDefKind::mkPhong);
        def.SetSpecPow(c.SpecPow);
        auto* made = static_cast<TZorvaneDefaultMaterialSource*>(TZorvaneMaterial::CreateMaterial(nullptr, &def));
        EXPECT_FLOAT_EQ(made->Shininess(), c.Made);
        made->Free();
        auto* loaded = FOwner->Make<TZorvaneDefaultMaterialSource>();
        loaded->LoadFromDefinition(&def);
        EXPECT_FLOAT_EQ(loaded->Shininess(), c.Loaded);
    }
}

// Meshes of one model loaded from definitions that refer to one material share its source,
// found among the model's components; a reference the model cannot resolve gives none.
TEST_F(MaterialDefinitions, MeshesOfAModelShareTheSourceOfOneMaterial)
{
    TModelDef model;
    auto* material = new TMaterialDef(&model, "Brass");
    material->SetKind(TMaterialDefKind::mkBlinnPhong);
    auto* node = FOwner->Make<TZorvaneModel>();
    std::vector<TZorvaneMesh*> meshes;
    for (const char* id : {"Left", "Right"}) {
        auto* def = new TMeshDef(&model);
        model.AddChild(def);
        def->SetId(id);
        auto reference = std::make_unique<TMaterialRefDef>();
        reference->SetId("Brass");
        reference->SetReference(material);
        def->SetMaterial(std::move(reference));
        auto* mesh = fmx::Create<TZorvaneMesh>(node);
        mesh->SetParent(node);
        mesh->LoadFromDefinition(def);
        meshes.push_back(mesh);
    }
    ASSERT_NE(meshes[0]->MaterialSource(), nullptr);
    EXPECT_STREQ(meshes[0]->MaterialSource()->ClassName(), "TZorvaneBlinnMaterialSource");
    EXPECT_EQ(meshes[1]->MaterialSource(), meshes[0]->MaterialSource());
    EXPECT_EQ(meshes[0]->MaterialSource()->Owner(), meshes[0]);

    // Unresolved: looked up by id in the model, or none.
    TMaterialRefDef unresolved;
    unresolved.SetId("Brass");
    fmx::TMaterialSource* byId = TZorvaneMaterial::CreateMaterial(FOwner->Owner(), &model, &unresolved);
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(dynamic_cast<TZorvaneDefinitionTag*>(byId)->TagDefinition(), material);
    unresolved.SetId("Copper");
    EXPECT_EQ(TZorvaneMaterial::CreateMaterial(FOwner->Owner(), &model, &unresolved), nullptr);
    EXPECT_EQ(TZorvaneMaterial::CreateMaterial(FOwner->Owner(), nullptr, &unresolved), nullptr);
    FOwner.reset(); // the meshes go before the model's definitions
}

// ---- Load and store ---------------------------------------------------------------------------

// A source with values, user code, switches, images in default and user slots with their
// tiling and samplers, stored and loaded into a new source: the new source has them all, and
// definition and sources free cleanly in either order.
TEST_F(MaterialDefinitions, StoreThenLoadRestoresTheSource)
{
    for (const bool definitionFirst : {true, false}) {
        SCOPED_TRACE(definitionFirst);
        auto* source = FOwner->Make<TZorvaneDefaultMaterialSource>();
        source->SetName(definitionFirst ? "Stored" : "StoredAgain");
        source->SetShadingModel(TZorvaneShadingModel::smPhong);
        source->SetDiffuseF({0.5f, 0.25f, 0.125f, 1});
        source->SetAmbientF({0.1f, 0.2f, 0.3f, 1});
        source->SetSpecularF({0.9f, 0.8f, 0.7f, 1});
        source->SetEmissiveF({0, 0.5f, 0, 1});
        source->SetShininess(40);
        source->SetBrightness(2);
        source->SetNormalIntensity(0.5f);
        source->SetTonemapping(TZorvaneTonemapping::tmReinhard);
        source->SetTonemappingExposure(1.5f);
        source->SetUseColorClipping(true);
        source->SetClippingColorF({1, 0, 1, 1});
        source->SetMetallicBias(0.6f);
        source->SetShadingIntensity(2.5f);
        source->SetShadowMethod(TZorvaneShadowMethod::VarianceShadowMapping);
        source->SetDisplacement({0.2f, 0.3f, 0.4f, 1});
        source->SetVertexShader({"void VertexShader(inout TLocals DATA){", "}"});
        source->SetSurfaceShader({"void SurfaceShader(inout TLocals DATA){", "  DATA.Alpha = 0.5;", "}"});
        source->SetUseTexture0(true);
        source->SetUseNormalMapping(true);
        fmx::TBitmap image(4, 2);
        image.Clear(0xFF112233u);
        source->SetTexture(&image);
        image.Clear(0xFF8080FFu);
        source->SetNormalMap(&image);
        TZorvaneBitmapPoolEntry* diffuse = source->FindBitmapEntryByName("Texture0");
        diffuse->SetTiling({2, 3});
        diffuse->SetTextureWrapping(TZorvaneTextureWrap::Repeated);
        diffuse->SetTextureMinMagFilter(fmx::TTextureFilter::Nearest, fmx::TTextureFilter::Nearest);
        diffuse->SetBorderColor(0xFF00FF00u);
        for (const auto& [name, color] : {std::pair{"Detail", 0xFFAA0000u}, std::pair{"Mask", 0xFF00BB00u}}) {
            TZorvaneBitmapPoolEntry* user = source->AddBitmapEntry(
                name, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TZorvaneTextureDataType::dtUnsignedByte, false, true,
                false, fmx::TContextShaderKind::PixelShader, TZorvaneTextureKind::Texture2D);
            image.Clear(color);
            user->Bitmap()->Assign(&image);
        }
        const std::vector<std::string> storedSlots = SlotNames(*source);

        auto def = std::make_unique<TMaterialDef>();
        source->StoreToDefinition(def.get());
        EXPECT_EQ(def->TypeName(), "Zorvane.Material.Default.TZorvaneDefaultMaterialSource");
        EXPECT_FLOAT_EQ(def->SpecPow(), 40);
        ASSERT_NE(def->Textures(), nullptr);
        ASSERT_EQ(def->Textures()->size(), storedSlots.size());
        EXPECT_EQ(def->GetTexture(TColorChannelDef::Normal)->Sampler().Format(), TPixelFormatEx::RGBA);
        image.Clear(0xFFFFFFFFu);
        EXPECT_EQ(SlotPixel(*source, "Texture0"), 0xFF112233u) << "the asset holds a copy of its own";

        auto* loaded = fmx::Create<TZorvaneDefaultMaterialSource>(nullptr);
        loaded->LoadFromDefinition(def.get());
        EXPECT_EQ(loaded->TagDefinition(), def.get());
        EXPECT_EQ(loaded->ShadingModel(), TZorvaneShadingModel::smPhong);
        for (const auto& [actual, expected] :
             {std::pair{loaded->DiffuseF(), source->DiffuseF()}, std::pair{loaded->AmbientF(), source->AmbientF()},
              std::pair{loaded->SpecularF(), source->SpecularF()}, std::pair{loaded->EmissiveF(), source->EmissiveF()},
              std::pair{loaded->ClippingColorF(), source->ClippingColorF()}})
            EXPECT_EQ(actual, expected);
        EXPECT_FLOAT_EQ(loaded->Shininess(), 40);
        EXPECT_FLOAT_EQ(loaded->Brightness(), 2);
        EXPECT_FLOAT_EQ(loaded->NormalIntensity(), 0.5f);
        EXPECT_EQ(loaded->Tonemapping(), TZorvaneTonemapping::tmReinhard);
        EXPECT_FLOAT_EQ(loaded->TonemappingExposure(), 1.5f);
        EXPECT_TRUE(loaded->UseColorClipping());
        EXPECT_FLOAT_EQ(loaded->MetallicBias(), 0.6f);
        EXPECT_FLOAT_EQ(loaded->ShadingIntensity(), 2.5f);
        EXPECT_EQ(loaded->ShadowMethod(), TZorvaneShadowMethod::VarianceShadowMapping);
        EXPECT_EQ(loaded->Displacement(), fmx::TVector3D(0.2f, 0.3f, 0.4f, 1));
        EXPECT_EQ(loaded->VertexShader(), source->VertexShader());
        EXPECT_EQ(loaded->SurfaceShader(), source->SurfaceShader());
        EXPECT_TRUE(loaded->UseTexture0());
        EXPECT_TRUE(loaded->UseNormalMapping());
        EXPECT_FALSE(loaded->UseSpecularMapping());

        // The default slots by name, with their images and settings; the user slots under
        // numbers of their own, the first at the count of textures.
        const std::string first = "Texture" + std::to_string(storedSlots.size());
        const std::string second = "Texture" + std::to_string(storedSlots.size() + 1);
        std::vector<std::string> expectedSlots = storedSlots;
        std::replace(expectedSlots.begin(), expectedSlots.end(), std::string("Detail"), first);
        std::replace(expectedSlots.begin(), expectedSlots.end(), std::string("Mask"), second);
        EXPECT_EQ(SlotNames(*loaded), expectedSlots);
        EXPECT_EQ(SlotPixel(*loaded, "Texture0"), 0xFF112233u);
        EXPECT_EQ(SlotPixel(*loaded, "NormalMapTexture"), 0xFF8080FFu);
        EXPECT_EQ(SlotPixel(*loaded, first), 0xFFAA0000u);
        EXPECT_EQ(SlotPixel(*loaded, second), 0xFF00BB00u);
        const TZorvaneBitmapPoolEntry* back = loaded->FindBitmapEntryByName("Texture0");
        EXPECT_EQ(back->Tiling(), fmx::TPointF(2, 3));
        EXPECT_EQ(back->WrapS(), TZorvaneTextureWrap::Repeated);
        EXPECT_EQ(back->WrapR(), TZorvaneTextureWrap::Repeated);
        EXPECT_EQ(back->MinFilter(), fmx::TTextureFilter::Nearest);
        EXPECT_EQ(back->BorderColor(), 0xFF00FF00u);
        EXPECT_EQ(loaded->FindBitmapEntryByName("NormalMapTexture")->Format(), TPixelFormatEx::RGBA);
        EXPECT_EQ(loaded->DefaultMaterial().FindTexturePoolEntryByName("Texture0")->Tiling(), fmx::TPointF(2, 3));

        if (definitionFirst) {
            def.reset();
            loaded->Free();
        } else {
            loaded->Free();
            def.reset();
        }
    }
}

// The stored definition written as JSON reads back into a definition that writes the same text.
TEST_F(MaterialDefinitions, StoredDefinitionReadsBackFromJSON)
{
    auto* source = FOwner->Make<TZorvanePhongMaterialSource>();
    fmx::TBitmap image(2, 2);
    image.Clear(0xFF445566u);
    source->SetTexture(&image);
    source->SetSurfaceShader({"void SurfaceShader(inout TLocals DATA){", "}"});
    source->SetDisplacement({0.25f, 0.5f, 0.75f, 1});
    TMaterialDef def;
    source->StoreToDefinition(&def);
    const std::string text = def.ToJSON().AsValue().ToJSON();
    TMaterialDef back;
    back.FromJSON(nullptr, TJSONObject::Parse(text).AsValue());
    EXPECT_EQ(back.ToJSON().AsValue().ToJSON(), text);
    EXPECT_NE(text.find(R"("Id":"Shading")"), std::string::npos);
    EXPECT_NE(text.find(R"("Name":"DisplacementMap","Value":false)"), std::string::npos);
}

// Loading texture definitions: the switches start from off and follow the channels; user
// textures take numbers of their own; the pool's limit leaves the load with its message.
TEST_F(MaterialDefinitions, TexturesSwitchTheirChannelsOn)
{
    TMaterialDef def;
    def.SetUseTexture0(false);
    AddTexture(def, TColorChannelDef::Normal, 0xFF8080FFu);
    auto* source = FOwner->Make<TZorvaneBumpMapMaterialSource>();
    source->LoadFromDefinition(&def);
    EXPECT_TRUE(source->UseTexturing());
    EXPECT_TRUE(source->UseNormalMapping());
    for (const bool on : {source->UseSpecularMapping(), source->UseDisplacementMapping(), source->UseEmissiveTexture(),
                          source->UseDepthMap(), source->UseParallaxOcclusion(), source->UsePBRAlbedoTexture()})
        EXPECT_FALSE(on);

    // Two user textures in a definition of three: the first "Texture3", the second the next.
    TMaterialDef users;
    AddTexture(users, TColorChannelDef::Diffuse, 0xFF000001u);
    AddTexture(users, TColorChannelDef::UserSpecific, 0xFF000002u);
    AddTexture(users, TColorChannelDef::UserSpecific, 0xFF000003u);
    auto* custom = FOwner->Make<TZorvaneDefaultMaterialSource>();
    custom->LoadFromDefinition(&users);
    EXPECT_EQ(SlotPixel(*custom, "Texture3"), 0xFF000002u);
    EXPECT_EQ(SlotPixel(*custom, "Texture4"), 0xFF000003u);

    TMaterialDef crowded;
    for (int i = 0; i < 17; ++i)
        AddTexture(crowded, TColorChannelDef::UserSpecific, 0xFF000000u);
    EXPECT_EQ(Raised([&] { FOwner->Make<TZorvaneDefaultMaterialSource>()->LoadFromDefinition(&crowded); }),
              "failed to add bitmap to pool - maximum number of textures in pool reached = 16");

    // A texture whose asset has no image raises the definition's message.
    TMaterialDef missing;
    TAssetPtr<IZorvaneTextureAsset> asset = CreateTextureAsset();
    asset->ImportFromStream("/nonexistent/folder/missing.png", nullptr, {});
    missing.AddTexture(TColorChannelDef::Diffuse, asset.release(), true);
    zvtest::TLogCapture log;
    EXPECT_EQ(Raised([&] { FOwner->Make<TZorvaneDefaultMaterialSource>()->LoadFromDefinition(&missing); }),
              "failed to request bitmap instance of texture asset - texture was not loaded physically yet");
}

// Extensions: each present key of its kind sets its property; a value of another kind is
// skipped; a map switch whose program samples a slot the source lacks opens the slot.
TEST_F(MaterialDefinitions, ExtensionsSetWhatTheyHoldOfTheirKind)
{
    TMaterialDef def;
    TProperties& shading = def.AddExtension("Shading")->Properties();
    shading.AddOrSetValue("ShadingIntensity", fmx::TValue::From<std::int32_t>(3));
    shading.AddOrSetValue("Shadows", fmx::TValue::From<std::int32_t>(1));
    shading.AddOrSetValue("ShadowMethod", fmx::TValue::From<std::int32_t>(7));
    TProperties& maps = def.AddExtension("Maps")->Properties();
    maps.AddOrSetValue("UseSpecularMapping", fmx::TValue::From<bool>(true));
    maps.AddOrSetValue("UseEmissiveTexture", fmx::TValue::From<std::string>("true"));
    TProperties& displacement = def.AddExtension("Displacement")->Properties();
    displacement.AddOrSetValue("UseDisplacementMapping", fmx::TValue::From<bool>(true));
    displacement.AddOrSetValue("Displacement", fmx::TValue::From<float>(2.0f));

    auto* source = FOwner->Make<TZorvaneDefaultMaterialSource>();
    source->LoadFromDefinition(&def);
    EXPECT_FLOAT_EQ(source->ShadingIntensity(), 3);
    EXPECT_FALSE(source->Shadows());
    EXPECT_EQ(source->ShadowMethod(), TZorvaneShadowMethod::ShadowMapping);
    EXPECT_TRUE(source->UseSpecularMapping());
    EXPECT_FALSE(source->UseEmissiveTexture());
    EXPECT_TRUE(source->UseDisplacementMapping());
    EXPECT_EQ(source->Displacement(), TZorvaneShaderData::Create().Material.Displacement);
    EXPECT_NE(source->FindBitmapEntryByName("SpecularMapTexture"), nullptr);
    EXPECT_NE(source->FindBitmapEntryByName("DisplacementMapTexture"), nullptr);

    // Stored back: "DisplacementMap" says whether the slot holds an image.
    TMaterialDef stored;
    source->StoreToDefinition(&stored);
    EXPECT_EQ(ExtensionBoolean(*stored.GetExtension("Displacement"), "DisplacementMap"), false);
    fmx::TBitmap image(2, 2);
    source->SetDisplacementMap(&image);
    source->StoreToDefinition(&stored);
    EXPECT_EQ(ExtensionBoolean(*stored.GetExtension("Displacement"), "DisplacementMap"), true);
    EXPECT_EQ(stored.Extensions()->Count(), 3u) << "the extensions are taken again, not added";
}

// Behaviour references: found among the model's components by their definition's id and
// attached; one the model could not resolve is logged, and attached when found all the same.
TEST_F(MaterialDefinitions, BehaviourReferencesAttachWhatTheModelHolds)
{
    TModelDef model;
    auto* node = FOwner->Make<TZorvaneModel>();
    TMaterialBehaviourDef known, lost;
    known.SetId("{known}");
    lost.SetId("{lost}");
    auto* behaviour = fmx::Create<TNamedBehaviour>(node);
    behaviour->SetName("Glow");
    behaviour->SetDef(&known);
    TMaterialDef def;
    def.AddMaterialBehaviourRef("Mesh_Glow", &known);
    def.AddMaterialBehaviourRef("Mesh_Lost", &lost)->SetReference(nullptr);

    auto* mesh = FOwner->Make<TZorvaneMesh>();
    mesh->SetParent(node);
    auto* source = fmx::Create<TZorvaneDefaultMaterialSource>(mesh);
    source->SetName("Source");
    source->SetParent(mesh);
    EXPECT_EQ(source->FindModel(), node);
    zvtest::TLogCapture log;
    source->LoadFromDefinition(&def);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"failed to find material behaviour reference \"{lost}\" "
                                                     "(\"Mesh_Lost\") on loading material from definition"}));
    ASSERT_EQ(source->MaterialBehaviours(), (std::vector<fmx::TComponent*>{behaviour}));
    EXPECT_EQ(source->Behaviours()->Item(0)->DisplayName(), "Source_Glow");

    TMaterialDef stored;
    source->StoreToDefinition(&stored);
    ASSERT_NE(stored.BehaviourRefs(), nullptr);
    ASSERT_EQ(stored.BehaviourRefs()->size(), 1u);
    EXPECT_EQ((*stored.BehaviourRefs())[0]->DisplayName(), "Source_Glow");
    EXPECT_EQ((*stored.BehaviourRefs())[0]->Reference(), &known);

    // A source being destroyed has no behaviours to answer, and attaching to it does nothing.
    auto* watcher = FOwner->Make<TAttachOnRemoval>();
    watcher->Source = source;
    watcher->Behaviour = behaviour;
    source->FreeNotification(watcher);
    source->Free();
    EXPECT_TRUE(watcher->Told);
    EXPECT_EQ(watcher->Answered, nullptr);
}

} // namespace
