// The depth and shadow-map passes: the light's view against views built here by hand (inside
// the viewport's view, moved onto it, left where it is, and the views without a side axis);
// the one shared pixel shader; then on the headless context what each depth method stores,
// where a light's map sees and where it does not, the two moments of a flat plane before and
// after the variance blur, and the maps' sizes across a viewport resize.
//
// Tolerances: depths are stored as half floats (a step of 2^-11 just below 1, 2^-7 around 10),
// so window depths are compared within 1e-3, clip-space z within 0.01, moments within 2e-3.

#include <gtest/gtest.h>

#include "DepthTestSupport.h"
#include "Fmx.Shaders.h"
#include "RecordingBackend.h"
#include "Zorvane.Context.GLES.h"
#include "Zorvane.Controller.Passes.CustomDepth.h"
#include "Zorvane.Controller.Passes.SMStoreDepth.h"
#include "Zorvane.Controller.Passes.VSMBlur.h"
#include "Zorvane.Controller.Passes.VSMStoreDepth.h"
#include "Zorvane.Light.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

namespace {

using fmx::TMatrix3D;
using fmx::TPoint3D;
using namespace zorvane;
using namespace zvtest;

constexpr TPoint3D Up(0, -1, 0);

void ExpectNearMatrix(const TMatrix3D& AActual, const TMatrix3D& AExpected, float ATolerance = 1e-3f)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(AActual.Data()[i], AExpected.Data()[i], ATolerance) << "element " << i;
}

// The view of a camera at the origin looking along +Z: a 45-degree square pyramid.
TZorvaneFrustum ViewAlongZ()
{
    return TZorvaneFrustum(45, 1, 0.1f, 10000, TPoint3D(0, 0, 0), TPoint3D(0, 0, 1), TPoint3D(0, -1, 0),
                           TPoint3D(1, 0, 0));
}

// ---- without GL ----------------------------------------------------------------------------

struct TLightViewCase {
    const char* Name;
    fmx::TLightType Type;
    TPoint3D Position, Direction;
    TMatrix3D Expected;
    bool Moved;
    // Whether the light is tested against the view along Z.
    bool InView = true;
};

// Lights shine along their direction: the view looks that way (the map sees what the light
// lights), point lights look at the origin; a light outside the view moves along that way onto
// the first plane that rejects it, the right side here at x = z tan 22.5 degrees. Views
// along the up vector take the Z axis as up.
TEST(ShadowLightViewTest, MatchesViewsBuiltByHand)
{
    const float edge = 10 * std::tan(std::numbers::pi_v<float> / 8);
    const TLightViewCase cases[] = {
        {"directional inside",
         fmx::TLightType::Directional,
         {0, 0, 20},
         {0, 0, 1},
         TMatrix3D::CreateLookAtRH({0, 0, 20}, {0, 0, 21}, Up),
         false},
        {"spot inside, slanted",
         fmx::TLightType::Spot,
         {1, -2, 30},
         {1, 2, 2},
         TMatrix3D::CreateLookAtRH({1, -2, 30}, {2, 0, 32}, Up),
         false},
        {"point inside looks at the origin",
         fmx::TLightType::Point,
         {3, -4, 50},
         {1, 0, 0},
         TMatrix3D::CreateLookAtRH({3, -4, 50}, {0, 0, 0}, Up),
         false},
        {"outside, moved onto the right side",
         fmx::TLightType::Directional,
         {100, 0, 10},
         {-1, 0, 0},
         TMatrix3D::CreateLookAtRH({edge, 0, 10}, {edge - 1, 0, 10}, Up),
         true},
        {"outside, parallel to the rejecting side (and to up)",
         fmx::TLightType::Spot,
         {100, 0, 10},
         {0, 1, 0},
         TMatrix3D::CreateLookAtRH({100, 0, 10}, {100, 1, 10}, {0, 0, 1}),
         false},
        {"outside, shining away from it",
         fmx::TLightType::Directional,
         {100, 0, 10},
         {1, 0, 0},
         TMatrix3D::CreateLookAtRH({100, 0, 10}, {101, 0, 10}, Up),
         false},
        {"shining straight down",
         fmx::TLightType::Directional,
         {0, 0, 20},
         {0, 3, 0},
         TMatrix3D::CreateLookAtRH({0, 0, 20}, {0, 1, 20}, {0, 0, 1}),
         false},
        {"point light at the origin looks down",
         fmx::TLightType::Point,
         {0, 0, 0},
         {0, 0, 1},
         TMatrix3D::CreateLookAtRH({0, 0, 0}, {0, 1, 0}, {0, 0, 1}),
         false,
         false},
        {"point light straight above the origin",
         fmx::TLightType::Point,
         {0, -5, 0},
         {0, 0, 1},
         TMatrix3D::CreateLookAtRH({0, -5, 0}, {0, 0, 0}, {0, 0, 1}),
         false,
         false},
    };
    const TZorvaneFrustum frustum = ViewAlongZ();
    for (const TLightViewCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TShadowLightView view = ShadowLightView(c.Type, c.Position, c.Direction, c.InView ? &frustum : nullptr);
        ExpectNearMatrix(view.View, c.Expected);
        EXPECT_EQ(view.Moved, c.Moved);
        const float determinant = view.View.Determinant();
        EXPECT_TRUE(std::isfinite(determinant) && std::fabs(determinant) > 0.5f) << determinant;
    }
}

// A light, a camera or a target freed first leaves the passes that named it; every depth
// material shares the z pixel shader, registered once and gone with its last user.
TEST(DepthPassTest, ReferencesAndTheSharedShaderGoWithWhatTheyName)
{
    fmx::TObjectPtr<fmx::TComponent> owner(fmx::MakeObject<fmx::TComponent>(nullptr));
    auto* first = fmx::Create<TZorvaneRenderPassCustomDepth>(owner.get(), std::string("depth"));
    auto* second = fmx::Create<TZorvaneRenderPassVSMStoreDepth>(owner.get(), std::string("variance"));
    auto* third = fmx::Create<TZorvaneRenderPassSMStoreDepth>(owner.get(), std::string("shadow"));
    const std::string name(SCustomDepthZPixelShaderName);
    const std::shared_ptr<fmx::TContextShader> shared = fmx::TShaderManager::GetShader(name);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(first->DepthSource()->DepthMaterial()->PixelShaderZ(), shared.get());
    EXPECT_EQ(third->DepthSource()->DepthMaterial()->PixelShaderZ(), shared.get());

    auto* light = fmx::Create<TZorvaneLight>(owner.get());
    third->SetLight(light);
    second->SetLight(light);
    light->Free();
    EXPECT_EQ(third->Light(), nullptr);
    EXPECT_EQ(second->Light(), nullptr);

    // Defaults: the map's size and flags, what the depth pass draws with.
    EXPECT_EQ(third->MapSize(), fmx::TPoint(1024, 1024));
    EXPECT_TRUE(third->OverwriteViewportSize());
    EXPECT_EQ(first->RenderProc(), TRenderPassRenderingProc::ListRendering);
    EXPECT_EQ(first->RendererFlags(), AllRendererFlags());
    EXPECT_EQ(first->DepthMethod(), TDepthMethod::dmDefault);
    EXPECT_EQ(second->MaterialPassKind(), TZorvaneMaterialPassKind::VSMStoreDepth);

    first->Free();
    EXPECT_EQ(fmx::TShaderManager::GetShader(name), shared) << "the shadow map still uses it";
    third->Free();
    second->Free();
    EXPECT_EQ(fmx::TShaderManager::GetShader(name), nullptr);
}

// On a context that is not the engine's, the variance material draws nothing (no failed cast);
// the depth material hands its shaders over as any material does.
TEST(DepthPassTest, MaterialsOnAFrameworkContext)
{
    fmx::TObjectPtr<fmx::TComponent> owner(fmx::MakeObject<fmx::TComponent>(nullptr));
    auto* variance = fmx::Create<TZorvaneRenderPassVSMStoreDepth>(owner.get(), std::string("variance"));
    auto* depth = fmx::Create<TZorvaneRenderPassCustomDepth>(owner.get(), std::string("depth"));
    TRecordingBackend backend{TRecordingLevel::Framework};
    fmx::TTexture target;
    target.SetSize(4, 4);
    fmx::TContext3DPtr context = fmx::TContextManager::CreateFromTexture(&target, fmx::TMultisample::None, true);
    const auto shadersSet = [&] { return std::count(backend.Log.begin(), backend.Log.end(), "DoSetShaders"); };
    ASSERT_NO_THROW(variance->DepthSource()->Material()->Apply(*context));
    EXPECT_EQ(shadersSet(), 0);
    ASSERT_NO_THROW(depth->DepthSource()->Material()->Apply(*context));
    EXPECT_EQ(shadersSet(), 1);
}

// ---- on the headless context ---------------------------------------------------------------

// What a shader reads from the map at texture coordinates outside it (left of it and above
// it), drawn into a frame buffer of two pixels: the red channel of each, 0..255.
std::pair<int, int> LookupsOutside(GLuint AMap)
{
    const GLuint vertex = CompiledShader(GL_VERTEX_SHADER, R"(#version 430
void main()
{
    vec2 l_Corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(l_Corner, 0.0, 1.0);
}
)");
    const GLuint pixel = CompiledShader(GL_FRAGMENT_SHADER, R"(#version 430
uniform sampler2D u_Map;
layout (location = 0) out vec4 o_Color;
void main()
{
    vec2 l_Outside = gl_FragCoord.x < 1.0 ? vec2(-0.5, 0.5) : vec2(0.5, 1.5);
    o_Color = vec4(texture(u_Map, l_Outside).r, 0.0, 0.0, 1.0);
}
)");
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, pixel);
    glLinkProgram(program);
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    std::pair<int, int> red;
    {
        TestFramebuffer target(2, 1);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glUseProgram(program);
        glBindTextureUnit(0, AMap);
        glUniform1i(glGetUniformLocation(program, "u_Map"), 0);
        glBindVertexArray(vertexArray);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        red = {int(target.Pixel(0, 0) >> 16 & 0xFF), int(target.Pixel(1, 0) >> 16 & 0xFF)};
    }
    glBindVertexArray(0);
    glUseProgram(0);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(pixel);
    zorvane::ForgetGLStateCache();
    return red;
}

class DepthPassGLTest : public DepthSceneGLTest {};

// A plane 10 in front of the camera (near 0.1, far 10000) over the right half of its view:
// each method's value where it projects, the clear colour's red (0) elsewhere, and the map's
// format and border (lookups beyond it read 1).
TEST_F(DepthPassGLTest, EachMethodStoresItsDepth)
{
    TZorvaneViewport* viewport = NewLookingViewport(64, TPoint3D(0, 0, 0));
    NewPlane(viewport, 10, 0, -50, 50, 50);
    auto* pass = fmx::Create<TZorvaneRenderPassCustomDepth>(FScene.get(), std::string("depth"));
    pass->SetViewport(viewport);
    ASSERT_EQ(pass->MapSize(), fmx::TPoint(64, 64));

    const double n = 0.1, f = 10000;
    const double clipZ = -10 * (f / (n - f)) + n * f / (n - f);
    struct TMethod {
        const char* Name;
        TDepthMethod Method;
        double Expected, Tolerance;
    };
    const TMethod methods[] = {{"view z", TDepthMethod::dmModelViewPosZ, -10.0, 0.0},
                               {"clip z", TDepthMethod::dmMVPPosZ, clipZ, 0.01},
                               {"window depth", TDepthMethod::dmDefault, WindowDepth(clipZ / 10), 1e-3}};
    EXPECT_NEAR(clipZ, 9.9, 0.01);
    for (const TMethod& m : methods) {
        SCOPED_TRACE(m.Name);
        pass->SetDepthMethod(m.Method);
        Tick(*viewport);
        const TMatrix3D texture = pass->GetTextureMatrix(nullptr, true);
        const TTexel drawn = TexelOf(texture, {2, 0, 10}, 64, 64), empty = TexelOf(texture, {-2, 0, 10}, 64, 64);
        ASSERT_TRUE(drawn.Inside(64, 64) && empty.Inside(64, 64));
        const std::vector<float> map = TextureFloats(GLuint(pass->GetOutputTexture()->Handle()), 64, 64);
        EXPECT_NEAR(Channel(map, 64, drawn, 0), m.Expected, m.Tolerance);
        EXPECT_EQ(Channel(map, 64, empty, 0), 0.0f);
    }
    const auto texture = GLuint(pass->GetOutputTexture()->Handle());
    GLint format = 0, wrap[2] = {};
    GLfloat border[4] = {};
    glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTextureParameteriv(texture, GL_TEXTURE_WRAP_S, &wrap[0]);
    glGetTextureParameteriv(texture, GL_TEXTURE_WRAP_T, &wrap[1]);
    glGetTextureParameterfv(texture, GL_TEXTURE_BORDER_COLOR, border);
    EXPECT_EQ(format, GL_R16F);
    EXPECT_EQ(wrap[0], GL_CLAMP_TO_BORDER);
    EXPECT_EQ(wrap[1], GL_CLAMP_TO_BORDER);
    EXPECT_EQ(border[0], 1.0f);
    EXPECT_EQ(LookupsOutside(texture), std::make_pair(255, 255)) << "lookups beyond the map read its border";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A directional light at z = -20 shining along +Z, the camera's angle of view 60 degrees: a
// plane 20 ahead of it fills its map where it projects, with that point's window depth; a plane behind the light is not in the map.
// A map looking the other way (against the light) would show the plane behind and miss the
// one it lights.
TEST_F(DepthPassGLTest, ALightsMapSeesWhatItShinesOn)
{
    TZorvaneViewport* viewport = NewLookingViewport(64, TPoint3D(0, 0, -50));
    NewPlane(viewport, 0, 0, -30, 30, 30);
    NewPlane(viewport, -40, -100, -100, 100, 100);
    auto* light = fmx::Create<TZorvaneLight>(FScene.get());
    light->SetParent(viewport);
    light->Position()->SetPoint(TPoint3D(0, 0, -20));
    auto* pass = fmx::Create<TZorvaneRenderPassSMStoreDepth>(FScene.get(), std::string("shadow"));
    pass->SetViewport(viewport);
    pass->SetMapSize(fmx::TPoint(64, 64));
    pass->SetLight(light);
    Camera->SetAngleOfView(60);
    Tick(*viewport);
    EXPECT_FALSE(pass->LightView().Moved);
    EXPECT_EQ(pass->LightView().Direction, TPoint3D(0, 0, 1));
    // The projection takes the viewport camera's angle of view, the map's aspect and the
    // context's planes.
    ExpectNearMatrix(pass->ProjMatrix(),
                     TMatrix3D::CreatePerspectiveFovRH(std::numbers::pi_v<float> / 3, 1, 0.1f, 10000), 1e-5f);

    const TMatrix3D texture = pass->GetTextureMatrix(nullptr, true);
    const std::vector<float> map = TextureFloats(GLuint(pass->GetOutputTexture()->Handle()), 64, 64);
    for (const TPoint3D& lit : {TPoint3D(4, 0, 0), TPoint3D(1, 5, 0), TPoint3D(6, -6, 0)}) {
        const TTexel texel = TexelOf(texture, lit, 64, 64);
        ASSERT_TRUE(texel.Inside(64, 64));
        EXPECT_NEAR(Channel(map, 64, texel, 0), WindowDepth(LookupDepth(texture, lit) * 2 - 1), 1e-3)
            << lit.X << " " << lit.Y;
    }
    for (const TPoint3D& unlit : {TPoint3D(-4, 0, 0), TPoint3D(-1, 5, 0)}) {
        const TTexel texel = TexelOf(texture, unlit, 64, 64);
        ASSERT_TRUE(texel.Inside(64, 64));
        EXPECT_EQ(Channel(map, 64, texel, 0), 0.0f) << unlit.X << " " << unlit.Y;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A plane facing the light: its depth does not change across it, so the second moment is the
// square of the first, in the map and in its blurred copy.
TEST_F(DepthPassGLTest, FlatPlaneMomentsStaySquareThroughTheBlur)
{
    TZorvaneViewport* viewport = NewLookingViewport(64, TPoint3D(0, 0, -50));
    NewPlane(viewport, 0, -100, -100, 100, 100);
    auto* light = fmx::Create<TZorvaneLight>(FScene.get());
    light->SetParent(viewport);
    light->Position()->SetPoint(TPoint3D(0, 0, -20));
    auto* pass = fmx::Create<TZorvaneRenderPassVSMStoreDepth>(FScene.get(), std::string("variance"));
    pass->SetViewport(viewport);
    pass->SetMapSize(fmx::TPoint(64, 64));
    pass->SetLight(light);
    auto* blur = fmx::Create<TZorvaneRenderPassVSMBlur>(FScene.get(), std::string("varianceblur"));
    blur->SetViewport(viewport);
    blur->SetViewportSize(fmx::TPoint(64, 64));
    blur->SetVSMStoreDepth(pass);
    Tick(*viewport);

    const TMatrix3D texture = pass->GetTextureMatrix(nullptr, true);
    const double depth = LookupDepth(texture, TPoint3D(0, 0, 0));
    EXPECT_NEAR(depth, 0.9975, 1e-3);
    for (fmx::TTexture* output : {pass->GetOutputTexture(), blur->GetFinalOutputTexture()}) {
        ASSERT_NE(output, nullptr);
        ASSERT_EQ(output->Width(), 64);
        const std::vector<float> moments = TextureFloats(GLuint(output->Handle()), 64, 64);
        float worst = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const float m1 = Channel(moments, 64, {x, y}, 0), m2 = Channel(moments, 64, {x, y}, 1);
                ASSERT_NEAR(m1, depth, 2e-3) << x << ", " << y;
                worst = std::max(worst, std::fabs(m2 - m1 * m1));
            }
        EXPECT_LE(worst, 2e-3f);
    }
    GLint format = 0;
    glGetTextureLevelParameteriv(GLuint(pass->GetOutputTexture()->Handle()), 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(format, GL_RG16F);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The light maps and the blur of the moments keep their size when the viewport is resized; a
// depth pass of the camera's view follows the viewport.
TEST_F(DepthPassGLTest, MapsKeepTheirSizeWhenTheViewportResizes)
{
    TZorvaneViewport* viewport = NewLookingViewport(64, TPoint3D(0, 0, -50));
    auto* shadow = fmx::Create<TZorvaneRenderPassSMStoreDepth>(FScene.get(), std::string("shadow"));
    shadow->SetViewport(viewport);
    auto* variance = fmx::Create<TZorvaneRenderPassVSMStoreDepth>(FScene.get(), std::string("variance"));
    variance->SetViewport(viewport);
    variance->SetMapSize(fmx::TPoint(32, 32));
    auto* blur = fmx::Create<TZorvaneRenderPassVSMBlur>(FScene.get(), std::string("varianceblur"));
    blur->SetViewport(viewport);
    blur->SetVSMStoreDepth(variance);
    auto* depth = fmx::Create<TZorvaneRenderPassCustomDepth>(FScene.get(), std::string("depth"));
    depth->SetViewport(viewport);
    viewport->SetSize(48, 40);
    Tick(*viewport);
    EXPECT_EQ(shadow->MapSize(), fmx::TPoint(1024, 1024));
    EXPECT_EQ(shadow->GetOutputTexture()->Width(), 1024);
    EXPECT_EQ(variance->GetOutputTexture()->Height(), 32);
    EXPECT_EQ(blur->ViewportSize(), fmx::TPoint(1024, 1024));
    EXPECT_EQ(depth->MapSize(), fmx::TPoint(48, 40));
    EXPECT_EQ(depth->GetOutputTexture()->Width(), 48);
}

} // namespace
