#pragma once
// The refraction pass: the scene from the viewport's current camera, rendered before the main
// pass with the objects' own materials and cut at a surface (a water level, say), so that a
// material taking the pass as its "RefractionTexture" shows what lies beyond the surface. The
// texture matrix is the bias matrix alone; the renderer's position texture serves as the
// refraction depth.
//
// Per iteration, with ClippingEnabled, clip plane 0 is (n, -p.n + SurfaceCutOff) for the
// surface point p and its unit normal n: what lies on the normal's side (shifted by the
// cut-off) is drawn. Without it the plane is switched off at the start of the iteration and
// left alone at its end.
//
// A failure of the set-up (the framework's exceptions) goes to the log once, as
// "TZorvaneRenderPassRefraction.DoOnRenderPass: " and its message, and the frame goes on; the
// same failure again is not logged again until a set-up has succeeded.

#include "Fmx.Classes.h"
#include "Fmx.Controls3D.h"
#include "Fmx.Streaming.h"
#include "Zorvane.Controller.h"

#include <string>

namespace zorvane {

inline constexpr std::string_view SRefractionSetupFailed = "TZorvaneRenderPassRefraction.DoOnRenderPass: ";

class TZorvaneRenderPassRefraction : public TZorvaneRenderPassController {
    FMX_CLASS(TZorvaneRenderPassRefraction, TZorvaneRenderPassController)
public:
    explicit TZorvaneRenderPassRefraction(fmx::TComponent* AOwner);
    TZorvaneRenderPassRefraction(fmx::TComponent* AOwner, const std::string& AId);
    ~TZorvaneRenderPassRefraction() override;
    // Reads "SurfacePositionPoint" and "SurfaceNormalVector" (point texts); writes neither.
    void DefineProperties(fmx::TFiler& Filer) override;

    bool ClippingEnabled() const noexcept { return FClippingEnabled; }
    void SetClippingEnabled(bool AValue) noexcept { FClippingEnabled = AValue; }
    fmx::TPosition3D* SurfacePosition() const noexcept { return FSurfacePosition.get(); }
    void SetSurfacePosition(const fmx::TPoint3D& AValue);
    fmx::TPosition3D* SurfaceNormal() const noexcept { return FSurfaceNormal.get(); }
    // Stored normalised.
    void SetSurfaceNormal(const fmx::TPoint3D& AValue);
    float SurfaceCutOff() const noexcept { return FSurfaceCutOff; }
    void SetSurfaceCutOff(float AValue) noexcept { FSurfaceCutOff = AValue; }
    // The position texture of the pass's renderer; none without a renderer or for one that
    // keeps no positions (a legacy renderer).
    virtual fmx::TTexture* OutputDepthTexture() const;

    // View and projection of the viewport's current camera (stored), the context's camera.
    virtual void SetupMatrices();
    // The bias matrix, whatever the argument.
    fmx::TMatrix3D GetTextureMatrix(fmx::TContext3D* AContext, bool AUseBias) override { return FBiasMatrix; }
    TZorvaneMaterialPassKind MaterialPassKind() const override { return TZorvaneMaterialPassKind::Refraction; }

protected:
    void InitDefaults() override;
    bool DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    bool DoOnEndSetup(std::int32_t ACount, TRenderPass* APass) override;

private:
    bool FClippingEnabled = true;
    fmx::TObjectPtr<fmx::TPosition3D> FSurfacePosition;
    fmx::TObjectPtr<fmx::TPosition3D> FSurfaceNormal;
    float FSurfaceCutOff = 0.0f;
    // Set from a failed set-up to the next one that succeeds, with the message logged last.
    bool FSetupFailing = false;
    std::string FLoggedFailure;
};

} // namespace zorvane
