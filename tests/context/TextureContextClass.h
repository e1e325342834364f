#pragma once
// A context class for texture tests: it hands out texture names (fake ones, or real GL
// textures made from the engine texture's settings) and records uploads. Stands in for the
// engine's OpenGL context class where a test needs only textures.

#include "Fmx.Context3D.h"
#include "Zorvane.Context.Texturing.h"

#include <epoxy/gl.h>

#include <string>
#include <vector>

namespace zvtest {

class TextureContextClass : public fmx::TContextClass {
public:
    bool RealTextures = false;
    mutable std::vector<std::string> Calls;
    mutable fmx::TTextureHandle NextHandle = 1;

    const char* ClassName() const noexcept override { return "TTextureTestContext"; }
    bool Valid() const override { return true; }

protected:
    fmx::TContext3D* NewInstance() const override { return nullptr; }

    void DoInitializeTexture(fmx::TTexture* texture) const override
    {
        Calls.push_back("DoInitializeTexture");
        auto* access = static_cast<fmx::ITextureAccess*>(texture);
        if (!RealTextures) {
            access->SetHandle(NextHandle++);
            return;
        }
        using namespace zorvane;
        std::uint32_t internal = GL_RGBA8, format = GL_BGRA, type = GL_UNSIGNED_BYTE;
        TZorvaneTextureKind kind = TZorvaneTextureKind::Texture2D;
        std::int32_t depth = 1;
        std::int32_t levels = 1;
        if (auto* engine = dynamic_cast<TZorvaneTexture*>(texture)) {
            engine->GetFormatAndType(internal, format, type);
            kind = engine->Kind();
            depth = std::max(engine->Depth(), 1);
            levels = std::max(engine->MipMapLevels(), 1);
        }
        GLuint name = 0;
        glGenTextures(1, &name);
        GLint previous = 0;
        const GLenum target = kind == TZorvaneTextureKind::CubeMap  ? GL_TEXTURE_CUBE_MAP
                              : kind == TZorvaneTextureKind::Array2D ? GL_TEXTURE_2D_ARRAY
                              : kind == TZorvaneTextureKind::Texture2D ? GL_TEXTURE_2D
                                                                       : GL_TEXTURE_3D;
        const GLenum binding = target == GL_TEXTURE_CUBE_MAP  ? GL_TEXTURE_BINDING_CUBE_MAP
                               : target == GL_TEXTURE_2D_ARRAY ? GL_TEXTURE_BINDING_2D_ARRAY
                               : target == GL_TEXTURE_2D       ? GL_TEXTURE_BINDING_2D
                                                               : GL_TEXTURE_BINDING_3D;
        glGetIntegerv(binding, &previous);
        glBindTexture(target, name);
        for (std::int32_t level = 0; level < levels; ++level) {
            const std::int32_t w = std::max(texture->Width() >> level, 1);
            const std::int32_t h = std::max(texture->Height() >> level, 1);
            if (target == GL_TEXTURE_CUBE_MAP) {
                for (int face = 0; face < 6; ++face)
                    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, level, static_cast<GLint>(internal), w, h, 0,
                                 format, type, nullptr);
            } else if (target == GL_TEXTURE_2D) {
                glTexImage2D(target, level, static_cast<GLint>(internal), w, h, 0, format, type, nullptr);
            } else {
                const std::int32_t d = target == GL_TEXTURE_3D ? std::max(depth >> level, 1) : depth;
                glTexImage3D(target, level, static_cast<GLint>(internal), w, h, d, 0, format, type, nullptr);
            }
        }
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levels - 1);
        glBindTexture(target, static_cast<GLuint>(previous));
        access->SetHandle(name);
    }
    void DoFinalizeTexture(fmx::TTexture* texture) const override
    {
        Calls.push_back("DoFinalizeTexture");
        if (RealTextures && texture->Handle() != 0) {
            const auto name = static_cast<GLuint>(texture->Handle());
            glDeleteTextures(1, &name);
        }
        static_cast<fmx::ITextureAccess*>(texture)->SetHandle(0);
    }
    void DoUpdateTexture(fmx::TTexture*, const void*, std::int32_t) const override { Calls.push_back("DoUpdateTexture"); }
    void DoInitializeShader(fmx::TContextShader*) const override {}
    void DoFinalizeShader(fmx::TContextShader*) const override {}
    std::unique_ptr<fmx::TTexture> DoBitmapToTexture(fmx::TBitmap* bitmap) const override
    {
        // As the engine context does: an engine texture assigned from the bitmap.
        auto texture = zorvane::TZorvaneTexture::Create();
        texture->Assign(bitmap);
        return texture;
    }
};

// Registers the class as the default for one test and removes every class after it.
class ScopedTextureContextClass {
public:
    explicit ScopedTextureContextClass(bool realTextures = false)
    {
        Class.RealTextures = realTextures;
        fmx::TContextManager::RegisterContextClass(&Class);
    }
    ~ScopedTextureContextClass() { fmx::TContextManager::UnregisterContextClasses(); }
    ScopedTextureContextClass(const ScopedTextureContextClass&) = delete;
    ScopedTextureContextClass& operator=(const ScopedTextureContextClass&) = delete;
    TextureContextClass Class;
};

} // namespace zvtest
