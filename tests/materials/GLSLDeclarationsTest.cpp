// GLSL text of values, declarations and the interface nodes, without a GPU.

#include "Fmx.Colors.h"
#include "Raised.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Types.h"
#include "Fmx.Types3D.h"
#include "Zorvane.Material.Default.GLSL.Fragment.h"
#include "Zorvane.Material.Default.GLSL.Vertex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace zorvane;
using zvtest::Raised;
using VT = TZorvaneShaderNodeVariableType;

namespace {

// One value with the exact text expected for it. Name becomes the last part of the test's name, so
// it has to be unique in the list and made of letters and digits, as GoogleTest demands.
struct TLiteralCase {
    const char* Name;
    fmx::TValue Value;
    const char* Expected;
};

class GLSLLiteralTest : public ::testing::TestWithParam<TLiteralCase> {};

TEST_P(GLSLLiteralTest, WritesValidGLSL)
{
    EXPECT_EQ(GLSLValueText(GetParam().Value), GetParam().Expected);
}

// A float needs a point, since GLSL would read a bare 2 as an integer. A lone single is printed
// from its widened value with up to 15 significant digits, so 0.1f gives 0.100000001490116. In the
// expected vectors, two decimals are used where they give the same single back: 0.1f becomes 0.10,
// while 0.001f would shrink to 0.00 and so takes the long form.
INSTANTIATE_TEST_SUITE_P(
    Values, GLSLLiteralTest,
    ::testing::Values(
        TLiteralCase{"Integer", fmx::TValue::From<std::int32_t>(-42), "-42"},
        TLiteralCase{"Int64", fmx::TValue::From<std::int64_t>(1LL << 40), "1099511627776"},
        TLiteralCase{"True", fmx::TValue::From(true), "true"}, TLiteralCase{"False", fmx::TValue::From(false), "false"},
        TLiteralCase{"IntegralFloat", fmx::TValue::From(2.0), "2.0"},
        TLiteralCase{"Thousandth", fmx::TValue::From(0.001), "0.001"},
        TLiteralCase{"Quarter", fmx::TValue::From(0.25f), "0.25"},
        TLiteralCase{"SingleTenth", fmx::TValue::From(0.1f), "0.100000001490116"},
        // The general form's exponent texts get a mantissa with a point.
        TLiteralCase{"Tiny", fmx::TValue::From(1e-6), "1.0e-6"},
        TLiteralCase{"TinyFraction", fmx::TValue::From(-2.5e-7), "-2.5e-7"},
        TLiteralCase{"Huge", fmx::TValue::From(1e20), "1.0e20"},
        TLiteralCase{"IntegerPoint", fmx::TValue::From(fmx::TPoint(3, -4)), "ivec2(3, -4)"},
        TLiteralCase{"FloatPoint", fmx::TValue::From(fmx::TPointF(1, 1)), "vec2(1.00, 1.00)"},
        TLiteralCase{"Point3D", fmx::TValue::From(fmx::TPoint3D(0, 0.5f, 1)), "vec3(0.00, 0.50, 1.00)"},
        // Components keep their precision and never get digit groups.
        TLiteralCase{"ExactComponents", fmx::TValue::From(fmx::TPoint3D(0.1f, 12345.5f, -1000)),
                     "vec3(0.10, 12345.50, -1000.00)"},
        TLiteralCase{"InexactComponents", fmx::TValue::From(fmx::TPoint3D(0.001f, 1.0f / 3, 1e-6f)),
                     "vec3(0.00100000004749745, 0.333333343267441, 9.99999997475243e-7)"},
        TLiteralCase{"Vector3D", fmx::TValue::From(fmx::TVector3D(1, 2, 3, 0.5f)), "vec4(1.00, 2.00, 3.00, 0.50)"},
        TLiteralCase{"ColorF", fmx::TValue::From(fmx::TAlphaColorF(1, 0.25f, 0, 1)), "vec4(1.00, 0.25, 0.00, 1.00)"},
        TLiteralCase{"Matrix", fmx::TValue::From(fmx::TMatrix::Identity()),
                     "mat3(1.00, 0.00, 0.00, 0.00, 1.00, 0.00, 0.00, 0.00, 1.00)"},
        TLiteralCase{"Matrix3D", fmx::TValue::From(fmx::TMatrix3D::Identity),
                     "mat4(1.00, 0.00, 0.00, 0.00, 0.00, 1.00, 0.00, 0.00, 0.00, 0.00, 1.00, 0.00, 0.00, 0.00, "
                     "0.00, 1.00)"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A value with no GLSL form has to raise and leave the text being built as it was. The infinity is
// the second component of a vector, so there the failure comes when the first component could
// already have been written.
TEST(GLSLDeclarationsTest, ValuesWithoutLiteralRaise)
{
    const std::pair<fmx::TValue, std::string> cases[] = {
        {fmx::TValue::From(std::string("text")),
         "failed to serialize constant value: invalid constant value type \"string\" [18]"},
        {fmx::TValue::From(fmx::TRect(0, 0, 1, 1)), "failed to serialize constant value: invalid constant value type"},
        {fmx::TValue::From(std::numeric_limits<double>::quiet_NaN()),
         "failed to serialize constant value: no GLSL literal for the number NAN"},
        {fmx::TValue::From(fmx::TPoint3D(0, std::numeric_limits<float>::infinity(), 0)),
         "failed to serialize constant value: no GLSL literal for the number INF"},
    };
    for (const auto& [value, message] : cases) {
        // The text starts out non-empty so that both a leftover piece and a cleared string would
        // show.
        std::string text = "kept";
        EXPECT_EQ(Raised([&] { AppendGLSLValue(text, value); }), message);
        EXPECT_EQ(text, "kept");
    }
}

TEST(GLSLDeclarationsTest, DeclarationText)
{
    TZorvaneShaderNodeVariable variable{"v", VT::stVec3, "", fmx::TValue::From(fmx::TPoint3D(1, 2, 3)), false, 0};
    std::string text;
    AppendGLSLDeclaration(text, variable, true, true);
    EXPECT_EQ(text, "vec3 v = vec3(1.00, 2.00, 3.00)");
    text.clear();
    // Without the type word the declaration turns into an assignment, and the value passed last
    // takes the place of the variable's own: the vec3 default is ignored and 2.0 is written, even
    // though the variable is a vec3.
    AppendGLSLDeclaration(text, variable, false, true, fmx::TValue::From(2.0));
    EXPECT_EQ(text, "v = 2.0");

    // For a custom type the word comes from the name given with the variable, here Light. An empty
    // value adds no initializer, although the last argument asks for one.
    const TZorvaneShaderNodeVariable lights{"_Lights", VT::stCustom, "Light", {}, true, 32};
    text.clear();
    AppendGLSLDeclaration(text, lights, true, true);
    EXPECT_EQ(text, "Light _Lights[32]");

    // The position in this table is the enumerator's number less one: type 4 is words[3], bvec2. A
    // type inserted into the enumeration has to be inserted here at the same place, and the bounds
    // 21 and 22 below move with it.
    const char* words[] = {"int",   "float", "bool",  "bvec2",     "bvec3",       "bvec4",     "ivec2",
                           "ivec3", "ivec4", "uvec2", "uvec3",     "uvec4",       "vec2",      "vec3",
                           "vec4",  "mat3",  "mat4",  "sampler2D", "samplerCube", "sampler3D", "struct"};
    auto ofType = [](int AType) {
        TZorvaneShaderNodeVariable variable;
        variable._Type = static_cast<VT>(AType);
        return variable;
    };
    for (int type = 1; type <= 21; ++type)
        EXPECT_EQ(GLSLTypeWord(ofType(type)), words[type - 1]);
    EXPECT_EQ(Raised([&] { GLSLTypeWord(ofType(22)); }), "failed to serialize variable type - invalid variable type");
}

// The two builders of a generated program, made without a GPU (no identification defines).
struct TBuilders {
    std::unique_ptr<TZorvaneGLSLVertexShader> Vertex = TZorvaneNodeBuilder::Create<TZorvaneGLSLVertexShader>(nullptr);
    std::unique_ptr<TZorvaneGLSLFragmentShader> Fragment =
        TZorvaneNodeBuilder::Create<TZorvaneGLSLFragmentShader>(nullptr);
};

// The loops check only that the defines are present. The size check makes the vertex list exact,
// so one more default define on that builder fails the test.
TEST(GLSLDeclarationsTest, BuildersStartWithTheirDefines)
{
    TBuilders builders;
    for (const char* define : {"MSWINDOWS", "VERTEXSHADER", "VARYING_STRUCTS", "INOUTVARS"})
        EXPECT_TRUE(builders.Vertex->Defined(define)) << define;
    for (const char* define : {"MSWINDOWS", "FRAGMENTSHADER", "VARYING_STRUCTS", "INOUTVARS", "USE_EMISSIVE"})
        EXPECT_TRUE(builders.Fragment->Defined(define)) << define;
    // Without a GPU the identification strings are empty and add nothing.
    EXPECT_EQ(builders.Vertex->Defines().size(), 4u);
    EXPECT_TRUE(builders.Vertex->Vendor().empty());
}

TEST(GLSLDeclarationsTest, SamplerDeclarations)
{
    TBuilders builders;
    struct TCase {
        TZorvaneTextureKind Kind;
        bool Unsigned;
        const char* Expected;
    };
    // The unsigned flag puts a u before the type word. Sampler lines end with a line break and
    // image lines do not, and the id S is printed with an underscore before it.
    const TCase cases[] = {
        {TZorvaneTextureKind::Texture2D, false, "uniform sampler2D _S;\r\n"},
        {TZorvaneTextureKind::Texture3D, false, "uniform sampler3D _S;\r\n"},
        {TZorvaneTextureKind::Texture3D, true, "uniform usampler3D _S;\r\n"},
        {TZorvaneTextureKind::CubeMap, false, "uniform samplerCube _S;\r\n"},
        {TZorvaneTextureKind::ImageTexture3D, false, "layout(rgba8) uniform image3D _S;"},
        {TZorvaneTextureKind::ImageTexture3D, true, "layout(rgba8) uniform uimage3D _S;"},
        {TZorvaneTextureKind::Array2D, false, "uniform sampler2DArray _S;\r\n"},
    };
    for (const TCase& c : cases) {
        TZorvaneGLSLTextureUniformNode node(builders.Fragment.get());
        node.SetId("S");
        node.SetTextureKind(c.Kind);
        node.SetIsUnsigned(c.Unsigned);
        EXPECT_EQ(node.ToString(), c.Expected);
    }

    // This call replaces the whole set of samplers, and one given by name alone is a 2D sampler.
    // They have to be printed ahead of the ShaderData block.
    SetGLSLSamplers(*builders.Fragment, {{"Texture0"}, {"EnvironmentTexture", TZorvaneTextureKind::CubeMap}});
    const std::string& text = builders.Fragment->Text();
    const std::size_t texture =
        text.find("uniform sampler2D _Texture0;\r\nuniform samplerCube _EnvironmentTexture;\r\n");
    EXPECT_NE(texture, std::string::npos);
    EXPECT_LT(texture, text.find("layout (binding=0, std140) uniform ShaderData{"));

    // The same samplers again leave the tree (and its remembered text) alone.
    const std::uint64_t prints = builders.Fragment->PrintCount();
    SetGLSLSamplers(*builders.Fragment, {{"Texture0"}, {"EnvironmentTexture", TZorvaneTextureKind::CubeMap}});
    // Text() prints anew only after a change to the tree. The count was taken once the text
    // existed, so if it stays the same, setting equal samplers changed nothing.
    builders.Fragment->Text();
    EXPECT_EQ(builders.Fragment->PrintCount(), prints);
    SetGLSLSamplers(*builders.Fragment, {});
    EXPECT_EQ(builders.Fragment->Text().find("_Texture0"), std::string::npos);

    // A removed group reads as none.
    TBuilders bare;
    // Two levels of absence lead to the same error: ClearUniforms leaves a uniforms node without a
    // texture group, while Delete(1) below takes out the whole Globals node, which sits at
    // position 1 of the source. Even an empty list of samplers raises then.
    bare.Fragment->Globals()->ClearUniforms();
    EXPECT_EQ(bare.Fragment->Globals()->Uniforms()->Textures(), nullptr);
    EXPECT_EQ(Raised([&] { SetGLSLSamplers(*bare.Fragment, {}); }),
              "texture node not assigned - failed to reinitialize textures");
    bare.Fragment->SourceCode()->Delete(1);
    EXPECT_EQ(bare.Fragment->Globals(), nullptr);
    EXPECT_EQ(Raised([&] { SetGLSLSamplers(*bare.Fragment, {}); }),
              "texture node not assigned - failed to reinitialize textures");
}

// The nodes look up the builder's defines each time they print, so one pair of nodes shows both
// forms: in and out with a varying record first, then attribute and loose varyings once the
// defines are removed.
TEST(GLSLDeclarationsTest, QualifiersAndTheVaryingRecord)
{
    TBuilders builders;
    TZorvaneGLSLAttributesNode attributes(builders.Vertex.get());
    TZorvaneGLSLInOutNode varyings(builders.Vertex.get(), TZorvaneGLSLInOutMode::VaryingOut);

    std::string text = attributes.ToString();
    EXPECT_EQ(text.substr(0, 19), "in vec3 a_Position;");
    EXPECT_NE(text.find("in mat4 a_ModelMatrix;\r\n\r\n"), std::string::npos);
    text = varyings.ToString();
    EXPECT_EQ(text.substr(0, 25), "struct TVaryingStruct{\r\n ");
    EXPECT_NE(text.find("  mat4 v_ModelMatrix;\r\n"), std::string::npos);
    // The two forms do not carry the same fields: v_ModelMatrix is found only in the record and
    // v_ViewDir only among the loose varyings.
    EXPECT_EQ(text.find("v_ViewDir"), std::string::npos);
    EXPECT_NE(text.find("};\r\nout TVaryingStruct vars;\r\n"), std::string::npos);

    builders.Vertex->RemoveDefine("INOUTVARS");
    builders.Vertex->RemoveDefine("VARYING_STRUCTS");
    EXPECT_EQ(attributes.ToString().substr(0, 26), "attribute vec3 a_Position;");
    text = varyings.ToString();
    EXPECT_EQ(text.substr(0, 27), "varying vec4 v_VertPos;\r\nva");
    EXPECT_NE(text.find("varying vec3 v_ViewDir;\r\n"), std::string::npos);
    EXPECT_EQ(text.find("v_ModelMatrix"), std::string::npos);
    EXPECT_EQ(text.find("TVaryingStruct"), std::string::npos);
    // The programs themselves exist only in the form with the record.
    EXPECT_EQ(Raised([&] { builders.Vertex->Text(); }), "the generated programs need the define VARYING_STRUCTS");
    // Only the vertex builder lost VARYING_STRUCTS, so the error here is due to DEPRECATED alone.
    // Adding the define is accepted; the refusal comes when the text is asked for.
    builders.Fragment->AddDefine("DEPRECATED");
    EXPECT_EQ(
        Raised([&] { builders.Fragment->Text(); }),
        "the define DEPRECATED is not supported: the generated programs are GLSL 4.30 without deprecated built-ins");
}

TEST(GLSLDeclarationsTest, BlocksLoopsAndOutputs)
{
    TBuilders builders;
    TZorvaneGLSLFragmentShader& fragment = *builders.Fragment;
    // "ShaderData" took binding 0; a further block takes the next.
    TZorvaneGLSLUBO extra(&fragment, 77);
    // 77 is only the block's reference id; the binding is handed out separately and comes out as
    // 1.
    extra.SetId("Extra");
    extra.AddDeclaration("_Value", VT::stVec4);
    EXPECT_EQ(extra.ReferenceID(), 77u);
    EXPECT_EQ(extra.ToString(), "layout (binding=1, std140) uniform Extra{\r\n  vec4 _Value;\r\n};\r\n\r\n");

    TZorvaneGLSLUniformsNode loose(&fragment);
    loose.AddDeclaration("_Rim", VT::stFloat);
    loose.AddDeclaration("_Tint", VT::stVec4, "", false, 0, fmx::TValue::From(fmx::TAlphaColorF(1, 0, 0, 1)));
    EXPECT_EQ(loose.ToString(), "uniform float _Rim;\r\nuniform vec4 _Tint = vec4(1.00, 0.00, 0.00, 1.00);\r\n");

    // An incomplete node is accepted until it prints, and a bad kind is noticed only then as well.
    // The node starts as an input with a layout; once IsLayout is off, the index 3 is no longer
    // written.
    TZorvaneGLSLLayoutLocation location(&fragment);
    EXPECT_EQ(Raised([&] { location.ToString(); }), "layout location, missing variable declaration");
    location.SetVariable(TZorvaneGLSLVariable::Build(&fragment, "o_Color", VT::stVec4));
    location.SetIndex(3);
    EXPECT_EQ(location.ToString(), "layout (location = 3) in vec4 o_Color;\r\n\r\n");
    location.SetKind(TZorvaneGLSLLayoutKind::LayoutOutput);
    location.SetIsLayout(false);
    EXPECT_EQ(location.ToString(), "out vec4 o_Color;\r\n\r\n");
    location.SetKind(static_cast<TZorvaneGLSLLayoutKind>(2));
    EXPECT_EQ(Raised([&] { location.ToString(); }), "invalid kind of layout location");

    const std::string head = "  for(int i = 0; i < _LightsCount; i++){\r\n";
    // The text is asked for after each define to show that AddDefine puts an already printed text
    // out of date. LIGHTING brings in the light loop, and DEFERRED takes it out again even though
    // LIGHTING is still defined.
    fragment.AddDefine("LIGHTING");
    std::string text = fragment.Text();
    EXPECT_NE(text.find(head), std::string::npos);
    EXPECT_NE(text.find("layout (location = 4) out vec3 o_Emissive;\r\n\r\n"), std::string::npos);
    EXPECT_EQ(text.find("o_Components"), std::string::npos);
    fragment.AddDefine("DEFERRED");
    text = fragment.Text();
    EXPECT_EQ(text.find(head), std::string::npos);
    EXPECT_NE(text.find("layout (location = 7) out vec3 o_Specular;\r\n\r\n"), std::string::npos);
    // The locals take their values for DEFERRED.
    EXPECT_NE(text.find("  LOCALS.Ambient = vec3(1.00, 1.00, 1.00);\r\n"), std::string::npos);
    EXPECT_NE(text.find("  LOCALS.Emissive = vec3(0.00, 0.00, 0.00);\r\n"), std::string::npos);
}

TEST(GLSLDeclarationsTest, VaryingDefinesMustAgree)
{
    TBuilders builders;
    // The call stands without a check around it because an exception that escapes fails the test.
    // A fresh pair has to agree.
    CheckVaryingDefines(*builders.Vertex, *builders.Fragment);
    // Defines of one stage only that shape nothing in the record are fine.
    builders.Fragment->AddDefine("USE_SPECULAR");
    CheckVaryingDefines(*builders.Vertex, *builders.Fragment);
    builders.Fragment->AddDefine("REFLECTION");
    EXPECT_EQ(Raised([&] { CheckVaryingDefines(*builders.Vertex, *builders.Fragment); }),
              "the vertex and fragment programs disagree on the define REFLECTION, which shapes their varying record "
              "(set only in the fragment program)");
    // REFLECTION is now in both programs, which settles the first disagreement and leaves
    // USE_TEXCOORD2 as the one to report. This time the vertex program has the define, so the end
    // of the message changes.
    builders.Vertex->AddDefine("REFLECTION");
    builders.Vertex->AddDefine("USE_TEXCOORD2");
    EXPECT_EQ(Raised([&] { CheckVaryingDefines(*builders.Vertex, *builders.Fragment); }),
              "the vertex and fragment programs disagree on the define USE_TEXCOORD2, which shapes their varying "
              "record (set only in the vertex program)");
}

} // namespace
