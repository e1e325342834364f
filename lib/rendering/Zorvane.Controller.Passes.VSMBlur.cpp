#include "Zorvane.Controller.Passes.VSMBlur.h"

namespace zorvane {

FMX_IMPLEMENT_CLASS(TVSMBlurMaterialSource, "Zorvane.Controller.Passes.VSMBlur") {}

std::unique_ptr<fmx::TMaterial> TVSMBlurMaterialSource::CreateMaterial()
{
    return fmx::TMaterial::Create<TVSMBlurMaterial>(this);
}

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassVSMBlur, "Zorvane.Controller.Passes.VSMBlur")
{
    b.Property("VSMStoreDepth", &TZorvaneRenderPassVSMBlur::VSMStoreDepth,
               &TZorvaneRenderPassVSMBlur::SetVSMStoreDepth);
}

TBlurMaterialSource* TZorvaneRenderPassVSMBlur::NewBlurSource()
{
    return fmx::Create<TVSMBlurMaterialSource>(this);
}

void TZorvaneRenderPassVSMBlur::InitDefaults()
{
    TZorvaneRenderPassBlur::InitDefaults();
    FType = TRenderPassType::Pre;
    Material()->SetBlurAmount(5.0f);
    FViewportSize = fmx::TPoint(1024, 1024);
    FOverwriteViewportSize = true;
    SetBlurType(TPassBlurType::GaussianBlur);
}

void TZorvaneRenderPassVSMBlur::CreateCompositeTexture(TRenderer*, const fmx::TPoint& ASize, float AScale,
                                                       std::unique_ptr<TZorvaneTextureBitmap>& ATexture)
{
    std::unique_ptr<TZorvaneTextureBitmap> moments = TZorvaneTextureBitmap::Create();
    moments->BeginSetup();
    moments->SetStyle({fmx::TTextureStyle::RenderTarget});
    moments->SetComponents(TPixelFormatEx::RG16F);
    moments->SetFormat(TPixelFormatEx::RG);
    moments->SetDataType(TZorvaneTextureDataType::dtHalfFloat);
    moments->SetMinFilter(fmx::TTextureFilter::Linear);
    moments->SetMagFilter(fmx::TTextureFilter::Linear);
    moments->SetWrapS(TZorvaneTextureWrap::ClampToBorder);
    moments->SetWrapT(TZorvaneTextureWrap::ClampToBorder);
    moments->SetBorderColor(fmx::TAlphaColorF(1.0f, 1.0f, 1.0f, 1.0f));
    moments->SetSize(ASize.X, ASize.Y);
    moments->SetBitmapScale(AScale);
    moments->EndSetup();
    if (TZorvaneTexture* texture = moments->ZorvaneTexture())
        texture->SetTextureScale(AScale);
    ATexture = std::move(moments);
}

void TZorvaneRenderPassVSMBlur::Notification(fmx::TComponent* AComponent, fmx::TOperation Operation)
{
    if (Operation == fmx::TOperation::opRemove && AComponent && AComponent == GetInputPass())
        SetInputPass(nullptr);
    TZorvaneRenderPassBlur::Notification(AComponent, Operation);
}

} // namespace zorvane
