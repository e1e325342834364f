/*
 * Sizes, fills and stores the geometry of generated meshes. Buffer preparation does not check the
 * size limit itself, so that check has to come first. The writer then takes its pointer and
 * offsets from the prepared vertex buffer, and the static step hands the finished data to the
 * definition.
 */
#include "Zorvane.Primitives.h"

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.DefTypes.Mesh.h"

namespace zorvane {

void CheckPrimitiveSize(const char* AClassName, std::int64_t AVertexCount, std::int64_t AIndexCount)
{
    if (AVertexCount > MaxPrimitiveVertices || AIndexCount > 6 * MaxPrimitiveVertices)
        throw fmx::EArgumentOutOfRangeException(
            fmx::Format("%s: %d vertices and %d indices exceed the limit of %d vertices", AClassName, AVertexCount,
                        AIndexCount, MaxPrimitiveVertices));
}

bool PreparePrimitiveMeshData(TZorvaneMesh* AMesh, std::int32_t AVertexCount, std::int32_t AIndexCount)
{
    fmx::TMeshData* data = AMesh->MeshData();
    if (data == nullptr)
        return false;
    data->VertexBuffer().SetLength(AVertexCount);
    // Indices count from 0, so 65536 vertices end at 65535, the largest 16-bit value; 65537 need
    // 32 bits.
    const fmx::TIndexFormat format = AVertexCount > 65536 ? fmx::TIndexFormat::UInt32 : fmx::TIndexFormat::UInt16;
    if (data->IndexBuffer().Format() != format)
        data->SwapIndexBuffer(std::make_unique<fmx::TIndexBuffer>(AIndexCount, format));
    else
        data->IndexBuffer().SetLength(AIndexCount);
    return true;
}

TPrimitiveVertexWriter::TPrimitiveVertexWriter(fmx::TVertexBuffer& ABuffer)
    : FData(static_cast<std::uint8_t*>(ABuffer.Buffer())), FStride(static_cast<std::size_t>(ABuffer.VertexSize()))
{
    const auto offset = [&](fmx::TVertexFormat AComponent) {
        const std::int32_t value = ABuffer.ComponentOffset(AComponent);
        // Tested before the cast, which would turn a negative offset into a huge unsigned one.
        if (value < 0)
            throw fmx::EArgumentException("primitive vertex buffer lacks a component");
        return static_cast<std::size_t>(value);
    };
    FPosition = offset(fmx::TVertexFormat::Vertex);
    FNormal = offset(fmx::TVertexFormat::Normal);
    FTex = offset(fmx::TVertexFormat::TexCoord0);
}

float PrimitiveAngle(std::int64_t k, std::int64_t n)
{
    constexpr float TwoPi = 6.2831854820251465f;
    // Dividing first makes k == n give exactly TwoPi; k = 1, n = 4 gives about 1.5708.
    return static_cast<float>(static_cast<double>(k) / static_cast<double>(n) * static_cast<double>(TwoPi));
}

void StoreMeshAsStatic(TZorvaneMesh* AMesh)
{
    TMeshDef* def = AMesh->MeshDef();
    fmx::TMeshData* data = AMesh->MeshData();
    if (def == nullptr || data == nullptr)
        return;
    {
        // Runs on every way out of the block, so the definition ends up static even when
        // ApplyFromMeshData throws.
        const fmx::TFinally makeStatic([def] { def->SetIsStatic(true); });
        def->SetIsStatic(false);
        def->ApplyFromMeshData(*data);
        data->VertexBuffer().SetLength(0);
        data->IndexBuffer().SetLength(0);
    }
    AMesh->NotifyParent(AMesh->Parent());
}

// True means rebuild now. Requests during loading collapse into one flag, which TakePending
// reports once and clears.
bool TPrimitiveRebuild::Request(const TZorvaneMesh* AMesh) noexcept
{
    if (AMesh->IsLoading()) {
        FPending = true;
        return false;
    }
    return true;
}

bool TPrimitiveRebuild::TakePending() noexcept
{
    return std::exchange(FPending, false);
}

} // namespace zorvane
