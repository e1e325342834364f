#pragma once
// What the depth, mirror and surface pass tests share: a viewport looking from a camera of
// its own, flat planes drawn from both sides, engine cubes in one glowing colour (drawn with
// the generated programs, so clip planes cut them), where a world point lands in a pass's
// texture, and GL's window depth of a clip-space depth.

#include "RenderingTestSupport.h"
#include "Zorvane.Cube.h"
#include "Zorvane.Material.Lambert.h"

#include <epoxy/gl.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace zvtest {

// A rectangle in the control's XY plane from (Left, Bottom) to (Right, Top), both windings
// (whatever culling is on, it is drawn), in a vertex colour, through the context's
// model-view-projection matrix.
class TTestPlane : public fmx::TControl3D {
public:
    explicit TTestPlane(fmx::TComponent* AOwner) : fmx::TControl3D(AOwner) { SetOpaque(true); }

    float Left = -1, Bottom = -1, Right = 1, Top = 1;
    std::uint32_t Color = 0xFFFFFFFFu; // bytes R, G, B, A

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
            std::uint32_t Color;
        };
        const TVertex vertices[4] = {
            {Left, Bottom, 0, Color}, {Left, Top, 0, Color}, {Right, Top, 0, Color}, {Right, Bottom, 0, Color}};
        const std::uint16_t indices[12] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, vertices, indices,
                                {{fmx::TVertexFormat::Vertex, 0}, {fmx::TVertexFormat::Color0, 12}}, sizeof(TVertex), 4,
                                2, 12, FMaterial.get(), 1.0f);
    }

private:
    std::unique_ptr<TVertexColorMaterial> FMaterial;
};

// A texel of a square-or-not texture: column and row as GL keeps them (row 0 at the bottom).
struct TTexel {
    int X = -1, Y = -1;
    bool Inside(int AWidth, int AHeight) const { return X >= 0 && Y >= 0 && X < AWidth && Y < AHeight; }
};

// Where a world point lands through a texture matrix that maps clip space to 0..1 (biased):
// the projective lookup a material makes.
inline TTexel TexelOf(const fmx::TMatrix3D& ATextureMatrix, const fmx::TPoint3D& APoint, int AWidth, int AHeight)
{
    const fmx::TVector3D p = fmx::TVector3D(APoint, 1.0f) * ATextureMatrix;
    return {static_cast<int>(std::floor(p.X / p.W * AWidth)), static_cast<int>(std::floor(p.Y / p.W * AHeight))};
}

// The depth the projective lookup compares: z / w of the biased texture matrix.
inline double LookupDepth(const fmx::TMatrix3D& ATextureMatrix, const fmx::TPoint3D& APoint)
{
    const fmx::TVector3D p = fmx::TVector3D(APoint, 1.0f) * ATextureMatrix;
    return double(p.Z) / p.W;
}

// GL's window depth of a normalised-device depth under the context's depth range and clip
// convention, as the rasteriser computes gl_FragCoord.z.
inline double WindowDepth(double ANdcZ)
{
    GLfloat range[2] = {0, 1};
    glGetFloatv(GL_DEPTH_RANGE, range);
    GLint mode = GL_NEGATIVE_ONE_TO_ONE;
    glGetIntegerv(GL_CLIP_DEPTH_MODE, &mode);
    const double t = mode == GL_ZERO_TO_ONE ? ANdcZ : ANdcZ * 0.5 + 0.5;
    return range[0] + t * (range[1] - range[0]);
}

// Channel AChannel of a texel of TextureFloats' result.
inline float Channel(const std::vector<float>& APixels, int AWidth, const TTexel& ATexel, int AChannel)
{
    return APixels[(static_cast<std::size_t>(ATexel.Y) * AWidth + ATexel.X) * 4 + AChannel];
}

class DepthSceneGLTest : public ViewportGLTest {
protected:
    // A viewport on the scene that looks from a camera of its own at AEye towards ATarget
    // (along +Z without a target), its background black.
    zorvane::TZorvaneViewport* NewLookingViewport(int ASize, const fmx::TPoint3D& AEye,
                                                  const fmx::TPoint3D* ATarget = nullptr)
    {
        zorvane::TZorvaneViewport* viewport = NewViewport(float(ASize), float(ASize));
        viewport->SetColor(0xFF000000u);
        Camera = fmx::Create<fmx::TCamera>(FScene.get());
        Camera->SetParent(viewport);
        Camera->Position()->SetPoint(AEye);
        if (ATarget) {
            auto* aim = fmx::Create<fmx::TDummy>(FScene.get());
            aim->SetParent(viewport);
            aim->Position()->SetPoint(*ATarget);
            Camera->SetTarget(aim);
        }
        viewport->SetCamera(Camera);
        viewport->SetUsingDesignCamera(false);
        return viewport;
    }

    TTestPlane* NewPlane(zorvane::TZorvaneViewport* AViewport, float AZ, float ALeft, float ABottom, float ARight,
                         float ATop)
    {
        auto* plane = fmx::Create<TTestPlane>(FScene.get());
        plane->Left = ALeft;
        plane->Bottom = ABottom;
        plane->Right = ARight;
        plane->Top = ATop;
        plane->Position()->SetPoint(fmx::TPoint3D(0, 0, AZ));
        plane->SetParent(AViewport);
        return plane;
    }

    // A cube of edge 2 glowing in the colour (no light reaches it), drawn with a generated
    // program.
    zorvane::TZorvaneCube* NewGlowingCube(zorvane::TZorvaneViewport* AViewport, const fmx::TPoint3D& APosition,
                                          fmx::TAlphaColor AColor)
    {
        auto* source = fmx::Create<zorvane::TZorvaneLambertMaterialSource>(FScene.get());
        source->SetColor(0xFF000000u);
        source->SetAmbient(0xFF000000u);
        source->SetEmissive(AColor);
        auto* cube = fmx::Create<zorvane::TZorvaneCube>(FScene.get());
        cube->SetWidth(2);
        cube->SetHeight(2);
        cube->SetDepth(2);
        cube->Position()->SetPoint(APosition);
        cube->SetMaterialSource(source);
        cube->SetParent(AViewport);
        return cube;
    }

    fmx::TCamera* Camera = nullptr;
};

} // namespace zvtest
