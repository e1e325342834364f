// The GL state tracker on the test context: a call that sets what the tracker set already
// reaches no GL (seen by changing the state behind its back first), questions are answered
// from what it knows, and a reset makes the next call reach GL again.

#include "Zorvane.Context.GLState.h"

#include "Zorvane.Context.GLObjects.h"

#include "GLTestFixture.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace zorvane;

namespace {

class GLStateGLTest : public zvtest::GLTestFixture {
protected:
    void TearDown() override
    {
        if (FNames.VertexArray)
            glDeleteVertexArrays(1, &FNames.VertexArray);
        for (GLuint name : FNames.Textures)
            glDeleteTextures(1, &name);
        if (FNames.FrameBuffer)
            glDeleteFramebuffers(1, &FNames.FrameBuffer);
        if (FNames.Program)
            glDeleteProgram(FNames.Program);
        GLTestFixture::TearDown();
    }

    struct {
        GLuint Textures[2] = {};
        GLuint FrameBuffer = 0;
        GLuint VertexArray = 0;
        GLuint Program = 0;
    } FNames;
};

using zvtest::LinkedProgram;

GLint Integer(GLenum AName)
{
    GLint value = 0;
    glGetIntegerv(AName, &value);
    return value;
}

// One kind of state: setting it through the tracker, changing it behind the tracker's back,
// reading it from GL, and what GL holds after the setting and after the change.
struct TStateCase {
    std::string Name;
    std::function<void()> Set;
    std::function<void()> Disturb;
    std::function<GLint()> Read;
    GLint Expected, Disturbed;
};

TEST_F(GLStateGLTest, SettingWhatIsSetReachesNoGLUntilAReset)
{
    glGenTextures(2, FNames.Textures);
    glGenFramebuffers(1, &FNames.FrameBuffer);
    glCreateVertexArrays(1, &FNames.VertexArray);
    FNames.Program = LinkedProgram();
    const GLuint texture = FNames.Textures[0], other = FNames.Textures[1], frameBuffer = FNames.FrameBuffer;
    TGLStateTracker& state = GLState();
    GLuint volume = 0;
    glCreateTextures(GL_TEXTURE_3D, 1, &volume);
    glTextureStorage3D(volume, 1, GL_RGBA8, 2, 2, 2);
    state.ActiveTexture(2);
    const std::vector<TStateCase> cases = {
        {"Program", [&] { state.UseProgram(FNames.Program); }, [] { glUseProgram(0); },
         [] { return Integer(GL_CURRENT_PROGRAM); }, GLint(FNames.Program), 0},
        {"FrameBuffer", [&] { state.BindFrameBuffer(frameBuffer); }, [] { glBindFramebuffer(GL_FRAMEBUFFER, 0); },
         [] { return Integer(GL_FRAMEBUFFER_BINDING); }, GLint(frameBuffer), 0},
        {"TextureOfTheActiveUnit", [&] { state.BindTexture(GL_TEXTURE_2D, texture); },
         [&] { glBindTexture(GL_TEXTURE_2D, other); }, [] { return Integer(GL_TEXTURE_BINDING_2D); }, GLint(texture),
         GLint(other)},
        {"Switch", [&] { state.Switch(TGLSwitch::DepthTest, true); }, [] { glDisable(GL_DEPTH_TEST); },
         [] { return GLint(glIsEnabled(GL_DEPTH_TEST)); }, GL_TRUE, GL_FALSE},
        {"DepthMask", [&] { state.DepthMask(false); }, [] { glDepthMask(GL_TRUE); },
         [] {
             GLboolean mask = GL_FALSE;
             glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
             return GLint(mask);
         },
         GL_FALSE, GL_TRUE},
        {"BlendOfOneDrawBuffer", [&] { state.Blend(3, true); }, [] { glDisablei(GL_BLEND, 3); },
         [] { return GLint(glIsEnabledi(GL_BLEND, 3)); }, GL_TRUE, GL_FALSE},
        {"BlendFunctionsOfOneDrawBuffer",
         [&] { state.BlendFunctions(3, TBlendSetting::Create(true, befAdd, bfSrcAlpha, bfOne)); },
         [] { glBlendFunci(3, GL_ONE, GL_ZERO); },
         [] {
             GLint source = 0;
             glGetIntegeri_v(GL_BLEND_SRC_RGB, 3, &source);
             return source;
         },
         GL_SRC_ALPHA, GL_ONE},
        {"Viewport",
         [&] {
             state.Viewport({0, 0, 7, 9});
         },
         [] { glViewport(0, 0, 5, 9); },
         [] {
             GLint viewport[4] = {};
             glGetIntegerv(GL_VIEWPORT, viewport);
             return viewport[2];
         },
         7, 5},
        {"VertexArray", [&] { state.BindVertexArray(FNames.VertexArray); }, [] { glBindVertexArray(0); },
         [] { return Integer(GL_VERTEX_ARRAY_BINDING); }, GLint(FNames.VertexArray), 0},
        {"ColorMaskChannels", [&] { state.ColorMask(std::uint8_t{2}); },
         [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); },
         [] {
             GLboolean mask[4] = {};
             glGetBooleanv(GL_COLOR_WRITEMASK, mask);
             return GLint(mask[0] * 1 + mask[1] * 2 + mask[2] * 4 + mask[3] * 8);
         },
         2, 15},
        {"ImageOfAUnit", [&] { state.BindImage(1, volume, 0, true, GL_WRITE_ONLY, GL_RGBA8); },
         [] { glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8); },
         [] {
             GLint name = 0;
             glGetIntegeri_v(GL_IMAGE_BINDING_NAME, 1, &name);
             return name;
         },
         GLint(volume), 0},
        {"AttributeArray", [&] { state.EnableAttribute(5); }, [] { glDisableVertexAttribArray(5); },
         [] {
             GLint enabled = 0;
             glGetVertexAttribiv(5, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
             return enabled;
         },
         GL_TRUE, GL_FALSE},
    };
    for (const TStateCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Set();
        EXPECT_EQ(c.Read(), c.Expected);
        c.Disturb();
        c.Set();
        EXPECT_EQ(c.Read(), c.Disturbed) << "the same setting reached GL again";
        state.Reset();
        state.ActiveTexture(2);
        c.Set();
        EXPECT_EQ(c.Read(), c.Expected) << "after a reset the setting reaches GL";
    }
    EXPECT_EQ(Integer(GL_ACTIVE_TEXTURE), GLint(GL_TEXTURE2));
    glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
    glDeleteTextures(1, &volume);
}

TEST_F(GLStateGLTest, QuestionsAreAnsweredFromWhatTheTrackerKnows)
{
    glGenTextures(2, FNames.Textures);
    TGLStateTracker& state = GLState();
    // Unknown: asked of GL.
    glBindTexture(GL_TEXTURE_2D, FNames.Textures[0]);
    state.Reset();
    state.ActiveTexture(0);
    EXPECT_EQ(state.BoundTexture(GL_TEXTURE_2D), FNames.Textures[0]);
    EXPECT_TRUE(state.DepthMask());
    // Known: GL is not asked (a change behind the tracker's back goes unseen).
    state.BindTexture(GL_TEXTURE_2D, FNames.Textures[1]);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(state.BoundTexture(GL_TEXTURE_2D), FNames.Textures[1]);
    // Each unit keeps its own bindings.
    state.ActiveTexture(1);
    EXPECT_EQ(state.BoundTexture(GL_TEXTURE_2D), 0u);
    state.BindTexture(GL_TEXTURE_2D, FNames.Textures[0]);
    state.ActiveTexture(0);
    EXPECT_EQ(state.BoundTexture(GL_TEXTURE_2D), FNames.Textures[1]);

    // The viewport, the switches, blending and the colour mask likewise: asked once, then known.
    glViewport(1, 2, 3, 4);
    glEnable(GL_SCISSOR_TEST);
    glEnablei(GL_BLEND, 0);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    state.Reset();
    EXPECT_EQ(state.Viewport(), (TZorvaneContextSize{1, 2, 3, 4}));
    EXPECT_TRUE(state.Switch(TGLSwitch::ScissorTest));
    EXPECT_TRUE(state.Blend(0u));
    EXPECT_EQ(state.ColorMask(), 1 | 4);
    glViewport(5, 5, 5, 5);
    glDisable(GL_SCISSOR_TEST);
    EXPECT_EQ(state.Viewport(), (TZorvaneContextSize{1, 2, 3, 4}));
    EXPECT_TRUE(state.Switch(TGLSwitch::ScissorTest));
    // A viewport GL refuses (a negative size) changes nothing there: the tracker asks again.
    state.Viewport({0, 0, -1, 4});
    EXPECT_EQ(zvtest::DrainGLErrors(), (std::vector<unsigned>{GL_INVALID_VALUE}));
    EXPECT_EQ(state.Viewport(), (TZorvaneContextSize{5, 5, 5, 5}));
}

// Deleting a bound object unbinds it in GL and frees its name for the next object made. The
// tracker must follow: binding "back" what it remembers would make a new object under the dead
// name (a texture nobody owns), and binding a new object that got the name would be skipped.
TEST_F(GLStateGLTest, DeletedObjectsAreNeitherBoundBackNorTakenForBound)
{
    TGLStateTracker& state = GLState();
    state.ActiveTexture(0);
    TGLTexture texture = TGLTexture::Create();
    state.BindTexture(GL_TEXTURE_2D, texture.Name());
    const GLuint oldTexture = texture.Name();
    texture.Reset();
    EXPECT_EQ(state.BoundTexture(GL_TEXTURE_2D), 0u);
    state.BindTexture(GL_TEXTURE_2D, state.BoundTexture(GL_TEXTURE_2D)); // what a binding scope puts back
    EXPECT_FALSE(glIsTexture(oldTexture)) << "the deleted texture came back";
    texture = TGLTexture::Create();
    state.BindTexture(GL_TEXTURE_2D, texture.Name());
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), GLint(texture.Name()));

    TGLFrameBuffer frameBuffer = TGLFrameBuffer::Create();
    state.BindFrameBuffer(frameBuffer.Name());
    frameBuffer.Reset();
    EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), 0);
    frameBuffer = TGLFrameBuffer::Create();
    state.BindFrameBuffer(frameBuffer.Name());
    EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), GLint(frameBuffer.Name()));
    state.BindFrameBuffer(0);

    TGLProgram program(LinkedProgram());
    state.UseProgram(program.Name());
    program.Reset();
    program = TGLProgram(LinkedProgram());
    state.UseProgram(program.Name());
    EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), GLint(program.Name()));
    state.UseProgram(0);

    // A deleted vertex array leaves the default one bound, whose arrays the tracker has not seen.
    TGLVertexArray vertexArray = TGLVertexArray::Create();
    state.BindVertexArray(vertexArray.Name());
    state.DisableAttributes();
    ASSERT_EQ(state.AttributesMaybeOn(), 0u);
    vertexArray.Reset();
    EXPECT_EQ(state.VertexArray(), 0u);
    EXPECT_EQ(Integer(GL_VERTEX_ARRAY_BINDING), 0);
    EXPECT_EQ(state.AttributesMaybeOn(), 0xFFFFu) << "the default array's arrays were taken for off";
    vertexArray = TGLVertexArray::Create();
    state.BindVertexArray(vertexArray.Name());
    EXPECT_EQ(Integer(GL_VERTEX_ARRAY_BINDING), GLint(vertexArray.Name()));
    state.BindVertexArray(0);
}

TEST_F(GLStateGLTest, ArraysGoOffExceptThoseKept)
{
    TGLStateTracker& state = GLState();
    state.DisableAttributes();
    EXPECT_EQ(state.AttributesMaybeOn(), 0u);
    for (GLuint location : {0u, 2u, 6u, 12u})
        state.EnableAttribute(location);
    EXPECT_EQ(state.AttributesMaybeOn(), (1u << 0) | (1u << 2) | (1u << 6) | (1u << 12));
    state.DisableAttributes((1u << 0) | (1u << 2));
    for (GLuint location = 0; location < 16; ++location) {
        GLint enabled = 0;
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        EXPECT_EQ(enabled != 0, location == 0 || location == 2) << "array " << location;
    }
    // After a reset every array may be on.
    state.Reset();
    EXPECT_EQ(state.AttributesMaybeOn(), 0xFFFFu);
}

} // namespace
