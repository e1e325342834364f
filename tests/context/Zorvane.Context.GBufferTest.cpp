// The G-buffer table holds the fragment programs' outputs and the composite renderers' targets
// together: output location n writes draw buffer n, and a frame buffer's draw buffers are its
// colour targets in ordinal order. The context's colour program draws into the same targets as
// the materials' programs, so its outputs are the table's too.

#include "GLTestFixture.h"
#include "Zorvane.Context.GBuffer.h"
#include "Zorvane.Context.GLES.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

using namespace zorvane;

namespace {

TEST(GBufferTest, EachLocationIsTheDrawBufferOfItsTarget)
{
    // The attached targets, in ordinal order, are draw buffers 0, 1, ...
    const TRenderTargets attached = GBufferTargets();
    std::int32_t drawBuffer = 0;
    for (int i = 0; i < RenderTargetCount; ++i) {
        const auto target = static_cast<TRenderTarget>(i);
        if (!attached.Contains(target))
            continue;
        ASSERT_TRUE(IsColorRenderTarget(target));
        const TGBufferOutput* owner = nullptr;
        for (const TGBufferOutput& output : GBufferOutputs())
            if (output.Target == target)
                owner = &output;
        ASSERT_NE(owner, nullptr) << "target " << i;
        EXPECT_FALSE(owner->Deferred) << owner->Name;
        EXPECT_EQ(owner->Location, drawBuffer++) << owner->Name;
    }
    EXPECT_EQ(drawBuffer, 5) << "albedo, alpha, position, normals, emissive";

    // Each output's target is the colour attachment of its number (GL_COLOR_ATTACHMENT0 + n).
    for (const TGBufferOutput& output : GBufferOutputs()) {
        EXPECT_EQ(TFrameBufferObject::RenderTargetToValue(output.Target), 0x8CE0u + output.Location) << output.Name;
        EXPECT_EQ(GBufferOutput(output.Slot).Name, output.Name);
    }
}

class GBufferGLTest : public zvtest::GLTestFixture {};

// Linked by the driver, the colour program's outputs are the table's rows that every program
// declares, each at its location and of its type, and no other.
TEST_F(GBufferGLTest, ColourProgramWritesTheTablesOutputs)
{
    const GLuint program = zvtest::LinkedProgram(ColorVertexShaderText, ColorPixelShaderText());

    // Name -> location and GL type.
    std::map<std::string, std::pair<GLint, GLint>> outputs;
    GLint count = 0;
    glGetProgramInterfaceiv(program, GL_PROGRAM_OUTPUT, GL_ACTIVE_RESOURCES, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[64] = {};
        glGetProgramResourceName(program, GL_PROGRAM_OUTPUT, static_cast<GLuint>(i), sizeof name, nullptr, name);
        const GLenum properties[] = {GL_LOCATION, GL_TYPE};
        GLint values[2] = {};
        glGetProgramResourceiv(program, GL_PROGRAM_OUTPUT, static_cast<GLuint>(i), 2, properties, 2, nullptr, values);
        outputs[name] = {values[0], values[1]};
    }
    glDeleteProgram(program);

    std::map<std::string, std::pair<GLint, GLint>> expected;
    const std::map<int, GLint> types = {{1, GL_FLOAT}, {3, GL_FLOAT_VEC3}, {4, GL_FLOAT_VEC4}};
    for (const TGBufferOutput& output : GBufferOutputs())
        if (!output.Deferred)
            expected[std::string(output.Name)] = {output.Location, types.at(output.Components)};
    EXPECT_EQ(outputs, expected);
}

} // namespace
