// Z3D files of a whole model in every body form, damaged at random with a fixed seed (bytes
// changed, runs cut out or copied elsewhere, the file cut short): every file either reads or
// raises a framework error, and the loader record is cleared either way (the sanitizers watch
// for reads past a buffer and for leaks of half-read models and documents).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Fmx.Exceptions.h"
#include "SampleModel.h"
#include "Zorvane.BSON.Reader.h"
#include "Zorvane.Z3D.Exporter.h"
#include "Zorvane.Z3D.Loader.h"

using namespace zorvane;
using TBytes = std::vector<std::uint8_t>;

namespace {

void Mutate(TBytes& ABytes, std::mt19937& ARandom)
{
    // The header's 32 bytes are damaged less often than the body, whose errors are the many.
    const std::size_t from = ARandom() % 8 == 0 ? 0 : std::min<std::size_t>(32, ABytes.size());
    if (ABytes.size() <= from)
        return;
    const std::size_t at = from + ARandom() % (ABytes.size() - from);
    switch (ARandom() % 5) {
    case 0: ABytes[at] = static_cast<std::uint8_t>(ARandom()); break;
    case 1: ABytes[at] ^= static_cast<std::uint8_t>(1u << (ARandom() % 8)); break;
    case 2: ABytes.erase(ABytes.begin() + at, ABytes.begin() + std::min(ABytes.size(), at + 1 + ARandom() % 16)); break;
    case 3: {
        const std::size_t source = ARandom() % ABytes.size();
        const TBytes piece(ABytes.begin() + source,
                           ABytes.begin() + std::min(ABytes.size(), source + 1 + ARandom() % 64));
        ABytes.insert(ABytes.begin() + at, piece.begin(), piece.end());
        break;
    }
    default: ABytes.resize(at); break;
    }
}

TEST(MutatedZ3DFilesTest, ReadOrRaiseFrameworkErrors)
{
    TModelDef model;
    model.FromJSON(ParseJSON(zvtest::SampleModelDocument()).Root());
    std::mt19937 random(39);
    int read = 0, refused = 0;
    for (const auto& [format, options] : std::vector<std::pair<TZorvaneZ3DFormat, TZorvaneZ3DOptions>>{
             {TZorvaneZ3DFormat::BSONFormat, {}},
             {TZorvaneZ3DFormat::BSONFormat, {TZorvaneZ3DOption::Zipped}},
             {TZorvaneZ3DFormat::JSONFormat, {}},
             {TZorvaneZ3DFormat::JSONFormat, {TZorvaneZ3DOption::Zipped, TZorvaneZ3DOption::Beautified}}}) {
        TZorvaneZ3DExporter writer;
        writer.SetFormat(format);
        writer.SetOptions(options);
        fmx::TMemoryStream written;
        writer.SaveToStream(&model, written);
        for (int n = 0; n < 600; ++n) {
            TBytes bytes = written.Bytes();
            for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits)
                Mutate(bytes, random);
            fmx::TMemoryStream stream;
            stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
            stream.SetPosition(0);
            try {
                TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(&stream, nullptr, "m.z3d");
                ++read;
            } catch (const fmx::Exception&) {
                ++refused;
            } catch (const std::exception& e) {
                ADD_FAILURE() << "not a framework error: " << e.what();
            }
            ASSERT_EQ(TZorvaneLoader::GetCurrentLoaderThreadInfo().Loader, nullptr);
        }
    }
    // Both outcomes are met, or the sweep would check nothing.
    EXPECT_GT(read, 100);
    EXPECT_GT(refused, 1000);
}

} // namespace
