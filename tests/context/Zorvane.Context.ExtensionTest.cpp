/*
 * Checks how an extension registry is filled from a blank-separated string and searched by name,
 * first without a driver and then on a live GL context. The driver-free tests feed text through a
 * small subclass of TExtensions, while the GL tests take their registry from
 * OpenGLExtensionsClass()->Create() and look at the same Extensions and GetExtension members. The
 * last tests cover a GL error already pending and memory queries the driver cannot answer.
 */
#include "Zorvane.Context.Extension.OpenGL.h"
#include "Zorvane.Context.Extension.h"
#include "Zorvane.Context.Memory.OpenGL.h"
#include "Zorvane.Context.Memory.h"

#include "GLTestFixture.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

using namespace zorvane;

namespace {

// A registry filled from a given extension string.
class TTextExtensions : public TExtensions {
public:
    // FText is initialised before the body runs, so FillExtensions can read it; called from this
    // constructor, the virtual call reaches this class's override.
    explicit TTextExtensions(std::string AText) : FText(std::move(AText)) { FillExtensions(); }
    void FillExtensions() override { AddExtensionNames(FText); }

private:
    std::string FText;
};

struct TParseCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> Names;
};

class ExtensionParseTest : public ::testing::TestWithParam<TParseCase> {};

TEST_P(ExtensionParseTest, NamesSorted)
{
    TTextExtensions registry(GetParam().Text);
    // The comparison follows the registry's own order, so it checks sorting and splitting
    // together: "GL_x  GL_y" splits into "GL_x", "" and "GL_y", and the empty name sorts first.
    EXPECT_EQ(std::vector<std::string>(registry.Extensions.begin(), registry.Extensions.end()), GetParam().Names);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtensionParseTest,
                         ::testing::Values(TParseCase{"TwoNames", "GL_b GL_A", {"GL_A", "GL_b"}},
                                           TParseCase{"TrailingBlankAddsNothing", "GL_x ", {"GL_x"}},
                                           TParseCase{"TwoBlanksAddOneEmptyName", "GL_x  GL_y", {"", "GL_x", "GL_y"}},
                                           TParseCase{"Empty", "", {}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ExtensionRegistryTest, LookupIgnoresCase)
{
    TTextExtensions registry("GL_ARB_texture_compression GL_EXT_direct_state_access");
    EXPECT_TRUE(registry.GetExtension("gl_arb_TEXTURE_compression"));
    EXPECT_TRUE(registry.Extension("GL_EXT_direct_state_access"));
    // This is a prefix of a stored name; a lookup has to match the whole name.
    EXPECT_FALSE(registry.GetExtension("GL_ARB_texture"));
}

TEST(ExtensionRegistryTest, BaseClassesHaveNoDriver)
{
    EXPECT_THROW(ExtensionsBaseClass()->Create(), fmx::EAbstractError);
    EXPECT_THROW(MemoryManagerBaseClass()->GetPlatformTotalMemory(), fmx::EAbstractError);
}

class ExtensionGLTest : public zvtest::GLTestFixture {};

TEST_F(ExtensionGLTest, ReadsTheDriverNames)
{
    const std::unique_ptr<TExtensions> registry = OpenGLExtensionsClass()->Create();
    EXPECT_GT(registry->Extensions.Count(), 50u);
    EXPECT_TRUE(registry->GetExtension("gl_ext_direct_state_access"));
    EXPECT_TRUE(registry->GetExtension("GL_ARB_texture_compression"));
    // The search is case-sensitive, so Renderer() must hold the name in capitals, and the test
    // passes only on Mesa's llvmpipe.
    EXPECT_NE(registry->Renderer().find("LLVMPIPE"), std::string::npos) << registry->Renderer();
}

TEST_F(ExtensionGLTest, PendingErrorLeavesTheRegistryEmpty)
{
    // GL keeps the error flag until it is read, so it is still set when Create runs.
    glEnable(0xFFFF); // GL_INVALID_ENUM, taken as a failed read
    const std::unique_ptr<TExtensions> registry = OpenGLExtensionsClass()->Create();
    EXPECT_EQ(registry->Extensions.Count(), 0u);
    EXPECT_EQ(registry->Renderer(), "");
}

TEST_F(ExtensionGLTest, MemoryQueriesAnswerZeroWithoutTheDriverExtension)
{
    InitializeMemoryOpenGL();
    EXPECT_EQ(TZorvaneMemoryManager::GetTotalMemory(), 0);
    EXPECT_EQ(TZorvaneMemoryManager::GetCurrentMemory(), 0);
    FinalizeMemoryOpenGL();
    // The unanswered query leaves its error queued for the caller.
    EXPECT_EQ(zvtest::DrainGLErrors(), (std::vector<unsigned>{GL_INVALID_ENUM}));
}

} // namespace
