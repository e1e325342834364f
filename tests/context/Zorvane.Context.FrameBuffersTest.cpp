// Frame-buffer objects on the engine's GL context: completeness, attachments, draw buffers,
// per-attachment clears read back, render buffers, and the context's frame-buffer stack.

#include "EngineGLFixture.h"

#include "Zorvane.Context.Texturing.h"

#include <gtest/gtest.h>

#include <array>

using namespace zorvane;

namespace {

// Gives each test a fresh 16x16 engine context. Tests make frame buffers with NewFBO, attach
// textures and check results either through the object's own records or by asking GL directly,
// which needs the frame buffer bound.
class FrameBufferGLTest : public zvtest::EngineGLTest {
protected:
    void SetUp() override
    {
        EngineGLTest::SetUp();
        FContext = NewContext(16, 16);
    }

    // The false flag and None ask for a single-sampled frame buffer. The caller owns the result.
    std::unique_ptr<TFrameBufferObject> NewFBO()
    {
        return FrameBufferObjectClass->Create(FContext, false, fmx::TMultisample::None);
    }

    // RGBA of one pixel of a texture's level 0.
    static std::array<std::uint8_t, 4> TexturePixel(fmx::TTexture* ATexture, int AX, int AY)
    {
        // The whole level is read back at four bytes a pixel, and RGBA rows need no padding under
        // GL's default pack alignment. Pixel (1, 1) of a 4x4 texture starts at byte (1 * 4 + 1) *
        // 4 = 20. AX and AY are not checked, so they must lie inside the texture.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(ATexture->Width() * ATexture->Height() * 4));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(ATexture->Handle()));
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        const std::size_t at = static_cast<std::size_t>((AY * ATexture->Width() + AX) * 4);
        return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
    }

    TZorvaneContext* FContext = nullptr;
};

TEST_F(FrameBufferGLTest, NewFrameBufferIsEmptyAndIncompleteWithoutRaising)
{
    auto fbo = NewFBO();
    EXPECT_TRUE(fbo->IsValid());
    EXPECT_EQ(fbo->Textures()->Count(), 0);
    EXPECT_EQ(fbo->RenderBuf(), 0u);
    EXPECT_EQ(fbo->DepthBuf(), 0u);
    EXPECT_EQ(fbo->Size(), fmx::TSize(0, 0));
    fbo->Bind(FContext);
    // With no texture attached, CheckStatus reports the incomplete state by returning false; the
    // test with textures further down expects an exception instead.
    EXPECT_FALSE(fbo->CheckStatus());
    fbo->Unbind(FContext);
}

TEST_F(FrameBufferGLTest, AttachmentsAreRecordedOncePerTarget)
{
    auto fbo = NewFBO();
    fmx::TTexture* texture = NewTexture(8, 4);
    fbo->AttachTexture(FContext, texture, TRenderTarget::Color_0);
    // The same texture at the same target must not add a second record, or the count below would
    // be 2.
    fbo->AttachTexture(FContext, texture, TRenderTarget::Color_0);
    EXPECT_EQ(fbo->Textures()->Count(), 1);
    EXPECT_EQ(fbo->Size(), fmx::TSize(8, 4));
    // Records go by target, so one texture may be listed twice when it sits at two targets.
    fbo->AttachTexture(FContext, texture, TRenderTarget::Color_2);
    EXPECT_EQ(fbo->Textures()->Count(), 2);

    // Detaching by texture removes the lowest target only.
    fbo->DetachTexture(texture);
    EXPECT_EQ(fbo->GetTextureByRenderTarget(TRenderTarget::Color_0), nullptr);
    EXPECT_EQ(fbo->GetTextureByRenderTarget(TRenderTarget::Color_2), texture);
    fbo->Bind(FContext);
    // GL_NONE is 0, so starting at -1 keeps a query that wrote nothing from passing as a detached
    // attachment.
    GLint attached = -1;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &attached);
    EXPECT_EQ(attached, GL_NONE);
    fbo->Unbind(FContext);
}

TEST_F(FrameBufferGLTest, CubeMapFaceIsAttachedAsIsAndReattachedWhenItChanges)
{
    std::unique_ptr<TZorvaneTexture> cube = TZorvaneTexture::Create();
    cube->SetKind(TZorvaneTextureKind::CubeMap);
    cube->SetSize(8, 8);
    cube->SetStyle({fmx::TTextureStyle::RenderTarget});
    cube->SetAttachedCubeMapFace(TZorvaneCubeMapFace::NegativeY);
    auto fbo = NewFBO();
    fbo->AttachTexture(FContext, cube.get(), TRenderTarget::Color_0);
    // Asks GL which face is attached, binding the frame buffer just for the query so that both
    // calls start from the same state.
    const auto face = [&]() {
        fbo->Bind(FContext);
        GLint value = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                              GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE, &value);
        fbo->Unbind(FContext);
        return value;
    };
    // GL numbers the faces in sequence from positive X at 0x8515, so negative Y, the fourth, is
    // 0x8518. The face must arrive unchanged, with no flip between positive and negative Y.
    EXPECT_EQ(face(), 0x8518);
    cube->SetAttachedCubeMapFace(TZorvaneCubeMapFace::PositiveZ);
    // Texture and target are the same as before and only the face differs, so this attach must not
    // be skipped as a repeat.
    fbo->AttachTexture(FContext, cube.get(), TRenderTarget::Color_0);
    EXPECT_EQ(face(), GL_TEXTURE_CUBE_MAP_POSITIVE_Z);
    fbo.reset();
}

TEST_F(FrameBufferGLTest, ResetDetachesTheTexturesAndKeepsTheRenderBuffers)
{
    auto fbo = NewFBO();
    fbo->AttachTexture(FContext, NewTexture(4, 4), TRenderTarget::Color_0);
    fbo->AttachTexture(FContext, NewTexture(4, 4), TRenderTarget::Color_1);
    fbo->CreateDepthBuffer(4, 4);
    const std::uint32_t depth = fbo->DepthBuf();
    // Reset empties the texture list and detaches the textures in GL as well, which the two
    // attachment queries below confirm. The depth buffer keeps its name, and no frame buffer is
    // left on the context's stack.
    fbo->Reset();
    EXPECT_EQ(fbo->Textures()->Count(), 0);
    EXPECT_EQ(fbo->DepthBuf(), depth);
    EXPECT_EQ(FContext->GetCurrentlyBoundBuffer(), nullptr);
    fbo->Bind(FContext);
    const auto attached = [](GLenum AAttachment) {
        GLint type = -1;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, AAttachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                              &type);
        return type;
    };
    EXPECT_EQ(attached(GL_COLOR_ATTACHMENT0), GL_NONE);
    EXPECT_EQ(attached(GL_COLOR_ATTACHMENT1), GL_NONE);
    fbo->Unbind(FContext);
}

TEST_F(FrameBufferGLTest, PrepareSetsTheColourTargetsInOrder)
{
    auto fbo = NewFBO();
    fbo->AttachTexture(FContext, NewTexture(4, 4), TRenderTarget::Color_0);
    fbo->AttachTexture(FContext, NewTexture(4, 4), TRenderTarget::Color_2);
    fbo->Bind(FContext);
    // Neither the order of the list nor the depth target affects the result: Color_0 becomes draw
    // buffer 0, Color_2 becomes draw buffer 1, and the next one stays GL_NONE.
    fbo->Prepare({TRenderTarget::Color_2, TRenderTarget::Depth, TRenderTarget::Color_0});
    EXPECT_EQ(Integer(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(Integer(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT2);
    EXPECT_EQ(Integer(GL_DRAW_BUFFER2), GL_NONE);
    fbo->Unbind(FContext);
}

TEST_F(FrameBufferGLTest, ColourTargetsBeyondTheMaximumAreRefused)
{
    auto fbo = NewFBO();
    const GLint maximum = Integer(GL_MAX_COLOR_ATTACHMENTS);
    ASSERT_GE(maximum, 2);
    ASSERT_LE(maximum, 15);
    // Counting starts at Color_1 because the arithmetic then relies only on the targets from
    // Color_1 on being consecutive. With a maximum of 8 this gives Color_1 + 6, the eighth colour
    // target counting Color_0. The assertions above keep the offset from going negative and bound
    // how far the cast can reach.
    const auto lastAccepted = static_cast<TRenderTarget>(static_cast<int>(TRenderTarget::Color_1) + maximum - 2);
    EXPECT_NO_THROW(fbo->CheckMaxAttachments(lastAccepted));
    try {
        fbo->CheckMaxAttachments(static_cast<TRenderTarget>(static_cast<int>(lastAccepted) + 1));
        FAIL() << "no exception";
    } catch (const fmx::Exception& error) {
        EXPECT_EQ(error.Message(), "failed to attach texture to FBO - not enough attachments available");
    }
}

TEST_F(FrameBufferGLTest, ClearsReachTheAttachmentTheyName)
{
    // Draw buffers [ATT0, ATT2]: clearing Color_2 must reach attachment 2, not draw buffer 2.
    auto fbo = NewFBO();
    fmx::TTexture* first = NewTexture(4, 4);
    fmx::TTexture* second = NewTexture(4, 4);
    fmx::TTexture* third = NewTexture(4, 4);
    fbo->AttachTexture(FContext, first, TRenderTarget::Color_0);
    fbo->AttachTexture(FContext, second, TRenderTarget::Color_1);
    fbo->AttachTexture(FContext, third, TRenderTarget::Color_2);
    fbo->Bind(FContext);
    // All three textures start from transparent black, so any colour read later must come from one
    // of the single clears.
    fbo->Clear({TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_2}, fmx::TAlphaColorF(0, 0, 0, 0),
               1.0f, 0, false);
    // From here Color_2 is draw buffer 1. GL's indexed colour clears take a draw buffer index, not
    // an attachment number, so passing 2 would miss the texture.
    fbo->Prepare({TRenderTarget::Color_0, TRenderTarget::Color_2});
    fbo->Clear(TRenderTarget::Color_2, fmx::TAlphaColorF(1, 0, 0, 1), 1.0f, 0, false);
    // Color_1 is not in the draw-buffer list and is still cleared.
    fbo->Clear(TRenderTarget::Color_1, fmx::TAlphaColorF(0, 1, 0, 1), 1.0f, 0, false);
    fbo->Unbind(FContext);
    // The first texture stays black, which shows that neither single clear spilled into Color_0.
    EXPECT_EQ(TexturePixel(first, 1, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(TexturePixel(second, 1, 1), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(TexturePixel(third, 1, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    // The list set by Prepare is still the list.
    fbo->Bind(FContext);
    // Draw buffers are state of the frame-buffer object, so it has to be bound again before the
    // query. Clearing the unlisted Color_1 must have left this list as it was.
    EXPECT_EQ(Integer(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT2);
    fbo->Unbind(FContext);
}

TEST_F(FrameBufferGLTest, ForcedClearOfAHigherTargetClearsIt)
{
    auto fbo = NewFBO();
    fmx::TTexture* target = NewTexture(4, 4);
    fbo->AttachTexture(FContext, NewTexture(4, 4), TRenderTarget::Color_0);
    fbo->AttachTexture(FContext, target, TRenderTarget::Color_3);
    fbo->Bind(FContext);
    // The last argument forces the clear. Color_3 is cleared here without a preceding Prepare call
    // in this test.
    fbo->Clear(TRenderTarget::Color_3, fmx::TAlphaColorF(0, 0, 1, 1), 1.0f, 0, true);
    fbo->Unbind(FContext);
    EXPECT_EQ(TexturePixel(target, 2, 2), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
}

TEST_F(FrameBufferGLTest, ResizeMakesRenderBuffersOnlyWhereNoTextureIs)
{
    auto bare = NewFBO();
    // With nothing attached, Resize has to supply both the colour and the depth storage.
    bare->Resize(32, 24);
    EXPECT_NE(bare->RenderBuf(), 0u);
    EXPECT_NE(bare->DepthBuf(), 0u);
    EXPECT_EQ(bare->Size(), fmx::TSize(32, 24));
    // The width is read from the render buffer itself, so the check does not rest on the size the
    // object records.
    glBindRenderbuffer(GL_RENDERBUFFER, bare->DepthBuf());
    GLint width = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    EXPECT_EQ(width, 32);

    // The texture at Color_0 stays the colour attachment.
    auto textured = NewFBO();
    fmx::TTexture* texture = NewTexture(32, 24);
    textured->AttachTexture(FContext, texture, TRenderTarget::Color_0);
    textured->Resize(32, 24);
    // A render buffer made here would take over Color_0 and displace the texture; the name query
    // below confirms that the texture is still the one attached.
    EXPECT_EQ(textured->RenderBuf(), 0u);
    textured->Bind(FContext);
    GLint name = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &name);
    textured->Unbind(FContext);
    EXPECT_EQ(static_cast<fmx::TTextureHandle>(name), texture->Handle());
}

TEST_F(FrameBufferGLTest, RenderBuffersAreMultisampledOnlyInAMultisampleBuffer)
{
    const auto samples = [](GLuint ABuffer) {
        glBindRenderbuffer(GL_RENDERBUFFER, ABuffer);
        // Zero is the expected answer for a single-sampled buffer, so -1 marks a query that wrote
        // nothing.
        GLint value = -1;
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &value);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        return value;
    };
    // A plain frame buffer of a context that asks for samples: colour and depth stay alike,
    // so the frame buffer is complete.
    auto plain = FrameBufferObjectClass->Create(FContext, false, fmx::TMultisample::FourSamples);
    // GL calls a frame buffer incomplete when its attachments differ in sample count. The false
    // flag outweighs the four samples requested, and it has to do so for colour and depth alike.
    ASSERT_NO_THROW(plain->Resize(8, 8));
    EXPECT_EQ(samples(plain->RenderBuf()), 0);
    EXPECT_EQ(samples(plain->DepthBuf()), 0);

    auto multisampled = FrameBufferObjectClass->Create(FContext, true, fmx::TMultisample::FourSamples);
    multisampled->CreateRenderBuffer(8, 8);
    // The colour buffer already exists at this size. Resizing must still end with colour and depth
    // at the same four samples, or the frame buffer would be incomplete.
    ASSERT_NO_THROW(multisampled->Resize(8, 8));
    EXPECT_EQ(samples(multisampled->RenderBuf()), 4);
    EXPECT_EQ(samples(multisampled->DepthBuf()), 4);
}

TEST_F(FrameBufferGLTest, DepthAndStencilClears)
{
    auto fbo = NewFBO();
    fbo->AttachTexture(FContext, NewTexture(4, 4), TRenderTarget::Color_0);
    // The stencil value is read back from this frame buffer too, so the buffer made here has to
    // carry stencil as well as depth.
    fbo->CreateDepthBuffer(4, 4);
    fbo->Bind(FContext);
    fbo->Clear({TRenderTarget::Depth, TRenderTarget::Stencil}, fmx::TAlphaColorF(), 0.25f, 7, false);
    float depth = 0.0f;
    // glReadPixels reads from the bound frame buffer, so both reads must come before Unbind.
    glReadPixels(1, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    GLint stencil = 0;
    glReadPixels(1, 1, 1, 1, GL_STENCIL_INDEX, GL_INT, &stencil);
    fbo->Unbind(FContext);
    // Depth may be rounded when stored in a fixed-point format, hence the tolerance; stencil is an
    // integer and has to match exactly.
    EXPECT_NEAR(depth, 0.25f, 1e-6f);
    EXPECT_EQ(stencil, 7);
}

TEST_F(FrameBufferGLTest, BindPushesAndUnbindPops)
{
    auto outer = NewFBO();
    auto inner = NewFBO();
    const std::size_t before = FContext->GetCurrentlyBoundBuffer() ? 1 : 0;
    // The checks below compare against an empty stack, so a frame buffer left bound by the setup
    // would invalidate them.
    ASSERT_EQ(before, 0u);
    outer->Bind(FContext);
    inner->Bind(FContext);
    EXPECT_EQ(FContext->GetCurrentlyBoundBuffer(), inner.get());
    inner->Unbind(FContext);
    // The popped frame buffer's own name is bound again.
    EXPECT_EQ(static_cast<std::uint32_t>(Integer(GL_FRAMEBUFFER_BINDING)), inner->Handle());
    // The context's record has already moved back to outer although GL still has inner bound, so
    // the two are checked separately.
    EXPECT_EQ(FContext->GetCurrentlyBoundBuffer(), outer.get());
    outer->Unbind(FContext);
    EXPECT_EQ(FContext->GetCurrentlyBoundBuffer(), nullptr);

    // A context that is no engine context binds the default frame buffer.
    outer->Bind(nullptr);
    outer->Unbind(nullptr);
    EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), 0);
}

TEST_F(FrameBufferGLTest, CheckStatusRaisesForIncompleteFrameBufferWithTextures)
{
    auto fbo = NewFBO();
    // This recorded texture is what makes CheckStatus raise; without any it would only return
    // false.
    fbo->AttachTexture(FContext, NewTexture(4, 4), TRenderTarget::Color_0);
    // A second attachment without storage makes the frame buffer incomplete.
    fbo->Bind(FContext);
    // The second attachment is made with plain GL calls, so the object has no record of it and
    // CheckStatus can learn of it only from the driver. glGenTextures and a bind create a texture
    // without an image at level 0, which GL counts as an incomplete attachment.
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, name, 0);
    try {
        fbo->CheckStatus();
        FAIL() << "no exception";
    } catch (const fmx::Exception& error) {
        // 36054 is GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT in decimal. Requiring position 0 fixes how
        // the message begins and leaves its ending open.
        EXPECT_EQ(error.Message().find("error #36054: failed to use framebuffer-object #" +
                                       std::to_string(fbo->Handle()) + "\r\nNot all framebuffer attachment points"),
                  0u)
            << error.Message();
    }
    // The object does not know this attachment, so the test removes it and deletes the texture
    // itself while the frame buffer is still bound.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &name);
    fbo->Unbind(FContext);
}

// Whatever the clear knew of the frame buffer, an attachment that makes it incomplete makes the
// next clear raise, as the first clear would have; once complete again, it clears.
TEST_F(FrameBufferGLTest, ClearAfterAnIncompleteAttachmentStillRaises)
{
    auto fbo = NewFBO();
    fmx::TTexture* texture = NewTexture(4, 4);
    fbo->AttachTexture(FContext, texture, TRenderTarget::Color_0);
    fbo->Bind(FContext);
    fbo->Clear(TRenderTarget::Color_0, fmx::TAlphaColorF(1, 0, 0, 1), 1.0f, 0, false);
    // The repeat lets a clear run on a frame buffer already found complete, so any remembered
    // status is in place before the attachment changes.
    fbo->Clear(TRenderTarget::Color_0, fmx::TAlphaColorF(1, 0, 0, 1), 1.0f, 0, false);

    // An image of no size is no complete attachment.
    fmx::TTexture* empty = NewTexture(0, 0);
    // The attach raises but still leaves the empty texture attached, which is why the next clear
    // fails and why DetachTexture is needed later.
    EXPECT_THROW(fbo->AttachTexture(FContext, empty, TRenderTarget::Color_1), fmx::Exception);
    try {
        fbo->Clear(TRenderTarget::Color_0, fmx::TAlphaColorF(0, 1, 0, 1), 1.0f, 0, false);
        FAIL() << "no exception";
    } catch (const fmx::Exception& error) {
        EXPECT_EQ(
            error.Message().find("error #36054: failed to use framebuffer-object #" + std::to_string(fbo->Handle())),
            0u)
            << error.Message();
    }
    // Still red: the clear that raised must not have written green first.
    EXPECT_EQ(TexturePixel(texture, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));

    // Removing the empty texture makes the frame buffer complete again, so the failure must not be
    // remembered either and the green clear goes through.
    fbo->DetachTexture(empty);
    fbo->Clear(TRenderTarget::Color_0, fmx::TAlphaColorF(0, 1, 0, 1), 1.0f, 0, false);
    fbo->Unbind(FContext);
    EXPECT_EQ(TexturePixel(texture, 0, 0), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

} // namespace
