/*
 * Turns a description of one draw and the state it finds into a TDrawPlan, without making any GL
 * call. CacheStateOf reads the mesh buffer object into plain values, and PlanDrawBatch works from
 * those values alone, filling in the vertex steps first, then the line mode, the passes with their
 * restore flags, and the draw. TVertexSteps writes the steps straight into the plan and gathers
 * the attribute mask as it goes. Order within the step list matters, because a feed that uses a
 * bound buffer relies on the bind recorded before it. Problems found while planning are stored as
 * text in the plan, not thrown.
 */
#include "Zorvane.Context.DrawPlan.h"

#include "Zorvane.Context.Buffers.h"

namespace zorvane {

namespace {

constexpr std::string_view SNoMeshBuffer = "cache used, but no meshbuffer object found ...";
constexpr std::string_view SNoClientVertices = "vertex data missing: no static buffer and no vertices given";

bool IsLineKind(std::uint8_t AKind)
{
    const auto kind = static_cast<TZorvanePrimitivesKind>(AKind);
    return kind == TZorvanePrimitivesKind::Lines || kind == TZorvanePrimitivesKind::LineLoop ||
           kind == TZorvanePrimitivesKind::LineStrip;
}

// Builds the vertex steps of a plan.
class TVertexSteps {
public:
    TVertexSteps(TDrawPlan& APlan, const TDrawBatchInput& AInput) : FPlan(APlan), FInput(AInput) {}

    void Step(TVertexStepKind AKind) { FPlan.VertexSteps.push_back({AKind, {}}); }

    // The first Vertex element: at its own offset, or at the base itself (AAtBase: a stream
    // of positions alone).
    void Positions(TAttributeBase ABase, std::int32_t AStride, bool AAtBase)
    {
        // Stops at the first Vertex element; a declaration without one feeds no positions and
        // leaves bit 0 of the mask clear.
        for (const fmx::TVertexElement& element : *FInput.Declaration) {
            if (element.Format != fmx::TVertexFormat::Vertex)
                continue;
            Feed(element.Format, ABase, AStride, AAtBase ? 0 : element.Offset);
            return;
        }
    }

    // Every element but the positions, in declaration order (a later element of one location
    // wins over an earlier one).
    void Others(TAttributeBase ABase)
    {
        for (const fmx::TVertexElement& element : *FInput.Declaration)
            if (element.Format != fmx::TVertexFormat::Vertex)
                Feed(element.Format, ABase, FInput.VertexSize, element.Offset);
    }

    // The mesh's static vertex buffer when it has one, else the caller's memory.
    TAttributeBase StaticOrClient()
    {
        // Records a bind or an unbind as a side effect, so the returned base holds only for feeds
        // recorded after this call and before the next bind step.
        if (FInput.Cache.StaticBuffer) {
            Step(TVertexStepKind::BindStaticVertices);
            return TAttributeBase::Buffer;
        }
        Step(TVertexStepKind::UnbindArrayBuffer);
        return TAttributeBase::Client;
    }

    // The caller's memory is fed from but there is none.
    bool ClientMissing() const { return FClientFed && !FInput.HasVertices; }

private:
    void Feed(fmx::TVertexFormat AFormat, TAttributeBase ABase, std::int32_t AStride, std::int32_t AOffset)
    {
        FPlan.VertexSteps.push_back({TVertexStepKind::Feed, {AFormat, ABase, AStride, AOffset}});
        // Normal, Color0 and TexCoord0 give 2 + 4 + 64 = 70. Locations run from 0 to 11, so these
        // bits never meet the instance matrix bits in 0xF000.
        FPlan.Attributes |= 1u << AttributeLocation(AFormat);
        // Stays true once a single feed reads client memory. A mesh that takes nothing from the
        // caller therefore needs no vertices.
        FClientFed = FClientFed || ABase == TAttributeBase::Client;
    }

    TDrawPlan& FPlan;
    const TDrawBatchInput& FInput;
    bool FClientFed = false;
};

} // namespace

std::uint32_t AttributeLocation(fmx::TVertexFormat AFormat) noexcept
{
    using F = fmx::TVertexFormat;
    switch (AFormat) {
    case F::Vertex: return 0;
    case F::Normal: return 1;
    // Both colour formats of one index share a location, so a declaration holding both feeds it
    // twice and the later feed counts.
    case F::Color0:
    case F::ColorF0: return 2;
    case F::Color1:
    case F::ColorF1: return 3;
    case F::Color2:
    case F::ColorF2: return 4;
    case F::Color3:
    case F::ColorF3: return 5;
    case F::TexCoord0: return 6;
    case F::TexCoord1: return 7;
    case F::TexCoord2: return 8;
    case F::TexCoord3: return 9;
    case F::BiNormal: return 10;
    case F::Tangent: return 11;
    }
    return 0;
}

TDrawCallKind DrawCallFor(std::int32_t AIndexSize, std::int32_t AIndexCount, bool AInstanced) noexcept
{
    // The size is tested before the count: (1, 6, false) is Invalid, (2, 0, false) is Arrays,
    // while (2, 0, true) and (4, 0, false) are Elements.
    if (AIndexSize != 2 && AIndexSize != 4)
        return TDrawCallKind::Invalid;
    if (AIndexSize == 2 && AIndexCount <= 0 && !AInstanced)
        return TDrawCallKind::Arrays;
    return TDrawCallKind::Elements;
}

std::string_view InvalidIndexSize(bool AInstanced)
{
    return AInstanced ? "DrawElements(1): invalid index size" : "DrawElements(2): invalid index size";
}

TDrawBatchInput::TCacheState CacheStateOf(TMeshBufferObject* ACache)
{
    TDrawBatchInput::TCacheState state;
    // The defaults have Present false, which sends the planner down the client memory path.
    if (!ACache)
        return state;
    state.Present = true;
    state.Kind = static_cast<std::uint8_t>(ACache->Kind());
    state.LineWidth = ACache->LineWidth();
    state.CompressedVertex = ACache->GetIsCompressed(TMeshBufferComponent::Vertex);
    state.CompressedAll = ACache->GetIsCompressed(TMeshBufferComponent::All);
    state.VertexComponent = ACache->ComponentAvailable(TMeshBufferComponent::Vertex);
    state.AllComponent = ACache->ComponentAvailable(TMeshBufferComponent::All);
    state.StaticBuffer = ACache->IsStaticBufferAvailable();
    return state;
}

TDrawPlan PlanDrawBatch(const TDrawBatchInput& AInput)
{
    TDrawPlan plan;
    PlanDrawBatch(AInput, plan);
    return plan;
}

void PlanDrawBatch(const TDrawBatchInput& AInput, TDrawPlan& APlan)
{
    // Assigning a fresh plan would drop the vectors' storage, so they are moved out, cleared,
    // which keeps their capacity, and moved back in once every other field is at its default.
    std::vector<TVertexStep> keptSteps = std::move(APlan.VertexSteps);
    std::vector<TDrawPass> keptPasses = std::move(APlan.Passes);
    keptSteps.clear();
    keptPasses.clear();
    APlan = TDrawPlan{};
    APlan.VertexSteps = std::move(keptSteps);
    APlan.Passes = std::move(keptPasses);
    TDrawPlan& plan = APlan;
    const TDrawBatchInput::TCacheState& cache = AInput.Cache;
    if (!cache.Present && !AInput.HasVertices) {
        plan.Draws = false;
        return;
    }

    // ---- attribute sources ----
    static const fmx::TVertexDeclaration NoElements;
    // A copy, so that a null declaration can be replaced by an empty one. It must outlive steps,
    // which keeps a reference to it.
    TDrawBatchInput input = AInput;
    if (!input.Declaration)
        input.Declaration = &NoElements;
    TVertexSteps steps(plan, input);
    if (cache.Present) {
        // The order of these tests is the precedence: a compressed component is chosen over a
        // plain one, and the position component over the combined one.
        if (cache.CompressedVertex) {
            plan.Inflate = TInflatedComponent::Vertex;
            steps.Step(TVertexStepKind::UnbindArrayBuffer);
            steps.Positions(TAttributeBase::Inflated, 12, true);
            // The argument is evaluated first, so the bind or unbind step lands after the position
            // feed and before the others. GL ties an attribute pointer to the array buffer bound
            // when it is set, so the positions keep reading the inflated copy.
            steps.Others(steps.StaticOrClient());
        } else if (cache.CompressedAll) {
            plan.Inflate = TInflatedComponent::All;
            steps.Step(TVertexStepKind::UnbindArrayBuffer);
            steps.Positions(TAttributeBase::Inflated, AInput.VertexSize, false);
            steps.Others(TAttributeBase::Inflated);
        } else if (cache.VertexComponent) {
            steps.Step(TVertexStepKind::BindPositions);
            steps.Positions(TAttributeBase::Buffer, 12, false);
            steps.Others(steps.StaticOrClient());
        } else if (cache.AllComponent) {
            // Kept in a variable because positions and the rest share one source, and a second
            // call would record a second bind.
            const TAttributeBase base = steps.StaticOrClient();
            steps.Positions(base, AInput.VertexSize, false);
            steps.Others(base);
        } else {
            plan.Failure = SNoMeshBuffer;
            return;
        }
        // A client address without client memory would be read by the GPU from address zero.
        if (steps.ClientMissing()) {
            // Steps are already in the plan at this point; TDrawBatch::Run throws on a non-empty
            // Failure before it feeds any of them.
            plan.Failure = SNoClientVertices;
            return;
        }
    } else {
        steps.Step(TVertexStepKind::UnbindArrayBuffer);
        steps.Step(TVertexStepKind::UnbindElementBuffer);
        steps.Positions(TAttributeBase::Client, AInput.VertexSize, false);
        steps.Others(TAttributeBase::Client);
    }

    // ---- mode ----
    plan.Kind = cache.Present ? cache.Kind : AInput.Kind;
    plan.SetLineWidth = IsLineKind(plan.Kind);
    plan.LineWidth = cache.Present ? cache.LineWidth : 1.0f;
    plan.ResetLineWidth = static_cast<TZorvanePrimitivesKind>(plan.Kind) == TZorvanePrimitivesKind::Lines;

    // ---- passes: the base pass, then one per layer ----
    const bool layered = AInput.Layers >= 0;
    TDrawPass base;
    // A layered material with zero layers still counts as layered: its base pass runs with zero
    // blending and the settings are restored afterwards.
    if (layered) {
        base.AlphaBlendOff = !AInput.AlphaBlendOn;
        base.Blendings = TPassBlendings::Zero;
    }
    plan.Passes.push_back(base);
    for (std::int32_t layer = 0; layered && layer < AInput.Layers; ++layer) {
        TDrawPass pass;
        pass.Layer = layer;
        pass.AlphaBlendOn = !AInput.AlphaBlendOn;
        // Later layers keep the depth and blend state set here. With two layers and alpha blending
        // found off, the passes are base (blend off, Zero), layer 0 (blend on, depth off, Layers)
        // and layer 1 (blend on, Keep).
        if (layer == 0) {
            pass.DepthTestOff = true;
            pass.Blendings = TPassBlendings::Layers;
        }
        plan.Passes.push_back(pass);
    }
    if (layered) {
        plan.Restore.AlphaBlendOff = !AInput.AlphaBlendOn;
        plan.Restore.Blendings = true;
        // Layer 0 is what switches the depth test off, so without layers, or with the test found
        // off, there is nothing to switch back on.
        plan.Restore.DepthTestOn = AInput.Layers > 0 && AInput.DepthTestOn;
    }

    // ---- the draw ----
    plan.Instances = AInput.Instances > 0 ? AInput.Instances : 0;
    // One instance is fed as the attributes' current value, with their arrays off.
    if (plan.Instances > 1)
        plan.Attributes |= InstanceMatrixAttributes;
    plan.StaticIndices = cache.Present;
    plan.VertexCount = AInput.VertexCount;
    plan.IndexSize = AInput.IndexSize;
    plan.IndexCount = AInput.IndexCount;
    // The static index count is not known yet, so 1 is passed to rule out Arrays; the result is
    // Elements or Invalid. TDrawBatch::Draw decides again with the real count.
    plan.Call = DrawCallFor(AInput.IndexSize, cache.Present ? 1 : AInput.IndexCount, plan.Instances > 0);
}

} // namespace zorvane
