// The scene's materials drawn on Mesa through an engine context: a unit sphere lit by one
// directional light, read back and compared with the shading model computed here for the same
// light and the exact normal of every pixel; then a material that samples a cube map and a 2D
// texture at once.
//
// Tolerance: the sphere is 96 x 48 quads with interpolated normals and the target has 8 bits
// a channel, so pixels inside the silhouette (not within two pixels of its edge) may differ by
// 12/255 at most and by 1.5/255 on average; the brightest spot and the terminator on the middle
// row sit within 1.5 pixels of where the model puts them.

#include "EngineGLFixture.h"
#include "MaterialTestSupport.h"
#include "ShadingReference.h"

#include "../context/BackendTestSupport.h"
#include "Fmx.Context3D.h"
#include "Fmx.Streaming.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.h"
#include "Zorvane.Material.Blinn.h"
#include "Zorvane.Material.Default.Programs.h"
#include "Zorvane.Material.Lambert.h"
#include "Zorvane.Material.Layered.h"
#include "Zorvane.Material.NormalMap.h"
#include "Zorvane.Material.PBR.h"
#include "Zorvane.Material.POM.h"
#include "Zorvane.Material.Phong.h"
#include "Zorvane.Material.RimLighting.h"
#include "Zorvane.Material.VertexColor.h"
#include "Zorvane.Materials.Startup.h"
#include "Zorvane.Utils.Math.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>

#include <unistd.h>

using namespace zorvane;
using namespace zvtest;

namespace {

using TColor = std::array<double, 3>;

constexpr int Size = 96;
const TVec ToLight = Normalize({0.8, -0.4, 0.45});
constexpr double LightAmbient = 0.2;
// The vertex colour of the sphere, as bytes.
constexpr fmx::TAlphaColor VertexColor = 0xFF99E64Du;

enum class TModel { Lambert, Phong, Blinn, VertexColor, Rim };

// What the reference needs of a material.
struct TLook {
    TModel Model = TModel::Blinn;
    TColor Diffuse{1, 1, 1};
    TColor Base{1, 1, 1}; // the colour the light sum is multiplied by
    double Shininess = 32;
    double Rim = 0.1;
    TColor RimColor{0, 0, 0};
};

// The generated programs' classic light sum for one directional light (ambient 0.2, diffuse
// and specular white): ambient 0.5 x 0.2 + diffuse x N.L + specular (0.75) x the model's term,
// all times the base colour; the rim colour added after, weighted by the camera's view
// direction.
TColor Shade(const TLook& ALook, const TVec& N, const TVec& V, const TVec& AViewDir)
{
    const double diffuse = DiffuseTerm(N, ToLight);
    const TSpecularModel model = ALook.Model == TModel::Phong     ? TSpecularModel::Phong
                                 : ALook.Model == TModel::Lambert ? TSpecularModel::None
                                                                  : TSpecularModel::BlinnPhong;
    const double specular = SpecularTerm(model, N, ToLight, V, ALook.Shininess);
    TColor color{};
    for (int c = 0; c < 3; ++c)
        color[c] = (0.5 * LightAmbient + ALook.Diffuse[c] * diffuse + 0.75 * specular) * ALook.Base[c];
    if (ALook.Model == TModel::Rim) {
        const double threshold = 1 - ALook.Rim;
        double d = 1 - Dot(N, AViewDir);
        d = d >= threshold ? d : 0;
        const double value = threshold > 0 && d >= threshold ? (d - threshold) / threshold : 0;
        for (int c = 0; c < 3; ++c)
            color[c] += (1 - value) * ALook.RimColor[c];
    }
    return color;
}

// A picture: RGB per pixel, from the top left; none where nothing was drawn.
using TPicture = std::vector<std::optional<TColor>>;

// A unit sphere of rings with normals, one vertex colour and texture coordinates.
struct TSphereMesh {
    fmx::TVertexBuffer Vertices{{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal, fmx::TVertexFormat::Color0,
                                 fmx::TVertexFormat::TexCoord0, fmx::TVertexFormat::Tangent}};
    fmx::TIndexBuffer Indices;

    TSphereMesh(int ASlices, int AStacks)
    {
        Vertices.SetLength((ASlices + 1) * (AStacks + 1));
        for (int stack = 0, i = 0; stack <= AStacks; ++stack)
            for (int slice = 0; slice <= ASlices; ++slice, ++i) {
                const double theta = std::numbers::pi * stack / AStacks, phi = 2 * std::numbers::pi * slice / ASlices;
                const fmx::TPoint3D p(float(std::sin(theta) * std::cos(phi)), float(std::cos(theta)),
                                      float(std::sin(theta) * std::sin(phi)));
                Vertices.SetVertices(i, p);
                Vertices.SetNormals(i, p);
                Vertices.SetColor0(i, VertexColor);
                Vertices.SetTexCoord0(i, fmx::TPointF(float(slice) / ASlices, float(stack) / AStacks));
                Vertices.SetTangents(i, fmx::TPoint3D(float(-std::sin(phi)), 0, float(std::cos(phi))));
            }
        Indices.SetLength(ASlices * AStacks * 6);
        for (int stack = 0, k = 0; stack < AStacks; ++stack)
            for (int slice = 0; slice < ASlices; ++slice) {
                const int a = stack * (ASlices + 1) + slice, b = a + ASlices + 1;
                for (int index : {a, b, a + 1, a + 1, b, b + 1})
                    Indices.SetIndices(k++, static_cast<std::uint32_t>(index));
            }
    }
};

class MaterialDrawGLTest : public EngineGLTest {
protected:
    void SetUp() override
    {
        EngineGLTest::SetUp();
        FContext = NewContext(Size, Size);
        FContext->SetCameraMatrix(fmx::TMatrix3D::CreateTranslation({0, 0, -4}));
        TZorvaneShaderLight light;
        light.LightType = 0;
        light.Direction = fmx::TVector3D(float(-ToLight[0]), float(-ToLight[1]), float(-ToLight[2]), 1);
        light.Ambient = fmx::TAlphaColorF(float(LightAmbient), float(LightAmbient), float(LightAmbient), 1);
        light.Diffuse = fmx::TAlphaColorF(1, 1, 1, 1);
        light.Specular = fmx::TAlphaColorF(1, 1, 1, 1);
        light.ConstantAttenuation = 1;
        light.Intensity = 1;
        light.Enabled = 1;
        FContext->AddLight(light);
    }

    void TearDown() override
    {
        FOwner.reset();
        TZorvaneGLSLProgramCache::Clear();
        EngineGLTest::TearDown();
    }

    // Draws the sphere with the material; the frame comes back as a picture.
    TPicture Draw(fmx::TMaterialSource* ASource)
    {
        EXPECT_TRUE(FContext->BeginSceneRendering());
        FContext->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF000000u, 1.0f, 0);
        FContext->SetContextStates({fmx::TContextState::cs3DScene, fmx::TContextState::csZTestOn,
                                    fmx::TContextState::csZWriteOn, fmx::TContextState::csAllFace});
        FContext->SetMatrix(fmx::TMatrix3D::Identity);
        try {
            FContext->DrawTriangles(FSphere.Vertices, FSphere.Indices, fmx::TMaterialSource::ValidMaterial(ASource), 1);
        } catch (...) {
            FContext->EndSceneRendering();
            throw;
        }
        FContext->EndSceneRendering();
        fmx::TBitmap frame(Size, Size);
        FContext->CopyToBitmap(&frame, fmx::TRect(0, 0, Size, Size));
        TPicture picture(Size * Size);
        for (int y = 0; y < Size; ++y)
            for (int x = 0; x < Size; ++x) {
                const std::uint32_t pixel = BitmapPixel(frame, x, y);
                picture[y * Size + x] =
                    TColor{((pixel >> 16) & 0xFF) / 255.0, ((pixel >> 8) & 0xFF) / 255.0, (pixel & 0xFF) / 255.0};
            }
        return picture;
    }

    // The model's picture: each pixel's ray meets the unit sphere at its own normal.
    TPicture Reference(const TLook& ALook)
    {
        const fmx::TPoint3D viewDir = MatrixGetViewDirection(FContext->CurrentCameraMatrix());
        return ReferenceOf([&](const TVec& N, const TVec& V) {
            return Shade(ALook, N, V, {viewDir.X, viewDir.Y, viewDir.Z});
        });
    }

    // The picture of a shading function of the normal and the direction to the eye.
    TPicture ReferenceOf(const std::function<TColor(const TVec&, const TVec&)>& AShade)
    {
        const fmx::TPoint3D eye = FContext->CurrentCameraMatrix().EyePosition();
        TPicture picture(Size * Size);
        for (int y = 0; y < Size; ++y)
            for (int x = 0; x < Size; ++x) {
                fmx::TPoint3D origin, direction;
                FContext->Pick(x + 0.5f, y + 0.5f, fmx::TProjection::Camera, origin, direction);
                const TVec o = {origin.X, origin.Y, origin.Z}, d = Normalize({direction.X, direction.Y, direction.Z});
                const double b = Dot(o, d), c = Dot(o, o) - 1, disc = b * b - c;
                if (disc < 0)
                    continue;
                const double t = -b - std::sqrt(disc);
                const TVec n = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
                picture[y * Size + x] = AShade(n, Normalize({eye.X - n[0], eye.Y - n[1], eye.Z - n[2]}));
            }
        return picture;
    }

    // Differences inside the silhouette, the brightest spot and the terminator on the middle
    // row (scanning from the lit right side to the first pixel at the ambient level).
    // Inside the silhouette (not within two pixels of its edge) the pictures differ by 12/255 at
    // most and by 1.5/255 on average.
    void ExpectClose(const TPicture& AActual, const TPicture& AExpected) const
    {
        auto inside = [&](int x, int y) {
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int px = x + dx, py = y + dy;
                    if (px < 0 || py < 0 || px >= Size || py >= Size || !AExpected[py * Size + px])
                        return false;
                }
            return true;
        };
        double sum = 0, worst = 0;
        int count = 0;
        for (int y = 0; y < Size; ++y)
            for (int x = 0; x < Size; ++x) {
                if (!inside(x, y))
                    continue;
                for (int c = 0; c < 3; ++c) {
                    const double expected = std::clamp((*AExpected[y * Size + x])[c], 0.0, 1.0);
                    const double difference = std::abs((*AActual[y * Size + x])[c] - expected);
                    sum += difference;
                    worst = std::max(worst, difference);
                    ++count;
                }
            }
        ASSERT_GT(count, 1000);
        EXPECT_LE(worst * 255, 12.0);
        EXPECT_LE(sum / count * 255, 1.5);
    }

    void Compare(const TPicture& AActual, const TPicture& AExpected, const char* AWhat) const
    {
        SCOPED_TRACE(AWhat);
        ExpectClose(AActual, AExpected);

        auto brightest = [&](const TPicture& APicture) {
            auto luminance = [&](int i) {
                const TColor& c = *APicture[i];
                return std::min(c[0], 1.0) + std::min(c[1], 1.0) + std::min(c[2], 1.0);
            };
            double top = 0;
            for (int i = 0; i < Size * Size; ++i)
                if (AExpected[i])
                    top = std::max(top, luminance(i));
            double sx = 0, sy = 0, n = 0;
            for (int i = 0; i < Size * Size; ++i)
                if (AExpected[i] && luminance(i) >= top - 3 / 255.0) {
                    sx += i % Size;
                    sy += i / Size;
                    ++n;
                }
            return std::array<double, 2>{sx / n, sy / n};
        };
        const auto spot = brightest(AActual), expectedSpot = brightest(AExpected);
        EXPECT_LE(std::hypot(spot[0] - expectedSpot[0], spot[1] - expectedSpot[1]), 1.5)
            << "brightest at (" << spot[0] << ", " << spot[1] << "), the model puts it at (" << expectedSpot[0] << ", "
            << expectedSpot[1] << ")";

        auto terminator = [&](const TPicture& APicture) {
            const int y = Size / 2;
            int x = Size - 1;
            while (x > 0 && !AExpected[y * Size + x])
                --x;
            for (; x > 0 && AExpected[y * Size + x]; --x) {
                const TColor& c = *APicture[y * Size + x];
                if (c[0] + c[1] + c[2] <= FAmbientLevel + 2.0 / 255.0)
                    return x;
            }
            return -1;
        };
        EXPECT_LE(std::abs(terminator(AActual) - terminator(AExpected)), 1.5) << "terminator";
    }

    TZorvaneContext* FContext = nullptr;
    std::unique_ptr<TTestOwner> FOwner = std::make_unique<TTestOwner>();
    TSphereMesh FSphere{96, 48};
    // The sum of the channels where only the ambient light reaches.
    double FAmbientLevel = 0;
};

// ---- The shading models --------------------------------------------------------------------

struct TModelCase {
    const char* Name;
    TModel Model;
};

class MaterialShadingModelGLTest : public MaterialDrawGLTest, public ::testing::WithParamInterface<TModelCase> {};

TEST_P(MaterialShadingModelGLTest, LightsTheSphereAsTheModelSays)
{
    const TModel model = GetParam().Model;
    TZorvaneDefaultMaterialSource* source = nullptr;
    switch (model) {
    case TModel::Lambert: source = FOwner->Make<TZorvaneLambertMaterialSource>(); break;
    case TModel::Phong: source = FOwner->Make<TZorvanePhongMaterialSource>(); break;
    case TModel::Blinn: source = FOwner->Make<TZorvaneBlinnMaterialSource>(); break;
    case TModel::VertexColor: source = FOwner->Make<TZorvaneVertexColorMaterialSource>(); break;
    case TModel::Rim: source = FOwner->Make<TZorvaneRimLightingMaterialSource>(); break;
    }
    // The scene's sources draw without their texture.
    source->SetUseTexture0(false);
    const fmx::TAlphaColor diffuse = 0xFFCC6633u;
    source->SetColor(diffuse);
    TLook look;
    look.Model = model;
    look.Shininess = source->Shininess();
    const fmx::TAlphaColorF d = source->DiffuseF();
    look.Diffuse = {d.R, d.G, d.B};
    look.Base = look.Diffuse;
    if (model == TModel::VertexColor) {
        const fmx::TAlphaColorF v = fmx::TAlphaColorF::Create(VertexColor);
        look.Base = {v.R, v.G, v.B};
    }
    auto* rim = dynamic_cast<TZorvaneRimLightingMaterialSource*>(source);
    if (rim) {
        rim->SetRimColor(0xFF203040u);
        const fmx::TAlphaColorF r = rim->RimColorF();
        look.RimColor = {r.R, r.G, r.B};
    }
    FAmbientLevel = (0.5 * LightAmbient) * (look.Base[0] + look.Base[1] + look.Base[2]);
    Compare(Draw(source), Reference(look), "lit sphere");

    if (model == TModel::Blinn) {
        // Fog from 5 to 5: nothing lies beyond it, and the equal ends divide by nothing.
        FContext->SetFog(TZorvaneFogSettings::Create(true, 2, 0.001f, 5, 5));
        Compare(Draw(source), Reference(look), "fog with equal ends");
    }
    if (rim) {
        // Rim 1: a threshold of 0, the full rim colour everywhere, never a division by zero;
        // the colour goes with the draw.
        rim->SetRim(1);
        rim->SetRimColor(0xFFFF0000u);
        look.Rim = 1;
        look.RimColor = {1, 0, 0};
        Compare(Draw(source), Reference(look), "rim 1");
        auto* material = static_cast<fmx::TCustomMaterial*>(source->Material());
        TShaderProgram* program = TZorvaneContext::GetProgram(material->VertexShader(), material->PixelShader());
        ASSERT_NE(program, nullptr);
        const auto handle = static_cast<GLuint>(program->ProgramHandle());
        GLfloat color[4] = {};
        glGetUniformfv(handle, glGetUniformLocation(handle, "_RimColor"), color);
        EXPECT_EQ(std::vector<GLfloat>(color, color + 4), (std::vector<GLfloat>{1, 0, 0, 1}));
    }

    // The material's program leaves the process's list with the material.
    auto* material = static_cast<fmx::TCustomMaterial*>(source->Material());
    fmx::TContextShader* vertex = material->VertexShader();
    fmx::TContextShader* pixel = material->PixelShader();
    ASSERT_NE(TZorvaneContext::GetProgram(vertex, pixel), nullptr);
    source->Free();
    EXPECT_EQ(TZorvaneContext::GetProgram(vertex, pixel), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Models, MaterialShadingModelGLTest,
                         ::testing::Values(TModelCase{"Lambert", TModel::Lambert}, TModelCase{"Phong", TModel::Phong},
                                           TModelCase{"Blinn", TModel::Blinn},
                                           TModelCase{"VertexColor", TModel::VertexColor},
                                           TModelCase{"Rim", TModel::Rim}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A cube map of one texel a face, for an environment pass's output.
std::unique_ptr<TZorvaneTexture> OneTexelCubeMap()
{
    std::unique_ptr<TZorvaneTexture> cube = TZorvaneTexture::Create();
    cube->SetKind(TZorvaneTextureKind::CubeMap);
    cube->SetSize(1, 1);
    cube->Initialize();
    return cube;
}

// ---- A cube map and a 2D texture in one program --------------------------------------------

// The cube map of an environment pass and the material's own texture sample together (their
// samplers on units of their own); a pass without output leaves the neutral cube map, not the
// one bound before.
TEST_F(MaterialDrawGLTest, CubeMapAndTextureDrawTogether)
{
    auto* source = FOwner->Make<TZorvaneBlinnMaterialSource>();
    source->SetColor(0xFFFFFFFFu);
    fmx::TBitmap texel(2, 2);
    texel.Clear(0xFFCC9966u);
    source->SetTexture(&texel);
    auto* pass = FOwner->Make<TFakeMaterialPass>();
    pass->Kind = TZorvaneMaterialPassKind::Environment;
    std::unique_ptr<TZorvaneTexture> cube = OneTexelCubeMap();
    const float sky[4] = {0.2f, 0.4f, 1.0f, 1.0f};
    glClearTexImage(static_cast<GLuint>(cube->Handle()), 0, GL_RGBA, GL_FLOAT, sky);
    pass->Output = cube.get();
    source->SetEnvironmentPass(pass);
    source->SetEnvironment(true);
    source->SetReflectionPower(0.5f);

    TLook look;
    look.Shininess = 50;
    const fmx::TAlphaColorF t = fmx::TAlphaColorF::Create(0xFFCC9966u);
    look.Base = {(t.R + 0.2) / 2, (t.G + 0.4) / 2, (t.B + 1.0) / 2};
    FAmbientLevel = (0.5 * LightAmbient) * (look.Base[0] + look.Base[1] + look.Base[2]);
    Compare(Draw(source), Reference(look), "texture and environment");

    // A change that prints the same texts again keeps the linked program.
    const std::uint64_t revision = ProgramListRevision;
    auto* material = static_cast<fmx::TCustomMaterial*>(source->Material());
    TShaderProgram* program = TZorvaneContext::GetProgram(material->VertexShader(), material->PixelShader());
    source->SetTextureTiling(0, {1, 1});
    EXPECT_TRUE(source->DefaultMaterial().UpdateShaderProgramPending());

    pass->Output = nullptr;
    look.Base = {t.R / 2, t.G / 2, t.B / 2};
    FAmbientLevel = (0.5 * LightAmbient) * (look.Base[0] + look.Base[1] + look.Base[2]);
    Compare(Draw(source), Reference(look), "no environment output");
    EXPECT_EQ(ProgramListRevision, revision);
    EXPECT_EQ(TZorvaneContext::GetProgram(material->VertexShader(), material->PixelShader()), program);
}

// ---- Normal maps and the environment's mirror ----------------------------------------------

// The largest difference of two pictures inside the silhouette, in 255ths.
double WorstDifference(const TPicture& A, const TPicture& B)
{
    double worst = 0;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (A[i] && B[i])
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs((*A[i])[c] - (*B[i])[c]) * 255);
    return worst;
}

// A flat normal map (the picture's (128, 128, 255), which the slot's RGBA reading of the BGRA
// bytes and the bumped frame turn back into the surface normal) and an empty one (black: the
// interpolated normal) light the sphere as the Blinn-Phong material does with the same
// texture; the empty displacement map moves nothing. Diffuse light only: 128 is not exactly
// the middle, and the tilt of 1/255 it leaves would move a sharp highlight by more than the
// 2/255 allowed.
TEST_F(MaterialDrawGLTest, NormalMappedSphereLooksLikeTheBlinnPhongOne)
{
    fmx::TBitmap texture(2, 2);
    texture.Clear(0xFFCC9966u);
    auto* blinn = FOwner->Make<TZorvaneBlinnMaterialSource>();
    auto* mapped = FOwner->Make<TZorvaneNormalMapMaterialSource>();
    for (TZorvaneDefaultMaterialSource* source :
         {static_cast<TZorvaneDefaultMaterialSource*>(blinn), static_cast<TZorvaneDefaultMaterialSource*>(mapped)}) {
        source->SetUseSpecular(false);
        source->SetTexture(&texture);
    }
    const TPicture expected = Draw(blinn);
    EXPECT_LE(WorstDifference(Draw(mapped), expected), 2.0) << "no normal map";
    fmx::TBitmap flat(4, 4);
    flat.Clear(0xFF8080FFu);
    mapped->SetNormalMap(&flat);
    const TPicture flatPicture = Draw(mapped);
    EXPECT_LE(WorstDifference(flatPicture, expected), 2.0) << "a flat normal map";
    int drawn = 0;
    for (std::size_t i = 0; i < flatPicture.size(); ++i)
        drawn += flatPicture[i] && (*flatPicture[i])[0] > 0 ? 1 : 0;
    EXPECT_GT(drawn, Size * Size / 4) << "the sphere is drawn";
}

// A textured Phong source and a normal-mapped one, their slots filled from picture files,
// written to a form and read back once the files are gone: they draw the very pixels they drew
// before (the pictures went with the form, not their file names).
TEST_F(MaterialDrawGLTest, SourcesReadFromTheirFormDrawTheSamePixelsWithoutThePictureFiles)
{
    namespace fs = std::filesystem;
    RegisterMaterialsLayer();
    const fs::path folder = fs::temp_directory_path() / ("zv-slot-pictures-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string colours = (folder / "colours.png").string(), bumps = (folder / "bumps.png").string();
    {
        fmx::TBitmap picture(8, 8), normals(8, 8);
        fmx::TBitmapData data, tilts;
        ASSERT_TRUE(picture.Map(fmx::TMapAccess::Write, data));
        ASSERT_TRUE(normals.Map(fmx::TMapAccess::Write, tilts));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                data.SetPixel(x, y, (x + y) % 2 ? 0xFFE0A040u : 0xFF3070C0u);
                tilts.SetPixel(x, y, x < 4 ? 0xFFFF80B4u : 0xFF8080FFu);
            }
        picture.Unmap(data);
        normals.Unmap(tilts);
        picture.SaveToFile(colours);
        normals.SaveToFile(bumps);
    }
    fmx::TObjectPtr<fmx::TComponent> form(fmx::MakeObject<fmx::TComponent>(nullptr));
    form->SetName("Form");
    auto* phong = fmx::Create<TZorvanePhongMaterialSource>(form.get());
    phong->SetName("Phong1");
    auto* mapped = fmx::Create<TZorvaneNormalMapMaterialSource>(form.get());
    mapped->SetName("NormalMap1");
    fmx::TBitmap file;
    file.LoadFromFile(colours);
    phong->SetTexture(&file);
    mapped->SetTexture(&file);
    file.LoadFromFile(bumps);
    mapped->SetNormalMap(&file);
    const TPicture phongPicture = Draw(phong), mappedPicture = Draw(mapped);
    const std::string written = fmx::WriteComponentToText(form.get());
    form.reset();
    fs::remove_all(folder);

    fmx::TObjectPtr<fmx::TComponent> again(fmx::MakeObject<fmx::TComponent>(nullptr));
    fmx::ReadComponentFromText(written, again.get());
    auto* readPhong = dynamic_cast<TZorvanePhongMaterialSource*>(again->FindComponent("Phong1"));
    auto* readMapped = dynamic_cast<TZorvaneNormalMapMaterialSource*>(again->FindComponent("NormalMap1"));
    ASSERT_NE(readPhong, nullptr);
    ASSERT_NE(readMapped, nullptr);
    // The form keeps the sources' colours in 8 bits a channel (the ambient 0.5 reads back as
    // 128/255): a pixel may move by one step, no more.
    EXPECT_LE(WorstDifference(Draw(readPhong), phongPicture), 1.5) << "the textured Phong source";
    EXPECT_LE(WorstDifference(Draw(readMapped), mappedPicture), 1.5) << "the normal-mapped source";
    // Both pictures show their textures: a checker of two colours and a map that tilts the
    // normals on one side.
    auto* plain = FOwner->Make<TZorvanePhongMaterialSource>();
    EXPECT_GT(WorstDifference(Draw(plain), phongPicture), 20.0) << "the texture shows";
    auto* flat = FOwner->Make<TZorvaneNormalMapMaterialSource>();
    fmx::TBitmap texture;
    texture.Assign(readMapped->Texture());
    flat->SetTexture(&texture);
    EXPECT_GT(WorstDifference(Draw(flat), mappedPicture), 20.0) << "the normal map shows";
}

// A texel that tilts the normal most of the way to the tangent lights the sphere as the bumped
// frame says: the map's rgb (the picture's b, g, r) times 2 minus 1, normalised, turned by
// (normal, binormal, tangent) of the surface, with the sphere's tangent along its rings.
TEST_F(MaterialDrawGLTest, TiltedNormalMapTexelFollowsTheBumpedFrame)
{
    fmx::TBitmap texture(2, 2);
    texture.Clear(0xFFCC9966u);
    auto* mapped = FOwner->Make<TZorvaneNormalMapMaterialSource>();
    mapped->SetUseSpecular(false);
    mapped->SetTexture(&texture);
    fmx::TBitmap tilted(4, 4);
    tilted.Clear(0xFFFF80B4u);
    mapped->SetNormalMap(&tilted);

    TLook look;
    look.Model = TModel::Lambert;
    const fmx::TAlphaColorF t = fmx::TAlphaColorF::Create(0xFFCC9966u);
    look.Base = {t.R, t.G, t.B};
    FAmbientLevel = (0.5 * LightAmbient) * (look.Base[0] + look.Base[1] + look.Base[2]);
    const double g = 128.0 / 255.0 * 2 - 1;
    const TVec texel = Normalize({180.0 / 255.0 * 2 - 1, g, 1}); // the picture's blue, green, red
    const TPicture expected = ReferenceOf([&](const TVec& N, const TVec& V) -> TColor {
        const double phi = std::atan2(N[2], N[0]);
        const TVec tangent = {-std::sin(phi), 0, std::cos(phi)};
        const TVec binormal = Normalize({N[1] * tangent[2] - N[2] * tangent[1], N[2] * tangent[0] - N[0] * tangent[2],
                                         N[0] * tangent[1] - N[1] * tangent[0]});
        TVec bumped{};
        for (int k = 0; k < 3; ++k)
            bumped[k] = N[k] * texel[0] + binormal[k] * texel[1] + tangent[k] * texel[2];
        return Shade(look, Normalize(bumped), V, {0, 0, 1});
    });
    // Near the poles the rings' tangents turn within a pixel: the mesh interpolates them there.
    TPicture away = expected;
    for (int y = 0; y < Size; ++y)
        if (std::abs(y - Size / 2) > Size / 4)
            for (int x = 0; x < Size; ++x)
                away[y * Size + x].reset();
    ExpectClose(Draw(mapped), away);
}

// The mirror sends the view ray back about the normal: where the sphere faces the camera it
// shows the cube face behind the camera, never the one behind the sphere.
TEST_F(MaterialDrawGLTest, EnvironmentMirrorShowsWhatIsInFrontOfIt)
{
    auto* source = FOwner->Make<TZorvaneBlinnMaterialSource>();
    source->SetUseLighting(false);
    source->SetUseTexture0(false);
    auto* pass = FOwner->Make<TFakeMaterialPass>();
    pass->Kind = TZorvaneMaterialPassKind::Environment;
    std::unique_ptr<TZorvaneTexture> cube = OneTexelCubeMap();
    // Faces as GL layers them: +X, -X, +Y, -Y, +Z, -Z; the camera's side marked red, the far
    // side blue.
    const fmx::TPoint3D eye = FContext->CurrentCameraMatrix().EyePosition();
    ASSERT_LT(std::abs(eye.X) + std::abs(eye.Y), 1e-4) << "the camera looks along z";
    const int front = eye.Z > 0 ? 4 : 5, back = eye.Z > 0 ? 5 : 4;
    for (int face = 0; face < 6; ++face) {
        const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1}, green[4] = {0, 1, 0, 1};
        glClearTexSubImage(static_cast<GLuint>(cube->Handle()), 0, 0, 0, face, 1, 1, 1, GL_RGBA, GL_FLOAT,
                           face == front  ? red
                           : face == back ? blue
                                          : green);
    }
    pass->Output = cube.get();
    source->SetEnvironmentPass(pass);
    source->SetEnvironment(true);
    source->SetReflectionPower(1);
    const TPicture picture = Draw(source);
    const std::optional<TColor>& centre = picture[(Size / 2) * Size + Size / 2];
    ASSERT_TRUE(centre);
    EXPECT_GT((*centre)[0], 0.5);
    EXPECT_LT((*centre)[1], 0.1);
    EXPECT_LT((*centre)[2], 0.1);
}

// ---- Displacement ---------------------------------------------------------------------------

// A grey displacement map g moves every vertex w g xyz along its normal: 0.1 g on the
// normal-map source, 0.025 g on the PBR source (its vector, w too, halved). The sphere's
// silhouette then covers as many pixels as the reference sphere of radius 1 + that, to within a
// third of what the move adds (a digitised disc of this size is a few pixels off its area).
TEST_F(MaterialDrawGLTest, DisplacementMapMovesVerticesAlongTheirNormals)
{
    const double g = 200.0 / 255.0;
    fmx::TBitmap grey(4, 4);
    grey.Clear(0xFFC8C8C8u);
    auto* mapped = FOwner->Make<TZorvaneNormalMapMaterialSource>();
    auto* pbr = FOwner->Make<TZorvanePBRMaterialSource>();
    pbr->SetParallaxDiscardEdges(false);
    for (TZorvaneDefaultMaterialSource* source :
         {static_cast<TZorvaneDefaultMaterialSource*>(mapped), static_cast<TZorvaneDefaultMaterialSource*>(pbr)}) {
        source->SetEmissive(0xFFFFFFFFu); // nothing drawn is black
        source->SetDisplacementMap(&grey);
    }
    // The pixels whose ray meets a sphere of the radius at the origin.
    const auto covered = [&](double ARadius) {
        int count = 0;
        for (int y = 0; y < Size; ++y)
            for (int x = 0; x < Size; ++x) {
                fmx::TPoint3D origin, direction;
                FContext->Pick(x + 0.5f, y + 0.5f, fmx::TProjection::Camera, origin, direction);
                const TVec o = {origin.X, origin.Y, origin.Z}, d = Normalize({direction.X, direction.Y, direction.Z});
                const double b = Dot(o, d);
                count += b * b - (Dot(o, o) - ARadius * ARadius) >= 0 ? 1 : 0;
            }
        return count;
    };
    const int undisplaced = covered(1);
    const std::pair<TZorvaneDefaultMaterialSource*, double> cases[] = {{mapped, 0.1 * g}, {pbr, 0.025 * g}};
    for (const auto& [source, offset] : cases) {
        SCOPED_TRACE(source->ClassName());
        int drawn = 0;
        for (const std::optional<TColor>& pixel : Draw(source))
            drawn += (*pixel)[0] + (*pixel)[1] + (*pixel)[2] > 0 ? 1 : 0;
        const int expected = covered(1 + offset);
        EXPECT_LT(std::abs(drawn - expected), (expected - undisplaced) / 3)
            << drawn << " pixels drawn, " << expected << " expected, " << undisplaced << " undisplaced";
    }
}

// ---- Parallax occlusion ---------------------------------------------------------------------

// Over a flat depth map d the parallax step moves the lookup by d x intensity x view.xy /
// view.z of the view in the surface's frame (tangent, binormal, normal), exactly for a flat
// map; the lookup starts from (u, 1 - v): the step flips v and never flips it back. The
// texture holds its coordinates (red across, green along the rows), so the colour drawn tells
// where it was read, within a texel.
TEST_F(MaterialDrawGLTest, ParallaxMovesTheLookupAlongTheView)
{
    constexpr int Side = 256;
    fmx::TBitmap coordinates(Side, Side);
    fmx::WithMappedPixels(coordinates, fmx::TMapAccess::Write, [&](const fmx::TBitmapData& AData) {
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
                AData.SetPixel(x, y, 0xFF000000u | (std::uint32_t(x) << 16) | (std::uint32_t(y) << 8));
    });
    // Only the texture's colour reaches the picture.
    const auto plain = [&](TZorvaneDefaultMaterialSource* ASource) {
        ASource->SetUseLighting(false);
        ASource->SetTexture(&coordinates);
        ASource->SetAmbient(0xFF000000u);
        ASource->SetSpecular(0xFF000000u);
        ASource->SetColor(0xFFFFFFFFu);
    };
    auto* flat = FOwner->Make<TZorvaneBlinnMaterialSource>();
    plain(flat);
    auto* parallax = FOwner->Make<TZorvanePOMMaterialSource>();
    plain(parallax);
    parallax->SetParallaxDiscardEdges(false);
    fmx::TBitmap depth(4, 4);
    depth.Clear(0xFF808080u);
    parallax->SetParallaxOcclusionMap(&depth);
    const double d = 128.0 / 255.0, intensity = parallax->NormalIntensity();

    const fmx::TPoint3D eyePoint = FContext->CurrentCameraMatrix().EyePosition();
    const TVec eye = {eyePoint.X, eyePoint.Y, eyePoint.Z};
    // Where each pixel meets the sphere: its texture coordinates and its frame.
    struct THit {
        double U, V;
        TVec N, T, B;
    };
    std::vector<std::optional<THit>> hits(Size * Size);
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x) {
            fmx::TPoint3D origin, direction;
            FContext->Pick(x + 0.5f, y + 0.5f, fmx::TProjection::Camera, origin, direction);
            const TVec o = {origin.X, origin.Y, origin.Z}, r = Normalize({direction.X, direction.Y, direction.Z});
            const double b = Dot(o, r), disc = b * b - (Dot(o, o) - 1);
            if (disc < 0)
                continue;
            const double t = -b - std::sqrt(disc);
            const TVec n = {o[0] + t * r[0], o[1] + t * r[1], o[2] + t * r[2]};
            double phi = std::atan2(n[2], n[0]);
            if (phi < 0)
                phi += 2 * std::numbers::pi;
            const TVec tangent = {-std::sin(phi), 0, std::cos(phi)};
            const TVec binormal =
                Normalize({n[1] * tangent[2] - n[2] * tangent[1], n[2] * tangent[0] - n[0] * tangent[2],
                           n[0] * tangent[1] - n[1] * tangent[0]});
            hits[y * Size + x] = THit{phi / (2 * std::numbers::pi),
                                      std::acos(std::clamp(n[1], -1.0, 1.0)) / std::numbers::pi, n, tangent, binormal};
        }
    // The texel a coordinate reads, as the colour byte (texel centres at (i + 0.5) / Side); the
    // rows of the bitmap run along v one way or the other, which the plain draw tells.
    const auto byteOf = [&](double ACoordinate) { return ACoordinate * Side - 0.5; };
    const TPicture reference = Draw(flat), shifted = Draw(parallax);
    const int probe = (Size / 2 - Size / 8) * Size + Size / 2;
    ASSERT_TRUE(hits[probe]);
    const bool rowsDown = std::abs((*reference[probe])[1] * 255 - byteOf(hits[probe]->V)) < 3;
    const auto along = [&](double AV) { return rowsDown ? AV : 1 - AV; };

    double worst = 0;
    int compared = 0;
    for (int y = Size / 4; y < Size * 3 / 4; ++y)
        for (int x = Size / 4; x < Size * 3 / 4; ++x) {
            const std::optional<THit>& hit = hits[y * Size + x];
            if (!hit)
                continue;
            const TVec toEye = {eye[0] - hit->N[0], eye[1] - hit->N[1], eye[2] - hit->N[2]};
            const TVec view = Normalize({Dot(toEye, hit->T), Dot(toEye, hit->B), Dot(toEye, hit->N)});
            // At grazing views the faceted sphere's interpolated frame is too far from the exact
            // one for the step's 1 / view.z: up to some 70 degrees are compared.
            if (view[2] < 0.3)
                continue;
            const double u = hit->U - d * intensity * view[0] / view[2];
            const double v = (1 - hit->V) - d * intensity * view[1] / view[2];
            if (u < 0.02 || u > 0.98 || v < 0.02 || v > 0.98)
                continue;
            const TColor& drawn = *shifted[y * Size + x];
            const double here =
                std::max(std::abs(drawn[0] * 255 - byteOf(u)), std::abs(drawn[1] * 255 - byteOf(along(v))));
            worst = std::max(worst, here);
            ++compared;
        }
    ASSERT_GT(compared, 500);
    EXPECT_LE(worst, 1.5) << "in texels";
}

// ---- Physically based shading ----------------------------------------------------------------

// The PBR source with one-colour maps (albedo, metalness in blue, roughness in green, occlusion
// in red) lights the sphere as its formulas say for one directional light: the metallic-
// roughness preparation, the GGX light term and the merge with the image-based F0 term, the
// result brought to sRGB; metalness and roughness taken times their biases (0.25 and 0.75).
TEST_F(MaterialDrawGLTest, PBRLightsTheSphereAsItsFormulasSay)
{
    struct TCase {
        const char* Name;
        std::uint8_t Metalness, Roughness;
        fmx::TAlphaColor Albedo;
    };
    const TCase cases[] = {{"dielectric", 0, 128, 0xFFCC6633u},
                           {"metal", 255, 64, 0xFF99CCFFu},
                           {"rough half metal", 128, 230, 0xFF808080u}};
    constexpr double pi = std::numbers::pi, epsilon = 0.002;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* source = FOwner->Make<TZorvanePBRMaterialSource>();
        source->SetParallaxDiscardEdges(false);
        const auto map = [](fmx::TAlphaColor AColor) {
            auto bitmap = std::make_unique<fmx::TBitmap>(2, 2);
            bitmap->Clear(AColor);
            return bitmap;
        };
        source->SetTexture(map(c.Albedo).get());
        source->SetMetalnessTexture(map(0xFF000000u | c.Metalness).get());
        source->SetRoughnessTexture(map(0xFF000000u | (std::uint32_t(c.Roughness) << 8)).get());
        source->SetAmbientOcclusionTexture(map(0xFFFF0000u).get());

        const fmx::TAlphaColorF albedoF = fmx::TAlphaColorF::Create(c.Albedo);
        const TColor albedo = {std::pow(albedoF.R, 2.2), std::pow(albedoF.G, 2.2), std::pow(albedoF.B, 2.2)};
        const double metallic = std::max(c.Metalness / 255.0 * 0.25, epsilon);
        const double roughness = std::max(c.Roughness / 255.0 * 0.75, epsilon);
        const double alpha = roughness * roughness, a2 = alpha * alpha;
        const double shininess = source->Shininess() > 1 ? source->Shininess() / 100 : source->Shininess();
        const fmx::TAlphaColorF ambient = source->AmbientF(), specular = source->SpecularF(),
                                diffuse = source->DiffuseF();
        const auto shade = [&](const TVec& N, const TVec& V) {
            const TVec H = Normalize({V[0] + ToLight[0], V[1] + ToLight[1], V[2] + ToLight[2]});
            const double NdotV = std::max(0.0, Dot(N, V)), NdotL = std::max(0.0, Dot(N, ToLight)),
                         NdotH = std::max(0.0, Dot(N, H)), VdotH = std::max(0.0, Dot(V, H));
            const double ggxV = NdotL * std::sqrt(NdotV * NdotV * (1 - a2) + a2),
                         ggxL = NdotV * std::sqrt(NdotL * NdotL * (1 - a2) + a2);
            const double visibility = ggxV + ggxL > 0 ? 0.5 / (ggxV + ggxL) : 0;
            const double f = NdotH * NdotH * (a2 - 1) + 1, distribution = a2 / (pi * f * f);
            const double diffuseWeight = std::pow(std::clamp(1 - VdotH, 0.0, 1.0), 5);
            const double ambientFresnel = std::pow(std::clamp(1 - NdotV, 0.0, 1.0), 5);
            const std::array<double, 3> d = {diffuse.R, diffuse.G, diffuse.B}, s = {specular.R, specular.G, specular.B},
                                        am = {ambient.R, ambient.G, ambient.B};
            TColor color{};
            for (int k = 0; k < 3; ++k) {
                const double f0 = 0.04 + (albedo[k] - 0.04) * metallic;
                const double fresnel = f0 + (1 - f0) * diffuseWeight;
                double lightDiffuse = NdotL * (1 - fresnel) * albedo[k] * (1 - metallic) / pi;
                double lightSpecular = NdotL * fresnel * visibility * distribution;
                lightDiffuse *= d[k];
                lightSpecular *= s[k] * shininess;
                const double ambientTerm = lightDiffuse * am[k];
                lightSpecular += f0 * (f0 + (std::max(1 - roughness, f0) - f0) * ambientFresnel);
                color[k] = std::pow(std::max(lightDiffuse + lightSpecular + ambientTerm, 0.0), 1 / 2.2);
            }
            return color;
        };
        const TPicture expected = ReferenceOf(shade);
        ExpectClose(Draw(source), expected);
    }
}

// ---- Layers ---------------------------------------------------------------------------------

// The base pass writes nothing but the position; each layer is added over what is there as
// src + dst (1 - src): layers a, b give b + a (1 - b), where a and b are what each layer draws
// as the only one (a layer pass draws with blending on, which the material sees); a freed
// layer's source is skipped.
TEST_F(MaterialDrawGLTest, LayersAddOverEachOther)
{
    const auto layer = [&](fmx::TAlphaColor AColor) {
        auto* source = FOwner->Make<TZorvaneDefaultMaterialSource>();
        source->SetColor(AColor);
        return source;
    };
    TZorvaneDefaultMaterialSource* a = layer(0xFF336699u);
    TZorvaneDefaultMaterialSource* b = layer(0xFF402010u);
    auto* layered = FOwner->Make<TZorvaneLayeredMaterialSource>();
    double brightest = 0;
    for (const std::optional<TColor>& pixel : Draw(layered))
        brightest = std::max({brightest, (*pixel)[0], (*pixel)[1], (*pixel)[2]});
    EXPECT_EQ(brightest, 0.0) << "the base pass alone";

    const auto only = [&](TZorvaneDefaultMaterialSource* ASource) {
        auto* single = FOwner->Make<TZorvaneLayeredMaterialSource>();
        single->AddLayer("only", ASource);
        return Draw(single);
    };
    const TPicture alone[] = {only(a), only(b)};
    layered->AddLayer("a", a);
    layered->AddLayer("b", b);
    const TPicture both = Draw(layered);
    TPicture expected(both.size());
    int covered = 0;
    for (std::size_t i = 0; i < both.size(); ++i) {
        TColor color{};
        for (int c = 0; c < 3; ++c)
            color[c] = (*alone[1][i])[c] + (*alone[0][i])[c] * (1 - (*alone[1][i])[c]);
        expected[i] = color;
        covered += (*alone[1][i])[0] > 0 && (*alone[0][i])[0] > 0 ? 1 : 0;
    }
    EXPECT_GT(covered, Size * Size / 4) << "both layers cover the sphere";
    EXPECT_LE(WorstDifference(both, expected), 2.0);
    EXPECT_EQ(FContext->CurrentLayeredMaterial(), nullptr) << "the draw forgets the layered material";

    a->Free();
    EXPECT_LE(WorstDifference(Draw(layered), alone[1]), 2.0) << "a freed layer is skipped";
}

} // namespace
