// The process's one GL context and the registration of the engine's context class. Whatever
// makes, fails or ends the shared context runs in a process of its own.

#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Context.Startup.h"

#include "BackendTestSupport.h"
#include "ImageCompare.h"
#include "LogCapture.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.Capabilities.OpenGL.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace zorvane;
using zvtest::BitmapPixel;
using zvtest::DominantChannel;
using zvtest::RGBA;
using zvtest::TColorVertex;

namespace {

constexpr fmx::TAlphaColor ClearColor = 0xFF202020;

std::unique_ptr<fmx::TTexture> RenderTargetTexture(std::int32_t ASize)
{
    auto texture = std::make_unique<fmx::TTexture>();
    texture->SetSize(ASize, ASize);
    texture->SetStyle({fmx::TTextureStyle::RenderTarget});
    return texture;
}

} // namespace

TEST(ContextOpenGLWindows, RegisteringWritesBothLinesEachTime)
{
    const fmx::TContextClass* before = fmx::TContextManager::FindDefaultContextClass();
    zvtest::TLogCapture log;
    for (int i = 0; i < 3; ++i)
        RegisterZorvaneContext();
    const std::vector<std::string> pair = {"Registering Zorvane3D TContextOpenGLWindows context ...",
                                           "Zorvane3D TContextOpenGLWindows context registered"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), pair.begin(), pair.end());
    EXPECT_EQ(log.Lines(), expected);
    EXPECT_EQ(fmx::TContextManager::FindDefaultContextClass(), ContextOpenGLWindowsClass());
    fmx::TContextManager::UnregisterContextClass(ContextOpenGLWindowsClass());
    EXPECT_EQ(fmx::TContextManager::FindDefaultContextClass(), before);
}

// Two texture contexts through the context manager share the one GL context; a GLSL 4.30
// program on the fixed attribute names draws a shaded triangle in one and an instanced mesh
// from a mesh buffer object in the other; each frame comes back into a bitmap the right way up.
TEST(ContextOpenGLWindows, FoundationRendersOnTheOneSharedContext)
{
    zvtest::RunInOwnProcess([] {
        // Ending the shared context below terminates the EGL display, which unloads the
        // driver; what the driver keeps for the process would then be reported as leaks of an
        // unknown module. Held here, the display stays up until the process ends.
        static const auto* keepDisplay = new std::shared_ptr<platform::TEglDisplay>(platform::TEglDisplay::Shared());
        (void)keepDisplay;
        zvtest::TLogCapture log;
        RegisterContextLayer();
        ASSERT_EQ(log.Lines(), (std::vector<std::string>{"Registering Zorvane3D TContextOpenGLWindows context ...",
                                                         "Zorvane3D TContextOpenGLWindows context registered"}));
        log.Clear();

        auto targetA = RenderTargetTexture(64);
        auto targetB = RenderTargetTexture(64);
        fmx::TContext3DPtr first =
            fmx::TContextManager::CreateFromTexture(targetA.get(), fmx::TMultisample::None, true);
        TCustomContextWindows* holder = SharedContext();
        ASSERT_NE(holder, nullptr);
        ASSERT_NE(holder->GLContext(), nullptr);
        EXPECT_TRUE(holder->GLContext()->IsCurrent());
        // The four driver lines, as the capability queries answer them, then the capabilities
        // record and the quirks the driver shows.
        std::vector<std::string> expected{TZorvaneContext::GetVendorName(), TZorvaneContext::GetRendererName(),
                                          TZorvaneContext::GetVersion(), TZorvaneContext::GetExtensionString()};
        ASSERT_TRUE(GLCapabilities().Known);
        for (const std::string& line : GLCapabilityLines(GLCapabilities()))
            expected.push_back(line);
        EXPECT_EQ(log.Lines(), expected);
        log.Clear();
        fmx::TContext3DPtr second =
            fmx::TContextManager::CreateFromTexture(targetB.get(), fmx::TMultisample::None, true);
        EXPECT_EQ(SharedContext(), holder);
        EXPECT_TRUE(log.Lines().empty()) << "a second GL context was made";

        // 4.3 or later, compatibility profile.
        GLint major = 0, minor = 0, profile = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
        EXPECT_GE(major * 10 + minor, 43);
        EXPECT_NE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT, 0);
        EXPECT_NE(TZorvaneContext::GetVersion().find("Compatibility Profile"), std::string::npos);
        EXPECT_EQ(MaxDrawBufferCount, TZorvaneContext::MaxDrawBuffers());

        auto* contextA = dynamic_cast<TContextOpenGLWindows*>(first.get());
        auto* contextB = dynamic_cast<TContextOpenGLWindows*>(second.get());
        ASSERT_NE(contextA, nullptr);
        ASSERT_NE(contextB, nullptr);
        ASSERT_NE(contextA->DefaultFrameBuf(), nullptr);
        ASSERT_NE(contextA->DefaultFrameBuf()->Handle(), contextB->DefaultFrameBuf()->Handle());

        // A: a triangle over the top-left half, red top left, green top right, blue bottom left.
        auto plain = zvtest::MakeColorMaterial(false);
        const TColorVertex triangle[3] = {
            {-0.9f, 0.9f, 0, RGBA(255, 0, 0)}, {0.9f, 0.9f, 0, RGBA(0, 255, 0)}, {-0.9f, -0.9f, 0, RGBA(0, 0, 255)}};
        const std::uint16_t triangleIndices[3] = {0, 1, 2};
        ASSERT_TRUE(contextA->BeginSceneRendering());
        contextA->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, ClearColor, 1.0f, 0);
        contextA->DrawPrimitives(fmx::TPrimitivesKind::Triangles, triangle, triangleIndices,
                                 zvtest::ColorVertexDeclaration(), sizeof(TColorVertex), 3, 2, 3, plain.get(), 1.0f);
        contextA->EndSceneRendering();

        // B: one white quad drawn three times across the upper half from a mesh buffer object.
        auto instanced = zvtest::MakeColorMaterial(true);
        const TColorVertex quad[4] = {{-0.1f, -0.1f, 0, RGBA(255, 255, 255)},
                                      {0.1f, -0.1f, 0, RGBA(255, 255, 255)},
                                      {0.1f, 0.1f, 0, RGBA(255, 255, 255)},
                                      {-0.1f, 0.1f, 0, RGBA(255, 255, 255)}};
        const std::uint16_t quadIndices[6] = {0, 1, 2, 0, 2, 3};
        TMeshBufferObject mesh;
        mesh.SetStaticBuffer(&mesh);
        mesh.PushData(TMeshBufferComponent::All, quad, sizeof quad);
        mesh.PushData(TMeshBufferComponent::Indices, quadIndices, sizeof quadIndices);
        const std::vector<float> instances = zvtest::Translations({{-0.6f, 0.5f}, {0.0f, 0.5f}, {0.6f, 0.5f}});
        TZorvaneContext::ResetDrawCallDiagnostics();
        ASSERT_TRUE(contextB->BeginSceneRendering());
        contextB->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, ClearColor, 1.0f, 0);
        contextB->SetInstances(3, instances.data());
        contextB->SetCurrentCache(&mesh);
        contextB->DrawPrimitives(fmx::TPrimitivesKind::Triangles, nullptr, nullptr, zvtest::ColorVertexDeclaration(),
                                 sizeof(TColorVertex), 4, 2, 6, instanced.get(), 1.0f);
        contextB->EndSceneRendering();
        EXPECT_EQ(DrawCallCount.load(), 1);
        EXPECT_EQ(DrawInstanceCount.load(), 3);
        EXPECT_EQ(contextB->CurrentCache(), nullptr);
        EXPECT_EQ(contextB->InstanceCount(), 0);

        fmx::TBitmap frameA(64, 64), frameB(64, 64);
        contextB->CopyToBitmap(&frameB, fmx::TRect(0, 0, 64, 64));
        contextA->CopyToBitmap(&frameA, fmx::TRect(0, 0, 64, 64));

        const std::uint32_t clear = 0xFF202020;
        EXPECT_EQ(DominantChannel(BitmapPixel(frameA, 6, 6)), 0);
        EXPECT_EQ(DominantChannel(BitmapPixel(frameA, 56, 6)), 1);
        EXPECT_EQ(DominantChannel(BitmapPixel(frameA, 6, 56)), 2);
        EXPECT_EQ(BitmapPixel(frameA, 58, 58), clear);
        EXPECT_EQ(BitmapPixel(frameA, 40, 40), clear);

        // Instances at x = 12.8, 32, 51.2 and y = 16 (from the top), 6.4 pixels wide.
        for (int x : {13, 32, 51})
            EXPECT_EQ(BitmapPixel(frameB, x, 16), 0xFFFFFFFFu) << "instance at x " << x;
        for (int x : {22, 42})
            EXPECT_EQ(BitmapPixel(frameB, x, 16), clear) << "gap at x " << x;
        EXPECT_EQ(BitmapPixel(frameB, 32, 48), clear) << "drawn upside down";
        EXPECT_TRUE(zvtest::MatchesReference(frameA, "SharedContextTriangle64"));
        EXPECT_TRUE(zvtest::MatchesReference(frameB, "SharedContextInstances64"));
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        // Ending: the shared context goes and is never made again.
        plain.reset();
        instanced.reset();
        mesh.ClearAll();
        first.reset();
        second.reset();
        TZorvaneContext::FreeProgramList();
        log.Clear();
        UnregisterZorvaneContext();
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Unregistering Zorvane3D TContextOpenGLWindows context...",
                                                         "Zorvane3D TContextOpenGLWindows context unregistered"}));
        EXPECT_EQ(SharedContext(), nullptr);
        EXPECT_TRUE(ContextShutdown());
        EXPECT_FALSE(TZorvaneContext::IsContextAvailable());
        EXPECT_EQ(SharedContext(), nullptr) << "made again after shutdown";
    });
}

// A program that read a frame back and leaves the shared context to the end of the process
// exits cleanly: the read-back buffer outlives the context holder that frees it. (Freed twice,
// it crashes only an optimised build, where the buffer's destructor leaves its pointer set;
// this test guards the exit path, the release benchmarks show the crash.)
TEST(ContextOpenGLWindows, ProgramThatReadAFrameBackExitsCleanly)
{
    zvtest::RunInOwnProcess([] {
        static const auto* keepDisplay = new std::shared_ptr<platform::TEglDisplay>(platform::TEglDisplay::Shared());
        (void)keepDisplay;
        RegisterContextLayer();
        auto target = RenderTargetTexture(16);
        fmx::TContext3DPtr context =
            fmx::TContextManager::CreateFromTexture(target.get(), fmx::TMultisample::None, true);
        ASSERT_TRUE(static_cast<TZorvaneContext*>(context.get())->BeginSceneRendering());
        context->Clear({fmx::TClearTarget::Color}, 0xFF336699, 1.0f, 0);
        static_cast<TZorvaneContext*>(context.get())->EndSceneRendering();
        fmx::TBitmap frame(16, 16);
        context->CopyToBitmap(&frame, fmx::TRect(0, 0, 16, 16));
        EXPECT_EQ(BitmapPixel(frame, 3, 3), 0xFF336699u);
        context.reset();
        // The shared context and its holder stay for the static destructors at exit.
    });
}

// A driver that refuses the requested version: the first attempt raises the initialisation
// error, and no later attempt reports a context that then draws nothing.
TEST(ContextOpenGLWindows, RefusedVersionFailsEveryAttempt)
{
    zvtest::RunInOwnProcess([] {
        SharedContextRequest.MinorVersion = 9; // 4.9: no such OpenGL
        RegisterContextLayer();
        zvtest::TLogCapture log;
        auto target = RenderTargetTexture(16);
        const std::string message =
            "Failed to initialize context: Could not create the desired OpenGL rendering context!";
        try {
            fmx::TContextManager::CreateFromTexture(target.get(), fmx::TMultisample::None, false);
            ADD_FAILURE() << "the context was made";
        } catch (const fmx::Exception& error) {
            EXPECT_STREQ(error.ClassName(), "Exception");
            EXPECT_EQ(error.Message(), message);
        }
        EXPECT_TRUE(log.Contains("[Initialization Exception]: " + message));

        EXPECT_THROW(fmx::TContextManager::CreateFromTexture(target.get(), fmx::TMultisample::None, false),
                     fmx::Exception);
        EXPECT_FALSE(TZorvaneContext::IsContextAvailable());
        EXPECT_FALSE(ContextOpenGLWindowsClass()->Valid());
        EXPECT_EQ(ContextOpenGLWindowsClass()->MaxTextureSize(), 0);
    });
}

TEST(ContextOpenGLWindows, EglRefusalIsTheAbortWithTheFixedText)
{
    TWGLContextRequest request = DefaultContextRequest;
    request.MinorVersion = 9;
    zvtest::TLogCapture log;
    try {
        CreateEGLContext(platform::TEglDisplay::Shared(), request);
        ADD_FAILURE() << "the context was made";
    } catch (const fmx::EAbort& error) {
        EXPECT_EQ(error.Message(), "Could not create the desired OpenGL rendering context!");
    }
    // EGL's own reason goes to the debug log.
    EXPECT_TRUE(log.Contains("EGL_BAD_MATCH"));
}

// Contexts of the class never multisample: a requested sample count is said once per count and
// process, with what the GPU offers, and the frame buffer stays single-sampled.
TEST(ContextOpenGLWindows, MultisampleRequestsRenderSingleSampledAndAreNotedOnce)
{
    zvtest::RunInOwnProcess([] {
        static const auto* keepDisplay = new std::shared_ptr<platform::TEglDisplay>(platform::TEglDisplay::Shared());
        (void)keepDisplay;
        RegisterContextLayer();
        auto target = RenderTargetTexture(16);
        // The shared context and its driver lines first.
        fmx::TContextManager::CreateFromTexture(target.get(), fmx::TMultisample::None, true);

        GLint offered = 0;
        glGetInternalformativ(GL_RENDERBUFFER, GL_RGBA8, GL_NUM_SAMPLE_COUNTS, 1, &offered);
        std::vector<GLint> samples(static_cast<std::size_t>(offered));
        glGetInternalformativ(GL_RENDERBUFFER, GL_RGBA8, GL_SAMPLES, offered, samples.data());
        std::string offeredText;
        for (GLint value : samples)
            offeredText += (offeredText.empty() ? "" : ", ") + std::to_string(value);

        zvtest::TLogCapture log;
        std::vector<fmx::TContext3DPtr> contexts;
        for (fmx::TMultisample request : {fmx::TMultisample::TwoSamples, fmx::TMultisample::TwoSamples,
                                          fmx::TMultisample::FourSamples, fmx::TMultisample::None})
            contexts.push_back(fmx::TContextManager::CreateFromTexture(target.get(), request, true));
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"TContextOpenGLWindows: 2 samples requested, the GPU offers " +
                                                             offeredText + "; rendering without multisampling",
                                                         "TContextOpenGLWindows: 4 samples requested, the GPU offers " +
                                                             offeredText + "; rendering without multisampling"}));
        for (const auto& context : contexts) {
            auto* engine = static_cast<TZorvaneContext*>(context.get());
            EXPECT_EQ(engine->DefaultMSFrameBuf(), nullptr);
            ASSERT_NE(engine->DefaultFrameBuf(), nullptr);
            EXPECT_FALSE(engine->DefaultFrameBuf()->IsMultisampleBuffer());
        }
        contexts.clear();
        TZorvaneContext::FreeProgramList();
        UnregisterZorvaneContext();
    });
}
