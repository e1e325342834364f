#pragma once
// The draw batch of an engine context run as its plan says (Zorvane.Context.DrawPlan.h):
// TZorvaneContext::RunDrawBatch makes a TDrawBatch and runs it, in named steps:
//
//   Plan          the call and the state it finds (current cache, layered material,
//                 instances, switches) planned into the context's plan
//   FeedVertices  array buffers bound or unbound, each attribute pointed at its source
//   DrawPasses    the base pass and one per layer: state changes, layer material, the draw
//                 (instanced in the first pass when instances are set)
//   Finish        what the layers changed put back, the batch ended, the mesh's buffers
//                 unbound and checked, cache and instances consumed
//
// A failure in any step leaves nothing behind for the next draw: one guard puts back the
// layers' state, switches the arrays off, unbinds the mesh's buffers and forgets the layered
// material, the cache and the instances; the failure then reaches the caller with the batch's
// prefix.

#include "Fmx.MeshData.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.DrawPlan.h"
#include "Zorvane.Context.Types.h"

#include <cstdint>
#include <memory>

namespace fmx {
class TMemoryStream;
} // namespace fmx

namespace zorvane {

class IZorvaneLayeredMaterial;
class TZorvaneContext;

// What a batch is asked to draw, as the backend's draw hook receives it.
struct TDrawBatchCall {
    fmx::TPrimitivesKind Kind = fmx::TPrimitivesKind::Triangles;
    const void* Vertices = nullptr;
    const void* Indices = nullptr;
    const fmx::TVertexDeclaration* Declaration = nullptr;
    std::int32_t VertexSize = 0;
    std::int32_t VertexCount = 0;
    std::int32_t IndexSize = 0;
    std::int32_t IndexCount = 0;
};

class TDrawBatch {
public:
    TDrawBatch(TZorvaneContext& AContext, IDrawCommands& ACommands, const TDrawBatchCall& ACall) noexcept;
    ~TDrawBatch();
    TDrawBatch(const TDrawBatch&) = delete;
    TDrawBatch& operator=(const TDrawBatch&) = delete;

    // Plans the batch and runs the plan. Raises what a step raises, with the batch's prefix
    // for the engine's exceptions, after the clean-up.
    void Run();

private:
    void Plan();
    void FeedVertices();
    void BindPositions();
    void DrawPasses();
    void DrawPass(const TDrawPass& APass);
    void DrawStaticIndices();
    // One draw of a pass; the instances are drawn by the first.
    void Draw(std::int32_t AIndexCount, const void* AIndices);
    void DrawInstanced(TDrawCallKind ACall, std::int32_t AIndexCount, const void* AIndices);
    void Finish();
    // Puts back what the layer passes changed (once, also after a failure).
    void RestoreLayered();
    // Raises the batch's context error when GL reports one after an unbind.
    void CheckUnbound();
    void CleanUpAfterFailure();

    TZorvaneContext& FContext;
    IDrawCommands& FCommands;
    const TDrawBatchCall FCall;
    TMeshBufferObject* const FCache;
    IZorvaneLayeredMaterial* const FLayered;
    // The context's plan, or FOwnPlan when a batch runs inside another one (a layer's material
    // drawing, say).
    TDrawPlan* FPlan = nullptr;
    bool FHoldsContextPlan = false;
    TDrawPlan FOwnPlan;
    TBlendSettings FSavedBlendings{};
    // The static binds of this draw under one hold of the cache's monitor.
    TMeshStaticBinds FStaticBinds;
    std::unique_ptr<fmx::TMemoryStream> FInflated;
    bool FStaticVerticesBound = false;
    TBufferObject* FPositionBuffer = nullptr;
    bool FLayeredSetUp = false;
    bool FDepthSwitchedOff = false;
    std::int32_t FInstances = 0;
};

} // namespace zorvane
