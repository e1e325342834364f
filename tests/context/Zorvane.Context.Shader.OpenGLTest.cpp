/*
 * Links, names, uses and feeds the engine's GL shader programs on a real GL context, and mostly
 * reads the outcome back from GL instead of trusting the engine's own records. The fixture
 * compiles GLSL into shader objects, ShaderProgramClass links a vertex and a pixel shader into a
 * program, and the tests then drive that program through use, block registration, pushes and
 * buffer links. The current program, the uniform binding points and the state tracker are shared
 * by all programs on the context, so the order of calls within a test matters. The engine context
 * class is replaced for the length of a test, which also lets a test set the driver limits it
 * reports.
 */
#include "Zorvane.Context.Shader.OpenGL.h"

#include "BackendTestSupport.h"
#include "EngineContextClass.h"
#include "GLTestFixture.h"
#include "LogCapture.h"
#include "ScopedState.h"
#include "Zorvane.Context.Buffers.OpenGL.h"
#include "Zorvane.Context.GLES.h"
#include "Zorvane.Context.GLState.h"
#include "Zorvane.Context.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace zorvane;
using fmx::TContextShaderVariable;
using VK = fmx::TContextShaderVariableKind;

namespace {

// Shaders and programs are locals of the tests and so die before FClass, which the shader
// destructors still need to delete their GL objects.
class ShaderProgramGLTest : public zvtest::GLTestFixture {
protected:
    // A shader object compiled from GLSL, declaring its framework variables.
    std::shared_ptr<fmx::TContextShader> Shader(fmx::TContextShaderKind AKind, const std::string& ACode,
                                                std::vector<TContextShaderVariable> AVariables = {})
    {
        auto shader = zvtest::MakeShader("test", AKind, ACode.c_str(), std::move(AVariables));
        const std::vector<std::uint8_t> code(ACode.begin(), ACode.end());
        // Passing true asks for a compile that raises at once, so a mistake in a test's GLSL shows
        // up here and not as a puzzling link failure. Any kind other than VertexShader is compiled
        // as a fragment shader; the helper serves just these two stages.
        shader->SetHandle(static_cast<fmx::TShaderHandle>(ShaderProgramClass->BuildShader(
            AKind == fmx::TContextShaderKind::VertexShader ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, code, true)));
        return shader; // its destructor deletes the GL shader through the context class
    }

    zvtest::ScopedEngineContextClass FClass;
};

// Uses every fixed attribute, so the linker keeps them all.
const char* const AllAttributesVS = R"(#version 430
in vec3 a_Position; in vec3 a_Normal; in vec4 a_Color; in vec4 a_Color1; in vec4 a_Color2; in vec4 a_Color3;
in vec2 a_TexCoord0; in vec2 a_TexCoord1; in vec2 a_TexCoord2; in vec2 a_TexCoord3;
in vec3 a_Binormal; in vec3 a_Tangent; in mat4 a_ModelMatrix;
uniform mat4 _MVP[4];
uniform sampler2D _VertexMap;
out vec4 v_Color;
void main() {
  vec4 sum = a_Color + a_Color1 + a_Color2 + a_Color3 + vec4(a_Normal + a_Binormal + a_Tangent, 0)
           + vec4(a_TexCoord0 + a_TexCoord1 + a_TexCoord2 + a_TexCoord3, 0, 0) + texture(_VertexMap, vec2(0));
  v_Color = sum;
  gl_Position = _MVP[0] * _MVP[3] * a_ModelMatrix * vec4(a_Position, 1.0);
}
)";

// Uniforms carry the mangled names that the engine looks for. Each one is used in main, because a
// linker may drop unused uniforms and their location would then be -1.
const char* const TwoMapsPS = R"(#version 430
struct MaterialT { vec4 _Diffuse; };
uniform MaterialT _Material;
uniform sampler2D _First;
uniform sampler2D _Second;
uniform vec4 _Tint;
in vec4 v_Color;
out vec4 o_Color;
void main() { o_Color = v_Color * _Material._Diffuse * texture(_First, vec2(0)) * texture(_Second, vec2(0)) * _Tint; }
)";

// The declared variables deliberately disagree with the GLSL: MVP is declared with size 1 but is
// an array of 4, Unused is in no shader, and Tint is declared for both stages but exists in the
// pixel shader's code alone.
TEST_F(ShaderProgramGLTest, LinksWithFixedLocationsAndCollectsTheVariables)
{
    auto vs = Shader(fmx::TContextShaderKind::VertexShader, AllAttributesVS,
                     {{"MVP", VK::Matrix, 0, 1}, {"VertexMap", VK::Texture, 0, 0}, {"Tint", VK::Vector, 0, 1}});
    auto ps = Shader(fmx::TContextShaderKind::PixelShader, TwoMapsPS,
                     {{"Material.Diffuse", VK::Vector, 0, 1},
                      {"First", VK::Texture, 0, 0},
                      {"Unused", VK::Matrix, 0, 3},
                      {"Second", VK::Texture, 0, 0},
                      {"Tint", VK::Vector, 0, 1}});
    auto program = ShaderProgramClass->Create(&FClass.Class, vs.get(), ps.get());
    ASSERT_TRUE(program->Available());
    EXPECT_STREQ(program->ClassName(), "TOpenGLShaderProgram");
    const auto handle = static_cast<GLuint>(program->ProgramHandle());
    // The mat4 a_ModelMatrix takes four consecutive locations, and GL answers the first of them,
    // which is the one the table has to hold.
    for (const auto& [name, location] : ShaderAttributeLocations)
        EXPECT_EQ(glGetAttribLocation(handle, name), static_cast<GLint>(location)) << name;

    const auto& variables = program->Variables();
    // Three variables from the vertex shader and five from the pixel shader make seven, since Tint
    // is in both lists and the map keeps one entry per name.
    ASSERT_EQ(variables.size(), 7u);
    EXPECT_EQ(variables.at("MVP").Size, 4) << "the array size GL reports wins";
    EXPECT_EQ(variables.at("MVP").Index, glGetUniformLocation(handle, "_MVP"));
    // Units are counted over both stages, and the samplers hold them from the link on.
    for (const auto& [name, unit] : {std::pair{"VertexMap", 1}, std::pair{"First", 2}, std::pair{"Second", 3}}) {
        // Units start at 1, so nothing is given unit 0. The vertex shader's map gets 1 and the
        // pixel shader's get 2 and 3; the matrix declared between First and Second takes no unit.
        EXPECT_EQ(variables.at(name).TextureUnit, unit) << name;
        GLint held = -1;
        // A sampler that was never set holds 0 in GL, so reading 1, 2 and 3 proves that linking
        // wrote the units.
        glGetUniformiv(handle, variables.at(name).Index, &held);
        EXPECT_EQ(held, unit) << name;
    }
    EXPECT_EQ(variables.at("Material.Diffuse").Index, glGetUniformLocation(handle, "_Material._Diffuse"));
    // GL ignores an upload to location -1, so a variable that did not survive the link can stay in
    // the map.
    EXPECT_EQ(variables.at("Unused").Index, -1);
    EXPECT_EQ(variables.at("Unused").Size, 3) << "a dropped variable keeps its declared size";
    EXPECT_EQ(static_cast<int>(variables.at("Tint").ShaderKind), 1) << "the pixel shader's entry is the last";
    // The pointer leads into the program's own map, so it must not be used after the program is
    // gone.
    EXPECT_EQ(program->FindVariable("First"), &variables.at("First"));
    EXPECT_EQ(program->FindVariable("Nothing"), nullptr);
    EXPECT_TRUE(program->UsesShader(vs.get()));
    EXPECT_EQ(program->VertexShaderHandle(), vs->Handle());

    program->Use();
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), handle);
    // Back to program 0 before the reset below: GL only marks a program for deletion while it is
    // current, and glIsProgram would go on answering true.
    ShaderProgramClass->ActivateDefault();
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);

    program.reset();
    EXPECT_FALSE(glIsProgram(handle));
}

TEST(ShaderNamesTest, VariableNamesAreMangledForGlsl)
{
    // Every part between dots gets its own underscore, and an index stays attached to its part:
    // "Lights[2].Color" splits into "Lights[2]" and "Color", giving "_Lights[2]._Color".
    EXPECT_EQ(TOpenGLShaderProgram::MangleVariableName("Material.Diffuse"), "_Material._Diffuse");
    EXPECT_EQ(TOpenGLShaderProgram::MangleVariableName("Lights[2].Color"), "_Lights[2]._Color");
    EXPECT_EQ(TOpenGLShaderProgram::MangleVariableName("MVP"), "_MVP");
}

const char* const SimpleVS = "#version 430\nin vec3 a_Position;\nvoid main() { gl_Position = vec4(a_Position, 1); }\n";

TEST_F(ShaderProgramGLTest, AFailedLinkIsAContextErrorWithTheDriversLog)
{
    auto vs = Shader(fmx::TContextShaderKind::VertexShader, SimpleVS);
    // Compiles on its own. The fault appears at the link, where no vertex output feeds v_Missing.
    auto ps = Shader(fmx::TContextShaderKind::PixelShader,
                     "#version 430\nin vec4 v_Missing;\nout vec4 o;\nvoid main() { o = v_Missing; }\n");
    zvtest::TLogCapture log;
    try {
        ShaderProgramClass->Create(&FClass.Class, vs.get(), ps.get());
        FAIL() << "linked";
    } catch (const fmx::EContext3DException& e) {
        const std::string message = e.what();
        // Searching backwards from position 0 can match at the start alone, so this checks the
        // beginning of the message and leaves the driver's part, which differs between drivers,
        // open.
        EXPECT_EQ(message.rfind("cannot create shader program: TOpenGLShaderProgram - ", 0), 0u) << message;
        EXPECT_NE(message.find("v_Missing"), std::string::npos) << message;
    }
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("v_Missing"), std::string::npos) << "the driver's log first";
    EXPECT_EQ(lines[1].rfind("[Context Exception]: cannot create shader program: ", 0), 0u);
}

// Without the program binary cache (turned off here, or a driver that offers no binary) a
// shader compiles as it is built; with it, one built outside designing waits for its program's
// link, which reports a failure (ProgramBinaryCacheGLTest).
TEST_F(ShaderProgramGLTest, AFailedCompileRaisesOnlyWhileDesigning)
{
    const zvtest::TScopedEnvironment noBinaries("ZORVANE_PROGRAM_CACHE", "off");
    const std::string bad = "#version 430\nvoid main() {\n  undeclared = 1.0;\n}\n";
    const std::vector<std::uint8_t> code(bad.begin(), bad.end());
    zvtest::TLogCapture log;
    try {
        // A last argument of true stands for designing and turns the failure into an exception;
        // the call with false further down logs the same kind of message and returns.
        ShaderProgramClass->BuildShader(GL_GEOMETRY_SHADER, code, true);
        FAIL() << "compiled";
    } catch (const fmx::EContext3DException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot create Geometry-Shader for 'TOpenGLShaderProgram':\n", 0), 0u)
            << e.what();
    }
    // Drops what the first build logged, so the count of two lines below belongs to the second
    // build alone.
    log.Clear();
    const std::int32_t handle = ShaderProgramClass->BuildShader(GL_FRAGMENT_SHADER, code, false);
    EXPECT_NE(handle, 0) << "the failed shader's handle is answered";
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[1].rfind("[Shader Compile Exception]: Cannot create Fragment-Shader for 'TOpenGLShaderProgram':\n", 0),
        0u);
    // No shader object owns this handle, so the test has to delete it.
    glDeleteShader(static_cast<GLuint>(handle));
}

// The blocks hold nothing but vec4 members. Under std140 these lie 16 bytes apart without padding,
// so plain float[4] arrays on the C++ side match them byte for byte.
const char* const BlockPS = R"(#version 430
layout(std140) uniform ShaderData { vec4 Color; vec4 Scale; };
layout(std140) uniform Extra { vec4 Offset; };
out vec4 o_Color;
void main() { o_Color = Color * Scale + Offset; }
)";

const char* const FullScreenVS = R"(#version 430
in vec3 a_Position;
void main() { gl_Position = vec4(a_Position, 1.0); }
)";

// Draws one triangle covering the whole frame buffer with the program.
void DrawFullScreen()
{
    // The corners (-1,-1), (3,-1) and (-1,3) put the long edge through (1,1), so the whole square
    // from -1 to 1 lies inside the triangle.
    const float vertices[9] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
    // With no buffer bound, the last argument of glVertexAttribPointer is an address in client
    // memory and not an offset, so the array has to live until the draw. The caller must have the
    // program in use already, and its a_Position has to sit at location 0.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, vertices);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisableVertexAttribArray(0);
}

// A deferred switch to program 0 happens when asked for, unless a program was used meanwhile;
// a program that other code made current meanwhile stays; a program deleted while the switch
// is outstanding goes at once instead of lingering as the current one.
TEST_F(ShaderProgramGLTest, DeferredSwitchToTheDefaultProgram)
{
    auto vs = Shader(fmx::TContextShaderKind::VertexShader, FullScreenVS);
    auto ps = Shader(fmx::TContextShaderKind::PixelShader, BlockPS);
    auto program = ShaderProgramClass->Create(&FClass.Class, vs.get(), ps.get());
    // A second program from the same two shaders. Create links a new one each time, so the handles
    // differ and the test can tell them apart.
    auto other = ShaderProgramClass->Create(&FClass.Class, vs.get(), ps.get());
    const auto handle = static_cast<GLuint>(program->ProgramHandle());
    const auto otherHandle = static_cast<GLuint>(other->ProgramHandle());
    // Asks GL itself, since the engine's own idea of the current program is what is being tested.
    const auto current = [] {
        GLint name = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &name);
        return static_cast<GLuint>(name);
    };

    program->Use();
    // Leaves the program current and merely notes the switch, which saves a change to 0 when
    // another use follows.
    ShaderProgramClass->DeferActivateDefault();
    EXPECT_EQ(current(), handle);
    ShaderProgramClass->ActivatePendingDefault();
    EXPECT_EQ(current(), 0u);

    program->Use();
    ShaderProgramClass->DeferActivateDefault();
    program->Use();
    ShaderProgramClass->ActivatePendingDefault();
    EXPECT_EQ(current(), handle) << "the use cancelled the switch";

    ShaderProgramClass->DeferActivateDefault();
    // Goes around the engine on purpose. When the pending switch is carried out, the current
    // program is no longer the one it was meant to replace, so it must be left alone.
    glUseProgram(otherHandle);
    ForgetGLStateCache(); // GL calls of its own: the engine learns the state anew
    ShaderProgramClass->ActivatePendingDefault();
    EXPECT_EQ(current(), otherHandle);

    other->Use();
    ShaderProgramClass->DeferActivateDefault();
    // GL would keep a program that is still current alive after its deletion. glIsProgram answers
    // false right away because the outstanding switch to 0 is made along with it.
    other.reset();
    EXPECT_FALSE(glIsProgram(otherHandle));
    EXPECT_EQ(current(), 0u);
}

TEST_F(ShaderProgramGLTest, RegisteredBlocksReachTheShaderOnEveryPush)
{
    auto vs = Shader(fmx::TContextShaderKind::VertexShader, FullScreenVS);
    auto ps = Shader(fmx::TContextShaderKind::PixelShader, BlockPS);
    auto program = ShaderProgramClass->Create(&FClass.Class, vs.get(), ps.get());
    // Matches the ShaderData block: two vec4 in order, 32 bytes.
    struct {
        float Color[4];
        float Scale[4];
    } data = {{1, 0.5f, 0, 1}, {1, 1, 1, 1}};
    const float offset[4] = {0, 0, 0.25f, 0};
    // Registration stores the address and not a copy, as the check of entry->Data shows, so data
    // has to outlive the pushes and keep its place.
    PUniformBufferStruct entry = program->RegisterUniformBuffer("ShaderData", &data, sizeof(data));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Binding, 0);
    float ignored[8] = {};
    EXPECT_EQ(program->RegisterUniformBuffer("ShaderData", ignored, sizeof(ignored)), entry);
    EXPECT_EQ(entry->Data, &data) << "a second registration keeps the first data";
    PUniformBufferStruct extra = program->RegisterUniformBuffer("Extra", offset, sizeof(offset));
    EXPECT_EQ(extra->Binding, 1);
    // The index is the entry's place in the list. It equals Binding as long as no entry before it
    // has been removed.
    EXPECT_EQ(program->IndexOfUniformBuffer("Extra"), 1);
    EXPECT_EQ(program->IndexOfUniformBuffer("extra"), -1) << "names compare exactly";
    EXPECT_EQ(program->GetUniformBufferByName("Extra"), extra);

    zvtest::TestFramebuffer target(4, 4);
    program->Use();
    program->PushUniformBuffers();
    DrawFullScreen();
    // Color * Scale + Offset is (1, 0.5, 0.25, 1). In eight bits that is FF, 80, 40 and FF,
    // written with alpha first as FFFF8040.
    EXPECT_EQ(zvtest::ColorText(target.Pixel(1, 1)), zvtest::ColorText(0xFFFF8040));

    data.Scale[0] = 0; // the next push uploads the caller's current data
    program->PushUniformBuffers();
    DrawFullScreen();
    // Red is now 1 * 0 + 0, so FF becomes 00 and the other three bytes stay.
    EXPECT_EQ(zvtest::ColorText(target.Pixel(1, 1)), zvtest::ColorText(0xFF008040));

    // Entry 0 goes: the other keeps its registration binding but is linked at point 0.
    program->UnregisterUniformBufferByIdx(0);
    EXPECT_EQ(program->UniformBufferCount(), 1);
    // Extra was registered second and keeps Binding 1, but the push works from its present place
    // in the list, 0. Code that needs the real binding point must not read it from Binding after a
    // removal.
    EXPECT_EQ(extra->Binding, 1);
    program->PushUniformBuffers();
    const auto handle = static_cast<GLuint>(program->ProgramHandle());
    GLint binding = -1;
    glGetActiveUniformBlockiv(handle, glGetUniformBlockIndex(handle, "Extra"), GL_UNIFORM_BLOCK_BINDING, &binding);
    EXPECT_EQ(binding, 0);
    GLint buffer = 0;
    // The block and the buffer have to meet at the same point: the query before this one checks
    // the program's side, this one the context's.
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &buffer);
    EXPECT_EQ(static_cast<std::uint32_t>(buffer), extra->Buffer->Handle());

    program->UnregisterUniformBufferByName("Nothing"); // unknown: nothing happens
    program->UnregisterUniformBufferByIdx(5);
    program->ClearUniformBuffers();
    EXPECT_EQ(program->UniformBufferCount(), 0);
    EXPECT_EQ(program->GetUniformBufferByName("Extra"), nullptr);
}

TEST_F(ShaderProgramGLTest, RegistrationStopsAtTheDriversLimits)
{
    auto vs = Shader(fmx::TContextShaderKind::VertexShader, FullScreenVS);
    auto ps = Shader(fmx::TContextShaderKind::PixelShader, BlockPS);
    auto program = ShaderProgramClass->Create(&FClass.Class, vs.get(), ps.get());
    const float data[4] = {};
    struct Case {
        std::int32_t Vertex, Fragment, Size;
        int Registered;
        const char* Message;
    };
    // The first row allows 14 vertex blocks, so registrations 0 to 13 succeed and the next one
    // raises. The second stops at 3 through the fragment limit. In the third, 16 bytes of data
    // exceed a block size of 8, so not even the first succeeds.
    const Case cases[] = {
        {14, 15, 65536, 14, "failed to register uniform buffer - maximum number of vertex uniform blocks exceeded"},
        {15, 3, 65536, 3, "failed to register uniform buffer - maximum number of fragment uniform blocks exceeded"},
        {15, 15, 8, 0, "failed to register uniform buffer - maximum uniform block size exceeded"},
    };
    for (const Case& c : cases) {
        FClass.Class.VertexBlocks = c.Vertex;
        FClass.Class.FragmentBlocks = c.Fragment;
        FClass.Class.BlockSize = c.Size;
        // The limits count the blocks already registered, so each row has to begin with an empty
        // list.
        program->ClearUniformBuffers();
        int registered = 0;
        try {
            // The counter moves on only after a successful call, so at the exception it holds the
            // number registered. The bound of 20 lies above every limit and ends the loop if none
            // takes effect. None of these names is in the shader: registering does not look the
            // block up.
            for (; registered < 20; ++registered)
                program->RegisterUniformBuffer("Block" + std::to_string(registered), data, sizeof(data));
            ADD_FAILURE() << "no limit: " << c.Message;
        } catch (const fmx::Exception& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
        EXPECT_EQ(registered, c.Registered) << c.Message;
        EXPECT_EQ(program->UniformBufferCount(), c.Registered);
    }
    FClass.Class.VertexBlocks = 1; // a driver without uniform blocks: nothing is registered
    program->ClearUniformBuffers();
    // BlockSize is still 8 from the last row, which would raise for these 16 bytes, so the null
    // answer has to come before the size check.
    EXPECT_EQ(program->RegisterUniformBuffer("ShaderData", data, sizeof(data)), nullptr);
}

TEST_F(ShaderProgramGLTest, BufferLinksNameTheMissingBlock)
{
    auto vs = Shader(fmx::TContextShaderKind::VertexShader, FullScreenVS);
    auto ps = Shader(fmx::TContextShaderKind::PixelShader, BlockPS);
    auto program = ShaderProgramClass->Create(&FClass.Class, vs.get(), ps.get());
    auto buffer = BufferObjectClass->Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform, nullptr);
    try {
        buffer->LinkWithShaderProgram(program.get(), "Nothing", nullptr, 0, true);
        FAIL() << "linked a block the program lacks";
    } catch (const fmx::Exception& e) {
        // GL reports an unknown block as an index with all bits set, which reads as -1 when
        // written as a signed number.
        EXPECT_EQ(std::string(e.what()),
                  "TBufferObject.LinkWithShaderProgram failed: invalid uniform block index (program=" +
                      std::to_string(program->ProgramHandle()) + ", index=-1, name=Nothing)");
    }
    // A failed link leaves no half-made state: the buffer can be linked again with a valid name,
    // as happens next.
    EXPECT_FALSE(buffer->Linked());

    // Unbound, a link binds the block to the point but uploads nothing.
    buffer->LinkWithBindingPoint(2, true);
    const float data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    buffer->LinkWithShaderProgram(program.get(), "ShaderData", data, sizeof(data), true);
    EXPECT_TRUE(buffer->Linked());
    const auto handle = static_cast<GLuint>(program->ProgramHandle());
    GLint binding = -1;
    glGetActiveUniformBlockiv(handle, glGetUniformBlockIndex(handle, "ShaderData"), GL_UNIFORM_BLOCK_BINDING, &binding);
    EXPECT_EQ(binding, 2);
    GLint size = -1;
    glGetNamedBufferParameteriv(buffer->Handle(), GL_BUFFER_SIZE, &size);
    // The buffer was made without data, and the link above was given 32 bytes while it was
    // unbound, so a size of 0 shows that they were not sent.
    EXPECT_EQ(size, 0);
    // The index found first serves every later link until Unlink.
    EXPECT_EQ(buffer->BlockIndex(), static_cast<std::uint32_t>(glGetUniformBlockIndex(handle, "ShaderData")));
    buffer->Bind();
    // "Nothing" raises no error here because the index found for ShaderData is still kept and the
    // name is not looked up again. The same call after the last Unlink raises.
    buffer->LinkWithShaderProgram(program.get(), "Nothing", data, sizeof(data), true);
    buffer->Unbind();
    glGetNamedBufferParameteriv(buffer->Handle(), GL_BUFFER_SIZE, &size);
    // Eight floats of four bytes each.
    EXPECT_EQ(size, 32) << "bound, the link uploads the data";
    // The block follows a new binding point; after Unlink its binding is set again, even
    // when the program's own was changed meanwhile.
    const GLuint blockIndex = glGetUniformBlockIndex(handle, "ShaderData");
    buffer->LinkWithBindingPoint(3, true);
    buffer->LinkWithShaderProgram(program.get(), "ShaderData", nullptr, 0, true);
    glGetActiveUniformBlockiv(handle, blockIndex, GL_UNIFORM_BLOCK_BINDING, &binding);
    EXPECT_EQ(binding, 3);
    // Changes the block's binding behind the buffer's back. Unlink makes the buffer forget what it
    // had set, so the next link writes 3 again over this 5.
    glUniformBlockBinding(handle, blockIndex, 5);
    buffer->Unlink();
    buffer->LinkWithShaderProgram(program.get(), "ShaderData", nullptr, 0, true);
    glGetActiveUniformBlockiv(handle, blockIndex, GL_UNIFORM_BLOCK_BINDING, &binding);
    EXPECT_EQ(binding, 3);
    // Indexed binding points belong to the context and not to the buffer, so the two used here, 3
    // and later 2, are emptied by hand.
    glBindBufferBase(GL_UNIFORM_BUFFER, 3, 0);
    buffer->Unlink();
    EXPECT_THROW(buffer->LinkWithShaderProgram(program.get(), "Nothing", data, sizeof(data), true), fmx::Exception);
    glBindBufferBase(GL_UNIFORM_BUFFER, 2, 0);
}

} // namespace

namespace {

// Memory barriers order only writes through images, storage buffers and atomic counters: the
// link names the programs that can make them, and a barrier reaches GL only while such a
// program may have run since the kinds of access it orders were last ordered.
TEST_F(ShaderProgramGLTest, BarriersFollowProgramsThatWriteThroughImagesOrBuffers)
{
    const std::string plainPS = "#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(1); }\n";
    // Writes through an image; the shader after it writes to a storage buffer. They are the two
    // kinds of writer the loop below runs through the same steps.
    const std::string imagePS =
        "#version 430\nlayout(rgba8) uniform writeonly image2D _Out;\nout vec4 o_Color;\n"
        "void main() { imageStore(_Out, ivec2(gl_FragCoord.xy), vec4(1)); o_Color = vec4(1); }\n";
    const std::string bufferPS =
        "#version 430\nlayout(std430, binding = 0) buffer Counts { uint n[]; };\nout vec4 o_Color;\n"
        "void main() { atomicAdd(n[0], 1u); o_Color = vec4(1); }\n";
    auto vs = Shader(fmx::TContextShaderKind::VertexShader, SimpleVS);
    auto plainShader = Shader(fmx::TContextShaderKind::PixelShader, plainPS);
    auto plain = ShaderProgramClass->Create(&FClass.Class, vs.get(), plainShader.get());
    TGLStateTracker& state = GLState();
    const std::uint32_t fetch = GL_TEXTURE_FETCH_BARRIER_BIT, frameBuffer = GL_FRAMEBUFFER_BARRIER_BIT;

    plain->Use();
    // Takes every kind of access at once, which clears whatever is still outstanding. The plain
    // program has to be current first, since a current writer would keep all kinds pending.
    state.TakeShaderWrites(0xFFFFFFFFu); // whatever ran before
    EXPECT_EQ(state.TakeShaderWrites(fetch), 0u) << "nothing written since";

    // Nothing is drawn in the loop: the tracker goes by which program was current and not by
    // actual writes. While the writer is current, every request is answered in full; once it has
    // been left, each kind of access is answered one more time.
    for (const std::string& writerPS : {imagePS, bufferPS}) {
        SCOPED_TRACE(writerPS);
        auto writerShader = Shader(fmx::TContextShaderKind::PixelShader, writerPS);
        auto writer = ShaderProgramClass->Create(&FClass.Class, vs.get(), writerShader.get());
        writer->Use();
        EXPECT_EQ(state.TakeShaderWrites(fetch), fetch);
        EXPECT_EQ(state.TakeShaderWrites(fetch), fetch) << "the current writer may write again";
        plain->Use();
        EXPECT_EQ(state.TakeShaderWrites(fetch), fetch) << "the writer left may have written";
        EXPECT_EQ(state.TakeShaderWrites(fetch), 0u);
        // The fetch bit was ordered by the calls just before, but the frame buffer bit has not
        // been asked for since the writer ran, so it alone comes back.
        EXPECT_EQ(state.TakeShaderWrites(fetch | frameBuffer), frameBuffer) << "only what was not ordered yet";
    }

    // After a reset the tracker does not know what ran behind it.
    state.Reset();
    // The plain program is still current in GL, but the tracker no longer knows it and has to
    // assume a writer. Wrongly assuming one costs a needless barrier; wrongly assuming none would
    // let stale data be read.
    EXPECT_EQ(state.TakeShaderWrites(fetch), fetch);
    // Makes the current program known again. What may have been written before stays outstanding
    // for one more request, just as after leaving a writer in the loop.
    plain->Use();
    EXPECT_EQ(state.TakeShaderWrites(fetch), fetch) << "written before the reset, for all it knows";
    EXPECT_EQ(state.TakeShaderWrites(fetch), 0u);
}

} // namespace
