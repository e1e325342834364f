#pragma once
// The 3D context base, context classes and the context manager.
//
// A context class (TContextClass) stands for a class reference: one object per context class
// with virtual "class functions" (capabilities, the texture and shader life cycle) and
// factories. A factory allocates the instance (NewInstance), then runs the instance's virtual
// constructor body (CreateFromWindow / CreateFromTexture) so that overrides dispatch; a body
// that throws destroys the object again. Contexts are freed through TContext3DPtr, whose
// deleter runs BeforeDestruction while the object is still whole.
//
// The public front ends (BeginScene, Clear, DrawPrimitives, CopyToBitmap, SetShaders,
// SetShaderVariable, ...) check and bracket, then call a protected virtual Do... hook that a
// backend overrides.

#include "Fmx.Colors.h"
#include "Fmx.EnumSet.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Graphics.h"
#include "Fmx.Materials.h"
#include "Fmx.MeshData.h"
#include "Fmx.Shaders.h"
#include "Fmx.Textures.h"
#include "Fmx.Types.h"
#include "Fmx.Types3D.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace fmx {

// The window a context draws for; owned by the windowing layer, opaque here.
class TWindowHandle;

enum class TContextState : std::uint8_t {
    cs2DScene,
    cs3DScene,
    csZTestOn,
    csZTestOff,
    csZWriteOn,
    csZWriteOff,
    csAlphaBlendOn,
    csAlphaBlendOff,
    csStencilOn,
    csStencilOff,
    csColorWriteOn,
    csColorWriteOff,
    csScissorOn,
    csScissorOff,
    csFrontFace,
    csBackFace,
    csAllFace
};
using TContextStates = TEnumSet<TContextState>;
inline constexpr int ContextStateCount = 17;

enum class TContextStyle : std::uint8_t { RenderTargetFlipped, Fragile };
using TContextStyles = TEnumSet<TContextStyle>;

enum class TClearTarget : std::uint8_t { Color, Depth, Stencil };
using TClearTargets = TEnumSet<TClearTarget>;

enum class TStencilOp : std::uint8_t { Keep, Zero, Replace, Increase, Decrease, Invert };
enum class TStencilFunc : std::uint8_t { Never, Less, Lequal, Greater, Gequal, Equal, NotEqual, Always };
FMX_DEFINE_ENUM(TMultisample, None, TwoSamples, FourSamples)
FMX_DEFINE_ENUM(TProjection, Camera, Screen)
enum class TIndexBufferSupport : std::uint8_t { Unknown, Int16, Int32 };

FMX_DEFINE_ENUM(TLightType, Directional, Point, Spot)

struct TLightDescription {
    bool Enabled = true;
    TAlphaColor Color = 0xFFFFFFFFu;
    TLightType LightType = TLightType::Directional;
    float SpotCutOff = 180.0f;
    float SpotExponent = 0.0f;
    TPoint3D Position;
    TPoint3D Direction{0.0f, 0.0f, 1.0f};

    TLightDescription() = default;
    TLightDescription(bool enabled, TAlphaColor color, TLightType lightType, float spotCutOff, float spotExponent,
                      const TPoint3D& position, const TPoint3D& direction)
        : Enabled(enabled), Color(color), LightType(lightType), SpotCutOff(spotCutOff), SpotExponent(spotExponent),
          Position(position), Direction(direction)
    {
    }
};

// Texts of the framework's context errors (format strings for Format).
inline constexpr std::string_view SContextFailed = "Fehler im Kontext: Methode='%s'.";
inline constexpr std::string_view SCannotCreateShader = "Schattierer für '%s' kann nicht erstellt werden.";
inline constexpr std::string_view SCannotActivateShaderProgram =
    "Schattiererprogramm für '%s' kann nicht aktiviert werden.";
inline constexpr std::string_view SShaderVariableNotFound = "Schattierervariable \"%s\" nicht gefunden.";
inline constexpr std::string_view SCannotCreateTexture = "Textur kann nicht erstellt werden: %s";
inline constexpr std::string_view SCannotUploadTexture = "Pixeldaten können nicht in die Textur geladen werden: %s";
inline constexpr std::string_view SCannotCreateVertexShader = "Vertex-Schattierer für '%s' kann nicht erstellt werden.";
inline constexpr std::string_view SCannotCreatePixelShader = "Pixel-Schattierer für '%s' kann nicht erstellt werden.";
inline constexpr std::string_view SNoDefaultContextClass = "No default 3D context class registered";

class TContext3D;
class TContextClass;

struct TContext3DDeleter {
    void operator()(TContext3D* context) const noexcept;
};
using TContext3DPtr = std::unique_ptr<TContext3D, TContext3DDeleter>;

// ---- context classes ----------------------------------------------------------------------

class TContextClass {
public:
    virtual ~TContextClass() = default;

    virtual const char* ClassName() const noexcept = 0;

    // Capabilities ("class functions").
    virtual bool Valid() const { return false; }
    virtual TContextStyles Style() const { return {}; }
    virtual std::int32_t MaxLightCount() const { return 8; }
    virtual std::int32_t MaxTextureSize() const { return 0; }
    virtual std::int32_t TextureUnitCount() const { return 0; }
    virtual TPixelFormat PixelFormat() const { return TPixelFormat::BGRA; }

    // Texture and shader life cycle; each front end calls its hook.
    void InitializeTexture(TTexture* texture) const { DoInitializeTexture(texture); }
    void FinalizeTexture(TTexture* texture) const { DoFinalizeTexture(texture); }
    void UpdateTexture(TTexture* texture, const void* bits, std::int32_t pitch) const
    {
        DoUpdateTexture(texture, bits, pitch);
    }
    void InitializeShader(TContextShader* shader) const { DoInitializeShader(shader); }
    void FinalizeShader(TContextShader* shader) const { DoFinalizeShader(shader); }
    // A texture made from a bitmap (none for none); the caller owns it.
    std::unique_ptr<TTexture> BitmapToTexture(TBitmap* bitmap) const;

    // Factories. Raise what the constructor body raises (the object is destroyed then).
    TContext3DPtr CreateFromWindow(TWindowHandle* parent, std::int32_t width, std::int32_t height,
                                   TMultisample multisample, bool depthStencil) const;
    TContext3DPtr CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil) const;

protected:
    // A new, not yet constructed instance of the class (the body runs afterwards).
    virtual TContext3D* NewInstance() const = 0;

    // The base versions raise EAbstractError: a context class without a GPU backend has
    // no textures or shaders.
    virtual void DoInitializeTexture(TTexture* texture) const;
    virtual void DoFinalizeTexture(TTexture* texture) const;
    virtual void DoUpdateTexture(TTexture* texture, const void* bits, std::int32_t pitch) const;
    virtual void DoInitializeShader(TContextShader* shader) const;
    virtual void DoFinalizeShader(TContextShader* shader) const;
    // Default: a plain TTexture assigned from the bitmap.
    virtual std::unique_ptr<TTexture> DoBitmapToTexture(TBitmap* bitmap) const;
};

// Context classes by registration; the last one registered as default wins.
class TContextManager {
public:
    static void RegisterContextClass(const TContextClass* contextClass, bool asDefault = true);
    // Removes one class; when it was the default, the last registered remaining class is.
    static void UnregisterContextClass(const TContextClass* contextClass);
    static void UnregisterContextClasses();
    // Raises EContext3DException when none is registered.
    static const TContextClass& DefaultContextClass();
    static const TContextClass* FindDefaultContextClass() noexcept;
    static std::size_t ContextClassCount() noexcept;

    static TContext3DPtr CreateFromWindow(TWindowHandle* parent, std::int32_t width, std::int32_t height,
                                          TMultisample multisample, bool depthStencil);
    static TContext3DPtr CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil);
    static void InitializeShader(TContextShader* shader);
    static void FinalizeShader(TContextShader* shader);
};

// ---- the context --------------------------------------------------------------------------

class TContext3D {
public:
    virtual ~TContext3D();
    TContext3D(const TContext3D&) = delete;
    TContext3D& operator=(const TContext3D&) = delete;

    // The class the context was made by.
    const TContextClass& ClassType() const noexcept { return *FClassType; }
    const char* ClassName() const noexcept { return FClassType->ClassName(); }

    std::int32_t Width() const noexcept { return FWidth; }
    std::int32_t Height() const noexcept { return FHeight; }
    float Scale() const noexcept { return FScale; }
    TTexture* Texture() const noexcept { return FTexture; }
    TWindowHandle* Parent() const noexcept { return FParent; }
    TMultisample Multisample() const noexcept { return FMultisample; }
    bool DepthStencil() const noexcept { return FDepthStencil; }
    // New size; DoResize lets the backend follow.
    void SetSize(std::int32_t width, std::int32_t height);

    // The context that last began a scene through BeginScene (none after it is destroyed).
    static TContext3D* CurrentContext() noexcept;
    // 3D scenes open in the whole process.
    static std::int32_t ProcessSceneCount() noexcept;

    // Scenes: the outermost BeginScene runs DoBeginScene, the matching EndScene DoEndScene.
    bool BeginScene();
    void EndScene();
    std::int32_t BeginSceneCount() const noexcept { return FBeginSceneCount; }

    // States.
    void SetContextState(TContextState state);
    void PushContextStates();
    void PopContextStates();
    // The states in force, one per group (scene kind, depth test, ..., faces).
    TContextStates CurrentStates() const noexcept { return FCurrentStates; }
    bool IsStateActive(TContextState state) const noexcept { return FCurrentStates.Contains(state); }
    // Takes over another context's state record (not its stack) and brings the backend in
    // line with it, state by state in ordinal order.
    void SetStateFromContext(const TContext3D& source);

    // Matrices. The model-view-projection matrix is model x camera x projection (row vectors);
    // in a 2D scene (cs2DScene) it is model x screen matrix, so that geometry given in pixels
    // (screen quads) covers the context.
    const TMatrix3D& CurrentMatrix() const noexcept { return FCurrentMatrix; }
    void SetMatrix(const TMatrix3D& value) noexcept { FCurrentMatrix = value; }
    const TMatrix3D& CurrentCameraMatrix() const noexcept { return FCurrentCameraMatrix; }
    const TMatrix3D& CurrentCameraInvMatrix() const noexcept { return FCurrentCameraInvMatrix; }
    // Degrees.
    float CurrentAngleOfView() const noexcept { return FCurrentAngleOfView; }
    void SetCameraMatrix(const TMatrix3D& value);
    void SetCameraAngleOfView(float degrees);
    const TMatrix3D& RenderToMatrix() const noexcept { return FRenderToMatrix; }
    void SetRenderToMatrix(const TMatrix3D& value);
    const TPointF& CenterOffset() const noexcept { return FCenterOffset; }
    void SetCenterOffset(const TPointF& value);
    virtual TMatrix3D GetCurrentProjectionMatrix();
    virtual TMatrix3D GetCurrentScreenMatrix();
    TMatrix3D CurrentModelViewProjectionMatrix();
    // A ray through a point of the context (pixels from the top left): its start on the near
    // plane and its unit direction.
    void Pick(float x, float y, TProjection projection, TPoint3D& rayPos, TPoint3D& rayDir);
    // The pixel (from the top left) a world point appears at; the inverse of Pick.
    TPointF WorldToScreen(TProjection projection, const TPoint3D& point);

    // Lights as the framework keeps them.
    const std::vector<TLightDescription>& Lights() const noexcept { return FLights; }

    // Clearing and drawing.
    void Clear(TClearTargets targets, TAlphaColor color, float depth, std::uint32_t stencil);
    void Clear(TAlphaColor color) { Clear({TClearTarget::Color, TClearTarget::Depth}, color, 1.0f, 0); }
    // The opacity of the draw in progress (materials read it in Apply).
    float CurrentOpacity() const noexcept { return FCurrentOpacity; }
    TMaterial* CurrentMaterial() const noexcept { return FCurrentMaterial; }
    // Opacity stored, material applied, primitives drawn, material reset (also when the draw
    // raises). Without a material the draw takes the default one: one colour, white, placed by
    // the current matrix and camera (a TColorMaterial), so that a mesh without a material source
    // shows where it is. The kind is stored as a byte and may carry a backend's own kinds past
    // Triangles.
    void DrawPrimitives(TPrimitivesKind kind, const void* vertices, const void* indices,
                        const TVertexDeclaration& declaration, std::int32_t vertexSize, std::int32_t vertexCount,
                        std::int32_t indexSize, std::int32_t indexCount, TMaterial* material, float opacity);
    void DrawTriangles(const TVertexBuffer& vertices, const TIndexBuffer& indices, TMaterial* material, float opacity);
    void DrawLines(const TVertexBuffer& vertices, const TIndexBuffer& indices, TMaterial* material, float opacity);
    void DrawPoints(const TVertexBuffer& vertices, const TIndexBuffer& indices, TMaterial* material, float opacity);
    // Drawing in one colour (a TColorMaterial of that colour, see SetColorProgram), placed by
    // the current matrix and camera, one draw each: the index buffer's lines; the twelve edges
    // of a box of `size` around `center`; the same box filled; one line.
    void DrawColorLines(const TVertexBuffer& vertices, const TIndexBuffer& indices, TAlphaColor color, float opacity);
    void DrawCube(const TPoint3D& center, const TPoint3D& size, float opacity, TAlphaColor color);
    void FillCube(const TPoint3D& center, const TPoint3D& size, float opacity, TAlphaColor color);
    void DrawLine(const TPoint3D& start, const TPoint3D& stop, float opacity, TAlphaColor color);
    // Sets up the context's own colour program for the draws that follow: every primitive in
    // `color`, its alpha times the current opacity, placed by the current matrix and camera.
    // A TColorMaterial applies itself so. A context without such a program (the base) sets up
    // nothing, and the draws go with whatever is set up.
    void SetColorProgram(TAlphaColor color) { DoSetColorProgram(color); }

    // Frame read-back into a bitmap (the part of rect inside the bitmap).
    void CopyToBitmap(TBitmap* dest, const TRect& rect);

    // Shaders and their variables.
    void SetShaders(TContextShader* vertexShader, TContextShader* pixelShader);
    void SetShaderVariable(const std::string& name, std::span<const TVector3D> data);
    void SetShaderVariable(const std::string& name, const TMatrix3D& matrix);
    void SetShaderVariable(const std::string& name, TTexture* texture);

    void SetStencilOp(TStencilOp fail, TStencilOp zFail, TStencilOp zPass);
    void SetStencilFunc(TStencilFunc func, std::uint32_t ref, std::uint32_t mask);
    void SetScissorRect(const TRect& rect);

    virtual TIndexBufferSupport GetIndexBufferSupport() const { return TIndexBufferSupport::Int32; }

protected:
    TContext3D() = default;

    // Constructor bodies, run by the context class after allocation. The base versions store
    // the arguments and run InitContext; neither creates buffers (CreateBuffer does).
    virtual void CreateFromWindow(TWindowHandle* parent, std::int32_t width, std::int32_t height,
                                  TMultisample multisample, bool depthStencil);
    virtual void CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil);
    virtual void InitContext();
    // Runs while the object is whole, before the destructor; the base frees the buffers.
    virtual void BeforeDestruction();
    friend struct TContext3DDeleter;
    friend class TContextClass;

    void CreateBuffer() { DoCreateBuffer(); }
    virtual void DoCreateBuffer() {}
    virtual void DoFreeBuffer() {}
    virtual void DoResize() {}

    virtual bool DoBeginScene() { return true; }
    // Pops the states BeginScene pushed when other 3D scenes were open.
    virtual void DoEndScene();
    virtual void DoSetContextState(TContextState state) {}
    virtual void DoClear(TClearTargets targets, TAlphaColor color, float depth, std::uint32_t stencil) {}
    // The base draws through DoDrawPrimitivesBatch with the same arguments.
    virtual void DoDrawPrimitives(TPrimitivesKind kind, const void* vertices, const void* indices,
                                  const TVertexDeclaration& declaration, std::int32_t vertexSize,
                                  std::int32_t vertexCount, std::int32_t indexSize, std::int32_t indexCount);
    virtual void DoDrawPrimitivesBatch(TPrimitivesKind kind, const void* vertices, const void* indices,
                                       const TVertexDeclaration& declaration, std::int32_t vertexSize,
                                       std::int32_t vertexCount, std::int32_t indexSize, std::int32_t indexCount)
    {
    }
    // The base maps the bitmap for writing and reads the frame through DoCopyToBits.
    virtual void DoCopyToBitmap(TBitmap* dest, const TRect& rect);
    virtual void DoCopyToBits(void* bits, std::int32_t pitch, const TRect& rect) {}
    virtual void DoSetShaders(TContextShader* vertexShader, TContextShader* pixelShader) {}
    virtual void DoSetShaderVariable(const std::string& name, std::span<const TVector3D> data) {}
    // The base hands the matrix on as four vectors, its columns.
    virtual void DoSetShaderVariable(const std::string& name, const TMatrix3D& matrix);
    virtual void DoSetShaderVariable(const std::string& name, TTexture* texture) {}
    virtual void DoSetStencilOp(TStencilOp fail, TStencilOp zFail, TStencilOp zPass) {}
    virtual void DoSetStencilFunc(TStencilFunc func, std::uint32_t ref, std::uint32_t mask) {}
    virtual void DoSetScissorRect(const TRect& rect) {}
    virtual void DoSetColorProgram(TAlphaColor color) {}

    // The process-wide 3D scene count, for contexts that run their own scene protocol.
    static void IncProcessSceneCount() noexcept;
    static void DecProcessSceneCount() noexcept;
    static void SetCurrentContext(TContext3D* context) noexcept;

    // State.
    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
    float FScale = 1.0f;
    TTexture* FTexture = nullptr;
    TWindowHandle* FParent = nullptr;
    TMultisample FMultisample = TMultisample::None;
    bool FDepthStencil = false;
    std::int32_t FBeginSceneCount = 0;

    TContextStates FCurrentStates;
    std::vector<TContextStates> FStateStack;

    std::vector<TLightDescription> FLights;

    TMatrix3D FCurrentMatrix = TMatrix3D::Identity;
    TMatrix3D FCurrentCameraMatrix = TMatrix3D::Identity;
    TMatrix3D FCurrentCameraInvMatrix = TMatrix3D::Identity;
    float FCurrentAngleOfView = 45.0f;
    TMatrix3D FRenderToMatrix = TMatrix3D::Identity;
    TPointF FCenterOffset;
    TMatrix3D FProjectionMatrix = TMatrix3D::Identity;
    TMatrix3D FInvProjectionMatrix = TMatrix3D::Identity;
    bool FRecalcProjectionMatrix = true;
    TMatrix3D FScreenMatrix = TMatrix3D::Identity;
    TMatrix3D FInvScreenMatrix = TMatrix3D::Identity;
    bool FRecalcScreenMatrix = true;

    float FCurrentOpacity = 1.0f;
    TMaterial* FCurrentMaterial = nullptr;

private:
    // The one-colour draws, through FColorMaterial (made on the first of them).
    void DrawInColor(TPrimitivesKind kind, const TVertexBuffer& vertices, const TIndexBuffer& indices,
                     TAlphaColor color, float opacity);
    std::unique_ptr<TColorMaterial> FColorMaterial;

    // Brings the backend in line with the state record, state by state in ordinal order.
    void ApplyCurrentStates();

    const TContextClass* FClassType = nullptr;
};

} // namespace fmx
