#pragma once
// The scene's cube and capsule sources as the scene's form stores them, under a root form
// class and an environment pass of the tests' own. A program includes this once (it defines
// the two classes' metaclasses): the material tests, the material form fuzz target and the
// corpus writer.

#include "MaterialTestSupport.h"

#include "Fmx.Classes.h"

namespace zvtest {

class TTestMaterialForm : public fmx::TFmxObject {
    FMX_CLASS(TTestMaterialForm, fmx::TFmxObject)
public:
    using TFmxObject::TFmxObject;
};

class TTestEnvironmentPass : public TFakeMaterialPass {
    FMX_CLASS(TTestEnvironmentPass, TFakeMaterialPass)
public:
    using TFakeMaterialPass::TFakeMaterialPass;
};

FMX_IMPLEMENT_CLASS(TTestMaterialForm, "MaterialSceneForm") {}
FMX_IMPLEMENT_CLASS(TTestEnvironmentPass, "MaterialSceneForm") {}

// The cube's and the capsule's sources as the scene's form stores them.
inline constexpr const char* SceneSources = R"(object Form: TTestMaterialForm
  object ZorvaneBlinnMaterialSource1: TZorvaneBlinnMaterialSource
    ShadingModel = smBlinnPhong
    ShadingIntensity = 1
    Brightness = 1
    MeasureTime = False
    Color = claWhite
    Diffuse = claWhite
    Emissive = claBlack
    Ambient = claGray
    Specular = $FFBFBFBF
    ClippingColor = claNull
    Shininess = 50
    NormalIntensity = 1
    MetallicBias = 0.25
    RoughnessBias = 0.75
    AOBias = 1
    NearLimit = 0.1
    FarLimit = 10000
    InverseNormalMapping = False
    ParallaxLevels = 16
    Shadows = False
    ShadowMethod = ShadowMapping
    Reflections = False
    Refractions = False
    Environment = True
    EnvironmentPass = ZorvaneRenderPassEnvironment1
    ReflectionPower = 1
    RefractionPower = 0
    VertexShader = (
      'void VertexShader(inout TLocals DATA){'
      ''
      '}')
    SurfaceShader = (
      'void SurfaceShader(inout TLocals DATA){'
      ''
      '}')
    Bitmaps = <
      item
        Name = 'EnvironmentTexture'
        TilingX = 1
        TilingY = 1
        IsDynamic = True
        IgnoreInArray = False
        ShaderKind = PixelShader
        TextureKind = CubeMap
        Format = RGBA
        InternalFormat = RGBA8
        DataType = dtUnsignedByte
        WrapS = Clamp
        WrapT = Clamp
        WrapR = Clamp
        MinFilter = Linear
        MagFilter = Linear
        BorderColor = claNull
        ProtectFormatSettings = True
      end>
    UseLighting = True
    UseSpecular = True
    UseTexturing = True
    UseTexture0 = False
    UseVertexColor = False
    UseColorClipping = False
  end
  object ZorvaneRimLightingMaterialSource1: TZorvaneRimLightingMaterialSource
    ShadingModel = smBlinnPhong
    Color = claDeeppink
    Diffuse = claDeeppink
    Shininess = 32
    Environment = False
    UseTexture0 = False
    Rim = 0.1
    RimColor = claCornflowerblue
  end
  object ZorvaneRenderPassEnvironment1: TTestEnvironmentPass
  end
end
)";

// Registers (or takes out) the root form and pass classes the form names.
inline void RegisterSceneFormClasses(bool ARegister)
{
    if (ARegister)
        fmx::RegisterClasses({TTestMaterialForm::StaticClass(), TTestEnvironmentPass::StaticClass()});
    else
        fmx::UnRegisterClasses({TTestMaterialForm::StaticClass(), TTestEnvironmentPass::StaticClass()});
}

} // namespace zvtest
