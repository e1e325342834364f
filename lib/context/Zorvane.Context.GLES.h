#pragma once
// The engine context on OpenGL: every operation that TZorvaneContext and the framework's
// TContext3D leave to the platform, carried out on the one GL context of the process (made by
// Zorvane.Context.GLES.Windows, which derives from this unit's classes).
//
// Vertex components feed fixed attribute locations (the names bound before every link):
//   component            location  values  type            normalised
//   Vertex                  0        3     GL_FLOAT            no
//   Normal                  1        3     GL_FLOAT            no
//   Color0..Color3        2..5       4     GL_UNSIGNED_BYTE    yes
//   ColorF0..ColorF3      2..5       4     GL_FLOAT            no
//   TexCoord0..TexCoord3  6..9       2     GL_FLOAT            no
//   BiNormal               10        3     GL_FLOAT            no
//   Tangent                11        3     GL_FLOAT            no
//   instance matrix      12..15      4     GL_FLOAT            no   (stride 64, divisor 1)

#include "Zorvane.Context.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zorvane {

// The texts of a context's colour program (TContext3D::SetColorProgram): positions through the
// model matrix (an instanced draw: each instance's) and the view and projection, every fragment
// in one colour. It writes what the renderers' targets take, declared from the G-buffer table
// (Zorvane.Context.GBuffer): the colour as the albedo, the world position and the depth, no
// normal and no emissive light; in the translucent pass the colour weighted by its alpha and the
// alpha as the weight, which the composite divides out again.
extern const char* const ColorVertexShaderText;
const std::string& ColorPixelShaderText();

class TZorvaneContextOpenGLESClass;

class TZorvaneContextOpenGLES : public TZorvaneContext {
public:
    ~TZorvaneContextOpenGLES() override;

    void StorePreviousContextSize() override;
    void SetContextSize(std::int32_t AXOfs, std::int32_t AYOfs, std::int32_t AWidth, std::int32_t AHeight) override;
    void SetContextSize(const TZorvaneContextSize& ASize) override;
    void GetContextSize(TZorvaneContextSize& ASize) override;

    void SetGlobalBlending(const TBlendSetting& AValue) override;
    void SetBlendingByIndex(std::uint32_t AIndex, const TBlendSetting& AValue) override;
    void EnableBlendingBuffers() override;
    void DisableBlendingBuffers() override;

    void SetMemoryBarrierBits(TMemoryBarrierFlags ABits) override;
    void SetMemoryBarrierBit(TMemoryBarrierFlag ABit) override;
    void FetchMemoryBarrierBit() override;
    std::uint32_t MemoryBarrierFlagToValue(TMemoryBarrierFlag AFlag) override;
    void BindImageForWriting(std::uint32_t AUnit, fmx::TTexture* ATexture) override;
    void SetFlatShading() override;
    void SetSmoothShading() override;

    using TZorvaneContext::DrawScreenRectangle;
    void DrawScreenRectangle(const fmx::TAlphaColorF& AColor) override;
    void BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear, float AFar) override;
    void BeginOrtho(const TOrthographicData& AData) override;
    void EndOrtho() override {}

    // The GL values of the engine's enumerations.
    static std::uint32_t PrimitiveKindToMode(std::uint8_t AKind);
    static std::uint32_t StencilOpToValue(fmx::TStencilOp AOp);
    static std::uint32_t StencilOpExToValue(TStencilOpEx AOp);
    static std::uint32_t StencilFuncToValue(fmx::TStencilFunc AFunc);

protected:
    TZorvaneContextOpenGLES() = default;
    friend class TZorvaneContextOpenGLESClass;

    void CreateFromWindow(fmx::TWindowHandle* AParent, std::int32_t AWidth, std::int32_t AHeight,
                          fmx::TMultisample AMultisample, bool ADepthStencil) override;
    void CreateFromTexture(fmx::TTexture* ATexture, fmx::TMultisample AMultisample, bool ADepthStencil) override;

    void DoEndScene() override;
    void DoCopyToBitmap(fmx::TBitmap* ADest, const fmx::TRect& ARect) override;
    void DoCopyToBits(void* ABits, std::int32_t APitch, const fmx::TRect& ARect) override;
    void DoClear(fmx::TClearTargets ATarget, fmx::TAlphaColor AColor, float ADepth, std::uint32_t AStencil) override;
    void DoSetContextState(fmx::TContextState AState) override;
    void DoSetStencilOp(fmx::TStencilOp AFail, fmx::TStencilOp AZFail, fmx::TStencilOp AZPass) override;
    void DoSetStencilFunc(fmx::TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask) override;
    void DoDrawPrimitivesBatch(fmx::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                               const fmx::TVertexDeclaration& AVertexDeclaration, std::int32_t AVertexSize,
                               std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount) override;
    void DoSetShaderVariable(const std::string& AName, std::span<const fmx::TVector3D> AData) override;
    void DoSetShaderVariable(const std::string& AName, fmx::TTexture* ATexture) override;
    using TZorvaneContext::DoSetShaderVariable;
    void DoSetShaderVariableOf(const fmx::TContextShaderVariable& AVariable,
                               std::span<const fmx::TVector3D> AData) override;
    void DoSetShaderTextureOf(const fmx::TContextShaderVariable& AVariable, fmx::TTexture* ATexture) override;
    void DoSetShaderMatrixOf(const fmx::TContextShaderVariable& AVariable, const fmx::TMatrix3D& AMatrix) override;

    void SetContextStatesCombined(fmx::TContextStates AStates) override;
    void DoClearEx(fmx::TClearTargets ATarget, fmx::TAlphaColor AColor, double ADepth, std::uint32_t AStencil) override;
    void DoClearBufferFloat(std::int32_t ABuf, const float* APtr) override;
    void DoSetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail, TStencilOpEx AFrontFaceZPass,
                                TStencilOpEx ABackFaceFail, TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                                std::uint32_t AFrontStencilMask, std::uint32_t ABackStencilMask) override;
    void DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) override;
    void DoSetSmoothMode(const TSmoothSetting& ASetting) override;
    void DoSetPointSprites(bool AEnabled) override;
    void DoSetPointSpriteTextureMode() override;
    void DoSetShaderVariableMat4(const std::string& AName, const fmx::TMatrix3D& AMatrix) override;
    void DoSetShaderVariableInt(const std::string& AName, std::span<const std::int32_t> AValues) override;
    // The colour program's shaders are made on the first one-colour draw of the context.
    void DoSetColorProgram(fmx::TAlphaColor AColor) override;

    void BeforeDestruction() override;

private:
    bool Valid() const { return ClassType().Valid(); }
    // Whether the GL context of this context's class is there (the registered class's answer
    // without looking the class up again).
    bool ContextAvailable() const
    {
        return static_cast<const TZorvaneContextClass&>(ClassType()).PlatformIsContextAvailable();
    }
    void ApplyState(fmx::TContextState AState);
    // Clears with the collected bits; answers whether the depth mask was saved and forced on.
    void ClearBuffers(fmx::TClearTargets ATarget, fmx::TAlphaColor AColor, double ADepth, std::uint32_t AStencil,
                      bool& ADepthMaskSaved, unsigned char& ASavedDepthMask);

    std::unique_ptr<fmx::TContextShader> FColorVertexShader;
    std::unique_ptr<fmx::TContextShader> FColorPixelShader;
};

// The class operations of the OpenGL backend: platform queries, textures, shaders.
class TZorvaneContextOpenGLESClass : public TZorvaneContextClass {
public:
    const char* ClassName() const noexcept override { return "TZorvaneContextOpenGLES"; }
    // Answers IsContextAvailable.
    bool Valid() const override;

    void CreateSharedContext() const override {}
    void DestroySharedContext() const override {}
    std::int32_t GetTextureByTextureIndex(std::int32_t ATextureIndex) const override;
    TBlendSetting GetDefaultBlending() const override;

    std::int32_t PlatformDirectStateAccess() const override;
    void PlatformSetTextureFiltering(fmx::TTexture* ATexture, fmx::TTextureStyles AStyles, std::uint32_t ATextureKind,
                                     std::uint32_t AInternalFormat) const override;
    // Nothing here; the GL context class supplies the pixel-store push.
    void PlatformSetPixelState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth,
                               std::int32_t ABytesPerPixel, std::int32_t APitch) const override
    {
    }
    void PlatformUnsetPixelState() const override;
    bool PlatformIsContextAvailable() const override { return false; }
    std::string PlatformGetVendorName() const override;
    std::string PlatformGetRendererName() const override;
    std::string PlatformGetVersion() const override;
    std::string PlatformGetExtensionString() const override;
    bool PlatformHasAnyErrors() const override;
    bool PlatformHasAnyErrors(std::intptr_t& AError) const override;
    fmx::TContextShaderArch PlatformGetShaderArch() const override { return fmx::TContextShaderArch::GLSL; }
    std::int32_t PlatformMaxTextureSize() const override;
    std::int32_t PlatformMaxTexture3DSize() const override;
    std::int32_t PlatformTextureUnitCount() const override;
    std::int32_t PlatformMaxTextureImageUnits() const override;
    std::int32_t PlatformMaxVertexShaderUniformBlocks() const override;
    std::int32_t PlatformMaxFragmentShaderUniformBlocks() const override;
    std::int32_t PlatformMaxUniformBlockSize() const override;
    std::int32_t PlatformMaxDrawBuffers() const override;
    std::int32_t PlatformMaxLightCount() const override { return 32; }
    fmx::TContextStyles PlatformStyle() const override { return {}; }
    bool PlatformTextureCompressionAllowed() const override { return false; }

    // Where the diagnostic file of a failed texture creation goes ("" skips it).
    static std::string DiagnosticLogFileName();
    // Writes the diagnostic file for a failed texture creation; a failure to write it only
    // goes to the debug log.
    void WriteDiagnosticLog(const std::string& AErrorMessage) const;

protected:
    fmx::TContext3D* NewInstance() const override;

    void DoInitializeTexture(fmx::TTexture* ATexture) const override;
    void DoFinalizeTexture(fmx::TTexture* ATexture) const override;
    void DoUpdateTexture(fmx::TTexture* ATexture, const void* ABits, std::int32_t APitch) const override;
    void DoInitializeShader(fmx::TContextShader* AShader) const override;
    void DoFinalizeShader(fmx::TContextShader* AShader) const override;

private:
    void InitializeTexture(fmx::TTexture* ATexture) const;
};

// The pixel-store state around texture uploads: the push saves the client pixel-store state
// (through the direct-state-access variant when asked) and sets the unpack alignment and row
// length for rows of APitch bytes; the pop restores it when a push is outstanding.
void PushPixelStoreState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth, std::int32_t ABytesPerPixel,
                         std::int32_t APitch, bool ADirectStateAccess);
void PopPixelStoreState();
// The unpack row length the push sets (0: the rows lie tight, AWidth x ABytesPerPixel bytes
// apart): rows of APitch bytes of 4-byte pixels, a 2D image's only.
std::int32_t UnpackRowLength(std::int32_t AWidth, std::int32_t ADepth, std::int32_t ABytesPerPixel,
                             std::int32_t APitch) noexcept;

// The backend sets GL state only where it differs from what it set last (the state tracker,
// Zorvane.Context.GLState). Code that changes GL state with its own GL calls (tests, a new GL
// context) calls this afterwards.
void ForgetGLStateCache() noexcept;

// Frees the read-back buffer shared by every context (the next read-back allocates again).
void ReleaseReadBackBuffer() noexcept;
// Size in bytes of the read-back buffer (0 when there is none) and how often it was made.
std::int32_t ReadBackBufferSize() noexcept;
std::int64_t ReadBackBufferAllocations() noexcept;
// Whether a read-back goes straight into the destination, its rows turned top-down by the
// driver (GL_MESA_pack_invert), rather than through the buffer above; needs a current
// context. AllowDirectReadBack(false) keeps to the buffer (tests of that path).
bool DirectReadBack();
void AllowDirectReadBack(bool AAllowed) noexcept;

} // namespace zorvane
