// Renderers on the headless context: the G-buffer as GL sees it, the translucent list's
// blending per draw buffer, resizing, clamps and the composite step's missing passes.

#include "RenderingTestSupport.h"

#include "LogCapture.h"
#include "Raised.h"
#include "Fmx.LifeWatch.h"
#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.Controller.Passes.FXAA.h"
#include "Zorvane.Renderer.h"

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace zorvane;
using namespace zvtest;

namespace {

class RendererGLTest : public ViewportGLTest {};

struct TAttachment {
    GLuint Name = 0;
    GLint Format = 0;
    GLint Width = 0;
    GLint Height = 0;
};

TAttachment AttachmentOf(GLuint AFrameBuffer, GLenum AAttachment)
{
    TAttachment result;
    GLint type = GL_NONE;
    glGetNamedFramebufferAttachmentParameteriv(AFrameBuffer, AAttachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    GLint name = 0;
    glGetNamedFramebufferAttachmentParameteriv(AFrameBuffer, AAttachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    result.Name = static_cast<GLuint>(name);
    if (type == GL_TEXTURE) {
        glGetTextureLevelParameteriv(result.Name, 0, GL_TEXTURE_INTERNAL_FORMAT, &result.Format);
        glGetTextureLevelParameteriv(result.Name, 0, GL_TEXTURE_WIDTH, &result.Width);
        glGetTextureLevelParameteriv(result.Name, 0, GL_TEXTURE_HEIGHT, &result.Height);
    } else if (type == GL_RENDERBUFFER) {
        glGetNamedRenderbufferParameteriv(result.Name, GL_RENDERBUFFER_INTERNAL_FORMAT, &result.Format);
        glGetNamedRenderbufferParameteriv(result.Name, GL_RENDERBUFFER_WIDTH, &result.Width);
        glGetNamedRenderbufferParameteriv(result.Name, GL_RENDERBUFFER_HEIGHT, &result.Height);
    }
    return result;
}

// The formats the G-buffer's targets have on the GPU, attachment by attachment. Every one of
// them is colour-renderable on llvmpipe, so none is replaced by a nearer one.
TEST_F(RendererGLTest, GBufferAttachmentsHaveTheFormatsAndTheSizeOfTheRenderer)
{
    TZorvaneViewport* viewport = NewViewport(40, 30);
    auto* renderer = dynamic_cast<TForwardRenderer*>(viewport->MainPassRenderer());
    ASSERT_NE(renderer, nullptr);
    const GLuint opaque = renderer->DefaultFrameBuf()->Handle();
    const GLuint translucent = renderer->TranslucentBuf()->Handle();
    EXPECT_EQ(glCheckNamedFramebufferStatus(opaque, GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_EQ(glCheckNamedFramebufferStatus(translucent, GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    // The translucent accumulation target is made when the translucent list first draws, or
    // when asked for (the rows below); the composite texture's bitmap never holds CPU pixels.
    EXPECT_EQ(renderer->CurrentTranslucentAlbedoTexture(), nullptr);
    EXPECT_EQ(AttachmentOf(translucent, GL_COLOR_ATTACHMENT0).Name, 0u);
    ASSERT_NE(renderer->CompositeTexture(), nullptr);
    EXPECT_NE(renderer->CompositeTexture()->ZorvaneTexture()->Handle(), 0u);
    EXPECT_FALSE(renderer->CompositeTexture()->HasPixelData());

    struct TRow {
        const char* Name;
        GLuint FrameBuffer;
        GLenum Attachment;
        GLint Format;
        const TZorvaneTexture* Texture;
    };
    const TRow rows[] = {
        {"albedo", opaque, GL_COLOR_ATTACHMENT0, GL_RGBA8, renderer->AlbedoTexture()},
        {"alpha", opaque, GL_COLOR_ATTACHMENT1, GL_R16F, renderer->AlphaTexture()},
        {"position", opaque, GL_COLOR_ATTACHMENT2, GL_RGBA16F, renderer->PositionTexture()},
        {"normals", opaque, GL_COLOR_ATTACHMENT3, GL_RGB16F, renderer->NormalsTexture()},
        {"emissive", opaque, GL_COLOR_ATTACHMENT4, GL_RGB8, renderer->EmissiveTexture()},
        {"translucent albedo", translucent, GL_COLOR_ATTACHMENT0, GL_RGBA16F, renderer->TranslucentAlbedoTexture()},
        {"translucent alpha", translucent, GL_COLOR_ATTACHMENT1, GL_R16F, renderer->AlphaTexture()},
        {"translucent position", translucent, GL_COLOR_ATTACHMENT2, GL_RGBA16F, renderer->PositionTexture()},
        {"translucent normals", translucent, GL_COLOR_ATTACHMENT3, GL_RGB16F, renderer->NormalsTexture()},
        {"translucent emissive", translucent, GL_COLOR_ATTACHMENT4, GL_RGB8, renderer->EmissiveTexture()},
    };
    EXPECT_EQ(glCheckNamedFramebufferStatus(translucent, GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    for (const TRow& row : rows) {
        ASSERT_NE(row.Texture, nullptr) << row.Name;
        const TAttachment attachment = AttachmentOf(row.FrameBuffer, row.Attachment);
        EXPECT_EQ(attachment.Name, row.Texture->Handle()) << row.Name;
        EXPECT_EQ(attachment.Format, row.Format) << row.Name;
        EXPECT_EQ(attachment.Width, 40) << row.Name;
        EXPECT_EQ(attachment.Height, 30) << row.Name;
    }
    // One depth-stencil buffer serves both frame buffers.
    const TAttachment depth = AttachmentOf(opaque, GL_DEPTH_ATTACHMENT);
    EXPECT_EQ(depth.Format, GL_DEPTH24_STENCIL8);
    EXPECT_EQ(AttachmentOf(translucent, GL_DEPTH_ATTACHMENT).Name, depth.Name);
    EXPECT_EQ(renderer->EmissiveTexture()->TextureScale(), 0.25f);
}

struct TBlendState {
    GLint Enabled, Equation, SrcRGB, DstRGB, SrcAlpha, DstAlpha;
    bool operator==(const TBlendState&) const = default;
};

TBlendState BlendStateOf(GLuint ABuffer)
{
    TBlendState state{};
    state.Enabled = glIsEnabledi(GL_BLEND, ABuffer);
    glGetIntegeri_v(GL_BLEND_EQUATION_RGB, ABuffer, &state.Equation);
    glGetIntegeri_v(GL_BLEND_SRC_RGB, ABuffer, &state.SrcRGB);
    glGetIntegeri_v(GL_BLEND_DST_RGB, ABuffer, &state.DstRGB);
    glGetIntegeri_v(GL_BLEND_SRC_ALPHA, ABuffer, &state.SrcAlpha);
    glGetIntegeri_v(GL_BLEND_DST_ALPHA, ABuffer, &state.DstAlpha);
    return state;
}

// While the translucent list draws, each G-buffer target blends as the weighted translucency
// needs it; the opaque list draws without blending; afterwards the context is out of the
// translucent state.
TEST_F(RendererGLTest, TranslucentListBlendsPerDrawBuffer)
{
    TZorvaneViewport* viewport = NewViewport(32, 32);
    auto* glass = fmx::Create<TTestQuad>(FScene.get());
    glass->SetOpaque(false);
    glass->SetParent(viewport);
    auto* wall = fmx::Create<TTestQuad>(FScene.get());
    wall->SetParent(viewport);
    std::array<TBlendState, 5> translucent{};
    glass->OnDraw = [&](TZorvaneContext& AContext) {
        EXPECT_TRUE(AContext.TranslucentRendering());
        for (GLuint i = 0; i < 5; ++i)
            translucent[i] = BlendStateOf(i);
    };
    std::array<TBlendState, 5> opaque{};
    wall->OnDraw = [&](TZorvaneContext&) {
        for (GLuint i = 0; i < 5; ++i)
            opaque[i] = BlendStateOf(i);
    };
    Tick(*viewport);
    ASSERT_EQ(glass->Draws, 1);
    ASSERT_EQ(glass->TranslucentDraws, 1);
    ASSERT_EQ(wall->Draws, 1);
    ASSERT_EQ(wall->TranslucentDraws, 0);

    const TBlendState add{GL_TRUE, GL_FUNC_ADD, GL_ONE, GL_ONE, GL_ONE, GL_ONE};
    const TBlendState revealage{GL_TRUE, GL_FUNC_ADD, GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_ONE_MINUS_SRC_ALPHA};
    for (GLuint i = 0; i < 5; ++i) {
        EXPECT_EQ(translucent[i], i == 1 ? revealage : add) << "draw buffer " << i;
        EXPECT_EQ(opaque[i].Enabled, GL_FALSE) << "draw buffer " << i;
    }
    EXPECT_FALSE(viewport->MainPassRenderer()->EngineContext()->TranslucentRendering());
}

// Every texel of a texture's level 0 as RGBA floats.
std::vector<float> TexelsOf(const TZorvaneTexture& ATexture)
{
    const auto name = static_cast<GLuint>(ATexture.Handle());
    GLint width = 0, height = 0;
    glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_WIDTH, &width);
    glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_HEIGHT, &height);
    std::vector<float> texels(std::size_t(width) * std::size_t(height) * 4);
    glGetTextureImage(name, 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * sizeof(float)), texels.data());
    return texels;
}

// The opaque list starts on the whole G-buffer as its clear leaves it: the albedo and alpha
// targets in the viewport's colour, position, normals and emissive empty, depth 1, and every
// target drawn to. The frame before left the composite texture at Color_0 and Color_0 alone
// drawn to, and garbage is put into every target before each frame.
TEST_F(RendererGLTest, OpaqueListStartsOnTheClearedGBuffer)
{
    TZorvaneViewport* viewport = NewViewport(12, 8);
    viewport->SetColor(0xFF336699u);
    auto* renderer = dynamic_cast<TForwardRenderer*>(viewport->MainPassRenderer());
    ASSERT_NE(renderer, nullptr);
    auto* wall = fmx::Create<TTestQuad>(FScene.get());
    wall->SetParent(viewport);
    struct TTarget {
        const char* Name;
        const TZorvaneTexture* Texture;
        std::array<float, 4> Expected;
    };
    const float r = 0x33 / 255.0f, g = 0x66 / 255.0f, b = 0x99 / 255.0f;
    const TTarget targets[] = {
        {"albedo", renderer->AlbedoTexture(), {r, g, b, 1.0f}},
        // One channel: GL reads it back as (r, 0, 0, 1).
        {"alpha", renderer->AlphaTexture(), {r, 0.0f, 0.0f, 1.0f}},
        {"position", renderer->PositionTexture(), {0.0f, 0.0f, 0.0f, 0.0f}},
        // Three channels: alpha reads back as 1.
        {"normals", renderer->NormalsTexture(), {0.0f, 0.0f, 0.0f, 1.0f}},
        {"emissive", renderer->EmissiveTexture(), {0.0f, 0.0f, 0.0f, 1.0f}},
    };
    std::vector<std::string> failures;
    wall->OnDraw = [&](TZorvaneContext&) {
        for (GLenum i = 0; i < 5; ++i) {
            GLint buffer = GL_NONE;
            glGetIntegerv(GL_DRAW_BUFFER0 + i, &buffer);
            if (buffer != GLint(GL_COLOR_ATTACHMENT0 + i))
                failures.push_back("draw buffer " + std::to_string(i) + " is " + std::to_string(buffer));
        }
        for (const TTarget& target : targets) {
            const std::vector<float> texels = TexelsOf(*target.Texture);
            for (std::size_t i = 0; i < texels.size(); ++i)
                if (std::abs(texels[i] - target.Expected[i % 4]) > 0.002f) {
                    failures.push_back(std::string(target.Name) + " texel " + std::to_string(i / 4) + " channel " +
                                       std::to_string(i % 4) + " is " + std::to_string(texels[i]));
                    break;
                }
        }
        float depth = 0.0f;
        glReadPixels(5, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        if (depth != 1.0f)
            failures.push_back("depth is " + std::to_string(depth));
    };
    const float garbage[4] = {0.7f, 0.3f, 0.9f, 0.6f};
    for (int frame = 0; frame < 2; ++frame) {
        for (const TTarget& target : targets)
            glClearTexImage(static_cast<GLuint>(target.Texture->Handle()), 0, GL_RGBA, GL_FLOAT, garbage);
        failures.clear();
        Tick(*viewport);
        ASSERT_EQ(wall->Draws, frame + 1);
        for (const std::string& failure : failures)
            ADD_FAILURE() << "frame " << frame << ": " << failure;
    }
}

// A program that declares no emissive output (a custom material's; the tests' flat material)
// leaves the emissive target as the clear left it, no emission: with EmissiveBlur on, and FXAA
// on or off, its quad draws the same picture frame after frame, the picture of the same quad
// writing a zero emissive. What such a draw would write there is not defined: on llvmpipe it
// changes from frame to frame.
TEST_F(RendererGLTest, AnOutputAProgramDoesNotWriteReadsAsNoEmission)
{
    constexpr int size = 32;
    TZorvaneViewport* viewport = NewViewport(size, size);
    viewport->SetColor(0xFF000000u);
    const auto quad = [&](bool AEmissive) {
        auto* made = fmx::Create<TTestQuad>(FScene.get());
        made->Color = fmx::TAlphaColorF(0.2f, 0.4f, 0.6f, 1.0f);
        if (AEmissive)
            made->Emissive = fmx::TAlphaColorF(0.0f, 0.0f, 0.0f, 0.0f);
        made->SetParent(viewport);
        return made;
    };
    TTestQuad* flat = quad(false);
    TTestQuad* zero = quad(true);
    const auto frame = [&] {
        Tick(*viewport);
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                pixels.push_back(PixelOf(*viewport->FrameBitmap(), x, y));
        return pixels;
    };
    for (const std::int32_t fxaa : {0, 1}) {
        SCOPED_TRACE(fxaa ? "FXAA on" : "FXAA off");
        viewport->SetFXAA(fxaa);
        viewport->SetEmissiveBlur(2);
        flat->SetVisible(false);
        zero->SetVisible(true);
        const std::vector<std::uint32_t> expected = frame();
        ASSERT_TRUE(Near(expected[size / 2 * size + size / 2], 0xFF336699u))
            << ColorText(expected[size / 2 * size + size / 2]);
        zero->SetVisible(false);
        flat->SetVisible(true);
        for (int i = 0; i < 8; ++i) {
            const std::vector<std::uint32_t> pixels = frame();
            int differing = 0;
            for (std::size_t p = 0; p < pixels.size(); ++p)
                differing += pixels[p] != expected[p];
            EXPECT_EQ(differing, 0) << "frame " << i << ": pixels unlike the quad writing a zero emissive";
        }
    }
    EXPECT_GT(flat->Draws, 0);
    EXPECT_GT(zero->Draws, 0);
}

// The legacy renderer draws straight into its composite texture and ends its translucent list
// out of the translucent state too.
TEST_F(RendererGLTest, LegacyRendererDrawsIntoItsCompositeTexture)
{
    TZorvaneViewport* viewport = NewViewport(32, 32);
    viewport->SetRendererType(TRendererType::LegacyRenderer);
    viewport->ForceUpdateEffects();
    viewport->SetColor(0xFF0000FFu);
    auto* quad = fmx::Create<TTestQuad>(FScene.get());
    quad->Color = fmx::TAlphaColorF(0.0f, 1.0f, 0.0f, 1.0f);
    quad->SetParent(viewport);
    auto* glass = fmx::Create<TTestQuad>(FScene.get());
    glass->SetOpaque(false);
    glass->Left = glass->Bottom = 0.9f;
    glass->Right = glass->Top = 1.0f;
    glass->SetParent(viewport);
    Tick(*viewport);
    EXPECT_EQ(glass->TranslucentDraws, 1);
    EXPECT_FALSE(viewport->MainPassRenderer()->EngineContext()->TranslucentRendering());
    fmx::TBitmap& frame = *viewport->FrameBitmap();
    EXPECT_TRUE(Near(PixelOf(frame, 16, 16), 0xFF00FF00u)) << ColorText(PixelOf(frame, 16, 16));
    EXPECT_TRUE(Near(PixelOf(frame, 1, 30), 0xFF0000FFu)) << ColorText(PixelOf(frame, 1, 30));
}

// A handler of one of the renderer's own passes may free the pass: that frame's composite ends
// there, and the next frame makes the pass anew and shows the scene again.
TEST_F(RendererGLTest, AnEmbeddedPassItsHandlerFreedIsMadeAnewForTheNextFrame)
{
    TZorvaneViewport* viewport = NewViewport(32, 32);
    viewport->SetColor(0xFF0000FFu);
    auto* quad = fmx::Create<TTestQuad>(FScene.get());
    quad->Color = fmx::TAlphaColorF(0.0f, 1.0f, 0.0f, 1.0f);
    quad->Right = 0.0f;
    quad->SetParent(viewport);
    Tick(*viewport);
    auto& renderer = dynamic_cast<TCompositeRenderer&>(*viewport->MainPassRenderer());
    const auto expectTheScene = [&] {
        fmx::TBitmap& frame = *viewport->FrameBitmap();
        EXPECT_TRUE(Near(PixelOf(frame, 8, 16), 0xFF00FF00u, 2)) << ColorText(PixelOf(frame, 8, 16));
        EXPECT_TRUE(Near(PixelOf(frame, 24, 16), 0xFF0000FFu, 2)) << ColorText(PixelOf(frame, 24, 16));
    };
    expectTheScene();
    const std::pair<const char*, std::function<TZorvaneRenderPassController*()>> passes[] = {
        {"deferred composite", [&] { return renderer.DeferredCompositeCtrl(); }},
        {"FXAA", [&] { return renderer.FXAACtrl(); }},
    };
    for (const auto& [name, pass] : passes) {
        SCOPED_TRACE(name);
        TZorvaneRenderPassController* freed = pass();
        ASSERT_NE(freed, nullptr);
        const fmx::TLifeWatch life(freed);
        freed->SetOnBeginSetup(
            [](fmx::TObject* ASender, fmx::TContext3D*, std::int32_t, TRenderPass*) { ASender->Free(); });
        Tick(*viewport);
        EXPECT_FALSE(life.Alive());
        Tick(*viewport);
        ASSERT_NE(pass(), nullptr) << "made anew";
        EXPECT_FALSE(pass()->OnBeginSetup()) << "the new one has no handler of the old";
        expectTheScene();
    }
}

// A resize to the size and scale the renderer has makes nothing anew; a new scale alone
// makes a new context and new targets.
TEST_F(RendererGLTest, ResizeMakesANewContextOnlyForANewSizeOrScale)
{
    TZorvaneViewport* viewport = NewViewport(32, 24);
    auto* renderer = dynamic_cast<TForwardRenderer*>(viewport->MainPassRenderer());
    // A context made anew may take the freed one's address: the old context is told apart by
    // a mark a new one does not carry.
    const fmx::TMatrix3D mark = fmx::TMatrix3D::CreateScaling(fmx::TPoint3D(3, 5, 7));
    renderer->SharedContext()->SetMatrix(mark);
    const auto marked = [&] { return renderer->SharedContext()->CurrentMatrix() == mark; };
    const TZorvaneTexture* albedo = renderer->AlbedoTexture();
    renderer->Resize(fmx::TPoint(32, 24), 1.0f);
    EXPECT_TRUE(marked());
    EXPECT_EQ(renderer->AlbedoTexture(), albedo);
    renderer->Resize(fmx::TPoint(32, 24), 2.0f);
    EXPECT_FALSE(marked());
    EXPECT_EQ(renderer->Scale(), 2.0f);
    ASSERT_NE(renderer->AlbedoTexture(), nullptr);
    EXPECT_EQ(renderer->AlbedoTexture()->TextureScale(), 2.0f);
}

TEST_F(RendererGLTest, SettingsAreClampedAndReachTheEmbeddedPasses)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    auto* renderer = dynamic_cast<TCompositeRenderer*>(viewport->MainPassRenderer());
    ASSERT_NE(renderer, nullptr);
    struct TCase {
        const char* Name;
        std::function<void()> Set;
        std::function<double()> Get;
        double Expected;
    };
    const TCase cases[] = {
        {"TranslucentDistance 0.5", [&] { renderer->SetTranslucentDistance(0.5f); },
         [&] { return renderer->EngineContext()->TranslucentDistance(); }, 1.0},
        {"TranslucentDistance 20000", [&] { renderer->SetTranslucentDistance(20000.0f); },
         [&] { return renderer->TranslucentDistance(); }, 10000.0},
        {"viewport EmissiveBlur 20", [&] { viewport->SetEmissiveBlur(20); },
         [&] { return renderer->DeferredCompositeCtrl()->EmissiveBlur(); }, 15.0},
        {"viewport FXAA -1", [&] { viewport->SetFXAA(-1); }, [&] { return renderer->FXAA(); }, 0.0},
        {"viewport FXAA 3", [&] { viewport->SetFXAA(3); }, [&] { return renderer->FXAACtrl()->Iterations(); }, 3.0},
        {"viewport ShadowStrength 12", [&] { viewport->SetShadowStrength(12.0f); },
         [&] { return renderer->ShadowStrength(); }, 10.0},
        {"viewport GlobalIllumSoftness 6", [&] { viewport->SetGlobalIllumSoftness(6.0f); },
         [&] { return viewport->GlobalIllumSoftness(); }, 5.0},
        {"viewport GlobalIllumDetail 9 (viewport)", [&] { viewport->SetGlobalIllumDetail(9); },
         [&] { return viewport->GlobalIllumDetail(); }, 9.0},
        {"viewport GlobalIllumDetail 9 (renderer)", [] {}, [&] { return renderer->GlobalIllumDetail(); }, 7.0},
    };
    for (const TCase& c : cases) {
        c.Set();
        EXPECT_EQ(c.Get(), c.Expected) << c.Name;
    }
}

// A composite step that needs a pass the renderer does not have raises the pass's text.
TEST_F(RendererGLTest, CompositeStepWithoutItsPassRaisesItsText)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    // The emissive blur comes with the targets: a renderer that never built them has none.
    auto unbuilt = TRenderer::Create<TForwardRenderer>("unbuilt", viewport, {});
    unbuilt->SetEmissiveBlur(2);
    TRenderContext renderContext;
    EXPECT_EQ(Raised([&] { unbuilt->Composite(&renderContext); }), SNoEmissiveBlurPass);
    // So do the passes of global illumination, which come first in the composite step.
    unbuilt->SetGlobalIllumDetail(1);
    EXPECT_EQ(Raised([&] { unbuilt->Composite(&renderContext); }), SNoVoxelizePass);

    auto bare = TRenderer::Create<TForwardRenderer>(
        "bare", nullptr,
        {TRendererFlag::IgnoreCompositeCtrl, TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum});
    bare->Resize(fmx::TPoint(8, 8), 1.0f);
    EXPECT_EQ(bare->DeferredCompositeCtrl(), nullptr);
    EXPECT_EQ(bare->FXAACtrl(), nullptr);
    try {
        bare->Composite(nullptr);
        ADD_FAILURE() << "nothing raised";
    } catch (const fmx::Exception& error) {
        EXPECT_EQ(error.Message(), SNoCompositePass);
    }
}

// A handler that supplies the composite texture has it used (and owned) by the renderer.
TEST_F(RendererGLTest, SuppliedCompositeTextureIsUsed)
{
    TZorvaneTextureBitmap* supplied = nullptr;
    auto renderer = TRenderer::Create<TLegacyRenderer>(
        "supplied", nullptr, {},
        [&](TRenderer*, const fmx::TPoint& ASize, float AScale, std::unique_ptr<TZorvaneTextureBitmap>& ATexture) {
            ATexture = TZorvaneTextureBitmap::Create();
            ATexture->BeginSetup();
            ATexture->SetStyle({fmx::TTextureStyle::RenderTarget});
            ATexture->SetSize(ASize.X, ASize.Y);
            ATexture->EndSetup();
            supplied = ATexture.get();
        });
    renderer->Resize(fmx::TPoint(12, 10), 1.0f);
    ASSERT_NE(supplied, nullptr);
    EXPECT_EQ(renderer->CompositeTexture(), supplied);
    EXPECT_EQ(renderer->SharedContext()->Texture(), supplied->ZorvaneTexture());
}

} // namespace
