#pragma once
// A 3D control for the global-illumination tests: draws primitives given in world space
// through the context as one mesh instance with the identity as model matrix, with a flat
// material of its own (a pass current at the draw replaces it), positions and normals only.

#include "RenderingTestSupport.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zvtest {

class TWorldPrimitives : public fmx::TControl3D {
public:
    explicit TWorldPrimitives(fmx::TComponent* AOwner) : fmx::TControl3D(AOwner) { SetOpaque(true); }

    struct TVertex {
        float X, Y, Z;
        float NX, NY, NZ;
    };
    fmx::TPrimitivesKind Kind = fmx::TPrimitivesKind::Triangles;
    std::vector<TVertex> Vertices;
    std::vector<std::uint16_t> Indices;

    // A square of half-size AHalf in the plane z = AZ, facing -z, as two triangles.
    void SetSquare(float AHalf, float AZ)
    {
        Vertices = {{-AHalf, -AHalf, AZ, 0, 0, -1},
                    {AHalf, -AHalf, AZ, 0, 0, -1},
                    {AHalf, AHalf, AZ, 0, 0, -1},
                    {-AHalf, AHalf, AZ, 0, 0, -1}};
        Indices = {0, 1, 2, 0, 2, 3};
        Kind = fmx::TPrimitivesKind::Triangles;
    }

protected:
    void Render() override
    {
        auto* context = dynamic_cast<zorvane::TZorvaneContext*>(Context());
        if (!context || Vertices.empty())
            return;
        if (!FMaterial)
            FMaterial = fmx::TMaterial::Create<TFlatMaterial>(fmx::TAlphaColorF(1, 1, 1, 1));
        const fmx::TMatrix3D identity = fmx::TMatrix3D::Identity;
        context->SetInstances(1, &identity);
        context->DrawPrimitives(Kind, Vertices.data(), Indices.data(),
                                {{fmx::TVertexFormat::Vertex, 0}, {fmx::TVertexFormat::Normal, 12}}, sizeof(TVertex),
                                static_cast<std::int32_t>(Vertices.size()), 2,
                                static_cast<std::int32_t>(Indices.size()), FMaterial.get(), 1.0f);
    }

private:
    std::unique_ptr<TFlatMaterial> FMaterial;
};

} // namespace zvtest
