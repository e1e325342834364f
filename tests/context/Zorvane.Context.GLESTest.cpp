// The OpenGL backend on the test process's GL context: frame buffers of texture contexts,
// render states and blending, clearing, the draw batch (client memory, mesh buffer objects,
// instances, layered materials, failures) and frame read-back.

#include "Zorvane.Context.GLES.h"

#include "BackendTestSupport.h"
#include "EngineGLFixture.h"
#include "ImageCompare.h"
#include "LogCapture.h"
#include "RaceReport.h"
#include "Fmx.ScopeGuard.h"
#include "ScopedState.h"
#include "UnderTsan.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.Compression.h"
#include "Zorvane.Context.ProgramCache.h"
#include "Zorvane.Context.Shader.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace zorvane;
using zvtest::BitmapPixel;
using zvtest::RGBA;
using zvtest::TColorVertex;

namespace {

// Opaque dark grey that Scene clears with, so a pixel still holding it was not drawn on. Several
// tests spell the value out as the literal 0xFF202020 when they check the read-back, and those
// literals have to change together with it.
constexpr fmx::TAlphaColor ClearColor = 0xFF202020;
// The alpha-first form in which BitmapPixel returns a pixel. The same red goes into the vertices
// as RGBA(255, 0, 0), so the two spellings are not interchangeable in a test.
constexpr std::uint32_t Red = 0xFFFF0000;
// Stencil is left out, so the stencil value of 0 that the clears pass along has no effect on these
// targets.
constexpr fmx::TClearTargets ColorAndDepth{fmx::TClearTarget::Color, fmx::TClearTarget::Depth};

// A triangle over the whole lower-left half of the target, in one colour.
std::array<TColorVertex, 3> HalfTriangle(std::uint32_t AColor)
{
    // The long edge runs from the bottom-right corner to the top-left one, where x + y = 0. On a
    // 32 pixel target the pixel (4, 27) has its centre at about (-0.72, -0.72) and is covered;
    // (27, 4) lies at (0.72, 0.72) and keeps the clear colour.
    return {{{-1.0f, -1.0f, 0, AColor}, {1.0f, -1.0f, 0, AColor}, {-1.0f, 1.0f, 0, AColor}}};
}

// The bottom-left pixel (inside HalfTriangle) and the top-right one (outside), top-down.
constexpr int Inside = 4;

// Common ground of the backend tests: each test starts with draw counters at zero, makes contexts
// that the fixture owns, draws through Scene and looks at the result through Frame. The material
// and the contexts live in the fixture, so the raw pointers its helpers hand out stay usable until
// the material is replaced, a context is popped from FContexts or the test is torn down.
class GLESTest : public zvtest::EngineGLTest {
protected:
    void SetUp() override
    {
        // The counters are shared by the whole process and the tests compare them with absolute
        // numbers such as 1 or 3, so whatever an earlier test drew has to be wiped before the body
        // runs.
        EngineGLTest::SetUp();
        TZorvaneContext::ResetDrawCallDiagnostics();
        DrawCallCount = 0;
    }

    void TearDown() override
    {
        // As a member of this derived fixture the material would otherwise live until the fixture
        // object is destroyed, which is after the base class has torn down. Resetting it here
        // makes it go first.
        FMaterial.reset();
        // A global switch that one test turns on. It is put back here rather than in that test, so
        // the switch does not leak into later tests when the body ends early.
        DesignTimeMode = false;
        EngineGLTest::TearDown();
    }

    // A texture context of the registered class (render-target texture of that size).
    TContextOpenGLWindows* MakeContext(std::int32_t AWidth, std::int32_t AHeight, bool ADepthStencil = true)
    {
        // The render-target style has to be set before the context is made from the texture,
        // because the context takes this texture as its colour target.
        fmx::TTexture* texture = NewTexture(AWidth, AHeight);
        texture->SetStyle({fmx::TTextureStyle::RenderTarget});
        // FContexts owns the context and the caller gets a plain pointer into it. Popping the
        // entry destroys the context, which the read-back test does on purpose with a second,
        // small one.
        FContexts.push_back(fmx::TContextManager::CreateFromTexture(texture, fmx::TMultisample::None, ADepthStencil));
        // The result is null if the registered context class makes something that is not a
        // TContextOpenGLWindows. A class derived from it passes, which the tests with their own
        // context class depend on.
        return dynamic_cast<TContextOpenGLWindows*>(FContexts.back().get());
    }

    fmx::TMaterial* Material(bool AInstanced = false)
    {
        // A second call destroys the material of the first, so a test that needs two at once has
        // to own the other one itself, as the test with the red and the green material does.
        FMaterial = zvtest::MakeColorMaterial(AInstanced);
        return FMaterial.get();
    }

    // Draws in a scene of AContext after clearing it; what the batch raises comes out.
    template <typename TDraw>
    void Scene(TZorvaneContext* AContext, TDraw&& ADraw)
    {
        // A failed assertion leaves just this function: the drawing is skipped, but the test body
        // that called Scene carries on.
        ASSERT_TRUE(AContext->BeginSceneRendering());
        try {
            AContext->Clear(ColorAndDepth, ClearColor, 1.0f, 0);
            ADraw();
        } catch (...) {
            // The scene is closed on the failing path too, and then the exception goes on
            // unchanged. Without this the context would stay inside a scene, and the checks a test
            // makes after a failed draw would see the state of an unfinished one.
            AContext->EndSceneRendering();
            throw;
        }
        AContext->EndSceneRendering();
    }

    // The message of what a scene raised ("" when it raised nothing).
    template <typename TDraw>
    std::string SceneFailure(TZorvaneContext* AContext, TDraw&& ADraw)
    {
        try {
            Scene(AContext, std::forward<TDraw>(ADraw));
        } catch (const fmx::Exception& failure) {
            // Exceptions that do not derive from fmx::Exception are not turned into text here;
            // they pass through and fail the test.
            return failure.Message();
        }
        return {};
    }

    // A batch failure reaches the caller with the batch's prefix; none expected for a null text.
    static void ExpectBatchFailure(const std::string& AMessage, const char* AExpected)
    {
        // Both branches compare, so a case without an expected error also fails when the batch
        // raised something: SceneFailure then returns a text instead of the empty string.
        if (AExpected)
            EXPECT_EQ(AMessage,
                      std::string("Exception in TZorvaneContextOpenGLES.DoDrawPrimitivesBatch(): ") + AExpected);
        else
            EXPECT_EQ(AMessage, "");
    }

    std::unique_ptr<fmx::TBitmap> Frame(TZorvaneContext* AContext)
    {
        // The bitmap gets exactly the size of the context because a read-back into another size
        // writes nothing and merely logs the mismatch.
        auto bitmap = std::make_unique<fmx::TBitmap>(AContext->Width(), AContext->Height());
        AContext->CopyToBitmap(bitmap.get(), fmx::TRect(0, 0, AContext->Width(), AContext->Height()));
        return bitmap;
    }

    // Holds the material of the current test between Material or a direct assignment and TearDown;
    // contexts and draws get the bare pointer.
    std::unique_ptr<fmx::TMaterial> FMaterial;
};

bool AttributeEnabled(GLuint ALocation)
{
    // Asks the GL itself instead of the backend's own bookkeeping, so an array that the backend
    // believes to be off but is still enabled gets noticed.
    GLint enabled = 0;
    glGetVertexAttribiv(ALocation, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    return enabled != 0;
}

} // namespace

// ---- frame buffers of texture contexts ----------------------------------------------------------

TEST_F(GLESTest, TextureContextGetsItsFrameBuffers)
{
    // Both contexts stay alive until the teardown, since MakeContext stores them, so the second
    // set of frame buffers is made while the first still exists.
    for (bool depth : {true, false}) {
        SCOPED_TRACE(depth ? "with depth" : "without depth");
        TContextOpenGLWindows* context = MakeContext(256, 256, depth);
        TFrameBufferObject* frame = context->DefaultFrameBuf();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->GetTextureByRenderTarget(TRenderTarget::Color_0), context->Texture());
        EXPECT_EQ(frame->DepthBuf() != 0, depth);
        // The completeness check needs the frame buffer bound. The previous binding is saved and
        // put back, and the check between is a non-fatal one, so the restore runs even when it
        // fails.
        GLint previous = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_FRAMEBUFFER, frame->Handle());
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        // The translucent buffer exists from the start but has no texture attached yet. No
        // multisample buffer is expected because MakeContext asks for TMultisample::None.
        ASSERT_NE(context->TranslucentBuf(), nullptr);
        EXPECT_EQ(context->TranslucentBuf()->Textures()->Count(), 0);
        EXPECT_EQ(context->DefaultMSFrameBuf(), nullptr);
    }
}

TEST_F(GLESTest, WindowContextGetsNoFrameBuffers)
{
    // Held by a local variable and not by FContexts, so this context is gone at the end of the
    // test body, before TearDown runs. The size comes from the arguments, as there is no window
    // handle to ask.
    fmx::TContext3DPtr window = fmx::TContextManager::CreateFromWindow(nullptr, 64, 48, fmx::TMultisample::None, true);
    auto* context = dynamic_cast<TContextOpenGLWindows*>(window.get());
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->DefaultFrameBuf(), nullptr);
    EXPECT_EQ(context->TranslucentBuf(), nullptr);
    EXPECT_EQ(context->Width(), 64);
}

// ---- render states -----------------------------------------------------------------------------

struct StateCase {
    // Also becomes the suffix of the test's name through the lambda at the instantiation.
    // GoogleTest takes just letters, digits and underscores there and wants each name once per
    // suite.
    const char* Name;
    fmx::TContextStates States;
    // Pairs of a capability and whether glIsEnabled should report it. A capability that is not
    // listed is not checked.
    std::vector<std::pair<GLenum, bool>> Enabled;
    // An empty optional, here and in the two fields below, means that the case says nothing about
    // the setting, so the test skips the query.
    std::optional<GLint> CullFace = std::nullopt;
    std::optional<bool> DepthMask = std::nullopt;
    std::optional<bool> ColorMask = std::nullopt;
};

// Lets GoogleTest print a failing parameter by its name; without an operator it would print the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& AStream, const StateCase& ACase)
{
    return AStream << ACase.Name;
}

class GLESStateTest : public GLESTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(GLESStateTest, SetsTheGLState)
{
    using S = fmx::TContextState;
    TContextOpenGLWindows* context = MakeContext(8, 8);
    // From the opposite of every state the case names.
    context->SetContextStates({S::csZTestOn, S::csZWriteOff, S::csAlphaBlendOff, S::csStencilOn, S::csColorWriteOff,
                               S::csScissorOn, S::csAllFace});
    // The contradicting states of a case arrive together in one call. OffWinsOverOn and
    // FrontFaceWinsOverBackFace therefore test the precedence inside one set and not the order of
    // two calls.
    context->SetContextStates(GetParam().States);
    for (const auto& [capability, enabled] : GetParam().Enabled)
        EXPECT_EQ(glIsEnabled(capability) == GL_TRUE, enabled) << "capability 0x" << std::hex << capability;
    // Checked for each case that ends up with the depth test on, not just the one named after it.
    // GL_LEQUAL lets a later draw at the same depth replace the earlier one.
    if (glIsEnabled(GL_DEPTH_TEST)) {
        GLint function = 0;
        glGetIntegerv(GL_DEPTH_FUNC, &function);
        EXPECT_EQ(function, GL_LEQUAL);
    }
    // Front faces are those wound clockwise, and the cull mode names the side that is dropped:
    // csFrontFace keeps the front and so expects GL_BACK, while csBackFace expects GL_FRONT.
    if (GetParam().CullFace) {
        GLint mode = 0, front = 0;
        glGetIntegerv(GL_CULL_FACE_MODE, &mode);
        glGetIntegerv(GL_FRONT_FACE, &front);
        EXPECT_EQ(mode, *GetParam().CullFace);
        EXPECT_EQ(front, GL_CW);
    }
    if (GetParam().DepthMask) {
        GLboolean mask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        EXPECT_EQ(mask == GL_TRUE, *GetParam().DepthMask);
    }
    if (GetParam().ColorMask) {
        // The colour write mask has one flag per channel and glGetBooleanv writes four values for
        // it, so a smaller array would be overrun.
        GLboolean mask[4] = {};
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        for (GLboolean channel : mask)
            EXPECT_EQ(channel == GL_TRUE, *GetParam().ColorMask);
    }
}

// The values after the capability list are positional: cull face, depth mask, colour mask. A case
// that sets the masks but not the cull face has to fill the first place with std::nullopt,
// otherwise its true would land in the wrong optional.
INSTANTIATE_TEST_SUITE_P(
    States, GLESStateTest,
    ::testing::Values(
        StateCase{"OnStates",
                  {fmx::TContextState::csZTestOff, fmx::TContextState::csZWriteOn, fmx::TContextState::csAlphaBlendOn,
                   fmx::TContextState::csStencilOff, fmx::TContextState::csColorWriteOn,
                   fmx::TContextState::csScissorOff},
                  {{GL_DEPTH_TEST, false}, {GL_BLEND, true}, {GL_STENCIL_TEST, false}, {GL_SCISSOR_TEST, false}},
                  std::nullopt,
                  true,
                  true},
        StateCase{"OffWinsOverOn",
                  {fmx::TContextState::csZTestOn, fmx::TContextState::csZTestOff, fmx::TContextState::csZWriteOn,
                   fmx::TContextState::csZWriteOff, fmx::TContextState::csStencilOn, fmx::TContextState::csStencilOff,
                   fmx::TContextState::csScissorOn, fmx::TContextState::csScissorOff,
                   fmx::TContextState::csColorWriteOn, fmx::TContextState::csColorWriteOff},
                  {{GL_DEPTH_TEST, false}, {GL_STENCIL_TEST, false}, {GL_SCISSOR_TEST, false}},
                  std::nullopt,
                  false,
                  false},
        StateCase{"ZTestOnIsLessOrEqual", {fmx::TContextState::csZTestOn}, {{GL_DEPTH_TEST, true}}},
        StateCase{"FrontFaceWinsOverBackFace",
                  {fmx::TContextState::csFrontFace, fmx::TContextState::csBackFace},
                  {{GL_CULL_FACE, true}},
                  GL_BACK},
        StateCase{"BackFaceCullsFront", {fmx::TContextState::csBackFace}, {{GL_CULL_FACE, true}}, GL_FRONT},
        StateCase{"AllFaceDrawsBoth", {fmx::TContextState::csAllFace}, {{GL_CULL_FACE, false}}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Walks through the setters that change one thing at a time and asks the GL after each call, on
// one context, so each block starts from what the previous one left.
TEST_F(GLESTest, SingleStatesStencilOffsetShadingSmoothingAndPoints)
{
    TContextOpenGLWindows* context = MakeContext(8, 8);
    context->SetContextState(fmx::TContextState::csZTestOn);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    context->SetContextState(fmx::TContextState::csZTestOff);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));

    context->SetStencilFunc(fmx::TStencilFunc::Gequal, 3, 0xFF);
    EXPECT_EQ(Integer(GL_STENCIL_FUNC), GL_GEQUAL);
    EXPECT_EQ(Integer(GL_STENCIL_REF), 3);
    // The three operations stand for stencil failure, depth failure and depth pass in that order.
    // They are all different, so two swapped arguments would show up in the checks below.
    context->SetStencilOp(fmx::TStencilOp::Keep, fmx::TStencilOp::Replace, fmx::TStencilOp::Invert);
    EXPECT_EQ(Integer(GL_STENCIL_FAIL), GL_KEEP);
    EXPECT_EQ(Integer(GL_STENCIL_PASS_DEPTH_FAIL), GL_REPLACE);
    EXPECT_EQ(Integer(GL_STENCIL_PASS_DEPTH_PASS), GL_INVERT);

    // Factor and units get different values for the same reason, and both are exact in a float,
    // which allows an exact comparison.
    context->SetPolygonOffsetFill(TPolygonOffsetFill::pofOffsetFillOn, 2.0f, 3.0f);
    GLfloat factor = 0, units = 0;
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
    EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    EXPECT_EQ(factor, 2.0f);
    EXPECT_EQ(units, 3.0f);
    context->SetPolygonOffsetFill(TPolygonOffsetFill::pofOffsetFillOff, 0, 0);
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));

    context->SetFlatShading();
    EXPECT_EQ(Integer(GL_SHADE_MODEL), GL_FLAT);
    context->SetSmoothShading();
    EXPECT_EQ(Integer(GL_SHADE_MODEL), GL_SMOOTH);

    // One target is named, so lines have to come on while points stay off. The default-made
    // setting further down names no target and has to switch the lines off again.
    context->SetSmoothMode(TSmoothSetting{TSmoothTargets{stLines}});
    EXPECT_TRUE(glIsEnabled(GL_LINE_SMOOTH));
    EXPECT_FALSE(glIsEnabled(GL_POINT_SMOOTH));
    EXPECT_EQ(context->SmoothTargets(), TSmoothTargets{stLines});
    context->SetSmoothMode(TSmoothSetting{});
    EXPECT_FALSE(glIsEnabled(GL_LINE_SMOOTH));

    // Switching the sprites on also sets the largest point size and puts the origin of the sprite
    // coordinates at the lower left; both are read back before the sprites go off again.
    context->SetPointSprites(true);
    EXPECT_TRUE(glIsEnabled(GL_POINT_SPRITE));
    GLfloat maxSize = 0;
    glGetFloatv(GL_POINT_SIZE_MAX, &maxSize);
    EXPECT_EQ(maxSize, 512.0f);
    EXPECT_EQ(Integer(GL_POINT_SPRITE_COORD_ORIGIN), GL_LOWER_LEFT);
    context->SetPointSprites(false);
    EXPECT_FALSE(glIsEnabled(GL_POINT_SPRITE));
    // The GL context belongs to the whole test process. Point size from programs, line smoothing
    // and the stencil settings go back to the GL's defaults here so that later tests do not
    // inherit them.
    glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    glDisable(GL_LINE_SMOOTH);
    glStencilFunc(GL_ALWAYS, 0, 0xFFFFFFFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
}

// ---- blending -----------------------------------------------------------------------------------

TEST_F(GLESTest, BlendingPerDrawBuffer)
{
    // The indices below depend on this count: 3 and 5 lie inside the range 0 to 7, and 8 is the
    // first one past it. With another count the checks would mean something else, so the test
    // stops here.
    ASSERT_EQ(MaxDrawBufferCount, 8) << "llvmpipe offers eight draw buffers";
    TContextOpenGLWindows* context = MakeContext(8, 8);
    // The colour factors differ from the alpha factors: source alpha and one for the colours, zero
    // and one for alpha. A mix-up of the two halves would be seen in the queries that follow.
    const TBlendSetting additive = TBlendSetting::Create(true, befAdd, bfSrcAlpha, bfOne, bfZero, bfOne);
    context->SetBlendingByIndex(3, additive);
    EXPECT_TRUE(glIsEnabledi(GL_BLEND, 3));
    GLint value = 0;
    glGetIntegeri_v(GL_BLEND_SRC_RGB, 3, &value);
    EXPECT_EQ(value, GL_SRC_ALPHA);
    glGetIntegeri_v(GL_BLEND_DST_RGB, 3, &value);
    EXPECT_EQ(value, GL_ONE);
    glGetIntegeri_v(GL_BLEND_SRC_ALPHA, 3, &value);
    EXPECT_EQ(value, GL_ZERO);
    EXPECT_EQ(context->GetBlendingByIndex(3), additive);
    // The neighbouring draw buffer has to stay unblended; a setter that fell back to the
    // non-indexed glEnable would have switched on blending for all of them.
    EXPECT_FALSE(glIsEnabledi(GL_BLEND, 2));

    // Past the driver's draw buffers only a disabled setting is recorded.
    context->SetBlendingByIndex(8, additive);
    EXPECT_EQ(context->GetBlendings()[8], TBlendSetting::Create(false));

    // Switches all eight buffers to the context's own default blending, which also replaces the
    // additive setting at index 3. The destination factor is sampled at index 5, a buffer this
    // test has not touched by itself.
    context->EnableBlendingBuffers();
    for (GLuint i = 0; i < 8; ++i)
        EXPECT_TRUE(glIsEnabledi(GL_BLEND, i)) << "draw buffer " << i;
    glGetIntegeri_v(GL_BLEND_DST_RGB, 5, &value);
    EXPECT_EQ(value, GL_ONE_MINUS_SRC_COLOR);

    context->DisableBlendingBuffers();
    for (GLuint i = 0; i < 8; ++i)
        EXPECT_FALSE(glIsEnabledi(GL_BLEND, i)) << "draw buffer " << i;

    // The queries without an index report draw buffer 0, and so does entry 0 of the recorded
    // settings; together they show that the GL and the record agree.
    context->SetGlobalBlending(TBlendSetting::CreateForFMX());
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    glGetIntegerv(GL_BLEND_DST_ALPHA, &value);
    EXPECT_EQ(value, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(context->GetBlendings()[0], TBlendSetting::CreateForFMX());
}

// ---- clearing -----------------------------------------------------------------------------------

TEST_F(GLESTest, ClearKeepsTheDepthMaskItFound)
{
    TContextOpenGLWindows* context = MakeContext(4, 4);
    ASSERT_TRUE(context->BeginSceneRendering());
    // glClear obeys the depth mask, so with depth writes off a plain clear would leave the depth
    // buffer alone. The context has to force the mask on for the clear and then give back what it
    // found.
    context->SetContextState(fmx::TContextState::csZWriteOff);
    context->Clear(ColorAndDepth, Red, 0.25f, 0);
    GLfloat depth = 0;
    // Reads from the frame buffer that is bound at that moment, so this has to happen inside the
    // scene. The tolerance allows for the rounding of a depth buffer that does not store 0.25 as a
    // float.
    glReadPixels(1, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_NEAR(depth, 0.25f, 1e-4f);
    GLboolean mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_FALSE);

    // The second entry point gets another depth, 0.75 instead of 0.25, so a ClearEx that did
    // nothing could not pass on the value left by Clear.
    context->ClearEx(ColorAndDepth, Red, 0.75f, 0);
    glReadPixels(1, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_NEAR(depth, 0.75f, 1e-4f);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_FALSE);
    context->EndSceneRendering();
    EXPECT_EQ(BitmapPixel(*Frame(context), 2, 2), Red);
}

// An error an earlier call left in the GL: a clear reports it but first gives back the depth
// mask it forced on; a texture is still made (the error only goes to the log).
TEST_F(GLESTest, EarlierGLErrorLeavesNoDepthWritesAndStillMakesTextures)
{
    TContextOpenGLWindows* context = MakeContext(4, 4);
    ASSERT_TRUE(context->BeginSceneRendering());
    context->SetContextState(fmx::TContextState::csZWriteOff);
    glEnable(0xFFFF); // GL_INVALID_ENUM
    try {
        context->Clear(ColorAndDepth, Red, 0.25f, 0);
        // A non-fatal failure, so the scene is still closed below. ASSERT_THROW would leave the
        // test in the middle of the scene.
        ADD_FAILURE() << "the error went unreported";
    } catch (const fmx::EContext3DException& error) {
        // 1280 is GL_INVALID_ENUM in decimal, the error planted above. The text is compared whole,
        // including the name of the method that found the error.
        EXPECT_EQ(error.Message(), "Fehler im Kontext: Methode='DoClear (Error = 1280)'.");
    }
    GLboolean mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_FALSE);
    context->EndSceneRendering();

    // The error has to be planted again, because glGetError clears the flag it returns and the
    // failed clear has already fetched the first one.
    glEnable(0xFFFF);
    zvtest::TLogCapture log;
    fmx::TTexture texture;
    texture.SetSize(2, 2);
    texture.Initialize();
    EXPECT_NE(texture.Handle(), 0u);
    EXPECT_TRUE(glIsTexture(static_cast<GLuint>(texture.Handle())));
    EXPECT_TRUE(log.Contains("TZorvaneContextOpenGLES.DoInitializeTexture: earlier GL error 1280 ignored"));
    // The stale error was fetched while the texture was made, so it does not surface in whatever
    // checks the GL next.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// ---- read-back ----------------------------------------------------------------------------------

// Straight into the bitmap where the driver turns the rows (no buffer made), and through the
// shared buffer otherwise: the same picture.
TEST_F(GLESTest, ReadBackTurnsTheFrameTopDown)
{
    TContextOpenGLWindows* context = MakeContext(1280, 720);
    ASSERT_TRUE(context->BeginSceneRendering());
    context->Clear(ColorAndDepth, 0xFF0000FF, 1.0f, 0);
    // GL's top rows (y from the bottom) get a second colour.
    glEnable(GL_SCISSOR_TEST);
    // glScissor counts from the bottom: rows 710 to 719 are the uppermost ten, which have to come
    // back as rows 0 to 9 of the bitmap. glClear obeys the scissor box, so the rest stays blue.
    glScissor(0, 710, 1280, 10);
    context->Clear({fmx::TClearTarget::Color}, 0xFF00FF00, 1.0f, 0);
    glDisable(GL_SCISSOR_TEST);
    context->EndSceneRendering();

    fmx::TBitmap bitmap(1280, 720);
    fmx::TBitmapData data;
    ASSERT_TRUE(bitmap.Map(fmx::TMapAccess::Read, data));
    // 1280 pixels of 4 bytes make 5120, so the bitmap's rows follow each other without padding and
    // have the same layout as the rows of the frame.
    ASSERT_EQ(data.Pitch, 5120);
    bitmap.Unmap(data);
    // Samples both sides of the colour change, rows 9 and 10, as well as the outer rows. A picture
    // that was not turned would show blue at row 0, and one shifted by a row would fail at the
    // change. The label tells which of the two paths went wrong.
    const auto expectPicture = [&](const char* APath) {
        EXPECT_EQ(BitmapPixel(bitmap, 0, 0), 0xFF00FF00u) << APath;
        EXPECT_EQ(BitmapPixel(bitmap, 1279, 9), 0xFF00FF00u) << APath;
        EXPECT_EQ(BitmapPixel(bitmap, 0, 10), 0xFF0000FFu) << APath;
        EXPECT_EQ(BitmapPixel(bitmap, 1279, 719), 0xFF0000FFu) << APath;
    };
    // A running count of the whole process, so the test works with differences to this starting
    // value.
    std::int64_t allocations = ReadBackBufferAllocations();
    if (DirectReadBack()) {
        context->CopyToBitmap(&bitmap, fmx::TRect(0, 0, 1280, 720));
        expectPicture("direct");
        EXPECT_EQ(ReadBackBufferAllocations(), allocations);
        // Wipes the picture of the direct path. Otherwise a buffered copy that wrote nothing would
        // still find the right pixels.
        bitmap.Clear(0);
    }

    AllowDirectReadBack(false);
    // The permission is global. The guard turns it back on however the test leaves this scope,
    // also after a failed check.
    const fmx::TFinally allowAgain([] { AllowDirectReadBack(true); });
    EXPECT_FALSE(DirectReadBack());
    context->CopyToBitmap(&bitmap, fmx::TRect(0, 0, 1280, 720));
    expectPicture("buffered");
    // One buffer per frame size, made again after a context went.
    context->CopyToBitmap(&bitmap, fmx::TRect(0, 0, 1280, 720));
    // Two copies were made but one buffer: the first allocated it and the second found one of the
    // right size. It holds 1280 * 720 * 4 = 3686400 bytes.
    EXPECT_EQ(ReadBackBufferAllocations(), allocations + 1);
    EXPECT_EQ(ReadBackBufferSize(), 1280 * 720 * 4);
    MakeContext(4, 4);
    // Destroys the small context just made and not the large one, which sits before it in the
    // list. Losing any context drops the shared buffer, so the next copy has to allocate again and
    // the count reaches two above the start.
    FContexts.pop_back();
    EXPECT_EQ(ReadBackBufferSize(), 0);
    context->CopyToBitmap(&bitmap, fmx::TRect(0, 0, 1280, 720));
    EXPECT_EQ(ReadBackBufferAllocations(), allocations + 2);
}

TEST_F(GLESTest, ReadBackOfAnotherSizeOnlyLogs)
{
    TContextOpenGLWindows* context = MakeContext(1280, 720);
    // One column narrower than the frame, while the rectangle passed below still covers the whole
    // frame.
    fmx::TBitmap narrow(1279, 720);
    fmx::TBitmapData data;
    ASSERT_TRUE(narrow.Map(fmx::TMapAccess::Write, data));
    // Fills the bitmap with a recognisable pattern, so that even a partial copy would be visible
    // at the corners checked at the end. Unmapping has to come before the copy, which needs the
    // bitmap for itself.
    std::memset(data.Data, 0x5A, data.Size);
    narrow.Unmap(data);

    zvtest::TLogCapture log;
    context->CopyToBitmap(&narrow, fmx::TRect(0, 0, 1280, 720));
    // The whole list of lines is compared, so a second message or a GL error in the log fails the
    // test as well.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "TZorvaneContextOpenGLES.DoCopyToBits: context default framebuffer size is not equal "
                               "to destination render size: width=1280<>1279, height=720<>720"}));
    EXPECT_EQ(BitmapPixel(narrow, 0, 0), 0x5A5A5A5Au);
    EXPECT_EQ(BitmapPixel(narrow, 1278, 719), 0x5A5A5A5Au);
}

namespace {

// A context whose read-back into memory a test calls directly, as a caller other than the
// bitmap copy (which always hands over whole bitmap rows) may.
class TReadBackContext : public TContextOpenGLWindows {
public:
    using TContextOpenGLWindows::DoCopyToBits;
};

// Once registered, this class makes CreateFromTexture produce TReadBackContext objects. That is
// what allows the tests to cast the pointer from MakeContext down to that type.
class TReadBackContextClass : public zvtest::EngineContextClass {
protected:
    fmx::TContext3D* NewInstance() const override { return new TReadBackContext(); }
};

} // namespace

TEST_F(GLESTest, ReadBackIntoMemoryWritesWholeRowsAtThePitchOnly)
{
    // Static, because its address is handed to the context manager and has to stay valid after
    // this test has returned.
    static const TReadBackContextClass readBackClass;
    fmx::TContextManager::RegisterContextClass(&readBackClass);
    // The static_cast is right just because the class registered one line above makes these
    // objects, so the registration has to come first.
    auto* context = static_cast<TReadBackContext*>(MakeContext(2, 3));
    ASSERT_TRUE(context->BeginSceneRendering());
    context->Clear(ColorAndDepth, 0xFF0000FF, 1.0f, 0);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 2, 2, 1); // GL's top row
    context->Clear({fmx::TClearTarget::Color}, 0xFF00FF00, 1.0f, 0);
    glDisable(GL_SCISSOR_TEST);
    context->EndSceneRendering();
    const fmx::TRect frame(0, 0, 2, 3);
    constexpr std::uint32_t Untouched = 0x5A5A5A5A;

    // Rows of three pixels for a frame two pixels wide: each row lands at its pitch, the
    // padding stays as it was.
    std::vector<std::uint32_t> padded(9, Untouched);
    // A pitch of 12 bytes is three pixels of 4 bytes, and three rows of them fill the nine
    // elements exactly. The expected list starts with the green row, the frame's top one, and has
    // the untouched pattern at each third place.
    context->DoCopyToBits(padded.data(), 12, frame);
    EXPECT_EQ(padded, (std::vector<std::uint32_t>{0xFF00FF00, 0xFF00FF00, Untouched, 0xFF0000FF, 0xFF0000FF, Untouched,
                                                  0xFF0000FF, 0xFF0000FF, Untouched}));

    // Rows shorter than a frame row, or no memory at all: nothing is written, the reason is logged.
    std::vector<std::uint32_t> narrow(6, Untouched);
    // The capture starts after the good copy, so the list below holds nothing but the two
    // refusals, in the order of the calls.
    zvtest::TLogCapture log;
    // A frame row needs 2 * 4 = 8 bytes and the pitch offers 4. The memory itself would be large
    // enough, which shows that the pitch alone decides.
    context->DoCopyToBits(narrow.data(), 4, frame);
    // The pitch is valid here, so the refusal can come just from the null pointer.
    context->DoCopyToBits(nullptr, 8, frame);
    EXPECT_EQ(narrow, std::vector<std::uint32_t>(6, Untouched));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  "TZorvaneContextOpenGLES.DoCopyToBits: destination pitch 4 is too small for 8 bytes a row",
                  "TZorvaneContextOpenGLES.DoCopyToBits: no destination memory for the frame"}));
}

// ---- the draw batch: client memory ------------------------------------------------------------

TEST_F(GLESTest, DrawsFromClientMemoryAndLeavesNoArraysOn)
{
    TContextOpenGLWindows* context = MakeContext(32, 32);
    const auto triangle = HalfTriangle(RGBA(255, 0, 0));
    // Two-byte indices, matching the index size of 2 that is passed to the draw. The size is not
    // derived from the type, so both have to be changed together.
    const std::uint16_t indices[3] = {0, 1, 2};
    fmx::TMaterial* material = Material();
    Scene(context, [&] {
        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, triangle.data(), indices,
                                zvtest::ColorVertexDeclaration(), sizeof(TColorVertex), 3, 2, 3, material, 1.0f);
    });
    // Absolute values, which hold because SetUp zeroed the counters. One plain draw counts as one
    // instance, and the vertex and index counts are those passed to the draw.
    EXPECT_EQ(DrawCallCount.load(), 1);
    EXPECT_EQ(DrawInstanceCount.load(), 1);
    EXPECT_EQ(DrawVertexCount.load(), 3);
    EXPECT_EQ(DrawIndexCount.load(), 3);
    // Sixteen is the smallest number of attribute locations that OpenGL requires of a driver, so
    // the loop stays within the valid range. The check runs after the scene, whose end is what
    // switches the arrays off.
    for (GLuint location = 0; location < 16; ++location)
        EXPECT_FALSE(AttributeEnabled(location)) << "attribute " << location;
    const auto frame = Frame(context);
    EXPECT_EQ(BitmapPixel(*frame, Inside, 31 - Inside), Red);
    EXPECT_EQ(BitmapPixel(*frame, 31 - Inside, Inside), 0xFF202020u);
    EXPECT_TRUE(zvtest::MatchesReference(*frame, "HalfTriangle32"));
}

// Inside a scene a batch leaves its arrays on for the next one, which switches off those it
// does not feed; the scene's end switches off the rest.
TEST_F(GLESTest, ArraysStayOnInASceneOnlyForTheBatchesThatFeedThem)
{
    // The offsets in the declarations follow from this layout: position at 0, colour at 12,
    // texture coordinates at 16, with a stride of 24 bytes. The declaration without coordinates
    // reads the same memory and skips the last 8 bytes of each vertex.
    struct TVertex {
        float X, Y, Z;
        std::uint32_t Color;
        float U, V;
    };
    const TVertex triangle[3] = {
        {-1, -1, 0, RGBA(255, 0, 0), 0, 0}, {1, -1, 0, RGBA(255, 0, 0), 1, 0}, {-1, 1, 0, RGBA(255, 0, 0), 0, 1}};
    const fmx::TVertexDeclaration withTexCoords = {
        {fmx::TVertexFormat::Vertex, 0}, {fmx::TVertexFormat::Color0, 12}, {fmx::TVertexFormat::TexCoord0, 16}};
    const fmx::TVertexDeclaration plain = {{fmx::TVertexFormat::Vertex, 0}, {fmx::TVertexFormat::Color0, 12}};
    TContextOpenGLWindows* context = MakeContext(16, 16);
    fmx::TMaterial* material = Material();
    Scene(context, [&] {
        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, triangle, nullptr, withTexCoords, sizeof(TVertex), 3,
                                2, 0, material, 1.0f);
        // Location 6 is where TexCoord0 arrives, while 0 and 2 take the position and the colour.
        // This is asked between the draws, because the end of the scene would hide the difference.
        EXPECT_TRUE(AttributeEnabled(6));
        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, triangle, nullptr, plain, sizeof(TVertex), 3, 2, 0,
                                material, 1.0f);
        EXPECT_TRUE(AttributeEnabled(0));
        EXPECT_TRUE(AttributeEnabled(2));
        EXPECT_FALSE(AttributeEnabled(6)) << "an array the batch does not feed stayed on";
    });
    for (GLuint location = 0; location < 16; ++location)
        EXPECT_FALSE(AttributeEnabled(location)) << "attribute " << location;
    const auto frame = Frame(context);
    EXPECT_EQ(BitmapPixel(*frame, 2, 13), Red);
    EXPECT_TRUE(zvtest::MatchesReference(*frame, "HalfTriangle16"));
}

TEST_F(GLESTest, LaterElementOfOneLocationWins)
{
    // ColorF0 (green floats) and then Color0 (red bytes) both feed location 2.
    struct TVertex {
        // Position at 0, four colour floats at 12 and the packed colour at 28, which makes 32
        // bytes a vertex. These are the offsets the declaration names.
        float X, Y, Z;
        float R, G, B, A;
        std::uint32_t Color;
    };
    const TVertex triangle[3] = {{-1, -1, 0, 0, 1, 0, 1, RGBA(255, 0, 0)},
                                 {1, -1, 0, 0, 1, 0, 1, RGBA(255, 0, 0)},
                                 {-1, 1, 0, 0, 1, 0, 1, RGBA(255, 0, 0)}};
    const fmx::TVertexDeclaration declaration = {
        {fmx::TVertexFormat::Vertex, 0}, {fmx::TVertexFormat::ColorF0, 12}, {fmx::TVertexFormat::Color0, 28}};
    TContextOpenGLWindows* context = MakeContext(16, 16);
    fmx::TMaterial* material = Material();
    Scene(context, [&] {
        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, triangle, nullptr, declaration, sizeof(TVertex), 3, 2,
                                0, material, 1.0f);
    });
    const auto frame = Frame(context);
    // Red proves that the element standing later in the declaration was used; green would mean
    // that the first one won. Swapping the two lines of the declaration would turn the outcome
    // round.
    EXPECT_EQ(BitmapPixel(*frame, 2, 13), Red);
    EXPECT_TRUE(zvtest::MatchesReference(*frame, "HalfTriangle16"));
}

struct IndexCase {
    const char* Name;
    // Bytes per index as passed to the draw. 2 and 4 are accepted; the cases with 3 and 1 expect
    // the batch to refuse the size.
    std::int32_t IndexSize;
    bool WithIndices;
    // 0 stands for a plain draw, in which SetInstances is not called at all. A larger number takes
    // the instanced path and needs a material made for instances.
    std::int32_t Instances;
    // Whether the triangle is expected in the frame. Kept apart from Error, because four-byte
    // indices without an index array draw nothing and yet raise nothing.
    bool Drawn;
    const char* Error; // nullptr: no error
};

std::ostream& operator<<(std::ostream& AStream, const IndexCase& ACase)
{
    return AStream << ACase.Name;
}

class GLESIndexTest : public GLESTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(GLESIndexTest, DrawsByIndexSize)
{
    const IndexCase& test = GetParam();
    TContextOpenGLWindows* context = MakeContext(16, 16);
    const auto triangle = HalfTriangle(RGBA(255, 0, 0));
    // The same three indices in both widths. A case with an odd size gets the two-byte array too,
    // simply to have a pointer that is not null; the size is what the batch has to object to.
    const std::uint16_t shortIndices[3] = {0, 1, 2};
    const std::uint32_t longIndices[3] = {0, 1, 2};
    const void* indices = !test.WithIndices     ? nullptr
                          : test.IndexSize == 4 ? static_cast<const void*>(longIndices)
                                                : static_cast<const void*>(shortIndices);
    // Every instance in place.
    const std::vector<float> matrices =
        zvtest::Translations(std::vector<std::pair<float, float>>(static_cast<std::size_t>(test.Instances)));
    // The shaders have to fit the kind of draw, so the instanced variant is chosen by the same
    // condition that decides about SetInstances below.
    fmx::TMaterial* material = Material(test.Instances > 0);
    ExpectBatchFailure(SceneFailure(context,
                                    [&] {
                                        if (test.Instances > 0)
                                            context->SetInstances(test.Instances, matrices.data());
                                        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, triangle.data(),
                                                                indices, zvtest::ColorVertexDeclaration(),
                                                                sizeof(TColorVertex), 3, test.IndexSize,
                                                                test.WithIndices ? 3 : 0, material, 1.0f);
                                    }),
                       test.Error);
    // Holds for the failing cases as well: the instances belong to a single draw, whether it
    // succeeded or not.
    EXPECT_EQ(context->InstanceCount(), 0) << "instances outlived the draw";
    const auto frame = Frame(context);
    // Compares two truth values, so the line also checks that a refused or empty draw left the
    // clear colour. The reference picture is chosen by the same flag.
    EXPECT_EQ(BitmapPixel(*frame, 2, 13) == Red, test.Drawn);
    EXPECT_TRUE(zvtest::MatchesReference(*frame, test.Drawn ? "HalfTriangle16" : "Cleared16"));
}

// The text of an error is given without the batch's prefix, which ExpectBatchFailure puts in
// front. The number in brackets tells the two paths apart: the plain draw reports DrawElements(2),
// the instanced one DrawElements(1).
INSTANTIATE_TEST_SUITE_P(
    IndexSizes, GLESIndexTest,
    ::testing::Values(IndexCase{"ShortIndices", 2, true, 0, true, nullptr},
                      IndexCase{"ShortWithoutIndicesDrawsTheArray", 2, false, 0, true, nullptr},
                      IndexCase{"IntIndices", 4, true, 0, true, nullptr},
                      IndexCase{"IntWithoutIndicesDrawsNothing", 4, false, 0, false, nullptr},
                      IndexCase{"OddSize", 3, true, 0, false, "DrawElements(2): invalid index size"},
                      IndexCase{"InstancedShort", 2, true, 1, true, nullptr},
                      IndexCase{"InstancedOddSize", 1, true, 1, false, "DrawElements(1): invalid index size"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(GLESTest, InstancedDrawCountsEveryInstance)
{
    TContextOpenGLWindows* context = MakeContext(32, 32);
    // Three instances of a small square moved along x; one draw call.
    const std::uint32_t white = RGBA(255, 255, 255);
    // A half width of 0.1 is 1.6 pixels on a 32 pixel target. The shifts of -0.5, 0 and 0.5 put
    // the centres at x = 8, 16 and 24, so the squares do not touch and the pixel at x = 12 lies in
    // a gap.
    const TColorVertex square[4] = {
        {-0.1f, -0.1f, 0, white}, {0.1f, -0.1f, 0, white}, {0.1f, 0.1f, 0, white}, {-0.1f, 0.1f, 0, white}};
    const std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    const std::vector<float> matrices = zvtest::Translations({{-0.5f, 0.0f}, {0.0f, 0.0f}, {0.5f, 0.0f}});
    fmx::TMaterial* material = Material(true);
    Scene(context, [&] {
        context->SetInstances(3, matrices.data());
        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, square, indices, zvtest::ColorVertexDeclaration(),
                                sizeof(TColorVertex), 4, 2, 6, material, 1.0f);
    });
    // One call for all copies, while the other counters are multiplied: 3 instances of 4 vertices
    // give 12, and 3 times 6 indices give 18.
    EXPECT_EQ(DrawCallCount.load(), 1);
    EXPECT_EQ(DrawInstanceCount.load(), 3);
    EXPECT_EQ(DrawVertexCount.load(), 12);
    EXPECT_EQ(DrawIndexCount.load(), 18);
    // A divisor of 1 makes the attribute at location 12 step once per instance instead of once per
    // vertex. With 0 the vertices of one square would each take different instance data.
    GLint divisor = 0;
    glGetVertexAttribiv(12, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
    EXPECT_EQ(divisor, 1);
    const auto frame = Frame(context);
    for (int x : {8, 16, 24})
        EXPECT_EQ(BitmapPixel(*frame, x, 16), 0xFFFFFFFFu) << "instance at x " << x;
    EXPECT_EQ(BitmapPixel(*frame, 12, 16), 0xFF202020u);
    EXPECT_TRUE(zvtest::MatchesReference(*frame, "ThreeInstances32"));
}

// ---- the draw batch: mesh buffer objects ------------------------------------------------------

enum class CacheSource { All, VertexAndStatic, CompressedVertex, CompressedAll, Nothing, EmptyVertex, EmptyIndices };

struct CacheCase {
    const char* Name;
    // Decides which buffers of the mesh the test fills before the draw; the switch in the test
    // gives each value its meaning.
    CacheSource Source;
    bool Drawn;
    // Expected text without the batch's prefix, or null when the draw has to pass without an
    // exception. A case can draw nothing and still have null here, as the one without indices
    // does.
    const char* Error;
};

std::ostream& operator<<(std::ostream& AStream, const CacheCase& ACase)
{
    return AStream << ACase.Name;
}

class GLESCacheTest : public GLESTest, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(GLESCacheTest, DrawsFromTheMeshBuffer)
{
    const CacheCase& test = GetParam();
    const auto triangle = HalfTriangle(RGBA(255, 0, 0));
    // Positions alone, packed at 12 bytes a vertex, unlike the 16 byte vertices of the triangle.
    // They describe the same three corners, so all drawn cases share one reference picture.
    const float positions[9] = {-1, -1, 0, 1, -1, 0, -1, 1, 0};
    const std::uint16_t indices[3] = {0, 1, 2};
    // What the static buffer holds when the positions come from elsewhere: the colours are
    // right, the positions are all zero (a triangle drawn from them covers nothing).
    auto colourOnly = triangle;
    // With x and y at zero all corners fall on one point. If the batch took its positions from
    // this buffer the triangle would vanish, so a visible one proves that they came from the other
    // source.
    for (auto& vertex : colourOnly)
        vertex.X = vertex.Y = 0;

    TMeshBufferObject mesh;
    // The mesh serves as its own static buffer, so the data pushed as All on it also provides the
    // colours when the positions come from a separate buffer.
    mesh.SetStaticBuffer(&mesh);
    switch (test.Source) {
    case CacheSource::All: mesh.PushData(TMeshBufferComponent::All, triangle.data(), sizeof triangle); break;
    case CacheSource::VertexAndStatic:
        mesh.PushData(TMeshBufferComponent::Vertex, positions, sizeof positions);
        mesh.PushData(TMeshBufferComponent::All, colourOnly.data(), sizeof colourOnly);
        break;
    case CacheSource::CompressedVertex:
        // The positions exist in compressed form alone, so the draw has to unpack them before it
        // can use them. The colours come from the uncompressed static data.
        mesh.SetCompressed(TMeshBufferComponent::Vertex, TFrameCompression::Compress(positions, sizeof positions));
        mesh.PushData(TMeshBufferComponent::All, colourOnly.data(), sizeof colourOnly);
        break;
    case CacheSource::CompressedAll:
        // Compressed and plain data are both present for the same component. The plain data
        // collapses to a point, so the triangle appears just when the compressed data replaces it.
        mesh.SetCompressed(TMeshBufferComponent::All, TFrameCompression::Compress(triangle.data(), sizeof triangle));
        mesh.PushData(TMeshBufferComponent::All, colourOnly.data(), sizeof colourOnly);
        break;
    // Asking for the component creates it without giving it data. That is a different failure from
    // having no buffer at all, and the two cases expect different messages.
    case CacheSource::EmptyVertex: mesh.GetComponent(TMeshBufferComponent::Vertex); break;
    case CacheSource::Nothing:
    case CacheSource::EmptyIndices: break;
    }
    if (test.Source == CacheSource::EmptyIndices)
        mesh.PushData(TMeshBufferComponent::All, triangle.data(), sizeof triangle);
    else
        mesh.PushData(TMeshBufferComponent::Indices, indices, sizeof indices);

    TContextOpenGLWindows* context = MakeContext(16, 16);
    fmx::TMaterial* material = Material();
    ExpectBatchFailure(SceneFailure(context,
                                    [&] {
                                        // Vertices and indices are passed as null below, so
                                        // anything that is drawn has to come from the mesh. The
                                        // mesh is set for one draw and has to be forgotten after
                                        // it, also when the draw fails.
                                        context->SetCurrentCache(&mesh);
                                        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, nullptr, nullptr,
                                                                zvtest::ColorVertexDeclaration(), sizeof(TColorVertex),
                                                                3, 2, 3, material, 1.0f);
                                    }),
                       test.Error);
    EXPECT_EQ(context->CurrentCache(), nullptr) << "the next draw would use this mesh";
    EXPECT_EQ(DrawCallCount.load(), test.Drawn ? 1 : 0);
    const auto frame = Frame(context);
    EXPECT_EQ(BitmapPixel(*frame, 2, 13) == Red, test.Drawn);
    EXPECT_TRUE(zvtest::MatchesReference(*frame, test.Drawn ? "HalfTriangle16" : "Cleared16"));
    // Starts at -1 so that a query that failed to write would not look like an unbound buffer. A
    // binding left behind would turn the client pointers of the next draw into offsets into that
    // buffer.
    GLint buffer = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    EXPECT_EQ(buffer, 0);
    for (GLuint location = 0; location < 16; ++location)
        EXPECT_FALSE(AttributeEnabled(location)) << "attribute " << location;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, GLESCacheTest,
    ::testing::Values(CacheCase{"WholeVertexBuffer", CacheSource::All, true, nullptr},
                      CacheCase{"PositionBufferAndStaticBuffer", CacheSource::VertexAndStatic, true, nullptr},
                      CacheCase{"CompressedPositions", CacheSource::CompressedVertex, true, nullptr},
                      CacheCase{"CompressedVertexBuffer", CacheSource::CompressedAll, true, nullptr},
                      CacheCase{"NoBuffers", CacheSource::Nothing, false,
                                "cache used, but no meshbuffer object found ..."},
                      CacheCase{"EmptyPositionBuffer", CacheSource::EmptyVertex, false,
                                "failed to draw buffer - buffer object empty"},
                      CacheCase{"NoIndicesDrawsNothing", CacheSource::EmptyIndices, false, nullptr}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---- the default program after a draw ---------------------------------------------------------

// Every draw leaves program 0 as the one to use next. Inside a scene the switch waits until
// something depends on the current program; whatever does sees program 0, as outside a scene.
TEST_F(GLESTest, WhatFollowsADrawSeesTheDefaultProgram)
{
    TContextOpenGLWindows* context = MakeContext(16, 16);
    fmx::TMaterial* material = Material();
    const auto lowerLeft = HalfTriangle(RGBA(255, 0, 0));
    // A small triangle in the upper right corner, clear of the lower left one: its long edge lies
    // at x + y = 1.25. Its vertices are red, so the blue found there can come just from
    // fixed-function drawing.
    const std::array<TColorVertex, 3> upperRight = {
        {{1.0f, 1.0f, 0, RGBA(255, 0, 0)}, {0.25f, 1.0f, 0, RGBA(255, 0, 0)}, {1.0f, 0.25f, 0, RGBA(255, 0, 0)}}};
    const auto draw = [&](const std::array<TColorVertex, 3>& ATriangle, fmx::TMaterial* AMaterial) {
        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, ATriangle.data(), nullptr,
                                zvtest::ColorVertexDeclaration(), sizeof(TColorVertex), 3, 2, 0, AMaterial, 1.0f);
    };
    constexpr std::uint32_t Blue = 0xFF0000FF;
    // Each fixed-function draw stands directly after one that used the material's program, so it
    // sees the wrong program if the postponed switch to 0 is not made in time. The last draw
    // checks that the material's program comes back afterwards.
    Scene(context, [&] {
        draw(lowerLeft, material);
        // Fixed-function drawing: a blue rectangle over the whole target (a program would
        // place and colour it from its own attributes).
        context->DrawScreenRectangle(fmx::TAlphaColorF::Create(Blue));
        draw(lowerLeft, material);
        // Without a material the batch draws fixed-function too: in the current colour (blue),
        // not in the red of the vertices as the material's program would.
        draw(upperRight, nullptr);
        draw(lowerLeft, material);
    });
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0) << "a program outlived the scene";
    const auto frame = Frame(context);
    EXPECT_EQ(BitmapPixel(*frame, 2, 13), Red);
    // This pixel lies above the lower left triangle and outside the small one, so it shows the
    // rectangle alone; (14, 1) lies inside the small triangle.
    EXPECT_EQ(BitmapPixel(*frame, 5, 2), Blue) << "the rectangle";
    EXPECT_EQ(BitmapPixel(*frame, 14, 1), Blue) << "the triangle without a material";
    EXPECT_TRUE(zvtest::MatchesReference(*frame, "DrawsAroundTheDefaultProgram16"));

    // The same after a scene of the framework's own front end.
    ASSERT_TRUE(context->BeginScene());
    draw(lowerLeft, material);
    context->EndScene();
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);

    // A draw outside any scene leaves program 0 current at once.
    context->BindDefaultBuffer();
    draw(lowerLeft, material);
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    context->UnbindDefaultBuffer();
    EXPECT_EQ(current, 0);
}

// Two materials in turn, each also twice in a row: every draw is made with its own material's
// program, whichever was current before it.
TEST_F(GLESTest, MaterialsInTurnDrawWithTheirOwnPrograms)
{
    // Five strips of 4 pixels make 20. In the GL's range from -1 to 1 a strip is 0.4 wide, which
    // the loop below uses as its step.
    TContextOpenGLWindows* context = MakeContext(20, 8);
    fmx::TMaterial* red = Material();
    // Owned by the test itself, because a second call of Material would destroy the red one. Its
    // pixel shader ignores the vertex colour and writes green.
    const auto green = fmx::TMaterial::Create<zvtest::TTestColorMaterial>(
        zvtest::MakeShader("test.vs", fmx::TContextShaderKind::VertexShader, zvtest::SPlainVertexShader),
        zvtest::MakeShader("green.ps", fmx::TContextShaderKind::PixelShader, R"(#version 430
in vec4 v_Color;
out vec4 o_Color;
void main()
{
    o_Color = vec4(0.0, 1.0, 0.0, 1.0);
})"));
    // Five strips of 4 pixels, each a triangle over its strip's lower left.
    const std::array<fmx::TMaterial*, 5> materials = {red, red, green.get(), green.get(), red};
    // The order red, red, green, green, red covers a repeated program, a change and the change
    // back. All vertices are red, so a green strip can come just from the second program.
    Scene(context, [&] {
        for (std::size_t i = 0; i < materials.size(); ++i) {
            const float left = -1.0f + 0.4f * float(i), right = left + 0.4f;
            const std::array<TColorVertex, 3> strip = {{{left, -1.0f, 0, RGBA(255, 0, 0)},
                                                        {right, -1.0f, 0, RGBA(255, 0, 0)},
                                                        {left, 1.0f, 0, RGBA(255, 0, 0)}}};
            context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, strip.data(), nullptr,
                                    zvtest::ColorVertexDeclaration(), sizeof(TColorVertex), 3, 2, 0, materials[i],
                                    1.0f);
        }
    });
    const auto frame = Frame(context);
    // The left column of each strip, in row 6 of 8, lies well inside the strip's triangle, whose
    // left edge is the strip's full height.
    for (std::size_t i = 0; i < materials.size(); ++i)
        EXPECT_EQ(BitmapPixel(*frame, static_cast<std::int32_t>(4 * i), 6), materials[i] == red ? Red : 0xFF00FF00u)
            << "strip " << i;
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}

// ---- the draw batch: layered materials --------------------------------------------------------

namespace {

class TTestMaterialSource : public fmx::TMaterialSource {
public:
    explicit TTestMaterialSource(fmx::TComponent* AOwner) : fmx::TMaterialSource(AOwner) {}

protected:
    // Each call makes a fresh material of the plain, not instanced, kind, the same as the
    // fixture's own material.
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override { return zvtest::MakeColorMaterial(false); }
};

// A layer points at its material source without owning it, so the source has to outlive the draw.
// A null source is allowed and stands for a layer without a material.
class TTestLayer : public IZorvaneLayeredMaterialItem {
public:
    explicit TTestLayer(fmx::TMaterialSource* ASource) : FSource(ASource) {}
    fmx::TMaterialSource* Material() const override { return FSource; }

private:
    fmx::TMaterialSource* FSource;
};

class TTestLayeredMaterial : public IZorvaneLayeredMaterial {
public:
    // The items are handed out as pointers into this vector, so it must not be changed while a
    // draw is using them. The tests fill it before they pass the object to the context.
    std::vector<TTestLayer> Layers;
    std::int32_t GetMaterialsCount() const override { return static_cast<std::int32_t>(Layers.size()); }
    IZorvaneLayeredMaterialItem* GetMaterialItem(fmx::TContext3D*, std::int32_t AIndex) override
    {
        // An index outside the list gives null instead of reading past the vector.
        return AIndex >= 0 && AIndex < GetMaterialsCount() ? &Layers[static_cast<std::size_t>(AIndex)] : nullptr;
    }
};

} // namespace

TEST_F(GLESTest, LayeredMaterialDrawsOnePassPerLayerAndRestoresItsStates)
{
    auto source = fmx::MakeObject<TTestMaterialSource>(nullptr);
    TTestLayeredMaterial layered;
    // One layer that draws and one that does not: together with the base pass this makes two draw
    // calls, where counting layers blindly would give three.
    layered.Layers = {TTestLayer(source.get()), TTestLayer(nullptr)};
    TContextOpenGLWindows* context = MakeContext(16, 16);
    const auto triangle = HalfTriangle(RGBA(255, 0, 0));
    fmx::TMaterial* material = Material();
    const TBlendSetting third = TBlendSetting::Create(true, befAdd, bfSrcAlpha, bfOne);
    Scene(context, [&] {
        // Depth test, blending and the setting of draw buffer 2 are put into a known state first,
        // since the pass for a layer changes states for itself. The checks stand inside the scene,
        // right after the draw, so that nothing the scene's end does can cover up a state that was
        // not restored.
        context->SetContextState(fmx::TContextState::csZTestOn);
        context->SetContextState(fmx::TContextState::csAlphaBlendOff);
        context->SetBlendingByIndex(2, third);
        context->SetCurrentLayeredMaterial(&layered);
        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, triangle.data(), nullptr,
                                zvtest::ColorVertexDeclaration(), sizeof(TColorVertex), 3, 2, 0, material, 1.0f);
        // The base pass and the layer with a material; the layer without one is skipped.
        EXPECT_EQ(DrawCallCount.load(), 2);
        EXPECT_EQ(context->CurrentLayeredMaterial(), nullptr);
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST)) << "the layers' depth-test switch outlived the draw";
        EXPECT_TRUE(context->IsStateActive(fmx::TContextState::csZTestOn));
        EXPECT_TRUE(context->IsStateActive(fmx::TContextState::csAlphaBlendOff));
        EXPECT_EQ(context->GetBlendingByIndex(2), third);
    });
    // The base pass draws unblended: red stays red over the grey clear colour.
    const auto frame = Frame(context);
    EXPECT_EQ(BitmapPixel(*frame, 2, 13), Red);
    EXPECT_TRUE(zvtest::MatchesReference(*frame, "HalfTriangle16"));
}

// One-colour drawing through the context's own program, placed by the model matrix and the
// camera: a filled box under front-face culling hides a smaller one inside it (its near faces are
// the ones kept), a line and a wire box show their colour where they project, and an instanced
// box stands where each instance's matrix puts it. A second frame links nothing more.
TEST_F(GLESTest, OneColourDrawsTakeTheContextsProgramAndItsMatrices)
{
    TContextOpenGLWindows* context = MakeContext(64, 64);
    // The camera stands at z = -8 and looks towards the origin, so the near faces of a box are
    // those with the smaller z. The up vector points to negative y, which makes y grow downwards
    // on the screen.
    context->SetCameraMatrix(fmx::TMatrix3D::CreateLookAtRH({0, 0, -8}, {0, 0, 0}, {0, -1, 0}));
    const fmx::TMatrix3D model = fmx::TMatrix3D::CreateTranslation({0.5f, 0, 0});
    const auto draw = [&] {
        Scene(context, [&] {
            context->SetMatrix(model);
            context->SetContextState(fmx::TContextState::csZTestOn);
            context->SetContextState(fmx::TContextState::csZWriteOn);
            context->SetContextState(fmx::TContextState::csFrontFace);
            // Drawn first and with depth writes on. Its near face lies at z = -1, in front of the
            // small box, whose near face is at -0.25, so green has to lose the depth test. If the
            // far faces were kept instead, at z = 1, the small box would show.
            context->FillCube({0, 0, 0}, {2, 2, 2}, 1, 0xFFFF0000u);
            context->SetContextState(fmx::TContextState::csAllFace);
            context->FillCube({0, 0, 0}, {0.5f, 0.5f, 0.5f}, 1, 0xFF00FF00u);
            context->DrawLine({-2, 2.6f, 0}, {1, 2.6f, 0}, 1, 0xFF0000FFu);
            context->DrawCube({0, 0, 0}, {3, 3, 3}, 1, 0xFFFFFF00u);
            // Instanced, the copies stand where their own matrices put them.
            const fmx::TMatrix3D copies[2] = {fmx::TMatrix3D::CreateTranslation({-2, -2.6f, 0}),
                                              fmx::TMatrix3D::CreateTranslation({2, -2.6f, 0})};
            // The instance matrices place the copies by themselves. The model matrix, set above
            // and shifted by 0.5 in x, must not be added to them, which the last colour checks
            // confirm.
            context->SetInstances(2, copies);
            context->FillCube({0, 0, 0}, {0.6f, 0.6f, 0.6f}, 1, 0xFF00FFFFu);
        });
    };
    draw();
    const auto frame = Frame(context);
    // Turns a point in space into the pixel it is drawn on, using the camera still set in the
    // context. This keeps the checks independent of the projection's numbers.
    const auto world = [&](const fmx::TPoint3D& APoint) {
        const fmx::TPointF p = context->WorldToScreen(fmx::TProjection::Camera, APoint);
        return BitmapPixel(*frame, static_cast<int>(p.X), static_cast<int>(p.Y));
    };
    // For what was drawn under the model matrix; the instanced copies are looked up through world
    // instead, without the shift.
    const auto at = [&](const fmx::TPoint3D& APoint) { return world(APoint * model); };
    EXPECT_EQ(at({0, 0, 0}), 0xFFFF0000u) << "the box's near faces";
    EXPECT_EQ(at({-0.5f, 2.6f, 0}), 0xFF0000FFu) << "the line";
    EXPECT_EQ(at({0, 1.5f, -1.5f}), 0xFFFFFF00u) << "the wire box's near edge";
    // Inside the near face of the wire box but beside the filled box, so a wire box drawn with
    // filled faces would be noticed here.
    EXPECT_EQ(at({1.3f, 0, -1.5f}), ClearColor) << "between the wire box's edges";
    EXPECT_EQ(world({-2, -2.6f, 0}), 0xFF00FFFFu) << "the first copy";
    EXPECT_EQ(world({2, -2.6f, 0}), 0xFF00FFFFu) << "the second copy";
    EXPECT_EQ(at({0, -2.6f, 0}), ClearColor) << "no copy at the model matrix";

    // The first frame has already made the programs it needs. The counts have to stay the same
    // over the second frame, both for linking and for loading from the cache.
    const TProgramCacheCounters before = ProgramCacheCounters();
    draw();
    EXPECT_EQ(ProgramCacheCounters().Linked, before.Linked);
    EXPECT_EQ(ProgramCacheCounters().Loaded, before.Loaded);
}

TEST_F(GLESTest, FailedOrEmptyDrawLeavesNothingForTheNextDraw)
{
    TTestLayeredMaterial layered;
    layered.Layers = {TTestLayer(nullptr)};
    TMeshBufferObject mesh; // no buffers: the batch fails
    TContextOpenGLWindows* context = MakeContext(16, 16);
    fmx::TMaterial* material = Material();
    // Two instances without a shift. If they leaked into a later draw nothing would move, but the
    // counters and InstanceCount would give it away.
    const std::vector<float> identity = zvtest::Translations({{0.0f, 0.0f}, {0.0f, 0.0f}});
    // Everything that is meant for one draw is set at once: layers, mesh and instances. The mesh
    // has no buffers, so the batch fails and has to let go of all three on its way out. Scene
    // closes the scene and passes the exception on.
    EXPECT_THROW(Scene(context,
                       [&] {
                           context->SetContextState(fmx::TContextState::csZTestOn);
                           context->SetCurrentLayeredMaterial(&layered);
                           context->SetCurrentCache(&mesh);
                           context->SetInstances(2, identity.data());
                           context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, nullptr, nullptr,
                                                   zvtest::ColorVertexDeclaration(), sizeof(TColorVertex), 3, 2, 3,
                                                   material, 1.0f);
                       }),
                 fmx::Exception);
    EXPECT_EQ(context->CurrentLayeredMaterial(), nullptr);
    EXPECT_EQ(context->CurrentCache(), nullptr);
    EXPECT_EQ(context->InstanceCount(), 0);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));

    // A draw with no vertices draws nothing; the layers and instances it was given do not
    // pass on to the next draw, which draws once.
    const auto triangle = HalfTriangle(RGBA(255, 0, 0));
    auto source = fmx::MakeObject<TTestMaterialSource>(nullptr);
    TTestLayeredMaterial drawnLayer;
    drawnLayer.Layers = {TTestLayer(source.get())};
    Scene(context, [&] {
        context->SetCurrentLayeredMaterial(&drawnLayer);
        context->SetInstances(2, identity.data());
        // Zero vertices is not an error. The draw returns without doing anything, yet it uses up
        // the layers and instances like any other draw.
        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, nullptr, nullptr, zvtest::ColorVertexDeclaration(),
                                sizeof(TColorVertex), 0, 2, 0, material, 1.0f);
        EXPECT_EQ(context->CurrentLayeredMaterial(), nullptr);
        EXPECT_EQ(context->InstanceCount(), 0);
        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, triangle.data(), nullptr,
                                zvtest::ColorVertexDeclaration(), sizeof(TColorVertex), 3, 2, 0, material, 1.0f);
    });
    // Neither the failed nor the empty draw was counted. Had the layer been passed on to the last
    // draw, its extra pass would make this 2.
    EXPECT_EQ(DrawCallCount.load(), 1);

    // While designing, the failure is swallowed.
    DesignTimeMode = true;
    // The same mesh without buffers as above, which raised an exception outside the design mode.
    // TearDown switches the mode off again.
    EXPECT_NO_THROW(Scene(context, [&] {
        context->SetCurrentCache(&mesh);
        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, nullptr, nullptr, zvtest::ColorVertexDeclaration(),
                                sizeof(TColorVertex), 3, 2, 3, material, 1.0f);
    }));
}

// ---- textures -----------------------------------------------------------------------------------

namespace {

// Reading a parameter needs the texture bound, so the binding found is put back afterwards and the
// helper can stand between draws. It knows two targets: anything but a cube map is treated as a 2D
// texture when the old binding is fetched.
GLint TextureParameter(GLenum ATarget, GLuint AName, GLenum AParameter)
{
    GLint previous = 0;
    glGetIntegerv(ATarget == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(ATarget, AName);
    GLint value = 0;
    glGetTexParameteriv(ATarget, AParameter, &value);
    glBindTexture(ATarget, static_cast<GLuint>(previous));
    return value;
}

// Takes two targets because a cube map is bound as a whole but its sizes are asked per face. For a
// 2D texture both are GL_TEXTURE_2D.
GLint LevelParameter(GLenum ABindTarget, GLenum ALevelTarget, GLuint AName, GLint ALevel, GLenum AParameter)
{
    GLint previous = 0;
    glGetIntegerv(ABindTarget == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(ABindTarget, AName);
    GLint value = 0;
    glGetTexLevelParameteriv(ALevelTarget, ALevel, AParameter, &value);
    glBindTexture(ABindTarget, static_cast<GLuint>(previous));
    return value;
}

std::filesystem::path MakeTemporaryFolder()
{
    // mkdtemp replaces the six X in place, so it needs a writable string that belongs to the
    // function. After success the string holds the real name of a folder that did not exist
    // before.
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvane-gles-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return {};
    // On failure an empty path was returned above, which the caller has to check before it builds
    // file names from it.
    return pattern;
}

std::string ReadFile(const std::filesystem::path& APath)
{
    // Binary mode keeps the CR LF line ends as they are. A file that cannot be opened gives an
    // empty string and no error.
    std::ifstream stream(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

} // namespace

TEST_F(GLESTest, FrameworkTextureIsRGBA8WithRepeatAndTakesItsPixels)
{
    fmx::TTexture texture;
    texture.SetSize(2, 2);
    texture.Initialize();
    // Kept in a variable because Finalize sets the handle to 0, and the test still wants to ask
    // the GL about the old name.
    const auto name = static_cast<GLuint>(texture.Handle());
    ASSERT_NE(name, 0u);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, GL_TEXTURE_2D, name, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, name, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, name, GL_TEXTURE_WRAP_T), GL_REPEAT);

    // BGRA rows of 12 bytes (one pixel of padding each) arrive as two-pixel rows.
    const std::uint32_t rows[6] = {0xFF0000FF, 0xFF00FF00, 0xDEADBEEF, 0xFFFF0000, 0xFFFFFFFF, 0xDEADBEEF};
    // A pitch of 12 bytes holds two pixels and 4 bytes of padding. The padding has its own value,
    // so rows read without regard to the pitch would bring 0xDEADBEEF into the texture.
    texture.UpdateTexture(rows, 12);
    std::uint32_t pixels[4] = {};
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(std::vector<std::uint32_t>(pixels, pixels + 4),
              (std::vector<std::uint32_t>{0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF}));

    texture.Finalize();
    EXPECT_EQ(texture.Handle(), 0u);
    EXPECT_FALSE(glIsTexture(name));

    // Without a GL context nothing is deleted, but the texture lets go of its name all the same.
    texture.Initialize();
    const auto second = static_cast<GLuint>(texture.Handle());
    // Makes the engine believe that there is no GL context, although the real one is still there.
    // It is switched back right after Finalize, before any check can end the test.
    FEngine->Class.ContextAvailable = false;
    texture.Finalize();
    FEngine->Class.ContextAvailable = true;
    EXPECT_EQ(texture.Handle(), 0u);
    EXPECT_TRUE(glIsTexture(second));
    // Nothing deleted this name, which is what the test wanted to see, so the test has to do it
    // itself.
    glDeleteTextures(1, &second);
}

TEST_F(GLESTest, CubeMapGetsSixFacesAndRenderTargetsNoMipmaps)
{
    auto cube = TZorvaneTexture::Create();
    cube->SetKind(TZorvaneTextureKind::CubeMap);
    cube->SetSize(8, 8);
    cube->Initialize();
    const auto cubeName = static_cast<GLuint>(cube->Handle());
    ASSERT_NE(cubeName, 0u);
    // The six face targets have consecutive values starting at positive x, so adding the index
    // reaches each one. A cube map is complete just when all its faces have the same square size.
    for (GLenum face = 0; face < 6; ++face) {
        EXPECT_EQ(
            LevelParameter(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, cubeName, 0, GL_TEXTURE_WIDTH),
            8);
        EXPECT_EQ(
            LevelParameter(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, cubeName, 0, GL_TEXTURE_HEIGHT),
            8);
    }
    EXPECT_EQ(TextureParameter(GL_TEXTURE_CUBE_MAP, cubeName, GL_TEXTURE_BASE_LEVEL), 0);
    EXPECT_EQ(TextureParameter(GL_TEXTURE_CUBE_MAP, cubeName, GL_TEXTURE_MAX_LEVEL), 9);

    fmx::TTexture target;
    target.SetSize(8, 8);
    // Asks for both at once: being a render target has to win over the wish for mipmaps. The
    // filter is then plain linear, and the GL reports a width of 0 for level 1 because that level
    // was not defined.
    target.SetStyle({fmx::TTextureStyle::RenderTarget, fmx::TTextureStyle::MipMaps});
    target.Initialize();
    const auto targetName = static_cast<GLuint>(target.Handle());
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, targetName, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, GL_TEXTURE_2D, targetName, 1, GL_TEXTURE_WIDTH), 0) << "mipmaps made";
}

// A texture the GPU cannot make leaves the diagnostic file in the user's state folder; the
// file is never written through a link, and no folder means no file; the texture's own error
// is what the caller sees in every case.
TEST_F(GLESTest, FailedTextureLeavesTheDiagnosticFile)
{
    const std::filesystem::path folder = MakeTemporaryFolder();
    ASSERT_FALSE(folder.empty());
    const std::filesystem::path file = folder / "zorvane3d.context.log";
    // Runs the failing creation once and returns its message through the parameter. If nothing is
    // raised the message stays empty and the comparison in each block fails, so the lambda needs
    // no check of its own for that.
    const auto failCreation = [](std::string& AMessage) {
        fmx::TTexture texture;
        texture.SetSize(20000, 4); // beyond GL_MAX_TEXTURE_SIZE
        try {
            texture.Initialize();
        } catch (const fmx::EContext3DException& error) {
            AMessage = error.Message();
        }
        EXPECT_EQ(texture.Handle(), 0u);
    };

    {
        // Points the state folder at the temporary one for this block. The variable gets its old
        // value back at the closing brace, and each block sets up its own environment.
        zvtest::TScopedEnvironment state("XDG_STATE_HOME", folder.string());
        std::string message;
        failCreation(message);
        // The error number is GL_INVALID_VALUE in decimal, the GL's answer to a size beyond its
        // limit. The same text has to stand in the first line of the file.
        EXPECT_EQ(message, "Textur kann nicht erstellt werden: TContextOpenGLWindows (Error = 1281) "
                           "internal-format=32856, format=32993");
        const std::string text = ReadFile(file);
        std::vector<std::string> lines;
        // Collects the text in front of each CR LF. A rest without a line end would not get into
        // the list, which is why the text's length is compared with the last line end further
        // down.
        for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start));
        ASSERT_EQ(lines.size(), 13u) << text;
        EXPECT_EQ(text.size(), text.rfind("\r\n") + 2) << "the last line ends with CR LF";
        EXPECT_EQ(lines[0], "Error: " + message);
        EXPECT_EQ(lines[1], "Vendor-Name: " + TZorvaneContext::GetVendorName());
        EXPECT_EQ(lines[3], "Version: " + TZorvaneContext::GetVersion());
        EXPECT_EQ(lines[5],
                  "MaxTextureSize: " + std::to_string(TZorvaneContext::PlatformClass()->PlatformMaxTextureSize()));
        const char* names[] = {"Error",
                               "Vendor-Name",
                               "Renderer-Name",
                               "Version",
                               "Extensions",
                               "MaxTextureSize",
                               "MaxTexture3DSize",
                               "TextureUnitCount",
                               "MaxTextureImageUnits",
                               "MaxVertexShaderUniformBlocks",
                               "MaxFragmentShaderUniformBlocks",
                               "MaxUniformBlockSize",
                               "MaxDrawBuffers"};
        // Looks at the part before the colon alone. The values depend on the driver, so just a few
        // of them are checked, by asking the same functions again.
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].substr(0, lines[i].find(": ")), names[i]);
        EXPECT_EQ(lines[12], "MaxDrawBuffers: 8");
        // Reading and writing for the owner and nothing for anyone else, compared as an exact set:
        // an additional permission fails the test as much as one that is not there.
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    {
        // A link in place of the file is not followed.
        std::filesystem::remove(file);
        const std::filesystem::path elsewhere = folder / "elsewhere";
        // The stream is a temporary that is closed at the end of the statement, so the text is in
        // the file before the link is made and the backend runs.
        std::ofstream(elsewhere) << "untouched";
        std::filesystem::create_symlink(elsewhere, file);
        zvtest::TScopedEnvironment state("XDG_STATE_HOME", folder.string());
        zvtest::TLogCapture log;
        std::string message;
        failCreation(message);
        // The refused log file must not replace the real problem: the caller still gets the
        // texture's own error.
        EXPECT_NE(message.find("(Error = 1281)"), std::string::npos) << message;
        EXPECT_EQ(ReadFile(elsewhere), "untouched");
        EXPECT_TRUE(log.Contains("writing the diagnostic log failed"));
        // Removes the link and not the file it points to. The path has to be free for the last
        // block, which checks that no file appears there.
        std::filesystem::remove(file);
    }
    {
        // An empty optional takes the variable out of the environment. HOME has to go as well,
        // since without the state folder's variable it would be the next place to derive a folder
        // from.
        zvtest::TScopedEnvironment state("XDG_STATE_HOME", std::nullopt);
        zvtest::TScopedEnvironment home("HOME", std::nullopt);
        zvtest::TLogCapture log;
        std::string message;
        failCreation(message);
        EXPECT_NE(message.find("(Error = 1281)"), std::string::npos) << message;
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_TRUE(log.Contains("no folder for the diagnostic log"));
    }
    std::filesystem::remove_all(folder);
}

struct PixelStateCase {
    const char* Name;
    // Pitch is in bytes and Width in pixels, so a row carries no padding exactly when Width *
    // BytesPerPixel equals Pitch. A Depth of 0 means a flat texture.
    std::int32_t Width, Depth, BytesPerPixel, Pitch;
    // The values the GL should report after SetPixelState. A row length of 0 tells the GL to take
    // the width of the image as the length of a row.
    GLint Alignment, RowLength;
};

std::ostream& operator<<(std::ostream& AStream, const PixelStateCase& ACase)
{
    return AStream << ACase.Name;
}

class GLESPixelStateTest : public GLESTest, public ::testing::WithParamInterface<PixelStateCase> {};

TEST_P(GLESPixelStateTest, SetsUnpackRowsAndGivesThemBack)
{
    const PixelStateCase& test = GetParam();
    GLint depthBefore = 0, alignment = 0, rowLength = 0;
    glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &depthBefore);
    // A marker: 8 is neither the GL's default of 4 nor a value that one of the cases expects, so
    // finding it again at the end proves that the old state was given back and not a default.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    TZorvaneContext::SetPixelState(test.Width, 4, test.Depth, test.BytesPerPixel, test.Pitch);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    EXPECT_EQ(alignment, test.Alignment);
    EXPECT_EQ(rowLength, test.RowLength);
    // Has to follow each SetPixelState. The depth of the client attribute stack is compared before
    // and after, since a push without its pop would slowly fill that small stack.
    TZorvaneContext::UnsetPixelState();
    GLint depthAfter = 0;
    glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &depthAfter);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(depthAfter, depthBefore);
    EXPECT_EQ(alignment, 8);
    // Undoes the marker, because the setting would otherwise reach the uploads of later tests.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Traced for 80 byte rows of 16 pixels: at 4 bytes a pixel the row length is 80 / 4 = 20 pixels,
// which the GL can be told. At 3 bytes, 80 / 3 is no whole number, so alignment 1 and length 0 are
// expected, as for tight rows of 16 * 4 = 64 bytes and for volumes.
INSTANTIATE_TEST_SUITE_P(PixelStates, GLESPixelStateTest,
                         ::testing::Values(PixelStateCase{"TightRows", 16, 0, 4, 64, 1, 0},
                                           PixelStateCase{"PaddedRowsOfFourBytePixels", 16, 0, 4, 80, 4, 20},
                                           PixelStateCase{"PaddedRowsOfOtherPixels", 16, 0, 3, 80, 1, 0},
                                           PixelStateCase{"Volume", 16, 2, 4, 80, 1, 0}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(GLESTest, DirectStateAccessIsTheExtensionKind)
{
    EXPECT_EQ(TZorvaneContext::DirectStateAccess(), 2000) << "llvmpipe offers GL_EXT_direct_state_access";
    // Unit 31 is the last one that is translated. The two indices just outside the range, 32 and
    // -1, both fall back to unit 0.
    EXPECT_EQ(TZorvaneContext::GetTextureByTextureIndex(31), GL_TEXTURE31);
    EXPECT_EQ(TZorvaneContext::GetTextureByTextureIndex(32), GL_TEXTURE0);
    EXPECT_EQ(TZorvaneContext::GetTextureByTextureIndex(-1), GL_TEXTURE0);
}

// ---- shader variables -------------------------------------------------------------------------

TEST_F(GLESTest, ShaderVariablesOfTheCurrentProgram)
{
    using K = fmx::TContextShaderVariableKind;
    // The output depends on each uniform, because a linker may drop one that has no effect and its
    // location would then be -1. The array _V has three elements here while the variable list
    // below declares two, which the test needs for the overrun check.
    const char* pixelShader = R"(#version 430
uniform float _F;
uniform vec2 _F2;
uniform vec3 _F3;
uniform vec4 _V[3];
uniform mat4 _M;
uniform mat4 _MA[3];
uniform int _I;
uniform int _IA[3];
in vec4 v_Color;
out vec4 o_Color;
void main()
{
    o_Color = v_Color * _F + vec4(_F2, _F3.x, _F3.y) + _V[0] + _V[1] + _V[2] + _M[0] + _M[3] + _MA[0][0] + _MA[2][0]
            + vec4(float(_I + _IA[0] + _IA[1] + _IA[2]));
})";
    // The names stand without the underscore that the shader puts in front. MA is declared with a
    // size of 1 although the shader has three matrices; the test later finds the real size in the
    // program.
    const std::vector<fmx::TContextShaderVariable> variables = {{"F", K::Float, 0, 1},
                                                                {"F2", K::Float2, 0, 1},
                                                                {"F3", K::Float3, 0, 1},
                                                                {"V", K::Vector, 0, 2},
                                                                {"M", K::Matrix, 0, 1},
                                                                {"MA", K::Matrix, 0, 1},
                                                                {"I", ShaderVariableKindInt, 0, 1},
                                                                {"IA", ShaderVariableKindIntArray, 0, 3}};
    FMaterial = fmx::TMaterial::Create<zvtest::TTestColorMaterial>(
        zvtest::MakeShader("vars.vs", fmx::TContextShaderKind::VertexShader, zvtest::SPlainVertexShader),
        zvtest::MakeShader("vars.ps", fmx::TContextShaderKind::PixelShader, pixelShader, variables));
    TContextOpenGLWindows* context = MakeContext(4, 4);
    // Applying makes the material's program the current one, and the setters below write to that
    // program. Reset at the end of the test undoes it.
    FMaterial->Apply(*context);
    TShaderProgram* program = CurrentProgram;
    ASSERT_NE(program, nullptr);
    const auto program_ = static_cast<GLuint>(program->ProgramHandle());
    const auto location = [&](const char* AName) { return glGetUniformLocation(program_, AName); };
    // Reads the value back from the program object itself, so the checks see what the GL holds and
    // not what the context believes it has set.
    const auto floats = [&](const char* AName, int ACount) {
        std::vector<GLfloat> values(static_cast<std::size_t>(ACount));
        glGetUniformfv(program_, location(AName), values.data());
        return values;
    };

    // All values differ, so each check also shows which vector and which component arrived. A
    // variable takes as many components as it has: F gets 1, F2 gets 1 and 2, F3 gets 1, 2 and 3.
    const std::vector<fmx::TVector3D> vectors = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    context->SetShaderVariable("F", vectors);
    context->SetShaderVariable("F2", vectors);
    context->SetShaderVariable("F3", vectors);
    context->SetShaderVariable("V", vectors); // three vectors for a variable of two
    EXPECT_EQ(floats("_F", 1), std::vector<GLfloat>({1}));
    EXPECT_EQ(floats("_F2", 2), std::vector<GLfloat>({1, 2}));
    EXPECT_EQ(floats("_F3", 3), std::vector<GLfloat>({1, 2, 3}));
    EXPECT_EQ(floats("_V[0]", 4), std::vector<GLfloat>({1, 2, 3, 4}));
    EXPECT_EQ(floats("_V[1]", 4), std::vector<GLfloat>({5, 6, 7, 8}));
    EXPECT_EQ(floats("_V[2]", 4), std::vector<GLfloat>({0, 0, 0, 0})) << "more vectors than the variable holds";

    // Nothing to read from: nothing set, nothing raised.
    context->SetShaderVariable("F", std::span<const fmx::TVector3D>());
    EXPECT_EQ(floats("_F", 1), std::vector<GLfloat>({1}));
    EXPECT_NO_THROW(context->SetShaderVariable("Unknown", vectors));

    fmx::TMatrix3D matrix = fmx::TMatrix3D::Identity;
    // A value off the diagonal that shows the layout: it is expected at index 12 of the sixteen
    // floats, the first row of the last column in the GL's order.
    matrix.m41 = 7;
    context->SetShaderVariable("M", matrix, true);
    EXPECT_EQ(floats("_M", 16)[12], 7.0f);
    // A matrix array takes its one matrix into its first element; the memory after the
    // matrix is not read as further elements.
    ASSERT_EQ(program->FindVariable("MA")->Size, 3);
    // Puts two equal matrices directly behind the one that is passed. An upload of all three
    // elements would read them and write 7 into the second element, which has to stay zero.
    std::array<fmx::TMatrix3D, 3> neighbours{matrix, matrix, matrix};
    context->SetShaderVariable("MA", neighbours[0], true);
    EXPECT_EQ(floats("_MA[0]", 16)[12], 7.0f);
    EXPECT_EQ(floats("_MA[1]", 16), std::vector<GLfloat>(16, 0.0f));

    const std::int32_t integers[3] = {4, 5, 6};
    context->SetShaderVariableInt("I", integers);
    context->SetShaderVariableInt("IA", integers);
    GLint value[3] = {};
    glGetUniformiv(program_, location("_I"), value);
    EXPECT_EQ(value[0], 4);
    for (int i = 0; i < 3; ++i) {
        // The GL hands out one element per query, so each needs a location looked up by its full
        // name with the index.
        const std::string name = "_IA[" + std::to_string(i) + "]";
        glGetUniformiv(program_, location(name.c_str()), value);
        EXPECT_EQ(value[0], integers[i]) << name;
    }
    FMaterial->Reset(*context);
}

// Samplers of both stages get units of their own: a vertex sampler2D, a fragment samplerCube
// and a fragment sampler2D draw together without an error, each reading its own texture; a
// sampler given no texture reads the neutral texture, not the one left on its unit.
TEST_F(GLESTest, SamplersOfBothStagesDrawOnUnitsOfTheirOwn)
{
    const char* vertexShader = R"(#version 430
in vec3 a_Position;
uniform sampler2D _Lift;
out vec4 v_Color;
void main()
{
    v_Color = textureLod(_Lift, vec2(0.5), 0.0);
    gl_Position = vec4(a_Position, 1.0);
})";
    const char* pixelShader = R"(#version 430
uniform samplerCube _Environment;
uniform sampler2D _Base;
in vec4 v_Color;
out vec4 o_Color;
void main()
{
    o_Color = v_Color + texture(_Environment, vec3(1.0, 0.0, 0.0)) + texture(_Base, vec2(0.5));
})";
    using K = fmx::TContextShaderVariableKind;
    FMaterial = fmx::TMaterial::Create<zvtest::TTestColorMaterial>(
        zvtest::MakeShader("units.vs", fmx::TContextShaderKind::VertexShader, vertexShader,
                           {{"Lift", K::Texture, 0, 0}}),
        zvtest::MakeShader("units.ps", fmx::TContextShaderKind::PixelShader, pixelShader,
                           {{"Environment", K::Texture, 0, 0}, {"Base", K::Texture, 0, 0}}));
    // One texel each, filled through glClearTexImage, which for a cube map reaches all six faces.
    // The colour is then the same at any coordinate, so the shaders can sample anywhere.
    auto texture = [](TZorvaneTextureKind AKind, std::array<float, 4> AColor) {
        std::unique_ptr<TZorvaneTexture> made = TZorvaneTexture::Create();
        made->SetKind(AKind);
        made->SetSize(1, 1);
        made->Initialize();
        glClearTexImage(static_cast<GLuint>(made->Handle()), 0, GL_RGBA, GL_FLOAT, AColor.data());
        return made;
    };
    // Each texture brightens another channel: lift the red, environment the green, base the blue.
    // The shader adds them up, so a wrong channel tells which sampler read the wrong texture.
    const auto lift = texture(TZorvaneTextureKind::Texture2D, {0.25f, 0, 0, 0});
    const auto environment = texture(TZorvaneTextureKind::CubeMap, {0, 0.5f, 0, 0});
    const auto base = texture(TZorvaneTextureKind::Texture2D, {0, 0, 0.75f, 1});
    TContextOpenGLWindows* context = MakeContext(4, 4);
    const std::uint32_t white = RGBA(255, 255, 255);
    const TColorVertex quad[4] = {{-1, -1, 0, white}, {1, -1, 0, white}, {-1, 1, 0, white}, {1, 1, 0, white}};
    auto draw = [&](fmx::TTexture* ABase) {
        Scene(context, [&] {
            // The program has to be current before the textures are assigned, because the sampler
            // variables are looked up in the current program.
            FMaterial->Apply(*context);
            context->SetShaderVariable("Lift", lift.get());
            context->SetShaderVariable("Environment", environment.get());
            context->SetShaderVariable("Base", ABase);
            context->DirectDrawPrimitives(TZorvanePrimitivesKind::TriangleStrip, quad, nullptr,
                                          zvtest::ColorVertexDeclaration(), sizeof(TColorVertex), 4, 2, 0);
            FMaterial->Reset(*context);
        });
        return BitmapPixel(*Frame(context), 2, 2);
    };
    auto expectColor = [](std::uint32_t AActual, std::array<int, 3> AExpected, const char* AWhat) {
        // Shifts by 16, 8 and 0 for red, green and blue. The tolerance of 1 covers the rounding:
        // 0.25 * 255 is 63.75, 0.5 gives 127.5 and 0.75 gives 191.25.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(static_cast<int>((AActual >> (16 - 8 * c)) & 0xFF), AExpected[c], 1)
                << AWhat << " channel " << c << ": " << zvtest::ColorText(AActual);
    };
    // The order of these two draws matters. The first leaves the base texture on its unit, so the
    // second would still show a blue of 191 if a sampler without a texture kept what was bound
    // before.
    expectColor(draw(base.get()), {64, 128, 191}, "every texture on its unit");
    expectColor(draw(nullptr), {64, 128, 0}, "no base texture");
}

TEST_F(GLESTest, FinalizedShaderTakesItsProgramsAlong)
{
    TContextOpenGLWindows* context = MakeContext(4, 4);
    auto* material = static_cast<zvtest::TTestColorMaterial*>(Material());
    material->Apply(*context);
    fmx::TContextShader* vertexShader = material->VertexShader();
    fmx::TContextShader* pixelShader = material->PixelShader();
    ASSERT_NE(context->GetProgram(vertexShader, pixelShader), nullptr);
    // The program has to be the current one at this point, otherwise the checks after the
    // finalizing would pass without showing anything.
    ASSERT_EQ(CurrentProgram, context->GetProgram(vertexShader, pixelShader));

    // Just one of the two shaders goes, yet the program linked from both has to go with it: out of
    // the list, no longer current in the engine and no longer current in the GL.
    fmx::TContextManager::FinalizeShader(pixelShader);
    EXPECT_EQ(pixelShader->Handle(), 0u);
    for (const auto& program : *ShaderProgramList())
        EXPECT_FALSE(program->UsesShader(pixelShader));
    EXPECT_EQ(CurrentProgram, nullptr);
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}

namespace {

// A pass-like material: the quad's positions go through "ModelViewProjMatrix", which the
// material takes from the context's current model-view-projection matrix.
class TScreenQuadMaterial : public zvtest::TTestColorMaterial {
public:
    using TTestColorMaterial::TTestColorMaterial;

protected:
    void DoApply(fmx::TContext3D& AContext) override
    {
        // The base class has to come first, since the matrix is written to the program that
        // applying makes current.
        TTestColorMaterial::DoApply(AContext);
        // Reads the matrices as they are at this moment. A model matrix or a 2D state that is set
        // after Apply would not reach the shader, so the test sets both before it.
        AContext.SetShaderVariable("ModelViewProjMatrix", AContext.CurrentModelViewProjectionMatrix());
    }
};

} // namespace

TEST_F(GLESTest, ScreenQuadInPixelsCoversATwoDimensionalScene)
{
    // The render passes draw their quads like this: pixel corners, identity model matrix,
    // 2D scene, front faces only. Red along the top edge, blue along the bottom one. The
    // framework hands a matrix over as its four columns.
    const char* vertexShader = R"(#version 430
in vec3 a_Position;
in vec4 a_Color;
uniform vec4 _ModelViewProjMatrix[4];
out vec4 v_Color;
void main()
{
    vec4 p = vec4(a_Position, 1.0);
    v_Color = a_Color;
    gl_Position = vec4(dot(_ModelViewProjMatrix[0], p), dot(_ModelViewProjMatrix[1], p),
                       dot(_ModelViewProjMatrix[2], p), dot(_ModelViewProjMatrix[3], p));
})";
    FMaterial = fmx::TMaterial::Create<TScreenQuadMaterial>(
        zvtest::MakeShader("quad.vs", fmx::TContextShaderKind::VertexShader, vertexShader,
                           {{"ModelViewProjMatrix", fmx::TContextShaderVariableKind::Matrix, 0, 4}}),
        zvtest::MakeShader("quad.ps", fmx::TContextShaderKind::PixelShader, zvtest::SColorPixelShader));
    TContextOpenGLWindows* context = MakeContext(32, 16);
    const std::uint32_t red = RGBA(255, 0, 0), blue = RGBA(0, 0, 255);
    // The corners are given in pixels of the 32 x 16 target, with y growing downwards: red at y =
    // 0, blue at y = 16.
    const TColorVertex quad[4] = {{0, 0, 0, red}, {32, 0, 0, red}, {0, 16, 0, blue}, {32, 16, 0, blue}};
    // A camera moved away from the origin. The 2D scene has to place the quad by pixels regardless
    // of it.
    context->SetCameraMatrix(fmx::TMatrix3D::CreateTranslation(fmx::TPoint3D(0, 0, -10)));
    Scene(context, [&] {
        context->SetMatrix(fmx::TMatrix3D::Identity);
        context->SetContextStates({fmx::TContextState::cs2DScene, fmx::TContextState::csZTestOff,
                                   fmx::TContextState::csZWriteOff, fmx::TContextState::csScissorOff,
                                   fmx::TContextState::csFrontFace});
        FMaterial->Apply(*context);
        context->DirectDrawPrimitives(TZorvanePrimitivesKind::TriangleStrip, quad, nullptr,
                                      zvtest::ColorVertexDeclaration(), sizeof(TColorVertex), 4, 2, 0);
        FMaterial->Reset(*context);
    });
    // Every pixel is covered (red and blue add up to full, nothing of the clear colour left);
    // red fades out from the top row to the bottom one.
    const auto frame = Frame(context);
    // Red and blue are interpolated with weights that add up to one, so their sum is 255 give or
    // take 2 for rounding. The first bad pixel ends the test, which avoids up to 512 messages.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            const std::uint32_t pixel = BitmapPixel(*frame, x, y);
            const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
            ASSERT_TRUE(g == 0 && r + b >= 253 && r + b <= 257) << x << "," << y << ": " << zvtest::ColorText(pixel);
        }
    // Channel 0 is red and 2 is blue. All four corners are asked, so a quad that is upside down
    // fails although it covers every pixel.
    EXPECT_EQ(zvtest::DominantChannel(BitmapPixel(*frame, 0, 0)), 0);
    EXPECT_EQ(zvtest::DominantChannel(BitmapPixel(*frame, 31, 0)), 0);
    EXPECT_EQ(zvtest::DominantChannel(BitmapPixel(*frame, 0, 15)), 2);
    EXPECT_EQ(zvtest::DominantChannel(BitmapPixel(*frame, 31, 15)), 2);
    EXPECT_TRUE(zvtest::MatchesReference(*frame, "ScreenQuad32x16"));
}

// ---- the driver's accesses to engine memory, as the thread sanitizer sees them -----------------

namespace {

class GLESDriverAccessTest;

// A way the backend hands engine memory to the driver, and the engine's frame that tells the
// sanitizer of the driver's access.
struct DriverAccessCase {
    const char* Name;
    // Text that has to occur in the sanitizer's report. It names an engine function, so renaming
    // or inlining that function breaks the case even if the access is still announced.
    const char* Frame;
    // A member function, because each hand-over needs the fixture's contexts and the order of the
    // running test. The test body calls it on itself.
    void (GLESDriverAccessTest::*Race)();
};

using DriverAccessParam = std::tuple<DriverAccessCase, zvtest::TRaceOrder>;

// Each hand-over races with a worker's write of that memory, before it or after it, with nothing
// ordering the two. The driver's own copy races with the worker too, but the driver's frames
// drop that report (tests/tsan.supp): only the engine's telling of the access reports the race,
// and only when the driver's copy does not take its place in what the sanitizer remembers.
class GLESDriverAccessTest : public GLESTest, public ::testing::WithParamInterface<DriverAccessParam> {
public:
    // The worker's AWrite and this thread's hand-over AUse, in the order of the test.
    void Race(const std::function<void()>& AWrite, const std::function<void()>& AUse)
    {
        // The order is the second half of the test's parameter, so each hand-over function is
        // written once and runs in both orders.
        zvtest::Race(std::get<1>(GetParam()), AWrite, AUse);
    }

    // A context whose current program has a vector array, a matrix and an integer array.
    TContextOpenGLWindows* UniformContext()
    {
        using K = fmx::TContextShaderVariableKind;
        const char* pixelShader = R"(#version 430
uniform vec4 _V[2];
uniform mat4 _M;
uniform int _IA[2];
in vec4 v_Color;
out vec4 o_Color;
void main()
{
    o_Color = v_Color + _V[0] + _V[1] + _M[3] + vec4(float(_IA[0] + _IA[1]));
})";
        FMaterial = fmx::TMaterial::Create<zvtest::TTestColorMaterial>(
            zvtest::MakeShader("race.vs", fmx::TContextShaderKind::VertexShader, zvtest::SPlainVertexShader),
            zvtest::MakeShader(
                "race.ps", fmx::TContextShaderKind::PixelShader, pixelShader,
                {{"V", K::Vector, 0, 2}, {"M", K::Matrix, 0, 1}, {"IA", ShaderVariableKindIntArray, 0, 2}}));
        TContextOpenGLWindows* context = MakeContext(4, 4);
        // Stays applied on purpose: the callers set uniforms right away, and those go to the
        // current program.
        FMaterial->Apply(*context);
        return context;
    }

    // A draw from client arrays whose vertex colours the worker writes. The race is a second
    // draw's alone: the sanitizer keeps the stacks of this thread's past accesses only so far back,
    // and the first draw (the driver building its program) or the end of the scene would push the
    // draw's read out of them before a worker's write after it.
    void ClientVertices()
    {
        TContextOpenGLWindows* context = MakeContext(8, 8);
        fmx::TMaterial* material = Material();
        auto triangle = HalfTriangle(RGBA(255, 0, 0));
        const auto draw = [&] {
            context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, triangle.data(), nullptr,
                                    zvtest::ColorVertexDeclaration(), sizeof(TColorVertex), 3, 2, 0, material, 1.0f);
        };
        Scene(context, [&] {
            // Warms up: the program is built here, before the race, so the second draw does little
            // more than read the vertices.
            draw();
            Race(
                [&] {
                    for (TColorVertex& vertex : triangle)
                        vertex.Color = RGBA(0, 255, 0);
                },
                draw);
        });
    }

    // A draw from client indices the worker writes.
    void ClientIndices()
    {
        TContextOpenGLWindows* context = MakeContext(8, 8);
        fmx::TMaterial* material = Material();
        const auto triangle = HalfTriangle(RGBA(255, 0, 0));
        std::uint16_t indices[3] = {0, 1, 2};
        const auto draw = [&] {
            context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, triangle.data(), indices,
                                    zvtest::ColorVertexDeclaration(), sizeof(TColorVertex), 3, 2, 3, material, 1.0f);
        };
        Scene(context, [&] {
            draw();
            Race(
                [&] {
                    // Reverses the indices to 2, 1, 0. They stay inside the three vertices, so the
                    // draw is valid whether it sees the old values, the new ones or a mixture.
                    for (std::uint16_t i = 0; i < 3; ++i)
                        indices[i] = static_cast<std::uint16_t>(2 - i);
                },
                draw);
        });
    }

    // A buffer's data uploaded from memory the worker writes.
    void BufferUpload()
    {
        auto buffer = BufferObjectClass->Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, nullptr);
        std::vector<float> vertices(12);
        // Assigning the same number of elements reuses the vector's memory. The worker therefore
        // writes to the very addresses that the upload reads, and the pointer stays valid.
        Race(
            [&] { vertices.assign(12, 2.0f); },
            [&] { buffer->BindAndPush(vertices.data(), static_cast<std::intptr_t>(vertices.size() * sizeof(float))); });
    }

    // A uniform block's data uploaded from memory the worker writes.
    void UniformBlock()
    {
        const char* blockShader = R"(#version 430
layout(std140) uniform ShaderData { vec4 u_Colour; };
out vec4 o_Color;
void main() { o_Color = u_Colour; })";
        const auto shader = [](fmx::TContextShaderKind AKind, const char* ACode) {
            auto made = zvtest::MakeShader("block", AKind, ACode);
            const std::string text(ACode);
            // The program below is created directly from the two shaders and not through a
            // material, so each shader has to be compiled here and given its handle first.
            made->SetHandle(static_cast<fmx::TShaderHandle>(ShaderProgramClass->BuildShader(
                AKind == fmx::TContextShaderKind::VertexShader ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER,
                std::vector<std::uint8_t>(text.begin(), text.end()), true)));
            return made;
        };
        const auto vs = shader(fmx::TContextShaderKind::VertexShader, zvtest::SPlainVertexShader);
        const auto ps = shader(fmx::TContextShaderKind::PixelShader, blockShader);
        const auto program = ShaderProgramClass->Create(&FEngine->Class, vs.get(), ps.get());
        auto buffer = BufferObjectClass->Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform, nullptr);
        buffer->LinkWithBindingPoint(1, true);
        float colour[4] = {};
        // One changed float of the four is enough for the race, since the upload reads the whole
        // array.
        Race([&] { colour[1] = 1; },
             [&] {
                 // The buffer has to be bound while its data goes up, and it is unbound again
                 // inside the same hand-over, so the race covers the whole sequence.
                 buffer->Bind();
                 buffer->LinkWithShaderProgram(program.get(), "ShaderData", colour, sizeof colour, true);
                 buffer->Unbind();
             });
    }

    // A 2 x 2 texture's pixels uploaded from rows of 8 bytes, APitch bytes apart: the worker
    // writes the second row (past the first row's width and height when the rows are wider than
    // the texture).
    void TextureRows(std::int32_t APitch)
    {
        fmx::TTexture texture;
        texture.SetSize(2, 2);
        texture.Initialize();
        // Two rows of APitch bytes are APitch / 2 elements of 4 bytes: 4 for the tight rows and 8
        // for the padded ones.
        std::vector<std::uint32_t> rows(static_cast<std::size_t>(APitch / 2));
        Race(
            [&] {
                // The second row begins at element APitch / 4, which is 2 or 4. With the wider
                // pitch it lies behind the first 16 bytes, so telling the sanitizer about width
                // times height alone would miss this write.
                rows[static_cast<std::size_t>(APitch / 4)] = 0xFF0000FF;
                rows[static_cast<std::size_t>(APitch / 4) + 1] = 0xFF0000FF;
            },
            [&] { texture.UpdateTexture(rows.data(), APitch); });
        texture.Finalize();
    }
    void TextureUpload() { TextureRows(8); }
    void PitchedTextureUpload() { TextureRows(16); }

    // Uniforms set from vectors, a matrix and integers the worker writes.
    void UniformVectors()
    {
        TContextOpenGLWindows* context = UniformContext();
        std::vector<fmx::TVector3D> vectors(2);
        // Two elements before and after, so the worker's assignment does not move the memory that
        // the setter reads.
        Race([&] { vectors.assign(2, fmx::TVector3D{1, 2, 3, 4}); }, [&] { context->SetShaderVariable("V", vectors); });
    }
    void UniformMatrix()
    {
        TContextOpenGLWindows* context = UniformContext();
        fmx::TMatrix3D matrix = fmx::TMatrix3D::Identity;
        // Changes a single float near the end of the matrix, so the access has to be announced for
        // the whole matrix and not just for its beginning.
        Race([&] { matrix.m41 = 7; }, [&] { context->SetShaderVariable("M", matrix, true); });
    }
    void UniformIntegers()
    {
        TContextOpenGLWindows* context = UniformContext();
        std::int32_t integers[2] = {};
        // Writes the second integer, so announcing the first alone would not be enough.
        Race([&] { integers[1] = 5; }, [&] { context->SetShaderVariableInt("IA", integers); });
    }

    // A frame read back into memory the worker writes (the driver writes it), rows of 8 bytes
    // 16 apart: the worker writes the second row.
    void ReadBack()
    {
        static const TReadBackContextClass readBackClass;
        fmx::TContextManager::RegisterContextClass(&readBackClass);
        auto* context = static_cast<TReadBackContext*>(MakeContext(2, 2));
        // The case is about the driver writing into the destination itself. If that is not
        // possible the function returns here without a race, and the expectation of a report fails
        // with this message.
        ASSERT_TRUE(DirectReadBack()) << "the driver cannot write the rows into the destination itself";
        // An empty drawing: Scene still clears the target, which gives the read-back a defined
        // picture.
        Scene(context, [] {});
        std::vector<std::uint32_t> pixels(8);
        // Element 4 is byte 16, the start of the second row. Here both sides write, unlike the
        // uploads, where the hand-over reads.
        Race([&] { pixels[4] = 0x5A5A5A5A; },
             [&] { context->DoCopyToBits(pixels.data(), 16, fmx::TRect(0, 0, 2, 2)); });
    }
};

// GoogleTest would print the tuple with its member pointer as raw bytes; this gives the
// hand-over's name and the order instead.
void PrintTo(const DriverAccessParam& AParam, std::ostream* AOut)
{
    *AOut << std::get<0>(AParam).Name << ", " << zvtest::RaceOrderName(std::get<1>(AParam));
}

} // namespace

TEST_P(GLESDriverAccessTest, RaceWithAWorkersWriteReportsInTheEnginesFrame)
{
    // Without the sanitizer there is nobody to report the race, so the test is skipped instead of
    // failing or passing for no reason.
    if (!zvtest::UnderThreadSanitizer)
        GTEST_SKIP() << zvtest::NoRaceReportToExpect;
    const DriverAccessCase& race = std::get<0>(GetParam());
    zvtest::ExpectRaceReport([&] { (this->*race.Race)(); }, ::testing::HasSubstr(race.Frame));
}

// Ten hand-overs in two orders make twenty tests. A new way of giving memory to the driver needs a
// function in the fixture and a line here with the frame that announces the access.
INSTANTIATE_TEST_SUITE_P(
    Handovers, GLESDriverAccessTest,
    ::testing::Combine(
        ::testing::Values(
            DriverAccessCase{"ClientVertices", "zorvane::TDrawBatch::Draw", &GLESDriverAccessTest::ClientVertices},
            DriverAccessCase{"ClientIndices", "zorvane::TDrawBatch::Draw", &GLESDriverAccessTest::ClientIndices},
            DriverAccessCase{"BufferUpload", "zorvane::TOpenGLBufferObject::Push", &GLESDriverAccessTest::BufferUpload},
            DriverAccessCase{"UniformBlock", "zorvane::TOpenGLBufferObject::LinkWithShaderProgram",
                             &GLESDriverAccessTest::UniformBlock},
            DriverAccessCase{"TextureUpload", "zorvane::TUploadPixels::Data", &GLESDriverAccessTest::TextureUpload},
            DriverAccessCase{"PitchedTextureUpload", "zorvane::TUploadPixels::Data",
                             &GLESDriverAccessTest::PitchedTextureUpload},
            DriverAccessCase{"UniformVectors", "SetVectors", &GLESDriverAccessTest::UniformVectors},
            DriverAccessCase{"UniformMatrix", "zorvane::TZorvaneContextOpenGLES::DoSetShaderMatrixOf",
                             &GLESDriverAccessTest::UniformMatrix},
            DriverAccessCase{"UniformIntegers", "zorvane::TZorvaneContextOpenGLES::DoSetShaderVariableInt",
                             &GLESDriverAccessTest::UniformIntegers},
            DriverAccessCase{"ReadBack", "zorvane::TZorvaneContextOpenGLES::DoCopyToBits",
                             &GLESDriverAccessTest::ReadBack}),
        ::testing::Values(zvtest::TRaceOrder::WriteFirst, zvtest::TRaceOrder::UseFirst)),
    [](const auto& AInfo) {
        // Joins both parts, since the hand-over's name alone would appear twice and GoogleTest
        // wants unique names.
        return std::string(std::get<0>(AInfo.param).Name) + zvtest::RaceOrderName(std::get<1>(AInfo.param));
    });
