// The generated programs on Mesa: the "ShaderData" layout, every family of defines compiling
// and linking, the GPU identification defines, and one compile and link per text.

#include "GeneratedProgramGL.h"

#include "Zorvane.Context.h"
#include "Zorvane.Material.Default.GLSL.Library.h"

using namespace zorvane;
using namespace zvtest;

namespace {

// Pins the byte offsets the linked program reports for the block. Whoever fills the block relies
// on these places, so a member added, moved or resized in the middle shifts all that follow and
// shows up here.
TEST_F(GeneratedProgramGLTest, ShaderDataHasTheRecordLayout)
{
    // No defines are set, so even the barest program must carry the complete block.
    TProgramBuilders builders;
    TShaderProgram* program = Link(builders);
    ASSERT_NE(program, nullptr);
    const auto handle = static_cast<GLuint>(program->ProgramHandle());

    // The numbers can be checked against each other. Matrices take 64 bytes, and _ShadingModel at
    // 236 fills the tail of the three-float _ViewDir. Texture records are (880 - 400) / 15 = 32
    // bytes apart and lights (5500 - 1036) / 31 = 144, so 32 lights from 896 end at 5504, where
    // _LightsCount starts. The shadow matrices span 512 bytes, room for eight.
    const std::pair<const char*, GLint> members[] = {{"_ModelViewProjectionMatrix", 0},
                                                     {"_ViewMatrix", 64},
                                                     {"_ProjectionMatrix", 128},
                                                     {"_TimeInfo", 192},
                                                     {"_EyePos", 208},
                                                     {"_ViewDir", 224},
                                                     {"_ShadingModel", 236},
                                                     {"_Material[0]._Emissive", 240},
                                                     {"_Material[0]._Clipping", 304},
                                                     {"_Material[0]._AlphaCutoff", 320},
                                                     {"_Material[0]._ToneMapExp", 328},
                                                     {"_Material[0]._Displacement", 336},
                                                     {"_Material[0]._Features", 352},
                                                     {"_Material[0]._Shininess", 368},
                                                     {"_Material[0]._Textures", 372},
                                                     {"_Material[0]._PoolTexturesOffset", 376},
                                                     {"_Material[0]._PoolTextures", 380},
                                                     {"_Material[0]._Texture[0]._Feature", 384},
                                                     {"_Material[0]._Texture[0]._Tiling", 400},
                                                     {"_Material[0]._Texture[15]._Tiling", 880},
                                                     {"_Lights[0]._LightType", 896},
                                                     {"_Lights[0]._Position", 912},
                                                     {"_Lights[0]._Scattering", 992},
                                                     {"_Lights[0]._SpotCutOff", 1008},
                                                     {"_Lights[0]._QuadraticAttenuation", 1028},
                                                     {"_Lights[0]._Enabled", 1036},
                                                     {"_Lights[31]._Enabled", 5500},
                                                     {"_LightsCount", 5504},
                                                     {"_Options", 5508},
                                                     {"_ShadingIntensity", 5512},
                                                     {"_Brightness", 5516},
                                                     {"_FogMode", 5520},
                                                     {"_FogDensity", 5524},
                                                     {"_FogStart", 5528},
                                                     {"_FogEnd", 5532},
                                                     {"_FogColor", 5536},
                                                     {"_FrustumMin", 5552},
                                                     {"_BoundaryMax", 5632},
                                                     {"_ViewSize", 5648},
                                                     {"_ClippingPlane", 5664},
                                                     {"_PassData[0]._ShadowMapMatrix[0]", 5680},
                                                     {"_PassData[0]._ReflectTextureMatrix", 6192},
                                                     {"_PassData[0]._RefractTextureMatrix", 6256},
                                                     {"_PassData[0]._ReflectionPower", 6320},
                                                     {"_PassData[0]._TranslucentDistance", 6328},
                                                     {"_PassData[0]._NormalIntensity", 6332},
                                                     {"_PassData[0]._ParallaxLevels", 6336},
                                                     {"_PassData[0]._PBRMetallic", 6340},
                                                     {"_PassData[0]._PBRAO", 6348}};
    // The name is added to the message because an offset alone would not tell which member moved.
    for (const auto& [name, offset] : members)
        EXPECT_EQ(TShaderDataBlock::Offset(handle, name), offset) << name;

    // An unknown block name gives GL_INVALID_INDEX, and the queries below need a valid index.
    const GLuint block = glGetUniformBlockIndex(handle, "ShaderData");
    ASSERT_NE(block, GL_INVALID_INDEX);
    // The binding starts at -1 so that a query that writes nothing cannot pass for binding 0.
    GLint size = 0, binding = -1;
    glGetActiveUniformBlockiv(handle, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    glGetActiveUniformBlockiv(handle, block, GL_UNIFORM_BLOCK_BINDING, &binding);
    // The last member starts at 6348 and takes 4 bytes, which ends at 6352, already a multiple of
    // 16, so no padding follows.
    EXPECT_EQ(size, 6352);
    EXPECT_EQ(binding, 0);
}

// Builders made while a context exists must already know the vendor, the extensions and the
// version, each also as a define that shader text can test.
TEST_F(GeneratedProgramGLTest, BuildersTakeTheGPUIdentification)
{
    TProgramBuilders builders;
    const std::string vendor = TZorvaneContext::GetVendorName();
    ASSERT_FALSE(vendor.empty());
    EXPECT_EQ(builders.Vertex->Vendor(), vendor);
    // The vendor define is the name in capitals. The cast to unsigned char matters because
    // std::toupper is undefined for negative char values.
    std::string upper = vendor;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(builders.Vertex->Defined(upper));
    // An empty list would make the extension check below fail without showing why, so it is tested
    // first.
    ASSERT_FALSE(builders.Fragment->Extensions().empty());
    // Extension names become defines in capitals too, whatever case the driver reports.
    EXPECT_TRUE(builders.Fragment->Defined("GL_ARB_UNIFORM_BUFFER_OBJECT"));
    // The version define is the text up to the first space: "4.5 Mesa" would give "4.5". Without a
    // space, find returns npos and substr keeps the whole string.
    EXPECT_TRUE(
        builders.Fragment->Defined(TZorvaneContext::GetVersion().substr(0, TZorvaneContext::GetVersion().find(' '))));
}

// Define families beyond the shading-model materials' own: each must compile and link.
struct TFamily {
    // Becomes the test name, so it may hold only letters, digits and underscores. Only the pointer
    // is kept, so the text must outlive the test run.
    const char* Name;
    // Set on the vertex and the fragment builder alike. Defines that add varyings belong here,
    // since both stages must declare the same ones.
    std::vector<std::string> Both;
    // Added to the fragment builder alone, after the shared ones.
    std::vector<std::string> Fragment;
};

class DefineFamilyGLTest : public GeneratedProgramGLTest, public ::testing::WithParamInterface<TFamily> {};

// Builds both stages from the family's defines, adds the uniforms an atlas needs, and expects a
// linked program.
TEST_P(DefineFamilyGLTest, CompilesAndLinks)
{
    TProgramBuilders builders;
    for (const std::string& define : GetParam().Both)
        builders.Both({define});
    for (const std::string& define : GetParam().Fragment)
        builders.FragmentOnly({define});
    // Asked of the builder rather than of the parameter, so it has to follow the loops that set
    // the defines.
    if (builders.Fragment->Defined("USE_TEXTURE_ATLAS")) {
        // What the atlas reads is the caller's to declare.
        auto uniforms = std::make_unique<TZorvaneGLSLUniformsNode>(builders.Fragment.get());
        uniforms->AddDeclaration("_TextureSize", TZorvaneShaderNodeVariableType::stVec2);
        uniforms->AddDeclaration("_TextureOfs", TZorvaneShaderNodeVariableType::stVec2);
        // The node moves into the builder's uniforms and must be there before Link takes the text.
        builders.Fragment->Globals()->Uniforms()->Add(std::move(uniforms));
    }
    // A null program is how a failed compile or link shows up here.
    EXPECT_NE(Link(builders), nullptr);
}

// The base of the lit families; With adds to it.
const std::vector<std::string> Lit = {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "BLINNPHONG"};

// Takes the base by value, so Lit itself stays unchanged: With(Lit, {"SHADOW"}) returns five
// defines and Lit keeps four.
std::vector<std::string> With(std::vector<std::string> ABase, std::initializer_list<std::string> AMore)
{
    ABase.insert(ABase.end(), AMore);
    return ABase;
}

std::vector<TFamily> Families()
{
    // Each row holds the name, the defines of both stages and those of the fragment stage alone.
    // The PBR rows spell out their own lists instead of starting from Lit, which brings
    // BLINNPHONG.
    std::vector<TFamily> families = {
        {"Unlit", {}, {}},
        {"UnlitTextured", {"USE_TEXTURE", "USE_VERTEXCOLOR"}, {"USE_TEXTURE0"}},
        {"Deferred", Lit, {"USE_TEXTURE0", "DEFERRED"}},
        {"AlphaCutoffAndColorClip", Lit, {"USE_ALPHACUTOFF", "USE_COLORCLIP"}},
        {"Displacement", With(Lit, {"DISPLACEMENT", "DISPLACE_VAR"}), {}},
        {"TexCoordSets", With(Lit, {"USE_TEXCOORD1", "USE_TEXCOORD2", "USE_TEXCOORD3"}), {"USE_TEXTURE0"}},
        {"ReflectionAndRefraction", With(Lit, {"REFLECTION", "REFRACTION"}), {}},
        {"DepthShadows", With(Lit, {"SHADOW", "SHADOWMAPPING"}), {}},
        {"VarianceShadows", With(Lit, {"SHADOW", "VARIANCESHADOWMAPPING"}), {}},
        {"NormalMap", With(Lit, {"NORMALMAP", "BUMP", "DISPLACEMENT"}), {"USE_TEXTURE0"}},
        {"BumpMap", With(Lit, {"NORMALMAP", "BUMP", "SPECULARMAP"}), {"USE_TEXTURE0"}},
        {"BumpMapWithoutTexturing", {"LIGHTING", "NORMALMAP", "BUMP", "SPECULARMAP"}, {}},
        {"Parallax", With(Lit, {"NORMALMAP", "BUMP", "POM", "POM_DISCARD"}), {"USE_TEXTURE0"}},
        {"PhysicallyBased",
         {"LIGHTING", "USE_TEXTURE", "NORMALMAP", "BUMP", "POM", "PBR"},
         {"USE_TEXTURE0", "PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO",
          "PBR_TEX_EMISSIVE"}},
        {"PhysicallyBasedSpecularGlossiness",
         {"LIGHTING", "PBR", "ENVIRONMENT", "SHADOW", "SHADOWMAPPING"},
         {"SpecularMapTexture", "TONEMAP_ACES_HILL"}},
        {"PhysicallyBasedUnlit", {"PBR", "USE_TEXTURE", "BUMP"}, {"USE_TEXTURE0"}},
        {"PointSpriteAtlas", With(Lit, {"USE_POINTSPRITE", "USE_TEXTURE_ATLAS", "PACKED_NORMAL"}), {"USE_TEXTURE0"}},
        {"TextureAtlas", {"USE_TEXTURE", "USE_TEXTURE_ATLAS"}, {"USE_TEXTURE0", "DEFERRED"}},
    };
    // Every tone mapper becomes a family of its own, so a new entry in the list is covered without
    // a change here. The name is the view's bare pointer, so each entry must end in a null
    // character and live as long as the tests.
    for (std::string_view define : GLSLToneMapDefines)
        families.push_back({define.data(), Lit, {std::string(define)}});
    return families;
}

INSTANTIATE_TEST_SUITE_P(Defines, DefineFamilyGLTest, ::testing::ValuesIn(Families()),
                         [](const auto& info) { return std::string(info.param.Name); });

// Follows two equal materials through the cache: the same shader objects, one program, no second
// compile when the context applies them, then what counts as different, and what clearing leaves
// alive.
TEST_F(GeneratedProgramGLTest, EachTextIsCompiledAndLinkedOnce)
{
    // Builds a fresh pair of builders on each call, so whatever the two materials share must come
    // from equal text and not from shared builders.
    auto material = [] {
        TProgramBuilders builders;
        builders.Both({"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "BLINNPHONG"});
        builders.FragmentOnly({"USE_TEXTURE0"});
        builders.DefaultSamplers();
        return builders;
    };
    TProgramBuilders first = material();
    TProgramBuilders second = material();
    const TZorvaneGLSLProgram a = TZorvaneGLSLProgramCache::Acquire(*first.Vertex, *first.Fragment);
    const TZorvaneGLSLProgram b = TZorvaneGLSLProgramCache::Acquire(*second.Vertex, *second.Fragment);
    EXPECT_EQ(a.VertexShader, b.VertexShader);
    EXPECT_EQ(a.PixelShader, b.PixelShader);
    // Two entries for four texts asked for: one vertex and one fragment shader. The count relies
    // on the cache being empty when the test starts.
    EXPECT_EQ(TZorvaneGLSLProgramCache::Count(), 2u);

    TShaderProgram* program = TZorvaneGLSLProgramCache::Link(a);
    ASSERT_NE(program, nullptr);
    // Remembered so that a recompile further down would show as a changed handle.
    const fmx::TShaderHandle handle = a.VertexShader->Handle();
    // b was acquired separately, yet links to the very program made for a.
    EXPECT_EQ(TZorvaneGLSLProgramCache::Link(b), program);
    // Through the context's own path as a material's apply takes it.
    TZorvaneContext* context = NewContext(4, 4);
    // Only the first slot, vertex, and the last, pixel, are filled; the stages between them are
    // unused. The context must find the linked program rather than make another.
    context->SetShaders(b.VertexShader.get(), nullptr, nullptr, nullptr, b.PixelShader.get());
    EXPECT_EQ(TZorvaneContext::GetCurrentProgram(), program);
    EXPECT_EQ(a.VertexShader->Handle(), handle);
    ASSERT_NE(ShaderProgramList(), nullptr);
    // Still one program after a direct link and a pass through the context.
    EXPECT_EQ(ShaderProgramList()->size(), 1u);

    // Another define set is another pair; a stage whose text did not change keeps its shader.
    first.FragmentOnly({"USE_ALPHACUTOFF"});
    // Only the fragment text changed since a was acquired, so the vertex shader is shared while
    // the pixel shader and the program are new.
    const TZorvaneGLSLProgram c = TZorvaneGLSLProgramCache::Acquire(*first.Vertex, *first.Fragment);
    EXPECT_EQ(c.VertexShader, a.VertexShader);
    EXPECT_NE(c.PixelShader, a.PixelShader);
    EXPECT_NE(TZorvaneGLSLProgramCache::Link(c), program);
    EXPECT_EQ(ShaderProgramList()->size(), 2u);

    // The same text with other shader variables is another shader.
    const fmx::TContextShaderSource source(fmx::TContextShaderArch::GLSL, first.Vertex->Text());
    fmx::TContextShaderSource withVariable = source;
    // The GLSL text stays identical; only the variable list differs. The cache therefore has to
    // compare both, or a material would receive a shader with the wrong variables.
    withVariable.Variables.emplace_back("DisplacementMapTexture", fmx::TContextShaderVariableKind::Texture, 0, 1);
    EXPECT_NE(TZorvaneGLSLProgramCache::Acquire(source, fmx::TContextShaderSource()).VertexShader,
              TZorvaneGLSLProgramCache::Acquire(withVariable, fmx::TContextShaderSource()).VertexShader);

    // Letting go of the shaders takes their programs along.
    TZorvaneGLSLProgramCache::Clear();
    EXPECT_EQ(TZorvaneGLSLProgramCache::Count(), 0u);
    EXPECT_EQ(ShaderProgramList()->size(), 2u); // a, b and c still hold them
}

// Only the vertex stage gets the define, so it declares a varying the fragment stage lacks.
// Acquire must throw before anything is linked.
TEST_F(GeneratedProgramGLTest, StagesThatDisagreeOnTheVaryingsAreRefused)
{
    TProgramBuilders builders;
    builders.Vertex->AddDefine("USE_TEXCOORD1");
    EXPECT_THROW(TZorvaneGLSLProgramCache::Acquire(*builders.Vertex, *builders.Fragment), fmx::Exception);
    // A refused pair leaves nothing behind, not even its vertex shader.
    EXPECT_EQ(TZorvaneGLSLProgramCache::Count(), 0u);
}

} // namespace
