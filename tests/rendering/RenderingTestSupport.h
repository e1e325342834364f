#pragma once
// The headless frame harness of the rendering tests: the engine's context units started once
// for the process (its one shared GL context stays current), a root object standing in for the
// form, viewports driven by calling the frame timer's handler directly, test meshes that draw
// a flat-coloured quad through the context, and read-back of frame bitmaps and GPU textures.

#include "TestShaders.h"
#include "Fmx.Classes.h"
#include "Fmx.Context3D.h"
#include "Fmx.Controls.h"
#include "Fmx.Platform.h"
#include "Fmx.Graphics.h"
#include "Fmx.Materials.h"
#include "Fmx.Shaders.h"
#include "GLTestFixture.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Startup.h"
#include "Zorvane.Context.h"
#include "Zorvane.Viewport.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zvtest {

// The engine's context units for the whole test process.
inline void StartEngineOnce()
{
    static const bool started = [] {
        zorvane::InitializeZorvane3D();
        return zorvane::ContextOpenGLWindowsClass()->Valid();
    }();
    ASSERT_TRUE(started) << "no shared GL context";
}

// A material that draws in one colour into draw buffer 0 (the albedo target) and, when asked,
// another into draw buffer 4 (the emissive target), with the positions taken as they are (clip
// space).
class TFlatMaterial : public fmx::TCustomMaterial {
public:
    explicit TFlatMaterial(fmx::TAlphaColorF AColor, bool AEmissive = false) : FColor(AColor), FHasEmissive(AEmissive)
    {
        using K = fmx::TContextShaderVariableKind;
        FVertexShader =
            std::make_shared<fmx::TContextShader>("flat.vs", fmx::TContextShaderKind::VertexShader, std::string(),
                                                  std::vector<fmx::TContextShaderSource>{fmx::TContextShaderSource(
                                                      fmx::TContextShaderArch::GLSL, std::string(SFlatVertexShader))});
        FPixelShader = std::make_shared<fmx::TContextShader>(
            AEmissive ? "flat-emissive.ps" : "flat.ps", fmx::TContextShaderKind::PixelShader, std::string(),
            std::vector<fmx::TContextShaderSource>{
                AEmissive
                    ? fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::string(SFlatEmissivePixelShader),
                                                {{"Color", K::Vector, 0, 1}, {"Emissive", K::Vector, 1, 1}})
                    : fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::string(SFlatPixelShader),
                                                {{"Color", K::Vector, 0, 1}})});
    }
    fmx::TAlphaColorF FColor;
    fmx::TAlphaColorF FEmissive{0.0f, 0.0f, 0.0f, 0.0f};
    const bool FHasEmissive;

protected:
    void DoApply(fmx::TContext3D& AContext) override
    {
        static_cast<zorvane::TZorvaneContext&>(AContext).SetShaders(FVertexShader.get(), nullptr, nullptr, nullptr,
                                                                    FPixelShader.get());
        const fmx::TVector3D color(FColor.R, FColor.G, FColor.B, FColor.A);
        AContext.SetShaderVariable("Color", std::span<const fmx::TVector3D>(&color, 1));
        if (FHasEmissive) {
            const fmx::TVector3D emissive(FEmissive.R, FEmissive.G, FEmissive.B, FEmissive.A);
            AContext.SetShaderVariable("Emissive", std::span<const fmx::TVector3D>(&emissive, 1));
        }
    }
};

// A 3D control that draws a quad in clip space from (ALeft, ABottom) to (ARight, ATop) and
// counts what it was asked to draw.
class TTestQuad : public fmx::TControl3D {
public:
    explicit TTestQuad(fmx::TComponent* AOwner) : fmx::TControl3D(AOwner) { SetOpaque(true); }

    fmx::TAlphaColorF Color{1.0f, 0.0f, 0.0f, 1.0f};
    // Drawn into the emissive target when set.
    std::optional<fmx::TAlphaColorF> Emissive;
    float Left = -0.5f, Bottom = -0.5f, Right = 0.5f, Top = 0.5f;
    int Draws = 0;
    int TranslucentDraws = 0;
    // Runs inside every draw, before the quad is drawn.
    std::function<void(zorvane::TZorvaneContext&)> OnDraw;

protected:
    void Render() override
    {
        auto* context = Viewport() ? dynamic_cast<zorvane::TZorvaneContext*>(Viewport()->GetContext()) : nullptr;
        if (!context)
            return;
        ++Draws;
        if (context->TranslucentRendering())
            ++TranslucentDraws;
        if (OnDraw)
            OnDraw(*context);
        if (!FMaterial)
            FMaterial = fmx::TMaterial::Create<TFlatMaterial>(Color, Emissive.has_value());
        FMaterial->FColor = Color;
        if (Emissive)
            FMaterial->FEmissive = *Emissive;
        // Clockwise in the window: the front face.
        const float vertices[] = {Left, Bottom, 0, Left, Top, 0, Right, Top, 0, Right, Bottom, 0};
        const std::uint16_t indices[] = {0, 1, 2, 0, 2, 3};
        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, vertices, indices, {{fmx::TVertexFormat::Vertex, 0}},
                                12, 4, 2, 6, FMaterial.get(), 1.0f);
    }

    std::unique_ptr<TFlatMaterial> FMaterial;
};

// One pixel of a bitmap as 0xAARRGGBB (x, y from the top left).
inline std::uint32_t PixelOf(fmx::TBitmap& ABitmap, std::int32_t AX, std::int32_t AY)
{
    fmx::TBitmapData data;
    if (!ABitmap.Map(fmx::TMapAccess::Read, data))
        return 0;
    const std::uint32_t pixel = data.GetPixel(AX, AY);
    ABitmap.Unmap(data);
    return pixel;
}

// Each channel within ATolerance.
inline bool Near(std::uint32_t AA, std::uint32_t AB, int ATolerance = 1)
{
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = (AA >> shift) & 0xFF, b = (AB >> shift) & 0xFF;
        if (a - b > ATolerance || b - a > ATolerance)
            return false;
    }
    return true;
}

// Level 0 of a 2D texture as floats (RGBA, rows bottom-up as GL keeps them).
inline std::vector<float> TextureFloats(unsigned ATexture, int AWidth, int AHeight)
{
    std::vector<float> pixels(static_cast<std::size_t>(AWidth) * AHeight * 4);
    glGetTextureImage(ATexture, 0, GL_RGBA, GL_FLOAT, static_cast<GLsizei>(pixels.size() * sizeof(float)),
                      pixels.data());
    return pixels;
}

// GL names of a kind alive in the process (Mesa hands out small names).
inline int LiveGLNames(GLboolean (*AIs)(GLuint))
{
    int count = 0;
    for (GLuint name = 1; name < 4096; ++name)
        if (AIs(name))
            ++count;
    return count;
}

// A clock the test moves by hand (the viewport's frame-rate clock).
class TTestClock : public fmx::IFMXTimerService {
public:
    double Now = 100.0;
    double GetTick() override { return Now; }
};

// What the form is to the viewport, without a window: a canvas over a bitmap of the client
// size, the scene's scale and the rectangles marked for painting.
class TTestScene : public fmx::TFmxObject, public fmx::IScene {
public:
    TTestScene(fmx::TComponent* AOwner, float AWidth, float AHeight)
        : fmx::TFmxObject(AOwner),
          Bitmap(static_cast<int>(AWidth), static_cast<int>(AHeight)), ClientSize{AWidth, AHeight}
    {
    }

    fmx::TFmxObject* GetObject() override { return this; }
    fmx::TCanvas* GetCanvas() override { return &Bitmap.Canvas(); }
    float GetSceneScale() override { return SceneScale; }
    void AddUpdateRect(const fmx::TRectF& ARect) override { Updates.push_back(ARect); }
    fmx::TSizeF GetClientSize() override { return ClientSize; }
    // Whether the window would have left the scene's size (a form asks its window): as the
    // test says, never without a handler.
    bool SizeLeft() override { return OnSizeLeft && OnSizeLeft(); }
    // The keyboard's focus, as a form keeps it.
    fmx::IControl* GetFocused() override { return Focused; }
    void SetFocused(fmx::IControl* AControl) override { Focused = AControl; }

    // What a form's paint does: every visible control painted at its place.
    void PaintAll()
    {
        fmx::TCanvas& canvas = Bitmap.Canvas();
        ASSERT_TRUE(canvas.BeginScene());
        for (fmx::TFmxObject* child : Children())
            if (auto* control = dynamic_cast<fmx::TControl*>(child); control && control->Visible())
                control->PaintTo(canvas, control->BoundsRect(), this);
        canvas.EndScene();
    }

    fmx::TBitmap Bitmap;
    fmx::TSizeF ClientSize;
    float SceneScale = 1.0f;
    fmx::IControl* Focused = nullptr;
    std::vector<fmx::TRectF> Updates;
    std::function<bool()> OnSizeLeft;
};

// A scene standing in for the form, a hand-driven clock, and viewports in the scene.
class ViewportGLTest : public GLTestFixture {
protected:
    void SetUp() override
    {
        GLTestFixture::SetUp();
        StartEngineOnce();
        FClock = std::make_shared<TTestClock>();
        fmx::TPlatformServices::SetTimerService(FClock);
    }

    void TearDown() override
    {
        FScene.reset();
        fmx::TPlatformServices::SetTimerService(nullptr);
        GLTestFixture::TearDown();
    }

    // A viewport filling a scene of the size; its first resize made its renderer.
    zorvane::TZorvaneViewport* NewViewport(float AWidth, float AHeight)
    {
        FScene.reset(fmx::Create<TTestScene>(nullptr, AWidth, AHeight));
        auto* viewport = fmx::Create<zorvane::TZorvaneViewport>(FScene.get());
        // The tests size the viewport by hand, in place of a window's resize: out of the
        // layout, which would give a client-aligned one its parent's size back.
        viewport->SetAlign(fmx::TAlignLayout::None);
        viewport->SetUseFixedFrameRate(false);
        viewport->ForceUpdateEffects();
        return viewport;
    }

    // One frame as the frame timer runs it.
    static void Tick(zorvane::TZorvaneViewport& AViewport) { AViewport.DoOnFixedInterval(nullptr); }

    std::shared_ptr<TTestClock> FClock;
    fmx::TObjectPtr<TTestScene> FScene;
};

} // namespace zvtest

namespace zvtest {

// A cube of edge 2 with one colour per face, drawn through the context's model-view-projection
// matrix from both sides.
class TVertexColorMaterial : public fmx::TCustomMaterial {
public:
    TVertexColorMaterial()
    {
        using K = fmx::TContextShaderVariableKind;
        FVertexShader = std::make_shared<fmx::TContextShader>(
            "vertexcolor.vs", fmx::TContextShaderKind::VertexShader, std::string(),
            std::vector<fmx::TContextShaderSource>{
                fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::string(SVertexColorVertexShader),
                                          {{"ModelViewProjMatrix", K::Matrix, 0, 4}})});
        FPixelShader = std::make_shared<fmx::TContextShader>(
            "vertexcolor.ps", fmx::TContextShaderKind::PixelShader, std::string(),
            std::vector<fmx::TContextShaderSource>{
                fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::string(SVertexColorPixelShader))});
    }

protected:
    void DoApply(fmx::TContext3D& AContext) override
    {
        auto& context = static_cast<zorvane::TZorvaneContext&>(AContext);
        context.SetShaders(FVertexShader.get(), nullptr, nullptr, nullptr, FPixelShader.get());
        context.SetShaderVariable("ModelViewProjMatrix", context.CurrentModelViewProjectionMatrix(), true);
    }
};

class TVertexColorCube : public fmx::TControl3D {
public:
    explicit TVertexColorCube(fmx::TComponent* AOwner) : fmx::TControl3D(AOwner)
    {
        SetOpaque(true);
        SetTwoSide(true);
    }

protected:
    void Render() override
    {
        auto* context = dynamic_cast<zorvane::TZorvaneContext*>(Context());
        if (!context)
            return;
        if (!FMaterial)
            FMaterial = fmx::TMaterial::Create<TVertexColorMaterial>();
        struct TVertex {
            float X, Y, Z;
            std::uint32_t Color; // bytes R, G, B, A
        };
        // Faces -X, +X, -Y, +Y, -Z, +Z: red, green, blue, yellow, cyan, magenta.
        const std::uint32_t colors[6] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu, 0xFFFFFF00u, 0xFFFF00FFu};
        std::vector<TVertex> vertices;
        std::vector<std::uint16_t> indices;
        for (int face = 0; face < 6; ++face) {
            const int axis = face / 2;
            const float side = face % 2 ? 1.0f : -1.0f;
            const std::uint16_t first = static_cast<std::uint16_t>(vertices.size());
            for (int corner = 0; corner < 4; ++corner) {
                float p[3];
                p[axis] = side;
                p[(axis + 1) % 3] = corner & 1 ? 1.0f : -1.0f;
                p[(axis + 2) % 3] = corner & 2 ? 1.0f : -1.0f;
                vertices.push_back({p[0], p[1], p[2], colors[face]});
            }
            for (std::uint16_t index : {0, 1, 3, 0, 3, 2})
                indices.push_back(static_cast<std::uint16_t>(first + index));
        }
        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, vertices.data(), indices.data(),
                                {{fmx::TVertexFormat::Vertex, 0}, {fmx::TVertexFormat::Color0, 12}}, sizeof(TVertex),
                                static_cast<std::int32_t>(vertices.size()), 2,
                                static_cast<std::int32_t>(indices.size()), FMaterial.get(), 1.0f);
    }

private:
    std::unique_ptr<TVertexColorMaterial> FMaterial;
};

} // namespace zvtest
