#pragma once
// The engine's 3D context: every drawing component of the engine reaches the GPU through it.
//
// TZorvaneContext fixes the data every engine context carries and the protocols on top of
// the framework's TContext3D: the nested scene protocol under the global canvas lock, state
// batching, blending per draw buffer, the draw hook with the current render pass and its
// material, instancing, programs and shader variables, the frame-buffer stack, the light
// lists, clip planes, scene bounds and frustum, and render-pass execution. Whatever needs
// the GPU is a virtual operation of the OpenGL backend (TZorvaneContextOpenGLES) or a class
// operation of the registered context class (TZorvaneContextClass).

#include "Fmx.Context3D.h"
#include "Fmx.Types3D.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.DrawPlan.h"
#include "Zorvane.Context.Frustum.h"
#include "Zorvane.Context.Rendering.h"
#include "Zorvane.Context.Types.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace fmx {
class TBitmap;
class TContextShader;
class TMaterial;
class TMaterialSource;
class TTexture;
} // namespace fmx

namespace zorvane {

class TExtensions;
class TShaderProgram;
class TZorvaneContext;

// A blend setting of zero bytes (disabled, zero factors) and a table of them: what a
// cleared blend table holds.
inline constexpr TBlendSetting ZeroBlendSetting{false, befAdd, befAdd, bfZero, bfZero, bfZero, bfZero};
constexpr TBlendSettings ZeroBlendSettings()
{
    TBlendSettings settings{};
    for (TBlendSetting& setting : settings)
        setting = ZeroBlendSetting;
    return settings;
}

// What the draw batch uses of a layered material: it draws one extra pass per layer.
class IZorvaneLayeredMaterialItem {
public:
    // The layer's material source; none skips the layer.
    virtual fmx::TMaterialSource* Material() const = 0;

protected:
    ~IZorvaneLayeredMaterialItem() = default;
};

class IZorvaneLayeredMaterial {
public:
    virtual std::int32_t GetMaterialsCount() const = 0;
    // None when AIndex is not below the count. Never raises.
    virtual IZorvaneLayeredMaterialItem* GetMaterialItem(fmx::TContext3D* AContext, std::int32_t AIndex) = 0;

protected:
    ~IZorvaneLayeredMaterial() = default;
};

// The run-time description of a record whose array SetShaderVariableArrayOfStruct uploads:
// its fields in declaration order with their kinds and offsets.
enum class TRecordFieldKind : std::uint8_t {
    Int32,       // 32-bit integer
    Boolean,     // one-byte Boolean
    LongBool,    // 32-bit Boolean
    Enumeration, // one-byte enumeration, uploaded as its ordinal
    Single,      // 32-bit float
    StaticArray, // ElementType x ElementCount
    PointF,      // TPointF
    Point3D,     // TPoint3D
    Vector3D,    // TVector3D
    AlphaColorF, // TAlphaColorF
    Matrix3D,    // TMatrix3D
    Record,      // a record type no shader can take
    Int64,
    String,
};

struct TRecordTypeInfo;

struct TRecordFieldInfo {
    std::string Name;
    TRecordFieldKind Kind = TRecordFieldKind::Int32;
    std::size_t Offset = 0;
    // Static arrays: the element record and the element count. Only arrays of records can be
    // uploaded; an array of plain values (no element record) is refused like any type that is
    // not a record.
    const TRecordTypeInfo* ElementRecord = nullptr;
    std::int32_t ElementCount = 0;
};

struct TRecordTypeInfo {
    std::string Name;
    // False for a type that is not a record (the "structure type not found" case).
    bool IsRecord = true;
    std::size_t Size = 0;
    std::vector<TRecordFieldInfo> Fields;
};

// The class operations of engine contexts: the engine's counterpart of the framework's
// context class, with the platform queries that the registered backend class answers.
class TZorvaneContextClass : public fmx::TContextClass {
public:
    TZorvaneContextClass() noexcept;
    ~TZorvaneContextClass() override;

    // Framework class functions, answered through the registered default context class.
    fmx::TContextStyles Style() const override;
    std::int32_t MaxLightCount() const override;
    std::int32_t MaxTextureSize() const override;
    std::int32_t TextureUnitCount() const override { return 8; }
    fmx::TPixelFormat PixelFormat() const override { return fmx::TPixelFormat::BGRA; }

    virtual void CreateSharedContext() const = 0;
    virtual void DestroySharedContext() const = 0;
    virtual std::int32_t GetTextureByTextureIndex(std::int32_t ATextureIndex) const = 0;
    virtual TBlendSetting GetDefaultBlending() const = 0;

protected:
    // A new engine texture made from the bitmap.
    std::unique_ptr<fmx::TTexture> DoBitmapToTexture(fmx::TBitmap* ABitmap) const override;

public:
    virtual std::int32_t PlatformDirectStateAccess() const = 0;
    virtual void PlatformSetTextureFiltering(fmx::TTexture* ATexture, fmx::TTextureStyles AStyles,
                                             std::uint32_t ATextureKind, std::uint32_t AInternalFormat) const = 0;
    virtual void PlatformSetPixelState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth,
                                       std::int32_t ABytesPerPixel, std::int32_t APitch) const = 0;
    virtual void PlatformUnsetPixelState() const = 0;
    virtual bool PlatformIsContextAvailable() const = 0;
    virtual std::string PlatformGetVendorName() const = 0;
    virtual std::string PlatformGetRendererName() const = 0;
    virtual std::string PlatformGetVersion() const = 0;
    virtual std::string PlatformGetExtensionString() const = 0;
    virtual bool PlatformHasAnyErrors() const = 0;
    virtual bool PlatformHasAnyErrors(std::intptr_t& AError) const = 0;
    virtual fmx::TContextShaderArch PlatformGetShaderArch() const = 0;
    virtual std::int32_t PlatformMaxTextureSize() const = 0;
    virtual std::int32_t PlatformMaxTexture3DSize() const = 0;
    virtual std::int32_t PlatformTextureUnitCount() const = 0;
    virtual std::int32_t PlatformMaxTextureImageUnits() const = 0;
    virtual std::int32_t PlatformMaxVertexShaderUniformBlocks() const = 0;
    virtual std::int32_t PlatformMaxFragmentShaderUniformBlocks() const = 0;
    virtual std::int32_t PlatformMaxUniformBlockSize() const = 0;
    virtual std::int32_t PlatformMaxDrawBuffers() const = 0;
    virtual std::int32_t PlatformMaxLightCount() const = 0;
    virtual fmx::TContextStyles PlatformStyle() const = 0;
    virtual bool PlatformTextureCompressionAllowed() const = 0;
};

class TZorvaneContext : public fmx::TContext3D {
public:
    ~TZorvaneContext() override;

    // The framework context manager's default context class as an engine class, or none when
    // no engine class is registered (then every capability query answers "nothing").
    static const TZorvaneContextClass* PlatformClass();

    // ---- Capability queries (through PlatformClass) -------------------------------------
    static bool IsContextAvailable();
    static std::string GetVendorName();
    static std::string GetRendererName();
    static std::string GetVersion();
    static std::string GetExtensionString();
    static bool HasAnyErrors();
    static bool HasAnyErrors(std::intptr_t& AError);
    static fmx::TContextShaderArch GetShaderArch();
    static std::int32_t MaxTexture3DSize();
    static std::int32_t MaxTextureImageUnits();
    static std::int32_t MaxVertexShaderUniformBlocks();
    static std::int32_t MaxFragmentShaderUniformBlocks();
    static std::int32_t MaxUniformBlockSize();
    static std::int32_t MaxDrawBuffers();
    static bool TextureCompressionAllowed();
    static std::int32_t DirectStateAccess();
    static void DoSetTextureFiltering(fmx::TTexture* ATexture, fmx::TTextureStyles AStyles, std::uint32_t ATextureKind,
                                      std::uint32_t AInternalFormat);
    static void SetPixelState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth,
                              std::int32_t ABytesPerPixel, std::int32_t APitch);
    static void UnsetPixelState();
    static std::int32_t GetTextureByTextureIndex(std::int32_t ATextureIndex);
    static TBlendSetting GetDefaultBlending();
    // Zeroes the four draw counters.
    static void ResetDrawCallDiagnostics();

    // ---- Scene ---------------------------------------------------------------------------
    // Opens a (possibly nested) scene; true when drawing may go on. Takes the global canvas
    // lock, which EndSceneRendering releases; after false (or an exception) the lock is
    // already released and EndSceneRendering must not be called (without an open scene it
    // does nothing).
    bool BeginSceneRendering();
    void EndSceneRendering();
    // Where the context's scenes stand: the scenes open and the frame buffers bound. Work that
    // must stop where it is (the viewport it draws for went inside it) goes back to a mark
    // taken before it began: every scene opened since ends (the canvas lock with it) and every
    // frame buffer bound since is let go of, as the ends it will not reach would have done.
    struct TSceneMark {
        std::int32_t Scenes = 0;
        std::size_t Buffers = 0;
    };
    TSceneMark SceneMark() const noexcept;
    void EndScenesTo(const TSceneMark& AMark) noexcept;

    virtual void StorePreviousContextSize() = 0;
    virtual void SetContextSize(std::int32_t AXOfs, std::int32_t AYOfs, std::int32_t AWidth, std::int32_t AHeight) = 0;
    virtual void SetContextSize(const TZorvaneContextSize& ASize) = 0;
    virtual void GetContextSize(TZorvaneContextSize& ASize) = 0;

    // ---- Properties ----------------------------------------------------------------------
    TFrameBufferObject* DefaultFrameBuf() const { return FDefaultFrameBuf.get(); }
    TFrameBufferObject* DefaultMSFrameBuf() const { return FDefaultMSFrameBuf.get(); }
    TFrameBufferObject* TranslucentBuf() const { return FTranslucentBuf.get(); }
    bool TranslucentRendering() const { return FTranslucentRendering; }
    void SetTranslucentRendering(bool AValue) { FTranslucentRendering = AValue; }
    bool IsTranslucentRendering() const { return FTranslucentRendering; }
    float TranslucentDistance() const { return FTranslucentDistance; }
    void SetTranslucentDistance(float AValue) { FTranslucentDistance = AValue; }
    float NearPlane() const { return FNearPlane; }
    // A changed plane reaches the next projection and screen matrix; the viewport applies the
    // same planes again at every renderer switch, which keeps a stored projection.
    void SetNearPlane(float AValue) { SetPlane(FNearPlane, AValue); }
    float FarPlane() const { return FFarPlane; }
    void SetFarPlane(float AValue) { SetPlane(FFarPlane, AValue); }
    TSmoothTargets SmoothTargets() const { return FSmoothTargets; }
    const fmx::TMatrix3D& OriginalCameraMatrix() const { return FOriginalCameraMatrix; }
    void SetOriginalCameraMatrix(const fmx::TMatrix3D& AValue) { FOriginalCameraMatrix = AValue; }
    // None until the context is initialised.
    const std::vector<TZorvaneShaderLight>* ShaderLights() const { return FShaderLights.get(); }
    const TZorvaneFogSettings& Fog() const { return FFog; }
    void SetFog(const TZorvaneFogSettings& AValue) { FFog = AValue; }
    // None for a context made on a window.
    TRenderPasses* RenderPasses() const { return FPasses.get(); }
    const std::vector<TRenderPass*>* IntermediatePasses() const { return FIntermediatePasses.get(); }
    TRenderPass* CurrentPass() const { return FCurrentPass; }
    TMeshBufferObject* CurrentCache() const { return FCurrentCache; }
    void SetCurrentCache(TMeshBufferObject* AValue) { FCurrentCache = AValue; }
    IZorvaneLayeredMaterial* CurrentLayeredMaterial() const { return FCurrentLayeredMaterial; }
    void SetCurrentLayeredMaterial(IZorvaneLayeredMaterial* AValue) { FCurrentLayeredMaterial = AValue; }
    std::int32_t InstanceCount() const { return FInstanceCount; }

    // ---- States and blending -------------------------------------------------------------
    // Applies each state of the set through the framework's state switch (in ordinal order),
    // then hands the whole set to the backend at once.
    void SetContextStates(fmx::TContextStates AStates);
    virtual TBlendSetting GetGlobalBlending();
    virtual void SetGlobalBlending(const TBlendSetting& AValue) = 0;
    virtual TBlendSettings GetBlendings();
    virtual void SetBlendings(const TBlendSettings& AValue);
    virtual TBlendSetting GetBlendingByIndex(std::uint32_t AIndex);
    virtual void SetBlendingByIndex(std::uint32_t AIndex, const TBlendSetting& AValue) = 0;
    virtual void EnableBlendingBuffers() = 0;
    virtual void DisableBlendingBuffers() = 0;

    void SetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail, TStencilOpEx AFrontFaceZPass,
                              TStencilOpEx ABackFaceFail, TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                              std::uint32_t AFrontStencilMask, std::uint32_t ABackStencilMask);
    void SetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits);
    void SetSmoothMode(const TSmoothSetting& ASetting);
    void SetPointSprites(bool AEnabled);
    void SetPointSpriteTextureMode();

    virtual void SetMemoryBarrierBits(TMemoryBarrierFlags ABits) = 0;
    virtual void SetMemoryBarrierBit(TMemoryBarrierFlag ABit) = 0;
    virtual void FetchMemoryBarrierBit() = 0;
    virtual std::uint32_t MemoryBarrierFlagToValue(TMemoryBarrierFlag AFlag) = 0;
    virtual std::uint32_t MemoryBarrierFlagsToValue(TMemoryBarrierFlags AFlags);
    // Level 0 of ATexture (an engine texture of one layer) on image unit AUnit for the stores
    // of the programs that follow, in the texture's own format; none unbinds the unit. The
    // first barrier after such a program orders its stores (FetchMemoryBarrierBit).
    virtual void BindImageForWriting(std::uint32_t AUnit, fmx::TTexture* ATexture)
    {
        (void)AUnit;
        (void)ATexture;
    }
    virtual void SetFlatShading() = 0;
    virtual void SetSmoothShading() = 0;

    void ClearEx(fmx::TClearTargets ATarget, fmx::TAlphaColor AColor, float ADepth, std::uint32_t AStencil);
    void ClearBufferFloat(std::int32_t ABuf, const float* APtr);

    // ---- Drawing -------------------------------------------------------------------------
    // Draw straight through the engine's draw hook, leaving out the framework's front end.
    void DirectDrawPrimitives(fmx::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                              const fmx::TVertexDeclaration& AVertexDeclaration, std::int32_t AVertexSize,
                              std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount);
    void DirectDrawPrimitives(TZorvanePrimitivesKind AKind, const void* AVertices, const void* AIndices,
                              const fmx::TVertexDeclaration& AVertexDeclaration, std::int32_t AVertexSize,
                              std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount);
    virtual void DrawPrimitivesInternal(fmx::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                        const fmx::TVertexDeclaration& AVertexDeclaration, std::int32_t AVertexSize,
                                        std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount);
    virtual void ApplyMaterial(fmx::TMaterial* AMaterial);
    virtual void ResetMaterial(fmx::TMaterial* AMaterial);

    // AData holds AInstances matrices of 16 floats; the next draw feeds them per instance. One
    // matrix (a material's model matrix, set for nearly every draw) goes in as the attributes'
    // current value, not through the instance buffer: on the software rasteriser a buffer
    // written while queued draws may still read it makes the drawing thread wait for them.
    void SetInstances(std::int32_t AInstances, const void* AData);
    void UnsetInstances() { FInstanceCount = 0; }
    // The next draw batch draws nothing (a material whose program failed to build asks for
    // it when it is applied, and lets go of it when it is reset).
    void SkipNextDraw(bool AValue = true) noexcept { FSkipNextDraw = AValue; }
    virtual void CreateInstanceBuffer();
    virtual void FreeInstanceBuffer();
    TBufferObject* InstanceBuffer() const { return FInstanceVAO.get(); }

    virtual void DrawScreenRectangle(const fmx::TAlphaColorF& AColor) = 0;
    void DrawScreenRectangle(fmx::TAlphaColor AColor);
    virtual void BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear, float AFar) = 0;
    virtual void BeginOrtho(const TOrthographicData& AData) = 0;
    virtual void EndOrtho() = 0;

    // ---- Matrices and picking ------------------------------------------------------------
    fmx::TMatrix3D GetCurrentProjectionMatrix() override;
    fmx::TMatrix3D GetCurrentScreenMatrix() override;
    fmx::TMatrix3D CurrentProjectionMatrix() { return GetCurrentProjectionMatrix(); }
    fmx::TMatrix3D CurrentScreenMatrix() { return GetCurrentScreenMatrix(); }
    // Stores AMat as the projection and clears its recalculation flag (the inverse stays).
    void SetProjectionMatrix(const fmx::TMatrix3D& AMat);
    fmx::TPoint3D ScreenToWorld(const fmx::TPointF& AScreenPos, fmx::TProjection AProjection);

    // ---- Programs (process-wide) ---------------------------------------------------------
    static std::uint32_t CompileShaderSource(std::uint32_t AShaderType, const std::vector<std::uint8_t>& ACode);
    static TShaderProgram* GetOrCreateProgram(fmx::TContextShader* AVS, fmx::TContextShader* AGS,
                                              fmx::TContextShader* ATSE, fmx::TContextShader* ATSC,
                                              fmx::TContextShader* APS);
    // Makes the program of these shaders current; none is current when they make none (no GL
    // context, a shader without a GL name).
    static void UseProgram(fmx::TContextShader* AVS, fmx::TContextShader* AGS, fmx::TContextShader* ATSE,
                           fmx::TContextShader* ATSC, fmx::TContextShader* APS);
    // Makes a program of the list current without looking for it: for a caller that found it
    // before and knows it is still listed (ProgramListRevision unchanged).
    static void UseProgram(TShaderProgram* AProgram);
    static void FreeProgramList();
    static TShaderProgram* GetCurrentProgram();
    // The program list is the process's: these need no context object.
    static TShaderProgram* GetProgram(fmx::TContextShader* AVS, fmx::TContextShader* APS);
    static void RemoveProgram(TShaderProgram* AShaderProgram);
    static void RemoveProgram(fmx::TContextShader* AVS, fmx::TContextShader* APS);
    // Removes (and frees) every program linked from AShader: a shader that goes away must not
    // leave programs that a new shader at the same address and GL name would be handed.
    static void RemoveProgramsOf(const fmx::TContextShader* AShader);
    void SetShaders(fmx::TContextShader* AVertexShader, fmx::TContextShader* AGeometryShader,
                    fmx::TContextShader* ATessEvalShader, fmx::TContextShader* ATessCtrlShader,
                    fmx::TContextShader* APixelShader);
    static std::int32_t TextureIndexFromName(const std::string& AName);
    static void LogProgramTexture(const std::string& AMessage, const void* AProgram, const void* ATexture,
                                  std::int32_t AIndex);

    // ---- Shader variables (on the current program) --------------------------------------
    using fmx::TContext3D::SetShaderVariable;
    void SetShaderVariable(const std::string& AName, const fmx::TMatrix3D& AMatrix, bool AAsMat4);
    void SetShaderVariableInt(const std::string& AName, std::span<const std::int32_t> AValue);
    void SetShaderVariableArrayOfStruct(const std::string& AName, const TRecordTypeInfo* AType, std::int32_t ACount,
                                        const void* AData);
    // The same on a variable of the current program found before, without a look-up by name
    // (per-draw callers keep the variables of their program). A texture variable given no
    // texture gets a neutral one on its unit, so it never samples what was bound there before.
    void SetShaderVariable(const fmx::TContextShaderVariable& AVariable, std::span<const fmx::TVector3D> AData)
    {
        DoSetShaderVariableOf(AVariable, AData);
    }
    void SetShaderVariable(const fmx::TContextShaderVariable& AVariable, fmx::TTexture* ATexture)
    {
        DoSetShaderTextureOf(AVariable, ATexture);
    }
    // A matrix variable takes the matrix as a mat4.
    void SetShaderVariable(const fmx::TContextShaderVariable& AVariable, const fmx::TMatrix3D& AMatrix)
    {
        DoSetShaderMatrixOf(AVariable, AMatrix);
    }

    // ---- Frame buffers -------------------------------------------------------------------
    void PushFBO(TFrameBufferObject* AFBO);
    TFrameBufferObject* PopFBO();
    TFrameBufferObject* GetCurrentlyBoundBuffer() const;
    fmx::TTexture* GetCurrentTexture() const;
    fmx::TTexture* GetDefaultTexture() const;
    void BindDefaultBuffer();
    void UnbindDefaultBuffer();
    void AttachTextureToDefaultBuffer(fmx::TTexture* ATexture, TRenderTarget ATarget);
    void AttachTextureToTranslucentBuffer(fmx::TTexture* ATexture, TRenderTarget ATarget);
    void LinkDepthBufferToTranslucentBuffer();
    // Targets another renderer lends the default frame buffer: a pass's renderer that holds
    // only some G-buffer outputs names the view's targets for the others (their slots free
    // here, each at least the buffer's size), and a draw that wants the view's set of targets
    // attaches them for its length, so that the driver compiles one variant of its program for
    // the pass and the view (see TZorvaneSkyBoxMaterial). The lender clears them before it
    // draws into them.
    struct TLentTarget {
        fmx::TTexture* Texture = nullptr;
        TRenderTarget Target = TRenderTarget::Color_0;
    };
    // Lends the targets to the context for its life (a renderer's opaque list), and takes them
    // back, detached from the frame buffer, when it goes. One loan at a time per context; an
    // empty list lends nothing. The context keeps the list's storage from one loan to the next.
    class TTargetLoan {
    public:
        TTargetLoan(TZorvaneContext& AContext, std::span<const TLentTarget> ATargets);
        ~TTargetLoan();
        TTargetLoan(const TTargetLoan&) = delete;
        TTargetLoan& operator=(const TTargetLoan&) = delete;

    private:
        TZorvaneContext& FContext;
    };
    // Attaches every lent target to the default frame buffer for its life (a draw), or none
    // (nothing lent, or a slot taken meanwhile). The frame buffer keeps its size.
    class TLentTargetsAttachment {
    public:
        explicit TLentTargetsAttachment(TZorvaneContext& AContext);
        ~TLentTargetsAttachment();
        TLentTargetsAttachment(const TLentTargetsAttachment&) = delete;
        TLentTargetsAttachment& operator=(const TLentTargetsAttachment&) = delete;

        bool Attached() const noexcept { return FAttached; }

    private:
        TZorvaneContext& FContext;
        bool FAttached;
        bool FOwner = false;
    };

    // ---- Lights, clip planes, bounds, frustum --------------------------------------------
    std::int32_t AddLight(const fmx::TLightDescription& ALight);
    std::int32_t AddLight(const TZorvaneShaderLight& ALight);
    void RemoveLight(std::int32_t AIdx);
    void ClearLights();

    void ActivateClipPlane(std::int32_t AIndex, const TPlaneF& APlane);
    void DeactivateClipPlane(std::int32_t AIndex);
    TClipPlaneF* GetClippingPlane(std::int32_t AIndex);
    bool IsClippingPlaneActive(std::int32_t AIndex) const;

    void SetSceneBoundary(const fmx::TBoundingBox& ABounds) { FBoundary = ABounds; }
    fmx::TBoundingBox GetSceneBoundary() const { return FBoundary; }
    void SetFrustum(const TZorvaneFrustum& AFrustum);
    TZorvaneFrustum GetFrustum() const { return FFrustum; }
    fmx::TBoundingBox GetFrustumBoundary() const { return FFrustumBox; }

    // ---- Render passes -------------------------------------------------------------------
    void BeginRenderPass(TRenderPass* APass);
    void EndRenderPass();
    void ResetRenderPasses() { FCurrentPass = nullptr; }
    TRenderPass* GetCurrentRenderPass() const { return FCurrentPass; }
    // True while draws go to a render pass with a material of its own: that material is
    // applied in the place of an object's, so an object's material leaves the draw alone (its
    // program made current and left again for every draw would also make the software
    // rasteriser hand over its queue whenever the pass writes an image).
    bool PassMaterialInPlace() const;
    void AddIntermediatePass(TRenderPass* APass);
    void ExecuteRenderPass(TRenderPass* APass, PRenderContext ARenderContext);
    virtual bool PreProcessing(PRenderContext ARenderContext);
    virtual bool PostProcessing(PRenderContext ARenderContext);
    // The registry lets go of APass: no list or stack of this context may keep it.
    void ForgetRenderPass(TRenderPass* APass);

    fmx::TIndexBufferSupport GetIndexBufferSupport() const override;

    // ---- Diagnostics ---------------------------------------------------------------------
    // Saves ABitmap as APrefix + a unique name + ".bmp"; answers the file name ("" when
    // nothing was written).
    virtual std::string SaveBitmapToFile(fmx::TBitmap* ABitmap, const std::string& APrefix);

protected:
    TZorvaneContext() = default;

    // Constructor bodies (run by the class's factories).
    void CreateFromWindow(fmx::TWindowHandle* AParent, std::int32_t AWidth, std::int32_t AHeight,
                          fmx::TMultisample AMultisample, bool ADepthStencil) override;
    void CreateFromTexture(fmx::TTexture* ATexture, fmx::TMultisample AMultisample, bool ADepthStencil) override;
    void InitContext() override;
    void BeforeDestruction() override;

    // Framework hooks.
    void DoFreeBuffer() override;
    void DoResize() override;
    bool DoBeginScene() override;
    void DoEndScene() override;
    void DoDrawPrimitives(fmx::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                          const fmx::TVertexDeclaration& AVertexDeclaration, std::int32_t AVertexSize,
                          std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount) override;
    void DoSetShaders(fmx::TContextShader* AVertexShader, fmx::TContextShader* APixelShader) override;

    // The draw batch of the backend: plans the batch (PlanDrawBatch) and runs the plan, the GL
    // part through ACommands (TDrawBatch, Zorvane.Context.DrawBatch.h). Raises what the batch
    // raises with the batch's prefix, after putting back what the batch changed.
    void RunDrawBatch(IDrawCommands& ACommands, fmx::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                      const fmx::TVertexDeclaration& AVertexDeclaration, std::int32_t AVertexSize,
                      std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount);

    // Engine hooks.
    virtual bool CanBeginScene() { return true; }
    virtual bool RunRenderPasses(TRenderPassType AType, PRenderContext ARenderContext);
    virtual void SetContextStatesCombined(fmx::TContextStates AStates) = 0;
    virtual void DoClearEx(fmx::TClearTargets ATarget, fmx::TAlphaColor AColor, double ADepth,
                           std::uint32_t AStencil) = 0;
    virtual void DoClearBufferFloat(std::int32_t ABuf, const float* APtr) = 0;
    virtual void DoSetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail,
                                        TStencilOpEx AFrontFaceZPass, TStencilOpEx ABackFaceFail,
                                        TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                                        std::uint32_t AFrontStencilMask, std::uint32_t ABackStencilMask) = 0;
    virtual void DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) = 0;
    virtual void DoSetSmoothMode(const TSmoothSetting& ASetting) = 0;
    virtual void DoSetPointSprites(bool AEnabled) = 0;
    virtual void DoSetPointSpriteTextureMode() = 0;
    virtual void DoSetShaderVariableMat4(const std::string& AName, const fmx::TMatrix3D& AMatrix) = 0;
    virtual void DoSetShaderVariableInt(const std::string& AName, std::span<const std::int32_t> AValues) = 0;
    virtual void DoSetShaderVariableArrayOfStruct(const std::string& AName, const TRecordTypeInfo* AType,
                                                  std::int32_t ACount, const void* AData);
    virtual void DoSetShaderVariableOf(const fmx::TContextShaderVariable& AVariable,
                                       std::span<const fmx::TVector3D> AData)
    {
    }
    virtual void DoSetShaderTextureOf(const fmx::TContextShaderVariable& AVariable, fmx::TTexture* ATexture) {}
    virtual void DoSetShaderMatrixOf(const fmx::TContextShaderVariable& AVariable, const fmx::TMatrix3D& AMatrix) {}

    // ---- Fields --------------------------------------------------------------------------
    std::unique_ptr<TFrameBufferObject> FDefaultFrameBuf;
    std::unique_ptr<TFrameBufferObject> FDefaultMSFrameBuf;
    bool FSupportMS = true;
    std::unique_ptr<TFrameBufferObject> FTranslucentBuf;
    // What the current TTargetLoan lends, and whether a TLentTargetsAttachment holds it attached.
    std::vector<TLentTarget> FLentTargets;
    bool FLentTargetsAttached = false;
    // Takes the lent targets off the frame buffer (both scope objects end through it).
    void DetachLentTargets();
    bool FTranslucentRendering = false;
    float FTranslucentDistance = 0.0f;
    float FNearPlane = 0.0f;
    float FFarPlane = 0.0f;
    TBlendSettings FBlendingBuffers = ZeroBlendSettings();
    TSmoothTargets FSmoothTargets{};
    TZorvaneContextSize FOldViewport{};
    fmx::TMatrix3D FOriginalCameraMatrix = fmx::TMatrix3D::Identity;
    fmx::TBoundingBox FBoundary{};
    fmx::TBoundingBox FFrustumBox{};
    TZorvaneFrustum FFrustum{};
    std::unique_ptr<std::vector<TZorvaneShaderLight>> FShaderLights;
    TZorvaneFogSettings FFog{};
    std::unique_ptr<TRenderPasses> FPasses;
    TRenderPass* FCurrentPass = nullptr;
    std::unique_ptr<std::vector<TRenderPass*>> FIntermediatePasses;
    std::unique_ptr<std::vector<TRenderPass*>> FRenderPassStack;
    std::unique_ptr<std::vector<TFrameBufferObject*>> FFBOStack;
    bool FDefaultBufferFallbackBind = false;
    TMeshBufferObject* FCurrentCache = nullptr;
    std::unique_ptr<TBufferObject> FInstanceVAO;
    std::int32_t FInstanceCount = 0;
    std::array<float, 16> FInstanceMatrix{};
    IZorvaneLayeredMaterial* FCurrentLayeredMaterial = nullptr;
    std::array<TClipPlaneF, 8> FClippingPlanes{};
    std::int32_t FPointOrigin = 0;
    float FPointThreshold = 5.0f;
    float FPointSizeMin = 1.0f;
    float FPointSizeMax = 512.0f;
    std::atomic<std::int32_t> FMultipleSetContextState{0};

private:
    friend class TDrawBatch;

    void SetPlane(float& APlane, float AValue)
    {
        if (APlane == AValue)
            return;
        APlane = AValue;
        FRecalcProjectionMatrix = true;
        FRecalcScreenMatrix = true;
    }

    void ReleaseOwnedObjects();
    // The default blending of the context's own class.
    TBlendSetting ClassDefaultBlending() const;
    mutable const TZorvaneContextClass* FEngineClass = nullptr;
    mutable bool FEngineClassKnown = false;
    // The plan of the draw batch that runs, kept for the next one (its lists keep their room).
    TDrawPlan FDrawPlan;
    bool FDrawPlanInUse = false;
    bool FSkipNextDraw = false;
};

// ---- Process-wide values -------------------------------------------------------------------
inline float DefaultNearPlane = 0.1f;
inline float DefaultFarPlane = 10000.0f;
// The viewport sets it to whether it is being designed: draw errors become silent and shader
// compile reports raise.
inline bool DesignTimeMode = false;
inline std::atomic<std::int64_t> DrawCallCount{0};
inline std::atomic<std::int64_t> DrawInstanceCount{0};
inline std::atomic<std::int64_t> DrawVertexCount{0};
inline std::atomic<std::int64_t> DrawIndexCount{0};
// GL_MAX_DRAW_BUFFERS as read when the GL context was made.
inline std::int32_t MaxDrawBufferCount = 0;

// The extension registry of the process, made through ExtensionsClass on first request.
TExtensions* ExtensionRegistry();
// Frees the registry (the next request makes a new one).
void FreeExtensionRegistry();

// Every program linked so far, in creation order; none until the first one. Removing a
// program from it frees the program.
std::vector<std::unique_ptr<TShaderProgram>>* ShaderProgramList();
inline TShaderProgram* CurrentProgram = nullptr;
// Counts the programs that left the list (and were freed). Whoever keeps a program, its
// uniform blocks or its variables from one draw to the next compares this count to know
// they still exist: a freed program's address may come back as another program.
inline std::uint64_t ProgramListRevision = 0;

} // namespace zorvane
