#pragma once
// The environment pass: renders the scene around a point into the six faces of a cube map
// (its own forward renderer's composite texture) with a 90-degree camera, before the main
// pass, so that materials can reflect the surroundings. The object at the centre, Target, is
// left out of its own reflection.
//
// Per frame (the context runs it among the Pre passes):
//   begin        the viewport's lights, then the embedded light, into the pass's context
//                (kept there for every face);
//                the camera's position and the centre for this frame kept
//   face i       camera turned to the face, cube-map face attached, matrices set once for
//                the face; the scene's lists drawn (Target ignored); camera matrix restored
//   end          camera back where it was, embedded light removed, mip chain rebuilt
//
//   i  rotation   face        centre offset
//   0  Y 180      NegativeZ   (0, 0, -front)
//   1  none       PositiveZ   (0, 0, +back)
//   2  Y -90      NegativeX   (-left, 0, 0)
//   3  Y 90       PositiveX   (+right, 0, 0)
//   4  X 90       NegativeY   (0, -top, 0)
//   5  X -90      PositiveY   (0, +bottom, 0)
//
// The faces are drawn one at a time, without FXAA (a cube map's faces never take the filter's
// output, so filtering them was work without a result). Drawing all six as layers of one pass
// saved about 15% of the hand-written pass at 8 threads, nothing at 2 and lost at 1, and needs
// array targets in the renderer and a layer and camera per layer in every generated program:
// not done. Lending the pass the view's G-buffer targets for every material (so that each
// draws faces and view with one variant) took a cold start's second variants away but cost
// every frame 6 to 7% (four more writes per face): only the sky, the largest program, is lent
// them.

#include "Fmx.Controls3D.h"
#include "Fmx.Types3D.h"
#include "Zorvane.Controller.h"

#include <array>
#include <cstdint>

namespace zorvane {

class TZorvaneCamera;
class TZorvaneLight;

class TZorvaneRenderPassEnvironment : public TZorvaneRenderPassController {
    FMX_CLASS(TZorvaneRenderPassEnvironment, TZorvaneRenderPassController)
public:
    explicit TZorvaneRenderPassEnvironment(fmx::TComponent* AOwner);
    // The constructor for code: map size 128, dynamic, with the embedded light.
    TZorvaneRenderPassEnvironment(fmx::TComponent* AOwner, const std::string& AId);
    ~TZorvaneRenderPassEnvironment() override;
    void Notification(fmx::TComponent* AComponent, fmx::TOperation Operation) override;
    void DefineProperties(fmx::TFiler& Filer) override;

    // The camera's absolute position; moving it renders a non-dynamic pass once more.
    fmx::TPoint3D Position() const;
    void SetPosition(const fmx::TPoint3D& AValue);
    bool IsDynamic() const noexcept { return FIsDynamic; }
    void SetIsDynamic(bool AValue) noexcept { FIsDynamic = AValue; }
    bool UseEmbeddedLight() const noexcept { return FUseEmbeddedLight; }
    void SetUseEmbeddedLight(bool AValue) noexcept { FUseEmbeddedLight = AValue; }
    fmx::TControl3D* Target() const noexcept { return FTarget; }
    // The target is ignored by this pass; the one it replaces comes back into the faces.
    void SetTarget(fmx::TControl3D* AValue);
    // Front, back, left, right, top, bottom.
    float CenterOffset(std::int32_t AIndex) const { return FCenterOffset.at(static_cast<std::size_t>(AIndex)); }
    void SetCenterOffset(std::int32_t AIndex, float AValue)
    {
        FCenterOffset.at(static_cast<std::size_t>(AIndex)) = AValue;
    }
    void SetCenterOffsets(float AFront, float ABack, float ALeft, float ARight, float ATop, float ABottom);
    void SetCenterOffsets(float AValue);

    fmx::TCamera* Camera() const noexcept;
    fmx::TLight* EmbeddedLight() const noexcept;
    // The edge of the cube map: the width of ViewportSize. Written values go up to the next
    // power of two.
    std::int32_t MapSize() const noexcept { return FViewportSize.X; }
    void SetMapSize(std::int32_t AValue);
    TZorvaneTextureBitmap* CubeMap() const noexcept { return FCubeMap; }
    // The index the embedded light has in the pass's context during a frame, else -1.
    std::int32_t LightIndex() const noexcept { return FLightIndex; }

    virtual void SetupMatrices(fmx::TContext3D* AContext);
    // Enables a pass that disabled itself (with a renderer and a viewport).
    void InvalidateEnvironment();

    void SetViewportSize(const fmx::TPoint& AValue) override;
    void SetViewportWidth(std::int32_t AValue) override;
    void SetViewportHeight(std::int32_t AValue) override;
    // The cube map, which materials with Environment on sample as "EnvironmentTexture".
    fmx::TTexture* GetOutputTexture() override;
    TZorvaneMaterialPassKind MaterialPassKind() const override { return TZorvaneMaterialPassKind::Environment; }
    fmx::TMatrix3D GetViewMatrix(fmx::TContext3D* AContext) override;
    fmx::TMatrix3D GetProjectionMatrix(fmx::TContext3D* AContext) override;
    void BeginRenderPassRendering(fmx::TContext3D* AContext, fmx::TAlphaColor AFill, float ADepth,
                                  std::uint32_t AStencil) override;
    void EndRenderPassRendering(fmx::TContext3D* AContext) override;
    // The map keeps its size whatever the viewport's: a renderer of that size at the viewport's
    // scale goes on serving, where one made anew would only give the first frame after each
    // resize that much more to do. What a new one brings holds all the same: the matrices are
    // worked out anew, and a pass that is not dynamic renders once more.
    void UpdateOnResize() override;

protected:
    void InitDefaults() override;
    void CreateRenderer() override;
    void ResizeRenderer(const fmx::TPoint& ASize, float AScale) override;
    void CreateCompositeTexture(TRenderer* ASender, const fmx::TPoint& ASize, float AScale,
                                std::unique_ptr<TZorvaneTextureBitmap>& ATexture) override;
    bool DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    bool DoOnEndSetup(std::int32_t ACount, TRenderPass* APass) override;
    TZorvaneRenderPassMaterialSource* CreateShader() override { return nullptr; }

private:
    // Takes back from the ignored controls what the pass added for a target.
    void ReleaseTarget(fmx::TControl3D* ATarget);
    // Puts the embedded light back into the context when the viewport's lights replaced it.
    void KeepEmbeddedLight(TZorvaneContext& AContext);

    // The pass's own camera (owned by the pass) and its light (owned by the camera): they go
    // with the pass; one a program freed reads none, and the pass does without it.
    fmx::TOwnedComponent<TZorvaneCamera> FCamera;
    fmx::TOwnedComponent<TZorvaneLight> FLight;
    std::int32_t FLightIndex = -1;
    TZorvaneShaderLight FLightRecord;
    bool FUseEmbeddedLight = false;
    std::int32_t FMapSize = 128;
    TZorvaneTextureBitmap* FCubeMap = nullptr;
    bool FIsDynamic = false;
    fmx::TPoint3D FStoredCameraPos;
    fmx::TPoint3D FStoredTargetPos;
    std::array<float, 6> FCenterOffset{};
    // The target may leave the ignored controls and still be the target.
    fmx::TComponentRef<fmx::TControl3D> FTarget;
};

} // namespace zorvane
