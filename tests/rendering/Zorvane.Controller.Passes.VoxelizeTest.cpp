// The voxelize pass: its size rules, and on the headless context which layer of which slab a
// known triangle lands in (the volume read back), what it skips, where the voxel centre goes,
// and the uniform block as Mesa lays it out.

#include "LogCapture.h"
#include "RenderingTestSupport.h"
#include "WorldPrimitives.h"

#include "Zorvane.Context.Shader.h"
#include "Zorvane.Controller.Passes.Voxelize.h"

#include <set>

using namespace zorvane;
using namespace zvtest;

namespace {

// Each value is written to one pass and read straight back, so the tables show what the setters
// store. The pass has no viewport here and needs none for this.
TEST(VoxelizePassTest, SizeAndFocalLengthKeepTheirRanges)
{
    fmx::TObjectPtr<TZorvaneRenderPassVoxelize> pass(fmx::Create<TZorvaneRenderPassVoxelize>(nullptr, "voxels"));
    EXPECT_EQ(pass->VoxelSize(), 128);
    EXPECT_EQ(pass->Iterations(), 8);
    EXPECT_EQ(pass->_Type(), TRenderPassType::Pre);
    EXPECT_EQ(pass->RenderProc(), TRenderPassRenderingProc::ListRendering);
    EXPECT_EQ(pass->FocalLength(), 10.0f);
    // Sizes are cut down to a multiple of 32 and held within 32 to 512. The entry 511 tells
    // cutting from rounding to nearest: 511 / 32 is 15, so 480 is stored and not 512. 1000 stops
    // at 512, while 31, 0 and -64 come up to 32.
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{100, 96}, {1000, 512}, {64, 64}, {511, 480},
                                                           {31, 32},  {0, 32},     {-64, 32}};
    for (const auto& [set, stored] : sizes) {
        pass->SetVoxelSize(set);
        EXPECT_EQ(pass->VoxelSize(), stored) << "VoxelSize " << set;
    }
    // The focal length is held within 1 and 50, and 20 passes through unchanged.
    const std::pair<float, float> focals[] = {{0.5f, 1.0f}, {80.0f, 50.0f}, {20.0f, 20.0f}};
    for (const auto& [set, stored] : focals) {
        pass->SetFocalLength(set);
        EXPECT_EQ(pass->FocalLength(), stored) << "FocalLength " << set;
    }
}

// The volume is eight times as deep as it is wide, so a size fits when size * 8 is within the
// limit on a 3D texture's side.
TEST(VoxelizePassTest, DetailLevelsLowerUntilTheVolumeFits)
{
    struct TCase {
        std::int32_t Detail, Limit, Size, LoweredTo;
    };
    // With limit 2048, detail 6 asks for 384 * 8 = 3072 and drops to 5, where 256 * 8 = 2048 just
    // fits. Limits 511 and 512 pin that border for 64 * 8. Under limit 128 even 32 * 8 is too
    // deep: the detail ends at 0 with the size still 32. A 0, -2 or 9 handed in is no level at
    // all, so it gives 64 and is left as it was.
    const TCase cases[] = {
        {1, 2048, 32, 1},  {2, 2048, 64, 2},  {3, 2048, 128, 3}, {4, 2048, 192, 4},  {5, 2048, 256, 5},
        {6, 2048, 256, 5}, {7, 2048, 256, 5}, {0, 2048, 64, 0},  {-2, 2048, 64, -2}, {9, 2048, 64, 9},
        {3, 128, 32, 0},   {7, 4096, 512, 7}, {2, 511, 32, 1},   {2, 512, 64, 2},
    };
    for (const TCase& c : cases) {
        // The call writes the lowered level back into its argument, so it gets a copy and the
        // table entry stays available for the messages.
        std::int32_t detail = c.Detail;
        EXPECT_EQ(VoxelSizeForDetail(detail, c.Limit), c.Size) << "detail " << c.Detail << ", limit " << c.Limit;
        EXPECT_EQ(detail, c.LoweredTo) << "detail " << c.Detail << ", limit " << c.Limit;
    }
    // Without a context nothing is lowered: 6 keeps its 384, although a limit of 2048 would bring
    // it to 5.
    std::int32_t detail = 6;
    EXPECT_EQ(TZorvaneRenderPassVoxelize::GetVoxelSizeFromDetail(nullptr, detail), 384);
    EXPECT_EQ(detail, 6);
}

// A viewport with a camera at AEye looking along +z and a stand-alone voxelize pass of size 32.
class VoxelizePassGLTest : public ViewportGLTest {
protected:
    // Call this before using FShape or FPass, which are null until then. It draws nothing itself:
    // a test gives the shape its vertices first and then ticks the viewport.
    void SetUpScene(const fmx::TPoint3D& AEye)
    {
        FViewport = NewViewport(32, 32);
        auto* camera = fmx::Create<fmx::TCamera>(FScene.get());
        camera->SetParent(FViewport);
        camera->Position()->SetPoint(AEye);
        FViewport->SetCamera(camera);
        // The viewport has to look through the camera just placed, because the layers and centres
        // the tests expect are worked out from AEye.
        FViewport->SetUsingDesignCamera(false);
        FShape = fmx::Create<TWorldPrimitives>(FScene.get());
        FShape->Position()->SetPoint(fmx::TPoint3D(0, 0, 3.3f));
        FShape->SetWidth(40);
        FShape->SetHeight(40);
        FShape->SetParent(FViewport);
        FPass = fmx::Create<TZorvaneRenderPassVoxelize>(FScene.get(), "voxels");
        // Volume() and FilledLayers() have the width 32 built in, so a different size here means
        // changing both.
        FPass->SetVoxelSize(32);
        FPass->SetViewport(FViewport);
    }

    // The volume as RGBA bytes, layer after layer.
    std::vector<std::uint8_t> Volume() const
    {
        TZorvaneTexture* texture = FPass->GetTexture3D();
        if (!texture)
            return {};
        std::vector<std::uint8_t> bytes(std::size_t(32) * 32 * 256 * 4);
        // A row is 32 * 4 = 128 bytes, which every pack alignment divides, so GL adds no padding
        // and a texel's layer follows from its byte offset alone.
        glGetTextureImage(static_cast<GLuint>(texture->Handle()), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                          static_cast<GLsizei>(bytes.size()), bytes.data());
        return bytes;
    }

    // The layers holding anything, and whether every texel written reads AExpected (+-1).
    static std::set<int> FilledLayers(const std::vector<std::uint8_t>& AVolume, std::uint32_t AExpected, int& AWrong)
    {
        std::set<int> layers;
        AWrong = 0;
        constexpr std::size_t layerBytes = 32 * 32 * 4;
        for (std::size_t i = 0; i < AVolume.size(); i += 4) {
            // The bytes arrive as R, G, B, A and are put together as ARGB to compare with
            // AExpected. A texel counts as empty when all four are zero, so black written with
            // some alpha still counts as filled.
            const std::uint32_t texel = AVolume[i + 3] << 24 | AVolume[i] << 16 | AVolume[i + 1] << 8 | AVolume[i + 2];
            if (texel == 0)
                continue;
            // One layer takes 32 * 32 * 4 = 4096 bytes, so byte 249856 lies at the start of layer
            // 61.
            layers.insert(static_cast<int>(i / layerBytes));
            if (!Near(texel, AExpected))
                ++AWrong;
        }
        return layers;
    }

    TZorvaneViewport* FViewport = nullptr;
    TWorldPrimitives* FShape = nullptr;
    TZorvaneRenderPassVoxelize* FPass = nullptr;
};

// A square facing the camera 3.3 units ahead: too far for slab 0 (scale 2), one layer of every
// other slab, lit by nothing but the material's emission (0.1 of white).
TEST_F(VoxelizePassGLTest, SquareLandsInOneLayerOfEachCoarserSlab)
{
    SetUpScene(fmx::TPoint3D(0, 0, 0));
    FShape->SetSquare(20.0f, 3.3f);
    Tick(*FViewport);
    // Asserted first because Depth() is called through this pointer below, and Volume() gives an
    // empty vector without it.
    ASSERT_NE(FPass->GetTexture3D(), nullptr);
    EXPECT_EQ(FPass->Volume()->Width(), 32);
    EXPECT_EQ(FPass->GetTexture3D()->Depth(), 256);
    int wrong = 0;
    // An emission of 0.1 is 25.5 of 255, hence 0x1A (26) in each colour channel; the tolerance of
    // 1 also admits 25.
    const std::set<int> layers = FilledLayers(Volume(), 0xFF1A1A1Au, wrong);
    // Slab n holds layers 32 * n to 32 * n + 31, so 61 is layer 29 of slab 1 and 240 is layer 16
    // of slab 7. The coarser the slab, the smaller a part of it 3.3 units are, and the closer the
    // square moves to the middle layer, 16.
    EXPECT_EQ(layers, (std::set<int>{61, 86, 115, 145, 177, 208, 240}));
    EXPECT_EQ(wrong, 0);

    // The next frame starts from an empty volume: a square moved away leaves nothing behind.
    FShape->SetSquare(20.0f, 40.0f);
    Tick(*FViewport);
    const std::set<int> moved = FilledLayers(Volume(), 0xFF1A1A1Au, wrong);
    EXPECT_EQ(moved.count(61), 0u);
    EXPECT_EQ(moved.count(240), 0u);
    // The square must still show up somewhere, or the two checks above would also pass if nothing
    // had been drawn.
    EXPECT_FALSE(moved.empty());
}

TEST_F(VoxelizePassGLTest, LinesAndPointsWriteNothing)
{
    SetUpScene(fmx::TPoint3D(0, 0, 0));
    FShape->Vertices = {{-5, -5, 3.3f, 0, 0, -1}, {5, 5, 3.3f, 0, 0, -1}, {5, -5, 3.3f, 0, 0, -1}};
    // The same indices serve both kinds, as two lines or as four points, at the depth where the
    // square above did leave texels.
    FShape->Indices = {0, 1, 1, 2};
    for (fmx::TPrimitivesKind kind : {fmx::TPrimitivesKind::Lines, fmx::TPrimitivesKind::Points}) {
        FShape->Kind = kind;
        Tick(*FViewport);
        int wrong = 0;
        EXPECT_TRUE(FilledLayers(Volume(), 0, wrong).empty()) << "kind " << static_cast<int>(kind);
    }
}

// The centre lies FocalLength ahead of the eye, but never beyond the eye's distance from the
// origin.
TEST_F(VoxelizePassGLTest, VoxelCenterLiesAheadOfTheEye)
{
    SetUpScene(fmx::TPoint3D(0, 0, -3));
    FShape->SetSquare(1.0f, 3.3f);
    // The eye is 3 from the origin. Focal length 10 is cut to 3, giving z = -3 + 3 = 0; focal
    // length 2 is used in full, giving z = -3 + 2 = -1.
    const std::pair<float, fmx::TPoint3D> cases[] = {{10.0f, {0, 0, 0}}, {2.0f, {0, 0, -1}}};
    for (const auto& [focal, centre] : cases) {
        FPass->SetFocalLength(focal);
        Tick(*FViewport);
        const fmx::TPoint3D got = FPass->VoxelCenter();
        EXPECT_NEAR(got.X, centre.X, 1e-4f) << "focal " << focal;
        EXPECT_NEAR(got.Y, centre.Y, 1e-4f) << "focal " << focal;
        EXPECT_NEAR(got.Z, centre.Z, 1e-4f) << "focal " << focal;
    }
}

TEST_F(VoxelizePassGLTest, DetailLevelsOnThisGPU)
{
    // The sizes below hold for this limit alone: with 4096, details 6 and 7 would keep 384 and
    // 512.
    ASSERT_EQ(TZorvaneContext::MaxTexture3DSize(), 2048) << "the table assumes llvmpipe's limit";
    TZorvaneViewport* viewport = NewViewport(8, 8);
    const std::pair<std::int32_t, std::int32_t> cases[] = {{5, 256}, {6, 256}, {7, 256}, {0, 64}, {3, 128}};
    for (const auto& [given, size] : cases) {
        std::int32_t detail = given;
        EXPECT_EQ(TZorvaneRenderPassVoxelize::GetVoxelSizeFromDetail(viewport->Context(), detail), size) << given;
        EXPECT_EQ(detail, given >= 5 ? 5 : given) << given;
    }
}

// The program links with its geometry stage; the block it declares has the record's layout.
TEST_F(VoxelizePassGLTest, UniformBlockLayoutIsTheRecords)
{
    SetUpScene(fmx::TPoint3D(0, 0, 0));
    FShape->SetSquare(1.0f, 3.3f);
    Tick(*FViewport);
    // The frame drawn above has the program linked and listed; it is recognised by sharing the
    // geometry shader object of the pass's material.
    TShaderProgram* program = nullptr;
    for (const auto& candidate : *ShaderProgramList())
        if (candidate->GeometryShaderObject() == FPass->Material()->GeometryShader())
            program = candidate.get();
    ASSERT_NE(program, nullptr);
    const auto name = static_cast<GLuint>(program->ProgramHandle());
    // Checking the last light as well as the first tests the array stride: 16 bytes too many per
    // light would put element 7 off by 112.
    constexpr std::size_t lights = offsetof(TVoxelizeShaderData, Lights);
    ExpectBlockLayout(
        name, "VoxelizeShaderData", sizeof(TVoxelizeShaderData),
        {
            {"_Material._DiffuseColor", offsetof(TVoxelMaterial, DiffuseColor)},
            {"_Material._SpecularColor", offsetof(TVoxelMaterial, SpecularColor)},
            {"_Material._DiffuseReflectivity", offsetof(TVoxelMaterial, DiffuseReflectivity)},
            {"_Material._Transparency", offsetof(TVoxelMaterial, Transparency)},
            {"_TextureOffset", offsetof(TVoxelizeShaderData, TextureOffset)},
            {"_NumberOfLights", offsetof(TVoxelizeShaderData, NumberOfLights)},
            {"_Lights[0]._LightType", lights},
            {"_Lights[7]._Enabled", lights + 7 * sizeof(TZorvaneShaderLight) + offsetof(TZorvaneShaderLight, Enabled)},
        });
}

// A pass that knows its viewport but has no volume yet answers none and says so.
TEST_F(VoxelizePassGLTest, OutputTextureWithoutVolumeIsReported)
{
    TZorvaneViewport* viewport = NewViewport(8, 8);
    fmx::TObjectPtr<TZorvaneRenderPassVoxelize> pass(fmx::Create<TZorvaneRenderPassVoxelize>(nullptr, "unlinked"));
    TLogCapture log;
    EXPECT_EQ(pass->GetOutputTexture(), nullptr);
    EXPECT_TRUE(log.Lines().empty());
    // This gives the pass its viewport but no volume. The call before it, with no viewport,
    // returned null silently; the same call now also logs.
    pass->SetViewportSizeAndScaleWithoutResize(viewport, fmx::TPoint(8, 8), 1.0f);
    EXPECT_EQ(pass->GetOutputTexture(), nullptr);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "<WARNING> TZorvaneRenderPassVoxelize - Output-Texture not assigned, maybe because "
                               "Viewport not linked"}));
}

} // namespace
