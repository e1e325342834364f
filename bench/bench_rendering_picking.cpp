// Picking through the viewport: RayCastIntersect at 100 points (a 10 x 10 grid over a 1280 x 720
// viewport) over 200 spheres, each carrying a child cube, every sphere with a mouse handler,
// against a plain loop over the same rendering list that makes each point's ray once and runs
// the same tests: the entry's filters, its box against the frustum's box, then its child
// meshes and itself through the mesh ray casts, the first entry hit answering. Both answer the
// same entry for every point, checked once per run before timing.

#include "BenchViewportScene.h"

#include "Zorvane.Context.h"
#include "Zorvane.Cube.h"
#include "Zorvane.Sphere.h"
#include "Zorvane.Viewport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace zorvane;
using fmx::TPoint3D;
using fmx::TPointF;

namespace {

constexpr int Width = 1280;
constexpr int Height = 720;
constexpr int Columns = 20, Rows = 10;
constexpr int PointsPerSide = 10;

[[noreturn]] void Fail(const char* AWhat)
{
    std::fprintf(stderr, "bench_rendering_picking: %s\n", AWhat);
    std::exit(1);
}

void NoMouse(fmx::TObject*, fmx::TMouseButton, fmx::TShiftState, float, float, const TPoint3D&, const TPoint3D&) {}

struct TScene {
    zvbench::TBenchViewport Bench{Width, Height, 0xFF000000u};
    TZorvaneViewport& Viewport = *Bench.Viewport;
    std::vector<TPointF> Points;
    int Moves = 0;

    TScene()
    {
        // The design camera looks at the origin from (0, -10, -25): a wall of spheres around it.
        for (int row = 0; row < Rows; ++row)
            for (int column = 0; column < Columns; ++column) {
                auto* sphere = fmx::Create<TZorvaneSphere>(Bench.Scene.get());
                sphere->Position()->SetPoint(
                    TPoint3D(1.6f * (column - (Columns - 1) / 2.0f), 1.6f * (row - (Rows - 1) / 2.0f), 3.0f));
                sphere->SetHitTest(true);
                sphere->SetOnMouseDown(&NoMouse);
                sphere->SetOnMouseMove([this](fmx::TObject*, fmx::TShiftState, float, float, const TPoint3D&,
                                              const TPoint3D&) { ++Moves; });
                auto* cube = fmx::Create<TZorvaneCube>(Bench.Scene.get());
                cube->SetWidth(0.4f);
                cube->SetHeight(0.4f);
                cube->SetDepth(0.4f);
                cube->SetHitTest(true);
                cube->Position()->SetPoint(TPoint3D(0.5f, 0.5f, -0.5f));
                cube->SetParent(sphere);
                sphere->SetParent(&Viewport);
            }
        // One frame leaves the camera, the projection and the frustum in the context.
        Viewport.DoOnFixedInterval(nullptr);
        for (int j = 0; j < PointsPerSide; ++j)
            for (int i = 0; i < PointsPerSide; ++i)
                Points.emplace_back(Width * (i + 0.5f) / PointsPerSide, Height * (j + 0.5f) / PointsPerSide);
    }

    std::vector<fmx::TControl3D*> Engine()
    {
        std::vector<fmx::TControl3D*> answers;
        answers.reserve(Points.size());
        for (const TPointF& p : Points)
            answers.push_back(Viewport.RayCastIntersect(p));
        return answers;
    }

    // The hierarchy test of one control: its child meshes first, the last first, then itself;
    // a hit counts within the pick distance from the camera.
    static bool Hits(fmx::TControl3D& AControl, const TPoint3D& APos, const TPoint3D& ADir, const TPoint3D& AEye)
    {
        auto* mesh = dynamic_cast<TZorvaneMesh*>(&AControl);
        if (!mesh || !mesh->Visible())
            return false;
        for (auto child = mesh->Meshes().rbegin(); child != mesh->Meshes().rend(); ++child)
            if (Hits(**child, APos, ADir, AEye))
                return true;
        if (!mesh->HitTest())
            return false;
        TPoint3D hit, normal;
        const TPoint3D localPos = mesh->AbsoluteToLocal3D(APos);
        const TPoint3D localDir = mesh->AbsoluteToLocalVector(fmx::TVector3D(ADir, 0)).ToPoint3D();
        return mesh->RayCastIntersect(localPos, localDir, hit, normal) && hit.Distance(AEye) < 65535;
    }

    std::vector<fmx::TControl3D*> Baseline()
    {
        fmx::TContext3D& context = *Viewport.Context();
        const fmx::TBoundingBox frustum = Viewport.CurrentFrustum().ToBoundingBox();
        const TPoint3D eye = Viewport.CurrentCamera()->AbsolutePosition();
        std::vector<fmx::TControl3D*> answers;
        answers.reserve(Points.size());
        for (const TPointF& p : Points) {
            // The ray through the pixel, from the near plane.
            const fmx::TMatrix3D inverse =
                (context.CurrentCameraMatrix() * context.GetCurrentProjectionMatrix()).Inverse();
            const float x = 2.0f * p.X / Width - 1.0f, y = 1.0f - 2.0f * p.Y / Height;
            const fmx::TVector3D nearPoint = fmx::TVector3D(x, y, 0, 1) * inverse;
            const fmx::TVector3D farPoint = fmx::TVector3D(x, y, 1, 1) * inverse;
            const TPoint3D pos = nearPoint.ToPoint3D() / nearPoint.W;
            const TPoint3D dir = (farPoint.ToPoint3D() / farPoint.W - pos).Normalize();
            fmx::TControl3D* answer = nullptr;
            for (fmx::TControl3D* entry : Viewport.RenderingList()) {
                if (!entry->Visible() || !entry->HitTest() ||
                    !(entry->OnMouseDown() || entry->OnMouseUp() || entry->OnMouseMove()))
                    continue;
                auto* node = dynamic_cast<TZorvaneControl*>(entry);
                if (!frustum.IntersectsWith(node ? node->GetAbsoluteBoundingBox() : entry->GlobalBounds()))
                    continue;
                if (Hits(*entry, pos, dir, eye)) {
                    entry->OnMouseMove()(entry, fmx::TShiftState(), p.X, p.Y, pos, dir);
                    answer = entry;
                    break;
                }
            }
            answers.push_back(answer);
        }
        return answers;
    }
};

TScene& Scene()
{
    static TScene scene;
    static const bool checked = [] {
        const std::vector<fmx::TControl3D*> engine = scene.Engine();
        if (engine != scene.Baseline())
            Fail("the viewport's RayCastIntersect and the plain loop answer different entries");
        int hits = 0;
        for (fmx::TControl3D* answer : engine)
            hits += answer != nullptr;
        if (hits == 0 || hits == static_cast<int>(engine.size())) {
            std::fprintf(stderr, "bench_rendering_picking: %d of %zu points hit\n", hits, engine.size());
            Fail("the points should hit some spheres and miss others");
        }
        return true;
    }();
    (void)checked;
    return scene;
}

void BM_RayCastIntersect_Engine(benchmark::State& state)
{
    TScene& scene = Scene();
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.Engine());
    state.counters["points"] = static_cast<double>(scene.Points.size());
}
BENCHMARK(BM_RayCastIntersect_Engine)->Unit(benchmark::kMicrosecond);

void BM_RayCastIntersect_Baseline(benchmark::State& state)
{
    TScene& scene = Scene();
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.Baseline());
    state.counters["points"] = static_cast<double>(scene.Points.size());
}
BENCHMARK(BM_RayCastIntersect_Baseline)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
