#pragma once
// A context class without a GPU for texture tests: it hands out texture names and records
// the life cycle, and makes engine textures from bitmaps as the engine context does.

#include "Fmx.Context3D.h"
#include "Zorvane.Context.Texturing.h"

#include <string>
#include <vector>

namespace zvtest {

class TextureContextClass : public fmx::TContextClass {
public:
    mutable std::vector<std::string> Calls;
    mutable fmx::TTextureHandle NextHandle = 1;

    const char* ClassName() const noexcept override { return "TTextureTestContext"; }
    bool Valid() const override { return true; }

protected:
    fmx::TContext3D* NewInstance() const override { return nullptr; }

    void DoInitializeTexture(fmx::TTexture* texture) const override
    {
        Calls.push_back("DoInitializeTexture");
        static_cast<fmx::ITextureAccess*>(texture)->SetHandle(NextHandle++);
    }
    void DoFinalizeTexture(fmx::TTexture* texture) const override
    {
        Calls.push_back("DoFinalizeTexture");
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
    ScopedTextureContextClass() { fmx::TContextManager::RegisterContextClass(&Class); }
    ~ScopedTextureContextClass() { fmx::TContextManager::UnregisterContextClasses(); }
    ScopedTextureContextClass(const ScopedTextureContextClass&) = delete;
    ScopedTextureContextClass& operator=(const ScopedTextureContextClass&) = delete;
    TextureContextClass Class;
};

} // namespace zvtest
