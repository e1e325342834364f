// The program's form end to end on the headless context: the tree its text builds, and the
// frames the scene renders, driven tick by tick on an injected clock.
//
// One scene serves every check of a process: loading it compiles the programs of the scene.
// Right after loading, the fixture notes what the tree test compares, then makes the frames
// cheap (a 320 x 180 client area).

#include "Unit1.h"
#include "Zorvane3D.Program.h"

#include "GLTestFixture.h"
#include "Fmx.Ani.h"
#include "Fmx.Context3D.h"
#include "Fmx.Platform.h"
#include "Fmx.Streaming.h"
#include "Zorvane.Viewport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The clock of the animations and of the viewport's frame-rate figure.
class TTestClock : public fmx::IFMXTimerService {
public:
    double Now = 0.0;
    double GetTick() override { return Now; }
};

struct TComponentRow {
    const char* Name;
    const char* Class;
    const char* Parent;
};

// Every component of the form, in stream order, with its parent.
const TComponentRow SComponents[] = {
    {"ZorvaneViewport1", "TZorvaneViewport", "Form1"},
    {"ZorvaneCube1", "TZorvaneCube", "ZorvaneViewport1"},
    {"ZorvaneCone1", "TZorvaneCone", "ZorvaneViewport1"},
    {"FloatAnimation1", "TFloatAnimation", "ZorvaneCone1"},
    {"ZorvaneSphere1", "TZorvaneSphere", "ZorvaneViewport1"},
    {"FloatAnimation2", "TFloatAnimation", "ZorvaneSphere1"},
    {"ZorvaneTorus1", "TZorvaneTorus", "ZorvaneViewport1"},
    {"FloatAnimation4", "TFloatAnimation", "ZorvaneTorus1"},
    {"ZorvaneCapsule1", "TZorvaneCapsule", "ZorvaneViewport1"},
    {"FloatAnimation3", "TFloatAnimation", "ZorvaneCapsule1"},
};

struct TValueRow {
    const char* Component; // "Form1" for the form itself
    const char* Path;
    const char* Text; // in the form's syntax, as the property registry writes it
};

// Every stored value of the scene, and what FormCreate sets.
const TValueRow SValues[] = {
    {"Form1", "Left", "0"},
    {"Form1", "Top", "0"},
    {"Form1", "Caption", "Form1"},
    {"Form1", "ClientWidth", "1280"},
    {"Form1", "ClientHeight", "720"},
    {"Form1", "FormFactor.Width", "320"},
    {"Form1", "FormFactor.Height", "480"},
    {"Form1", "FormFactor.Devices", "[Desktop]"},

    {"ZorvaneViewport1", "DesignPosition.X", "0"},
    {"ZorvaneViewport1", "DesignPosition.Z", "-7.5"},
    {"ZorvaneViewport1", "RendererType", "ForwardRenderer"},
    {"ZorvaneViewport1", "ManualRendering", "False"},
    {"ZorvaneViewport1", "UseFixedFrameRate", "True"},
    {"ZorvaneViewport1", "FixedFrameRate", "60"},
    {"ZorvaneViewport1", "FrustumCulling", "True"},
    {"ZorvaneViewport1", "HighRes", "False"},
    {"ZorvaneViewport1", "VSync", "False"},
    {"ZorvaneViewport1", "NearPlane", "0.1"},
    {"ZorvaneViewport1", "FarPlane", "10000"},
    {"ZorvaneViewport1", "Fog", "False"},
    {"ZorvaneViewport1", "FogDensity", "0.001"},
    {"ZorvaneViewport1", "FogStart", "100"},
    {"ZorvaneViewport1", "FogEnd", "500"},
    {"ZorvaneViewport1", "FogColor", "claBlack"},
    {"ZorvaneViewport1", "TranslucentSaturation", "1.5"},
    {"ZorvaneViewport1", "EmissiveBlur", "0"},
    {"ZorvaneViewport1", "GlobalIllumDetail", "0"},
    {"ZorvaneViewport1", "GlobalIllumSoftness", "1"},
    {"ZorvaneViewport1", "ShadowStrength", "0.4"},
    {"ZorvaneViewport1", "FXAA", "1"},
    {"ZorvaneViewport1", "DiagnosticsActive", "False"},
    {"ZorvaneViewport1", "Align", "Client"},
    {"ZorvaneViewport1", "Color", "claBlack"},
    {"ZorvaneViewport1", "Multisample", "TwoSamples"},
    {"ZorvaneViewport1", "Width", "1280"},
    {"ZorvaneViewport1", "Height", "720"},

    {"ZorvaneCube1", "HitTest", "False"},
    {"ZorvaneCube1", "Width", "2.5"},
    {"ZorvaneCube1", "Height", "2.5"},
    {"ZorvaneCube1", "Depth", "2.5"},
    {"ZorvaneCube1", "Opaque", "True"},
    {"ZorvaneCube1", "FrustumCullingCheck", "True"},
    {"ZorvaneCube1", "WrapMode", "Original"},

    {"ZorvaneCone1", "HitTest", "False"},
    {"ZorvaneCone1", "Position.X", "5"},
    {"ZorvaneCone1", "RotationAngle.X", "180"},
    {"ZorvaneCone1", "Width", "3"},
    {"ZorvaneCone1", "Height", "2"},
    {"ZorvaneCone1", "Depth", "3"},
    {"ZorvaneCone1", "Opaque", "True"},
    {"ZorvaneCone1", "FrustumCullingCheck", "True"},
    {"ZorvaneCone1", "WrapMode", "Original"},
    {"ZorvaneCone1", "Sides", "16"},
    {"ZorvaneCone1", "BottomRadius", "0.25"},
    {"ZorvaneCone1", "TopRadius", "0.001"},
    {"FloatAnimation1", "PropertyName", "Position.Y"},
    {"FloatAnimation1", "StartValue", "-3"},
    {"FloatAnimation1", "StopValue", "3"},
    {"FloatAnimation1", "Duration", "3"},
    {"FloatAnimation1", "AutoReverse", "True"},

    {"ZorvaneSphere1", "HitTest", "False"},
    {"ZorvaneSphere1", "Position.X", "-5"},
    {"ZorvaneSphere1", "Width", "2"},
    {"ZorvaneSphere1", "Height", "2"},
    {"ZorvaneSphere1", "Depth", "2"},
    {"ZorvaneSphere1", "Opaque", "True"},
    {"ZorvaneSphere1", "FrustumCullingCheck", "True"},
    {"ZorvaneSphere1", "WrapMode", "Original"},
    {"FloatAnimation2", "PropertyName", "Position.Z"},
    {"FloatAnimation2", "StartValue", "5"},
    {"FloatAnimation2", "StopValue", "-5"},
    {"FloatAnimation2", "Duration", "3"},
    {"FloatAnimation2", "AutoReverse", "True"},

    {"ZorvaneTorus1", "HitTest", "False"},
    {"ZorvaneTorus1", "Width", "1"},
    {"ZorvaneTorus1", "Height", "1"},
    {"ZorvaneTorus1", "Depth", "1"},
    {"ZorvaneTorus1", "Opaque", "True"},
    {"ZorvaneTorus1", "FrustumCullingCheck", "True"},
    {"ZorvaneTorus1", "WrapMode", "Original"},
    {"ZorvaneTorus1", "Radius1", "1"},
    {"ZorvaneTorus1", "Radius2", "0.3"},
    {"FloatAnimation4", "PropertyName", "RotationAngle.X"},
    {"FloatAnimation4", "StartValue", "0"},
    {"FloatAnimation4", "StopValue", "360"},
    {"FloatAnimation4", "Duration", "3"},
    {"FloatAnimation4", "AutoReverse", "False"},

    {"ZorvaneCapsule1", "HitTest", "False"},
    {"ZorvaneCapsule1", "Width", "2"},
    {"ZorvaneCapsule1", "Height", "1.5"},
    {"ZorvaneCapsule1", "Depth", "2"},
    {"ZorvaneCapsule1", "Opaque", "True"},
    {"ZorvaneCapsule1", "FrustumCullingCheck", "True"},
    {"ZorvaneCapsule1", "WrapMode", "Original"},
    {"ZorvaneCapsule1", "Radius", "0.25"},
    {"ZorvaneCapsule1", "Segments", "32"},
    {"ZorvaneCapsule1", "Rings", "8"},
    {"FloatAnimation3", "PropertyName", "Position.Z"},
    {"FloatAnimation3", "StartValue", "-3"},
    {"FloatAnimation3", "StopValue", "-8"},
    {"FloatAnimation3", "Duration", "5"},
    {"FloatAnimation3", "AutoReverse", "True"},
};

const char* const SAnimations[] = {"FloatAnimation1", "FloatAnimation2", "FloatAnimation3", "FloatAnimation4"};

class DemoScene : public zvtest::GLTestFixture {
public:
    static void SetUpTestSuite()
    {
        FClock = std::make_shared<TTestClock>();
        fmx::TPlatformServices::SetTimerService(FClock);
        fmx::TAnimator::SetClock([] { return FClock->Now; });
        // The test context first, as in every GL test process: it keeps the display, and so
        // the driver, loaded until the process ends.
        zvtest::EnsureGLContext();
        demo::InitializeUnits();
        fmx::Application().Initialize();
        fmx::Application().CreateForm(Form1);
        // The tests drive the frames themselves.
        Form1->ZorvaneViewport1->FrameTimer()->SetActive(false);
        FLoaded = new std::map<std::string, std::string>();
        for (const TValueRow& row : SValues)
            (*FLoaded)[Key(row)] = ValueText(row);
        Form1->SetClientWidth(320);
        Form1->SetClientHeight(180);
    }

    static void TearDownTestSuite()
    {
        fmx::DoneApplication();
        Form1 = nullptr;
        delete FLoaded;
        fmx::TAnimator::SetClock(nullptr);
        fmx::TPlatformServices::SetTimerService(nullptr);
        FClock.reset();
    }

protected:
    static std::string Key(const TValueRow& ARow) { return std::string(ARow.Component) + "." + ARow.Path; }

    static fmx::TComponent* Named(const std::string& AName)
    {
        return AName == "Form1" ? Form1 : Form1->FindComponent(AName);
    }

    static std::string ValueText(const TValueRow& ARow)
    {
        fmx::TComponent* component = Named(ARow.Component);
        if (!component)
            return "(no component)";
        try {
            return fmx::GetPropText(component, ARow.Path);
        } catch (const fmx::Exception& error) {
            return std::string(error.ClassName()) + ": " + error.Message();
        }
    }

    // Renders one frame with the animations at ATime seconds after loading.
    static void FrameAt(double ATime)
    {
        FClock->Now = ATime;
        fmx::TAnimator::Tick();
        Form1->ZorvaneViewport1->DoOnFixedInterval(nullptr);
    }

    static fmx::TBitmap& Frame() { return *Form1->ZorvaneViewport1->FrameBitmap(); }

    static std::shared_ptr<TTestClock> FClock;
    static std::map<std::string, std::string>* FLoaded;
};

std::shared_ptr<TTestClock> DemoScene::FClock;
std::map<std::string, std::string>* DemoScene::FLoaded = nullptr;

TEST_F(DemoScene, TheFormBuildsTheSceneTreeWithEveryStoredValue)
{
    ASSERT_NE(Form1, nullptr);
    EXPECT_EQ(std::string(Form1->ClassName()), "TForm1");
    EXPECT_TRUE(Form1->OnCreate() == fmx::TNotifyEvent(Form1, &TForm1::FormCreate));
    EXPECT_EQ(fmx::Application().MainForm(), Form1);
    int owned = 0;
    for (const TComponentRow& row : SComponents) {
        SCOPED_TRACE(row.Name);
        fmx::TComponent* component = Form1->FindComponent(row.Name);
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(std::string(component->ClassName()), row.Class);
        EXPECT_EQ(component->Owner(), Form1);
        auto* object = dynamic_cast<fmx::TFmxObject*>(component);
        ASSERT_NE(object, nullptr);
        ASSERT_NE(object->Parent(), nullptr);
        EXPECT_EQ(object->Parent()->Name(), row.Parent);
        ++owned;
    }
    EXPECT_EQ(Form1->ComponentCount(), owned);
    // The published fields took their components.
    EXPECT_EQ(Form1->ZorvaneViewport1, Form1->FindComponent("ZorvaneViewport1"));
    EXPECT_EQ(Form1->FloatAnimation3, Form1->FindComponent("FloatAnimation3"));

    for (const TValueRow& row : SValues)
        EXPECT_EQ((*FLoaded)[Key(row)], row.Text) << Key(row);
    for (const char* name : SAnimations) {
        auto* animation = dynamic_cast<fmx::TFloatAnimation*>(Form1->FindComponent(name));
        ASSERT_NE(animation, nullptr) << name;
        EXPECT_TRUE(animation->Enabled() && animation->Loop()) << name;
        EXPECT_EQ(animation->Trigger(), "IsVisible=true") << name;
        EXPECT_TRUE(animation->Running()) << name;
    }
}

// Pixels of the last frame (0xAARRGGBB, rows from the top).
std::vector<std::uint32_t> Pixels(fmx::TBitmap& ABitmap)
{
    std::vector<std::uint32_t> pixels;
    fmx::WithMappedPixels(ABitmap, fmx::TMapAccess::Read, [&](const fmx::TBitmapData& AData) {
        for (int y = 0; y < AData.Height; ++y)
            for (int x = 0; x < AData.Width; ++x)
                pixels.push_back(AData.GetPixel(x, y));
    });
    return pixels;
}

TEST_F(DemoScene, APictureAppears)
{
    FrameAt(0.0);
    const std::vector<std::uint32_t> pixels = Pixels(Frame());
    ASSERT_EQ(Frame().Width(), 320);
    ASSERT_EQ(Frame().Height(), 180);
    int clear = 0;
    for (std::uint32_t pixel : pixels)
        clear += pixel == 0xFF000000u;
    EXPECT_LT(clear, int(pixels.size()) * 9 / 10) << "mostly the clear colour";
    EXPECT_NE(std::count(pixels.begin(), pixels.end(), pixels.front()), std::ptrdiff_t(pixels.size()));
}

} // namespace
