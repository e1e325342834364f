/*
 * Checks the light, material, blend and error helpers of the context types from two sides. The
 * record layouts and the error drain run against a real OpenGL driver, which acts as the
 * reference. The remaining tests need no GL context: they feed the helpers scripted errors,
 * poisoned memory or literal tables and compare exact values. Reporter tests hold a log capture
 * while they call, because a report goes to the log first and may then be raised as an exception.
 * The byte-offset test and the driver test together tie the C++ records to the GLSL block, so a
 * changed field has to be changed on both sides.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <epoxy/gl.h>

#include "Fmx.Exceptions.h"
#include "GLTestFixture.h"
#include "LogCapture.h"
#include "Zorvane.Context.Types.OpenGL.h"
#include "Zorvane.Context.Types.h"

using namespace zorvane;

namespace {

// ---- GPU layouts ------------------------------------------------------------------------

// The GLSL declarations the materials use, in a block laid out by the driver's std140 rules.
const char* const kLayoutShader = R"(#version 430
struct Light {
  int _LightType;
  vec4 _Position; vec4 _Direction; vec4 _Ambient; vec4 _Diffuse; vec4 _Specular; vec4 _Scattering;
  float _SpotCutOff; float _SpotCosCutoff; float _SpotExponent;
  float _ConstantAttenuation; float _LinearAttenuation; float _QuadraticAttenuation;
  float _Intensity; int _Enabled;
};
struct Texture { vec4 _Feature; vec2 _Tiling; };
struct Material {
  vec4 _Emissive; vec4 _Ambient; vec4 _Diffuse; vec4 _Specular; vec4 _Clipping;
  vec2 _AlphaCutoff; float _ToneMapExp; vec4 _Displacement; vec4 _Features;
  float _Shininess; int _Textures; int _PoolTexturesOffset; int _PoolTextures;
  Texture _Texture[16];
};
layout(std140) uniform LayoutBlock { Light _Light; Material _Material; Light _Lights[2]; };
out vec4 color;
void main() { color = _Light._Position + _Material._Emissive + _Lights[1]._Diffuse; }
)";

class ContextTypesGL : public zvtest::GLTestFixture {};

// Compiles the block above and asks the driver for the offset of each listed member, then compares
// it with offsetof on the C++ records. The records can be copied into a uniform buffer as they are
// only while these numbers agree.
TEST_F(ContextTypesGL, RecordsMatchTheDriversStd140Layout)
{
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(shader, 1, &kLayoutShader, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    ASSERT_EQ(ok, GL_TRUE);
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    ASSERT_EQ(ok, GL_TRUE);

    struct Member {
        const char* name;
        std::size_t offset;
    };
    // The three parts of the block are taken to follow each other without a gap, which holds only
    // while each record's size is a multiple of 16, the std140 alignment of a structure. Light
    // takes 144 bytes and Material 656, so _Material starts at 144 and _Lights at 800.
    constexpr std::size_t light = 0, material = sizeof(TZorvaneShaderLight);
    constexpr std::size_t lights = material + sizeof(TZorvaneShaderMaterial);
    // The names are those of the GLSL declarations, with a leading underscore, and the offsets
    // come from the C++ fields. Texture entries 0 and 15 check the array's start and its stride: a
    // vec4 and a vec2 make 24 bytes, which std140 rounds up to 32. _Lights[1] does the same for
    // the light array, at 800 + 144 = 944.
    const std::vector<Member> members = {
        {"_Light._LightType", light + offsetof(TZorvaneShaderLight, LightType)},
        {"_Light._Position", light + offsetof(TZorvaneShaderLight, Position)},
        {"_Light._Direction", light + offsetof(TZorvaneShaderLight, Direction)},
        {"_Light._Ambient", light + offsetof(TZorvaneShaderLight, Ambient)},
        {"_Light._Diffuse", light + offsetof(TZorvaneShaderLight, Diffuse)},
        {"_Light._Specular", light + offsetof(TZorvaneShaderLight, Specular)},
        {"_Light._Scattering", light + offsetof(TZorvaneShaderLight, Scattering)},
        {"_Light._SpotCutOff", light + offsetof(TZorvaneShaderLight, SpotCutoff)},
        {"_Light._SpotCosCutoff", light + offsetof(TZorvaneShaderLight, SpotCosCutoff)},
        {"_Light._SpotExponent", light + offsetof(TZorvaneShaderLight, SpotExponent)},
        {"_Light._ConstantAttenuation", light + offsetof(TZorvaneShaderLight, ConstantAttenuation)},
        {"_Light._LinearAttenuation", light + offsetof(TZorvaneShaderLight, LinearAttenuation)},
        {"_Light._QuadraticAttenuation", light + offsetof(TZorvaneShaderLight, QuadraticAttenuation)},
        {"_Light._Intensity", light + offsetof(TZorvaneShaderLight, Intensity)},
        {"_Light._Enabled", light + offsetof(TZorvaneShaderLight, Enabled)},
        {"_Material._Emissive", material + offsetof(TZorvaneShaderMaterial, Emissive)},
        {"_Material._Ambient", material + offsetof(TZorvaneShaderMaterial, Ambient)},
        {"_Material._Diffuse", material + offsetof(TZorvaneShaderMaterial, Diffuse)},
        {"_Material._Specular", material + offsetof(TZorvaneShaderMaterial, Specular)},
        {"_Material._Clipping", material + offsetof(TZorvaneShaderMaterial, Clipping)},
        {"_Material._AlphaCutoff", material + offsetof(TZorvaneShaderMaterial, AlphaCutoff)},
        {"_Material._ToneMapExp", material + offsetof(TZorvaneShaderMaterial, ToneMapExp)},
        {"_Material._Displacement", material + offsetof(TZorvaneShaderMaterial, Displacement)},
        {"_Material._Features", material + offsetof(TZorvaneShaderMaterial, Features)},
        {"_Material._Shininess", material + offsetof(TZorvaneShaderMaterial, Shininess)},
        {"_Material._Textures", material + offsetof(TZorvaneShaderMaterial, Textures)},
        {"_Material._PoolTexturesOffset", material + offsetof(TZorvaneShaderMaterial, PoolTexturesOffset)},
        {"_Material._PoolTextures", material + offsetof(TZorvaneShaderMaterial, PoolTextures)},
        {"_Material._Texture[0]._Feature", material + offsetof(TZorvaneShaderMaterial, Texture)},
        {"_Material._Texture[0]._Tiling",
         material + offsetof(TZorvaneShaderMaterial, Texture) + offsetof(TZorvaneShaderTexture, Tiling)},
        {"_Material._Texture[15]._Tiling", material + offsetof(TZorvaneShaderMaterial, Texture) +
                                               15 * sizeof(TZorvaneShaderTexture) +
                                               offsetof(TZorvaneShaderTexture, Tiling)},
        {"_Lights[1]._LightType", lights + sizeof(TZorvaneShaderLight)},
        {"_Lights[1]._Enabled", lights + sizeof(TZorvaneShaderLight) + offsetof(TZorvaneShaderLight, Enabled)},
    };
    for (const Member& m : members) {
        // Starts as the invalid index, so a lookup that writes nothing counts as not found. The
        // assertion then stops the test before that index is passed to the offset query. Members
        // of a std140 block stay active even when the shader doesn't read them, so main needs to
        // use just a few.
        GLuint index = GL_INVALID_INDEX;
        glGetUniformIndices(program, 1, &m.name, &index);
        ASSERT_NE(index, GL_INVALID_INDEX) << m.name;
        // No member has the offset -1, so a query that fails without writing shows up as a
        // mismatch.
        GLint offset = -1;
        glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset);
        EXPECT_EQ(std::size_t(offset), m.offset) << m.name;
    }
    const GLuint block = glGetUniformBlockIndex(program, "LayoutBlock");
    GLint size = 0;
    glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    // The block size also covers the padding behind the last member, which no offset shows: 800 +
    // 2 * 144 = 1088 bytes.
    EXPECT_EQ(std::size_t(size), lights + 2 * sizeof(TZorvaneShaderLight));
    glDeleteProgram(program);
    glDeleteShader(shader);
}

TEST_F(ContextTypesGL, ErrorDrainEmptiesTheDriversQueue)
{
    glEnable(0x1234); // GL_INVALID_ENUM
    // The check itself takes the error out of the driver's queue, which is why the fetch after it
    // finds nothing. Code that wants the error code has to fetch it directly instead of asking
    // first.
    EXPECT_TRUE(HasContextErrors());
    EXPECT_EQ(FetchContextErrors(), 0u);
    // The queue is empty by now, so a new error is needed to test the fetching side.
    glEnable(0x1234);
    EXPECT_NE(GLFetchErrors() & GL_INVALID_ENUM, 0u);
    EXPECT_FALSE(GLHasErrors());
}

// ---- Error drain over a scripted source -------------------------------------------------

std::vector<GLenum> gPendingErrors;

// Behaves like glGetError: it hands out the oldest pending code, removes it, and answers
// GL_NO_ERROR once the list is empty. This lets a test count how many reads the drain made by
// looking at what is left.
GLenum ScriptedGetError()
{
    if (gPendingErrors.empty())
        return GL_NO_ERROR;
    const GLenum e = gPendingErrors.front();
    gPendingErrors.erase(gPendingErrors.begin());
    return e;
}

// The limit keeps the drain from looping forever on a source that goes on reporting errors. What
// lies beyond the limit stays queued for the next call.
TEST(ContextTypes, ErrorDrainReadsAtMostSixteenAndCombinesTheCodes)
{
    // Slot 0 is the first read, slot 15 the sixteenth and slot 16 the first that must stay behind.
    // Combined, the first sixteen give 0x500 | 0x501 | 0x505 = 0x505; a seventeenth read would add
    // 0x502 and give 0x507.
    gPendingErrors.assign(20, GL_INVALID_VALUE);
    gPendingErrors[0] = GL_INVALID_ENUM;
    gPendingErrors[15] = GL_OUT_OF_MEMORY;
    gPendingErrors[16] = GL_INVALID_OPERATION; // beyond the sixteenth read
    EXPECT_EQ(GLFetchErrorsFrom(&ScriptedGetError),
              std::uint32_t(GL_INVALID_ENUM | GL_INVALID_VALUE | GL_OUT_OF_MEMORY));
    EXPECT_EQ(gPendingErrors.size(), 4u);
    // The second call picks up the remaining four, one GL_INVALID_OPERATION and three
    // GL_INVALID_VALUE, and the third finds the source empty.
    EXPECT_EQ(GLFetchErrorsFrom(&ScriptedGetError), std::uint32_t(GL_INVALID_OPERATION | GL_INVALID_VALUE));
    EXPECT_EQ(GLFetchErrorsFrom(&ScriptedGetError), 0u);
}

// The last row of each table is a number outside the enumeration. The conversions must answer a
// usable GL value for it, GL_ONE for a factor and GL_FUNC_ADD for an equation, instead of failing.
TEST(ContextTypes, BlendEnumerationsToGL)
{
    const std::pair<TBlendFactor, GLenum> factors[] = {
        {bfZero, GL_ZERO},
        {bfOne, GL_ONE},
        {bfSrcColor, GL_SRC_COLOR},
        {bfOneMinusSrcColor, GL_ONE_MINUS_SRC_COLOR},
        {bfSrcAlpha, GL_SRC_ALPHA},
        {bfOneMinusSrcAlpha, GL_ONE_MINUS_SRC_ALPHA},
        {bfDstAlpha, GL_DST_ALPHA},
        {bfOneMinusDstAlpha, GL_ONE_MINUS_DST_ALPHA},
        {bfDstColor, GL_DST_COLOR},
        {bfOneMinusDstColor, GL_ONE_MINUS_DST_COLOR},
        {bfSrcAlphaSaturate, GL_SRC_ALPHA_SATURATE},
        {static_cast<TBlendFactor>(200), GL_ONE},
    };
    for (const auto& [factor, gl] : factors)
        EXPECT_EQ(BlendFactorToGL(factor), gl) << int(factor);
    const std::pair<TBlendEquationFunc, GLenum> equations[] = {
        {befAdd, GL_FUNC_ADD},
        {befSubtract, GL_FUNC_SUBTRACT},
        {befReverseSubtract, GL_FUNC_REVERSE_SUBTRACT},
        {befMin, GL_MIN},
        {befMax, GL_MAX},
        {static_cast<TBlendEquationFunc>(9), GL_FUNC_ADD},
    };
    for (const auto& [func, gl] : equations)
        EXPECT_EQ(BlendEquationToGL(func), gl) << int(func);
}

// ---- Records ----------------------------------------------------------------------------

TEST(ContextTypes, ShaderLightFromAndToTheFrameworkLight)
{
    // The values are chosen so that the conversions are easy to follow: the colour has three
    // different channels, the cut-off of 60 degrees has the cosine 0.5, and position and direction
    // differ in each component.
    const fmx::TLightDescription spot(true, 0xFF336699, fmx::TLightType::Spot, 60, 2.5f, {1, 2, 3}, {0, -1, 0});
    const TZorvaneShaderLight light = TZorvaneShaderLight::Create(spot);
    EXPECT_EQ(light.LightType, 2);
    // Position and direction are both widened to four components with w = 1.
    EXPECT_EQ(light.Position, TVector3D(1, 2, 3, 1));
    EXPECT_EQ(light.Direction, TVector3D(0, -1, 0, 1));
    // The colour is stored alpha first, so 0xFF336699 gives red 0x33, green 0x66 and blue 0x99.
    // Divided by 255 these are 0.2, 0.4 and 0.6.
    EXPECT_EQ(light.Diffuse, fmx::TAlphaColorF(0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1));
    // Ambient, specular, scattering, constant attenuation and intensity have no counterpart among
    // the values given to the framework light, so Create fills in fixed defaults.
    EXPECT_EQ(light.Ambient, fmx::TAlphaColorF(0, 0, 0, 1));
    EXPECT_EQ(light.Specular, fmx::TAlphaColorF(1, 1, 1, 1));
    EXPECT_EQ(light.Scattering, TVector3D(0.1f, 0.0034f, 1.0f, 0.84f));
    EXPECT_NEAR(light.SpotCosCutoff, 0.5f, 1e-6);
    EXPECT_EQ(light.SpotExponent, 2.5f);
    EXPECT_EQ(light.ConstantAttenuation, 1);
    EXPECT_EQ(light.Intensity, 1);
    EXPECT_TRUE(light.IsEnabled());

    // The way back has to be exact for the framework's own fields, including the packed colour and
    // the cut-off in degrees. A rounding error in the channels would change Color.
    const fmx::TLightDescription back = light.ToLightDescription();
    EXPECT_EQ(back.Enabled, spot.Enabled);
    EXPECT_EQ(back.Color, spot.Color);
    EXPECT_EQ(back.LightType, spot.LightType);
    EXPECT_EQ(back.SpotCutOff, spot.SpotCutOff);
    EXPECT_EQ(back.SpotExponent, spot.SpotExponent);
    EXPECT_EQ(back.Position, spot.Position);
    EXPECT_EQ(back.Direction, spot.Direction);

    // A disabled light is still converted in full; just the flag differs, and it has to survive
    // the way back too.
    fmx::TLightDescription off = spot;
    off.Enabled = false;
    const TZorvaneShaderLight disabled = TZorvaneShaderLight::Create(off);
    EXPECT_EQ(disabled.Enabled, 0);
    EXPECT_FALSE(disabled.IsEnabled());
    EXPECT_FALSE(disabled.ToLightDescription().Enabled);
}

// Reads four bytes at a byte offset. The copy through memcpy avoids reading the record through a
// pointer of another type; the caller keeps offset + 4 within the block.
float FloatAt(const void* block, std::size_t offset)
{
    float f;
    std::memcpy(&f, static_cast<const char*>(block) + offset, 4);
    return f;
}

// Needed beside FloatAt because an integer's bytes mean something else as a float: the integer 1
// would read as about 1.4e-45.
std::int32_t IntAt(const void* block, std::size_t offset)
{
    std::int32_t i;
    std::memcpy(&i, static_cast<const char*>(block) + offset, 4);
    return i;
}

TEST(ContextTypes, DefaultMaterialBlockBytes)
{
    TZorvaneShaderMaterial m;
    // Fills the record with a pattern that is not zero, so a field or padding byte that
    // DefaultShaderMaterial leaves unwritten is caught by the comparison below.
    std::memset(static_cast<void*>(&m), 0xAB, sizeof(m));
    DefaultShaderMaterial(m);
    // Read by byte offset, independently of the record's field names.
    std::vector<float> expected(656 / 4, 0.0f);
    // Turns a byte offset into an index of the float table and writes the values from there on:
    // offset 88 is entry 22. Offsets have to be multiples of 4 and the values must end within the
    // 164 entries. What isn't put stays expected as zero.
    const auto put = [&](std::size_t offset, std::initializer_list<float> values) {
        std::size_t i = offset / 4;
        for (float v : values)
            expected[i++] = v;
    };
    put(0, {0, 0, 0, 1});
    put(16, {0.5f, 0.5f, 0.5f, 1});
    put(32, {1, 1, 1, 1});
    put(48, {0.75f, 0.75f, 0.75f, 1});
    put(88, {1.0f});
    put(96, {0.1f, 0.1f, 0.1f, 1.0f});
    put(112, {1, 0, 0, 0});
    put(128, {32.0f});
    // The texture array starts at 144 with 32 bytes per entry, and the tiling sits 16 bytes into
    // each. The last one is at 144 + 32 * 15 + 16 = 640.
    for (int i = 0; i < 16; ++i)
        put(144 + 32 * i + 16, {1, 1});
    // Walks the whole record in steps of 4, so padding is checked as well, such as the 4 bytes at
    // 92 and the 8 bytes after each tiling. It has to be zero.
    for (std::size_t offset = 0; offset < 656; offset += 4) {
        if (offset == 132)
            EXPECT_EQ(IntAt(&m, offset), 1) << "_Textures";
        else
            EXPECT_EQ(FloatAt(&m, offset), expected[offset / 4]) << "offset " << offset;
    }
    const TZorvaneShaderMaterial fresh = DefaultShaderMaterial();
    // A byte comparison of two records works only because the padding is written too; otherwise
    // leftover stack bytes could differ.
    EXPECT_EQ(std::memcmp(&m, &fresh, sizeof(m)), 0);
}

TEST(ContextTypes, BlendSettingConstructors)
{
    const TBlendSetting plain = TBlendSetting::Create();
    EXPECT_EQ(plain, (TBlendSetting{true, befAdd, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha}));
    // Differs from the plain setting in the colour destination factor alone: the source alpha
    // takes the place of the source colour.
    EXPECT_EQ(TBlendSetting::CreateForFMX(),
              (TBlendSetting{true, befAdd, befAdd, bfOne, bfOneMinusSrcAlpha, bfOne, bfOneMinusSrcAlpha}));
    EXPECT_EQ(TBlendSetting::Create(false),
              (TBlendSetting{false, befAdd, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha}));
    // The one equation given is used for colour and alpha alike, while the alpha factors can be
    // given on their own.
    EXPECT_EQ(TBlendSetting::Create(true, befMax, bfSrcAlpha, bfDstColor, bfZero, bfOne),
              (TBlendSetting{true, befMax, befMax, bfSrcAlpha, bfDstColor, bfZero, bfOne}));
    // When the colour factors are given without alpha factors, they are used for alpha too, not
    // the alpha defaults that Create() uses.
    EXPECT_EQ(TBlendSetting::Create(true, befSubtract, bfSrcAlpha, bfDstColor),
              (TBlendSetting{true, befSubtract, befSubtract, bfSrcAlpha, bfDstColor, bfSrcAlpha, bfDstColor}));
    EXPECT_TRUE(TSmoothSetting::Create().Targets.Contains(stPolygons));
    // The plane's distance becomes the fourth component, whichever of the two Create forms is
    // used.
    EXPECT_EQ(TPlaneF::Create(TPoint3D(1, 2, 3), 4).AsVector3D(), TVector3D(1, 2, 3, 4));
    EXPECT_EQ(TPlaneF::Create(1.0, 2.0, 3.0, 4.0).Values()[3], 4);
}

// ---- Error reporters --------------------------------------------------------------------

TEST(ContextTypes, InitializationAndContextErrorsLogThenRaise)
{
    // Has to exist before the first report, since the lines are compared at the end.
    zvtest::TLogCapture log;
    try {
        RaiseInitializationError(nullptr, "cannot create %s: %d", "context", 12);
        // Both catch clauses are ordered from derived to base. EContext3DException is also an
        // fmx::Exception, so in the other order the wrong class would go unnoticed.
        FAIL();
    } catch (const fmx::EContext3DException&) {
        FAIL() << "an initialisation error raises the base class";
    } catch (const fmx::Exception& e) {
        EXPECT_STREQ(e.ClassName(), "Exception");
        EXPECT_STREQ(e.what(), "cannot create context: 12");
    }
    try {
        RaiseContextError(nullptr, "cannot begin rendering scene for %s: %d", "TView", 5);
        FAIL();
    } catch (const fmx::EContext3DException& e) {
        EXPECT_STREQ(e.what(), "cannot begin rendering scene for TView: 5");
    }
    // The log line carries a prefix that tells the two kinds apart; the exception's message is the
    // formatted text alone.
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[Initialization Exception]: cannot create context: 12",
                                        "[Context Exception]: cannot begin rendering scene for TView: 5"}));
}

// One driver log with its shader source and the report expected from it. The report leaves out the
// log prefix and the program name, which the test adds itself.
struct CompileReportCase {
    const char* name;
    std::string log;
    std::string source;
    std::string report;
};

class CompileReport : public ::testing::TestWithParam<CompileReportCase> {};

// Raising is switched off here, so the log is the one place where the report shows.
TEST_P(CompileReport, ListsDriverLinesWithTheirSourceLines)
{
    const CompileReportCase& c = GetParam();
    zvtest::TLogCapture log;
    ReportShaderCompileError(nullptr, false, "%s:%s", "prog", c.log, c.source);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[Shader Compile Exception]: prog:" + c.report}));
}

INSTANTIATE_TEST_SUITE_P(
    ContextTypes, CompileReport,
    ::testing::Values(CompileReportCase{"LineNumberInThirdField", "ERROR: 0:2: 'x' : undeclared identifier\n",
                                        "a\r\nb\nc\rd", "\nERROR: 0:2: 'x' : undeclared identifier\n\n\tb\n\n"},
                      // 3 is not below the three source lines: no source line.
                      CompileReportCase{"LastLineIsNotShown", "ERROR: 0:3: syntax error", "a\nb\nc\n",
                                        "\nERROR: 0:3: syntax error\n\n"},
                      CompileReportCase{"LineZeroShowsTheFirstLine", "ERROR: 0:0: x", "first\nsecond",
                                        "\nERROR: 0:0: x\n\n\tfirst\n\n"},
                      // This driver writes "0:3(2): error: ..."; its third field is no number.
                      CompileReportCase{"DriverFormatWithoutLineField",
                                        "0:3(2): error: syntax error\n\n0:4(1): error: x\n", "a\nb\nc\nd\ne",
                                        "\n0:3(2): error: syntax error\n\n\n0:4(1): error: x\n\n"},
                      CompileReportCase{"CarriageReturnStaysInTheLogLine", "E: 0:1: x\r\nE: 1:1: y", "only",
                                        "\nE: 0:1: x\r\n\n\nE: 1:1: y\n\n"},
                      CompileReportCase{"NegativeNumberShowsTheFirstLine", "E: 0:-4: x", "first\nsecond",
                                        "\nE: 0:-4: x\n\n\tfirst\n\n"},
                      CompileReportCase{"NegativeNumberWithoutSource", "E: 0:-4: x", "", "\nE: 0:-4: x\n\n"},
                      CompileReportCase{"EmptyLog", "", "a", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContextTypes, CompileReportRaisesOnlyWhenAsked)
{
    zvtest::TLogCapture log;
    // The report is still logged when it isn't raised, which is why two lines are counted at the
    // end.
    EXPECT_NO_THROW(ReportShaderCompileError(nullptr, false, "%s %s", "n", "bad", "src"));
    try {
        ReportShaderCompileError(nullptr, true, "Shader %s failed:%s", "n", "bad", "src");
        FAIL();
    } catch (const fmx::EContext3DException& e) {
        // "bad" has no colon fields, so no source line follows it. The message has no log prefix,
        // as with the other reporters.
        EXPECT_STREQ(e.what(), "Shader n failed:\nbad\n\n");
    }
    EXPECT_EQ(log.Count(), 2u);
}

} // namespace
