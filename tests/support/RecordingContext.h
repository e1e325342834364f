/*
 * Stands in for a graphics back end in tests: the overridden hooks append a line to Calls and keep
 * the latest arguments for the test to compare. Flags set beforehand make a scene refuse to begin
 * or a hook throw. The two Calls lists are separate: context hooks write to the context's list,
 * texture and shader hooks to the class's. ScopedRecordingClass puts its recording class into the
 * context manager's registry for as long as it lives.
 */
#pragma once
// A context class without a GPU that records which hooks its front ends reach.

#include "Fmx.Context3D.h"

#include <string>
#include <vector>

namespace zvtest {

class RecordingContext : public fmx::TContext3D {
public:
    std::vector<std::string> Calls;
    bool BeginResult = true;
    bool ThrowInDraw = false;
    bool ThrowInBody = false;
    // The vertex and index pointers are kept as addresses only: compare them with what was passed,
    // do not read through them later, when the data may be gone. Of the declaration only the
    // element count is kept.
    struct DrawArgs {
        fmx::TPrimitivesKind Kind;
        const void* Vertices;
        const void* Indices;
        std::size_t DeclarationSize;
        std::int32_t VertexSize, VertexCount, IndexSize, IndexCount;
        float Opacity;
    } LastDraw{};
    std::vector<fmx::TVector3D> LastVectors;
    void* LastBits = nullptr;
    std::int32_t LastPitch = 0;
    fmx::TRect LastRect;
    // Shared by all contexts of the process and not reset here, so a test compares it with the
    // value it read beforehand.
    static inline int Destroyed = 0;

    ~RecordingContext() override { ++Destroyed; }

    using fmx::TContext3D::FStateStack;

protected:
    void CreateFromTexture(fmx::TTexture* texture, fmx::TMultisample multisample,
                           bool depthStencil) override
    {
        // Throws ahead of the base call and the recording, so a creation that fails here leaves no
        // entry in Calls.
        if (ThrowInBody)
            throw fmx::EContext3DException("body failed");
        TContext3D::CreateFromTexture(texture, multisample, depthStencil);
        Calls.push_back("CreateFromTexture");
        CreateBuffer();
    }
    void InitContext() override
    {
        TContext3D::InitContext();
        Calls.push_back("InitContext");
    }
    void DoCreateBuffer() override { Calls.push_back("DoCreateBuffer"); }
    void DoFreeBuffer() override { Calls.push_back("DoFreeBuffer"); }
    void DoResize() override { Calls.push_back("DoResize"); }
    bool DoBeginScene() override
    {
        Calls.push_back("DoBeginScene");
        return BeginResult;
    }
    void DoEndScene() override
    {
        // Recorded ahead of the base call, so the entry stays even if that call throws.
        Calls.push_back("DoEndScene");
        TContext3D::DoEndScene();
    }
    void DoSetContextState(fmx::TContextState state) override
    {
        Calls.push_back("DoSetContextState " + std::to_string(static_cast<int>(state)));
    }
    void DoClear(fmx::TClearTargets targets, fmx::TAlphaColor color, float depth,
                 std::uint32_t stencil) override
    {
        // Bits and colour are written in decimal: bits 3 and colour 255 give "DoClear 3 255".
        // Depth and stencil are not recorded.
        Calls.push_back("DoClear " + std::to_string(targets.Bits()) + " " + std::to_string(color));
    }
    void DoDrawPrimitivesBatch(fmx::TPrimitivesKind kind, const void* vertices, const void* indices,
                               const fmx::TVertexDeclaration& declaration, std::int32_t vertexSize,
                               std::int32_t vertexCount, std::int32_t indexSize,
                               std::int32_t indexCount) override
    {
        Calls.push_back("DoDrawPrimitivesBatch");
        // Stored before the throw below, so a test of a failing draw can still look at its
        // arguments.
        LastDraw = {kind, vertices, indices, declaration.size(), vertexSize, vertexCount,
                    indexSize, indexCount, CurrentOpacity()};
        if (ThrowInDraw)
            throw fmx::EContext3DException("draw failed");
    }
    void DoCopyToBits(void* bits, std::int32_t pitch, const fmx::TRect& rect) override
    {
        Calls.push_back("DoCopyToBits");
        LastBits = bits;
        LastPitch = pitch;
        LastRect = rect;
    }
    void DoSetShaders(fmx::TContextShader* vs, fmx::TContextShader* ps) override
    {
        Calls.push_back("DoSetShaders");
    }
    void DoSetShaderVariable(const std::string& name, std::span<const fmx::TVector3D> data) override
    {
        Calls.push_back("DoSetShaderVariable " + name);
        // A span does not own its elements, so they are copied; the next call replaces them.
        LastVectors.assign(data.begin(), data.end());
    }
    using fmx::TContext3D::DoSetShaderVariable;
};

// Records the texture life cycle; hands out GL-like names.
class RecordingContextClass : public fmx::TContextClass {
public:
    // Mutable because the hooks that write these fields are const.
    mutable std::vector<std::string> Calls;
    mutable fmx::TTextureHandle NextHandle = 1;
    mutable const void* LastBits = nullptr;
    mutable std::int32_t LastPitch = 0;
    mutable bool ThrowInBody = false;

    const char* ClassName() const noexcept override { return "TRecordingContext"; }
    bool Valid() const override { return true; }

protected:
    fmx::TContext3D* NewInstance() const override
    {
        auto* context = new RecordingContext();
        // The flag is copied at creation: changing it on the class later does not reach contexts
        // already made.
        context->ThrowInBody = ThrowInBody;
        return context;
    }
    void DoInitializeTexture(fmx::TTexture* texture) const override
    {
        Calls.push_back("DoInitializeTexture");
        // Handles count up from 1, so the first two textures get 1 and 2; 0 is what
        // DoFinalizeTexture puts back.
        static_cast<fmx::ITextureAccess*>(texture)->SetHandle(NextHandle++);
    }
    void DoFinalizeTexture(fmx::TTexture* texture) const override
    {
        Calls.push_back("DoFinalizeTexture");
        static_cast<fmx::ITextureAccess*>(texture)->SetHandle(0);
    }
    void DoUpdateTexture(fmx::TTexture* texture, const void* bits, std::int32_t pitch) const override
    {
        Calls.push_back("DoUpdateTexture");
        LastBits = bits;
        LastPitch = pitch;
    }
    void DoInitializeShader(fmx::TContextShader* shader) const override
    {
        Calls.push_back("DoInitializeShader");
        // Unlike textures, shaders all get the same handle, so it cannot tell two of them apart.
        shader->SetHandle(7);
    }
    void DoFinalizeShader(fmx::TContextShader* shader) const override
    {
        Calls.push_back("DoFinalizeShader");
        shader->SetHandle(0);
    }
};

// Registers a recording class as the default for one test; afterwards the registry is as it
// was (tests share their process).
class ScopedRecordingClass {
public:
    // The default is looked up before the body registers Class; the other way round, FPrevious
    // could be the recording class itself.
    ScopedRecordingClass() : FPrevious(fmx::TContextManager::FindDefaultContextClass())
    {
        fmx::TContextManager::RegisterContextClass(&Class);
    }
    ~ScopedRecordingClass()
    {
        // Class still exists here, as members are destroyed after this body.
        fmx::TContextManager::UnregisterContextClass(&Class);
        if (FPrevious)
            fmx::TContextManager::RegisterContextClass(FPrevious);
    }
    RecordingContextClass Class;

private:
    const fmx::TContextClass* FPrevious;
};

} // namespace zvtest
