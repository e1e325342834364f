// What reading back the models the engine writes counts against the read's budget: the shapes
// that compress best (scenes of empty nodes, repeated boxes, meshes of constant components) and
// a noisy grid, each in the body forms the writer has. Each benchmark writes its file once and
// reads it once per iteration under a budget that refuses nothing, and reports the stored and
// body bytes, the bytes the read counted at its peak, those per body byte, and the share of its
// own budget the read took. A file the writer refuses, or a read refused, is reported as an
// error with its message.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchSmoke.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Z3D.Exporter.h"
#include "Zorvane.Z3D.Loader.h"

using namespace zorvane;

namespace {

std::unique_ptr<TModelDef> EmptyNodes(std::int32_t ACount, bool AMeshes)
{
    auto model = std::make_unique<TModelDef>();
    for (std::int32_t i = 0; i < ACount; ++i) {
        TTransformDef* node = AMeshes ? new TMeshDef(model.get()) : new TTransformDef(model.get());
        node->SetId("Node" + std::to_string(i));
        model->AddChild(node);
    }
    return model;
}

std::unique_ptr<TModelDef> Boxes(std::int32_t ACount)
{
    auto model = std::make_unique<TModelDef>();
    fmx::TVertexBuffer box(
        fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal, fmx::TVertexFormat::TexCoord0}, 24);
    std::vector<std::uint32_t> indices;
    for (int face = 0; face < 6; ++face) {
        const int axis = face / 2;
        const float side = face % 2 ? 1.0f : -1.0f;
        for (int corner = 0; corner < 4; ++corner) {
            const float u = corner & 1 ? 1.0f : -1.0f, v = corner & 2 ? 1.0f : -1.0f;
            float p[3], n[3] = {0, 0, 0};
            p[axis] = side;
            p[(axis + 1) % 3] = u;
            p[(axis + 2) % 3] = v;
            n[axis] = side;
            box.SetVertices(face * 4 + corner, {p[0], p[1], p[2]});
            box.SetNormals(face * 4 + corner, {n[0], n[1], n[2]});
            box.SetTexCoord0(face * 4 + corner, {(u + 1) / 2, (v + 1) / 2});
        }
        const auto b = static_cast<std::uint32_t>(face * 4);
        for (std::uint32_t index : {b, b + 1, b + 2, b + 2, b + 1, b + 3})
            indices.push_back(index);
    }
    for (std::int32_t i = 0; i < ACount; ++i) {
        auto* mesh = new TMeshDef(model.get());
        mesh->SetId("Box" + std::to_string(i));
        mesh->SetVertexFormat(box.Format());
        mesh->SetVertices(&box);
        mesh->AddIndices(indices, 0, static_cast<std::int32_t>(indices.size()), 0);
        mesh->SetTransform(fmx::TMatrix3D::CreateTranslation({3.0f * static_cast<float>(i), 0, 0}));
        model->AddMesh(mesh);
    }
    return model;
}

enum class TValues { Constant, Noisy, Zero };

// One mesh in the default vertex format (without texture coordinates unless asked), white
// colours and zero binormals and tangents: positions on a grid and one normal, as a mesh made in
// code holds, with a little noise in positions and normals, or every position and normal zero
// (the shortest text of all).
std::unique_ptr<TModelDef> Mesh(std::int32_t AVertices, bool ATexCoords, TValues AValues)
{
    const bool noisy = AValues == TValues::Noisy, zero = AValues == TValues::Zero;
    auto model = std::make_unique<TModelDef>();
    fmx::TVertexFormats format = DefaultMeshVertexFormat;
    if (!ATexCoords)
        format.Exclude(fmx::TVertexFormat::TexCoord0);
    fmx::TVertexBuffer buffer(format, AVertices);
    std::uint32_t seed = 7;
    const auto noise = [&seed, noisy] {
        seed = seed * 1664525u + 1013904223u;
        return noisy ? static_cast<float>(seed >> 8) / 16777216.0f * 0.02f - 0.01f : 0.0f;
    };
    for (std::int32_t i = 0; i < AVertices; ++i) {
        if (!zero) {
            buffer.SetVertices(i, {static_cast<float>(i % 1000), noise(), static_cast<float>(i / 1000)});
            buffer.SetNormals(i, {noise(), 1, noise()});
        }
        if (ATexCoords)
            buffer.SetTexCoord0(i, {static_cast<float>(i % 1000) / 1000.0f, static_cast<float>(i / 1000) / 1000.0f});
        buffer.SetColorF(0, i, {1, 1, 1, 1});
    }
    auto* mesh = new TMeshDef(model.get());
    mesh->SetVertexFormat(format);
    mesh->SetVertices(&buffer);
    std::vector<std::uint32_t> indices;
    for (std::uint32_t i = 0; i + 2 < static_cast<std::uint32_t>(AVertices); i += 3)
        for (std::uint32_t index : {i, i + 1, i + 2})
            indices.push_back(index);
    mesh->AddIndices(indices, 0, static_cast<std::int32_t>(indices.size()), 0);
    model->AddMesh(mesh);
    return model;
}

struct TForm {
    const char* Name;
    TZorvaneZ3DFormat Format;
    TZorvaneZ3DOptions Options;
};

using enum TZorvaneZ3DOption;
const TForm Forms[] = {
    {"JSON", TZorvaneZ3DFormat::JSONFormat, {Beautified}},
    {"CompactJSON", TZorvaneZ3DFormat::JSONFormat, {}},
    {"BSON", TZorvaneZ3DFormat::BSONFormat, {}},
    {"ZippedJSON", TZorvaneZ3DFormat::JSONFormat, {Beautified, Zipped, MaxCompression}},
    {"ZippedCompactJSON", TZorvaneZ3DFormat::JSONFormat, {Zipped, MaxCompression}},
    {"ZippedBSON", TZorvaneZ3DFormat::BSONFormat, {Zipped, MaxCompression}},
};

struct TShape {
    const char* Name;
    std::function<std::unique_ptr<TModelDef>()> Make;
};

void Run(benchmark::State& state, const TShape& AShape, const TForm& AForm)
{
    RegisterFormatsLayer();
    fmx::TMemoryStream file;
    std::int64_t body = 0;
    try {
        const std::unique_ptr<TModelDef> model = AShape.Make();
        TZorvaneZ3DExporter writer;
        writer.SetFormat(AForm.Format);
        TZorvaneZ3DOptions unzipped = AForm.Options;
        unzipped.Exclude(Zipped);
        writer.SetOptions(unzipped);
        fmx::TMemoryStream plain;
        writer.SaveToStream(model.get(), plain);
        body = plain.Size() - 32;
        writer.SetOptions(AForm.Options);
        writer.SaveToStream(model.get(), file);
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("written: ") + e.what()).c_str());
        return;
    }
    const std::int64_t stored = file.Size() - 32;
    std::int64_t peak = 0;
    for (auto _ : state) {
        // A budget around the read's own counts what the read counts, and refuses nothing below
        // the process's limit.
        const TReadBudget around(INT64_MAX / 2);
        try {
            file.SetPosition(0);
            const TModelDefShare read = TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(&file, nullptr, "a.z3d");
            benchmark::DoNotOptimize(read.Get());
        } catch (const std::exception& e) {
            state.SkipWithError((std::string("read: ") + e.what()).c_str());
            return;
        }
        peak = around.Peak();
    }
    const bool zipped = AForm.Options.Contains(Zipped);
    const std::int64_t budget = TReadBudget::LimitFor(stored, zipped ? body : 0);
    state.counters["stored_MB"] = static_cast<double>(stored) / 1e6;
    state.counters["body_MB"] = static_cast<double>(body) / 1e6;
    state.counters["counted_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["per_body_byte"] = static_cast<double>(peak) / static_cast<double>(body);
    state.counters["of_budget"] = static_cast<double>(peak) / static_cast<double>(budget);
}

const bool Registered = [] {
    const bool smoke = zvbench::SmokeRun();
    const std::int32_t scale = smoke ? 100 : 1;
    const std::vector<TShape> shapes = {
        {"EmptyMeshes30000", [scale] { return EmptyNodes(30000 / scale, true); }},
        {"EmptyNodes100000", [scale] { return EmptyNodes(100000 / scale, false); }},
        {"Boxes10000", [scale] { return Boxes(10000 / scale); }},
        {"ConstantMesh1M", [scale] { return Mesh(1000000 / scale, false, TValues::Constant); }},
        {"ZeroMesh1M", [scale] { return Mesh(1000000 / scale, false, TValues::Zero); }},
        {"ConstantMeshUV4M", [scale] { return Mesh(4000000 / scale, true, TValues::Constant); }},
        {"NoisyMeshUV1M", [scale] { return Mesh(1000000 / scale, true, TValues::Noisy); }},
    };
    for (const TShape& shape : shapes)
        for (const TForm& form : Forms)
            benchmark::RegisterBenchmark((std::string("BM_ReadBack/") + shape.Name + "/" + form.Name).c_str(),
                                         [shape, form](benchmark::State& state) { Run(state, shape, form); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
    return true;
}();

} // namespace

BENCHMARK_MAIN();
