// The library functions with closed forms (attenuation, fog, the tone mappers), evaluated on
// Mesa by a small program over a row of sampled inputs written to a float target, against
// the formulas computed here.

#include "GLTestFixture.h"
#include "Zorvane.Material.Default.GLSL.Fragment.h"
#include "Zorvane.Material.Default.GLSL.Library.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

using namespace zorvane;

namespace {

using TInput = std::array<float, 4>;
using TResult = std::array<double, 3>;

// Makes the quad from gl_VertexID alone, so no vertex attributes are needed. IDs 0 to 3 give the
// corners (0,0), (1,0), (0,1) and (1,1), which scale to -1..1: ID 2 lands at (-1, 1). Drawn as a
// strip of four, they cover the viewport.
const char* const QuadVertexShader = R"(#version 430
void main(){
  vec2 l_Corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  gl_Position = vec4(l_Corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Uses a fragment shader as a calculator: input pair i goes into uniform element i, pixel i of a
// one-row float target computes it, and the row is read back in the same order.
class GLSLLibraryGLTest : public zvtest::GLTestFixture {
protected:
    // Evaluates AExpression (over the inputs a and b of each pixel) with the library functions
    // a fragment builder prints for the defines; one result per input pair.
    std::vector<std::array<float, 4>> Evaluate(const std::vector<std::string>& ADefines, const std::string& AExpression,
                                               const std::vector<TInput>& AFirst,
                                               const std::vector<TInput>& ASecond = {})
    {
        // The defines go in before anything is printed, because the printed types and functions
        // depend on them.
        auto builder = TZorvaneNodeBuilder::Create<TZorvaneGLSLFragmentShader>(nullptr);
        for (const std::string& define : ADefines)
            builder->AddDefine(define);
        // The types come before the functions because GLSL needs a declaration ahead of its use.
        // AExpression is pasted into main as whole statements that read a and b and must write
        // o_Result. The uniform arrays hold 16 entries, so a call may pass at most 16 pairs. Pixel
        // 3 has its centre at 3.5, which int() cuts to index 3.
        const std::string fragment =
            "#version 430\r\n" + builder->Globals()->Types()->ToString() + builder->Globals()->Functions()->ToString() +
            "uniform vec4 u_A[16];\r\nuniform vec4 u_B[16];\r\n"
            "layout (location = 0) out vec4 o_Result;\r\n"
            "void main(){\r\n  int i = int(gl_FragCoord.x);\r\n  vec4 a = u_A[i];\r\n  vec4 b = u_B[i];\r\n" +
            AExpression + "}\r\n";
        const GLuint program = zvtest::LinkedProgram(QuadVertexShader, fragment);

        // A missing or shorter second list is filled up with zero vectors, so b is zero there.
        // AFirst must not be empty, since its first element is read below.
        std::vector<TInput> second = ASecond;
        second.resize(AFirst.size());
        // glUniform4fv writes to the program in use, so this comes before the uploads.
        glUseProgram(program);
        glUniform4fv(glGetUniformLocation(program, "u_A"), static_cast<GLsizei>(AFirst.size()), AFirst[0].data());
        // An expression that never reads b can leave u_B without a location. The query then gives
        // -1, which glUniform4fv ignores.
        glUniform4fv(glGetUniformLocation(program, "u_B"), static_cast<GLsizei>(second.size()), second[0].data());

        const auto width = static_cast<GLsizei>(AFirst.size());
        GLuint texture = 0, framebuffer = 0, vertexArray = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // A 32-bit float format keeps results above 1 or below 0 unclamped; a normalised format
        // would cut them and hide differences.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        // The viewport matches the texture, so each input pair gets exactly one fragment.
        glViewport(0, 0, width, 1);
        // A core profile rejects a draw without a bound vertex array object, even when no
        // attribute is read.
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        std::vector<std::array<float, 4>> results(AFirst.size());
        // Waits for the draw to finish and needs the framebuffer still bound; element i of the
        // result belongs to input i.
        glReadPixels(0, 0, width, 1, GL_RGBA, GL_FLOAT, results.data());

        glBindVertexArray(0);
        glDeleteVertexArrays(1, &vertexArray);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
        // A program in use is only marked for deletion, so it is released first.
        glUseProgram(0);
        glDeleteProgram(program);
        return results;
    }
};

// The tolerance is an absolute part plus 2e-4 of the expected value: for 2.0 it is 1e-5 + 4e-4 =
// 4.1e-4. The absolute part carries the comparison near zero.
void ExpectClose(float AActual, double AExpected, const std::string& AWhat, double AAbsolute = 1e-5)
{
    EXPECT_FALSE(std::isnan(AActual)) << AWhat;
    EXPECT_NEAR(AActual, AExpected, AAbsolute + 2e-4 * std::abs(AExpected)) << AWhat;
}

TEST_F(GLSLLibraryGLTest, AttenuationOfPointAndSpotLights)
{
    // a: light type, distance, x of the half vector (z is 1), spot exponent;
    // b: constant, linear and quadratic attenuation, cosine of the spot cut-off.
    const std::vector<TInput> first = {{1, 5, 0, 0}, {1, 0, 0, 0},    {1, 2, 0, 0}, {2, 5, 0.2f, 4},
                                       {2, 5, 1, 4}, {2, 3, 0.2f, 0}, {2, 3, 0, 16}};
    // Case 0 gives 1 / (1 + 0.5 + 0.25) = 0.571 and case 2 gives 1 / (0.5 + 2) = 0.4. Case 4 lies
    // outside its cone and case 6 on the cone's axis.
    const std::vector<TInput> second = {{1, 0.1f, 0.01f, 0},    {1, 0.1f, 0.01f, 0},    {0.5f, 0, 0.5f, 0},
                                        {1, 0.1f, 0.01f, 0.9f}, {1, 0.1f, 0.01f, 0.9f}, {2, 0, 0, 0.9f},
                                        {1, 0, 0, 0.99f}};
    // The light points down -z, so the cosine between its negated direction and normalize(x, 0, 1)
    // is 1 / sqrt(1 + x * x).
    const auto results =
        Evaluate({"LIGHTING"},
                 "  Light l;\r\n  l._LightType = int(a.x);\r\n  l._Direction = vec4(0.0, 0.0, -1.0, 1.0);\r\n"
                 "  l._ConstantAttenuation = b.x;\r\n  l._LinearAttenuation = b.y;\r\n"
                 "  l._QuadraticAttenuation = b.z;\r\n  l._SpotCosCutoff = b.w;\r\n  l._SpotExponent = a.w;\r\n"
                 "  o_Result = vec4(getAttenuation(l, a.y, normalize(vec3(a.z, 0.0, 1.0))), 0.0, 0.0, 1.0);\r\n",
                 first, second);
    for (std::size_t i = 0; i < first.size(); ++i) {
        const double d = first[i][1];
        double expected = 1.0 / (second[i][0] + second[i][1] * d + second[i][2] * d * d);
        // Type 2 multiplies the distance term by the cone term. For x = 0.2 the cosine is 0.981,
        // above the cut-off 0.9, and its fourth power is 0.925; for x = 1 it is 0.707, so the
        // result is 0.
        if (first[i][0] == 2) {
            const double spot = 1.0 / std::sqrt(1.0 + double(first[i][2]) * first[i][2]);
            expected *= spot < second[i][3] ? 0.0 : std::pow(spot, double(first[i][3]));
        }
        ExpectClose(results[i][0], expected, "case " + std::to_string(i));
    }
}

TEST_F(GLSLLibraryGLTest, FogFactors)
{
    // a: mode, start, end, density; b.x: the distance from the eye.
    const std::vector<TInput> first = {{3, 100, 500, 0.001f},   {3, 100, 500, 0.001f}, {3, 100, 500, 0.001f},
                                       {3, 100, 500, 0.001f},   {3, 100, 500, 0.001f}, {0, 100, 500, 0.001f},
                                       {2, 100, 500, 0.001f},   {5, 0, 0, 0.01f},      {9, 0, 0, 0.01f},
                                       {1, 0, 0, 0.02f},        {7, 100, 500, 0.5f},   {3, 1000, 1000, 0.001f},
                                       {3, 1000, 1000, 0.001f}, {3, 600, 400, 0.001f}};
    // Distances 100, 300 and 500 give 1, 0.5 and 0 for the linear range, while 600 and 50 fall
    // outside it and test the clamp. The exponential cases have distance times density equal to 1,
    // so they expect exp(-1) = 0.368.
    const std::vector<TInput> second = {{100}, {300}, {500}, {600}, {50},  {300},  {300},
                                        {100}, {100}, {50},  {300}, {999}, {1000}, {450}};
    const auto results = Evaluate(
        {},
        "  o_Result = vec4(computeFog(int(a.x), a.y, a.z, a.w, vec3(b.x, 0.0, 0.0), vec3(0.0)), 0.0, 0.0, 1.0);\r\n",
        first, second);
    for (std::size_t i = 0; i < first.size(); ++i) {
        // The mode is a set of bits: bit 0 turns fog on, bit 1 picks linear, bit 2 exponential,
        // and neither of the two means exponential squared. Linear wins when both are set, as in
        // mode 7; modes 0 and 2 leave the factor at 1.
        const int mode = static_cast<int>(first[i][0]);
        const double start = first[i][1], end = first[i][2], density = first[i][3], d = second[i][0];
        double expected = 1;
        if (mode & 1) {
            if (mode & 2)
                // Linear fog with an end not beyond its start is a wall at the end.
                expected = end <= start ? (d < end ? 1.0 : 0.0) : (end - d) / (end - start);
            else if (mode & 4)
                expected = std::exp(-(d * density));
            else
                expected = std::exp(-(d * density) * (d * density));
        }
        ExpectClose(results[i][0], std::clamp(expected, 0.0, 1.0), "case " + std::to_string(i));
    }
}

// The tone mappers, computed here from their formulas.
TResult ToneMapReference(std::string_view ADefine, bool APBR, const TInput& AInput)
{
    // The exposure scales the colour before every curve except TONEMAP_REINHARD, which starts
    // again from the raw input.
    const double e = AInput[3];
    TResult c = {AInput[0] * e, AInput[1] * e, AInput[2] * e};
    auto each = [&](auto AF) {
        for (double& v : c)
            v = AF(v);
    };
    auto gamma = [&] { each([](double v) { return std::pow(v, 1 / 2.2); }); };
    // Three steps: a matrix into the curve's space, a rational fit per channel, and a matrix back.
    // Dividing by 0.6 brightens first, so 0.18 enters as 0.3.
    auto hill = [&](double AScale) {
        each([&](double v) { return v / AScale; });
        const TResult in = {0.59719 * c[0] + 0.35458 * c[1] + 0.04823 * c[2],
                            0.07600 * c[0] + 0.90834 * c[1] + 0.01566 * c[2],
                            0.02840 * c[0] + 0.13383 * c[1] + 0.83777 * c[2]};
        // The fit goes to its own array because each output channel below mixes all three fitted
        // values.
        TResult fit;
        for (int i = 0; i < 3; ++i)
            fit[i] = (in[i] * (in[i] + 0.0245786) - 0.000090537) / (in[i] * (0.983729 * in[i] + 0.4329510) + 0.238081);
        c = {1.60475 * fit[0] - 0.53108 * fit[1] - 0.07367 * fit[2],
             -0.10208 * fit[0] + 1.10813 * fit[1] - 0.00605 * fit[2],
             -0.00327 * fit[0] - 0.07276 * fit[1] + 1.07602 * fit[2]};
        // The matrix back has negative weights, and black fits to about -0.0004, so values can
        // leave 0..1. Clamping also keeps a negative number out of the gamma power, which would
        // give NaN.
        each([](double v) { return std::clamp(v, 0.0, 1.0); });
    };
    // Taken from the exposed colour before any curve changes it.
    const double luma = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    // Nothing to do here: the exposure is already multiplied in.
    if (ADefine == "TONEMAP_EXPOSURE") {
    } else if (ADefine == "TONEMAP_ACES_NARKOWICZ") {
        each([](double x) { return std::clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0); });
    } else if (ADefine == "TONEMAP_ACES_HILL") {
        hill(1);
    } else if (ADefine == "TONEMAP_ACES_HILL_EXPOSURE_BOOST") {
        hill(0.6);
    } else if (ADefine == "TONEMAP_REINHARD") {
        // Replaces c rather than mapping it. Input 1 at exposure 1 gives 1.5 / (1 + 1 / 1.5) = 0.9
        // before gamma.
        const double r = e * 1.5;
        c = {AInput[0] * r / (1 + AInput[0] / r), AInput[1] * r / (1 + AInput[1] / r),
             AInput[2] * r / (1 + AInput[2] / r)};
        gamma();
    } else if (ADefine == "TONEMAP_LUMABASED_REINHARD") {
        // (L / (1 + L)) / L, which is 1 for black.
        const double scale = luma > 0 ? (luma / (1 + luma)) / luma : 1;
        each([&](double v) { return v * scale; });
        gamma();
    } else if (ADefine == "TONEMAP_WP_LUMABASED_REINHARD") {
        // A luma of 2 maps to 2 * 1.5 / 3 = 1, so that is where white is reached.
        const double scale = luma > 0 ? (luma * (1 + luma / 4.0) / (1 + luma)) / luma : 1;
        each([&](double v) { return v * scale; });
        gamma();
    } else if (ADefine == "TONEMAP_ROMBINDAHOUSE") {
        // Black does not stay 0: exp(-1 / 0.15) is about 0.0013, which gamma lifts to about 0.048.
        each([](double v) { return std::exp(-1 / (2.72 * v + 0.15)); });
        gamma();
    } else if (ADefine == "TONEMAP_FILMIC") {
        // No gamma step follows this curve, with or without PBR. Inputs up to 0.004 come out as 0.
        each([](double v) {
            v = std::max(0.0, v - 0.004);
            return v * (6.2 * v + 0.5) / (v * (6.2 * v + 1.7) + 0.06);
        });
    } else if (ADefine == "TONEMAP_UNCHARTED2") {
        auto f = [](double x) {
            const double A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30;
            return (x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F) - E / F;
        };
        // Dividing by f(11.2) makes 5.6 come out as 1, since the input is doubled first.
        each([&](double v) { return f(2 * v) / f(11.2); });
        gamma();
    }
    // These four curves get their gamma only under PBR. Adding it for the others too would apply
    // it twice to most of them: 0.5 would become 0.73 and then 0.87.
    const bool toSRGB = ADefine == "TONEMAP_EXPOSURE" || ADefine == "TONEMAP_ACES_NARKOWICZ" ||
                        ADefine == "TONEMAP_ACES_HILL" || ADefine == "TONEMAP_ACES_HILL_EXPOSURE_BOOST";
    if (APBR && toSRGB)
        gamma();
    return c;
}

struct TToneMapCase {
    std::string Define;
    bool PBR;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class ToneMapGLTest : public GLSLLibraryGLTest, public ::testing::WithParamInterface<TToneMapCase> {};

TEST_P(ToneMapGLTest, MatchesItsFormula)
{
    // Colour and exposure; black first (a luma of 0 must not divide zero by zero).
    const std::vector<TInput> inputs = {
        {0, 0, 0, 1}, {0.18f, 0.5f, 1, 1}, {2, 4, 8, 0.5f}, {0.05f, 0.02f, 0.01f, 2}, {0.9f, 0.1f, 0.3f, 3}};
    std::vector<std::string> defines = {GetParam().Define};
    if (GetParam().PBR)
        defines.push_back("PBR");
    // No second list is passed, so b is zero and unused here.
    const auto results = Evaluate(defines, "  o_Result = vec4(toneMap(a.rgb, a.w), 1.0);\r\n", inputs);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const TResult expected = ToneMapReference(GetParam().Define, GetParam().PBR, inputs[i]);
        // Near black a curve that passes through 0 in single precision leaves a rounding
        // residue, which the gamma step lifts to the order of 1e-4.
        for (int c = 0; c < 3; ++c)
            ExpectClose(results[i][c], expected[c], "input " + std::to_string(i) + " channel " + std::to_string(c),
                        i == 0 ? 1e-3 : 1e-5);
    }
}

// One case per define without PBR, then three with it: two curves that gain a gamma step and
// TONEMAP_FILMIC, which must not.
std::vector<TToneMapCase> ToneMapCases()
{
    std::vector<TToneMapCase> cases;
    for (std::string_view define : GLSLToneMapDefines)
        cases.push_back({std::string(define), false});
    cases.push_back({"TONEMAP_EXPOSURE", true});
    cases.push_back({"TONEMAP_ACES_HILL", true});
    cases.push_back({"TONEMAP_FILMIC", true});
    return cases;
}

// Test names must be unique, and the suffix separates the two cases of the same define.
INSTANTIATE_TEST_SUITE_P(Library, ToneMapGLTest, ::testing::ValuesIn(ToneMapCases()),
                         [](const auto& info) { return info.param.Define + (info.param.PBR ? "_PBR" : ""); });

} // namespace
