#pragma once
// The shadow-map pass: the depth pass seen from a light, into a map of its own size (1024 x
// 1024 unless set), which materials bind as "ShadowMapTexture%d" and look up through the
// pass's texture matrix. Without a light it is the depth pass of the viewport's camera.
//
// The light's view, computed once per iteration:
//
//   light                 eye                     looks                   up
//   directional, spot     the light's position    the way the light shines (0, -1, 0)
//   point                 the light's position    at the origin           (0, -1, 0)
//
// A light outside the viewport's view is moved along the way it looks onto the first plane of
// the view that rejects it (it stays where it is when it does not meet that plane ahead). A
// view without a side axis (looking straight along the up vector) takes another up; a point
// light at the origin looks down, along +Y: every view is invertible.
//
// The projection is a perspective with the viewport camera's angle of view, the map's aspect
// and the context's near and far planes. The map keeps its size when the viewport is resized.

#include "Fmx.Controls3D.h"
#include "Fmx.Context3D.h"
#include "Zorvane.Context.Frustum.h"
#include "Zorvane.Controller.Passes.CustomDepth.h"

#include <string>

namespace zorvane {

// A light's view for its shadow map.
struct TShadowLightView {
    fmx::TMatrix3D View = fmx::TMatrix3D::Identity;
    fmx::TPoint3D Eye;
    // Of length 1: where the view looks.
    fmx::TPoint3D Direction{0, 0, 1};
    // The eye was moved onto the frustum.
    bool Moved = false;
};

// The view of a light of the type at APosition shining along ADirection (any length), moved
// onto AFrustum when it lies outside (none: never moved).
TShadowLightView ShadowLightView(fmx::TLightType AType, const fmx::TPoint3D& APosition, const fmx::TPoint3D& ADirection,
                                 const TZorvaneFrustum* AFrustum);

// The view volume of the viewport's current camera as the main pass draws it (its angle of
// view, the viewport's aspect and its near and far planes).
TZorvaneFrustum ViewportCameraFrustum(TZorvaneViewport& AViewport);

class TSMStoreDepthMaterial : public TCustomDepthMaterial {
public:
    using TCustomDepthMaterial::TCustomDepthMaterial;
    const char* ClassName() const noexcept override { return "TSMStoreDepthMaterial"; }
};

class TSMStoreDepthMaterialSource : public TCustomDepthMaterialSource {
    FMX_CLASS(TSMStoreDepthMaterialSource, TCustomDepthMaterialSource)
public:
    using TCustomDepthMaterialSource::TCustomDepthMaterialSource;

    fmx::TLight* Light() const noexcept { return FLight; }
    void SetLight(fmx::TLight* AValue) noexcept { FLight = AValue; }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;

private:
    fmx::TComponentRef<fmx::TLight> FLight;
};

class TZorvaneRenderPassSMStoreDepth : public TZorvaneRenderPassCustomDepth {
    FMX_CLASS(TZorvaneRenderPassSMStoreDepth, TZorvaneRenderPassCustomDepth)
public:
    using TZorvaneRenderPassCustomDepth::TZorvaneRenderPassCustomDepth;

    // The light the map is seen from (kept in the material source); the pass hears when it
    // is freed.
    fmx::TLight* Light() const;
    void SetLight(fmx::TLight* AValue);
    // The light's view of the last iteration.
    const TShadowLightView& LightView() const noexcept { return FLightView; }

    // The pass keeps no input pass.
    void SetInputPass(TZorvaneRenderPassController* AValue) override {}
    // The light's view; the viewport camera's without a light.
    fmx::TMatrix3D GetViewMatrix(fmx::TContext3D* AContext) override;
    bool KeepsOwnSize() const override { return true; }
    TZorvaneMaterialPassKind MaterialPassKind() const override { return TZorvaneMaterialPassKind::SMStoreDepth; }

protected:
    void InitDefaults() override;
    TCustomDepthMaterialSource* NewDepthSource() override;

private:
    TSMStoreDepthMaterialSource* LightSource() const;

    TShadowLightView FLightView;
};

} // namespace zorvane
