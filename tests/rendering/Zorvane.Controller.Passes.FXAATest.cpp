// The FXAA pass on the headless context against a CPU reference of the filter (bilinear taps
// on an 8-bit image with clamped edges), for one step and for several, where every step must
// read the step before it and never the texture it draws into.

#include "RenderingTestSupport.h"

#include "Zorvane.Controller.Passes.FXAA.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

using namespace zorvane;
using namespace zvtest;

namespace {

constexpr int W = 12;
constexpr int H = 8;

using TColor = std::array<float, 4>;
// Rows bottom-up, as GL keeps a texture.
using TImage = std::vector<TColor>;

TColor At(const TImage& AImage, int AX, int AY)
{
    return AImage[static_cast<std::size_t>(std::clamp(AY, 0, H - 1) * W + std::clamp(AX, 0, W - 1))];
}

// GL_LINEAR with clamping to the edge.
TColor Sample(const TImage& AImage, float AU, float AV)
{
    const float x = AU * W - 0.5f, y = AV * H - 0.5f;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    TColor result{};
    for (int i = 0; i < 4; ++i)
        result[i] = (At(AImage, x0, y0)[i] * (1 - fx) + At(AImage, x0 + 1, y0)[i] * fx) * (1 - fy) +
                    (At(AImage, x0, y0 + 1)[i] * (1 - fx) + At(AImage, x0 + 1, y0 + 1)[i] * fx) * fy;
    return result;
}

float Luma(const TColor& AColor)
{
    return AColor[0] * 0.299f + AColor[1] * 0.587f + AColor[2] * 0.114f;
}

// The filter as the pass describes it, then stored as 8 bits a channel.
TImage FXAAReference(const TImage& AImage)
{
    TImage result(AImage.size());
    const float tx = 1.0f / W, ty = 1.0f / H;
    for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px) {
            const float u = (px + 0.5f) / W, v = (py + 0.5f) / H;
            const float nw = Luma(Sample(AImage, u - tx, v - ty)), ne = Luma(Sample(AImage, u + tx, v - ty));
            const float sw = Luma(Sample(AImage, u - tx, v + ty)), se = Luma(Sample(AImage, u + tx, v + ty));
            const float m = Luma(Sample(AImage, u, v));
            const float lumaMin = std::min({m, nw, ne, sw, se}), lumaMax = std::max({m, nw, ne, sw, se});
            float dx = -((nw + ne) - (sw + se));
            float dy = (nw + sw) - (ne + se);
            const float reduce = std::max((nw + ne + sw + se) * 0.25f * (1.0f / 8.0f), 1.0f / 128.0f);
            const float rcp = 1.0f / (std::min(std::abs(dx), std::abs(dy)) + reduce);
            dx = std::clamp(dx * rcp, -8.0f, 8.0f) * tx;
            dy = std::clamp(dy * rcp, -8.0f, 8.0f) * ty;
            const auto tap = [&](float k) { return Sample(AImage, u + dx * k, v + dy * k); };
            const TColor a1 = tap(1.0f / 3.0f - 0.5f), a2 = tap(2.0f / 3.0f - 0.5f);
            const TColor b1 = tap(0.0f / 3.0f - 0.5f), b2 = tap(3.0f / 3.0f - 0.5f);
            TColor rgbA{}, rgbB{};
            for (int i = 0; i < 4; ++i) {
                rgbA[i] = 0.5f * (a1[i] + a2[i]);
                rgbB[i] = rgbA[i] * 0.5f + 0.25f * (b1[i] + b2[i]);
            }
            const float lumaB = Luma(rgbB);
            TColor& out = result[static_cast<std::size_t>(py * W + px)];
            out = (lumaB < lumaMin || lumaB > lumaMax) ? rgbA : rgbB;
            for (float& channel : out)
                channel = std::round(std::clamp(channel, 0.0f, 1.0f) * 255.0f) / 255.0f;
        }
    return result;
}

class FXAAPassGLTest : public ViewportGLTest {
protected:
    void SetUp() override
    {
        ViewportGLTest::SetUp();
        FViewport = NewViewport(W, H);
        FPass = fmx::Create<TZorvaneRenderPassFXAA>(FViewport, "fxaa");
        FInput = TZorvaneTexture::Create();
        FInput->SetStyle({fmx::TTextureStyle::RenderTarget});
        FInput->SetWrapS(TZorvaneTextureWrap::ClampToEdge);
        FInput->SetWrapT(TZorvaneTextureWrap::ClampToEdge);
        FInput->SetSize(W, H);
        FInput->Initialize();
    }
    void TearDown() override
    {
        FInput.reset();
        ViewportGLTest::TearDown();
    }

    // The pass run once with its iterations over the image; its final output read back.
    TImage Run(const TImage& AImage, int AIterations)
    {
        std::vector<std::uint8_t> bytes;
        for (const TColor& color : AImage)
            for (float channel : color)
                bytes.push_back(static_cast<std::uint8_t>(std::lround(channel * 255.0f)));
        glTextureSubImage2D(static_cast<GLuint>(FInput->Handle()), 0, 0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE,
                            bytes.data());
        FPass->SetIterations(AIterations);
        FPass->SetCompositeInputTexture(FInput.get());
        TZorvaneContext* context = FPass->Renderer()->EngineContext();
        std::unique_ptr<TRenderPass> pass = FPass->CreateRenderPassInstance(context);
        TRenderContext renderContext;
        context->ExecuteRenderPass(pass.get(), &renderContext);
        const std::vector<float> floats =
            TextureFloats(static_cast<GLuint>(FPass->GetFinalOutputTexture()->Handle()), W, H);
        TImage result(AImage.size());
        std::memcpy(result.data(), floats.data(), floats.size() * sizeof(float));
        return result;
    }

    static void ExpectNear(const TImage& AActual, const TImage& AExpected, const char* AName)
    {
        int mismatches = 0;
        for (std::size_t i = 0; i < AActual.size(); ++i)
            for (int c = 0; c < 4; ++c)
                if (std::abs(AActual[i][c] - AExpected[i][c]) > 2.5f / 255.0f && ++mismatches <= 5)
                    ADD_FAILURE() << AName << ": pixel " << i % W << "," << i / W << " channel " << c << ": "
                                  << AActual[i][c] * 255 << " against " << AExpected[i][c] * 255;
    }

    TZorvaneViewport* FViewport = nullptr;
    TZorvaneRenderPassFXAA* FPass = nullptr;
    std::unique_ptr<TZorvaneTexture> FInput;
};

TImage Filled(const TColor& AColor)
{
    return TImage(W * H, AColor);
}

// A white stroke three pixels high and seven long, ending inside the image, on grey.
TImage Stroke()
{
    TImage image = Filled({0.25f, 0.25f, 0.25f, 1});
    for (int x = 2; x < 9; ++x)
        image[static_cast<std::size_t>(4 * W + x)] = {1, 1, 1, 1};
    return image;
}

// The pass draws quads only: its renderer is made without a depth and stencil buffer.
TEST_F(FXAAPassGLTest, FlatRegionStaysAsItIs)
{
    const TImage flat = Filled({0.2f, 0.6f, 0.4f, 1});
    ExpectNear(Run(flat, 1), flat, "flat");
    TZorvaneContext* context = FPass->Renderer()->EngineContext();
    ASSERT_NE(context->DefaultFrameBuf(), nullptr);
    EXPECT_EQ(context->DefaultFrameBuf()->DepthBuf(), 0u);
    GLint type = GL_NONE;
    glGetNamedFramebufferAttachmentParameteriv(static_cast<GLuint>(context->TranslucentBuf()->Handle()),
                                               GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    EXPECT_EQ(type, GL_NONE);
}

// A one-pixel horizontal edge: along its length the filter's direction has no y part, so the
// blend runs along x, within rows that are uniform there, and changes nothing; only near its
// ends, where the neighbourhood is no longer one edge, does it blend, as the reference says.
TEST_F(FXAAPassGLTest, OnePixelEdgeBlendsAlongOneAxisOnly)
{
    const TImage stroke = Stroke();
    const TImage result = Run(stroke, 1);
    ExpectNear(result, FXAAReference(stroke), "one step");
    int changed = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * W + x);
            const bool differs = std::abs(result[i][0] - stroke[i][0]) > 2.5f / 255.0f;
            changed += differs;
            const bool nearEnd = std::abs(y - 4) <= 1 && (std::abs(x - 2) <= 1 || std::abs(x - 8) <= 1);
            if (!nearEnd) {
                EXPECT_FALSE(differs) << "changed at " << x << "," << y;
            }
        }
    EXPECT_GT(changed, 0) << "nothing was blended";
}

// Three steps: each filters the step before it (two targets in turn, never the one drawn).
TEST_F(FXAAPassGLTest, SeveralStepsFilterTheStepBefore)
{
    const TImage stroke = Stroke();
    const TImage expected = FXAAReference(FXAAReference(FXAAReference(stroke)));
    ExpectNear(Run(stroke, 3), expected, "three steps");
    ExpectNear(Run(stroke, 2), FXAAReference(FXAAReference(stroke)), "two steps");
}

} // namespace
