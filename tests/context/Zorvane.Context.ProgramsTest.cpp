// The process-wide program cache of the engine context on the GL test context.

#include "BackendTestSupport.h"
#include "EngineGLFixture.h"
#include "LogCapture.h"
#include "ScopedState.h"
#include "Zorvane.Context.Shader.h"

#include <gtest/gtest.h>

using namespace zorvane;

namespace {

const char* const VertexCode = R"(#version 430
in vec3 a_Position;
void main() { gl_Position = vec4(a_Position, 1.0); }
)";
const char* const PixelCode = R"(#version 430
out vec4 o_Albedo;
void main() { o_Albedo = vec4(1.0); }
)";
const char* const GeometryCode = R"(#version 430
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
void main() { for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); } EndPrimitive(); }
)";

class ProgramCacheGLTest : public zvtest::EngineGLTest {
protected:
    void SetUp() override
    {
        EngineGLTest::SetUp();
        FContext = NewContext(8, 8);
        FVS = zvtest::MakeShader("v", fmx::TContextShaderKind::VertexShader, VertexCode);
        FPS = zvtest::MakeShader("p", fmx::TContextShaderKind::PixelShader, PixelCode);
        FGS = zvtest::MakeShader("g", static_cast<fmx::TContextShaderKind>(TContextShaderKindEx::GeometryShader),
                                 GeometryCode);
    }
    void TearDown() override
    {
        TZorvaneContext::FreeProgramList();
        FVS.reset();
        FPS.reset();
        FGS.reset();
        EngineGLTest::TearDown();
    }

    TZorvaneContext* FContext = nullptr;
    std::shared_ptr<fmx::TContextShader> FVS;
    std::shared_ptr<fmx::TContextShader> FPS;
    std::shared_ptr<fmx::TContextShader> FGS;
};

TEST_F(ProgramCacheGLTest, ShadersAreMadeAndTheProgramIsShared)
{
    // Without GL handles there is no program to find.
    EXPECT_EQ(FContext->GetProgram(FVS.get(), FPS.get()), nullptr);
    FContext->SetShaders(FVS.get(), nullptr, nullptr, nullptr, FPS.get());
    ASSERT_NE(FVS->Handle(), 0u);
    ASSERT_NE(FPS->Handle(), 0u);
    TShaderProgram* program = TZorvaneContext::GetCurrentProgram();
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), static_cast<GLint>(program->ProgramHandle()));
    EXPECT_EQ(FContext->GetProgram(FVS.get(), FPS.get()), program);

    // The same vertex and pixel shaders with a geometry shader reuse the first program.
    FContext->SetShaders(FVS.get(), FGS.get(), nullptr, nullptr, FPS.get());
    EXPECT_NE(FGS->Handle(), 0u);
    EXPECT_EQ(TZorvaneContext::GetCurrentProgram(), program);
    ASSERT_NE(ShaderProgramList(), nullptr);
    EXPECT_EQ(ShaderProgramList()->size(), 1u);

    // Without a pixel shader nothing changes.
    FContext->SetShaders(FVS.get(), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(TZorvaneContext::GetCurrentProgram(), program);
}

TEST_F(ProgramCacheGLTest, RemovingTheCurrentProgramLeavesNoneCurrent)
{
    FContext->SetShaders(FVS.get(), nullptr, nullptr, nullptr, FPS.get());
    TShaderProgram* program = TZorvaneContext::GetCurrentProgram();
    ASSERT_NE(program, nullptr);
    FContext->RemoveProgram(FVS.get(), FPS.get());
    EXPECT_EQ(TZorvaneContext::GetCurrentProgram(), nullptr);
    EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(FContext->GetProgram(FVS.get(), FPS.get()), nullptr);
    EXPECT_TRUE(ShaderProgramList()->empty());
}

TEST_F(ProgramCacheGLTest, ProgramsAreToldApartByShaderObjects)
{
    // GL may hand a deleted shader's name to the next shader: a new shader object carrying a
    // recycled name must not be given the program of the old one.
    FContext->SetShaders(FVS.get(), nullptr, nullptr, nullptr, FPS.get());
    const auto other = zvtest::MakeShader("v2", fmx::TContextShaderKind::VertexShader, VertexCode);
    other->SetHandle(FVS->Handle());
    EXPECT_EQ(FContext->GetProgram(other.get(), FPS.get()), nullptr);
    other->SetHandle(0);
}

// Without the program binary cache (turned off, or a driver that offers no binary) a shader
// compiles as it is made; with it, a failed compile is reported at the link
// (ProgramBinaryCacheGLTest.ADeferredCompileFailureIsReportedAtTheLink).
TEST_F(ProgramCacheGLTest, FailedCompileIsLoggedAndRaisesOnlyWhileDesigning)
{
    const zvtest::TScopedEnvironment noBinaries("ZORVANE_PROGRAM_CACHE", "off");
    zvtest::TLogCapture log;
    const std::string bad = "#version 430\nvoid main() { undeclared = 1; }\n";
    const std::vector<std::uint8_t> code(bad.begin(), bad.end());
    EXPECT_NO_THROW(TZorvaneContext::CompileShaderSource(GL_VERTEX_SHADER, code));
    EXPECT_TRUE(log.Contains("[Shader Compile Exception]: Cannot create Vertex-Shader for '"));
    DesignTimeMode = true;
    EXPECT_THROW(TZorvaneContext::CompileShaderSource(GL_VERTEX_SHADER, code), fmx::EContext3DException);
    DesignTimeMode = false;
    FCheckGLErrorsOnTearDown = false;
}

} // namespace
