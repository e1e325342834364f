// The start-up floor of the demo: a plain-GL program that draws the demo's frame
// (RawGLDemoFrame.h, in the form the demo-frame benchmark sets beside the engine's frame) on a
// GL context of its own and ends, with nothing around it: no form, no scene graph, no
// generated materials, no window. bench/startup times its start to its frame against the
// program's.
//
//   startup_floor [--frames N] [--report-shown]
//
// --frames N: N frames, 1/60 s apart in the scene's time (1 by default). --report-shown prints
// "shown at S" once the last frame has been read back (S: the monotonic clock in seconds), as
// the program reports the moment its last frame is on its window.
//
// The scene is the demo's in sizes, colours, shading models, motions and sky settings; the
// meshes are made here (the engine's primitives would need the engine), with as many sides and
// rings as the demo's.

#include "RawGLDemoFrame.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

using fmx::TMatrix3D;
using fmx::TPoint3D;
using zvbench::TDemoMesh;

constexpr float Pi = 3.14159265f;

void Vertex(TDemoMesh& AMesh, const TPoint3D& APosition, const TPoint3D& ANormal, float AU, float AV)
{
    AMesh.Positions.insert(AMesh.Positions.end(), {APosition.X, APosition.Y, APosition.Z});
    AMesh.Normals.insert(AMesh.Normals.end(), {ANormal.X, ANormal.Y, ANormal.Z});
    AMesh.TexCoords.insert(AMesh.TexCoords.end(), {AU, AV});
}

// Two triangles for each quad between consecutive rows of a grid of vertices from ABase.
void Grid(TDemoMesh& AMesh, std::uint32_t ABase, int ARows, int AColumns)
{
    for (int r = 0; r + 1 < ARows; ++r)
        for (int c = 0; c + 1 < AColumns; ++c) {
            const std::uint32_t a = ABase + std::uint32_t(r * AColumns + c), b = a + 1, d = a + std::uint32_t(AColumns),
                                e = d + 1;
            AMesh.Indices.insert(AMesh.Indices.end(), {a, d, b, b, d, e});
        }
}

// A unit cube: 24 vertices, 12 triangles.
TDemoMesh Cube()
{
    TDemoMesh mesh;
    const TPoint3D normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const TPoint3D& n : normals) {
        const TPoint3D u = n.Y != 0 ? TPoint3D(1, 0, 0) : TPoint3D(0, 1, 0);
        const TPoint3D v(n.Y * u.Z - n.Z * u.Y, n.Z * u.X - n.X * u.Z, n.X * u.Y - n.Y * u.X);
        const auto base = std::uint32_t(mesh.Positions.size() / 3);
        for (int k = 0; k < 4; ++k) {
            const float su = (k == 1 || k == 2) ? 0.5f : -0.5f, sv = k >= 2 ? 0.5f : -0.5f;
            Vertex(mesh,
                   TPoint3D(n.X * 0.5f + u.X * su + v.X * sv, n.Y * 0.5f + u.Y * su + v.Y * sv,
                            n.Z * 0.5f + u.Z * su + v.Z * sv),
                   n, su + 0.5f, sv + 0.5f);
        }
        mesh.Indices.insert(mesh.Indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return mesh;
}

// A cone of unit height: its side and two caps.
TDemoMesh Cone(int ASides, float ABottom, float ATop)
{
    TDemoMesh mesh;
    for (int cap = 0; cap < 2; ++cap) {
        const float y = cap != 0 ? 0.5f : -0.5f, radius = cap != 0 ? ATop : ABottom;
        const TPoint3D n(0, cap != 0 ? 1.0f : -1.0f, 0);
        const auto centre = std::uint32_t(mesh.Positions.size() / 3);
        Vertex(mesh, TPoint3D(0, y, 0), n, 0.5f, 0.5f);
        for (int i = 0; i < ASides; ++i) {
            const float a = 2 * Pi * float(i) / float(ASides);
            Vertex(mesh, TPoint3D(std::cos(a) * radius, y, std::sin(a) * radius), n, 0, 0);
            mesh.Indices.insert(mesh.Indices.end(),
                                {centre, centre + 1 + std::uint32_t(i), centre + 1 + std::uint32_t((i + 1) % ASides)});
        }
    }
    const auto base = std::uint32_t(mesh.Positions.size() / 3);
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i <= ASides; ++i) {
            const float a = 2 * Pi * float(i) / float(ASides), radius = row != 0 ? ATop : ABottom;
            Vertex(mesh, TPoint3D(std::cos(a) * radius, float(row) - 0.5f, std::sin(a) * radius),
                   TPoint3D(std::cos(a), 0, std::sin(a)), float(i) / float(ASides), float(row));
        }
    Grid(mesh, base, 2, ASides + 1);
    return mesh;
}

// Rings of a sphere of radius ARadius from latitude AFrom to ATo (radians), centres moved along
// y by AShift for the rings above the equator and -AShift below (a capsule's halves).
void Rings(TDemoMesh& AMesh, int ASegments, int ARings, float AFrom, float ATo, float ARadius, float AShift)
{
    const auto base = std::uint32_t(AMesh.Positions.size() / 3);
    for (int j = 0; j <= ARings; ++j) {
        const float t = AFrom + (ATo - AFrom) * float(j) / float(ARings);
        for (int s = 0; s <= ASegments; ++s) {
            const float p = 2 * Pi * float(s) / float(ASegments);
            const TPoint3D n(std::cos(t) * std::cos(p), std::sin(t), std::cos(t) * std::sin(p));
            const float shift = t >= 0 ? AShift : -AShift;
            Vertex(AMesh, TPoint3D(n.X * ARadius, n.Y * ARadius + shift, n.Z * ARadius), n, float(s) / float(ASegments),
                   float(j) / float(ARings));
        }
    }
    Grid(AMesh, base, ARings + 1, ASegments + 1);
}

TDemoMesh Sphere(int ASegments, int ARings)
{
    TDemoMesh mesh;
    Rings(mesh, ASegments, ARings, -Pi / 2, Pi / 2, 0.5f, 0);
    return mesh;
}

TDemoMesh Capsule(int ASegments, int ARings, float ARadius, float AHeight)
{
    TDemoMesh mesh;
    const float half = (AHeight - 2 * ARadius) / 2;
    Rings(mesh, ASegments, ARings, -Pi / 2, 0, ARadius, half);
    Rings(mesh, ASegments, ARings, 0, Pi / 2, ARadius, half);
    return mesh;
}

TDemoMesh Torus(int ARings, int ASides, float ARadius1, float ARadius2)
{
    TDemoMesh mesh;
    for (int i = 0; i <= ARings; ++i)
        for (int j = 0; j <= ASides; ++j) {
            const float a = 2 * Pi * float(i) / float(ARings), b = 2 * Pi * float(j) / float(ASides);
            const TPoint3D n(std::cos(a) * std::sin(b), std::cos(b), std::sin(a) * std::sin(b));
            Vertex(mesh,
                   TPoint3D(std::cos(a) * ARadius1 + n.X * ARadius2, n.Y * ARadius2,
                            std::sin(a) * ARadius1 + n.Z * ARadius2),
                   n, float(j) / float(ASides), float(i) / float(ARings));
        }
    Grid(mesh, 0, ARings + 1, ASides + 1);
    return mesh;
}

// 0 to 1 and back over 2 * ADuration: an auto-reversing animation's progress.
float PingPong(float ATime, float ADuration)
{
    const float p = std::fmod(ATime / ADuration, 2.0f);
    return p < 1 ? p : 2 - p;
}

TMatrix3D Place(const TPoint3D& ASize, float ARotationX, const TPoint3D& APosition)
{
    return TMatrix3D::CreateScaling(ASize) * TMatrix3D::CreateRotationX(ARotationX) *
           TMatrix3D::CreateTranslation(APosition);
}

zvbench::TDemoScene DemoScene()
{
    zvbench::TDemoScene scene;
    // The sky box, then the cube, cone, sphere, torus and capsule.
    scene.Meshes = {Cube(),
                    Cube(),
                    Cone(16, 0.25f, 0.001f),
                    Sphere(32, 16),
                    Torus(32, 16, 1.0f, 0.3f),
                    Capsule(32, 8, 0.25f, 1.5f)};
    const struct {
        fmx::TAlphaColor Color;
        float Shininess;
        zvbench::TDemoShading Shading;
    } looks[] = {{0, 0, zvbench::TDemoShading::Sky},
                 {0xFFFFFFFFu, 50, zvbench::TDemoShading::BlinnPhong},
                 {0xFFFF6347u, 50, zvbench::TDemoShading::BlinnPhong},
                 {0xFF6A5ACDu, 50, zvbench::TDemoShading::Phong},
                 {0xFF2E8B57u, 32, zvbench::TDemoShading::Lambert},
                 {0xFFFF1493u, 32, zvbench::TDemoShading::Rim}};
    for (int i = 0; i < 6; ++i) {
        zvbench::TDemoObject object;
        object.Mesh = i;
        object.Color = fmx::TAlphaColorF::Create(looks[i].Color);
        object.Shininess = looks[i].Shininess;
        object.Shading = looks[i].Shading;
        object.Target = i == 1;
        scene.Objects.push_back(object);
    }
    scene.Eye = TPoint3D(0, -10, -32.5f);
    scene.Light = scene.Eye;
    scene.Centre = TPoint3D(0, 0, 0);
    scene.ViewProjection = TMatrix3D::CreateLookAtRH(scene.Eye, TPoint3D(0, 0, -7.5f), TPoint3D(0, -1, 0)) *
                           TMatrix3D::CreatePerspectiveFovRH(Pi / 4, 1280.0f / 720.0f, 0.1f, 10000.0f);
    zorvane::TSkyBoxShaderData& sky = scene.Sky;
    sky.CrescentMoon = 0.03f;
    sky.CrescentOfs = fmx::TPointF(-0.5f, 0);
    sky.MoonSurface = 0.5f;
    sky.DepolarizationFactor = 0.01f;
    sky.Diffuse = fmx::TAlphaColorF::Create(0xFFFFFFFFu);
    sky.Emissive = fmx::TAlphaColorF::Create(0x003333FFu);
    sky.Luminance = 1.1735f;
    sky.MieCoefficient = 0.0191f;
    sky.MieDirectionalG = 0.793f;
    sky.MieV = 4.042f;
    sky.MieZenithLength = 1600;
    sky.MieKCoefficient = fmx::TVector3D(0.686f, 0.678f, 0.666f, 1);
    sky.Primaries = TPoint3D(4.5e-7f, 5.5e-7f, 6.8e-7f);
    sky.NumMolecules = 2.542e25f;
    sky.Rayleigh = 6.77f;
    sky.RayleighZenithLength = 1425;
    sky.RefractiveIndex = 1.000633f;
    sky.SunAngularDiameterDegrees = 0.1f;
    sky.SunIntensityFactor = 2069;
    sky.SunIntensityFalloffSteepness = 2.26f;
    sky.TonemapWeighting = 10;
    sky.Turbidity = 4.75f;
    sky.Inclination = 0.4f;
    sky.Azimuth = 0.22f;
    sky.StarDensity = 100;
    sky.StarProbe = 0.9f;
    sky.StarSize = 3;
    sky.StarSpark = 0.2f;
    sky.StarBrightness = 3;
    sky.StarColor = fmx::TAlphaColorF::Create(0xFFFFFFFFu);
    sky.CloudColor = fmx::TAlphaColorF::Create(0xFFFFFFFFu);
    sky.CloudIterations = 4;
    sky.CloudFrequency = 0.02f;
    sky.CloudAmplitude = 4;
    sky.Settings = fmx::TVector3D(1, 1, 0, 0); // stars and clouds on
    return scene;
}

// The objects where the demo's animations have them at ATime seconds.
void Animate(zvbench::TDemoScene& AScene, float ATime)
{
    AScene.Objects[0].Model = Place(TPoint3D(500, -500, 500), 0, TPoint3D(0, 0, 0));
    AScene.Objects[1].Model = Place(TPoint3D(2.5f, 2.5f, 2.5f), 0, TPoint3D(0, 0, 0));
    AScene.Objects[2].Model = Place(TPoint3D(3, 2, 3), Pi, TPoint3D(5, -3 + 6 * PingPong(ATime, 3), 0));
    AScene.Objects[3].Model = Place(TPoint3D(2, 2, 2), 0, TPoint3D(-5, 0, 5 - 10 * PingPong(ATime, 3)));
    AScene.Objects[4].Model = Place(TPoint3D(1, 1, 1), 2 * Pi * std::fmod(ATime / 3, 1.0f), TPoint3D(0, 0, 5));
    AScene.Objects[5].Model = Place(TPoint3D(2, 1.5f, 2), 0, TPoint3D(0, 0, -3 - 5 * PingPong(ATime, 5)));
}

} // namespace

int main(int argc, char** argv)
{
    int frames = 1;
    bool reportShown = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--report-shown") {
            reportShown = true;
        } else if (argument == "--frames" && i + 1 < argc) {
            const std::string text = argv[++i];
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), frames);
            if (error != std::errc() || end != text.data() + text.size() || frames < 1) {
                std::fprintf(stderr, "startup_floor: --frames needs a whole number above 0, not \"%s\"\n",
                             text.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: startup_floor [--frames N] [--report-shown]\n");
            return 2;
        }
    }
    try {
        zvbench::TRawGLContext context;
        context.MakeCurrent();
        zvbench::TDemoScene scene = DemoScene();
        Animate(scene, 0);
        zvbench::TRawDemoFrame frame(scene, {.HandMips = true, .SkyTable = true});
        for (int f = 0; f < frames; ++f) {
            Animate(scene, float(f) / 60.0f);
            frame.Render(scene);
        }
        if (reportShown) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("shown at %.6f\n", std::chrono::duration<double>(now).count());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_floor: %s\n", error.what());
        return 1;
    }
    return 0;
}
