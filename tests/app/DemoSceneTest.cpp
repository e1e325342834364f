// The program's form end to end on the headless context: the tree its text builds, and the
// frames the scene renders, driven tick by tick on an injected clock.
//
// One scene serves every check of a process: loading it compiles the programs of the scene.
// Right after loading, the fixture notes what the tree test compares, then makes the frames
// cheap (a 320 x 180 client area, cube-map faces of 128 x 128).

#include "Unit1.h"
#include "Zorvane3D.Program.h"

#include "CubeMapTexels.h"
#include "GLTestFixture.h"
#include "Fmx.Ani.h"
#include "Fmx.Context3D.h"
#include "Fmx.Platform.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Streaming.h"
#include "Zorvane.Capsule.h"
#include "Zorvane.Cone.h"
#include "Zorvane.Context.h"
#include "Zorvane.Controller.Passes.Environment.h"
#include "Zorvane.Cube.h"
#include "Zorvane.Light.h"
#include "Zorvane.Material.Blinn.h"
#include "Zorvane.SkyBox.h"
#include "Zorvane.Sphere.h"
#include "Zorvane.Torus.h"
#include "Zorvane.Viewport.h"

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <ostream>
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
    {"ZorvaneBlinnMaterialSource1", "TZorvaneBlinnMaterialSource", "ZorvaneCube1"},
    // FormCreate moved the light under the design camera.
    {"ZorvaneLight1", "TZorvaneLight", "DesignCamera"},
    {"ZorvaneSkyBox1", "TZorvaneSkyBox", "ZorvaneViewport1"},
    {"ZorvaneCone1", "TZorvaneCone", "ZorvaneViewport1"},
    {"ZorvaneBlinnMaterialSource2", "TZorvaneBlinnMaterialSource", "ZorvaneCone1"},
    {"FloatAnimation1", "TFloatAnimation", "ZorvaneCone1"},
    {"ZorvaneSphere1", "TZorvaneSphere", "ZorvaneViewport1"},
    {"ZorvanePhongMaterialSource1", "TZorvanePhongMaterialSource", "ZorvaneSphere1"},
    {"FloatAnimation2", "TFloatAnimation", "ZorvaneSphere1"},
    {"ZorvaneTorus1", "TZorvaneTorus", "ZorvaneViewport1"},
    {"ZorvaneLambertMaterialSource1", "TZorvaneLambertMaterialSource", "ZorvaneTorus1"},
    {"FloatAnimation4", "TFloatAnimation", "ZorvaneTorus1"},
    {"ZorvaneCapsule1", "TZorvaneCapsule", "ZorvaneViewport1"},
    {"ZorvaneRimLightingMaterialSource1", "TZorvaneRimLightingMaterialSource", "ZorvaneCapsule1"},
    {"FloatAnimation3", "TFloatAnimation", "ZorvaneCapsule1"},
    {"ZorvaneRenderPassEnvironment1", "TZorvaneRenderPassEnvironment", "Form1"},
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
    {"ZorvaneCube1", "MaterialSource", "ZorvaneBlinnMaterialSource1"},

    {"ZorvaneLight1", "Color", "claWhite"},
    {"ZorvaneLight1", "LightType", "Point"},
    {"ZorvaneLight1", "SpotCutOff", "180"},
    {"ZorvaneLight1", "RotationAngle.X", "315"},
    {"ZorvaneLight1", "Width", "1"},
    {"ZorvaneLight1", "Height", "1"},
    {"ZorvaneLight1", "Depth", "1"},
    {"ZorvaneLight1", "Intensity", "1"},
    {"ZorvaneLight1", "ConstantAttenuation", "1"},
    {"ZorvaneLight1", "ScatteringIntensity", "0.1"},
    {"ZorvaneLight1", "ScatteringExposure", "0.0034"},
    {"ZorvaneLight1", "ScatteringDecay", "1"},
    {"ZorvaneLight1", "ScatteringDensity", "0.84"},

    {"ZorvaneSkyBox1", "HitTest", "False"},
    {"ZorvaneSkyBox1", "Scale.Y", "-1"},
    {"ZorvaneSkyBox1", "Width", "500"},
    {"ZorvaneSkyBox1", "Height", "500"},
    {"ZorvaneSkyBox1", "Depth", "500"},
    {"ZorvaneSkyBox1", "Opaque", "True"},
    {"ZorvaneSkyBox1", "FrustumCullingCheck", "False"},
    {"ZorvaneSkyBox1", "WrapMode", "Original"},
    {"ZorvaneSkyBox1", "Mode", "ProceduralSkyBox"},
    {"ZorvaneSkyBox1", "AllowFog", "True"},
    {"ZorvaneSkyBox1", "CrescentMoon", "0.03"},
    {"ZorvaneSkyBox1", "Crescent", "True"},
    {"ZorvaneSkyBox1", "CrescentOfsX", "-0.5"},
    {"ZorvaneSkyBox1", "MoonSurface", "0.5"},
    {"ZorvaneSkyBox1", "DepolarizationFactor", "0.01"},
    {"ZorvaneSkyBox1", "Diffuse", "claWhite"},
    {"ZorvaneSkyBox1", "Emissive", "$003333FF"},
    {"ZorvaneSkyBox1", "Luminance", "1.1735"},
    {"ZorvaneSkyBox1", "MieCoefficient", "0.0191"},
    {"ZorvaneSkyBox1", "MieDirectionalG", "0.793"},
    {"ZorvaneSkyBox1", "MieV", "4.042"},
    {"ZorvaneSkyBox1", "MieZenithLength", "1600"},
    {"ZorvaneSkyBox1", "MieKCoefficientX", "0.686"},
    {"ZorvaneSkyBox1", "MieKCoefficientY", "0.678"},
    {"ZorvaneSkyBox1", "MieKCoefficientZ", "0.666"},
    {"ZorvaneSkyBox1", "MieKCoefficientW", "1"},
    {"ZorvaneSkyBox1", "PrimariesA", "4.5e-07"},
    {"ZorvaneSkyBox1", "PrimariesB", "5.5e-07"},
    {"ZorvaneSkyBox1", "PrimariesC", "6.8e-07"},
    {"ZorvaneSkyBox1", "NumMolecules", "2.542e+25"},
    {"ZorvaneSkyBox1", "Rayleigh", "6.77"},
    {"ZorvaneSkyBox1", "RayleighZenithLength", "1425"},
    {"ZorvaneSkyBox1", "RefractiveIndex", "1.000633"},
    {"ZorvaneSkyBox1", "SunAngularDiameterDegrees", "0.1"},
    {"ZorvaneSkyBox1", "SunIntensityFactor", "2069"},
    {"ZorvaneSkyBox1", "SunIntensityFalloffSteepness", "2.26"},
    {"ZorvaneSkyBox1", "TonemapWeighting", "10"},
    {"ZorvaneSkyBox1", "Turbidity", "4.75"},
    {"ZorvaneSkyBox1", "Inclination", "0.4"},
    {"ZorvaneSkyBox1", "Azimuth", "0.22"},
    {"ZorvaneSkyBox1", "StarsEnabled", "True"},
    {"ZorvaneSkyBox1", "StarDensity", "100"},
    {"ZorvaneSkyBox1", "StarProbe", "0.9"},
    {"ZorvaneSkyBox1", "StarSize", "3"},
    {"ZorvaneSkyBox1", "StarSpark", "0.2"},
    {"ZorvaneSkyBox1", "StarBrightness", "3"},
    {"ZorvaneSkyBox1", "StarColor", "claWhite"},
    {"ZorvaneSkyBox1", "CloudsEnabled", "True"},
    {"ZorvaneSkyBox1", "CloudColor", "claWhite"},
    {"ZorvaneSkyBox1", "CloudIterations", "4"},
    {"ZorvaneSkyBox1", "CloudFrequency", "0.02"},
    {"ZorvaneSkyBox1", "CloudAmplitude", "4"},

    {"ZorvaneCone1", "HitTest", "False"},
    {"ZorvaneCone1", "Position.X", "5"},
    {"ZorvaneCone1", "RotationAngle.X", "180"},
    {"ZorvaneCone1", "Width", "3"},
    {"ZorvaneCone1", "Height", "2"},
    {"ZorvaneCone1", "Depth", "3"},
    {"ZorvaneCone1", "Opaque", "True"},
    {"ZorvaneCone1", "FrustumCullingCheck", "True"},
    {"ZorvaneCone1", "WrapMode", "Original"},
    {"ZorvaneCone1", "MaterialSource", "ZorvaneBlinnMaterialSource2"},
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
    {"ZorvaneSphere1", "MaterialSource", "ZorvanePhongMaterialSource1"},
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
    {"ZorvaneTorus1", "MaterialSource", "ZorvaneLambertMaterialSource1"},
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
    {"ZorvaneCapsule1", "MaterialSource", "ZorvaneRimLightingMaterialSource1"},
    {"ZorvaneCapsule1", "Radius", "0.25"},
    {"ZorvaneCapsule1", "Segments", "32"},
    {"ZorvaneCapsule1", "Rings", "8"},
    {"FloatAnimation3", "PropertyName", "Position.Z"},
    {"FloatAnimation3", "StartValue", "-3"},
    {"FloatAnimation3", "StopValue", "-8"},
    {"FloatAnimation3", "Duration", "5"},
    {"FloatAnimation3", "AutoReverse", "True"},

    {"ZorvaneBlinnMaterialSource1", "ShadingModel", "smBlinnPhong"},
    {"ZorvaneBlinnMaterialSource1", "Color", "claWhite"},
    {"ZorvaneBlinnMaterialSource1", "Diffuse", "claWhite"},
    {"ZorvaneBlinnMaterialSource1", "Shininess", "50"},
    {"ZorvaneBlinnMaterialSource1", "Environment", "True"},
    {"ZorvaneBlinnMaterialSource1", "EnvironmentPass", "ZorvaneRenderPassEnvironment1"},
    {"ZorvaneBlinnMaterialSource1", "ReflectionPower", "1"},
    {"ZorvaneBlinnMaterialSource2", "ShadingModel", "smBlinnPhong"},
    {"ZorvaneBlinnMaterialSource2", "Color", "claTomato"},
    {"ZorvaneBlinnMaterialSource2", "Diffuse", "claTomato"},
    {"ZorvaneBlinnMaterialSource2", "Shininess", "50"},
    {"ZorvaneBlinnMaterialSource2", "Environment", "False"},
    {"ZorvanePhongMaterialSource1", "ShadingModel", "smPhong"},
    {"ZorvanePhongMaterialSource1", "Color", "claSlateblue"},
    {"ZorvanePhongMaterialSource1", "Diffuse", "claSlateblue"},
    {"ZorvanePhongMaterialSource1", "Shininess", "50"},
    {"ZorvanePhongMaterialSource1", "Environment", "False"},
    {"ZorvaneLambertMaterialSource1", "ShadingModel", "smLambert"},
    {"ZorvaneLambertMaterialSource1", "Color", "claSeagreen"},
    {"ZorvaneLambertMaterialSource1", "Diffuse", "claSeagreen"},
    {"ZorvaneLambertMaterialSource1", "Shininess", "32"},
    {"ZorvaneLambertMaterialSource1", "Environment", "False"},
    {"ZorvaneRimLightingMaterialSource1", "ShadingModel", "smBlinnPhong"},
    {"ZorvaneRimLightingMaterialSource1", "Color", "claDeeppink"},
    {"ZorvaneRimLightingMaterialSource1", "Diffuse", "claDeeppink"},
    {"ZorvaneRimLightingMaterialSource1", "Shininess", "32"},
    {"ZorvaneRimLightingMaterialSource1", "Environment", "False"},
    {"ZorvaneRimLightingMaterialSource1", "Rim", "0.1"},
    {"ZorvaneRimLightingMaterialSource1", "RimColor", "claCornflowerblue"},

    // The stream stores Enabled False, IsDynamic False and 128 x 128; FormCreate makes the pass
    // enabled, dynamic and 512 x 512.
    {"ZorvaneRenderPassEnvironment1", "Enabled", "True"},
    {"ZorvaneRenderPassEnvironment1", "Id", "ZorvaneRenderPassEnvironment1"},
    {"ZorvaneRenderPassEnvironment1", "_Type", "Pre"},
    {"ZorvaneRenderPassEnvironment1", "Method", "RenderListToFBO"},
    {"ZorvaneRenderPassEnvironment1", "RenderProc", "DefaultRendering"},
    {"ZorvaneRenderPassEnvironment1", "Iterations", "6"},
    {"ZorvaneRenderPassEnvironment1", "ViewportWidth", "512"},
    {"ZorvaneRenderPassEnvironment1", "ViewportHeight", "512"},
    {"ZorvaneRenderPassEnvironment1", "OverwriteViewportSize", "True"},
    {"ZorvaneRenderPassEnvironment1", "ScaleViewportSize", "False"},
    {"ZorvaneRenderPassEnvironment1", "ViewportScale", "1"},
    {"ZorvaneRenderPassEnvironment1", "OverwriteColor", "False"},
    {"ZorvaneRenderPassEnvironment1", "BackgroundColor", "claNull"},
    {"ZorvaneRenderPassEnvironment1", "IsDynamic", "True"},
    {"ZorvaneRenderPassEnvironment1", "UseEmbeddedLight", "False"},
};

// What every one of the five material sources stores besides its own values above.
const char* const SSources[] = {"ZorvaneBlinnMaterialSource1", "ZorvaneBlinnMaterialSource2",
                                "ZorvanePhongMaterialSource1", "ZorvaneLambertMaterialSource1",
                                "ZorvaneRimLightingMaterialSource1"};
const TValueRow SSourceValues[] = {
    {"", "ShadingIntensity", "1"},
    {"", "Brightness", "1"},
    {"", "MeasureTime", "False"},
    {"", "Emissive", "claBlack"},
    {"", "Ambient", "claGray"},
    {"", "Specular", "$FFBFBFBF"},
    {"", "ClippingColor", "claNull"},
    {"", "NormalIntensity", "1"},
    {"", "InverseNormalMapping", "False"},
    {"", "ParallaxLevels", "16"},
    {"", "MetallicBias", "0.25"},
    {"", "RoughnessBias", "0.75"},
    {"", "AOBias", "1"},
    {"", "NearLimit", "0.1"},
    {"", "FarLimit", "10000"},
    {"", "Shadows", "False"},
    {"", "ShadowMethod", "ShadowMapping"},
    {"", "Reflections", "False"},
    {"", "Refractions", "False"},
    {"", "VertexShader", "void VertexShader(inout TLocals DATA){\n\n}\n"},
    {"", "SurfaceShader", "void SurfaceShader(inout TLocals DATA){\n\n}\n"},
    {"", "Bitmaps.DeclareAsArray", "False"},
    {"", "UseLighting", "True"},
    {"", "UseSpecular", "True"},
    {"", "UseTexturing", "True"},
    {"", "UseTexture0", "False"},
    {"", "UseVertexColor", "False"},
    {"", "UseColorClipping", "False"},
};

// Every value the tree test compares.
std::vector<TValueRow> AllValues()
{
    std::vector<TValueRow> rows(std::begin(SValues), std::end(SValues));
    for (const char* source : SSources)
        for (TValueRow row : SSourceValues) {
            row.Component = source;
            rows.push_back(row);
        }
    return rows;
}

const char* const SAnimations[] = {"FloatAnimation1", "FloatAnimation2", "FloatAnimation3", "FloatAnimation4"};

class DemoSceneGLTest : public zvtest::GLTestFixture {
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
        // The tests drive the frames themselves. The first paint starts the frame timer, so its
        // ticks are made to do nothing: a tick waiting when a frame processes the pending
        // messages would render a frame of its own.
        Form1->ZorvaneViewport1->FrameTimer()->SetOnTimer([](zorvane::TZorvaneTimer*) {});
        FLoaded = new std::map<std::string, std::string>();
        for (const TValueRow& row : AllValues())
            (*FLoaded)[Key(row)] = ValueText(row);
        auto* context = dynamic_cast<zorvane::TZorvaneContext*>(Form1->ZorvaneViewport1->Context());
        FRegisteredAtLoad = context && context->RenderPasses()->ContainsKey("ZorvaneRenderPassEnvironment1");
        Form1->SetClientWidth(320);
        Form1->SetClientHeight(180);
        Form1->ZorvaneRenderPassEnvironment1->SetMapSize(128);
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
            // References read as the name of what they point to, lines as one text.
            if (const fmx::TPropInfo* info = fmx::GetPropInfo(component, ARow.Path)) {
                const fmx::TValue value = info->GetValue(component);
                if (value.IsObject())
                    if (auto* target = dynamic_cast<fmx::TComponent*>(value.AsObject()))
                        return target->Name();
                std::vector<std::string> lines;
                if (value.TryAsType(lines)) {
                    std::string text;
                    for (const std::string& line : lines)
                        text += line + "\n";
                    return text;
                }
            }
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
    static bool FRegisteredAtLoad;
};

std::shared_ptr<TTestClock> DemoSceneGLTest::FClock;
std::map<std::string, std::string>* DemoSceneGLTest::FLoaded = nullptr;
bool DemoSceneGLTest::FRegisteredAtLoad = false;

TEST_F(DemoSceneGLTest, TheFormBuildsTheSceneTreeWithEveryStoredValue)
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

    for (const TValueRow& row : AllValues())
        EXPECT_EQ((*FLoaded)[Key(row)], row.Text) << Key(row);

    // What loading and FormCreate wired: the light stays the viewport's one light under the
    // design camera, the pass ignores the cube and is registered in the main context under
    // its id, and the rendering list holds the sky box first.
    zorvane::TZorvaneViewport& viewport = *Form1->ZorvaneViewport1;
    EXPECT_EQ(viewport.Lights(), std::vector<fmx::TLight*>{Form1->ZorvaneLight1});
    EXPECT_TRUE(Form1->ZorvaneRenderPassEnvironment1->IgnoredControls()->Contains(Form1->ZorvaneCube1));
    EXPECT_EQ(viewport.RenderPasses(), std::vector<fmx::TComponent*>{Form1->ZorvaneRenderPassEnvironment1});
    EXPECT_EQ(Form1->ZorvaneRenderPassEnvironment1->Viewport(), &viewport);
    EXPECT_EQ(Form1->ZorvaneRenderPassEnvironment1->Target(), Form1->ZorvaneCube1);
    EXPECT_TRUE(FRegisteredAtLoad);
    viewport.UpdateRenderingList();
    const std::vector<fmx::TControl3D*> list = {Form1->ZorvaneSkyBox1,      viewport.GetDesignCameraController(),
                                                viewport.GetDesignCamera(), Form1->ZorvaneLight1,
                                                Form1->ZorvaneCube1,        Form1->ZorvaneCone1,
                                                Form1->ZorvaneSphere1,      Form1->ZorvaneTorus1,
                                                Form1->ZorvaneCapsule1};
    EXPECT_EQ(viewport.RenderingList(), list);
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

TEST_F(DemoSceneGLTest, APictureAppears)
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

// The mean colour of the square of side 2 * ARadius + 1 around a point of the frame.
struct TMean {
    int R = 0, G = 0, B = 0;
};

TMean Mean(fmx::TBitmap& ABitmap, fmx::TPointF AAt, int ARadius)
{
    TMean mean;
    int count = 0;
    fmx::WithMappedPixels(ABitmap, fmx::TMapAccess::Read, [&](const fmx::TBitmapData& AData) {
        const int cx = int(AAt.X), cy = int(AAt.Y);
        for (int y = std::max(cy - ARadius, 0); y <= std::min(cy + ARadius, AData.Height - 1); ++y)
            for (int x = std::max(cx - ARadius, 0); x <= std::min(cx + ARadius, AData.Width - 1); ++x) {
                const std::uint32_t pixel = AData.GetPixel(x, y);
                mean.R += int(pixel >> 16 & 0xFF);
                mean.G += int(pixel >> 8 & 0xFF);
                mean.B += int(pixel & 0xFF);
                ++count;
            }
    });
    if (count) {
        mean.R /= count;
        mean.G /= count;
        mean.B /= count;
    }
    return mean;
}

std::ostream& operator<<(std::ostream& AOut, const TMean& AMean)
{
    return AOut << "(" << AMean.R << ", " << AMean.G << ", " << AMean.B << ")";
}

// The hues of the objects' materials, lit or in shade, against the grey and blue of the sky.
bool Tomato(const TMean& C)
{
    return C.R > C.G + 60 && C.R > C.B + 60;
}
bool SlateBlue(const TMean& C)
{
    return C.B > C.R + 40 && C.B > C.G + 40;
}
bool DeepPink(const TMean& C)
{
    return C.R > C.G + 60 && C.B > C.G + 20;
}
bool SeaGreen(const TMean& C)
{
    return C.G > C.R + 25 && C.G > C.B + 5;
}
// The sphere's side turned away from the light.
bool ShadedBlue(const TMean& C)
{
    return C.B > 2 * std::max(C.R, C.G) && C.B > C.R + 10 && C.B > C.G + 10;
}

// Where a point of the world lands in the frame, seen through the view camera.
fmx::TPointF OnScreen(const fmx::TPoint3D& APoint)
{
    return Form1->ZorvaneViewport1->Context()->WorldToScreen(fmx::TProjection::Camera, APoint);
}

TEST_F(DemoSceneGLTest, TheSkyFillsWhatNoObjectReachesAndGoesWithTheSkyBox)
{
    // The top corners: far above every object's path at any time.
    const fmx::TPointF corners[] = {{8, 8}, {311, 8}, {8, 171}, {311, 171}};
    FrameAt(0.5);
    TMean shown[4];
    for (int i = 0; i < 4; ++i) {
        shown[i] = Mean(Frame(), corners[i], 6);
        EXPECT_GT(shown[i].R + shown[i].G + shown[i].B, 60) << "corner " << i << " " << shown[i];
    }
    Form1->ZorvaneSkyBox1->SetVisible(false);
    FrameAt(0.5);
    Form1->ZorvaneSkyBox1->SetVisible(true);
    for (int i = 0; i < 4; ++i) {
        const TMean hidden = Mean(Frame(), corners[i], 6);
        EXPECT_EQ(hidden.R + hidden.G + hidden.B, 0) << "corner " << i << " " << hidden;
    }
}

struct TMotion {
    const char* Object;
    const char* Property;
    double TimeA, ValueA, TimeB, ValueB;
    bool (*Hue)(const TMean&);
};

// Each animation at two moments: where its object is then, and that the object's colour is
// where it is and has gone from where it was.
const TMotion SMotions[] = {
    {"ZorvaneCone1", "Position.Y", 0.0, -3, 3.0, 3, Tomato},
    {"ZorvaneSphere1", "Position.Z", 0.0, 5, 3.0, -5, SlateBlue},
    {"ZorvaneCapsule1", "Position.Z", 0.0, -3, 5.0, -8, DeepPink},
    // Back the same way after the turn.
    {"ZorvaneSphere1", "Position.Z", 4.5, 0, 6.0, 5, SlateBlue},
};

TEST_F(DemoSceneGLTest, TheObjectsMoveAsTheirAnimationsSay)
{
    for (const TMotion& motion : SMotions) {
        SCOPED_TRACE(std::string(motion.Object) + "." + motion.Property);
        auto* object = dynamic_cast<fmx::TControl3D*>(Form1->FindComponent(motion.Object));
        ASSERT_NE(object, nullptr);
        FrameAt(motion.TimeA);
        EXPECT_NEAR(std::stod(fmx::GetPropText(object, motion.Property)), motion.ValueA, 1e-3);
        const fmx::TPointF a = OnScreen(object->AbsolutePosition());
        const TMean atA = Mean(Frame(), a, 1);
        FrameAt(motion.TimeB);
        EXPECT_NEAR(std::stod(fmx::GetPropText(object, motion.Property)), motion.ValueB, 1e-3);
        const fmx::TPointF b = OnScreen(object->AbsolutePosition());
        const TMean atB = Mean(Frame(), b, 1), leftA = Mean(Frame(), a, 1);
        EXPECT_GT(std::hypot(a.X - b.X, a.Y - b.Y), 8.0) << "too close to tell apart";
        EXPECT_TRUE(motion.Hue(atA)) << "at " << a.X << ", " << a.Y << " at first: " << atA;
        EXPECT_TRUE(motion.Hue(atB)) << "at " << b.X << ", " << b.Y << " then: " << atB;
        EXPECT_FALSE(motion.Hue(leftA)) << "still at " << a.X << ", " << a.Y << ": " << leftA;
    }
}

// The torus spins in place: a quarter turn changes what its region shows.
TEST_F(DemoSceneGLTest, TheTorusSpins)
{
    const auto region = [](double ATime) {
        FrameAt(ATime);
        const fmx::TPointF centre = OnScreen(Form1->ZorvaneTorus1->AbsolutePosition());
        std::vector<TMean> cells;
        for (int dy = -12; dy <= 12; dy += 3)
            for (int dx = -12; dx <= 12; dx += 3)
                cells.push_back(Mean(Frame(), {centre.X + float(dx), centre.Y + float(dy)}, 1));
        return cells;
    };
    FrameAt(0.75);
    EXPECT_NEAR(Form1->ZorvaneTorus1->RotationAngle()->X(), 90.0f, 1e-3f);
    const std::vector<TMean> flat = region(0.0), standing = region(0.75);
    int changed = 0, greenFlat = 0, greenStanding = 0;
    for (std::size_t i = 0; i < flat.size(); ++i) {
        changed += std::abs(flat[i].R - standing[i].R) + std::abs(flat[i].G - standing[i].G) +
                       std::abs(flat[i].B - standing[i].B) >
                   30;
        greenFlat += SeaGreen(flat[i]);
        greenStanding += SeaGreen(standing[i]);
    }
    EXPECT_GT(changed, 4);
    // Lying flat it hides behind the cube; standing it rises above it.
    EXPECT_EQ(greenFlat, 0);
    EXPECT_GT(greenStanding, 2);
}

// One level of the environment cube map (CubeMapTexels.h).
std::vector<std::uint8_t> CubeMapLevel(int ALevel)
{
    zorvane::TZorvaneRenderPassEnvironment& pass = *Form1->ZorvaneRenderPassEnvironment1;
    return zvtest::CubeMapLevel(static_cast<GLuint>(pass.GetOutputTexture()->Handle()), pass.MapSize(), ALevel);
}

// The mean colour of the middle of a face, where the face's axis points.
TMean FaceCentre(const std::vector<std::uint8_t>& ALevel, int AFace)
{
    const int side = int(std::lround(std::sqrt(double(ALevel.size() / 24))));
    TMean mean;
    int count = 0;
    for (int t = side / 2 - 4; t < side / 2 + 4; ++t)
        for (int s = side / 2 - 4; s < side / 2 + 4; ++s) {
            const std::uint8_t* texel = &ALevel[((std::size_t(AFace) * side + t) * side + s) * 4];
            mean.R += texel[0];
            mean.G += texel[1];
            mean.B += texel[2];
            ++count;
        }
    mean.R /= count;
    mean.G /= count;
    mean.B /= count;
    return mean;
}

constexpr int SFaceMinusX = 1;

// The stars sparkle on the clock of the sky itself, not on the animations' clock: frames
// compared pixel for pixel are rendered without them.
class TStarsOff {
public:
    TStarsOff() { Form1->ZorvaneSkyBox1->SetStarsEnabled(false); }
    ~TStarsOff() { Form1->ZorvaneSkyBox1->SetStarsEnabled(true); }
};

// Each face of the cube map holds the sky a view from the cube's place sees in the face's
// directions (on the face's axis and off it both ways along the two others): a face left
// uncleared, taken the wrong way up, mirrored or of another direction would read the sky of
// somewhere else. The sky straight up is a dim amber and straight down a grey, far apart.
TEST_F(DemoSceneGLTest, EachFaceHoldsTheSkyTheViewSeesThatWay)
{
    const TStarsOff starsOff;
    zorvane::TZorvaneViewport& viewport = *Form1->ZorvaneViewport1;
    fmx::TControl3D* const objects[] = {Form1->ZorvaneCube1, Form1->ZorvaneCone1, Form1->ZorvaneSphere1,
                                        Form1->ZorvaneTorus1, Form1->ZorvaneCapsule1};
    for (fmx::TControl3D* object : objects)
        object->SetVisible(false);
    auto* camera = fmx::Create<fmx::TCamera>(Form1);
    auto* target = fmx::Create<fmx::TDummy>(Form1);
    const fmx::TFinally restore([&] {
        viewport.SetUsingDesignCamera(true);
        viewport.SetCamera(nullptr);
        camera->Free();
        target->Free();
        for (fmx::TControl3D* object : objects)
            object->SetVisible(true);
    });
    FrameAt(1.0);
    const std::vector<std::uint8_t> level = CubeMapLevel(0);
    const int side = Form1->ZorvaneRenderPassEnvironment1->MapSize();

    // A view camera at the cube's centre, turned to each axis in turn (the target a little off
    // the vertical axes, where a look-at has no up).
    camera->SetAngleOfView(90);
    camera->SetParent(&viewport);
    target->SetParent(&viewport);
    camera->SetTarget(target);
    viewport.SetCamera(camera);
    viewport.SetUsingDesignCamera(false);
    const fmx::TPoint3D axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const fmx::TPoint3D& axis : axes) {
        SCOPED_TRACE(std::to_string(axis.X) + " " + std::to_string(axis.Y) + " " + std::to_string(axis.Z));
        target->Position()->SetPoint(axis * 10 + fmx::TPoint3D(0.05f, 0, 0.05f));
        FrameAt(1.0);
        const fmx::TPoint3D across = axis.Z != 0 ? fmx::TPoint3D(1, 0, 0) : fmx::TPoint3D(0, 0, 1);
        const fmx::TPoint3D along = axis.Y != 0 ? fmx::TPoint3D(1, 0, 0) : fmx::TPoint3D(0, 1, 0);
        for (float a : {-0.4f, 0.0f, 0.4f})
            for (float b : {-0.4f, 0.0f, 0.4f}) {
                const fmx::TPoint3D direction = axis + across * a + along * b;
                const fmx::TPointF at = OnScreen(direction * 20);
                ASSERT_TRUE(at.X >= 2 && at.Y >= 2 && at.X < Frame().Width() - 2 && at.Y < Frame().Height() - 2);
                const TMean seen = Mean(Frame(), at, 1);
                const std::uint32_t texel = zvtest::CubeMapLookup(level, side, direction);
                const TMean held{int(texel >> 16 & 0xFF), int(texel >> 8 & 0xFF), int(texel & 0xFF)};
                EXPECT_LE(std::abs(seen.R - held.R) + std::abs(seen.G - held.G) + std::abs(seen.B - held.B), 12)
                    << a << ", " << b << ": the view " << seen << ", the face " << held;
            }
    }
}

// The sphere passes the cube on its -X side at 1.5 s (its Z is 0 then) and is far along -Z at
// 3 s: the face looking along -X shows it then and not later, so the faces follow the frames.
TEST_F(DemoSceneGLTest, TheCubeMapShowsTheSphereBesideTheCube)
{
    FrameAt(1.5);
    ASSERT_NEAR(Form1->ZorvaneSphere1->Position()->Z(), 0.0f, 1e-3f);
    const std::vector<std::uint8_t> beside = CubeMapLevel(0);
    EXPECT_NE(std::count(beside.begin(), beside.end(), beside[0]), std::ptrdiff_t(beside.size()));
    // The light is at the camera: the side the cube sees is in shade.
    const TMean shown = FaceCentre(beside, SFaceMinusX);
    EXPECT_TRUE(ShadedBlue(shown)) << shown;
    FrameAt(3.0);
    const TMean gone = FaceCentre(CubeMapLevel(0), SFaceMinusX);
    EXPECT_FALSE(ShadedBlue(gone)) << gone;
}

// The cube is left out of the faces rendered around it: it is drawn once a frame (the main
// view), and with every other object hidden the faces are the same whether the cube is shown
// or not, even with its inside faces drawn (from its centre, culling alone would hide it).
TEST_F(DemoSceneGLTest, TheCubeIsAbsentFromItsOwnFaces)
{
    const TStarsOff starsOff;
    zorvane::TZorvaneCube& cube = *Form1->ZorvaneCube1;
    int draws = 0;
    cube.SetOnRender([&](fmx::TObject*, fmx::TContext3D*) { ++draws; });
    cube.SetTwoSide(true);
    fmx::TControl3D* const others[] = {Form1->ZorvaneCone1, Form1->ZorvaneSphere1, Form1->ZorvaneTorus1,
                                       Form1->ZorvaneCapsule1};
    for (fmx::TControl3D* other : others)
        other->SetVisible(false);
    cube.SetVisible(false);
    FrameAt(2.0);
    const std::vector<std::uint8_t> without = CubeMapLevel(0);
    cube.SetVisible(true);
    FrameAt(2.0);
    EXPECT_EQ(draws, 1);
    const std::vector<std::uint8_t> with = CubeMapLevel(0);
    for (fmx::TControl3D* other : others)
        other->SetVisible(true);
    cube.SetTwoSide(false);
    cube.SetOnRender(nullptr);
    EXPECT_TRUE(without == with);
    // Shown again, the objects are in the faces.
    FrameAt(2.0);
    EXPECT_FALSE(CubeMapLevel(0) == with);
}

// The frame of a run where the environment pass never rendered (its cube map holds pure green)
// against the frame with the pass at work, at the same moment: they differ only where the cube
// is, and only the first shows the green in the cube.
TEST_F(DemoSceneGLTest, TheCubeReflectsWhatThePassRendered)
{
    const TStarsOff starsOff;
    zorvane::TZorvaneRenderPassEnvironment& pass = *Form1->ZorvaneRenderPassEnvironment1;
    FrameAt(3.0);
    pass.SetEnabled(false);
    const auto handle = static_cast<GLuint>(pass.GetOutputTexture()->Handle());
    const std::uint8_t green[4] = {0, 255, 0, 255};
    for (int level = 0; (pass.MapSize() >> level) > 0; ++level)
        glClearTexImage(handle, level, GL_RGBA, GL_UNSIGNED_BYTE, green);
    FrameAt(3.0);
    const std::vector<std::uint32_t> never = Pixels(Frame());
    pass.SetEnabled(true);
    FrameAt(3.0);
    const std::vector<std::uint32_t> rendered = Pixels(Frame());
    ASSERT_EQ(never.size(), rendered.size());

    // The cube's box on the screen, two pixels wider for the edge smoothing.
    float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
    for (int corner = 0; corner < 8; ++corner) {
        const fmx::TPointF p = OnScreen(
            fmx::TPoint3D(corner & 1 ? 1.25f : -1.25f, corner & 2 ? 1.25f : -1.25f, corner & 4 ? 1.25f : -1.25f));
        left = std::min(left, p.X - 2);
        right = std::max(right, p.X + 2);
        top = std::min(top, p.Y - 2);
        bottom = std::max(bottom, p.Y + 2);
    }
    const int width = Frame().Width();
    int differInside = 0, differOutside = 0, greenNever = 0, greenRendered = 0;
    for (std::size_t i = 0; i < never.size(); ++i) {
        const float x = float(int(i) % width), y = float(int(i) / width);
        const bool inside = x >= left && x <= right && y >= top && y <= bottom;
        const bool differ = never[i] != rendered[i];
        (inside ? differInside : differOutside) += differ;
        const auto isGreen = [](std::uint32_t APixel) {
            const int r = int(APixel >> 16 & 0xFF), g = int(APixel >> 8 & 0xFF), b = int(APixel & 0xFF);
            return g > r + 60 && g > b + 60;
        };
        greenNever += inside && isGreen(never[i]);
        greenRendered += inside && isGreen(rendered[i]);
    }
    EXPECT_GT(differInside, 40);
    EXPECT_EQ(differOutside, 0);
    EXPECT_GT(greenNever, 20);
    EXPECT_EQ(greenRendered, 0);
}

} // namespace
