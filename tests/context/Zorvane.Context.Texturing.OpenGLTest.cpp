/*
 * Checks the engine's textures and texture bitmaps against a live GL context by creating them,
 * uploading to them and then asking GL itself what was stored. Small helpers build a texture or
 * bitmap of a given kind and read its levels or faces back; the tests compare those bytes with
 * known patterns, and compare error texts and log lines as well. Properties are set before the GPU
 * texture is made, because a test that changes them afterwards does so to provoke a failure. GL
 * state and the engine's state tracker are shared: after raw GL calls that change tracked state,
 * several tests call ForgetGLStateCache so that the engine does not act on old answers.
 */
#include "Zorvane.Context.Texturing.OpenGL.h"

#include "EngineContextClass.h"
#include "GLTestFixture.h"
#include "LogCapture.h"
#include "Zorvane.Context.GLES.h"
#include "Zorvane.Context.GLObjects.h"
#include "Zorvane.Context.GLState.h"
#include "Zorvane.Context.MipChain.OpenGL.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <vector>

using namespace zorvane;
using F = TPixelFormatEx;
using D = TZorvaneTextureDataType;
using K = TZorvaneTextureKind;

namespace {

// gtest constructs a new fixture object for each test, so the context class member is set up
// before each test body and torn down after it, inside the lifetime of the GL fixture base.
class TexturingGLTest : public zvtest::GLTestFixture {
protected:
    zvtest::ScopedEngineContextClass FClass;
};

// A real 4 x 4 texture for every format with the GL triple the engine would use; the few that
// GL refuses as internal formats are the client-only (basis) formats.
TEST_F(TexturingGLTest, EveryFormatMakesARealTexture)
{
    // Client layouts only: they name how bytes are laid out, not how a texel is stored.
    const std::set<F> clientOnly = {F::None,      F::BGR,        F::BGRA,       F::BGR_565,  F::BGRA4,
                                    F::BGR4,      F::BGR5_A1,    F::BGR5,       F::BGR10_A2, F::RedInteger,
                                    F::RGInteger, F::RGBInteger, F::RGBAInteger};
    // Walks the whole enum by number, so a format added to it is tested without a change here. If
    // GL refuses the new one as an internal format, it has to be entered in clientOnly.
    for (int i = 0; i < PixelFormatExCount; ++i) {
        const F format = static_cast<F>(i);
        const std::string name = TPixelFormatExHelper::ToString(format);
        const auto internal = static_cast<GLenum>(TPixelFormatExHelper::ToValue(format));
        // The helper answers the integer question twice, once from the GL value and once from the
        // enum. Both overloads have to agree, since callers may hold either form.
        EXPECT_EQ(TPixelFormatExHelper::IsIntegerTexture(static_cast<std::intptr_t>(internal)),
                  TPixelFormatExHelper::IsIntegerTexture(format))
            << name;
        // The client format and type come from the helpers and not from a table here, so the
        // triple handed to GL is the one their mapping yields for this format.
        const F client =
            TPixelFormatExHelper::CompatibleFormat(format, TPixelFormatExHelper::GetCorrespondingFormat(format));
        const auto clientValue = static_cast<GLenum>(TPixelFormatExHelper::ToValue(client));
        const auto type = static_cast<GLenum>(
            TZorvaneTextureDataTypeHelper::ToValueFor(client, TPixelFormatExHelper::GetCorrespondingDataType(format)));
        // 1024 bytes for 16 texels leave 64 bytes a texel. The widest format, four 32-bit floats,
        // needs 16, so GL cannot read past the block for any triple tried.
        const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(16 * 16 * 4), 0);

        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), 4, 4, 0, clientValue, type, pixels.data());
        // Draining takes the errors off GL's queue, so a refusal of one format is not blamed on
        // the next one.
        const std::vector<unsigned> errors = zvtest::DrainGLErrors();
        if (clientOnly.count(format)) {
            EXPECT_FALSE(errors.empty()) << name << " is no internal format, yet GL took it";
        } else {
            EXPECT_TRUE(errors.empty()) << name << ": GL error " << (errors.empty() ? 0 : errors[0]);
            // No error does not yet mean the requested storage was used, so GL is asked which
            // internal format it kept.
            GLint stored = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &stored);
            // For an unsized format GL picks the storage itself and may report another value than
            // the one passed in. Only formats that name their exact storage are compared; the base
            // formats excluded by name on the next line are left out for this reason.
            const bool sized =
                i >= static_cast<int>(F::R8) || (i >= static_cast<int>(F::R16F) && i <= static_cast<int>(F::RGBA32F));
            if (sized && format != F::RG && format != F::R && format != F::Depth && format != F::DepthStencil) {
                EXPECT_EQ(static_cast<GLenum>(stored), internal) << name;
            }
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glDeleteTextures(1, &texture);
    }
    // Written as plain numbers so that the helper tables are pinned independently of the GL
    // headers. The loop above would not notice a mapping that moved to a different value GL also
    // accepts.
    EXPECT_EQ(TPixelFormatExHelper::ToValue(F::RGBA8), 0x8058);
    EXPECT_EQ(TPixelFormatExHelper::ToValue(F::BGRA), 0x80E1);
    EXPECT_EQ(TPixelFormatExHelper::ToValue(F::RGBA16), 0x881A);
    EXPECT_EQ(TPixelFormatExHelper::ToValue(F::RGB10_A2), 0x1908);
    EXPECT_EQ(TPixelFormatExHelper::ToValue(F::Depth32Stencil8), 0x8CAD);
    EXPECT_EQ(TZorvaneTextureWrapHelper::ToValue(TZorvaneTextureWrap::MirroredRepeat), 0x8370);
    EXPECT_EQ(TZorvaneTextureDataTypeHelper::ToValue(D::dtHalfFloat), 0x140B);
}

TEST_F(TexturingGLTest, KindsHaveTheirTargetAndBindingQuery)
{
    // Each row holds a kind, the target to bind it to and the query that returns its current
    // binding. Texture3D and ImageTexture3D share one pair, so the target alone does not tell
    // those two kinds apart.
    const struct {
        K Kind;
        std::uint32_t Target, Binding;
    } cases[] = {{K::Texture2D, 0x0DE1, 0x8069},
                 {K::Texture3D, 0x806F, 0x806A},
                 {K::ImageTexture3D, 0x806F, 0x806A},
                 {K::CubeMap, 0x8513, 0x8514},
                 {K::Array2D, 0x8C1A, 0x8C1D}};
    for (const auto& c : cases) {
        // Initialize is not called: the pair follows from the kind alone and can be asked for
        // before a GPU texture exists.
        auto texture = TZorvaneTexture::Create();
        texture->SetKind(c.Kind);
        std::uint32_t binding = 0, target = 0;
        texture->GetBindingAndKind(binding, target);
        EXPECT_EQ(target, c.Target);
        EXPECT_EQ(binding, c.Binding);
    }
    // Faces count up from PositiveX at 0x8515, and NegativeZ is the sixth: 0x8515 + 5 = 0x851A.
    EXPECT_EQ(CubeMapFaceToGL(TZorvaneCubeMapFace::NegativeZ), 0x851Au);
}

// An engine texture of a kind, made on the GPU through the registered context class.
std::unique_ptr<TZorvaneTexture> MakeTexture(K AKind, F AComponents, F AFormat, D AType, int ASize, int ADepth = 0,
                                             int ALevels = 0)
{
    // All properties go in before Initialize, which makes the GL texture from them; Handle is used
    // only after that. Textures are square, and with ALevels left at 0 no MipMaps style is set,
    // which the tests use to get a texture without a chain.
    auto texture = TZorvaneTexture::Create();
    if (ALevels > 1)
        texture->SetStyle({fmx::TTextureStyle::MipMaps}); // the GPU texture gets its whole chain
    texture->SetKind(AKind);
    texture->SetComponents(AComponents);
    texture->SetFormat(AFormat);
    texture->SetDataType(AType);
    texture->SetDepth(ADepth);
    texture->SetMipMapLevels(ALevels);
    texture->SetSize(ASize, ASize);
    texture->Initialize();
    return texture;
}

// Reads a whole level as RGBA floats by texture name and not through a binding point, so neither
// GL's bindings nor the state tracker are disturbed. Channels the format lacks are filled in by
// GL, so there are four floats a texel: level 2 of a 4 x 4 texture gives exactly 4 values.
std::vector<float> LevelFloats(const TZorvaneTexture& ATexture, int ALevel)
{
    std::uint32_t binding = 0, target = 0;
    ATexture.GetBindingAndKind(binding, target);
    GLint w = 0, h = 0, d = 1;
    glGetTextureLevelParameteriv(static_cast<GLuint>(ATexture.Handle()), ALevel, GL_TEXTURE_WIDTH, &w);
    glGetTextureLevelParameteriv(static_cast<GLuint>(ATexture.Handle()), ALevel, GL_TEXTURE_HEIGHT, &h);
    // A 2D texture keeps the preset depth of 1; the other targets contribute their depth to the
    // buffer size.
    if (target != GL_TEXTURE_2D)
        glGetTextureLevelParameteriv(static_cast<GLuint>(ATexture.Handle()), ALevel, GL_TEXTURE_DEPTH, &d);
    std::vector<float> values(static_cast<std::size_t>(w * h * d * 4));
    // GL wants the size of the buffer in bytes, hence four times the number of floats. It refuses
    // the read when the level needs more than that.
    glGetTextureImage(static_cast<GLuint>(ATexture.Handle()), ALevel, GL_RGBA, GL_FLOAT,
                      static_cast<GLsizei>(values.size() * 4), values.data());
    return values;
}

TEST_F(TexturingGLTest, ReadBackIsSizedFromWhatGlWritesAndRestoresTheBinding)
{
    auto texture = MakeTexture(K::Texture2D, F::RGBA32F, F::RGBA, D::dtFloat, 64);
    // Multiples of 0.25 up to 4095.75 are exact in a 32-bit float, so the read-back can be
    // compared byte for byte.
    std::vector<float> values(64 * 64 * 4);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i) * 0.25f;
    glTextureSubImage2D(static_cast<GLuint>(texture->Handle()), 0, 0, 0, 64, 64, GL_RGBA, GL_FLOAT, values.data());
    // Plays the part of a texture the caller has bound. The read-back needs the binding point for
    // itself and has to give it back.
    GLuint other = 0;
    glGenTextures(1, &other);
    glBindTexture(GL_TEXTURE_2D, other);
    ForgetGLStateCache(); // GL calls of its own: the engine learns the state anew

    std::vector<std::uint8_t> bytes;
    std::int64_t size = -1;
    // A completed read returns false here too, so the result is no sign of failure; errors arrive
    // as exceptions. The size starts at -1 to show that the call writes it: 64 * 64 * 16 = 65536.
    EXPECT_FALSE(texture->RequestTextureData(bytes, size, 0));
    EXPECT_EQ(size, 65536);
    ASSERT_EQ(bytes.size(), 65536u);
    EXPECT_EQ(std::memcmp(bytes.data(), values.data(), 65536), 0);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), other);
    glDeleteTextures(1, &other);

    // Three-byte pixels in rows of 5: no padding is assumed and none is written past the end.
    auto rgb = MakeTexture(K::Texture2D, F::RGB8, F::BGR, D::dtUnsignedByte, 5);
    // 5 * 5 * 3 = 75 bytes. With GL's default pack alignment of 4 each row of 15 bytes would be
    // padded to 16 and the result would no longer be tight.
    EXPECT_FALSE(rgb->RequestTextureData(bytes, size, 0));
    EXPECT_EQ(size, 75);
    // A 10-bit internal format read as unsigned ints: 16 bytes a pixel.
    auto wide = MakeTexture(K::Texture2D, F::RGB10_A2, F::RGBA, D::dtUnsignedInt, 4);
    // The size follows the client format and data type and not the internal format: four 32-bit
    // integers make 16 bytes a pixel, 256 in all.
    EXPECT_FALSE(wide->RequestTextureData(bytes, size, 0));
    EXPECT_EQ(size, 4 * 4 * 16);
    // Every face of a cube map, in face order.
    auto cube = MakeTexture(K::CubeMap, F::RGBA8, F::BGRA, D::dtUnsignedByte, 8);
    EXPECT_FALSE(cube->RequestTextureData(bytes, size, 0));
    EXPECT_EQ(size, 6 * 8 * 8 * 4);

    // A texture that was never initialized has no GL object to read. The call then succeeds with
    // nothing: the ten old bytes are dropped and the size is 0, so callers do not see stale data.
    auto empty = TZorvaneTexture::Create();
    bytes.assign(10, 1);
    EXPECT_FALSE(empty->RequestTextureData(bytes, size, 0));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(size, 0);

    // A 64 x 64 texture has levels 0 to 6. GL answers level 20 with GL_INVALID_VALUE, which is
    // 1281, and the exception carries that number in its text.
    try {
        texture->RequestTextureData(bytes, size, 20);
        FAIL() << "read a level that does not exist";
    } catch (const fmx::Exception& e) {
        EXPECT_STREQ(e.what(), "failed to request texture data [error = 1281]");
    }
}

TEST_F(TexturingGLTest, ClearZeroesEveryMipLevelWithOrWithoutTheClearEntryPoint)
{
    // Runs once with glClearTexImage allowed and once with the upload fallback. The two do not
    // reach equally far: the first zeroes all five levels, the fallback only the current one.
    for (const bool clearEntryPoint : {true, false}) {
        // This is a static switch that affects all textures in the process, so it has to be set
        // back at the end of the test.
        TOpenGLZorvaneTexture::SetClearTextureAvailable(clearEntryPoint);
        auto texture = MakeTexture(K::Texture2D, F::RGBA32F, F::RGBA, D::dtFloat, 16, 0, 5);
        // Each level is filled with ones first, so a level that Clear leaves alone can be told
        // from one it zeroes.
        const float one[4] = {1, 1, 1, 1};
        for (int level = 0; level < 5; ++level)
            glClearTexImage(static_cast<GLuint>(texture->Handle()), level, GL_RGBA, GL_FLOAT, one);
        // In the first pass level 0 is current and levels 1 to 4 must still be cleared. In the
        // second pass level 2 is current, so a fallback that wrote level 0 regardless would fail.
        texture->SetCurrentMipMapLevel(clearEntryPoint ? 0 : 2);
        texture->Clear();
        for (int level = 0; level < 5; ++level) {
            const auto values = LevelFloats(*texture, level);
            const bool cleared = clearEntryPoint || level == 2;
            EXPECT_EQ(values[0], cleared ? 0.0f : 1.0f)
                << "level " << level << (clearEntryPoint ? " clear" : " upload");
        }
    }
    // The upload fallback on a cube map writes level 0 of all six faces.
    auto cube = MakeTexture(K::CubeMap, F::RGB8, F::BGR, D::dtUnsignedByte, 4);
    // The loop ended with the entry point switched off, so this cube takes the fallback. White
    // leaves no zero byte beforehand.
    const std::uint8_t white[3] = {255, 255, 255};
    glClearTexImage(static_cast<GLuint>(cube->Handle()), 0, GL_BGR, GL_UNSIGNED_BYTE, white);
    cube->Clear();
    std::vector<std::uint8_t> bytes;
    std::int64_t size = 0;
    cube->RequestTextureData(bytes, size, 0);
    // The number of zero bytes equals the size only if all 6 * 4 * 4 * 3 = 288 bytes were written;
    // one missed face would leave 48 bytes at 255.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), size);
    TOpenGLZorvaneTexture::SetClearTextureAvailable(true);
}

TEST_F(TexturingGLTest, GenerateMipMapBuildsTheChainAndReportsGlErrors)
{
    auto texture = MakeTexture(K::Texture2D, F::RGBA32F, F::RGBA, D::dtFloat, 4, 0, 3);
    // Only level 0 gets a colour. As it is uniform, averaging keeps it, and the 0.25 in the green
    // channel of the 1 x 1 level 2 must have come down the chain.
    const float half[4] = {0.5f, 0.25f, 1, 1};
    glClearTexImage(static_cast<GLuint>(texture->Handle()), 0, GL_RGBA, GL_FLOAT, half);
    texture->GenerateMipMap();
    EXPECT_FLOAT_EQ(LevelFloats(*texture, 2)[1], 0.25f);

    // Integer textures have no filtered mip chain: GL refuses and the error is reported.
    auto integer = MakeTexture(K::Texture2D, F::RGBA8UI, F::RGBAInteger, D::dtUnsignedByte, 4);
    try {
        integer->GenerateMipMap();
        FAIL() << "no error reported";
    } catch (const fmx::Exception& e) {
        // 1282 is GL_INVALID_OPERATION. The wording is shared with a failed read-back, so only the
        // number tells the two apart here.
        EXPECT_STREQ(e.what(), "failed to request texture data [error = 1282]");
    }
}

// Every level of an RGBA8 cube map as bytes (six faces each).
std::vector<std::vector<std::uint8_t>> CubeLevels(GLuint ACube, int AEdge, int ALevels)
{
    // Sizes halve per level and stop at 1: an edge of 64 gives 1 at level 6, which is 24 bytes for
    // six faces. GL returns all faces of a level in one call, and RGBA8 rows are multiples of 4
    // bytes, so the pack alignment adds no padding.
    std::vector<std::vector<std::uint8_t>> levels;
    for (int level = 0; level < ALevels; ++level) {
        const int edge = std::max(AEdge >> level, 1);
        levels.emplace_back(static_cast<std::size_t>(edge) * edge * 4 * 6);
        glGetTextureImage(ACube, level, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(levels.back().size()),
                          levels.back().data());
    }
    return levels;
}

// The box-filter draws give the bytes glGenerateMipmap gives, on noise (every rounding case)
// at every level, whatever GL state the caller left; the state comes back as it was.
TEST_F(TexturingGLTest, BoxFilterMipChainEqualsGenerateMipmap)
{
    // 64 halves six times down to 1, which makes seven levels. The 9 requested on the next line is
    // more than the size allows, and the comparisons stop at Levels.
    constexpr int Edge = 64, Levels = 7;
    auto cube = MakeTexture(K::CubeMap, F::RGBA8, F::BGRA, D::dtUnsignedByte, Edge, 0, 9);
    const auto name = static_cast<GLuint>(cube->Handle());
    GLint immutable = GL_FALSE;
    glGetTextureParameteriv(name, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    // GL makes texture views only from immutable storage. Without it the draws could not run on
    // this cube, so the test stops here.
    ASSERT_TRUE(immutable);
    // The fixed seed gives the same noise on each run, so a difference in rounding can be
    // reproduced.
    std::mt19937 random(22);
    std::vector<std::uint8_t> noise(static_cast<std::size_t>(Edge) * Edge * 4 * 6);
    for (std::uint8_t& byte : noise)
        byte = static_cast<std::uint8_t>(random());
    // Addressed by name, a cube map takes its six faces as six layers in one upload.
    glTextureSubImage3D(name, 0, 0, 0, 0, Edge, Edge, 6, GL_RGBA, GL_UNSIGNED_BYTE, noise.data());

    // The setter returns the previous setting. With the draws off, GenerateMipMap leaves the work
    // to the driver, and that result becomes the reference; the setting is put back at once.
    const bool enabled = SetCubeMipChainEnabled(false);
    cube->GenerateMipMap();
    SetCubeMipChainEnabled(enabled);
    const auto expected = CubeLevels(name, Edge, Levels);
    // Wipes the levels the driver just built, after they were copied into expected. Otherwise
    // draws that wrote nothing would pass on the driver's texels. Level 0 stays as the source.
    for (int level = 1; level < Levels; ++level)
        glClearTexImage(name, level, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);

    // State a scene may leave: all of it would change or drop the texels.
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glEnable(GL_SCISSOR_TEST);
    // This box would let a single texel of each face through.
    glScissor(0, 0, 1, 1);
    glEnable(GL_CULL_FACE);
    // Culling front and back faces together drops every triangle.
    glCullFace(GL_FRONT_AND_BACK);
    glEnable(GL_DEPTH_TEST);
    // Only green and alpha pass this mask, so red and blue would stay zero in the built levels.
    // The viewport on the next line is likewise too small and shifted for them.
    glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
    glViewport(1, 2, 3, 4);
    ForgetGLStateCache(); // GL calls of its own: the engine learns the state anew
    // Called directly and not through GenerateMipMap, so that true proves the draws did the work;
    // a quiet fall back to the driver would match the reference as well.
    ASSERT_TRUE(BuildCubeMipChain(name));
    const auto built = CubeLevels(name, Edge, Levels);
    for (int level = 1; level < Levels; ++level)
        EXPECT_TRUE(built[static_cast<std::size_t>(level)] == expected[static_cast<std::size_t>(level)])
            << "level " << level;
    // Once more through the kept views: the same.
    glClearTexImage(name, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Only level 1 was wiped, so only level 1 is compared after this second build.
    cube->GenerateMipMap();
    EXPECT_TRUE(CubeLevels(name, Edge, 2)[1] == expected[1]);

    for (GLenum cap : {GL_BLEND, GL_SCISSOR_TEST, GL_CULL_FACE, GL_DEPTH_TEST})
        EXPECT_TRUE(glIsEnabled(cap)) << cap;
    // Starting at -1 keeps a query that failed from passing as the expected program 0.
    GLint viewport[4] = {}, mask[4] = {}, current = -1;
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_COLOR_WRITEMASK, mask);
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{1, 2, 3, 4}));
    // Matches the mask set before the build: red off, green on, blue off, alpha on.
    EXPECT_EQ(std::vector<GLint>(mask, mask + 4), (std::vector<GLint>{0, 1, 0, 1}));
    EXPECT_EQ(current, 0);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    EXPECT_TRUE(zvtest::DrainGLErrors().empty());
}

// The mip chain binds and switches through the state tracker: afterwards the tracker's answers
// are what GL holds, and both are what the engine had set before.
TEST_F(TexturingGLTest, BoxFilterMipChainLeavesTheStateTrackerRight)
{
    // Three textures with separate roles: the cube is the one to build, target is attached to the
    // caller's framebuffer, and layers is bound on unit 0.
    auto cube = MakeTexture(K::CubeMap, F::RGBA8, F::BGRA, D::dtUnsignedByte, 16, 0, 5);
    auto target = MakeTexture(K::Texture2D, F::RGBA8, F::BGRA, D::dtUnsignedByte, 8);
    auto layers = MakeTexture(K::Array2D, F::RGBA8, F::BGRA, D::dtUnsignedByte, 8, 2);
    ForgetGLStateCache(); // the textures were made through GL calls of their own
    TGLFrameBuffer frameBuffer = TGLFrameBuffer::Create();
    GLuint vertexArray = 0;
    glCreateVertexArrays(1, &vertexArray);
    TGLProgram program(zvtest::LinkedProgram());

    TGLStateTracker& state = GLState();
    // Sets everything through the tracker, so that tracker and GL agree before the build. The
    // array texture sits on unit 0 while unit 3 is active, so both the binding and the active unit
    // have to be restored, not just whichever unit was used last.
    const auto setUp = [&] {
        state.UseProgram(program.Name());
        state.BindFrameBuffer(frameBuffer.Name());
        // Gives the framebuffer a colour attachment by name, so this call does not change what is
        // bound.
        glNamedFramebufferTexture(frameBuffer.Name(), GL_COLOR_ATTACHMENT0, static_cast<GLuint>(target->Handle()), 0);
        state.BindVertexArray(vertexArray);
        state.ActiveTexture(0);
        state.BindTexture(GL_TEXTURE_2D_ARRAY, static_cast<GLuint>(layers->Handle()));
        state.ActiveTexture(3);
        state.Viewport({1, 2, 3, 4});
        state.Switch(TGLSwitch::ScissorTest, true);
        state.Switch(TGLSwitch::CullFace, true);
        state.Blend(0u, true);
        // One bit per channel, red being 1 and alpha 8, so this mask is 9.
        state.ColorMask(static_cast<std::uint8_t>(1 | 8));
    };
    // What the tracker answers, and what GL holds.
    struct TSeen {
        // One snapshot type for both sources, so the defaulted comparison covers all fields, the
        // viewport array included. ArrayTexture is the binding on unit 0, whichever unit is
        // active.
        GLint Program, FrameBuffer, VertexArray, ActiveUnit, ArrayTexture, Viewport[4], Mask;
        bool Scissor, Cull, Blend;
        bool operator==(const TSeen&) const = default;
    };
    const auto tracked = [&] {
        TSeen seen{};
        seen.Program = GLint(state.Program());
        seen.FrameBuffer = GLint(state.FrameBuffer());
        seen.VertexArray = GLint(state.VertexArray());
        seen.ActiveUnit = GLint(state.ActiveTexture());
        // BoundTexture answers for the active unit, so unit 0 has to be made active for the
        // question and the remembered unit set again. Without that, taking the snapshot would
        // itself alter the state under test.
        state.ActiveTexture(0);
        seen.ArrayTexture = GLint(state.BoundTexture(GL_TEXTURE_2D_ARRAY));
        state.ActiveTexture(GLuint(seen.ActiveUnit));
        const TZorvaneContextSize viewport = state.Viewport();
        seen.Viewport[0] = viewport.X, seen.Viewport[1] = viewport.Y;
        seen.Viewport[2] = viewport.Width, seen.Viewport[3] = viewport.Height;
        seen.Mask = state.ColorMask();
        seen.Scissor = state.Switch(TGLSwitch::ScissorTest);
        seen.Cull = state.Switch(TGLSwitch::CullFace);
        seen.Blend = state.Blend(0u);
        return seen;
    };
    // Asks GL alone and never the tracker; a wrong tracker would otherwise confirm itself.
    const auto held = [] {
        TSeen seen{};
        glGetIntegerv(GL_CURRENT_PROGRAM, &seen.Program);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &seen.FrameBuffer);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &seen.VertexArray);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &seen.ActiveUnit);
        // GL reports the unit as GL_TEXTURE0 plus its index, the tracker as the index. After the
        // subtraction both give 3.
        seen.ActiveUnit -= GL_TEXTURE0;
        // This raw call moves the unit behind the tracker's back. It does no harm only because the
        // unit is set back before the snapshot ends.
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &seen.ArrayTexture);
        glActiveTexture(GLenum(GL_TEXTURE0 + seen.ActiveUnit));
        glGetIntegerv(GL_VIEWPORT, seen.Viewport);
        GLboolean mask[4] = {};
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        // Packs GL's four flags in the tracker's bit order: red and alpha on give 1 + 8 = 9.
        seen.Mask = (mask[0] ? 1 : 0) | (mask[1] ? 2 : 0) | (mask[2] ? 4 : 0) | (mask[3] ? 8 : 0);
        seen.Scissor = glIsEnabled(GL_SCISSOR_TEST);
        seen.Cull = glIsEnabled(GL_CULL_FACE);
        seen.Blend = glIsEnabledi(GL_BLEND, 0);
        return seen;
    };

    setUp();
    // The reference comes from GL after setUp. Both later comparisons use it, for GL and for the
    // tracker alike.
    const TSeen before = held();
    ASSERT_TRUE(BuildCubeMipChain(static_cast<GLuint>(cube->Handle())));
    EXPECT_TRUE(held() == before) << "GL state changed";
    EXPECT_TRUE(tracked() == before) << "the tracker is wrong";
    // The same with a tracker that knew nothing: it asks GL once, and is right after.
    state.Reset();
    // GL still holds what setUp made; only the tracker has forgotten it. The build must therefore
    // find out the real values before it changes them, or it would restore the wrong ones.
    ASSERT_TRUE(BuildCubeMipChain(static_cast<GLuint>(cube->Handle())));
    EXPECT_TRUE(held() == before) << "GL state changed";
    EXPECT_TRUE(tracked() == before) << "the tracker is wrong";

    // From here GL is brought back to plain settings by raw calls. The framebuffer and program are
    // unbound before their owners release them, and the cache is dropped last because these calls
    // went past the tracker.
    state.Reset();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glDisablei(GL_BLEND, 0);
    glViewport(0, 0, 16, 16);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glUseProgram(0);
    frameBuffer.Reset();
    program.Reset();
    ForgetGLStateCache();
    EXPECT_TRUE(zvtest::DrainGLErrors().empty());
}

// Cube maps the draws cannot read level by level are left to the driver.
TEST_F(TexturingGLTest, BoxFilterMipChainDeclinesOtherCubeMaps)
{
    // One cube fails for its format, half floats in place of RGBA8, and the other for having no
    // mip chain to fill.
    auto halfFloat = MakeTexture(K::CubeMap, F::RGBA16F, F::RGBA, D::dtHalfFloat, 16, 0, 5);
    auto single = MakeTexture(K::CubeMap, F::RGBA8, F::BGRA, D::dtUnsignedByte, 16);
    EXPECT_FALSE(BuildCubeMipChain(static_cast<GLuint>(halfFloat->Handle())));
    EXPECT_FALSE(BuildCubeMipChain(static_cast<GLuint>(single->Handle())));
    // False from BuildCubeMipChain is no error: GenerateMipMap on the same cube still has to work,
    // with nothing left in GL's error queue.
    halfFloat->GenerateMipMap();
    EXPECT_TRUE(zvtest::DrainGLErrors().empty());
}

// A framework bitmap of one colour, as the cube faces of a sky box come.
std::unique_ptr<fmx::TTextureBitmap> SolidBitmap(int ASize, std::uint32_t AColor)
{
    auto bitmap = std::make_unique<fmx::TTextureBitmap>(ASize, ASize);
    bitmap->Clear(AColor);
    return bitmap;
}

// Returns the last texel of a face's level 0, which also shows that the upload reached the end of
// the face. Reading BGRA bytes on a little-endian machine gives 0xAARRGGBB, so 0xFF102030 is red
// 0x10, green 0x20 and blue 0x30. The caller's cube binding is put back. The face must have
// storage, since back() on an empty vector is undefined.
std::uint32_t FacePixel(std::uint32_t ACube, int AFace)
{
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &previous);
    glBindTexture(GL_TEXTURE_CUBE_MAP, ACube);
    GLint side = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X + AFace, 0, GL_TEXTURE_WIDTH, &side);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(side * side));
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + AFace, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(previous));
    return pixels.back();
}

TEST_F(TexturingGLTest, CubeFacesTakeTheirBitmapsAndRestoreTheBinding)
{
    // Made at 128 on purpose while the faces are 256, so the first face has to resize the cube.
    auto cube = TZorvaneTextureBitmap::Create(128, 128);
    cube->SetKind(K::CubeMap);
    GLuint other = 0;
    glGenTextures(1, &other);
    glBindTexture(GL_TEXTURE_CUBE_MAP, other);

    // Six different colours, so two swapped faces would be noticed.
    const std::uint32_t colors[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    for (int face = 0; face < 6; ++face) {
        auto source = SolidBitmap(256, colors[face]);
        cube->UpdateCubeMapFace(static_cast<TZorvaneCubeMapFace>(face), source.get());
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound);
        // Checked after each face, because the first upload also resizes and the later ones do
        // not; both ways must leave the caller's binding alone.
        EXPECT_EQ(static_cast<GLuint>(bound), other);
    }
    EXPECT_EQ(cube->Width(), 256) << "resized to the faces";
    // The handle is fetched only now, after the resize, so that it names the texture that holds
    // the faces.
    const auto handle = static_cast<std::uint32_t>(cube->ZorvaneTexture()->Handle());
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(FacePixel(handle, face), colors[face]) << "face " << face;

    // 1 is 2 to the power 0, the smallest size the rule allows. Face 3 is NegativeY, counting +X,
    // -X, +Y, -Y from 0.
    auto one = SolidBitmap(1, 0xFF102030);
    auto small = TZorvaneTextureBitmap::Create(1, 1);
    small->SetKind(K::CubeMap);
    small->UpdateCubeMapFace(TZorvaneCubeMapFace::NegativeY, one.get());
    EXPECT_EQ(FacePixel(static_cast<std::uint32_t>(small->ZorvaneTexture()->Handle()), 3), 0xFF102030u);

    // 100 is even but lies between the powers 64 and 128, so it must be refused.
    auto odd = SolidBitmap(100, 0xFF000000);
    try {
        cube->UpdateCubeMapFace(TZorvaneCubeMapFace::PositiveX, odd.get());
        FAIL() << "a 100 x 100 face was accepted";
    } catch (const fmx::Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid cube map face texture size! Cubemap texture needs to be even and dimension "
                               "must be a power of 2 (2^x).");
    }
    // The refusal has to come before anything is uploaded: face 0 keeps the colour from the loop.
    EXPECT_EQ(FacePixel(handle, 0), colors[0]);

    fmx::TTextureBitmap empty;
    cube->UpdateCubeMapFace(TZorvaneCubeMapFace::PositiveX, &empty); // cannot be mapped: nothing happens
    auto flat = TZorvaneTextureBitmap::Create(4, 4);
    flat->UpdateCubeMapFace(TZorvaneCubeMapFace::PositiveX, one.get()); // not a cube map: nothing happens
    // Still null, so the ignored call did not even make a texture.
    EXPECT_EQ(flat->CurrentTexture(), nullptr);
    glDeleteTextures(1, &other);
}

TEST_F(TexturingGLTest, CubeFacesFromEngineBitmapsComeFromTheirCpuBuffer)
{
    auto cube = TZorvaneTextureBitmap::Create(2, 2);
    cube->BeginSetup();
    cube->SetKind(K::CubeMap);
    cube->SetComponents(F::RGBA32F);
    cube->SetFormat(F::RGBA);
    cube->SetDataType(D::dtFloat);
    cube->EndSetup();

    auto source = TZorvaneTextureBitmap::Create(2, 2);
    source->BeginSetup();
    source->SetComponents(F::RGBA32F);
    source->SetFormat(F::RGB);
    source->SetDataType(D::dtFloat);
    source->EndSetup();
    // The buffer follows the client format and data type, here RGB floats of 12 bytes, and not the
    // four-channel RGBA32F components: 48 bytes in all.
    ASSERT_EQ(source->BufferSize(), 2 * 2 * 12);
    // Each of the four texels becomes 0.125, 0.25, 0.375. These are exact in binary, so the checks
    // below can use plain equality.
    auto* values = reinterpret_cast<float*>(source->Buffer());
    for (int i = 0; i < 12; ++i)
        values[i] = 0.125f * static_cast<float>(i % 3 + 1);
    cube->UpdateCubeMapFace(TZorvaneCubeMapFace::PositiveZ, source.get());

    std::vector<float> face(2 * 2 * 4);
    glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(cube->ZorvaneTexture()->Handle()));
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_Z, 0, GL_RGBA, GL_FLOAT, face.data());
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    EXPECT_EQ(face[0], 0.125f);
    EXPECT_EQ(face[1], 0.25f);
    EXPECT_EQ(face[2], 0.375f);
    // The source has no alpha; GL supplies 1 for a channel missing from the client format.
    EXPECT_EQ(face[3], 1.0f);
}

TEST_F(TexturingGLTest, UpdateBufferUploadsTheWholeLevelWithTightRows)
{
    auto bitmap = TZorvaneTextureBitmap::Create(5, 3);
    bitmap->BeginSetup();
    bitmap->SetComponents(F::RGB8);
    bitmap->SetFormat(F::BGR);
    bitmap->EndSetup();
    // 5 * 3 * 3 = 45 bytes, rows of 15. If GL kept its unpack alignment of 4 it would step 16
    // bytes a row, so the second row would start one byte late.
    ASSERT_EQ(bitmap->BufferSize(), 45);
    for (int i = 0; i < 45; ++i)
        bitmap->Buffer()[i] = static_cast<std::uint8_t>(i + 1);
    glActiveTexture(GL_TEXTURE0);
    bitmap->UpdateBuffer(bitmap->Buffer(), bitmap->BufferSize());
    std::vector<std::uint8_t> bytes;
    std::int64_t size = 0;
    bitmap->ZorvaneTexture()->RequestTextureData(bytes, size, 0);
    ASSERT_EQ(size, 45);
    // The values run from 1 to 45, so a shifted row or a zero left by a missed upload shows at its
    // index.
    for (int i = 0; i < 45; ++i)
        EXPECT_EQ(bytes[static_cast<std::size_t>(i)], i + 1) << i;
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4) << "the pixel state comes back";

    auto cube = TZorvaneTextureBitmap::Create(4, 4);
    cube->SetKind(K::CubeMap);
    cube->UpdateBuffer(nullptr, 0); // cube maps take faces, not buffers
    EXPECT_EQ(cube->CurrentTexture(), nullptr);
}

// A float bitmap whose texture was made before its buffer: the texture takes zeros, not the
// 32-bit image (a quarter of the bytes it reads), then the buffer the bitmap makes later, which
// starts zeroed, and the texels written into it once a change is told.
TEST_F(TexturingGLTest, OwnTextureFollowsTheBufferMadeAfterIt)
{
    // The size is set after the setup and no buffer is asked for, so the bitmap has float texels
    // and a size while Buffer is still null.
    auto bitmap = TZorvaneTextureBitmap::Create();
    bitmap->BeginSetup();
    bitmap->SetComponents(F::RGBA32F);
    bitmap->SetFormat(F::RGBA);
    bitmap->SetDataType(D::dtFloat);
    bitmap->EndSetup();
    bitmap->SetSize(4, 2);
    ASSERT_EQ(bitmap->Buffer(), nullptr);
    // Texture is called for its effect, bringing the GPU texture up to date with the bitmap,
    // before the bytes are read from GL.
    const auto readBack = [&] {
        bitmap->Texture();
        std::vector<std::uint8_t> bytes;
        std::int64_t size = 0;
        bitmap->ZorvaneTexture()->RequestTextureData(bytes, size, 0);
        return bytes;
    };
    EXPECT_EQ(readBack(), std::vector<std::uint8_t>(4 * 2 * 16, 0));

    bitmap->ValidateBuffer();
    ASSERT_EQ(bitmap->BufferSize(), 4 * 2 * 16);
    EXPECT_EQ(std::vector<std::uint8_t>(bitmap->Buffer(), bitmap->Buffer() + bitmap->BufferSize()),
              std::vector<std::uint8_t>(4 * 2 * 16, 0));
    for (int i = 0; i < 4 * 2 * 4; ++i) {
        // Subtracting a third gives values with full mantissas, the first of them negative, so a
        // conversion on the way to the GPU would change bytes. memcpy writes them without aliasing
        // a byte buffer as floats.
        const float value = 0.25f * static_cast<float>(i) - 1.0f / 3.0f;
        std::memcpy(bitmap->Buffer() + i * 4, &value, 4);
    }
    fmx::TBitmapData data;
    // The texels went straight into Buffer, which the bitmap cannot notice. Mapping for writing
    // and unmapping changes no texel; it is how the change is told.
    ASSERT_TRUE(bitmap->Map(fmx::TMapAccess::Write, data));
    bitmap->Unmap(data);
    EXPECT_EQ(readBack(), std::vector<std::uint8_t>(bitmap->Buffer(), bitmap->Buffer() + bitmap->BufferSize()));
}

// A bitmap of RGBA float texels. With ABufferSize its CPU buffer is made at that size and
// holds a pattern; without it the bitmap has its size but no buffer yet.
std::unique_ptr<TZorvaneTextureBitmap> FloatBitmap(K AKind, int ASize, int ABufferSize = 0)
{
    // The order of the steps decides the outcome. With ABufferSize 8 and ASize 16, the buffer
    // stays at 8 * 8 * 16 = 1024 bytes although the new size calls for 4096, which is the mismatch
    // the upload tests need.
    auto bitmap = TZorvaneTextureBitmap::Create();
    if (ABufferSize > 0)
        bitmap->SetSize(ABufferSize, ABufferSize);
    bitmap->BeginSetup();
    bitmap->SetKind(AKind);
    bitmap->SetComponents(F::RGBA32F);
    bitmap->SetFormat(F::RGBA);
    bitmap->SetDataType(D::dtFloat);
    bitmap->EndSetup();
    // Without a buffer the size is 0 and the loop does nothing. Values start at 0.5, so no pattern
    // float is zero and zeros in the texture cannot be mistaken for it.
    for (std::int64_t i = 0; i < bitmap->BufferSize() / 4; ++i) {
        const float value = 0.5f + static_cast<float>(i);
        std::memcpy(bitmap->Buffer() + i * 4, &value, 4);
    }
    if (ASize != ABufferSize)
        bitmap->SetSize(ASize, ASize);
    return bitmap;
}

// Level 0 of the bitmap's texture made and filled with bytes 0x3F, so that zeros show.
TZorvaneTexture* FilledTexture(TZorvaneTextureBitmap& ABitmap)
{
    // The returned pointer still belongs to the bitmap and is valid no longer than it. A handle of
    // 0 means that the GPU texture has yet to be made.
    TZorvaneTexture* texture = ABitmap.ZorvaneTexture();
    if (texture->Handle() == 0)
        texture->Initialize();
    std::uint32_t comps = 0, format = 0, type = 0;
    // The fill is described in the texture's own client format and type. Sixteen bytes cover the
    // widest texel used here, RGBA floats; an RGBA8 texel takes the first four.
    texture->GetFormatAndType(comps, format, type);
    const std::uint8_t fill[16] = {0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
                                   0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F};
    glClearTexImage(static_cast<GLuint>(texture->Handle()), 0, format, type, fill);
    return texture;
}

// The first ABytes bytes of level 0 (the face PositiveX of a cube map).
std::vector<std::uint8_t> LevelBytes(TZorvaneTexture& ATexture, std::size_t ABytes)
{
    std::vector<std::uint8_t> bytes;
    std::int64_t size = 0;
    ATexture.RequestTextureData(bytes, size, 0);
    // Only ever shortens. A read that returned too little stays short and fails the comparison
    // instead of being padded with zeros that might be expected.
    bytes.resize(std::min(bytes.size(), ABytes));
    return bytes;
}

// The face, buffer and slice uploads read no byte past their source: a source that holds less
// than the texture needs gives zeros and a log line naming the upload (the sanitized build
// reports the read otherwise); a source that holds enough is uploaded texel for texel.
TEST_F(TexturingGLTest, UploadsNeverReadPastTheirSource)
{
    const std::string zeros = "; zeros are uploaded instead";
    struct TUploaded {
        std::vector<std::uint8_t> Bytes;    // what the texture holds afterwards
        std::vector<std::uint8_t> Expected; // the source's texels, or zeros
    };
    // The upload is kept as a function so that it runs inside the loop, after log capture has
    // begun; lines written while the bitmaps are made then count too.
    struct TCase {
        const char* Name;
        std::function<TUploaded()> Upload;
        std::vector<std::string> Lines; // none for sources that hold enough
    };
    // A face of a float cube map from a float source bitmap (its buffer made at ABufferSize).
    const auto face = [](int ASize, int ABufferSize) {
        auto source = FloatBitmap(K::Texture2D, ASize, ABufferSize);
        auto cube = FloatBitmap(K::CubeMap, ASize);
        TZorvaneTexture* texture = FilledTexture(*cube);
        cube->UpdateCubeMapFace(TZorvaneCubeMapFace::PositiveX, source.get());
        const std::size_t bytes = static_cast<std::size_t>(ASize * ASize * 16);
        // The source's texels are expected only if its buffer has exactly the size of the face.
        // For face(16, 8) that is 1024 against 4096, so zeros are expected.
        return TUploaded{LevelBytes(*texture, bytes),
                         source->BufferSize() == static_cast<std::int64_t>(bytes)
                             ? std::vector<std::uint8_t>(source->Buffer(), source->Buffer() + bytes)
                             : std::vector<std::uint8_t>(bytes, 0)};
    };
    // A float bitmap's own buffer handed to UpdateBuffer, or a block of ABlock bytes.
    const auto buffer = [](int ASize, int ABufferSize, std::size_t ABlock) {
        // ABlock 0 selects the bitmap's own buffer; any other value uploads a separate block
        // filled with 0x41, which differs from both the 0x3F fill and zero.
        auto bitmap = FloatBitmap(K::Texture2D, ASize, ABufferSize);
        TZorvaneTexture* texture = FilledTexture(*bitmap);
        std::vector<std::uint8_t> block(ABlock, 0x41);
        const std::size_t bytes = static_cast<std::size_t>(ASize * ASize * 16);
        std::vector<std::uint8_t> expected(bytes, 0);
        if (ABlock > 0) {
            bitmap->UpdateBuffer(block.data(), static_cast<std::int64_t>(block.size()));
            if (ABlock >= bytes)
                expected = block;
        } else {
            bitmap->UpdateBuffer(bitmap->Buffer(), bitmap->BufferSize());
            if (bitmap->BufferSize() == static_cast<std::int64_t>(bytes))
                expected.assign(bitmap->Buffer(), bitmap->Buffer() + bytes);
        }
        return TUploaded{LevelBytes(*texture, bytes), expected};
    };
    // The four layers of an 8 x 8 x 4 RGBA8 volume from a block of ABlock bytes.
    const auto slices = [](std::size_t ABlock) {
        // Components and format stay at their defaults, four bytes a texel, so the volume needs 8
        // * 8 * 4 * 4 = 1024 bytes.
        auto volume = TZorvaneTextureBitmap::Create();
        volume->BeginSetup();
        volume->SetKind(K::Texture3D);
        volume->Set3DSize(8, 8, 4);
        volume->EndSetup();
        TZorvaneTexture* texture = FilledTexture(*volume);
        std::vector<std::uint8_t> block(ABlock);
        // As 7 is odd, 256 neighbouring bytes all differ, so texels in the wrong place within a
        // layer are noticed.
        for (std::size_t i = 0; i < ABlock; ++i)
            block[i] = static_cast<std::uint8_t>(i * 7 + 1);
        volume->Update3DSlice(4, block.data(), static_cast<std::int64_t>(block.size()));
        const std::size_t bytes = 8 * 8 * 4 * 4;
        return TUploaded{LevelBytes(*texture, bytes), ABlock >= bytes ? block : std::vector<std::uint8_t>(bytes, 0)};
    };
    const std::string bitmap = "TOpenGLZorvaneTextureBitmap.";
    // A bitmap's texture made from a buffer older than its size takes zeros as well.
    const std::string context = "TContextOpenGLWindows.";
    // The byte counts follow from the sizes: 8 * 8 float texels read 1024 bytes and 16 * 16 read
    // 4096. The 256 in the first case is the 8 x 8 source's 32-bit image, which is what it has to
    // offer without a float buffer.
    const TCase cases[] = {
        {"face from a float bitmap without buffer",
         [&] { return face(8, 0); },
         {bitmap + "UpdateCubeMapFace: the source holds 256 bytes, the upload reads 1024" + zeros}},
        {"face from a buffer made before the size",
         [&] { return face(16, 8); },
         {context + "DoUpdateTexture: the source holds 1024 bytes, the upload reads 4096" + zeros,
          bitmap + "UpdateCubeMapFace: the source holds 1024 bytes, the upload reads 4096" + zeros}},
        {"face from a float bitmap's buffer", [&] { return face(8, 8); }, {}},
        {"own buffer made before the size",
         [&] { return buffer(16, 8, 0); },
         {context + "DoUpdateTexture: the source holds 1024 bytes, the upload reads 4096" + zeros,
          bitmap + "UpdateBuffer: the source holds 1024 bytes, the upload reads 4096" + zeros}},
        {"short block",
         [&] { return buffer(8, 8, 256); },
         {bitmap + "UpdateBuffer: the source holds 256 bytes, the upload reads 1024" + zeros}},
        {"own buffer", [&] { return buffer(8, 8, 0); }, {}},
        {"whole block", [&] { return buffer(8, 8, 1024); }, {}},
        {"slices from a short block",
         [&] { return slices(256); },
         {bitmap + "Update3DSlice: the source holds 256 bytes, the upload reads 1024" + zeros}},
        {"slices from a whole block", [&] { return slices(1024); }, {}},
    };
    for (const TCase& c : cases) {
        zvtest::TLogCapture log;
        const TUploaded uploaded = c.Upload();
        ASSERT_FALSE(uploaded.Bytes.empty()) << c.Name;
        EXPECT_EQ(uploaded.Bytes, uploaded.Expected) << c.Name;
        // An exact match: sources that hold enough must log nothing, and short ones exactly these
        // lines in this order.
        EXPECT_EQ(log.Lines(), c.Lines) << c.Name;
        EXPECT_TRUE(zvtest::DrainGLErrors().empty()) << c.Name;
    }
}

// Uploads that fail leave the pixel state, the binding and the GL error queue as they were.
TEST_F(TexturingGLTest, FailedUploadsRestoreTheBindingAndThePixelState)
{
    struct Case {
        const char* Name;
        K Kind;
        F Components, Format;
        F FormatAfterCreation;     // a client format GL refuses for the texture's storage
        bool MipMapsAfterCreation; // integer textures have no filtered mip chain
        const char* Message;
    };
    // The first case fails in the upload itself, as integer client data does not fit R8 storage.
    // The other two upload well and fail afterwards when the mip chain is generated, so the
    // restoring is tested at both points.
    const Case cases[] = {
        {"Upload", K::Texture2D, F::R8, F::R, F::RGBAInteger, false,
         "Cannot upload texture for TOpenGLZorvaneTextureBitmap"},
        {"BufferMipMaps", K::Texture2D, F::RGBA8UI, F::RGBAInteger, F::RGBAInteger, true,
         "failed to generate mipmaps by UpdateBuffer (Error = 1282)"},
        {"SliceMipMaps", K::Array2D, F::RGBA8UI, F::RGBAInteger, F::RGBAInteger, true,
         "failed to generate mipmaps by Update3DSlice (Error = 1282)"},
    };
    for (const Case& c : cases) {
        auto bitmap = TZorvaneTextureBitmap::Create();
        bitmap->BeginSetup();
        bitmap->SetKind(c.Kind);
        bitmap->SetComponents(c.Components);
        bitmap->SetFormat(c.Format);
        bitmap->Set3DSize(4, 4, c.Kind == K::Array2D ? 2 : 0);
        bitmap->EndSetup();
        // Asking for the texture here makes it with settings GL accepts. The changes that follow
        // then break only the later upload and not the creation.
        TZorvaneTexture* texture = bitmap->ZorvaneTexture();
        ASSERT_NE(texture, nullptr) << c.Name;
        texture->SetFormat(c.FormatAfterCreation);
        if (c.MipMapsAfterCreation)
            texture->SetStyleEx({fmx::TTextureStyle::MipMaps});

        std::uint32_t binding = 0, target = 0;
        texture->GetBindingAndKind(binding, target);
        GLuint other = 0;
        glGenTextures(1, &other);
        glBindTexture(target, other);
        ForgetGLStateCache(); // GL calls of its own: the engine learns the state anew
        // Neither 2 nor 7 is a GL default, so an upload that merely reset the pixel state to its
        // defaults would be caught.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
        // 512 bytes, 16 for each of 32 texels, are more than these uploads read. A short source
        // would give zeros and a log line in place of the error wanted here.
        const std::vector<std::uint8_t> pixels(4 * 4 * 2 * 16, 1);
        try {
            if (c.Kind == K::Array2D)
                bitmap->Update3DSlice(2, pixels.data(), static_cast<std::int64_t>(pixels.size()));
            else
                bitmap->UpdateBuffer(pixels.data(), static_cast<std::int64_t>(pixels.size()));
            // ADD_FAILURE lets the test go on, so the state checks and the remaining cases still
            // run; FAIL would return from it.
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const fmx::Exception& e) {
            EXPECT_STREQ(e.what(), c.Message) << c.Name;
        }
        GLint bound = 0, alignment = 0, rowLength = 0;
        glGetIntegerv(binding, &bound);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
        EXPECT_EQ(static_cast<GLuint>(bound), other) << c.Name;
        EXPECT_EQ(alignment, 2) << c.Name;
        EXPECT_EQ(rowLength, 7) << c.Name;
        // The engine has to take the error it reports off GL's queue, or a later call would be
        // blamed for it.
        EXPECT_TRUE(zvtest::DrainGLErrors().empty()) << c.Name;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(target, 0);
        glDeleteTextures(1, &other);
    }
}

TEST_F(TexturingGLTest, SlicesReplaceTheFirstLayersOnly)
{
    auto volume = TZorvaneTextureBitmap::Create();
    volume->BeginSetup();
    volume->SetKind(K::Texture3D);
    volume->SetComponents(F::R8);
    volume->SetFormat(F::R);
    volume->Set3DSize(32, 32, 16);
    volume->EndSetup();
    TZorvaneTexture* texture = volume->ZorvaneTexture();
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->Depth(), 16);
    const std::uint8_t zero = 0;
    // Zeroes all 16 layers, so any texel of value 200 must come from the slices uploaded next.
    glClearTexImage(static_cast<GLuint>(texture->Handle()), 0, GL_RED, GL_UNSIGNED_BYTE, &zero);
    const std::vector<std::uint8_t> layers(32 * 32 * 4, 200);
    volume->Update3DSlice(4, layers.data(), static_cast<std::int64_t>(layers.size()));

    std::vector<std::uint8_t> bytes;
    std::int64_t size = 0;
    texture->RequestTextureData(bytes, size, 0);
    ASSERT_EQ(size, 32 * 32 * 16);
    // A layer is 32 * 32 = 1024 bytes, so four layers end at index 4095 and layer 4 starts at
    // 4096. Checking both sides of that border catches one layer too few or too many.
    EXPECT_EQ(bytes[32 * 32 * 4 - 1], 200) << "last texel of layer 3";
    EXPECT_EQ(bytes[32 * 32 * 4], 0) << "first texel of layer 4";
}

TEST_F(TexturingGLTest, FailedUploadsAreContextErrors)
{
    auto volume = TZorvaneTextureBitmap::Create();
    volume->BeginSetup();
    volume->SetKind(K::Array2D);
    volume->SetComponents(F::R8);
    volume->SetFormat(F::R);
    volume->Set3DSize(4, 4, 2);
    volume->EndSetup();
    // Makes the texture with its two layers now, before log capture begins, so that the capture
    // holds the failed upload alone.
    volume->ZorvaneTexture();
    // The block really holds eight layers of 16 bytes. The failure therefore comes from GL
    // refusing the layer count and not from a short source, which would not throw.
    const std::vector<std::uint8_t> layers(4 * 4 * 8, 1);
    zvtest::TLogCapture log;
    try {
        volume->Update3DSlice(8, layers.data(), static_cast<std::int64_t>(layers.size())); // only 2 layers
        FAIL() << "no error";
    } catch (const fmx::EContext3DException& e) {
        EXPECT_STREQ(e.what(), "Cannot upload texture for TOpenGLZorvaneTextureBitmap");
    }
    // The context exception is also logged, once and with a prefix; a second line from the same
    // failure would break this.
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[Context Exception]: Cannot upload texture for TOpenGLZorvaneTextureBitmap"}));
    // Nothing was bound to the array target before the upload, so 0 shows that the binding is
    // restored when the call throws.
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &bound);
    EXPECT_EQ(bound, 0);
}

} // namespace
