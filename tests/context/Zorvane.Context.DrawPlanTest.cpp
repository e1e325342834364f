// The draw batch's plan without GL: where each attribute reads from for each state of the mesh
// buffer, the passes of a layered material with their state changes, the draw call; and the
// whole batch run on the recording backend, errors scripted where the GL cannot make them.

#include "Zorvane.Context.DrawPlan.h"

#include "RecordingBackend.h"
#include "Zorvane.Context.Compression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace zorvane;
using fmx::TVertexFormat;
using zvtest::TCallLog;
using zvtest::TRecorded;

namespace {

using K = TVertexStepKind;
using B = TAttributeBase;

// Positions, a byte colour and texture coordinates in 24-byte records.
const fmx::TVertexDeclaration Declaration = {
    {TVertexFormat::Vertex, 0}, {TVertexFormat::Color0, 12}, {TVertexFormat::TexCoord0, 16}};

// Builds a step that only binds or unbinds. The empty braces leave its feed part at the default
// values, so the expected lists below have to name nothing but the kind.
TVertexStep Step(K AKind)
{
    return {AKind, {}};
}

// Builds the step that points one attribute at its source. AStride is the distance between records
// and AOffset the attribute's place within one: the colour of a 24-byte record is stride 24,
// offset 12, whether it is read from client memory, a buffer or inflated data.
TVertexStep Feed(TVertexFormat AFormat, B ABase, std::int32_t AStride, std::int32_t AOffset)
{
    return {K::Feed, {AFormat, ABase, AStride, AOffset}};
}

// One triangle: three 24-byte vertices and three 2-byte indices. No mesh buffer is present here,
// so AVertices alone decides whether there is anything to draw. The input keeps a pointer to the
// declaration, which has to outlive it; the constant above does.
TDrawBatchInput Input(bool AVertices)
{
    TDrawBatchInput input;
    input.Kind = static_cast<std::uint8_t>(TZorvanePrimitivesKind::Triangles);
    input.HasVertices = AVertices;
    input.Declaration = &Declaration;
    input.VertexSize = 24;
    input.VertexCount = 3;
    input.IndexSize = 2;
    input.IndexCount = 3;
    return input;
}

// Adds a mesh buffer to the plain input. ASetUp runs last, so it can also change what is set here,
// and it is a plain function pointer, so the lambdas passed in must not capture anything.
TDrawBatchInput CacheInput(bool AVertices, void (*ASetUp)(TDrawBatchInput::TCacheState&))
{
    TDrawBatchInput input = Input(AVertices);
    input.Cache.Present = true;
    input.Cache.Kind = static_cast<std::uint8_t>(TZorvanePrimitivesKind::Triangles);
    ASetUp(input.Cache);
    return input;
}

// One state of the mesh buffer and the plan it must give. A case with a Failure text leaves Steps
// and Inflate empty, since the test stops at the message and does not compare them.
struct TSourceCase {
    const char* Name;
    TDrawBatchInput Input;
    std::vector<TVertexStep> Steps;
    TInflatedComponent Inflate = TInflatedComponent::None;
    std::string Failure = {};
};

// GoogleTest prints a parameter through this operator; without it a failing case would show up as
// a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& AStream, const TSourceCase& ACase)
{
    return AStream << ACase.Name;
}

class DrawPlanSourceTest : public ::testing::TestWithParam<TSourceCase> {};

TEST_P(DrawPlanSourceTest, FeedsEachAttributeFromItsSource)
{
    const TSourceCase& c = GetParam();
    const TDrawPlan plan = PlanDrawBatch(c.Input);
    // A plan that fails still says that it draws. Draws is false for input that has neither
    // vertices nor a mesh buffer, which is silently nothing to do, while Failure carries an error
    // the batch has to report.
    EXPECT_TRUE(plan.Draws);
    EXPECT_EQ(plan.Failure, c.Failure);
    if (!c.Failure.empty())
        return;
    EXPECT_EQ(plan.VertexSteps, c.Steps);
    EXPECT_EQ(plan.Inflate, c.Inflate);
    // The locations of position, colour and texture coordinates are 0, 2 and 6, so the mask is 1 +
    // 4 + 64 = 0x45, whatever source feeds them. The batch tests below find the same number in the
    // log as "KeepAttributes 45".
    EXPECT_EQ(plan.Attributes, (1u << 0) | (1u << 2) | (1u << 6));
}

// A bind or unbind step comes before the first feed of each source, and attributes that share the
// source follow without another. Positions with a stream of their own, buffered or inflated, take
// stride 12 and offset 0; a record inflated whole keeps stride 24 and the declared offsets.
// NoBuffers fails although client vertices are given, because a static buffer without any
// component has nothing to read. The last argument turns each Name into part of the test's name,
// so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    AttributeSources, DrawPlanSourceTest,
    ::testing::Values(
        TSourceCase{"ClientMemory",
                    Input(true),
                    {Step(K::UnbindArrayBuffer), Step(K::UnbindElementBuffer),
                     Feed(TVertexFormat::Vertex, B::Client, 24, 0), Feed(TVertexFormat::Color0, B::Client, 24, 12),
                     Feed(TVertexFormat::TexCoord0, B::Client, 24, 16)}},
        TSourceCase{"WholeVertexBuffer",
                    CacheInput(false, [](auto& c) { c.AllComponent = c.StaticBuffer = true; }),
                    {Step(K::BindStaticVertices), Feed(TVertexFormat::Vertex, B::Buffer, 24, 0),
                     Feed(TVertexFormat::Color0, B::Buffer, 24, 12),
                     Feed(TVertexFormat::TexCoord0, B::Buffer, 24, 16)}},
        // Positions of their own (an animation frame) in a tight stream of 12-byte records.
        TSourceCase{"PositionBuffer",
                    CacheInput(false, [](auto& c) { c.VertexComponent = c.AllComponent = c.StaticBuffer = true; }),
                    {Step(K::BindPositions), Feed(TVertexFormat::Vertex, B::Buffer, 12, 0), Step(K::BindStaticVertices),
                     Feed(TVertexFormat::Color0, B::Buffer, 24, 12),
                     Feed(TVertexFormat::TexCoord0, B::Buffer, 24, 16)}},
        TSourceCase{"CompressedPositions",
                    CacheInput(false, [](auto& c) { c.CompressedVertex = c.AllComponent = c.StaticBuffer = true; }),
                    {Step(K::UnbindArrayBuffer), Feed(TVertexFormat::Vertex, B::Inflated, 12, 0),
                     Step(K::BindStaticVertices), Feed(TVertexFormat::Color0, B::Buffer, 24, 12),
                     Feed(TVertexFormat::TexCoord0, B::Buffer, 24, 16)},
                    TInflatedComponent::Vertex},
        TSourceCase{"CompressedPositionsBesideClientMemory",
                    CacheInput(true, [](auto& c) { c.CompressedVertex = true; }),
                    {Step(K::UnbindArrayBuffer), Feed(TVertexFormat::Vertex, B::Inflated, 12, 0),
                     Step(K::UnbindArrayBuffer), Feed(TVertexFormat::Color0, B::Client, 24, 12),
                     Feed(TVertexFormat::TexCoord0, B::Client, 24, 16)},
                    TInflatedComponent::Vertex},
        TSourceCase{"CompressedVertexBuffer",
                    CacheInput(false, [](auto& c) { c.CompressedAll = c.StaticBuffer = true; }),
                    {Step(K::UnbindArrayBuffer), Feed(TVertexFormat::Vertex, B::Inflated, 24, 0),
                     Feed(TVertexFormat::Color0, B::Inflated, 24, 12),
                     Feed(TVertexFormat::TexCoord0, B::Inflated, 24, 16)},
                    TInflatedComponent::All},
        TSourceCase{"NoBuffers",
                    CacheInput(true, [](auto& c) { c.StaticBuffer = true; }),
                    {},
                    TInflatedComponent::None,
                    "cache used, but no meshbuffer object found ..."},
        // Without a static buffer the colours would come from client memory that is not there.
        TSourceCase{"NeitherStaticBufferNorVertices",
                    CacheInput(false, [](auto& c) { c.VertexComponent = true; }),
                    {},
                    TInflatedComponent::None,
                    "vertex data missing: no static buffer and no vertices given"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(DrawPlanTest, NothingToDrawWithoutVerticesOrMeshBuffer)
{
    EXPECT_FALSE(PlanDrawBatch(Input(false)).Draws);
    // Another location fed twice: both feeds, in declaration order (the later one wins).
    const fmx::TVertexDeclaration twice = {
        {TVertexFormat::Vertex, 0}, {TVertexFormat::ColorF0, 12}, {TVertexFormat::Color0, 28}};
    TDrawBatchInput input = Input(true);
    input.Declaration = &twice;
    const TDrawPlan plan = PlanDrawBatch(input);
    // Two unbind steps and three feeds make five, so the feeds of the two colour formats are at 3
    // and 4. The order matters because a later feed of a location replaces the earlier one.
    ASSERT_EQ(plan.VertexSteps.size(), 5u);
    EXPECT_EQ(plan.VertexSteps[3], Feed(TVertexFormat::ColorF0, B::Client, 24, 12));
    EXPECT_EQ(plan.VertexSteps[4], Feed(TVertexFormat::Color0, B::Client, 24, 28));
}

// Layers is -1 without a layered material and 0 for a layered material that has no layers; the two
// differ, since the second still changes the base pass. AlphaBlendOn and DepthTestOn are the
// states before the batch, which decide what has to be switched and given back.
struct TPassCase {
    const char* Name;
    std::int32_t Layers;
    bool AlphaBlendOn, DepthTestOn;
    std::vector<TDrawPass> Passes;
    TDrawRestore Restore;
};

std::ostream& operator<<(std::ostream& AStream, const TPassCase& ACase)
{
    return AStream << ACase.Name;
}

class DrawPlanPassTest : public ::testing::TestWithParam<TPassCase> {};

TEST_P(DrawPlanPassTest, LayersDrawAddedOverTheBaseAndTheirStatesComeBack)
{
    const TPassCase& c = GetParam();
    TDrawBatchInput input = Input(true);
    input.Layers = c.Layers;
    input.AlphaBlendOn = c.AlphaBlendOn;
    input.DepthTestOn = c.DepthTestOn;
    const TDrawPlan plan = PlanDrawBatch(input);
    // The passes hold the state changes each one makes, not the state it runs in. With blending on
    // beforehand, neither the base pass nor the layer switches it, and the restore leaves it alone
    // too.
    EXPECT_EQ(plan.Passes, c.Passes);
    EXPECT_EQ(plan.Restore, c.Restore);
}

// The pass of a batch without a layered material: all defaults, no state touched.
constexpr TDrawPass BasePass{};
// Index -1 is the base pass and the layers count from 0. Of the three flags the first switches
// blending on, the second switches it off, and the third switches the depth test off, as the state
// lines in the batch log below show.
constexpr TDrawPass LayeredBase{-1, false, true, false, TPassBlendings::Zero};
constexpr TDrawPass FirstLayer{0, true, false, true, TPassBlendings::Layers};
// Only the first layer switches the depth test off and sets the layer blending; later ones keep
// both. Blending is switched on again for each layer.
constexpr TDrawPass SecondLayer{1, true, false, false, TPassBlendings::Keep};

// The first restore flag is true where blending was off before, the middle one for every layered
// material here, even without layers. The last needs both a depth test that was on and a layer
// that switched it off: it is false for DepthTestOffAlready and for NoLayers. In
// DepthTestOffAlready the first layer still asks for the depth test off; only giving it back is
// dropped.
INSTANTIATE_TEST_SUITE_P(
    LayerPasses, DrawPlanPassTest,
    ::testing::Values(
        TPassCase{"NoLayeredMaterial", -1, false, true, {BasePass}, {}},
        TPassCase{"TwoLayers", 2, false, true, {LayeredBase, FirstLayer, SecondLayer}, {true, true, true}},
        TPassCase{"BlendingOnAlready",
                  1,
                  true,
                  true,
                  {{-1, false, false, false, TPassBlendings::Zero}, {0, false, false, true, TPassBlendings::Layers}},
                  {false, true, true}},
        TPassCase{"DepthTestOffAlready", 1, false, false, {LayeredBase, FirstLayer}, {true, true, false}},
        TPassCase{"NoLayers", 0, false, true, {LayeredBase}, {true, true, false}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(DrawPlanTest, DrawCallsByIndexSizeCountAndInstancing)
{
    struct TCase {
        std::int32_t Size, Count;
        bool Instanced;
        TDrawCallKind Call;
    };
    // With 2-byte indices a count of 0 means a draw without indices, but only when not instanced:
    // the same size and count instanced give Elements. With 4-byte indices a count of 0 still
    // gives Elements. Sizes 3 and 1 are refused here although a count is given.
    for (const TCase& c : {TCase{2, 3, false, TDrawCallKind::Elements}, TCase{2, 0, false, TDrawCallKind::Arrays},
                           TCase{4, 0, false, TDrawCallKind::Elements}, TCase{3, 3, false, TDrawCallKind::Invalid},
                           TCase{2, 0, true, TDrawCallKind::Elements}, TCase{1, 3, true, TDrawCallKind::Invalid}})
        EXPECT_EQ(DrawCallFor(c.Size, c.Count, c.Instanced), c.Call) << c.Size << " " << c.Count << " " << c.Instanced;

    TDrawBatchInput input = Input(true);
    input.Instances = 3;
    const TDrawPlan instanced = PlanDrawBatch(input);
    EXPECT_EQ(instanced.Instances, 3);
    // The matrix arrays come on top of the mesh's own attributes, so the test masks them out
    // instead of comparing the whole set.
    EXPECT_EQ(instanced.Attributes & InstanceMatrixAttributes, InstanceMatrixAttributes);
    // One instance comes as the attributes' current value: their arrays go off.
    input.Instances = 1;
    const TDrawPlan single = PlanDrawBatch(input);
    EXPECT_EQ(single.Instances, 1);
    EXPECT_EQ(single.Attributes & InstanceMatrixAttributes, 0u);

    // Lines of every kind get the mesh's width; plain lines give width 1 back.
    input = CacheInput(false, [](auto& c) { c.AllComponent = c.StaticBuffer = true; });
    for (const auto& [kind, reset] :
         {std::pair{TZorvanePrimitivesKind::Lines, true}, std::pair{TZorvanePrimitivesKind::LineStrip, false},
          std::pair{TZorvanePrimitivesKind::Triangles, false}}) {
        // Only the mesh's kind changes; the kind of the input itself stays Triangles. The line
        // width therefore follows what the mesh holds, not what the call asked for.
        input.Cache.Kind = static_cast<std::uint8_t>(kind);
        input.Cache.LineWidth = 3.0f;
        const TDrawPlan plan = PlanDrawBatch(input);
        EXPECT_EQ(plan.SetLineWidth, kind != TZorvanePrimitivesKind::Triangles);
        // The width is carried in the plan for triangles as well; SetLineWidth alone tells whether
        // it is applied.
        EXPECT_EQ(plan.LineWidth, 3.0f);
        EXPECT_EQ(plan.ResetLineWidth, reset);
        EXPECT_TRUE(plan.StaticIndices);
    }
}

// ---- the batch on the recording backend ---------------------------------------------------------

class TLayer : public IZorvaneLayeredMaterialItem {
public:
    // The source may be null, which makes a layer without a material. The pointer is not owned:
    // whoever builds the layer keeps the source alive, here the fixture's FSource.
    explicit TLayer(fmx::TMaterialSource* ASource) : FSource(ASource) {}
    fmx::TMaterialSource* Material() const override { return FSource; }

private:
    fmx::TMaterialSource* FSource;
};

class TLayered : public IZorvaneLayeredMaterial {
public:
    // Held by value, and GetMaterialItem hands out addresses into this vector, so it must not grow
    // or be reassigned while a draw still uses an item.
    std::vector<TLayer> Layers;
    std::int32_t GetMaterialsCount() const override { return static_cast<std::int32_t>(Layers.size()); }
    // An index below 0 or past the last layer gives null instead of reading outside the vector.
    // The context plays no part in the choice.
    IZorvaneLayeredMaterialItem* GetMaterialItem(fmx::TContext3D*, std::int32_t AIndex) override
    {
        return AIndex >= 0 && AIndex < GetMaterialsCount() ? &Layers[static_cast<std::size_t>(AIndex)] : nullptr;
    }
};

class DrawBatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FContext = FBackend.NewContext();
        FSource = fmx::MakeObject<zvtest::TRecordingMaterialSource>(nullptr);
        FSource->RecordingMaterial()->Log = &FBackend.Log;
        FSource->RecordingMaterial()->Name = "layer";
        // The mesh serves as its own static buffer, so vertices and indices both come from the
        // data pushed below.
        FMesh.SetStaticBuffer(&FMesh);
        // 72 zero bytes, three records of the 24 bytes that the declaration and the draw calls
        // use. Their content does not matter, as the tests look at the calls and not at pixels.
        const std::uint8_t vertices[3 * 24] = {};
        const std::uint16_t indices[3] = {0, 1, 2};
        FMesh.PushData(TMeshBufferComponent::All, vertices, sizeof vertices);
        FMesh.PushData(TMeshBufferComponent::Indices, indices, sizeof indices);
        FBackend.Available = true;
        FBackend.Recorded = {TRecorded::Buffers, TRecorded::Draws};
        // Creating the context and filling the mesh come before this, so none of their calls can
        // get into the logs the tests compare.
        FBackend.Log.clear();
    }

    // A batch of the mesh with its layers and two instances inside a scene.
    void DrawLayeredInstances()
    {
        const fmx::TMatrix3D matrices[2] = {fmx::TMatrix3D::Identity, fmx::TMatrix3D::Identity};
        FContext->SetInstances(2, matrices);
        FContext->SetCurrentCache(&FMesh);
        FContext->SetCurrentLayeredMaterial(&FLayered);
        // Cleared after the setters, so the log starts with the batch itself.
        FBackend.Log.clear();
        // Both data pointers are null: the vertices and indices have to come from the mesh set as
        // the current cache. The numbers are vertex size, vertex count, index size and index
        // count.
        FContext->DirectDrawPrimitives(fmx::TPrimitivesKind::Triangles, nullptr, nullptr, Declaration, 24, 3, 2, 3);
    }

    // The log line the backend writes for a call on one of the mesh's buffers. The handle is read
    // when this runs, and the component must already exist, because the result of GetComponent is
    // used unchecked.
    std::string Buffer(TMeshBufferComponent AComponent, const char* ACall)
    {
        return std::string("buffer ") + ACall + " " + std::to_string(FMesh.GetComponent(AComponent)->Handle());
    }
    std::string InstanceBuffer(const char* ACall)
    {
        // The instance buffer is null until a draw has needed one, so this may run only after a
        // batch with several instances. The tests build their expected log after the draw for that
        // reason.
        return std::string("buffer ") + ACall + " " + std::to_string(FContext->InstanceBuffer()->Handle());
    }

    // Declared first and therefore destroyed last: the mesh, the layers and the source go while
    // the backend still exists.
    zvtest::TRecordingBackend FBackend;
    zvtest::TRecordingContext* FContext = nullptr;
    fmx::TObjectPtr<zvtest::TRecordingMaterialSource> FSource;
    TLayered FLayered;
    TMeshBufferObject FMesh;
};

// One sequence: the sources bound and fed, the base pass drawn instanced from the static
// indices with blending zeroed, the layer pass with blending on and depth test off around its
// material, the states given back, the arrays left on for the scene, the buffers unbound.
TEST_F(DrawBatchTest, LayeredInstancedMeshInOneSequence)
{
    FLayered.Layers = {TLayer(FSource.get()), TLayer(nullptr)};
    // Known states to start from, depth test on and blending off. These are the ones the batch
    // must change for the layer and then give back.
    FContext->SetContextStates({fmx::TContextState::csZTestOn, fmx::TContextState::csAlphaBlendOff});
    // An open scene is what makes the batch end with "EndBatch keep"; the tests that draw without
    // one end with "EndBatch off".
    ASSERT_TRUE(FContext->BeginSceneRendering());
    DrawLayeredInstances();
    const std::string kind = std::to_string(static_cast<int>(TZorvanePrimitivesKind::Triangles));
    using S = fmx::TContextState;
    const auto State = [](S AState) { return "state " + std::to_string(static_cast<int>(AState)); };
    // F045 is the mesh's 45 with bits 12 to 15 added for the instance matrix. Only the base pass
    // is instanced; the layer draws with "instances 0". The indices are bound and unbound around
    // each draw, while the vertices stay bound from the first feed to the end of the batch. The
    // second layer has no material, so its state change is logged but no draw follows.
    EXPECT_EQ(FBackend.Log, (TCallLog{"Batch",
                                      "draw KeepAttributes F045",
                                      Buffer(TMeshBufferComponent::All, "Bind"),
                                      "draw Feed 0 buffer stride 24 offset 0",
                                      "draw Feed 2 buffer stride 24 offset 12",
                                      "draw Feed 6 buffer stride 24 offset 16",
                                      State(S::csAlphaBlendOff), // the base pass
                                      Buffer(TMeshBufferComponent::Indices, "Bind"),
                                      InstanceBuffer("Bind"),
                                      "draw FeedInstanceMatrices",
                                      "draw Elements " + kind + " 3 size 2 instances 2",
                                      InstanceBuffer("Unbind"),
                                      Buffer(TMeshBufferComponent::Indices, "Unbind"),
                                      State(S::csAlphaBlendOn), // the first layer
                                      State(S::csZTestOff),
                                      "Apply layer",
                                      Buffer(TMeshBufferComponent::Indices, "Bind"),
                                      "draw Elements " + kind + " 3 size 2 instances 0",
                                      Buffer(TMeshBufferComponent::Indices, "Unbind"),
                                      "Reset layer",
                                      State(S::csAlphaBlendOn),  // the second layer, without a material
                                      State(S::csAlphaBlendOff), // given back
                                      State(S::csZTestOn),
                                      "draw EndBatch keep",
                                      Buffer(TMeshBufferComponent::All, "Unbind")}));
    FContext->EndSceneRendering();
    // Cache, layered material and instances are good for one draw only and have to be set again
    // before the next; the context states, by contrast, are back at what they were before it.
    EXPECT_EQ(FContext->CurrentCache(), nullptr);
    EXPECT_EQ(FContext->CurrentLayeredMaterial(), nullptr);
    EXPECT_EQ(FContext->InstanceCount(), 0);
    EXPECT_TRUE(FContext->IsStateActive(fmx::TContextState::csZTestOn));
    EXPECT_TRUE(FContext->IsStateActive(fmx::TContextState::csAlphaBlendOff));
}

// One instance (a material's model matrix) writes no buffer: the draw sets the matrix as the
// attributes' value and draws without instancing, and the next draw has no instances.
TEST_F(DrawBatchTest, OneInstanceIsTheAttributesValue)
{
    // Three different offsets, so the log line "InstanceMatrix 1 2 3" proves that this very matrix
    // arrived, with its axes in order.
    const fmx::TMatrix3D moved = fmx::TMatrix3D::CreateTranslation(fmx::TPoint3D(1, 2, 3));
    FContext->SetInstances(1, &moved);
    FContext->SetCurrentCache(&FMesh);
    FContext->DirectDrawPrimitives(fmx::TPrimitivesKind::Triangles, nullptr, nullptr, Declaration, 24, 3, 2, 3);
    const std::string kind = std::to_string(static_cast<int>(TZorvanePrimitivesKind::Triangles));
    // The mask is 45 without the matrix bits, because the matrix is a constant value and not an
    // array. No state lines appear, as there is no layered material to switch blending or the
    // depth test for.
    EXPECT_EQ(FBackend.Log,
              (TCallLog{"Batch", "draw KeepAttributes 45", Buffer(TMeshBufferComponent::All, "Bind"),
                        "draw Feed 0 buffer stride 24 offset 0", "draw Feed 2 buffer stride 24 offset 12",
                        "draw Feed 6 buffer stride 24 offset 16", Buffer(TMeshBufferComponent::Indices, "Bind"),
                        "draw InstanceMatrix 1 2 3", "draw Elements " + kind + " 3 size 2 instances 0",
                        Buffer(TMeshBufferComponent::Indices, "Unbind"), "draw EndBatch off",
                        Buffer(TMeshBufferComponent::All, "Unbind")}));
    // Still null, so the single matrix did not even create the buffer.
    EXPECT_EQ(FContext->InstanceBuffer(), nullptr);
    EXPECT_EQ(FContext->InstanceCount(), 0);
}

// A mesh without indices draws nothing; the instances set for it do not pass on to the next draw.
TEST_F(DrawBatchTest, InstancesOfABatchThatDrewNothingGoWithIt)
{
    TMeshBufferObject noIndices;
    noIndices.SetStaticBuffer(&noIndices);
    const std::uint8_t vertices[3 * 24] = {};
    noIndices.PushData(TMeshBufferComponent::All, vertices, sizeof vertices);
    const fmx::TMatrix3D matrices[2] = {fmx::TMatrix3D::Identity, fmx::TMatrix3D::Identity};
    FContext->SetInstances(2, matrices);
    FContext->SetCurrentCache(&noIndices);
    // The call names three indices, but the mesh has no index data to take them from, and that
    // decides.
    FContext->DirectDrawPrimitives(fmx::TPrimitivesKind::Triangles, nullptr, nullptr, Declaration, 24, 3, 2, 3);
    // Counts the lines that begin with the text: rfind with position 0 can match only at the
    // start.
    EXPECT_EQ(std::count_if(FBackend.Log.begin(), FBackend.Log.end(),
                            [](const std::string& ACall) { return ACall.rfind("draw Elements", 0) == 0; }),
              0);
    EXPECT_EQ(FContext->InstanceCount(), 0);
}

// What the GL cannot be made to do on Mesa: an error after the static vertices are unbound,
// and a failing bind in the middle of a pass. Either way the batch raises with its prefix and
// puts everything back: states, arrays, buffers, and nothing is left for the next draw.
TEST_F(DrawBatchTest, FailuresLeaveNothingBehind)
{
    // Script prepares the backend just before the draw and Message is the full text the batch must
    // raise.
    struct TCase {
        const char* Name;
        std::function<void()> Script;
        std::string Message;
    };
    // Both messages carry the batch's prefix. After it the first holds the context's own report
    // with the scripted error number, the second the text of the failing bind. The lambdas refer
    // to the fixture, so the bind line with its handle is built only when the script runs.
    const std::vector<TCase> cases = {
        {"ErrorAfterTheDraw", [&] { FBackend.Errors = {1282}; },
         "Exception in TZorvaneContextOpenGLES.DoDrawPrimitivesBatch(): Fehler im Kontext: "
         "Methode='DoDrawPrimitivesBatch: "
         "Error = 1282'."},
        {"IndexBindFails", [&] { FBackend.FailAt(Buffer(TMeshBufferComponent::Indices, "Bind"), "bind failed"); },
         "Exception in TZorvaneContextOpenGLES.DoDrawPrimitivesBatch(): bind failed"},
    };
    FLayered.Layers = {TLayer(FSource.get())};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both cases run on the same context and mesh, so the starting states are set again for
        // each.
        FContext->SetContextStates({fmx::TContextState::csZTestOn, fmx::TContextState::csAlphaBlendOff});
        c.Script();
        // Stays empty if nothing is raised, and the comparison below then fails; a draw that
        // wrongly succeeds cannot pass.
        std::string message;
        try {
            DrawLayeredInstances();
        } catch (const fmx::Exception& error) {
            message = error.Message();
        }
        EXPECT_EQ(message, c.Message);
        EXPECT_EQ(FContext->CurrentCache(), nullptr);
        EXPECT_EQ(FContext->CurrentLayeredMaterial(), nullptr);
        EXPECT_EQ(FContext->InstanceCount(), 0);
        EXPECT_TRUE(FContext->IsStateActive(fmx::TContextState::csZTestOn));
        EXPECT_TRUE(FContext->IsStateActive(fmx::TContextState::csAlphaBlendOff));
        // The failing index bind happens after the vertices are bound, so the cleanup must release
        // a buffer bound earlier in the batch and must not leave the index buffer marked as bound.
        EXPECT_FALSE(FMesh.GetComponent(TMeshBufferComponent::All)->Binded());
        EXPECT_FALSE(FMesh.GetComponent(TMeshBufferComponent::Indices)->Binded());
        // The arrays are switched off even when the batch raises, and "off" rather than "keep"
        // because no scene is open here. The line is searched for anywhere in the log, since the
        // two failures stop the batch at different points.
        EXPECT_NE(std::find(FBackend.Log.begin(), FBackend.Log.end(), "draw EndBatch off"), FBackend.Log.end());
    }
}

} // namespace
