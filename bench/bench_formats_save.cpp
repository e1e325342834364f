// Saving a model of 1,000 boxes to a Z3D file in memory, as indented JSON, as BSON and as
// zipped BSON (the form a model component keeps): the engine's writer far below the read
// limit (where it does not read back what it writes) and near it (a process limit of one and a
// half times what its bound takes, where it does), each in turn with a baseline making the same
// bytes with the same writers and no check (the label has both medians and their ratio). Once
// per benchmark the engine's bytes are checked to be the baseline's, and whether it read back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "../tests/definitions/CompressibleModels.h"
#include "BenchInTurn.h"
#include "BenchSmoke.h"
#include "Zorvane.BSON.Writer.h"
#include "Zorvane.Context.Compression.h"
#include "Zorvane.DefTypes.Json.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.JSON.h"
#include "Zorvane.Z3D.Exporter.h"

using namespace zorvane;

namespace {

const std::int32_t BoxCount = zvbench::FullOrSmoke(1000, 20);

double FixedClock()
{
    return 45678.25;
}

struct TForm {
    TZorvaneZ3DFormat Format;
    TZorvaneZ3DOptions Options;
};
const TForm Forms[] = {
    {TZorvaneZ3DFormat::JSONFormat, {TZorvaneZ3DOption::Beautified}},
    {TZorvaneZ3DFormat::BSONFormat, {}},
    {TZorvaneZ3DFormat::BSONFormat, {TZorvaneZ3DOption::Zipped}},
};

TModelDef& Model()
{
    static std::unique_ptr<TModelDef> model;
    if (!model) {
        RegisterFormatsLayer();
        model = zvtest::Boxes(BoxCount);
    }
    return *model;
}

// The same file without the check: the header, the body, zipped when asked.
void BaselineSave(TModelDef& AModel, const TForm& AForm, fmx::TMemoryStream& AOut)
{
    TZorvaneZ3DExporter settings(&FixedClock);
    settings.SetFormat(AForm.Format);
    settings.SetOptions(AForm.Options);
    const auto header = settings.Header().ToBytes();
    AOut.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
    const TJSONObject document = AModel.ToJSON();
    const TJSONValue value = document.AsValue();
    if (AForm.Format == TZorvaneZ3DFormat::JSONFormat) {
        const std::string text = BeautifyJSON(value);
        AOut.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
        return;
    }
    if (!settings.Zipped()) {
        TZorvaneBSONWriter(AOut).WriteJsonObject(value);
        return;
    }
    fmx::TMemoryStream bson;
    TZorvaneBSONWriter(bson).WriteJsonObject(value);
    TFrameCompression::Compress(bson.Memory(), bson.Size(), AOut, settings.CompressionLevel());
}

// Answers whether the writer read back what it wrote.
bool EngineSave(TModelDef& AModel, const TForm& AForm, fmx::TMemoryStream& AOut)
{
    TZorvaneZ3DExporter writer(&FixedClock);
    writer.SetFormat(AForm.Format);
    writer.SetOptions(AForm.Options);
    writer.SaveToStream(&AModel, AOut);
    return writer.LastSaveReadBack();
}

// A process limit for the time of a scope: as it was, or one and a half times what the
// writer's bound takes for the form's body, where the writer reads back and the read passes.
class TNearLimit {
public:
    TNearLimit(TModelDef& AModel, const TForm& AForm, bool ANear) : FPrevious(TReadBudget::ProcessLimit())
    {
        if (!ANear)
            return;
        TForm plain = AForm;
        plain.Options.Exclude(TZorvaneZ3DOption::Zipped);
        fmx::TMemoryStream file;
        BaselineSave(AModel, plain, file);
        const std::int64_t body = file.Size() - TZorvaneZ3DHeader::Size;
        TReadBudget::SetProcessLimit(
            3 * (TZorvaneZ3DExporter::MostCountedPerBodyByte * body + TZorvaneZ3DExporter::MostCountedBesides) / 2);
    }
    ~TNearLimit() { TReadBudget::SetProcessLimit(FPrevious); }
    TNearLimit(const TNearLimit&) = delete;
    TNearLimit& operator=(const TNearLimit&) = delete;

private:
    std::int64_t FPrevious;
};

void Save(benchmark::State& state, bool ANear)
{
    TModelDef& model = Model();
    const TForm& form = Forms[state.range(0)];
    const TNearLimit limit(model, form, ANear);
    fmx::TMemoryStream expected;
    BaselineSave(model, form, expected);
    {
        fmx::TMemoryStream saved;
        const bool readBack = EngineSave(model, form, saved);
        if (saved.Bytes() != expected.Bytes()) {
            state.SkipWithError("the engine's writer and the baseline give other bytes");
            return;
        }
        if (readBack != ANear) {
            state.SkipWithError(ANear ? "no read back near the limit" : "a read back far below the limit");
            return;
        }
    }
    zvbench::RunInTurn(
        state,
        [&] {
            fmx::TMemoryStream out;
            EngineSave(model, form, out);
            benchmark::DoNotOptimize(out.Memory());
        },
        [&] {
            fmx::TMemoryStream out;
            BaselineSave(model, form, out);
            benchmark::DoNotOptimize(out.Memory());
        },
        "unchecked");
}

// The engine far below the limit, and near it, each in turn with the baseline.
void BM_Z3DSave(benchmark::State& state)
{
    Save(state, false);
}
void BM_Z3DSave_NearTheLimit(benchmark::State& state)
{
    Save(state, true);
}

} // namespace

// 0: indented JSON, 1: BSON, 2: zipped BSON.
BENCHMARK(BM_Z3DSave)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(zvbench::FullOrSmoke(40, 1));
BENCHMARK(BM_Z3DSave_NearTheLimit)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zvbench::FullOrSmoke(40, 1));

BENCHMARK_MAIN();
