// The blur passes on the headless context: each program against a CPU reference of its kernel
// (outputs stored in 8 bits, compared within 1/255 a channel), ping-pong iterations that blur
// both axes, the settings' table, the variance blur's half floats, and the emissive and
// illumination blurs as the composite renderer runs them.

#include "RenderingTestSupport.h"

#include "Fmx.Messaging.h"
#include "Raised.h"
#include "Zorvane.Controller.Passes.CustomBlur.h"
#include "Zorvane.Controller.Passes.EmissiveBlur.h"
#include "Zorvane.Controller.Passes.GlobalIllumBlur.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Controller.Passes.VSMBlur.h"
#include "Zorvane.Renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <typeindex>

using namespace zorvane;
using namespace zvtest;

namespace {

// An RGBA float image, rows bottom-up as GL keeps a texture.
struct TImage {
    int W = 0, H = 0;
    std::vector<float> P;

    TImage(int AW, int AH) : W(AW), H(AH), P(std::size_t(AW) * AH * 4, 0.0f) {}
    float& At(int AX, int AY, int AC) { return P[(std::size_t(AY) * W + AX) * 4 + AC]; }
    float At(int AX, int AY, int AC) const { return P[(std::size_t(AY) * W + AX) * 4 + AC]; }
    void Fill(int AX0, int AY0, int AX1, int AY1, std::array<float, 4> AColor)
    {
        for (int y = AY0; y < AY1; ++y)
            for (int x = AX0; x < AX1; ++x)
                for (int c = 0; c < 4; ++c)
                    At(x, y, c) = AColor[c];
    }
};

// How a tap beyond the edge reads: the edge texel, or the texel the input's repeat gives.
enum class TEdge { Clamp, Repeat };

// One axis of a kernel: each texel sums weight × the texel offset × amount away along the axis.
TImage Convolve(const TImage& AIn, const std::vector<std::pair<int, double>>& ATaps, int AAmount, bool AVertical,
                TEdge AEdge)
{
    TImage out(AIn.W, AIn.H);
    const int n = AVertical ? AIn.H : AIn.W;
    const auto index = [&](int i) { return AEdge == TEdge::Clamp ? std::clamp(i, 0, n - 1) : ((i % n) + n) % n; };
    for (int y = 0; y < AIn.H; ++y)
        for (int x = 0; x < AIn.W; ++x)
            for (int c = 0; c < 4; ++c) {
                double sum = 0.0;
                for (const auto& [k, weight] : ATaps)
                    sum += weight *
                           (AVertical ? AIn.At(x, index(y + k * AAmount), c) : AIn.At(index(x + k * AAmount), y, c));
                out.At(x, y, c) = static_cast<float>(sum);
            }
    return out;
}

// Stored in an 8-bit target.
TImage Quantised(TImage AImage)
{
    for (float& v : AImage.P)
        v = std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f;
    return AImage;
}

// The fast blur's table, by offset.
std::vector<std::pair<int, double>> FastTaps()
{
    const double weights[19] = {3.88725400E-002, 4.31734808E-002, 4.73619401E-002, 5.13192490E-002, 5.49249202E-002,
                                5.80626540E-002, 6.06265292E-002, 6.25268966E-002, 6.36955872E-002, 3.88725400E-002,
                                6.36955872E-002, 6.25268966E-002, 6.06265292E-002, 5.80626540E-002, 5.49249202E-002,
                                5.13192490E-002, 4.73619401E-002, 4.31734808E-002, 3.88725400E-002};
    std::vector<std::pair<int, double>> taps;
    for (int k = -8; k <= 10; ++k)
        taps.emplace_back(k, weights[k + 8]);
    return taps;
}

// The Gaussian's 35 taps, weighing gauss(k) + gauss(k + 1) with sigma 7, normalised.
std::vector<std::pair<int, double>> GaussTaps()
{
    const auto gauss = [](double x) { return std::exp(-x * x / (2.0 * 49.0)) / (2.0 * 3.14159265 * 49.0); };
    std::vector<std::pair<int, double>> taps;
    double total = 0.0;
    for (int k = -17; k <= 17; ++k) {
        taps.emplace_back(k, gauss(k) + gauss(k + 1));
        total += taps.back().second;
    }
    for (auto& tap : taps)
        tap.second /= total;
    return taps;
}

// The radial blur's tone map of a colour channel (exposure 1).
float ToneMapped(float AValue)
{
    const float x = AValue;
    const float mapped = std::clamp((x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f);
    return std::pow(mapped, 1.0f / 2.2f);
}

void ExpectNear(const TImage& AActual, const TImage& AExpected, float ATolerance, const std::string& AName)
{
    ASSERT_EQ(AActual.P.size(), AExpected.P.size()) << AName;
    int wrong = 0;
    for (std::size_t i = 0; i < AActual.P.size(); ++i)
        if (std::abs(AActual.P[i] - AExpected.P[i]) > ATolerance && ++wrong <= 5)
            ADD_FAILURE() << AName << ": texel " << i / 4 % AActual.W << "," << i / 4 / AActual.W << " channel "
                          << i % 4 << " is " << AActual.P[i] << ", expected " << AExpected.P[i];
}

constexpr float ByteTolerance = 1.0f / 255.0f + 1e-4f;

// A pass that only offers a texture as its output: what feeds a blur in these tests.
class TTexturePass : public TZorvaneRenderPassController {
public:
    using TZorvaneRenderPassController::TZorvaneRenderPassController;
    fmx::TTexture* Texture = nullptr;
    fmx::TTexture* GetOutputTexture() override { return Texture; }
};

class BlurPassGLTest : public ViewportGLTest {
protected:
    // A viewport of the size with a pass of the class in it (its renderer at that size) and a
    // stand-in input pass.
    template <class T>
    T* NewPass(int AWidth, int AHeight)
    {
        FViewport = NewViewport(static_cast<float>(AWidth), static_cast<float>(AHeight));
        FInputPass = fmx::Create<TTexturePass>(FScene.get(), "input");
        return fmx::Create<T>(FViewport, "blur");
    }

    // An engine texture with the image, with the wrap mode engine textures carry.
    std::unique_ptr<TZorvaneTexture> Upload(const TImage& AImage, TPixelFormatEx AComponents = TPixelFormatEx::RGBA8)
    {
        auto texture = TZorvaneTexture::Create();
        texture->SetStyle({fmx::TTextureStyle::RenderTarget});
        if (AComponents == TPixelFormatEx::RG16F) {
            texture->SetComponents(TPixelFormatEx::RG16F);
            texture->SetFormat(TPixelFormatEx::RG);
            texture->SetDataType(TZorvaneTextureDataType::dtHalfFloat);
        }
        texture->SetSize(AImage.W, AImage.H);
        texture->Initialize();
        glTextureSubImage2D(static_cast<GLuint>(texture->Handle()), 0, 0, 0, AImage.W, AImage.H, GL_RGBA, GL_FLOAT,
                            AImage.P.data());
        return texture;
    }

    // The pass run once with its iterations, as the composite renderer runs its embedded ones
    // (whose renderer the first instance makes).
    static void Run(TZorvaneRenderPassController& APass)
    {
        std::unique_ptr<TRenderPass> pass = APass.CreateRenderPassInstance(nullptr);
        ASSERT_NE(pass, nullptr);
        TZorvaneContext* context = APass.Renderer()->EngineContext();
        TRenderContext renderContext;
        context->ExecuteRenderPass(pass.get(), &renderContext);
    }

    static TImage Output(TZorvaneRenderPassBlur& APass)
    {
        fmx::TTexture* texture = APass.GetFinalOutputTexture();
        TImage image(texture->Width(), texture->Height());
        image.P = TextureFloats(static_cast<GLuint>(texture->Handle()), image.W, image.H);
        return image;
    }

    // The blur of the image with the pass as it is set up.
    TImage Blurred(TZorvaneRenderPassBlur& APass, const TImage& AImage,
                   TPixelFormatEx AComponents = TPixelFormatEx::RGBA8)
    {
        std::unique_ptr<TZorvaneTexture> input = Upload(AImage, AComponents);
        FInputPass->Texture = input.get();
        APass.SetInputPass(FInputPass);
        Run(APass);
        return Output(APass);
    }

    TZorvaneViewport* FViewport = nullptr;
    TTexturePass* FInputPass = nullptr;
};

// An opaque black image with a white texel: without ping-pong a pass draws over what its target
// held (blending premultiplied alpha), so the tests that run it again keep every texel opaque.
TImage OpaqueImpulse(int AWidth, int AHeight, int AX, int AY)
{
    TImage image(AWidth, AHeight);
    image.Fill(0, 0, AWidth, AHeight, {0, 0, 0, 1});
    image.Fill(AX, AY, AX + 1, AY + 1, {1, 1, 1, 1});
    return image;
}

// One pass of the fast blur: the table's weight w(k) lands k texels before an impulse (the dip
// of the end weight one texel before it), taps beyond the edge read the edge texel whatever the
// input's wrap mode, and a vertical pass spaces its taps by the input's height.
TEST_F(BlurPassGLTest, FastBlurPutsTheTableWeightsAtTheirOffsets)
{
    constexpr int w = 40, h = 24;
    const TImage impulse = OpaqueImpulse(w, h, 20, 12);
    TImage edge(w, h);
    edge.Fill(0, 0, w, h, {0, 0, 0, 1});
    edge.Fill(w - 1, 0, w, h, {1, 0.5f, 0.25f, 1});
    struct TCase {
        const char* Name;
        const TImage& Input;
        TPassBlurMode Mode;
        float Amount;
    };
    const TCase cases[] = {
        {"impulse, horizontal", impulse, TPassBlurMode::Horizontal, 1.0f},
        {"impulse, vertical, taps two texels apart", impulse, TPassBlurMode::Vertical, 2.0f},
        {"a column at the edge", edge, TPassBlurMode::Horizontal, 1.0f},
    };
    auto* pass = NewPass<TZorvaneRenderPassBlur>(w, h);
    pass->SetBlurType(TPassBlurType::FastBlur);
    pass->SetPingPongMode(false);
    pass->SetIterations(1);
    for (const TCase& c : cases) {
        pass->SetBlurMode(c.Mode);
        pass->SetBlurAmount(c.Amount);
        const TImage result = Blurred(*pass, c.Input);
        const bool vertical = c.Mode == TPassBlurMode::Vertical;
        ExpectNear(result, Quantised(Convolve(c.Input, FastTaps(), static_cast<int>(c.Amount), vertical, TEdge::Clamp)),
                   ByteTolerance, c.Name);
    }
    pass->SetBlurMode(TPassBlurMode::Horizontal);
    pass->SetBlurAmount(1.0f);
    const TImage result = Blurred(*pass, impulse);
    EXPECT_NEAR(result.At(19, 12, 0), 3.88725400E-002f, ByteTolerance) << "the dip at x0 - 1";
    EXPECT_NEAR(result.At(20, 12, 0), 6.36955872E-002f, ByteTolerance);
    EXPECT_NEAR(result.At(28, 12, 0), 3.88725400E-002f, ByteTolerance) << "the weight of -8";
    EXPECT_EQ(result.At(29, 12, 0), 0.0f);
    EXPECT_NEAR(result.At(10, 12, 0), 3.88725400E-002f, ByteTolerance) << "the weight of +10";
    EXPECT_EQ(result.At(9, 12, 0), 0.0f);
}

// One pass of the Gaussian over an impulse, against its 35 taps (with their half-texel shift).
TEST_F(BlurPassGLTest, GaussianImpulseMatchesTheKernel)
{
    constexpr int w = 64, h = 8;
    const TImage impulse = OpaqueImpulse(w, h, 32, 4);
    auto* pass = NewPass<TZorvaneRenderPassBlur>(w, h);
    pass->SetBlurType(TPassBlurType::GaussianBlur);
    pass->SetPingPongMode(false);
    pass->SetIterations(1);
    for (const int amount : {1, 2}) {
        pass->SetBlurAmount(static_cast<float>(amount));
        ExpectNear(Blurred(*pass, impulse), Quantised(Convolve(impulse, GaussTaps(), amount, false, TEdge::Repeat)),
                   ByteTolerance, "amount " + std::to_string(amount));
    }
}

// Two ping-pong iterations blur a block across, then the result of that down: the product of
// the two one-axis blurs, the second spaced by the input's height. Four iterations start again
// from the input at the third and give the picture of two.
TEST_F(BlurPassGLTest, PingPongBlursBothAxesAsTheProductOfItsOneAxisBlurs)
{
    constexpr int w = 64, h = 32;
    TImage block(w, h);
    block.Fill(24, 12, 32, 18, {1, 0.75f, 0.5f, 1});
    auto* pass = NewPass<TZorvaneRenderPassBlur>(w, h);
    struct TCase {
        const char* Name;
        TPassBlurType Type;
        std::vector<std::pair<int, double>> Taps;
        TEdge Edge;
    };
    const TCase cases[] = {{"fast", TPassBlurType::FastBlur, FastTaps(), TEdge::Clamp},
                           {"gaussian", TPassBlurType::GaussianBlur, GaussTaps(), TEdge::Repeat}};
    for (const TCase& c : cases) {
        pass->SetBlurType(c.Type);
        pass->SetBlurAmount(2.0f);
        ASSERT_EQ(pass->Iterations(), 2) << c.Name;
        // The first iteration reads the input (repeating), the second the pass's own texture
        // (clamped).
        const TImage across = Quantised(Convolve(block, c.Taps, 2, false, c.Edge));
        const TImage expected = Quantised(Convolve(across, c.Taps, 2, true, TEdge::Clamp));
        const TImage two = Blurred(*pass, block);
        ExpectNear(two, expected, ByteTolerance, c.Name);
        pass->SetIterations(4);
        ExpectNear(Blurred(*pass, block), two, 0.0f, std::string(c.Name) + ", four iterations");
    }
}

// A uniform grey through the radial blur: 257 samples divided by 241, tone mapped, alpha not.
TEST_F(BlurPassGLTest, RadialBlurOfUniformGreyReads208AndAlpha136)
{
    constexpr int size = 16;
    TImage grey(size, size);
    grey.Fill(0, 0, size, size, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f});
    auto* pass = NewPass<TZorvaneRenderPassBlur>(size, size);
    ASSERT_EQ(pass->BlurType(), TPassBlurType::RadialBlur);
    const TImage result = Blurred(*pass, grey);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(std::lround(result.At(x, y, c) * 255.0f), 208) << x << "," << y;
            const long alpha = std::lround(result.At(x, y, 3) * 255.0f);
            ASSERT_TRUE(alpha == 136 || alpha == 137) << alpha << " at " << x << "," << y;
        }
    EXPECT_EQ(std::lround(ToneMapped(128 / 255.0f * 257 / 241) * 255.0f), 208) << "the reference";
}

// The blur type decides the iterations (the radial blur keeps 1 whatever is asked later), and
// the amount stays in 0..15.
TEST_F(BlurPassGLTest, BlurTypeSetsIterationsAndAmountIsKeptInItsRange)
{
    auto* pass = NewPass<TZorvaneRenderPassBlur>(8, 8);
    EXPECT_EQ(pass->Iterations(), 1);
    EXPECT_TRUE(pass->PingPongMode());
    EXPECT_EQ(pass->BlurAmount(), 3.0f);
    struct TStep {
        const char* Name;
        std::function<void()> Change;
        std::int32_t Iterations;
    };
    const TStep steps[] = {
        {"gaussian", [&] { pass->SetBlurType(TPassBlurType::GaussianBlur); }, 2},
        {"four asked", [&] { pass->SetIterations(4); }, 4},
        {"radial", [&] { pass->SetBlurType(TPassBlurType::RadialBlur); }, 1},
        {"three asked of the radial", [&] { pass->SetIterations(3); }, 1},
        {"fast", [&] { pass->SetBlurType(TPassBlurType::FastBlur); }, 2},
    };
    for (const TStep& step : steps) {
        step.Change();
        EXPECT_EQ(pass->Iterations(), step.Iterations) << step.Name;
    }
    for (const auto& [asked, kept] : {std::pair{20.0f, 15.0f}, {-1.0f, 0.0f}, {7.5f, 7.5f}}) {
        pass->SetBlurAmount(asked);
        EXPECT_EQ(pass->BlurAmount(), kept) << asked;
    }
}

// "Width" as each iteration sets it on a 64 x 32 input: the input's width over the amount
// across, its height over the amount down; 32 without an amount.
TEST_F(BlurPassGLTest, WidthFollowsTheAxisOfEachIteration)
{
    auto* pass = NewPass<TZorvaneRenderPassBlur>(64, 32);
    pass->SetBlurType(TPassBlurType::GaussianBlur);
    std::vector<float> widths;
    pass->SetOnEndRender([&](fmx::TObject*, fmx::TContext3D*, std::int32_t ACount, TRenderPass*) {
        const TBlurMaterial& material = *pass->Material();
        TShaderProgram* program = TZorvaneContext::GetProgram(
            material.VertexShader(),
            material.BlurPixelShader(TPassBlurType::GaussianBlur,
                                     ACount % 2 ? TPassBlurMode::Vertical : TPassBlurMode::Horizontal));
        ASSERT_NE(program, nullptr);
        const auto name = static_cast<GLuint>(program->ProgramHandle());
        float width = -1.0f;
        glGetUniformfv(name, glGetUniformLocation(name, "_Width"), &width);
        widths.push_back(width);
    });
    for (const auto& [amount, expected] :
         {std::pair{2.0f, std::vector<float>{32.0f, 16.0f}}, {0.0f, std::vector<float>{32.0f, 32.0f}}}) {
        widths.clear();
        pass->SetBlurAmount(amount);
        Blurred(*pass, TImage(64, 32));
        EXPECT_EQ(widths, expected) << "amount " << amount;
    }
}

// The variance blur keeps two half floats a texel: moments above 1 come through a Gaussian
// blur of both axes as the float reference has them.
TEST_F(BlurPassGLTest, VarianceMomentsKeepHalfFloatValues)
{
    constexpr int size = 24;
    auto* pass = NewPass<TZorvaneRenderPassVSMBlur>(size, size);
    EXPECT_EQ(pass->BlurType(), TPassBlurType::GaussianBlur);
    EXPECT_EQ(pass->Iterations(), 2);
    EXPECT_EQ(pass->BlurAmount(), 5.0f);
    EXPECT_EQ(pass->_Type(), TRenderPassType::Pre);
    EXPECT_EQ(pass->ViewportSize(), fmx::TPoint(1024, 1024));
    pass->SetViewportSize(fmx::TPoint(size, size));
    pass->SetBlurAmount(1.0f);
    TImage moments(size, size);
    moments.Fill(0, 0, size, size, {0.5f, 0.25f, 0, 1});
    moments.Fill(6, 6, 18, 18, {4.0f, 16.0f, 0, 1});
    pass->SetVSMStoreDepth(FInputPass);
    const TImage result = Blurred(*pass, moments, TPixelFormatEx::RG16F);
    const TImage across = Convolve(moments, GaussTaps(), 1, false, TEdge::Repeat);
    TImage expected = Convolve(across, GaussTaps(), 1, true, TEdge::Clamp);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            expected.At(x, y, 2) = 0.0f;
            expected.At(x, y, 3) = 1.0f;
        }
    // Half floats hold 16 to within 1/128.
    ExpectNear(result, expected, 0.03f, "moments");
    EXPECT_GT(result.At(12, 12, 1), 2.0f);
}

// In a frame: a dot with a white emissive output adds nothing while EmissiveBlur is 0; at 2 it
// lights its neighbours within 9 pixels (a radius of 8 texels, read bilinearly) and none farther.
TEST_F(BlurPassGLTest, EmissiveBlurLightsNeighboursWithinItsRadiusOnly)
{
    constexpr int size = 32;
    TZorvaneViewport* viewport = NewViewport(size, size);
    viewport->SetFXAA(0);
    viewport->SetColor(0xFF000000u);
    auto* dot = fmx::Create<TTestQuad>(FScene.get());
    dot->Color = fmx::TAlphaColorF(0.2f, 0.2f, 0.2f, 1.0f);
    dot->Emissive = fmx::TAlphaColorF(0.0f, 0.0f, 0.0f, 0.0f);
    dot->Left = dot->Bottom = 0.0f;
    dot->Right = dot->Top = 2.0f / size;
    dot->SetParent(viewport);
    const auto frame = [&](std::int32_t AEmissiveBlur, float AEmissive) {
        dot->Emissive = fmx::TAlphaColorF(AEmissive, AEmissive, AEmissive, 1.0f);
        viewport->SetEmissiveBlur(AEmissiveBlur);
        Tick(*viewport);
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                pixels.push_back(PixelOf(*viewport->FrameBitmap(), x, y));
        return pixels;
    };
    const std::vector<std::uint32_t> plain = frame(0, 0.0f);
    const auto found = std::find_if(plain.begin(), plain.end(), [](std::uint32_t p) { return Near(p, 0xFF333333u); });
    ASSERT_NE(found, plain.end()) << "no dot drawn";
    const int dotX = static_cast<int>(found - plain.begin()) % size,
              dotY = static_cast<int>(found - plain.begin()) / size;

    EXPECT_EQ(frame(0, 1.0f), plain) << "EmissiveBlur 0 adds the emissive output";
    const std::vector<std::uint32_t> blurred = frame(2, 1.0f);
    float farthest = 0.0f;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float distance = std::hypot(float(x - dotX), float(y - dotY));
            const bool lit = !Near(blurred[std::size_t(y * size + x)], plain[std::size_t(y * size + x)], 0);
            if (lit)
                farthest = std::max(farthest, distance);
            if (distance <= 1.5f) {
                EXPECT_TRUE(lit) << "neighbour " << x << "," << y << " stays dark";
            }
            if (distance > 9.0f) {
                EXPECT_FALSE(lit) << x << "," << y << " at " << distance << " is lit";
            }
        }
    EXPECT_GE(farthest, 7.0f) << "the blur does not reach its radius";
}

// Blurs in a frame: the first blurs the image the pass follows (no input pass), the second the
// first one's output. After a resize both passes have new renderers and textures, and the
// second blurs what the first made of the new picture.
TEST_F(BlurPassGLTest, ResizeBetweenFramesBlursTheNewInput)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    viewport->SetFXAA(0);
    viewport->SetColor(0xFFFF0000u);
    auto* follower = fmx::Create<TZorvaneRenderPassBlur>(FScene.get(), "follower");
    follower->SetBlurType(TPassBlurType::GaussianBlur);
    follower->SetViewport(viewport);
    auto* fed = fmx::Create<TZorvaneRenderPassBlur>(FScene.get(), "fed");
    fed->SetBlurType(TPassBlurType::FastBlur);
    fed->SetInputPass(follower);
    fed->SetViewport(viewport);
    Tick(*viewport);
    EXPECT_TRUE(Near(PixelOf(*viewport->FrameBitmap(), 8, 8), 0xFFFF0000u))
        << ColorText(PixelOf(*viewport->FrameBitmap(), 8, 8));

    viewport->SetSize(24, 20);
    viewport->SetColor(0xFF00FF00u);
    Tick(*viewport);
    fmx::TBitmap& frame = *viewport->FrameBitmap();
    ASSERT_EQ(frame.Width(), 24);
    for (const auto& [x, y] : {std::pair{0, 0}, {12, 10}, {23, 19}})
        EXPECT_TRUE(Near(PixelOf(frame, x, y), 0xFF00FF00u))
            << x << "," << y << ": " << ColorText(PixelOf(frame, x, y));
}

// The composite renderer's illumination blur: made disabled while GlobalIllumDetail is 0, its
// amount the softness; it blurs its illumination pass's output as that is now, also when the
// pass made a new texture without telling it.
TEST_F(BlurPassGLTest, IlluminationBlurFollowsItsPassOutput)
{
    constexpr int size = 8;
    FViewport = NewViewport(size, size);
    auto* renderer = dynamic_cast<TCompositeRenderer*>(FViewport->MainPassRenderer());
    ASSERT_NE(renderer, nullptr);
    TZorvaneRenderPassGlobalIllumBlur* blur = renderer->GlobalIllumBlurCtrl();
    ASSERT_NE(blur, nullptr);
    EXPECT_FALSE(blur->Enabled());
    EXPECT_EQ(blur->BlurAmount(), 1.0f);
    EXPECT_TRUE(blur->IsInternalRenderPass());
    FViewport->SetGlobalIllumSoftness(2.5f);
    EXPECT_EQ(blur->BlurAmount(), 2.5f);

    auto* illumination = fmx::Create<TTexturePass>(FScene.get(), "illumination");
    TImage first(size, size), second(size, size);
    first.Fill(0, 0, size, size, {0.25f, 0.5f, 0.125f, 0.5f});
    second.Fill(0, 0, size, size, {0.5f, 0.0f, 0.75f, 1.0f});
    auto firstTexture = Upload(first);
    illumination->Texture = firstTexture.get();
    blur->SetGlobalIllumPass(illumination);
    blur->SetEnabled(true);
    for (const TImage* image : {&first, &second}) {
        if (image == &second) {
            auto secondTexture = Upload(second);
            illumination->Texture = secondTexture.get();
            firstTexture = std::move(secondTexture);
        }
        Run(*blur);
        const TImage result = Output(*blur);
        for (int c = 0; c < 4; ++c) {
            const float sum = image->At(0, 0, c) * 257.0f / 241.0f;
            EXPECT_NEAR(result.At(4, 4, c), c < 3 ? ToneMapped(sum) : std::min(sum, 1.0f), ByteTolerance)
                << (image == &first ? "first" : "second") << " texture, channel " << c;
        }
    }
}

// References to passes that are freed are let go, and a freed material source leaves the
// context-reset subscription it made.
TEST_F(BlurPassGLTest, FreedPassesAndSourcesLeaveNothingBehind)
{
    FViewport = NewViewport(8, 8);
    const auto subscribers = [] {
        return fmx::TMessageManager::DefaultManager().SubscriberCount(
            std::type_index(typeid(fmx::TContextResetMessage)));
    };
    const int before = subscribers();
    auto* blur = fmx::Create<TZorvaneRenderPassBlur>(FViewport, "blur");
    auto* variance = fmx::Create<TZorvaneRenderPassVSMBlur>(FViewport, "variance");
    auto* illumination = fmx::Create<TZorvaneRenderPassGlobalIllumBlur>(FViewport, "illumination");
    EXPECT_EQ(subscribers(), before + 3);

    auto* input = fmx::Create<TTexturePass>(FScene.get(), "input");
    blur->SetInputPass(input);
    variance->SetVSMStoreDepth(input);
    illumination->SetGlobalIllumPass(input);
    input->Free();
    EXPECT_EQ(blur->GetInputPass(), nullptr);
    EXPECT_EQ(variance->VSMStoreDepth(), nullptr);
    EXPECT_EQ(illumination->GlobalIllumPass(), nullptr);

    for (TZorvaneRenderPassController* pass :
         {static_cast<TZorvaneRenderPassController*>(blur), static_cast<TZorvaneRenderPassController*>(variance),
          static_cast<TZorvaneRenderPassController*>(illumination)})
        pass->Free();
    EXPECT_EQ(subscribers(), before);
}

// The failures' texts, and the shader names with the material's whole address in decimal.
TEST_F(BlurPassGLTest, FailuresCarryTheirTextsAndShadersTheMaterialsAddress)
{
    auto* emissive = NewPass<TZorvaneRenderPassEmissiveBlur>(8, 8);
    EXPECT_EQ(Raised([&] { Run(*emissive); }), SBlurInputTextureEmpty) << "nothing handed to blur";

    const TBlurMaterial& material = *emissive->Material();
    const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(&material));
    EXPECT_EQ(material.VertexShader()->Name(), "CustomBlur-" + address + ".fvs");
    const std::pair<TPassBlurType, TPassBlurMode> kinds[] = {{TPassBlurType::RadialBlur, TPassBlurMode::Horizontal},
                                                             {TPassBlurType::FastBlur, TPassBlurMode::Horizontal},
                                                             {TPassBlurType::FastBlur, TPassBlurMode::Vertical},
                                                             {TPassBlurType::GaussianBlur, TPassBlurMode::Horizontal},
                                                             {TPassBlurType::GaussianBlur, TPassBlurMode::Vertical}};
    const char* const names[] = {"CustomRadialBlurH-", "CustomFastBlurH-", "CustomFastBlurV-", "CustomGaussBlurH-",
                                 "CustomGaussBlurV-"};
    for (std::size_t i = 0; i < std::size(kinds); ++i)
        EXPECT_EQ(material.BlurPixelShader(kinds[i].first, kinds[i].second)->Name(),
                  std::string(names[i]) + address + ".fps");
}

} // namespace
