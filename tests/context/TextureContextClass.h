#pragma once
// A context class without a GPU for texture tests: the recording class (texture names, the life
// cycle) that makes engine textures from bitmaps as the engine context does, and no contexts.

#include "RecordingContext.h"
#include "Zorvane.Context.Texturing.h"

namespace zvtest {

class TextureContextClass : public RecordingContextClass {
public:
    const char* ClassName() const noexcept override { return "TTextureTestContext"; }

protected:
    fmx::TContext3D* NewInstance() const override { return nullptr; }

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
