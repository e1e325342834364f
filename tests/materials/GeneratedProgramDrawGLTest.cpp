// Every program the shading-model and rim materials ask for, drawn on Mesa: a quad lit by one
// directional light, plain, in fog, cut by the clip plane and as two instances, each pixel
// compared with the shading models computed here.

#include "GeneratedProgramGL.h"
#include "ShadingReference.h"

#include "Zorvane.Material.Default.GLSL.Library.h"
#include "Zorvane.Material.RimLighting.h"

#include <algorithm>
#include <cmath>

using namespace zorvane;
using namespace zvtest;

namespace {

// The values index the names table in TVariant::Name, so a new model needs its name at the same
// position there.
enum class TModel { Lambert, Phong, Blinn, VertexColor, Rim };

// One material set-up. SetUpMaterial turns it into defines and Expected into a colour, and the two
// must read the flags the same way.
struct TVariant {
    TModel Model;
    bool Texturing;
    bool VertexColor;
    bool Environment;

    // Serves as the test name, so two variants must not give the same text: Phong with texturing
    // and environment becomes "PhongTexturedWithEnvironment".
    std::string Name() const
    {
        static const char* const names[] = {"Lambert", "Phong", "Blinn", "VertexColor", "Rim"};
        return std::string(names[static_cast<int>(Model)]) + (Texturing ? "Textured" : "") +
               (VertexColor ? "WithVertexColor" : "") + (Environment ? "WithEnvironment" : "");
    }
    // Every model but Lambert has a highlight, the vertex-colour and rim materials included.
    bool Specular() const { return Model != TModel::Lambert; }
    // Lambert also gets 32, which has no effect because its highlight is off.
    double Shininess() const { return Model == TModel::Phong || Model == TModel::Blinn ? 50 : 32; }
};

// The defines each material's builds leave in its builders, and the rim material's nodes.
void SetUpMaterial(TProgramBuilders& ABuilders, const TVariant& AVariant)
{
    // The order of the steps matters: the switch further down takes back defines that the flags
    // have set.
    ABuilders.Both({"LIGHTING"});
    if (AVariant.Specular())
        ABuilders.Both({"USE_SPECULAR"});
    // Both stages learn that texturing is on, while sampling texture 0 concerns the fragment stage
    // alone.
    if (AVariant.Texturing) {
        ABuilders.Both({"USE_TEXTURE"});
        ABuilders.FragmentOnly({"USE_TEXTURE0"});
    }
    if (AVariant.VertexColor)
        ABuilders.Both({"USE_VERTEXCOLOR"});
    // Brings in USE_TEXTURE but not USE_TEXTURE0, so an environment alone does not put the texel
    // into the base colour. Expected follows the same rule.
    if (AVariant.Environment)
        ABuilders.Both({"ENVIRONMENT", "USE_TEXTURE"});
    switch (AVariant.Model) {
    case TModel::Lambert: break;
    case TModel::Phong: ABuilders.Both({"PHONG"}); break;
    case TModel::Blinn:
    case TModel::Rim: ABuilders.Both({"BLINNPHONG"}); break;
    case TModel::VertexColor:
        // The texture defines are removed even when a flag set them. With an environment,
        // USE_TEXTURE is added above and taken away here while ENVIRONMENT stays.
        ABuilders.Both({"BLINNPHONG", "USE_VERTEXCOLOR"});
        ABuilders.RemoveFromBoth({"USE_TEXTURE", "USE_TEXTURE0"});
        break;
    }
    if (AVariant.Model != TModel::Rim)
        return;
    // Only the rim model gets extra nodes, and only in the fragment stage; it is otherwise a
    // Blinn-Phong material.
    AddRimLightNodes(*ABuilders.Fragment);
}

using TColor = std::array<double, 4>;

// The scene.
constexpr TVec Eye = {0, -1.5, 4};
// Already of unit length, since 0.36 + 0.64 = 1. Against the quad's normal (0, 0, 1) the diffuse
// term is therefore 0.8 everywhere.
constexpr TVec ToLight = {0, 0.6, 0.8}; // the negated direction of the light
// The channels differ so that swapped or dropped ones change the result.
constexpr TColor Texel = {0.8, 0.6, 0.4, 1};
constexpr TColor VertexColor = {0.6, 0.9, 0.3, 1};
constexpr TColor EnvironmentColor = {0.1, 0.2, 0.9, 1};
constexpr TColor RimColor = {0.4, 0.2, 0.1, 1};
constexpr TColor FogColor = {0, 1, 0, 1};
// The quad lies between about 4.03 and 4.82 from the eye, inside the fog range. The factor thus
// runs from about 0.49 down to 0.29, and neither end of the clamp hides an error.
constexpr double EnvironmentPower = 0.5, Rim = 0.1, FogStart = 2, FogEnd = 6;

// The tests fill this by position, as in {false, true} for the clip plane, so the order of the
// fields must not change.
struct TDrawState {
    bool Fog = false;
    bool Clip = false;
    bool Instanced = false;
    bool Translucent = false;
};

// The colour of the quad at (x, y, 0) by the shading models: red material, white light.
TColor Expected(const TVariant& AVariant, double AX, double AY, const TDrawState& AState)
{
    // The quad lies in the plane z = 0 and faces the viewer. The view vector differs per pixel, so
    // the highlight varies over the quad.
    const TVec normal = {0, 0, 1};
    const TVec view = Normalize({Eye[0] - AX, Eye[1] - AY, Eye[2]});
    const double diffuse = DiffuseTerm(normal, ToLight);
    // Phong has its own highlight; every other model with one uses Blinn-Phong, and Lambert has
    // none.
    const TSpecularModel model = AVariant.Model == TModel::Phong ? TSpecularModel::Phong
                                 : AVariant.Specular()           ? TSpecularModel::BlinnPhong
                                                                 : TSpecularModel::None;
    const double specular = SpecularTerm(model, normal, ToLight, view, AVariant.Shininess());
    // The vertex-colour model ignores the texturing flag and always uses the vertex colour, as its
    // defines do.
    const bool texture = AVariant.Texturing && AVariant.Model != TModel::VertexColor;
    const bool vertexColor = AVariant.VertexColor || AVariant.Model == TModel::VertexColor;
    TColor base = {1, 0, 0, 1};
    // Texel and vertex colour replace the red base, and with both set they multiply: the red
    // channel is 0.8 * 0.6 = 0.48.
    for (int c = 0; c < 4; ++c) {
        if (texture && vertexColor)
            base[c] = Texel[c] * VertexColor[c];
        else if (texture)
            base[c] = Texel[c];
        else if (vertexColor)
            base[c] = VertexColor[c];
    }
    // Moves the base halfway to the environment colour, so a red of 1 becomes 1 + (0.1 - 1) * 0.5
    // = 0.55. This comes before the lighting, which scales the mixed colour.
    if (AVariant.Environment)
        for (int c = 0; c < 4; ++c)
            base[c] += (EnvironmentColor[c] - base[c]) * EnvironmentPower;
    const TColor materialDiffuse = {1, 0, 0, 1};
    TColor color = {0, 0, 0, 1};
    for (int c = 0; c < 3; ++c) {
        // Ambient is the material's 0.5 times the light's 0.2, and the highlight is scaled by the
        // material's 0.75. The sum, highlight included, is multiplied by the base, so a plain red
        // quad has no green or blue even in its highlight. Its red is 0.1 + 0.8 plus the
        // highlight.
        const double lit = 0.5 * 0.2 + materialDiffuse[c] * diffuse + (AVariant.Specular() ? specular * 0.75 : 0);
        color[c] = lit * base[c];
    }
    if (AVariant.Model == TModel::Rim) // facing the viewer: the full rim colour
        for (int c = 0; c < 3; ++c)
            color[c] += RimColor[c];
    // Fog comes last and covers the rim light too. The factor is the share of the lit colour that
    // remains: at distance 4.2 it is (6 - 4.2) / 4 = 0.45.
    if (AState.Fog) {
        const double distance =
            std::sqrt((Eye[0] - AX) * (Eye[0] - AX) + (Eye[1] - AY) * (Eye[1] - AY) + Eye[2] * Eye[2]);
        const double factor = std::clamp((FogEnd - distance) / (FogEnd - FogStart), 0.0, 1.0);
        for (int c = 0; c < 4; ++c)
            color[c] = FogColor[c] + (color[c] - FogColor[c]) * factor;
    }
    return color;
}

// Shared ground of the drawing tests. Scene creates the vertex array and textures and fills a data
// block for one program; Draw sets the values of one state and draws the quad. Scene has to run
// first, because Draw binds the vertex array it creates.
class LitQuadGLTest : public GeneratedProgramGLTest {
protected:
    // Deletes the GL objects before the base class tears down. A test that never called Scene
    // still holds vertex array 0, which glDeleteVertexArrays ignores.
    void TearDown() override
    {
        for (GLuint texture : FTextures)
            glDeleteTextures(1, &texture);
        glDeleteBuffers(static_cast<GLsizei>(FBuffers.size()), FBuffers.data());
        glDeleteVertexArrays(1, &FVertexArray);
        GeneratedProgramGLTest::TearDown();
    }

    // Copies the data to a new buffer and leaves that bound to GL_ARRAY_BUFFER, which the next
    // glVertexAttribPointer picks up. TearDown deletes it, so callers do not.
    GLuint Buffer(const std::vector<float>& AData)
    {
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(AData.size() * sizeof(float)), AData.data(),
                     GL_STATIC_DRAW);
        FBuffers.push_back(buffer);
        return buffer;
    }

    // Makes a texture of one texel, so every texture coordinate samples the same colour and the
    // expected value needs no coordinates. It stays bound on the active unit, and TearDown deletes
    // it.
    GLuint Texture(GLenum ATarget, const TColor& AColor)
    {
        const float texel[4] = {float(AColor[0]), float(AColor[1]), float(AColor[2]), float(AColor[3])};
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(ATarget, texture);
        // A cube map is complete only when all six faces have the same size and format.
        if (ATarget == GL_TEXTURE_CUBE_MAP)
            for (int face = 0; face < 6; ++face)
                glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, texel);
        else
            glTexImage2D(ATarget, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, texel);
        // The default minifying filter wants mipmaps. With level 0 alone the texture would be
        // incomplete and would not return its colour.
        glTexParameteri(ATarget, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(ATarget, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        FTextures.push_back(texture);
        return texture;
    }

    // Draws the quad (two instances of a smaller one when asked) with the state.
    void Draw(GLuint AProgram, TShaderDataBlock& AData, const TDrawState& AState)
    {
        // Mode 3 sets the bits for fog on and linear, which is what Expected computes.
        AData.Int("_FogMode", AState.Fog ? 3 : 0);
        // Bit 0 turns the clip plane on, bit 1 marks the translucent side.
        AData.Int("_Options", (AState.Clip ? 1 : 0) | (AState.Translucent ? 2 : 0));
        // The plane x = 0 keeps the half with positive x.
        AData.Floats("_ClippingPlane", {AState.Clip ? 1.0f : 0.0f, 0, 0, 0});
        AData.Bind();

        // At half size 0.4, moved by 0.5 to either side, the instances span -0.9 to -0.1 and 0.1
        // to 0.9, which leaves a gap around x = 0.
        const float size = AState.Instanced ? 0.4f : 1.0f;
        glBindVertexArray(FVertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, Buffer({-size, -size, 0, size, -size, 0, -size, size, 0, size, size, 0}));
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, Buffer({0, 0, 1, 0, 0, 1, 1, 1}));
        glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(6);
        // Locations 1, 11 and 2 have no arrays enabled, so every vertex reads the constant value
        // set here. Location 1 holds the normal that Expected assumes.
        glVertexAttrib3f(1, 0, 0, 1);
        glVertexAttrib3f(11, 1, 0, 0);
        glVertexAttrib4f(2, float(VertexColor[0]), float(VertexColor[1]), float(VertexColor[2]), float(VertexColor[3]));
        if (AState.Instanced) {
            // Two model matrices (rows, translation last) moving the quads to x = -0.5 and 0.5.
            glBindBuffer(GL_ARRAY_BUFFER, Buffer({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.5f, 0, 0, 1,
                                                  1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f,  0, 0, 1}));
            // A matrix attribute takes four locations, one per vec4. A matrix is 64 bytes, so row
            // 3 starts at offset 48. A divisor of 1 moves on once per instance instead of once per
            // vertex.
            for (GLuint row = 0; row < 4; ++row) {
                glVertexAttribPointer(12 + row, 4, GL_FLOAT, GL_FALSE, 64,
                                      reinterpret_cast<const void*>(std::uintptr_t(row * 16)));
                glVertexAttribDivisor(12 + row, 1);
                glEnableVertexAttribArray(12 + row);
            }
        } else {
            // The vertex array remembers the arrays an instanced draw enabled, so they are
            // switched off again. The comparisons turn into 1 and 0 and give identity rows: row 1
            // is (0, 1, 0, 0).
            for (GLuint row = 0; row < 4; ++row) {
                glDisableVertexAttribArray(12 + row);
                glVertexAttrib4f(12 + row, row == 0, row == 1, row == 2, row == 3);
            }
        }
        glUseProgram(AProgram);
        // A plain draw is one instance, so both cases go through the same call.
        glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, AState.Instanced ? 2 : 1);
        ZV_EXPECT_NO_GL_ERROR();
    }

    // The textures, the rim uniforms and the block of the scene, for a program to draw with.
    std::unique_ptr<TShaderDataBlock> Scene(GLuint AProgram, double AShininess)
    {
        // Created once per test, though Scene may run several times.
        if (FVertexArray == 0)
            glGenVertexArrays(1, &FVertexArray);
        // Unit 0 takes the texel and unit 1 the environment cube, matching the sampler values set
        // below.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, Texture(GL_TEXTURE_2D, Texel));
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_CUBE_MAP, Texture(GL_TEXTURE_CUBE_MAP, EnvironmentColor));
        // Leaves unit 0 active, so a later bind does not hit the cube map's unit by accident.
        glActiveTexture(GL_TEXTURE0);
        // glProgramUniform needs no glUseProgram. A program without one of these uniforms gives
        // location -1, which is ignored, so every material can share this code.
        glProgramUniform1i(AProgram, glGetUniformLocation(AProgram, "_Texture0"), 0);
        glProgramUniform1i(AProgram, glGetUniformLocation(AProgram, "_EnvironmentTexture"), 1);
        glProgramUniform1f(AProgram, glGetUniformLocation(AProgram, "_Rim"), float(Rim));
        glProgramUniform4f(AProgram, glGetUniformLocation(AProgram, "_RimColor"), float(RimColor[0]),
                           float(RimColor[1]), float(RimColor[2]), float(RimColor[3]));

        auto data = std::make_unique<TShaderDataBlock>(AProgram);
        // With identity view and projection, the quad's coordinates are its clip coordinates. The
        // eye position then affects only shading and fog, not where the quad lands.
        data->Identity("_ViewMatrix");
        data->Identity("_ProjectionMatrix");
        data->Floats("_EyePos", {float(Eye[0]), float(Eye[1]), float(Eye[2]), 1});
        data->Floats("_ViewDir", {0, 0, 1});
        // Intensity and brightness of 1 drop out of the formula, so Expected has no terms for
        // them.
        data->Floats("_ShadingIntensity", {1});
        data->Floats("_Brightness", {1});
        data->Floats("_FogStart", {float(FogStart)});
        data->Floats("_FogEnd", {float(FogEnd)});
        data->Floats("_FogDensity", {0.001f});
        data->Floats("_FogColor", {float(FogColor[0]), float(FogColor[1]), float(FogColor[2]), float(FogColor[3])});
        data->Floats("_Material[0]._Emissive", {0, 0, 0, 1});
        // Together with the light's ambient 0.2 this gives the 0.1 in Expected. The diffuse,
        // specular and reflection values below must agree with the numbers used there too.
        data->Floats("_Material[0]._Ambient", {0.5f, 0.5f, 0.5f, 1});
        data->Floats("_Material[0]._Diffuse", {1, 0, 0, 1});
        data->Floats("_Material[0]._Specular", {0.75f, 0.75f, 0.75f, 1});
        data->Floats("_Material[0]._ToneMapExp", {1});
        data->Floats("_Material[0]._Features", {1, 0, 0, 0});
        data->Floats("_Material[0]._Shininess", {float(AShininess)});
        data->Floats("_Material[0]._Texture[0]._Tiling", {1, 1});
        data->Floats("_PassData[0]._ReflectionPower", {float(EnvironmentPower)});
        AddLight(*data, 0);
        data->Int("_LightsCount", 1);
        return data;
    }

    // A white directional light.
    static void AddLight(TShaderDataBlock& AData, int AIndex)
    {
        // Builds the member prefix by index, so the second light of the shadow test and light 0
        // share one definition.
        const std::string light = "_Lights[" + std::to_string(AIndex) + "].";
        AData.Int(light + "_LightType", 0);
        // The block stores the direction the light travels, hence the negated ToLight.
        AData.Floats(light + "_Direction", {float(-ToLight[0]), float(-ToLight[1]), float(-ToLight[2]), 1});
        AData.Floats(light + "_Ambient", {0.2f, 0.2f, 0.2f, 1});
        AData.Floats(light + "_Diffuse", {1, 1, 1, 1});
        AData.Floats(light + "_Specular", {1, 1, 1, 1});
        AData.Floats(light + "_ConstantAttenuation", {1});
        AData.Floats(light + "_Intensity", {1});
        AData.Int(light + "_Enabled", 1);
    }

    // 0 means that Scene has not created it yet.
    GLuint FVertexArray = 0;
    // Every buffer that Draw creates is kept until TearDown, even when a test draws several
    // states.
    std::vector<GLuint> FBuffers;
    std::vector<GLuint> FTextures;
};

class ShadingModelDrawGLTest : public LitQuadGLTest, public ::testing::WithParamInterface<TVariant> {};

// Links the variant once and draws it in four states, comparing two pixels of each with Expected,
// and a third between the instances.
TEST_P(ShadingModelDrawGLTest, DrawsTheLitQuad)
{
    const TVariant& variant = GetParam();
    TProgramBuilders builders;
    SetUpMaterial(builders, variant);
    TShaderProgram* program = Link(builders);
    ASSERT_NE(program, nullptr);
    const auto handle = static_cast<GLuint>(program->ProgramHandle());
    TFloatTarget target(16, 16);
    // Needs the linked program, because samplers and block members are looked up in it.
    std::unique_ptr<TShaderDataBlock> scene = Scene(handle, variant.Shininess());
    TShaderDataBlock& data = *scene;

    // A pixel against the models; none for a pixel the draw must leave alone.
    auto expectPixel = [&](int AX, int AY, const TDrawState& AState, bool ACovered, const char* AWhat) {
        // Turns the pixel centre into quad coordinates: pixel (10, 9) is at (0.3125, 0.1875). Row
        // 0 is the bottom one.
        const double x = (AX + 0.5) / target.Width() * 2 - 1, y = (AY + 0.5) / target.Height() * 2 - 1;
        // A pixel outside the quad keeps the cleared value, zero in all four channels, alpha
        // included.
        const TColor expected = ACovered ? Expected(variant, x, y, AState) : TColor{0, 0, 0, 0};
        const std::array<float, 4> actual = target.Pixel(AX, AY);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual[c], expected[c], 2e-3) << AWhat << " pixel (" << AX << ", " << AY << ") channel " << c;
    };
    const TDrawState states[] = {{}, {true, false, false}, {false, true, false}, {false, false, true}};
    for (const TDrawState& state : states) {
        target.Clear();
        Draw(handle, data, state);
        const char* what = state.Fog ? "fog" : state.Clip ? "clip" : state.Instanced ? "instances" : "plain";
        // This pixel is covered in all four states: it lies on the kept side of the clip plane and
        // inside the right instance.
        expectPixel(10, 9, state, true, what);
        // This one is at x = -0.4375, so the clip plane removes it, while the left instance still
        // covers it.
        expectPixel(4, 8, state, !state.Clip, what);
        // Column 7 has its centre at x = -0.0625, inside the gap.
        if (state.Instanced)
            expectPixel(7, 9, state, false, "between the instances");
    }
}

// Every light adds the factor of shadow map 0; their mean keeps the shadow with two lights.
TEST_F(LitQuadGLTest, ShadowsStayWithTwoLights)
{
    TFloatTarget target(16, 16);
    // Draws the same scene with or without the shadow defines and returns one covered pixel.
    auto draw = [&](bool AShadow) {
        TProgramBuilders builders;
        SetUpMaterial(builders, {TModel::Blinn, false, false, false});
        if (AShadow)
            builders.Both({"SHADOW", "SHADOWMAPPING"});
        TShaderProgram* program = Link(builders);
        // A failed link returns zeros, which the checks after the two draws turn into a failure.
        if (!program)
            return std::array<float, 4>{};
        const auto handle = static_cast<GLuint>(program->ProgramHandle());
        std::unique_ptr<TShaderDataBlock> data = Scene(handle, 50);
        // A copy of light 0, so the count below must go up to 2 for it to take part.
        AddLight(*data, 1);
        data->Int("_LightsCount", 2);
        if (AShadow) {
            // The map holds depth 0 and its matrix puts the quad at depth 0.5: all in shadow.
            data->Floats("_PassData[0]._ShadowMapMatrix[0]", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.5f, 1});
            // Units 0 and 1 already hold Scene's textures, so the shadow map goes to unit 2 and
            // unit 0 is made active again.
            glActiveTexture(GL_TEXTURE2);
            glBindTexture(GL_TEXTURE_2D, Texture(GL_TEXTURE_2D, {0, 0, 0, 1}));
            glActiveTexture(GL_TEXTURE0);
            glProgramUniform1i(handle, glGetUniformLocation(handle, "_ShadowMapTexture0"), 2);
        }
        target.Clear();
        Draw(handle, *data, {});
        return target.Pixel(10, 9);
    };
    const std::array<float, 4> lit = draw(false);
    const std::array<float, 4> shadowed = draw(true);
    // Without this, two black pictures would satisfy the comparison below.
    EXPECT_GT(lit[0], 0.5f);
    // Full shadow halves the colour. Multiplying the factors of the two lights instead of
    // averaging them would leave a quarter.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(shadowed[c], lit[c] * 0.5f, 2e-3) << "channel " << c;
}

// A program printed for one draw state, its per-draw values passed as flat varyings, draws
// what the full program draws in that state: lights of each kind and count (past the count
// whose terms the varyings carry too), fog, clip plane, the translucent side, shininess 0,
// texture and vertex colours, unlit. The values differ per light and from 1 wherever a
// factor could go missing.
struct TStateCase {
    const char* Name;
    TVariant Material;
    // One entry per light; the size of the list becomes the light count.
    std::vector<int> LightTypes;
    TDrawState State;
    // Written to the block and also reduced to a yes or no in the key; 0 stands for a material
    // without a highlight.
    float Shininess;
    // Whether the lights' terms come as flat varyings too (where they fit beside the inputs).
    bool LightTerms;
    // When false, LIGHTING is removed again after the material is set up, though the lights are
    // still written to the block.
    bool Lit = true;
    // Further defines on both builders: inputs the fragment program reads beside the flat ones.
    std::vector<std::string> Inputs = {};
};

class DrawStateVariantGLTest : public LitQuadGLTest, public ::testing::WithParamInterface<TStateCase> {};

// Needs no reference formula: the full program's picture is the expected one, and the variant has
// to match it in every channel of every pixel.
TEST_P(DrawStateVariantGLTest, DrawsWhatTheFullProgramDraws)
{
    const TStateCase& c = GetParam();
    TFloatTarget target(16, 16);
    TProgramBuilders builders;
    SetUpMaterial(builders, c.Material);
    if (!c.Lit)
        builders.RemoveFromBoth({"LIGHTING"});
    for (const std::string& define : c.Inputs)
        builders.Both({define});
    // Linked before the variant defines go in, because both programs come from the same builders
    // and those defines change their text.
    TShaderProgram* full = Link(builders);
    ASSERT_NE(full, nullptr);
    const auto fullHandle = static_cast<GLuint>(full->ProgramHandle());

    // The key the material makes of this block.
    TZorvaneGLSLVariantKey key;
    key.Lights = static_cast<std::int32_t>(c.LightTypes.size());
    for (std::size_t i = 0; i < c.LightTypes.size(); ++i) {
        // Kinds of 3 and above count as one, so light type 4 enters the key as 3.
        const int kind = std::min(c.LightTypes[i], 3);
        // Keeps the kind while all lights agree and turns to -1 at the first that differs. Kinds
        // {1, 1} stay 1; {0, 1, 2} become -1 at the second light and stay so, since no kind is
        // negative.
        key.LightKind = i == 0 || kind == key.LightKind ? kind : -1;
    }
    key.Shiny = c.Shininess > 0.001f ? 1 : 0;
    key.Clipping = c.State.Clip ? 1 : 0;
    key.Translucent = c.State.Translucent ? 1 : 0;
    key.Fog = c.State.Fog ? 1 : 0;
    AddVariantDefines(*builders.Vertex, *builders.Fragment, key);
    // Makes sure the per-draw values really are varyings; otherwise two equal programs would agree
    // without testing anything.
    EXPECT_NE(builders.Fragment->Text().find("flat in vec4 vf_Draw0;"), std::string::npos);
    // Confirms which side of the varying limit the case falls on, so a case cannot drift to the
    // other path unnoticed.
    EXPECT_EQ(builders.Fragment->Text().find("vf_LightDiffuse[i]") != std::string::npos, c.LightTerms);
    TShaderProgram* variant = Link(builders);
    ASSERT_NE(variant, nullptr);
    ASSERT_NE(variant, full);
    const auto variantHandle = static_cast<GLuint>(variant->ProgramHandle());

    // One block for both programs (their std140 layouts are the same), filled by the full
    // program's offsets; the samplers and rim uniforms set on both.
    std::unique_ptr<TShaderDataBlock> data = Scene(fullHandle, c.Shininess);
    // Called for its effect on the variant's uniforms; the block it returns is not needed and is
    // dropped at once.
    Scene(variantHandle, c.Shininess).reset();
    // Overrides Scene's neutral values, so these lines must come after it. A factor of 1 or an
    // emission of 0 would hide a missing term.
    data->Floats("_Material[0]._Emissive", {0.1f, 0.05f, 0.2f, 0.5f});
    data->Floats("_Material[0]._Ambient", {0.5f, 0.4f, 0.3f, 1});
    data->Floats("_Material[0]._Diffuse", {0.9f, 0.3f, 0.2f, 0.8f});
    data->Floats("_Material[0]._Specular", {0.75f, 0.6f, 0.5f, 1});
    data->Floats("_Material[0]._Features", {0.7f, 0, 0, 0});
    data->Floats("_ShadingIntensity", {0.8f});
    data->Floats("_Brightness", {0.9f});
    for (std::size_t i = 0; i < c.LightTypes.size(); ++i) {
        // Scales some values by the light's number so that no two lights are equal: the first sits
        // at x = -0.2 with intensity 0.75, the second at x = 0.1 with intensity 1.
        const float f = float(i + 1);
        const std::string light = "_Lights[" + std::to_string(i) + "].";
        data->Int(light + "_LightType", c.LightTypes[i]);
        data->Floats(light + "_Position", {0.3f * f - 0.5f, 0.2f, 1.5f, 1});
        // A spot's cone: inner cosine 0.95 (x 1000, the integer part), outer 0.6 (the fraction).
        data->Floats(light + "_Direction", {-0.1f * f, -0.2f, -0.9f, c.LightTypes[i] == 2 ? 950.6f : 1.0f});
        data->Floats(light + "_Ambient", {0.05f * f, 0.1f, 0.02f, 1});
        data->Floats(light + "_Diffuse", {0.3f, 0.1f * f, 0.5f, 1});
        data->Floats(light + "_Specular", {0.2f * f, 0.4f, 0.3f, 1});
        data->Floats(light + "_SpotCosCutoff", {0.5f});
        data->Floats(light + "_SpotExponent", {2});
        data->Floats(light + "_ConstantAttenuation", {0.8f});
        data->Floats(light + "_LinearAttenuation", {0.1f});
        data->Floats(light + "_QuadraticAttenuation", {0.05f});
        data->Floats(light + "_Intensity", {0.5f + 0.25f * f});
        data->Int(light + "_Enabled", 1);
    }
    // Replaces the count of 1 from Scene. Without lights it becomes 0, and the light Scene filled
    // in no longer counts.
    data->Int("_LightsCount", key.Lights);

    // Both programs draw with the same block and state, and the whole target is read back: 16 * 16
    // * 4 = 1024 floats.
    auto draw = [&](GLuint AProgram) {
        target.Clear();
        Draw(AProgram, *data, c.State);
        std::vector<float> pixels(std::size_t(target.Width()) * target.Height() * 4);
        glReadPixels(0, 0, target.Width(), target.Height(), GL_RGBA, GL_FLOAT, pixels.data());
        return pixels;
    };
    const std::vector<float> expected = draw(fullHandle);
    const std::vector<float> actual = draw(variantHandle);
    int covered = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Counts channels that are not zero, not pixels, so more than 64 means at least 17 pixels
        // were drawn.
        covered += expected[i] != 0 ? 1 : 0;
        // The tolerance is tight because both pictures come from the same renderer, and it grows
        // for values above 1. In the message, index 100 stands for column 9, row 1, channel 0.
        // ASSERT stops at the first difference instead of reporting hundreds.
        ASSERT_NEAR(actual[i], expected[i], 1e-5f * std::max(1.0f, std::abs(expected[i])))
            << "pixel " << i / 4 % 16 << ", " << i / 64 << " channel " << i % 4;
    }
    // Two empty pictures would match too, so the full program must have drawn part of the quad.
    EXPECT_GT(covered, 64) << "the full program drew something";
}

const TVariant Blinn = {TModel::Blinn, false, false, false};

// The rows are filled by position, and trailing fields left out keep their defaults: lit, with no
// further defines.
INSTANTIATE_TEST_SUITE_P(
    States, DrawStateVariantGLTest,
    ::testing::Values(
        TStateCase{"OneDirectionalLight", Blinn, {0}, {}, 50, true},
        // The varying record as declared takes 16 locations: three directional lights' terms
        // (ten more) no longer fit beside it and the five per-draw ones within 30.
        TStateCase{
            "ThreeDirectionalLightsInFogPhong", {TModel::Phong, false, false, false}, {0, 0, 0}, {true}, 20, false},
        TStateCase{"FourDirectionalLights", Blinn, {0, 0, 0, 0}, {}, 50, false},
        TStateCase{"EightDirectionalLights", Blinn, {0, 0, 0, 0, 0, 0, 0, 0}, {}, 50, false},
        // Every varying the material can declare, beside the per-draw values.
        TStateCase{"FourDirectionalLightsAllInputs",
                   {TModel::Blinn, true, true, true},
                   {0, 0, 0, 0},
                   {true, true},
                   50,
                   false,
                   true,
                   {"USE_TEXCOORD1", "USE_TEXCOORD2", "USE_TEXCOORD3", "REFLECTION", "SHADOW", "SHADOWMAPPING",
                    "DISPLACEMENT", "DISPLACE_VAR", "USE_POINTSPRITE"}},
        TStateCase{
            "TwoPointLightsClippedLambert", {TModel::Lambert, false, false, false}, {1, 1}, {false, true}, 32, true},
        TStateCase{"SpotLightTranslucent", Blinn, {2}, {false, false, false, true}, 50, true},
        TStateCase{"MixedKindsTextured", {TModel::Blinn, true, false, false}, {0, 1, 2}, {}, 50, true},
        TStateCase{"AnotherKindRim", {TModel::Rim, false, false, false}, {4}, {}, 32, true},
        TStateCase{"NoLightsVertexColor", {TModel::VertexColor, false, true, false}, {}, {}, 50, false},
        TStateCase{"Matte", Blinn, {0}, {}, 0, true},
        TStateCase{"UnlitTranslucentInFog", Blinn, {0}, {true, false, false, true}, 50, false, false}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Runs four models through all eight flag combinations and adds two vertex-colour cases, 34 in
// all. The bits of flags are texturing, vertex colour and environment, so 5 means a texture with
// an environment.
std::vector<TVariant> Variants()
{
    std::vector<TVariant> variants;
    for (TModel model : {TModel::Lambert, TModel::Phong, TModel::Blinn, TModel::Rim})
        for (int flags = 0; flags < 8; ++flags)
            variants.push_back({model, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0});
    // The vertex-colour material never samples a texture and always uses the vertex colour.
    variants.push_back({TModel::VertexColor, false, true, false});
    variants.push_back({TModel::VertexColor, false, true, true});
    return variants;
}

// The name lambda uses TVariant::Name, so a failing test tells the model and the flags.
INSTANTIATE_TEST_SUITE_P(Materials, ShadingModelDrawGLTest, ::testing::ValuesIn(Variants()),
                         [](const auto& info) { return info.param.Name(); });

} // namespace
