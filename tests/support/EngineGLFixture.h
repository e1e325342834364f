#pragma once
// GL tests of the context's own GPU pieces: the process test context current, the engine's
// context class registered on it (the real backend, without the process-wide shared context)
// and helpers to make framework textures and engine contexts for one test.

#include "EngineContextClass.h"
#include "GLTestFixture.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zvtest {

class EngineGLTest : public GLTestFixture {
protected:
    void SetUp() override
    {
        GLTestFixture::SetUp();
        FEngine = std::make_unique<ScopedEngineContextClass>();
    }

    void TearDown() override
    {
        FContexts.clear();
        FTextures.clear();
        FEngine.reset();
        GLTestFixture::TearDown();
    }

    // A framework texture of the size (kept until the test ends).
    fmx::TTexture* NewTexture(int AWidth, int AHeight)
    {
        FTextures.push_back(std::make_unique<fmx::TTexture>());
        FTextures.back()->SetSize(AWidth, AHeight);
        return FTextures.back().get();
    }

    // An engine context rendering into a new texture of the size.
    zorvane::TZorvaneContext* NewContext(int AWidth, int AHeight)
    {
        fmx::TTexture* texture = NewTexture(AWidth, AHeight);
        FContexts.push_back(fmx::TContextManager::CreateFromTexture(texture, fmx::TMultisample::None, true));
        return static_cast<zorvane::TZorvaneContext*>(FContexts.back().get());
    }

    static GLint Integer(GLenum AName)
    {
        GLint value = 0;
        glGetIntegerv(AName, &value);
        return value;
    }

    std::unique_ptr<ScopedEngineContextClass> FEngine;
    std::vector<fmx::TContext3DPtr> FContexts;
    std::vector<std::unique_ptr<fmx::TTexture>> FTextures;
};

} // namespace zvtest
