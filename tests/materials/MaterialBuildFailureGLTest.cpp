// A material whose program the driver refuses while its source is designed: the report opens
// the one shared logging window under the material's caption, the material draws nothing
// until its next change, and the change that mends it draws again. On a display the window
// shows under that caption.
#include "EngineGLFixture.h"
#include "LogCapture.h"
#include "MaterialTestSupport.h"
#include "ScopedState.h"
#include "XInput.h"

#include "Platform.Window.h"
#include "Zorvane.Context.h"
#include "Zorvane.Material.Default.Programs.h"
#include "Zorvane.Utils.Dialogs.h"

#include <gtest/gtest.h>

using namespace zorvane;
using namespace zvtest;

namespace {

// Text the GLSL compiler refuses, printed after the program's own.
class TBrokenNode : public TZorvaneNodeEntity {
public:
    using TZorvaneNodeEntity::TZorvaneNodeEntity;
    // The node only appends, so what was printed before it stays intact. `this` is a reserved word
    // in GLSL, so the line cannot compile wherever it lands.
    void Print(std::string& AOut) const override { AOut += "this is not GLSL;\r\n"; }
};

class MaterialBuildFailureGLTest : public EngineGLTest {
protected:
    void TearDown() override
    {
        // The logging window is shared and would outlive the test, and LoggingWindows() would then
        // count it in the next one. There is none to free when no build has failed.
        if (TLoggingForm* shared = TLoggingForm::SharedForm())
            shared->Free();
        // The sources go before the program cache is cleared, and the base fixture tears down
        // last.
        FOwner.reset();
        TZorvaneGLSLProgramCache::Clear();
        EngineGLTest::TearDown();
    }

    // Draws a triangle over the whole target; answers the centre pixel.
    std::uint32_t Draw(TZorvaneContext& AContext, fmx::TMaterialSource* ASource)
    {
        fmx::TVertexBuffer vertices({fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal});
        vertices.SetLength(3);
        // The slanted edge is y = x + 20, which passes through (-10, 10), so the triangle covers
        // the square from -10 to 10 on both axes around the origin.
        const fmx::TPoint3D corners[] = {{-30, -10, 0}, {10, 30, 0}, {10, -10, 0}};
        for (int i = 0; i < 3; ++i) {
            vertices.SetVertices(i, corners[i]);
            vertices.SetNormals(i, fmx::TPoint3D(0, 0, -1));
        }
        fmx::TIndexBuffer indices;
        indices.SetLength(3);
        for (int i = 0; i < 3; ++i)
            indices.SetIndices(i, std::uint32_t(i));
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(AContext.BeginSceneRendering());
        // Opaque black is the value the test reads as "nothing drawn".
        AContext.Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF000000u, 1.0f, 0);
        AContext.SetContextStates({fmx::TContextState::cs3DScene, fmx::TContextState::csAllFace});
        AContext.SetMatrix(fmx::TMatrix3D::Identity);
        AContext.DrawTriangles(vertices, indices, fmx::TMaterialSource::ValidMaterial(ASource), 1);
        AContext.EndSceneRendering();
        fmx::TBitmap frame(8, 8);
        AContext.CopyToBitmap(&frame, fmx::TRect(0, 0, 8, 8));
        // Zero has no alpha and so differs from the cleared 0xFF000000: a read that never ran
        // cannot pass for an empty frame.
        std::uint32_t pixel = 0;
        fmx::WithMappedPixels(frame, fmx::TMapAccess::Read,
                              [&](const fmx::TBitmapData& data) { pixel = data.GetPixel(4, 4); });
        return pixel;
    }

    static int LoggingWindows()
    {
        int count = 0;
        // Walks all forms rather than asking SharedForm(), so a second logging window would show
        // up in the count.
        for (fmx::TForm* form : fmx::TForm::Forms())
            count += dynamic_cast<TLoggingForm*>(form) != nullptr ? 1 : 0;
        return count;
    }

    std::unique_ptr<TTestOwner> FOwner = std::make_unique<TTestOwner>();
};

TEST_F(MaterialBuildFailureGLTest, ADesignTimeFailureOpensOneLoggingWindowAndDrawsNothingUntilTheNextChange)
{
    TZorvaneContext* context = NewContext(8, 8);
    context->SetCameraMatrix(fmx::TMatrix3D::CreateTranslation({0, 0, -4}));
    auto* source = FOwner->Make<TZorvaneDefaultMaterialSource>();
    source->SetName("Glass");
    source->SetDesigning(true);
    TZorvaneDefaultMaterial& material = source->DefaultMaterial();
    // With lighting off the result needs no light in the scene, and green keeps it apart from the
    // black of the clear.
    material.SetUseLighting(false);
    material.SetDiffuse(fmx::TAlphaColorF(0, 1, 0, 1));
    material.SetEmissive(fmx::TAlphaColorF(0, 1, 0, 1));
    // The baseline: without a visible pixel here, the black frames below would prove nothing. The
    // mended material must give this same value again.
    const std::uint32_t drawn = Draw(*context, source);
    ASSERT_NE(drawn, 0xFF000000u) << "the sound material draws";
    ASSERT_EQ(LoggingWindows(), 0);

    // Scoped, so the global mode is restored even when an ASSERT leaves the test early.
    TScopedValue designing(DesignTimeMode, true);
    TZorvaneCompositeNode* code = material.FragmentShaderNode()->SourceCode();
    // Append takes ownership of the node; the raw pointer is kept only to name it to Remove later.
    const TZorvaneNodeEntity* broken = code->Append(std::make_unique<TBrokenNode>(material.FragmentShaderNode()));
    material.UpdateShaderProgram();
    TLogCapture log;
    // Two draws, one window: the second draw tries nothing.
    EXPECT_EQ(Draw(*context, source), 0xFF000000u);
    EXPECT_EQ(Draw(*context, source), 0xFF000000u);
    EXPECT_TRUE(material.ErrorOnBuildingShader());
    EXPECT_EQ(LoggingWindows(), 1);
    TLoggingForm* window = TLoggingForm::SharedForm();
    ASSERT_NE(window, nullptr);
    // The source's name, then its class name in brackets.
    const std::string caption = "Glass (TZorvaneDefaultMaterialSource) - failed to compile shader ...";
    EXPECT_EQ(window->Caption(), caption);
    EXPECT_NE(window->Memo()->Text().find("error"), std::string::npos) << window->Memo()->Text();
    EXPECT_TRUE(window->Visible());
    // Without a native window the title check is skipped, not failed.
    if (platform::TNativeWindow* native = window->Handle()->Window()) {
        std::string title;
        EXPECT_TRUE(zvtest::WindowTitle(native->Handle(), title));
        EXPECT_EQ(title, caption);
    }

    // The change that mends the program draws again.
    code->Remove(broken);
    material.UpdateShaderProgram();
    EXPECT_EQ(Draw(*context, source), drawn);
    EXPECT_FALSE(material.ErrorOnBuildingShader());
    // A successful rebuild neither closes the window nor opens another.
    EXPECT_EQ(LoggingWindows(), 1);
}

} // namespace
