// A draw's fill of the "ShaderData" record, on an engine context without a GPU: matrices,
// options, lights, fog and the matrices of the passes the source holds.

#include "LogCapture.h"
#include "MaterialTestSupport.h"
#include "RecordingBackend.h"

#include "Zorvane.Utils.Dialogs.h"
#include "Zorvane.Utils.Math.h"

#include <gtest/gtest.h>

using namespace zorvane;
using namespace zvtest;

namespace {

class MaterialApplyTest : public ::testing::Test {
protected:
    TRecordingContext* NewContext() { return FBackend.NewContext(); }

    // The instance matrix a draw without instances gets goes to a buffer: kept in memory here.
    TRecordingBackend FBackend;
    TTestOwner FOwner;
};

TEST_F(MaterialApplyTest, FillsTheRecordFromTheContext)
{
    TRecordingContext* context = NewContext();
    auto* source = FOwner.Make<TZorvaneDefaultMaterialSource>();
    TZorvaneDefaultMaterial& material = source->DefaultMaterial();
    // Fifty-one lights, every third one off: the first 32 of the 34 lights that are on, in
    // list order.
    std::vector<float> enabled;
    for (int i = 0; i < 51; ++i) {
        TZorvaneShaderLight light;
        light.Enabled = i % 3 != 2;
        light.Intensity = static_cast<float>(i);
        context->AddLight(light);
        if (light.IsEnabled() && enabled.size() < 32)
            enabled.push_back(light.Intensity);
    }
    context->SetTranslucentRendering(true);
    context->ActivateClipPlane(0, TPlaneF::Create(0, 1, 0, -2));
    context->SetFog(TZorvaneFogSettings::Create(true, 2, 0.5f, 2000, 5000));
    material.SetNormalIntensity(0.8f);
    material.SetInverseNormalMapping(true);
    const fmx::TMatrix3D view = fmx::TMatrix3D::CreateTranslation({1, 2, 3});
    const fmx::TMatrix3D model = fmx::TMatrix3D::CreateScaling({2, 2, 2});
    context->SetCameraMatrix(view);
    context->SetMatrix(model);

    material.Apply(*context);
    const TZorvaneShaderData& data = material.ShaderData();
    ASSERT_EQ(data.LightsCount, 32);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(data.Lights[i].Intensity, enabled[i]) << i;
    EXPECT_EQ(data.Options, 3) << "clip plane 0 and the translucent pass";
    EXPECT_EQ(data.ClippingPlane, fmx::TVector3D(0, 1, 0, -2));
    EXPECT_FLOAT_EQ(data.PassData.NormalIntensity, -0.8f);
    EXPECT_EQ(data.FogMode, 3);
    EXPECT_EQ(data.FogStart, 1000.0f) << "clamped";
    EXPECT_EQ(data.FogEnd, 1000.0f);
    EXPECT_TRUE(data.ViewMatrix == view);
    EXPECT_EQ(data.EyePos, fmx::TVector3D(-1, -2, -3, 1));
    EXPECT_EQ(data.ViewDir, MatrixGetViewDirection(view));
    EXPECT_TRUE(data.ModelViewProjectionMatrix == model * view * context->CurrentProjectionMatrix());
    EXPECT_EQ(data.ViewSize, fmx::TVector3D(640, 480, context->NearPlane(), context->FarPlane()));
    EXPECT_EQ(data.Material.Features.X, 1.0f);
    EXPECT_EQ(context->InstanceCount(), 1) << "one instance carrying the model matrix";

    // A second draw without the clip plane and the translucent pass.
    context->DeactivateClipPlane(0);
    context->SetTranslucentRendering(false);
    context->UnsetInstances();
    material.Apply(*context);
    EXPECT_EQ(data.Options, 0);
    EXPECT_EQ(data.ClippingPlane, fmx::TVector3D(0, 0, 0, 0));
}

TEST_F(MaterialApplyTest, TakesTheMatricesOfItsPasses)
{
    TRecordingContext* context = NewContext();
    auto* source = FOwner.Make<TZorvaneDefaultMaterialSource>();
    TZorvaneDefaultMaterial& material = source->DefaultMaterial();
    auto matrixOf = [](float AValue) { return fmx::TMatrix3D::CreateTranslation({AValue, 0, 0}); };

    // Shadow maps: a depth store at index 2, a blur of a variance store at 5, a blur of
    // something else at 6, and names past the eight maps; none of it without Shadows.
    auto* store = FOwner.Make<TFakeMaterialPass>();
    store->Kind = TZorvaneMaterialPassKind::SMStoreDepth;
    store->Matrix = matrixOf(2);
    auto* variance = FOwner.Make<TFakeMaterialPass>();
    variance->Kind = TZorvaneMaterialPassKind::VSMStoreDepth;
    variance->Matrix = matrixOf(5);
    auto* blur = FOwner.Make<TFakeMaterialPass>();
    blur->Kind = TZorvaneMaterialPassKind::VSMBlur;
    blur->Input = variance;
    auto* strayBlur = FOwner.Make<TFakeMaterialPass>();
    strayBlur->Kind = TZorvaneMaterialPassKind::VSMBlur;
    strayBlur->Input = store;
    source->SetShadowMapPass(2, store);
    source->SetShadowMapPass(5, blur);
    source->SetShadowMapPass(6, strayBlur);
    source->SetShadowMapPass(9, store);
    material.Apply(*context);
    EXPECT_TRUE(material.ShaderData().PassData.ShadowMapMatrix[2] == fmx::TMatrix3D()) << "no shadows";

    source->SetShadows(true);
    material.Apply(*context);
    const auto& shadows = material.ShaderData().PassData.ShadowMapMatrix;
    EXPECT_TRUE(shadows[2] == matrixOf(2));
    EXPECT_TRUE(shadows[5] == matrixOf(5)) << "the blur's source gives the matrix";
    EXPECT_TRUE(shadows[6] == fmx::TMatrix3D());
    for (std::size_t i : {0u, 1u, 3u, 4u, 7u})
        EXPECT_TRUE(shadows[i] == fmx::TMatrix3D()) << i;

    // Reflections take their pass's matrix with bias; the environment's bias matrix replaces
    // it while the environment is on and its pass enabled.
    auto* reflection = FOwner.Make<TFakeMaterialPass>();
    reflection->Kind = TZorvaneMaterialPassKind::Reflection;
    reflection->Matrix = matrixOf(7);
    source->SetReflectionPass(reflection);
    source->SetReflections(true);
    source->SetReflectionPower(0.5f);
    material.Apply(*context);
    EXPECT_TRUE(material.ShaderData().PassData.ReflectTextureMatrix == matrixOf(7));

    auto* refraction = FOwner.Make<TFakeMaterialPass>();
    refraction->Kind = TZorvaneMaterialPassKind::Refraction;
    refraction->Matrix = matrixOf(8);
    source->SetRefractionPass(refraction);
    source->SetRefractions(true);
    source->SetRefractionPower(0.5f);
    material.Apply(*context);
    fmx::TMatrix3D unbiased = matrixOf(8);
    unbiased.m44 = 2;
    EXPECT_TRUE(material.ShaderData().PassData.RefractTextureMatrix == unbiased);

    auto* environment = FOwner.Make<TFakeMaterialPass>();
    environment->Kind = TZorvaneMaterialPassKind::Environment;
    environment->IsEnabled = false;
    source->SetEnvironmentPass(environment);
    source->SetEnvironment(true);
    material.Apply(*context);
    EXPECT_TRUE(material.ShaderData().PassData.ReflectTextureMatrix == matrixOf(7))
        << "a disabled pass changes nothing";
    environment->IsEnabled = true;
    material.Apply(*context);
    EXPECT_TRUE(material.ShaderData().PassData.ReflectTextureMatrix == ShaderDataBiasMatrix);
}

// A program that fails to build while the source is designed is reported and the material
// draws nothing until a change builds it again; outside design the failure reaches the caller.
TEST_F(MaterialApplyTest, BuildFailureWhileDesigningWaitsForTheNextChange)
{
    TRecordingContext* context = NewContext();
    auto* source = FOwner.Make<TZorvaneDefaultMaterialSource>();
    source->SetName("Glass");
    TZorvaneDefaultMaterial& material = source->DefaultMaterial();
    // The two stages no longer declare the same varying record.
    material.VertexShaderNode()->AddDefine("USE_TEXCOORD1");
    material.UpdateShaderProgram();
    EXPECT_THROW(material.Apply(*context), fmx::Exception);

    source->SetDesigning(true);
    TLogCapture log;
    material.Apply(*context);
    EXPECT_TRUE(material.ErrorOnBuildingShader());
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines().back().rfind("Glass (TZorvaneDefaultMaterialSource) - failed to compile shader ...: ", 0), 0u)
        << log.Lines().back();
    // The designer reads the report in the shared logging window.
    TLoggingForm* window = TLoggingForm::SharedForm();
    ASSERT_NE(window, nullptr);
    const fmx::TObjectPtr<TLoggingForm> closeWindow(window);
    EXPECT_EQ(window->Caption(), "Glass (TZorvaneDefaultMaterialSource) - failed to compile shader ...");
    EXPECT_FALSE(window->Memo()->Text().empty());
    context->AddLight(TZorvaneShaderLight::Create(fmx::TLightDescription()));
    material.Apply(*context);
    EXPECT_EQ(material.ShaderData().LightsCount, 0) << "nothing is filled";

    material.VertexShaderNode()->RemoveDefine("USE_TEXCOORD1");
    material.UpdateShaderProgram();
    material.Apply(*context);
    EXPECT_FALSE(material.ErrorOnBuildingShader());
    EXPECT_EQ(material.ShaderData().LightsCount, 1);
}

// In a render pass with a material of its own that material draws in the object's place: the
// object's material makes no program current and fills nothing, and the draw still gets the
// object's model matrix.
TEST_F(MaterialApplyTest, StandsAsideForAPassMaterial)
{
    TRecordingContext* context = NewContext();
    auto* source = FOwner.Make<TZorvaneDefaultMaterialSource>();
    TZorvaneDefaultMaterial& material = source->DefaultMaterial();
    auto* passSource = FOwner.Make<TRecordingMaterialSource>();
    TRecordingController controller;
    controller.Source = passSource;
    auto* pass = new TRenderPass(context, &controller);
    pass->SetId(controller.PassId);
    context->RenderPasses()->AddOrSetValue(pass->Id(), pass);
    const fmx::TMatrix3D model = fmx::TMatrix3D::CreateScaling({2, 2, 2});
    context->SetMatrix(model);

    const fmx::TVector3D unfilled = material.ShaderData().ViewSize;
    context->BeginRenderPass(pass);
    EXPECT_TRUE(context->PassMaterialInPlace());
    material.Apply(*context);
    EXPECT_EQ(material.ShaderData().ViewSize, unfilled) << "nothing filled";
    EXPECT_EQ(context->InstanceCount(), 1) << "the model matrix for the pass's program";
    context->EndRenderPass();
    context->UnsetInstances();

    // Without the pass's material the object's own applies.
    controller.Source = nullptr;
    context->BeginRenderPass(pass);
    EXPECT_FALSE(context->PassMaterialInPlace());
    material.Apply(*context);
    EXPECT_NE(material.ShaderData().ViewSize, unfilled);
    context->EndRenderPass();
}

} // namespace
