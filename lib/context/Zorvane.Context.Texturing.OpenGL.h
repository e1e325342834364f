#pragma once
// The OpenGL side of the texture model: GL values of formats, wraps and data types, and the
// GPU operations of textures and texture bitmaps (binding query per kind, clear, mipmaps,
// read-back, and the uploads of cube-map faces, whole buffers and 3D slices).
// InitializeTexturingOpenGL points the class references of Zorvane.Context.Texturing at the
// classes here; FinalizeTexturingOpenGL puts the base classes back.

#include "Zorvane.Context.Texturing.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zorvane {

// The GL face target of a cube-map face: GL_TEXTURE_CUBE_MAP_POSITIVE_X + ordinal.
std::uint32_t CubeMapFaceToGL(TZorvaneCubeMapFace AFace) noexcept;

// Whether a texture of this kind is a GL 3D image (Texture3D, ImageTexture3D, Array2D): made
// and uploaded with the 3D calls, wrapped in R as well.
constexpr bool IsVolumeKind(TZorvaneTextureKind AKind) noexcept
{
    return AKind == TZorvaneTextureKind::Texture3D || AKind == TZorvaneTextureKind::ImageTexture3D ||
           AKind == TZorvaneTextureKind::Array2D;
}

// The engine's pixel-store state for an upload of rows APitch bytes apart
// (TZorvaneContext::SetPixelState) for the length of a scope; UnsetPixelState when the scope
// ends, also when an exception leaves it.
class TScopedPixelState {
public:
    TScopedPixelState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth, std::int32_t ABytesPerPixel,
                      std::int32_t APitch);
    ~TScopedPixelState();
    TScopedPixelState(const TScopedPixelState&) = delete;
    TScopedPixelState& operator=(const TScopedPixelState&) = delete;
};

// The bytes an upload hands the driver: the source when it holds every byte the driver reads,
// else as many zeros, so that a short source is never read past. The first use of zeros in
// place of a source logs a line naming the upload and both sizes. No source stays none (the
// driver then reads nothing). Data tells the thread sanitizer of the driver's reads of the
// source (Zorvane.Context.DriverAccess.h): the call that hands it over stands in a TDriverCall.
class TUploadPixels {
public:
    // ASource holds AHeld bytes; the upload reads ANeeded, tight. AWhat names the upload in the
    // log; none logs nothing, for a source known to hold no texels yet.
    TUploadPixels(const void* ASource, std::int64_t AHeld, std::int64_t ANeeded, std::string AWhat);
    // The driver reads the source as ARows rows of ARowBytes, APitch bytes apart (a source that
    // is not short: the rows lie within what it holds).
    void ReadsRows(std::int64_t ARows, std::int64_t ARowBytes, std::int64_t APitch) noexcept;
    // Zeros are made on first use: uploads that read no source never make them.
    const void* Data() const;
    bool Short() const noexcept { return FNeeded > 0; }

private:
    const void* FSource = nullptr;
    std::int64_t FHeld = 0;
    std::int64_t FNeeded = 0;
    // The rows of the source the driver reads: one of all its bytes unless told otherwise.
    std::int64_t FRows = 0;
    std::int64_t FRowBytes = 0;
    std::int64_t FPitch = 0;
    std::string FWhat;
    mutable std::vector<std::uint8_t> FZeros;
};

// Bytes of one pixel as the driver reads it from client memory for a texture: its client
// format and type for an engine texture, BGRA unsigned bytes for another.
std::int32_t ClientPixelBytesOf(const fmx::TTexture* ATexture) noexcept;

class TOpenGLPixelFormatExHelper : public TPixelFormatExHelper {
public:
    const char* ClassName() const noexcept override { return "TOpenGLPixelFormatExHelper"; }
    std::intptr_t DoToValue(TPixelFormatEx AFormat) const override;
    bool DoIsIntegerTexture(std::intptr_t AFormat) const override;
};

class TOpenGLZorvaneTextureWrapHelper : public TZorvaneTextureWrapHelper {
public:
    const char* ClassName() const noexcept override { return "TOpenGLZorvaneTextureWrapHelper"; }
    std::intptr_t DoToValue(TZorvaneTextureWrap AType) const override;
};

class TOpenGLZorvaneTextureDataTypeHelper : public TZorvaneTextureDataTypeHelper {
public:
    const char* ClassName() const noexcept override { return "TOpenGLZorvaneTextureDataTypeHelper"; }
    std::intptr_t DoToValue(TZorvaneTextureDataType AType) const override;
    // Depth-stencil data travels as GL's packed types (24 + 8 bits in an unsigned int, or a
    // float and a word): plain GL_UNSIGNED_INT or GL_FLOAT are refused with that format.
    std::intptr_t DoToValueFor(TPixelFormatEx AFormat, TZorvaneTextureDataType AType) const override;
};

class TOpenGLZorvaneTexture : public TZorvaneTexture {
public:
    const char* ClassName() const noexcept override { return "TOpenGLZorvaneTexture"; }
    void GetBindingAndKind(std::uint32_t& ABinding, std::uint32_t& AKind) const override;
    void Clear() override;
    void GenerateMipMap() override;
    // Reads level ALevel (all six faces, in face order, for a cube map) in the texture's client
    // format and type, sized from what GL writes.
    bool RequestTextureData(std::vector<std::uint8_t>& ABytes, std::int64_t& ASize, std::int32_t ALevel) override;

    // Whether Clear may use glClearTexImage (GL 4.4 or ARB_clear_texture); tests switch the
    // upload fallback on with false. Answers the previous setting.
    static bool SetClearTextureAvailable(bool AValue) noexcept;
};

class TOpenGLZorvaneTextureBitmap : public TZorvaneTextureBitmap {
public:
    const char* ClassName() const noexcept override { return "TOpenGLZorvaneTextureBitmap"; }
    // The uploads read what the texture's size, format and type ask for from a source that
    // holds it: ATexture's CPU buffer (BufferSize bytes) or ABits (rows of APitch bytes; a
    // caller that gives no pitch vouches for tight rows), ABuffer (ASize bytes). A source that
    // holds less gives zeros in its place, with a log line (TUploadPixels).
    using TZorvaneTextureBitmap::UpdateCubeMapFace;
    void UpdateCubeMapFace(TZorvaneCubeMapFace ASide, fmx::TTexture* ATexture, const void* ABits,
                           std::int32_t APitch) override;
    void UpdateBuffer(const void* ABuffer, std::int64_t ASize) override;
    void Update3DSlice(std::int32_t ASlice, const void* ABuffer, std::int64_t ASize) override;
};

class TOpenGLZorvaneTextureClass : public TZorvaneTextureClass {
public:
    const char* ClassName() const noexcept override { return "TOpenGLZorvaneTexture"; }
    std::unique_ptr<TZorvaneTexture> CreateInstance() const override;
};

class TOpenGLZorvaneTextureBitmapClass : public TZorvaneTextureBitmapClass {
public:
    const char* ClassName() const noexcept override { return "TOpenGLZorvaneTextureBitmap"; }
    std::unique_ptr<TZorvaneTextureBitmap> CreateInstance() const override;
};

void InitializeTexturingOpenGL() noexcept;
void FinalizeTexturingOpenGL() noexcept;

} // namespace zorvane
