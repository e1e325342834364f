#pragma once
// The draw batch as a plan: what one batch of the engine context does, decided without GL from
// what it draws (client memory or a mesh buffer object and the state of its components), the
// layered material and the instances set for it. The context runs the plan (TDrawBatch,
// Zorvane.Context.DrawBatch.h); the few GL calls go through IDrawCommands, which the OpenGL
// backend answers with GL and the tests' recording backend with its log.
//
// A plan is, in order:
//   vertex steps   unbind or bind the array buffers, then point each attribute at its source
//                  (the caller's memory, the inflated copy of a compressed component, or an
//                  offset into the bound buffer)
//   passes         the base pass, then one per layer of a layered material, each with the state
//                  changes before it (alpha blending, depth test, blend settings)
//   draw           arrays or elements (from the caller's indices or the mesh's static index
//                  buffer), instanced in the first pass when instances are set
//   restore        what the layer passes changed comes back, after the passes and after a
//                  failure alike

#include "Fmx.MeshData.h"
#include "Zorvane.Context.Types.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

class TMeshBufferObject;

// Where an attribute reads from.
enum class TAttributeBase : std::uint8_t {
    Client,   // the caller's vertex memory
    Inflated, // the inflated copy of the compressed component
    Buffer,   // the array buffer bound then (the offset is the pointer)
};

struct TAttributeFeed {
    fmx::TVertexFormat Format = fmx::TVertexFormat::Vertex;
    TAttributeBase Base = TAttributeBase::Client;
    std::int32_t Stride = 0;
    std::int32_t Offset = 0;
    bool operator==(const TAttributeFeed&) const = default;
};

enum class TVertexStepKind : std::uint8_t {
    UnbindArrayBuffer,   // client memory is addressed only while no array buffer is bound
    UnbindElementBuffer, // client indices likewise
    BindPositions,       // the mesh's position buffer (its Vertex component)
    BindStaticVertices,  // the mesh's static vertex buffer
    Feed,                // an attribute (Feed says which and from where)
};

struct TVertexStep {
    TVertexStepKind Kind = TVertexStepKind::Feed;
    TAttributeFeed Feed{};
    bool operator==(const TVertexStep&) const = default;
};

// Which compressed component of the mesh is inflated for the batch.
enum class TInflatedComponent : std::uint8_t { None, Vertex, All };

// Blend settings a pass sets before it draws.
enum class TPassBlendings : std::uint8_t {
    Keep,   // as they are
    Zero,   // all off (the base pass of a layered material)
    Layers, // additive over what is there (the layers)
};

struct TDrawPass {
    // -1: the base pass; else the index of the layer drawn.
    std::int32_t Layer = -1;
    // Alpha-blend state switched before the pass (neither: left as it is).
    bool AlphaBlendOn = false;
    bool AlphaBlendOff = false;
    bool DepthTestOff = false;
    TPassBlendings Blendings = TPassBlendings::Keep;
    bool operator==(const TDrawPass&) const = default;
};

enum class TDrawCallKind : std::uint8_t {
    Arrays,   // glDrawArrays of the vertex count
    Elements, // glDrawElements
    Invalid,  // an index size the GL does not take: the draw raises InvalidIndexSize
};

// What the layer passes changed, put back after them (and after a failure).
struct TDrawRestore {
    bool AlphaBlendOff = false;
    bool Blendings = false;
    bool DepthTestOn = false;
    bool operator==(const TDrawRestore&) const = default;
};

// What a batch is asked to draw and the state it finds.
struct TDrawBatchInput {
    std::uint8_t Kind = 0;
    bool HasVertices = false;
    const fmx::TVertexDeclaration* Declaration = nullptr;
    std::int32_t VertexSize = 0;
    std::int32_t VertexCount = 0;
    std::int32_t IndexSize = 0;
    std::int32_t IndexCount = 0;
    // The mesh buffer object drawn from (the context's current cache), as far as the plan
    // depends on it.
    struct TCacheState {
        bool Present = false;
        std::uint8_t Kind = 0;
        float LineWidth = 1.0f;
        bool CompressedVertex = false;
        bool CompressedAll = false;
        bool VertexComponent = false;
        bool AllComponent = false;
        bool StaticBuffer = false;
    } Cache;
    // Layers of the current layered material; -1 without one.
    std::int32_t Layers = -1;
    std::int32_t Instances = 0;
    bool AlphaBlendOn = false;
    bool DepthTestOn = false;
};

// The cache state of a mesh buffer object (none: not present).
TDrawBatchInput::TCacheState CacheStateOf(TMeshBufferObject* ACache);

struct TDrawPlan {
    // False: nothing to draw (no mesh buffer and no vertices); the batch only forgets what was
    // set up for it.
    bool Draws = true;
    // Not empty: the batch fails with this text before any step.
    std::string Failure;
    TInflatedComponent Inflate = TInflatedComponent::None;
    std::vector<TVertexStep> VertexSteps;
    // The arrays the batch feeds (a bit per location), the instance matrices' included.
    std::uint32_t Attributes = 0;
    std::uint8_t Kind = 0;
    // The line width set before the passes (lines of any kind), and whether 1 comes back after.
    bool SetLineWidth = false;
    float LineWidth = 1.0f;
    bool ResetLineWidth = false;
    std::vector<TDrawPass> Passes;
    // How the caller's indices are drawn; with static indices, DrawCallFor decides once their
    // count is known.
    TDrawCallKind Call = TDrawCallKind::Elements;
    // Indices from the mesh's static index buffer (their count is its size over IndexSize)
    // rather than the caller's.
    bool StaticIndices = false;
    std::int32_t VertexCount = 0;
    std::int32_t IndexSize = 0;
    std::int32_t IndexCount = 0;
    // Instances the first pass draws (0: not instanced).
    std::int32_t Instances = 0;
    TDrawRestore Restore;
};

// The attribute location a vertex component feeds (the table in Zorvane.Context.GLES.h).
std::uint32_t AttributeLocation(fmx::TVertexFormat AFormat) noexcept;
// The locations of the instance matrix (a bit per location).
inline constexpr std::uint32_t InstanceMatrixAttributes = 0xF000u;

// How indices of that size and count are drawn: an index size GL does not take is invalid,
// two-byte indices without a count draw the vertices as arrays (when not instanced).
TDrawCallKind DrawCallFor(std::int32_t AIndexSize, std::int32_t AIndexCount, bool AInstanced) noexcept;

// The text of an index size the GL does not take, instanced or not.
std::string_view InvalidIndexSize(bool AInstanced);

TDrawPlan PlanDrawBatch(const TDrawBatchInput& AInput);
// The same into APlan, whose lists keep the room an earlier plan gave them: a context plans
// every draw into one plan and allocates nothing once its lists are large enough.
void PlanDrawBatch(const TDrawBatchInput& AInput, TDrawPlan& APlan);

// The GL part of a draw batch.
class IDrawCommands {
public:
    virtual void UnbindArrayBuffer() = 0;
    virtual void UnbindElementBuffer() = 0;
    // Arrays outside AFed (a bit per location) go off before the batch feeds its own.
    virtual void KeepAttributes(std::uint32_t AFed) = 0;
    // Points the attribute of the feed at AData (an offset into the bound array buffer when the
    // feed's base is a buffer) and switches its array on.
    virtual void FeedAttribute(const TAttributeFeed& AFeed, const void* AData) = 0;
    // Instance matrices from the bound instance buffer: 16 floats, one matrix per instance.
    virtual void FeedInstanceMatrices() = 0;
    // One instance's matrix (16 floats) as the current value of the instance locations, whose
    // arrays the plan has switched off.
    virtual void SetInstanceMatrix(const float* AMatrix) = 0;
    virtual void SetLineWidth(float AWidth) = 0;
    virtual void DrawArrays(std::uint8_t AKind, std::int32_t ACount) = 0;
    // AIndexSize is 2 or 4; AInstances 0 draws once without instancing.
    virtual void DrawElements(std::uint8_t AKind, std::int32_t ACount, std::int32_t AIndexSize, const void* AIndices,
                              std::int32_t AInstances) = 0;
    // The arrays go off, or stay on for the next batch of a scene (AKeepArrays).
    virtual void EndBatch(bool AKeepArrays) = 0;

protected:
    ~IDrawCommands() = default;
};

} // namespace zorvane
