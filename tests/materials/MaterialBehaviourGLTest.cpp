// Material behaviours drawn on Mesa: a behaviour with a 16-byte block of one colour that the
// fragment program writes as the albedo. The block is declared at one binding in both stages,
// its colour reaches the target, attach and detach cycles keep linking, and a detach after a
// draw leaves nothing that reads the freed block (the suite runs under AddressSanitizer).

#include "EngineGLFixture.h"
#include "MaterialTestSupport.h"

#include "../context/BackendTestSupport.h"
#include "Fmx.Context3D.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.h"
#include "Zorvane.Material.Default.GLSL.h"
#include "Zorvane.Material.Default.Programs.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.Material.BumpMap.h"
#include "Zorvane.Material.Lambert.h"
#include "Zorvane.Material.h"
#include "Zorvane.Utils.Duplication.h"
#include "LogCapture.h"
#include "Raised.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

using namespace zorvane;
using namespace zvtest;

namespace {

// Writes the block's colour over the albedo, after the program's own colour output.
class TBehaviourColourNode : public TZorvaneNodeEntity {
public:
    TBehaviourColourNode(TZorvaneNodeBuilder* ABuilder, std::string ABlock)
        : TZorvaneNodeEntity(ABuilder), FMember("_" + ABlock + "Colour")
    {
    }
    void Print(std::string& AOut) const override { AOut += "  o_Albedo = " + FMember + ";\r\n"; }

private:
    std::string FMember;
};

} // namespace

// A block "<Block>" holding one vec4 "_<Block>Colour", declared in the fragment stage and, with
// VertexToo, in the vertex stage as well; Apply writes Colour into the item's block.
class TColourBehaviour : public TZorvaneMaterialBehaviour {
    FMX_CLASS(TColourBehaviour, TZorvaneMaterialBehaviour)
public:
    using TZorvaneMaterialBehaviour::TZorvaneMaterialBehaviour;

    std::string Block = "BehaviourData";
    bool VertexToo = true;
    bool WriteColour = true;
    // Without, the behaviour declares nothing and answers no block.
    bool HasBlock = true;
    fmx::TAlphaColorF Colour{1, 0, 1, 1};
    int Initialisations = 0;
    int Blocks = 0;
    int Applied = 0;
    // The block the last Apply wrote into, and the material's light count then (the record is
    // filled after the behaviours).
    std::byte* Written = nullptr;
    std::int32_t LightsAtApply = -1;

    bool DoOnRegisterUniformBuffer(std::string& AName, TZorvaneBehaviourBlock& ABlock, std::int32_t& ASize) override
    {
        if (!HasBlock)
            return false;
        AName = Block;
        ABlock = std::make_unique<std::byte[]>(16);
        ASize = 16;
        ++Blocks;
        return true;
    }
    void DoOnInitializeUniformBuffer(TZorvaneDefaultMaterial* AMaterial, bool& AInitialized) override
    {
        ++Initialisations;
        TZorvaneMaterialBehaviour::DoOnInitializeUniformBuffer(AMaterial, AInitialized);
    }
    void DoOnCreateShader(TZorvaneNodeBuilder* ABuilder, fmx::TContextShaderKind AKind) override
    {
        const bool pixel = AKind == fmx::TContextShaderKind::PixelShader;
        if (!HasBlock || (!pixel && !VertexToo))
            return;
        auto block = std::make_unique<TZorvaneGLSLUBO>(ABuilder, reinterpret_cast<std::uintptr_t>(this));
        block->SetId(Block);
        block->AddDeclaration("_" + Block + "Colour", TZorvaneShaderNodeVariableType::stVec4);
        ABuilder->Globals()->Uniforms()->Add(std::move(block));
        if (pixel && WriteColour) {
            TZorvaneSurfaceShaderNode* surface = ABuilder->SurfaceShader();
            auto node = std::make_unique<TBehaviourColourNode>(ABuilder, Block);
            node->SetReferenceIDByObject(this);
            surface->Insert(surface->IndexOf<TZorvaneGLSLFragColorOutputNode>() + 1, std::move(node));
        }
    }
    void DoOnUpdateShader(TZorvaneNodeBuilder*, fmx::TContextShaderKind) override {}
    void DoOnRemoveShader(TZorvaneNodeBuilder* ABuilder, fmx::TContextShaderKind) override
    {
        const auto id = reinterpret_cast<std::uintptr_t>(this);
        TZorvaneUniformsNode* uniforms = ABuilder->Globals()->Uniforms();
        if (const std::int32_t i = uniforms->IndexOfReference<TZorvaneGLSLUBO>(id); i >= 0)
            uniforms->Delete(i);
        TZorvaneSurfaceShaderNode* surface = ABuilder->SurfaceShader();
        if (const std::int32_t i = surface->IndexOfReference<TBehaviourColourNode>(id); i >= 0)
            surface->Delete(i);
    }
    void Apply(TZorvaneDefaultMaterial* AMaterial, TZorvaneContext&, TZorvaneMaterialBehaviourItem* AItem) override
    {
        ++Applied;
        LightsAtApply = AMaterial->ShaderData().LightsCount;
        if (!HasBlock)
            return;
        ASSERT_EQ(AItem->UBOSize(), 16);
        std::memcpy(AItem->UBO(), &Colour, 16);
        Written = AItem->UBO();
    }
};
FMX_IMPLEMENT_CLASS(TColourBehaviour, "MaterialBehaviourGLTest") {}

namespace {

constexpr int Size = 8;

std::string TextOf(const fmx::TContextShaderSource& ASource)
{
    return {ASource.Code.begin(), ASource.Code.end()};
}

class MaterialBehaviourGLTest : public EngineGLTest {
protected:
    void SetUp() override
    {
        EngineGLTest::SetUp();
        FContext = NewContext(Size, Size);
        FContext->SetCameraMatrix(fmx::TMatrix3D::CreateTranslation({0, 0, -4}));
    }
    void TearDown() override
    {
        FOwner.reset();
        TZorvaneGLSLProgramCache::Clear();
        EngineGLTest::TearDown();
    }

    // A quad over the whole target drawn with the material; the colour in the middle.
    std::uint32_t Draw(fmx::TMaterialSource* ASource)
    {
        EXPECT_TRUE(FContext->BeginSceneRendering());
        FContext->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF000000u, 1.0f, 0);
        FContext->SetContextStates({fmx::TContextState::cs3DScene, fmx::TContextState::csZTestOff,
                                    fmx::TContextState::csZWriteOff, fmx::TContextState::csAllFace});
        FContext->SetMatrix(fmx::TMatrix3D::Identity);
        fmx::TVertexBuffer vertices(
            {fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal, fmx::TVertexFormat::TexCoord0});
        vertices.SetLength(4);
        const fmx::TPoint3D corners[4] = {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}};
        for (int i = 0; i < 4; ++i) {
            vertices.SetVertices(i, corners[i]);
            vertices.SetNormals(i, {0, 0, -1});
        }
        fmx::TIndexBuffer indices;
        indices.SetLength(6);
        const std::uint32_t order[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i)
            indices.SetIndices(i, order[i]);
        try {
            FContext->DrawTriangles(vertices, indices, fmx::TMaterialSource::ValidMaterial(ASource), 1);
        } catch (...) {
            FContext->EndSceneRendering();
            throw;
        }
        FContext->EndSceneRendering();
        fmx::TBitmap frame(Size, Size);
        FContext->CopyToBitmap(&frame, fmx::TRect(0, 0, Size, Size));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return BitmapPixel(frame, Size / 2, Size / 2) & 0x00FFFFFFu;
    }

    // The binding a text declares a block at; -1 when it does not declare it.
    static int BindingOf(const std::string& AText, const std::string& ABlock)
    {
        const std::regex pattern("layout \\(binding=(\\d+), std140\\) uniform " + ABlock + "\\{");
        std::smatch match;
        return std::regex_search(AText, match, pattern) ? std::stoi(match[1]) : -1;
    }

    TZorvaneContext* FContext = nullptr;
    std::unique_ptr<TTestOwner> FOwner = std::make_unique<TTestOwner>();
};

// The block takes binding 1 in both stages, behind "ShaderData"; its colour is the albedo; the
// block is made once and initialised once.
TEST_F(MaterialBehaviourGLTest, BlockColourReachesTheAlbedo)
{
    auto* source = FOwner->Make<TZorvaneLambertMaterialSource>();
    source->SetName("Lit");
    auto* behaviour = FOwner->Make<TColourBehaviour>();
    behaviour->SetName("Tint");
    source->AttachMaterialBehaviour(behaviour);
    source->AttachMaterialBehaviour(behaviour);
    ASSERT_EQ(source->Behaviours()->Count(), 1) << "attached twice, held once";
    EXPECT_EQ(source->Behaviours()->Item(0)->DisplayName(), "Lit_Tint");
    const TZorvaneDefaultMaterial& material = source->DefaultMaterial();
    EXPECT_EQ(BindingOf(TextOf(material.VertexShaderSource()), "BehaviourData"), 1);
    EXPECT_EQ(BindingOf(TextOf(material.FragmentShaderSource()), "BehaviourData"), 1);
    EXPECT_EQ(BindingOf(TextOf(material.FragmentShaderSource()), "ShaderData"), 0);

    behaviour->Colour = {0, 1, 0, 1};
    EXPECT_EQ(Draw(source), 0x00FF00u);
    behaviour->Colour = {0, 0, 1, 1};
    EXPECT_EQ(Draw(source), 0x0000FFu);
    EXPECT_EQ(behaviour->Blocks, 1);
    EXPECT_EQ(behaviour->Initialisations, 1);
    EXPECT_TRUE(behaviour->Initialized());
    EXPECT_EQ(behaviour->Written, source->Behaviours()->Item(0)->UBO());

    // Apply comes first in the draw: the record still holds the last draw's light count.
    TZorvaneShaderLight light;
    light.Direction = fmx::TVector3D(0, 0, 1, 1);
    light.Diffuse = fmx::TAlphaColorF(1, 1, 1, 1);
    light.ConstantAttenuation = 1;
    light.Intensity = 1;
    light.Enabled = 1;
    FContext->AddLight(light);
    EXPECT_EQ(Draw(source), 0x0000FFu);
    EXPECT_EQ(behaviour->LightsAtApply, 0);
    EXPECT_EQ(material.ShaderData().LightsCount, 1);
}

// A behaviour without a block: no block is made or registered, and Apply still runs per draw.
TEST_F(MaterialBehaviourGLTest, BehaviourWithoutBlockAddsNone)
{
    auto* source = FOwner->Make<TZorvaneLambertMaterialSource>();
    source->SetDiffuseF({0, 1, 0, 1});
    source->SetAmbientF({0, 1, 0, 1});
    auto* behaviour = FOwner->Make<TColourBehaviour>();
    behaviour->HasBlock = false;
    source->AttachMaterialBehaviour(behaviour);
    Draw(source);
    Draw(source);
    const TZorvaneMaterialBehaviourItem* item = source->Behaviours()->Item(0);
    EXPECT_EQ(item->UBO(), nullptr);
    EXPECT_EQ(item->UBOSize(), 0);
    EXPECT_EQ(behaviour->Applied, 2);
    EXPECT_EQ(BindingOf(TextOf(source->DefaultMaterial().FragmentShaderSource()), "BehaviourData"), -1);
}

// Two materials that print the same texts share one program, which registered the first
// material's block: each draw uploads the drawing material's own. The behaviour's block is
// initialised once for both materials (the flag is the behaviour's, as the hook gets no item).
TEST_F(MaterialBehaviourGLTest, SharedProgramUploadsTheDrawingMaterialsBlock)
{
    auto* red = FOwner->Make<TColourBehaviour>();
    red->Colour = {1, 0, 0, 1};
    auto* green = FOwner->Make<TColourBehaviour>();
    green->Colour = {0, 1, 0, 1};
    auto* first = FOwner->Make<TZorvaneLambertMaterialSource>();
    auto* second = FOwner->Make<TZorvaneLambertMaterialSource>();
    first->AttachMaterialBehaviour(red);
    second->AttachMaterialBehaviour(green);
    EXPECT_EQ(Draw(first), 0xFF0000u);
    EXPECT_EQ(Draw(second), 0x00FF00u);
    EXPECT_EQ(Draw(first), 0xFF0000u);

    second->DetachMaterialBehaviour(green);
    second->AttachMaterialBehaviour(red);
    EXPECT_EQ(Draw(second), 0xFF0000u);
    EXPECT_EQ(red->Initialisations, 1) << "once per behaviour, not per material";
    EXPECT_EQ(red->Blocks, 2) << "each material's item has a block of its own";
}

// A block in the fragment stage only and one in both: each gets one binding in both stages
// (counting blocks per builder would give the second 2 in one stage and 1 in the other, which
// does not link), and a hundred attach and detach cycles keep the bindings below the GPU's
// binding points. Drawing after a detach reads no freed block.
TEST_F(MaterialBehaviourGLTest, BindingsStayAlignedAndFewAcrossCycles)
{
    auto* source = FOwner->Make<TZorvaneLambertMaterialSource>();
    auto* fragmentOnly = FOwner->Make<TColourBehaviour>();
    fragmentOnly->Block = "FragmentData";
    fragmentOnly->VertexToo = false;
    fragmentOnly->WriteColour = false;
    auto* both = FOwner->Make<TColourBehaviour>();
    both->Colour = {1, 1, 0, 1};
    source->AttachMaterialBehaviour(fragmentOnly);
    source->AttachMaterialBehaviour(both);
    EXPECT_EQ(Draw(source), 0xFFFF00u);
    const TZorvaneDefaultMaterial& material = source->DefaultMaterial();
    EXPECT_EQ(BindingOf(TextOf(material.VertexShaderSource()), "BehaviourData"),
              BindingOf(TextOf(material.FragmentShaderSource()), "BehaviourData"));

    for (int cycle = 0; cycle < 100; ++cycle) {
        source->DetachMaterialBehaviour(both);
        source->AttachMaterialBehaviour(both);
    }
    EXPECT_LT(BindingOf(TextOf(material.FragmentShaderSource()), "BehaviourData"), 3);
    EXPECT_EQ(Draw(source), 0xFFFF00u);

    source->DetachMaterialBehaviour(both);
    EXPECT_EQ(BindingOf(TextOf(material.FragmentShaderSource()), "BehaviourData"), -1);
    EXPECT_NE(Draw(source), 0xFFFF00u);
    source->ClearMaterialsBehaviours();
    EXPECT_EQ(source->Behaviours()->Count(), 0);
    Draw(source);
}

// An item's behaviour replaced through its setter: the old behaviour's nodes and block go and it
// hears OnDetached, the new one's come and it hears OnAttached, each with the material as sender;
// each draw shows the behaviour then attached, or none. Every step is drawn, so the sanitizers
// see any use of a block that went with its behaviour.
TEST_F(MaterialBehaviourGLTest, ReplacingTheItemsBehaviourSwapsNodesBlocksAndEvents)
{
    auto* source = FOwner->Make<TZorvaneLambertMaterialSource>();
    auto* red = FOwner->Make<TColourBehaviour>();
    red->Colour = {1, 0, 0, 1};
    auto* blue = FOwner->Make<TColourBehaviour>();
    blue->Block = "OtherData";
    blue->Colour = {0, 0, 1, 1};
    std::vector<std::string> heard;
    const fmx::TObject* material = nullptr;
    for (auto [behaviour, name] : {std::pair{red, "red"}, std::pair{blue, "blue"}}) {
        behaviour->SetOnAttached([&heard, &material, name](fmx::TObject* ASender) {
            heard.push_back(std::string("attached ") + name);
            EXPECT_EQ(ASender, material);
        });
        behaviour->SetOnDetached([&heard, &material, name](fmx::TObject* ASender) {
            heard.push_back(std::string("detached ") + name);
            EXPECT_EQ(ASender, material);
        });
    }
    material = source->DefaultMaterial().Ref();
    source->AttachMaterialBehaviour(red);
    EXPECT_EQ(Draw(source), 0xFF0000u);
    TZorvaneMaterialBehaviourItem* item = source->Behaviours()->Item(0);
    const auto fragment = [&] { return TextOf(source->DefaultMaterial().FragmentShaderSource()); };

    item->SetBehaviour(blue);
    EXPECT_EQ(Draw(source), 0x0000FFu);
    EXPECT_EQ(BindingOf(fragment(), "BehaviourData"), -1);
    EXPECT_EQ(BindingOf(fragment(), "OtherData"), 1);
    EXPECT_EQ(item->UBOSize(), 16) << "the new behaviour's block, registered by the draw";

    item->SetBehaviour(nullptr);
    EXPECT_EQ(item->UBO(), nullptr);
    EXPECT_NE(Draw(source), 0x0000FFu);
    EXPECT_EQ(BindingOf(fragment(), "OtherData"), -1);
    item->SetBehaviour(red);
    EXPECT_EQ(Draw(source), 0xFF0000u);
    EXPECT_EQ(heard, (std::vector<std::string>{"attached red", "detached red", "attached blue", "detached blue",
                                               "attached red"}));
}

// A behaviour that goes leaves its item without behaviour: the next draw skips it. So it is
// however the item came to hold it: attached by the source, set through the item's setter, or
// through its published property (as a form's reader sets it).
TEST_F(MaterialBehaviourGLTest, FreedBehaviourIsSkipped)
{
    using TSet = void (*)(TZorvaneLambertMaterialSource*, TZorvaneMaterialBehaviour*);
    const std::vector<std::pair<const char*, TSet>> routes = {
        {"attached", [](auto* ASource, auto* ABehaviour) { ASource->AttachMaterialBehaviour(ABehaviour); }},
        {"the item's setter",
         [](auto* ASource, auto* ABehaviour) {
             static_cast<TZorvaneMaterialBehaviourItem*>(ASource->Behaviours()->Add())->SetBehaviour(ABehaviour);
         }},
        {"the published property",
         [](auto* ASource, auto* ABehaviour) {
             auto* item = ASource->Behaviours()->Add();
             const fmx::TPropInfo* prop = item->ClassType()->FindProperty("Behaviour");
             prop->SetValue(item, fmx::TValue::FromObject(prop->PropType(), ABehaviour));
         }},
    };
    for (const auto& [route, set] : routes) {
        SCOPED_TRACE(route);
        auto* source = FOwner->Make<TZorvaneLambertMaterialSource>();
        auto* behaviour = FOwner->Make<TColourBehaviour>();
        behaviour->Colour = {0, 1, 0, 1};
        set(source, behaviour);
        EXPECT_EQ(Draw(source), 0x00FF00u) << "the behaviour's colour";
        behaviour->Free();
        ASSERT_EQ(source->Behaviours()->Count(), 1);
        EXPECT_EQ(source->Behaviours()->Item(0)->Behaviour(), nullptr);
        EXPECT_EQ(source->MaterialBehaviours(), std::vector<fmx::TComponent*>());
        Draw(source);
        source->Free();
    }
}

// A copied source carries its behaviours: the copy's item holds the behaviour (the original's
// when only the source is copied, the behaviour's copy when it is copied along), its nodes and
// a block of its own; the copy draws with it once its original is gone, and forgets it when it
// goes (every step drawn, so the sanitizers see a freed behaviour or block still in use).
TEST_F(MaterialBehaviourGLTest, CopiedSourceDrawsWithItsBehaviours)
{
    for (const bool behaviourCopied : {false, true}) {
        SCOPED_TRACE(behaviourCopied ? "behaviour copied along" : "source copied alone");
        TTestOwner owner;
        // What is copied: the source, or a holder of the source and the behaviour.
        fmx::TComponent* holder = behaviourCopied ? owner.Make<fmx::TComponent>() : owner.Owner();
        auto* source = fmx::Create<TZorvaneLambertMaterialSource>(holder);
        source->SetName("Lit");
        auto* behaviour = fmx::Create<TColourBehaviour>(holder);
        behaviour->SetName("Tint");
        behaviour->Colour = {0, 1, 0, 1};
        source->AttachMaterialBehaviour(behaviour);
        ASSERT_EQ(Draw(source), 0x00FF00u);

        TLogCapture log;
        fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
        fmx::TComponent* copied =
            duplicator->Duplicate(behaviourCopied ? holder : source, FOwner->Owner(), TDuplicationFlags{});
        auto* copy = dynamic_cast<TZorvaneLambertMaterialSource*>(behaviourCopied ? duplicator->FindClone(source)
                                                                                  : static_cast<fmx::TObject*>(copied));
        ASSERT_NE(copy, nullptr);
        for (const std::string& line : log.Lines())
            EXPECT_EQ(line.find("Cannot assign"), std::string::npos) << line;
        auto* held = behaviourCopied ? dynamic_cast<TColourBehaviour*>(duplicator->FindClone(behaviour)) : behaviour;
        ASSERT_NE(held, nullptr);
        ASSERT_EQ(copy->Behaviours()->Count(), 1);
        EXPECT_EQ(copy->Behaviours()->Item(0)->DisplayName(), "Lit_Tint");
        EXPECT_EQ(copy->Behaviours()->Item(0)->Behaviour(), held);
        EXPECT_EQ(copy->MaterialBehaviourAttached(held), true);

        held->Colour = {0, 0, 1, 1};
        const int applied = held->Applied;
        source->Free();
        EXPECT_EQ(Draw(copy), 0x0000FFu) << "the copy draws with its behaviour";
        EXPECT_EQ(held->Applied, applied + 1);
        EXPECT_NE(copy->Behaviours()->Item(0)->UBO(), nullptr);
        if (behaviourCopied) {
            EXPECT_EQ(behaviour->Applied, 1) << "the original behaviour is its original's";
        }

        held->Free();
        EXPECT_EQ(copy->Behaviours()->Item(0)->Behaviour(), nullptr);
        Draw(copy);
        copied->Free();
    }
}

// ---- Sources loaded from definitions --------------------------------------------------------

// Definitions whose switches make the program sample maps the source has no slot of by itself,
// and a bump definition without diffuse texture (texturing off, the specular map still read):
// each program compiles, links and draws.
TEST_F(MaterialBehaviourGLTest, LoadedDefinitionsDraw)
{
    UseTextureAssets();
    struct TCase {
        const char* Name;
        TMaterialDefKind Kind;
        const char* Extension;
        const char* Switch;
    };
    for (const TCase& c : {TCase{"specular map", TMaterialDefKind::mkCustom, "Maps", "UseSpecularMapping"},
                           TCase{"parallax", TMaterialDefKind::mkCustom, "Maps", "UseDepthMap"},
                           TCase{"displacement", TMaterialDefKind::mkCustom, "Displacement", "UseDisplacementMapping"},
                           TCase{"emissive", TMaterialDefKind::mkCustom, "Maps", "UsePBREmissiveTexture"},
                           TCase{"bump without diffuse", TMaterialDefKind::mkBumpMap, nullptr, nullptr}}) {
        SCOPED_TRACE(c.Name);
        TMaterialDef def;
        def.SetKind(c.Kind);
        def.SetDiffuse({0, 1, 0, 1});
        def.SetAmbient({0, 1, 0, 1});
        def.SetSpecular({0, 0, 0, 1});
        if (c.Extension)
            def.AddExtension(c.Extension)->Properties().AddOrSetValue(c.Switch, fmx::TValue::From<bool>(true));
        auto* source =
            static_cast<TZorvaneDefaultMaterialSource*>(TZorvaneMaterial::CreateMaterial(FOwner->Owner(), &def));
        if (c.Kind == TMaterialDefKind::mkCustom)
            source->LoadFromDefinition(&def);
        EXPECT_NO_THROW(Draw(source));
    }
    // Parallax on a textured default source samples the depth map the slot table opens for it.
    auto* parallax = FOwner->Make<TZorvaneDefaultMaterialSource>();
    parallax->SetUseTexturing(true);
    parallax->SetUseParallaxOcclusion(true);
    EXPECT_NE(parallax->FindBitmapEntryByName("POMTexture"), nullptr);
    Draw(parallax);
}

// User code that does not compile: the compiler's log is reported, the draw raises (the frame
// loop reports it and goes on), and the next draw does the same rather than drawing with a stale
// program.
TEST_F(MaterialBehaviourGLTest, DefinitionCodeThatDoesNotCompileIsReported)
{
    TMaterialDef def;
    def.SetKind(TMaterialDefKind::mkCustom);
    def.AddShader("PixelShader", TContextShaderKindEx::PixelShader,
                  "void SurfaceShader(inout TLocals DATA){\r\n  DATA.Alpha = undeclared_value;\r\n}");
    auto* source = static_cast<TZorvaneDefaultMaterialSource*>(TZorvaneMaterial::CreateMaterial(FOwner->Owner(), &def));
    source->LoadFromDefinition(&def);
    for (int draw = 0; draw < 2; ++draw) {
        TLogCapture log;
        EXPECT_NE(Raised<fmx::EContext3DException>([&] { Draw(source); }), "(nothing raised)");
        std::string lines;
        for (const std::string& line : log.Lines())
            lines += line;
        if (draw == 0) {
            EXPECT_NE(lines.find("`undeclared_value' undeclared"), std::string::npos) << lines;
        }
        glGetError();
    }
}

} // namespace
