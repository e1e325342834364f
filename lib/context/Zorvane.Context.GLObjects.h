#pragma once
// Owners of GL object names. An owner is empty (name 0) until it makes or adopts an object,
// deletes the object when it goes or is reset, and hands it on when moved, the source ending
// empty. The engine classes answer Handle() with the name their owner holds.
//
//   TGLBuffer buffer = TGLBuffer::Create();     // glCreateBuffers
//   TGLShader shader = TGLShader::Create(GL_VERTEX_SHADER);
//   fmxTexture->SetHandle(texture.Release());   // a name that another object frees from now on
//
// Every owner needs the GL context its object belongs to current when it deletes (the process
// has one, current on the main thread). Making an object with no context current makes the
// process's shared one first (a scene may be built before any viewport drew a frame); where none
// can be made, Create raises EContext3DException rather than calling GL without a context.

#include <cstdint>
#include <utility>

namespace zorvane {

template <typename TKind>
class TGLName {
public:
    TGLName() noexcept = default;
    // Takes over a name made elsewhere (0 stays empty).
    explicit TGLName(std::uint32_t AName) noexcept : FName(AName) {}
    ~TGLName() { Reset(); }
    TGLName(TGLName&& AOther) noexcept : FName(std::exchange(AOther.FName, 0)) {}
    TGLName& operator=(TGLName&& AOther) noexcept
    {
        if (this != &AOther) {
            Reset();
            FName = std::exchange(AOther.FName, 0);
        }
        return *this;
    }
    TGLName(const TGLName&) = delete;
    TGLName& operator=(const TGLName&) = delete;

    // A new GL object of the kind (the arguments are the kind's: a shader's type).
    template <typename... TArgs>
    static TGLName Create(TArgs... AArgs)
    {
        return TGLName(TKind::Create(AArgs...));
    }

    std::uint32_t Name() const noexcept { return FName; }
    explicit operator bool() const noexcept { return FName != 0; }
    // Deletes the object (nothing for an empty owner) and leaves the owner empty.
    void Reset() noexcept
    {
        if (FName != 0)
            TKind::Delete(std::exchange(FName, 0));
    }
    // Gives the name up without deleting the object.
    [[nodiscard]] std::uint32_t Release() noexcept { return std::exchange(FName, 0); }

private:
    std::uint32_t FName = 0;
};

struct TGLTextureKind {
    static std::uint32_t Create();
    static void Delete(std::uint32_t AName) noexcept;
};
struct TGLBufferKind {
    static std::uint32_t Create();
    static void Delete(std::uint32_t AName) noexcept;
};
struct TGLFrameBufferKind {
    static std::uint32_t Create();
    static void Delete(std::uint32_t AName) noexcept;
};
struct TGLRenderBufferKind {
    static std::uint32_t Create();
    static void Delete(std::uint32_t AName) noexcept;
};
struct TGLProgramKind {
    static std::uint32_t Create();
    static void Delete(std::uint32_t AName) noexcept;
};
struct TGLShaderKind {
    static std::uint32_t Create(std::uint32_t AType);
    static void Delete(std::uint32_t AName) noexcept;
};
struct TGLVertexArrayKind {
    static std::uint32_t Create();
    static void Delete(std::uint32_t AName) noexcept;
};

using TGLTexture = TGLName<TGLTextureKind>;
using TGLBuffer = TGLName<TGLBufferKind>;
using TGLFrameBuffer = TGLName<TGLFrameBufferKind>;
using TGLRenderBuffer = TGLName<TGLRenderBufferKind>;
using TGLProgram = TGLName<TGLProgramKind>;
using TGLShader = TGLName<TGLShaderKind>;
using TGLVertexArray = TGLName<TGLVertexArrayKind>;

} // namespace zorvane
