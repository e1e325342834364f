// Building the sphere, torus and capsule geometry (positions, normals, texture coordinates,
// indices and tangents) at the demo's sizes and at ten times the counts, against a plain loop
// that writes the same vertex records into an array. The engine's rebuild runs without the
// final move into the static definition, which is a copy and a GPU upload on both sides alike.
// Both sides write into the buffers of their previous build, as a node's mesh data keeps its own.
// Once per run each pair is checked to produce the same bytes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "Fmx.Log.h"
#include "Zorvane.Capsule.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Sphere.h"
#include "Zorvane.Torus.h"
#include "BenchEngineTarget.h"

namespace {

using namespace zorvane;
using fmx::TPoint3D;
using fmx::TPointF;

// The default mesh vertex as the framework lays it out: position, normal, texture coordinate,
// binormal, tangent, then the float colour; 72 bytes.
struct TRecord {
    // Field order is part of the byte comparison in CheckSame: the offsets come to 0, 12, 24, 32,
    // 44 and 56, with Binormal ahead of Tangent.
    TPoint3D Position, Normal;
    TPointF Tex;
    TPoint3D Binormal, Tangent;
    float Color[4];
};
// CheckSame compares whole records at a stride of 72 bytes, so padding anywhere in the struct
// would break the comparison.
static_assert(sizeof(TRecord) == 72);

// Holds one plain build and is reused for the next: the builders call assign, clear and reserve,
// which keep the capacity, so repeated builds of the same size do not allocate again.
struct TPlain {
    std::vector<TRecord> Vertices;
    std::vector<std::uint32_t> Indices;

    void Tri(std::uint32_t a, std::uint32_t b, std::uint32_t c)
    {
        Indices.push_back(a);
        Indices.push_back(b);
        Indices.push_back(c);
    }
    // Fills a slot that the builder has already sized, so i must be below Vertices.size().
    // Tangent, binormal and colour keep the values assign gave them until Tangents runs.
    void Put(std::size_t i, const TPoint3D& p, const TPoint3D& n, const TPointF& t)
    {
        Vertices[i].Position = p;
        Vertices[i].Normal = n;
        Vertices[i].Tex = t;
    }
    // Per triangle from the texture coordinates; a shared vertex keeps the last triangle's.
    void Tangents()
    {
        // Written as k + 2 < size so that an empty index list ends the loop at once; size() - 2
        // would wrap around, being unsigned.
        for (std::size_t k = 0; k + 2 < Indices.size(); k += 3) {
            TRecord& v0 = Vertices[Indices[k]];
            TRecord& v1 = Vertices[Indices[k + 1]];
            TRecord& v2 = Vertices[Indices[k + 2]];
            const TPoint3D e1 = v1.Position - v0.Position, e2 = v2.Position - v0.Position;
            const TPointF d1(v1.Tex.X - v0.Tex.X, v1.Tex.Y - v0.Tex.Y), d2(v2.Tex.X - v0.Tex.X, v2.Tex.Y - v0.Tex.Y);
            // The determinant of the texture-space edges, taken in double and then narrowed. With
            // d1 = (0.5, 0) and d2 = (0, 0.25) it is 0.125, so r = 8, the tangent is 2 * e1 and
            // the binormal 4 * e2. A triangle with no texture area gets r = 0 and zero vectors
            // instead of infinities.
            const auto det = static_cast<float>(double(d1.X) * d2.Y - double(d1.Y) * d2.X);
            const float r = det != 0 ? 1.0f / det : 0.0f;
            const TPoint3D t = (e1 * d2.Y - e2 * d1.Y) * r, b = (e2 * d1.X - e1 * d2.X) * r;
            // Plain overwriting, without averaging, makes the result depend on triangle order:
            // reordering the Tri calls in a builder changes the bytes of shared vertices.
            for (TRecord* v : {&v0, &v1, &v2}) {
                v->Tangent = t;
                v->Binormal = b;
            }
        }
    }
};

// Rows run from the bottom pole upwards, W vertices each, except the last, which needs only A pole
// vertices; hence the - 1. For A = 16 and R = 12 that is 13 * 17 - 1 = 220 vertices and 6 * 16 *
// 11 = 1056 indices, since both pole rows hold one triangle per step instead of two. R must be at
// least 2, because the first row's triangles reach into a full second row.
void PlainSphere(TPlain& g, int A, int R)
{
    const int W = A + 1;
    g.Vertices.assign(static_cast<std::size_t>((R + 1) * W - 1), TRecord{});
    g.Indices.clear();
    g.Indices.reserve(static_cast<std::size_t>(6 * A * (R - 1)));
    const auto radians = [](double d) { return static_cast<float>(d * std::numbers::pi / 180.0); };
    const float dTheta = radians(180.0 / R), dPhi = radians(360.0 / A);
    float theta = radians(-90.0);
    // Both angles advance by repeated float addition. Computing h * dTheta instead could round
    // differently and fail the byte comparison.
    for (int h = 0; h < R; ++h, theta += dTheta) {
        const double st = std::sin(double(theta)), ct = std::cos(double(theta));
        const float tv = static_cast<float>(double(h) / R);
        float phi = 0;
        for (int a = 0; a < A; ++a, phi += dPhi) {
            const double sp = std::sin(double(phi)), cp = std::cos(double(phi));
            const TPoint3D d(static_cast<float>(ct * cp), static_cast<float>(st), static_cast<float>(ct * sp));
            const std::size_t vi = static_cast<std::size_t>(a + h * W);
            g.Put(vi, d * 0.5f, d.Normalize(), {static_cast<float>(double(a) / A), tv});
            // The closing vertex of the row repeats the first position with texture coordinate 1.
            // Taking it from angle 0, not from the accumulated full turn, closes the seam exactly.
            if (a == 0)
                g.Put(static_cast<std::size_t>(A + h * W), d * 0.5f, d.Normalize(), {1, tv});
            const auto u = [](int x) { return static_cast<std::uint32_t>(x); };
            // Each triangle at the pole has its own pole vertex, with the texture coordinate
            // centred on the step: a = 0 of 16 gives 0.5 / 16 = 0.03125.
            if (h == 0) {
                g.Vertices[vi].Tex = {static_cast<float>((a + 0.5) / A), 0};
                g.Tri(u(a), u(a + 1 + W), u(a + W));
            } else if (h == R - 1) {
                // The loop stops at h = R - 1, so the top pole row is written here, with exact
                // coordinates instead of the sine and cosine of a rounded angle.
                g.Put(static_cast<std::size_t>(a + R * W), {0, 0.5f, 0}, {0, 1, 0},
                      {static_cast<float>((a + 0.5) / A), 1});
                g.Tri(u(a + h * W), u(a + 1 + h * W), u(a + (h + 1) * W));
            } else {
                // Both triangles of the quad share the diagonal from (a, h) to (a + 1, h + 1).
                g.Tri(u(a + h * W), u(a + 1 + (h + 1) * W), u(a + (h + 1) * W));
                g.Tri(u(a + h * W), u(a + 1 + h * W), u(a + 1 + (h + 1) * W));
            }
        }
    }
    // Must come last: it reads the final positions, texture coordinates and indices.
    g.Tangents();
}

// Angle of step k out of n, with the full turn being 2 pi rounded to float and then widened.
// Angle(6, 24) is a quarter turn, about 1.5708.
float Angle(std::int64_t k, std::int64_t n)
{
    return static_cast<float>(double(k) / double(n) * double(6.2831854820251465f));
}

// R1 is the distance from the axis to the tube's centre, R2 the tube's radius. Rings and sides
// each store one extra closing vertex for the texture seam: 24 by 18 gives 25 * 19 = 475 vertices
// and 2592 indices.
void PlainTorus(TPlain& g, int N, int S, float R1, float R2)
{
    g.Vertices.assign(static_cast<std::size_t>((N + 1) * (S + 1)), TRecord{});
    g.Indices.clear();
    g.Indices.reserve(static_cast<std::size_t>(6 * N * S));
    for (int i = 0; i <= N; ++i) {
        // The closing ring uses angle 0, because the sine of the rounded full turn is not exactly
        // 0 and the seam would not meet. Its texture coordinate still reaches 1. The sides do the
        // same below.
        const float a = i == N ? 0.0f : Angle(i, N);
        const float ca = static_cast<float>(std::cos(double(a))), sa = static_cast<float>(std::sin(double(a)));
        const TPoint3D centre(ca * R1, 0, sa * R1);
        for (int j = 0; j <= S; ++j) {
            const float b = j == S ? 0.0f : Angle(j, S);
            const float tx = static_cast<float>(std::sin(double(b))) * R2,
                        ty = static_cast<float>(std::cos(double(b))) * R2;
            const TPoint3D p = centre + TPoint3D(tx * ca, ty, tx * sa);
            g.Put(static_cast<std::size_t>(i * (S + 1) + j), p, (p - centre).Normalize(),
                  {static_cast<float>(double(j) / double(S)), static_cast<float>(double(i) / double(N))});
        }
    }
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < S; ++j) {
            // Neighbouring rings lie S + 1 vertices apart. With S = 18, the first quad has cur = 0
            // and next = 19, giving triangles (20, 19, 0) and (1, 20, 0).
            const auto cur = static_cast<std::uint32_t>(i * (S + 1) + j),
                       next = static_cast<std::uint32_t>((i + 1) * (S + 1) + j);
            g.Tri(next + 1, next, cur);
            g.Tri(cur + 1, next + 1, cur);
        }
    g.Tangents();
}

// Two poles plus K rings of G vertices for each half: 32 by 8 gives 514 vertices. Each segment
// takes 4 * K triangles, so 12 * K * G indices, here 3072.
void PlainCapsule(TPlain& g, int G, int K, float R, float width, float height)
{
    g.Vertices.assign(static_cast<std::size_t>(2 * K * G + 2), TRecord{});
    g.Indices.clear();
    g.Indices.reserve(static_cast<std::size_t>(12 * K * G));
    // Height of the straight wall between the two half spheres: 1.5 - 2 * 0.25 = 1.
    const float h = height - 2 * R;
    const auto tex = [&](const TPoint3D& p) {
        // Texture coordinates are a flat projection of X and Y. The guards cover a zero width and
        // a capsule with no wall, where the division would give infinity or NaN.
        return TPointF(width != 0 ? p.X / width : 0.0f, std::fabs(h) > 1e-6f ? p.Y / h : 0.0f);
    };
    const auto put = [&](int i, const TPoint3D& p, const TPoint3D& n) {
        g.Put(static_cast<std::size_t>(i), p, n, tex(p));
    };
    put(0, {0, -h / 2 - R, 0}, {0, -1, 0});
    put(1, {0, h / 2 + R, 0}, {0, 1, 0});
    // Index of the lower vertex of segment i, ring j, counting j from 1; the upper one follows at
    // + 1. Slots 0 and 1 are the poles, so with K = 8, L(0, 1) is 2 and L(1, 1) is 18.
    const auto L = [K](int i, int j) { return 2 + 2 * (i * K + j - 1); };
    const float lonStep = 360.0f / static_cast<float>(G), latStep = 90.0f / static_cast<float>(K);
    for (int i = 0; i < G; ++i)
        for (int j = 1; j <= K; ++j) {
            const TPoint3D n =
                CapsuleSpherePoint(static_cast<float>(i) * lonStep, 90 - static_cast<float>(j) * latStep);
            const TPoint3D lower(R * n.X, R * n.Y - h / 2, R * n.Z);
            put(L(i, j), lower, n);
            // The upper half is the lower one mirrored in Y, so one sphere point serves both.
            put(L(i, j) + 1, {lower.X, -lower.Y, lower.Z}, {n.X, -n.Y, n.Z});
        }
    const auto u = [](int x) { return static_cast<std::uint32_t>(x); };
    for (int i = 0; i < G; ++i) {
        // The first segment joins the last one, closing the ring without duplicate vertices.
        const int p = i == 0 ? G - 1 : i - 1;
        g.Tri(0, u(L(p, 1)), u(L(i, 1)));
        g.Tri(1, u(L(i, 1) + 1), u(L(p, 1) + 1));
        for (int j = 2; j <= K; ++j) {
            g.Tri(u(L(i, j - 1)), u(L(p, j - 1)), u(L(i, j)));
            g.Tri(u(L(p, j - 1)), u(L(p, j)), u(L(i, j)));
            g.Tri(u(L(p, j) + 1), u(L(p, j - 1) + 1), u(L(i, j) + 1));
            g.Tri(u(L(p, j - 1) + 1), u(L(i, j - 1) + 1), u(L(i, j) + 1));
        }
        // The straight wall: two triangles between the lower and upper K-th rings.
        g.Tri(u(L(p, K)), u(L(i, K) + 1), u(L(i, K)));
        g.Tri(u(L(p, K) + 1), u(L(i, K) + 1), u(L(p, K)));
    }
    g.Tangents();
}

// The GL context (static definitions upload on construction) and the nodes, made once.
struct TWorld : zvbench::TEngineTarget {
    TWorld() : TEngineTarget(16) {}
};

TWorld& World()
{
    // Created on the first call and never deleted, so it is not torn down during static
    // destruction.
    static TWorld* world = new TWorld();
    return *world;
}

// The engine's vertex records and indices after a rebuild equal the plain loop's.
void CheckSame(TZorvaneMesh* ANode, const TPlain& APlain)
{
    const fmx::TVertexBuffer& v = ANode->MeshData()->VertexBuffer();
    const fmx::TIndexBuffer& x = ANode->MeshData()->IndexBuffer();
    if (v.ComponentOffset(fmx::TVertexFormat::TexCoord0) != offsetof(TRecord, Tex) ||
        v.ComponentOffset(fmx::TVertexFormat::ColorF0) != offsetof(TRecord, Color))
        throw std::runtime_error("the vertex record is laid out otherwise");
    // Lengths are compared first, since the loops below index the plain arrays by the engine's
    // counts. The loops stop at the first difference.
    bool same = v.Length() == static_cast<std::int32_t>(APlain.Vertices.size()) &&
                x.Length() == static_cast<std::int32_t>(APlain.Indices.size());
    for (std::int32_t i = 0; same && i < v.Length(); ++i) {
        TRecord r = APlain.Vertices[static_cast<std::size_t>(i)];
        // Requires the engine's colour to be all zero bytes, as the plain loops never write one.
        std::memset(r.Color, 0, sizeof r.Color);
        same = std::memcmp(static_cast<const std::uint8_t*>(v.Buffer()) + std::size_t(i) * 72, &r, 72) == 0;
    }
    for (std::int32_t i = 0; same && i < x.Length(); ++i)
        same = x.Indices(i) == APlain.Indices[static_cast<std::size_t>(i)];
    if (!same)
        throw std::runtime_error(std::string(ANode->ClassType()->ClassName()) + ": the plain loop builds other bytes");
}

// Both sides are built and compared whichever one is timed, which also gives each its buffers
// before the loop. A mismatch throws before any timing.
template <class TNode, class TSetUp, class TBaseline>
void Run(benchmark::State& state, TSetUp ASetUp, TBaseline ABaseline, bool AEngine)
{
    World();
    fmx::TObjectPtr<TNode> node(fmx::Create<TNode>(nullptr));
    ASetUp(node.get());
    node->RebuildMesh(false);
    TPlain plain;
    ABaseline(plain);
    CheckSame(node.get(), plain);
    for (auto _ : state) {
        if (AEngine) {
            node->RebuildMesh(false);
            benchmark::DoNotOptimize(node->MeshData()->VertexBuffer().Buffer());
        } else {
            ABaseline(plain);
            benchmark::DoNotOptimize(plain.Vertices.data());
        }
    }
}

template <bool AEngine>
void Sphere(benchmark::State& state)
{
    const int a = static_cast<int>(state.range(0)), r = static_cast<int>(state.range(1));
    Run<TZorvaneSphere>(
        state,
        [&](TZorvaneSphere* s) {
            // Only the counts are set; the node's default size has to match the 0.5 radius fixed
            // in PlainSphere, or CheckSame throws.
            s->SetSubdivisionsAxes(a);
            s->SetSubdivisionsHeight(r);
        },
        [&](TPlain& g) { PlainSphere(g, a, r); }, AEngine);
}

template <bool AEngine>
void Torus(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0)), s = static_cast<int>(state.range(1));
    Run<TZorvaneTorus>(
        state,
        [&](TZorvaneTorus* t) {
            // The radii 1 and 0.3 passed to PlainTorus have to equal the node's defaults, which
            // are left alone here.
            t->SetRadSegments(n);
            t->SetSides(s);
        },
        [&](TPlain& g) { PlainTorus(g, n, s, 1, 0.3f); }, AEngine);
}

template <bool AEngine>
void Capsule(benchmark::State& state)
{
    const int g = static_cast<int>(state.range(0)), k = static_cast<int>(state.range(1));
    Run<TZorvaneCapsule>(
        state,
        [&](TZorvaneCapsule* c) {
            // Width and height must repeat the values given to PlainCapsule; its radius of 0.25
            // relies on the node's default.
            c->SetWidth(2);
            c->SetHeight(1.5f);
            c->SetSegments(g);
            c->SetRings(k);
        },
        [&](TPlain& p) { PlainCapsule(p, g, k, 0.25f, 2, 1.5f); }, AEngine);
}

// Arguments: the two counts, at the demo's size and at ten times it.
BENCHMARK(Sphere<true>)->Name("Sphere_Engine")->ArgNames({"axes", "height"})->Args({16, 12})->Args({128, 120});
BENCHMARK(Sphere<false>)->Name("Sphere_Baseline")->ArgNames({"axes", "height"})->Args({16, 12})->Args({128, 120});
BENCHMARK(Torus<true>)->Name("Torus_Engine")->ArgNames({"rings", "sides"})->Args({24, 18})->Args({240, 180});
// Work grows with the product of the counts: 240 by 180 makes 241 * 181 = 43621 vertices against
// 475.
BENCHMARK(Torus<false>)->Name("Torus_Baseline")->ArgNames({"rings", "sides"})->Args({24, 18})->Args({240, 180});
BENCHMARK(Capsule<true>)->Name("Capsule_Engine")->ArgNames({"segments", "rings"})->Args({32, 8})->Args({320, 80});
BENCHMARK(Capsule<false>)->Name("Capsule_Baseline")->ArgNames({"segments", "rings"})->Args({32, 8})->Args({320, 80});

} // namespace

BENCHMARK_MAIN();
