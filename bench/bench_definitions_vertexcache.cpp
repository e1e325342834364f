// Vertex assembly of a grid of 500 x 500 positions as an importer meets it: 249,001 quads of
// four corners (position, normal and texture coordinate indices), each position shared by the
// quads around it, merged into 250,000 vertices. The cache against a plain assembly doing the
// same merge with heap arrays in each record and a vector per hash bucket, in the same run;
// both must give the same vertices and triangles. Counters: nanoseconds and allocations per
// corner.

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "BenchSmoke.h"
#include "Zorvane.DefTypes.VertexCache.h"

using namespace zorvane;
using fmx::TAlphaColorF;
using fmx::TPoint3D;
using fmx::TPointF;

namespace {

// Raised by the replaced operator new below. A benchmark reads it before and after its assembly
// loop and takes the difference, so allocations made elsewhere don't enter its figure.
std::atomic<std::uint64_t> Allocations{0};

} // namespace

// Every allocation of the program is counted. (GCC takes the free of what operator new
// returned for a mismatch; here the two are a pair.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    // Relaxed order is enough, since only the total matters and no other memory is published
    // through it.
    Allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure here, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
// Sized deallocation picks this overload. It is replaced too, so that memory from malloc goes back
// through free whichever form is called.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// Positions along each side. There is one quad less than that per side: 500 gives 499 x 499 =
// 249,001 quads.
const int kSide = zvbench::FullOrSmoke(500, 20);

// The source arrays are flat floats, three a position or normal and two a texture coordinate, and
// the quads hold indices into them. Corners counts triangle corners, the unit the per-corner
// counters divide by.
struct TGrid {
    std::vector<float> Positions, Normals, TexCoords;
    std::vector<TPolygonID> Quads;
    std::size_t Corners = 0;
};

// Built on the first call and shared from then on. Both benchmarks call it before their timed
// loops, so building the grid is not measured.
const TGrid& Grid()
{
    static const TGrid grid = [] {
        TGrid g;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                // Neighbouring positions lie a whole unit apart in x or z, far beyond the 0.0001
                // tolerance of Equals, so different grid points are not merged.
                g.Positions.insert(g.Positions.end(), {float(x), std::sin(x * 0.1f) * std::cos(y * 0.1f), float(y)});
                g.TexCoords.insert(g.TexCoords.end(), {x / float(kSide - 1), y / float(kSide - 1)});
            }
        g.Normals = {0, 1, 0};
        for (int y = 0; y + 1 < kSide; ++y)
            for (int x = 0; x + 1 < kSide; ++x) {
                TPolygonID quad;
                // The corners go round the quad's edge, as the fan in Add needs. The first quad at
                // side 500 is 0, 1, 501, 500.
                for (const int p : {y * kSide + x, y * kSide + x + 1, (y + 1) * kSide + x + 1, (y + 1) * kSide + x}) {
                    TVertexID id;
                    id.Position = p;
                    id.Normal = 0;
                    id.Binormal = -1;
                    id.Tangent = -1;
                    id.Textures.Count = 1;
                    // The same index as the position, so quads meeting at a position agree on its
                    // texture coordinate and the corner merges into one vertex.
                    id.Textures.Indices[0] = p;
                    quad.push_back(id);
                }
                g.Quads.push_back(quad);
            }
        // Each quad becomes two triangles of three corners: 249,001 x 6 = 1,494,006.
        g.Corners = g.Quads.size() * 6;
        return g;
    }();
    return grid;
}

// ---- Baseline -------------------------------------------------------------------------------

// The same record with its arrays on the heap.
struct TPlainRecord {
    TPoint3D Position, Normal, Binormal, Tangent;
    std::vector<TPointF> TexCoords;
    std::vector<TAlphaColorF> Colors;
    std::int32_t SmoothGroup = 0;
    std::uint8_t Flags = 0;

    // Packs the fields without gaps into a zeroed image and takes its CRC. The exact bytes count,
    // so the tolerances in Equals matter only between records that land in the same bucket. The
    // grid's shared corners copy the same source entries and therefore hash alike.
    std::uint64_t Hash() const
    {
        std::uint8_t image[104] = {};
        std::size_t at = 0;
        const auto put = [&](const void* data, std::size_t size) {
            std::memcpy(image + at, data, size);
            at += size;
        };
        for (const TPoint3D* v : {&Position, &Normal, &Binormal, &Tangent})
            put(v, sizeof(TPoint3D));
        // At most two texture coordinates and two colours go in, which bounds what is written to
        // the fixed image. Equals still compares the texture coordinates beyond the second.
        for (std::size_t i = 0; i < TexCoords.size() && i < 2; ++i)
            put(&TexCoords[i], sizeof(TPointF));
        for (std::size_t i = 0; i < Colors.size() && i < 2; ++i)
            put(&Colors[i], sizeof(TAlphaColorF));
        put(&SmoothGroup, 4);
        put(&Flags, 1);
        return crc32(0, image, sizeof image);
    }
    bool Equals(const TPlainRecord& o) const
    {
        const auto near = [](const TPoint3D& a, const TPoint3D& b) {
            return std::fabs(a.X - b.X) <= 0.0001f && std::fabs(a.Y - b.Y) <= 0.0001f &&
                   std::fabs(a.Z - b.Z) <= 0.0001f;
        };
        // The counts are compared here, before the loop below indexes both records' texture
        // coordinates with one index.
        if (!near(Position, o.Position) || !near(Normal, o.Normal) || !near(Binormal, o.Binormal) ||
            !near(Tangent, o.Tangent) || SmoothGroup != o.SmoothGroup || Flags != o.Flags ||
            TexCoords.size() != o.TexCoords.size() || Colors.size() != o.Colors.size())
            return false;
        // The tolerance is relative to the larger value: about 6.3e-7 at 0.5, while neighbouring
        // grid coordinates differ by about 0.002. The small constant replaces a tolerance of zero.
        const auto same = [](float a, float b) {
            const float tolerance = std::max(std::fabs(a), std::fabs(b)) * 1.25e-6f;
            return std::fabs(a - b) <= (tolerance == 0 ? 6.25e-37f : tolerance);
        };
        for (std::size_t i = 0; i < TexCoords.size(); ++i)
            if (!same(TexCoords[i].X, o.TexCoords[i].X) || !same(TexCoords[i].Y, o.TexCoords[i].Y))
                return false;
        return true; // the grid has no colours
    }
};

// Add splits a quad into triangles, Record gathers each corner's data from the sources, and Merge
// turns it into a vertex number. Buckets hold positions in Vertices rather than pointers, so they
// stay valid when that vector grows.
struct TPlainAssembly {
    std::vector<TPoint3D> Positions, Normals;
    std::vector<TPointF> TexCoords;
    std::unordered_map<std::uint64_t, std::vector<std::int32_t>> Buckets;
    std::vector<TPlainRecord> Vertices;
    std::vector<TTriangleIndex> Indices;

    TPlainRecord Record(const TVertexID& id) const
    {
        TPlainRecord r;
        r.Position = Positions[static_cast<std::size_t>(id.Position)];
        r.Normal = Normals[static_cast<std::size_t>(id.Normal)];
        r.Flags = 1 << 1; // no tangent
        // Allocates for every corner, including those that then merge into an existing vertex.
        r.TexCoords.push_back(TexCoords[static_cast<std::size_t>(id.Textures.Indices[0])]);
        return r;
    }
    // Returns the first equal record of the bucket, or appends a new one. Different records can
    // share a CRC, so a bucket hit alone is not a match.
    std::uint32_t Merge(const TPlainRecord& r)
    {
        std::vector<std::int32_t>& bucket = Buckets[r.Hash()];
        for (const std::int32_t p : bucket)
            if (r.Equals(Vertices[static_cast<std::size_t>(p)]))
                return static_cast<std::uint32_t>(p);
        // Must come before the record is appended, while the size is still the new vertex's index.
        bucket.push_back(static_cast<std::int32_t>(Vertices.size()));
        Vertices.push_back(r);
        return static_cast<std::uint32_t>(Vertices.size() - 1);
    }
    void Add(const TPolygonID& quad)
    {
        for (std::size_t pos = 1; pos + 1 < quad.size(); ++pos) {
            // A fan around the first corner with the other two swapped: 0, 1, 501, 500 gives (0,
            // 501, 1) and (0, 500, 501). The check in the engine's benchmark compares triangles
            // exactly, so this order has to match the cache's.
            const TVertexID* corners[3] = {&quad[0], &quad[pos + 1], &quad[pos]};
            TTriangleIndex t;
            for (int c = 0; c < 3; ++c)
                t[static_cast<std::size_t>(c)] = Merge(Record(*corners[c]));
            Indices.push_back(t);
        }
    }
};

void BM_AssembleGrid_Baseline(benchmark::State& state)
{
    const TGrid& grid = Grid();
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        TPlainAssembly a;
        for (std::size_t i = 0; i < grid.Positions.size(); i += 3)
            a.Positions.emplace_back(grid.Positions[i], grid.Positions[i + 1], grid.Positions[i + 2]);
        a.Normals.emplace_back(0, 1, 0);
        for (std::size_t i = 0; i < grid.TexCoords.size(); i += 2)
            a.TexCoords.emplace_back(grid.TexCoords[i], grid.TexCoords[i + 1]);
        a.Vertices.reserve(a.Positions.size());
        a.Indices.reserve(grid.Quads.size() * 2);
        // Counting starts after the sources are filled and the outputs reserved, though the time
        // of that setup is still measured.
        const std::uint64_t before = Allocations.load();
        for (const TPolygonID& quad : grid.Quads)
            a.Add(quad);
        allocations = Allocations.load() - before;
        benchmark::DoNotOptimize(a.Vertices.data());
        state.counters["vertices"] = static_cast<double>(a.Vertices.size());
    }
    // The rate is corners x 1e-9 x iterations per second, and its inverse is nanoseconds per
    // corner. At 0.15 s an iteration, 0.15 / 0.001494 is about 100.
    state.counters["ns_per_corner"] =
        benchmark::Counter(static_cast<double>(grid.Corners) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_corner"] = static_cast<double>(allocations) / static_cast<double>(grid.Corners);
}
BENCHMARK(BM_AssembleGrid_Baseline)->Unit(benchmark::kMillisecond)->Iterations(zvbench::FullOrSmoke(3, 1));

// ---- The cache --------------------------------------------------------------------------------

void BM_AssembleGrid_Engine(benchmark::State& state)
{
    const TGrid& grid = Grid();
    std::uint64_t allocations = 0;
    // The comparison runs in the first iteration only, and its result is kept until the loop has
    // ended.
    bool same = true, checked = false;
    for (auto _ : state) {
        TVertexCache cache(static_cast<std::uint32_t>(kSide * kSide));
        cache.SetPositionSource(grid.Positions);
        cache.SetNormalSource(grid.Normals);
        cache.SetTextureSource(0, grid.TexCoords, false, 2);
        cache.Indices().reserve(grid.Quads.size() * 2);
        const std::uint64_t before = Allocations.load();
        std::int32_t offset = 0;
        // Each call's returned offset is passed to the next, so the quads must be added in
        // sequence.
        for (const TPolygonID& quad : grid.Quads)
            offset = cache.AddPolygon(offset, quad, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
        allocations = Allocations.load() - before;
        state.counters["vertices"] = static_cast<double>(cache.Vertices().size());

        // The plain assembly is built and destroyed while the clock is stopped, and the allocation
        // difference has already been taken above.
        state.PauseTiming();
        if (!checked) {
            checked = true;
            // The same vertices and triangles as the plain assembly.
            TPlainAssembly plain;
            for (const TPoint3D& p : cache.PositionSource())
                plain.Positions.push_back(p);
            plain.Normals = cache.NormalSource();
            plain.TexCoords = *cache.GetTextureSourceArray(0);
            for (const TPolygonID& quad : grid.Quads)
                plain.Add(quad);
            // Equal indices also require both sides to number their vertices in the same order.
            // The equal sizes let the loop below index both vertex arrays.
            same = plain.Indices == cache.Indices() && plain.Vertices.size() == cache.Vertices().size();
            for (std::size_t i = 0; same && i < plain.Vertices.size(); ++i)
                same = plain.Vertices[i].Position == cache.Vertices()[i].Position &&
                       plain.Vertices[i].TexCoords[0] == cache.Vertices()[i].TexCoords[0];
        }
        state.ResumeTiming();
    }
    if (!same)
        state.SkipWithError("the cache and the plain assembly made different meshes");
    state.counters["ns_per_corner"] =
        benchmark::Counter(static_cast<double>(grid.Corners) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // The index map's entry of each new position number is the only allocation left.
    state.counters["allocs_per_corner"] = static_cast<double>(allocations) / static_cast<double>(grid.Corners);
}
BENCHMARK(BM_AssembleGrid_Engine)->Unit(benchmark::kMillisecond)->Iterations(zvbench::FullOrSmoke(3, 1));

} // namespace

BENCHMARK_MAIN();
