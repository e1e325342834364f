/*
 * Checks the EGL layer from the bottom up: the attribute list built for a context request, the
 * text of an EGL error, the shared display, the chosen config, and contexts bound with and without
 * a surface. The tests that bind a context of their own release it and then call EnsureGLContext
 * for those that follow. The last group checks the shared fixture itself: its context version, its
 * framebuffer readback and its error check.
 */
#include "Platform.Egl.h"

#include "GLTestFixture.h"

#include <epoxy/gl.h>

#include <cstring>

using platform::EglContextAttributes;
using platform::TEglContextRequest;

namespace {

// EGL's values, spelled out so the test does not need the EGL headers.
constexpr std::int32_t kMajor = 0x3098, kMinor = 0x30FB, kProfileMask = 0x30FD, kForwardCompatible = 0x31B1,
                       kNone = 0x3038;

// Name becomes the suffix of the generated test's name, so it must be unique and made of letters
// and digits.
struct AttributeCase {
    const char* Name;
    TEglContextRequest Request;
    std::vector<std::int32_t> Expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AttributeCase.
void PrintTo(const AttributeCase& value, std::ostream* os)
{
    *os << value.Name;
}

class EglAttributeTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(EglAttributeTest, BuildsTheListForTheRequest)
{
    // Comparing whole vectors pins the order of the pairs and the closing kNone, which EGL needs
    // to find the list's end.
    EXPECT_EQ(EglContextAttributes(GetParam().Request), GetParam().Expected);
}

// The requests are filled by position, so reordering the fields of TEglContextRequest changes
// these cases. The empty request gives 4.3 with profile mask 2; the second gives 3.2 with
// kForwardCompatible, 1 and no mask.
INSTANTIATE_TEST_SUITE_P(Requests, EglAttributeTest,
                         ::testing::Values(AttributeCase{"DefaultIsCompatibility43",
                                                         TEglContextRequest{},
                                                         {kMajor, 4, kMinor, 3, kProfileMask, 2, kNone}},
                                           AttributeCase{"ForwardCompatibleReplacesTheProfile",
                                                         TEglContextRequest{false, 3, 2, true, 24, 16, 0},
                                                         {kMajor, 3, kMinor, 2, kForwardCompatible, 1, kNone}},
                                           AttributeCase{"EmbeddedHasVersionOnly",
                                                         TEglContextRequest{true, 3, 1, false, 24, 16, 0},
                                                         {kMajor, 3, kMinor, 1, kNone}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(EglErrorTest, NamesTheCodeInTheMessage)
{
    const platform::EEglError error("eglCreateContext", 0x3009);
    EXPECT_STREQ(error.what(), "eglCreateContext failed: EGL_BAD_MATCH (0x3009)");
    EXPECT_EQ(error.EglCode(), 0x3009);
    EXPECT_STREQ(error.ClassName(), "EEglError");
    EXPECT_EQ(platform::EglErrorName(0x3001), "EGL_NOT_INITIALIZED");
    EXPECT_EQ(platform::EglErrorName(0x1234), "EGL_UNKNOWN_ERROR");
    // Engine code catches the framework's base class.
    EXPECT_THROW(throw platform::EEglError("x", 0x3009), fmx::Exception);
}

TEST(EglDisplayGLTest, IsSharedAndSurfaceless)
{
    auto first = platform::TEglDisplay::Shared();
    auto second = platform::TEglDisplay::Shared();
    // first is still held here, so equal pointers mean one shared object, not a new one at a
    // reused address.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first->Platform(), platform::TEglPlatform::Surfaceless);
    EXPECT_TRUE(first->SupportsVersionedContexts());
}

TEST(EglContextGLTest, ConfigHasExactColourDepth)
{
    auto display = platform::TEglDisplay::Shared();
    // EGL takes requested colour sizes as minimums, so a deeper config could match too; the chosen
    // one is read back to see that it has exactly 8 bits.
    const platform::TEglConfigInfo info = display->DescribeConfig(display->ChooseConfig({}));
    EXPECT_EQ(info.RedBits, 8);
    EXPECT_EQ(info.GreenBits, 8);
    EXPECT_EQ(info.BlueBits, 8);
    EXPECT_GE(info.DepthBits, 16);
}

TEST(EglContextGLTest, VersionTheDriverLacksIsRefusedWithItsCode)
{
    TEglContextRequest request;
    request.MajorVersion = 4;
    // OpenGL ends at 4.6, so a driver has no 4.7 to give.
    request.MinorVersion = 7;
    try {
        platform::TEglContext context(platform::TEglDisplay::Shared(), request);
        FAIL() << "a 4.7 context was made";
    } catch (const platform::EEglError& error) {
        EXPECT_EQ(error.EglCode(), 0x3009) << error.what();
        EXPECT_NE(std::strstr(error.what(), "eglCreateContext failed: EGL_BAD_MATCH"), nullptr) << error.what();
    }
}

TEST(EglContextGLTest, MakesCurrentWithoutSurfaceAndReleases)
{
    platform::TEglContext context(platform::TEglDisplay::Shared(), {});
    EXPECT_FALSE(context.IsCurrent());
    context.MakeCurrent();
    EXPECT_TRUE(context.IsCurrent());
    EXPECT_FALSE(context.UsesPbuffer());
    context.ReleaseCurrent();
    EXPECT_FALSE(context.IsCurrent());
    zvtest::EnsureGLContext(); // tests share the process: leave a context current again
}

TEST(EglContextGLTest, PbufferFallbackGivesAOnePixelDefaultFramebuffer)
{
    platform::TEglContext context(platform::TEglDisplay::Shared(), {});
    // Passing false leads to the pbuffer even where a context can be current without a surface.
    context.MakeCurrent(false);
    ASSERT_TRUE(context.UsesPbuffer());
    // Framebuffer 0 is the pbuffer here; without a surface its status would be
    // GL_FRAMEBUFFER_UNDEFINED.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 1, 1);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    std::uint8_t pixel[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    context.ReleaseCurrent();
    zvtest::EnsureGLContext();
}

class GLFixtureTest : public zvtest::GLTestFixture {};

TEST_F(GLFixtureTest, ContextIsCompatibilityProfileAtLeast43)
{
    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // 4.3 becomes 43 and 4.6 becomes 46, so one comparison orders versions while the minor stays
    // below ten.
    EXPECT_GE(major * 10 + minor, 43);
    EXPECT_TRUE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_NE(std::strstr(version, "Compatibility Profile"), nullptr) << version;
}

TEST_F(GLFixtureTest, ClearedColourReadsBackFromAFramebuffer)
{
    zvtest::TestFramebuffer target(8, 4);
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The clear colour in ARGB order: red 1.0 is FF, green 0.5 is 127.5 of 255 and expected as 80,
    // blue is 00, giving FFFF8000.
    for (std::uint32_t pixel : target.ReadPixels())
        ASSERT_EQ(zvtest::ColorText(pixel), zvtest::ColorText(0xFFFF8000u));
}

TEST_F(GLFixtureTest, NoGLErrorReportsAndDrainsPendingErrors)
{
    // This raises GL_INVALID_ENUM, 0x0500. The first NoGLError call must report it, and the second
    // must pass, which shows that the first took it off the queue.
    glEnable(0xFFFF); // invalid enum
    const ::testing::AssertionResult result = zvtest::NoGLError();
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("0x0500"), std::string::npos) << result.message();
    EXPECT_TRUE(zvtest::NoGLError());
}

} // namespace
