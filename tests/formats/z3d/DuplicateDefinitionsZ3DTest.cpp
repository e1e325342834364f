// Z3D files whose model holds a definition twice, with references reaching below the copies
// (tests/definitions/DuplicateDocuments.h): read from a JSON text and from a BSON body, each
// gives the model the definition reader gives, or the same refusal, with nothing left pointing
// into freed memory (the sanitizers watch).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DuplicateDocuments.h"
#include "HostileDocuments.h"
#include "Raised.h"
#include "Zorvane.BSON.Writer.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Z3D.Loader.h"
#include "Zorvane.Z3D.Types.h"

using namespace zorvane;
using zvtest::TDuplicateCase;
using zvtest::TDuplicateOutcome;

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes JSONFile(const std::string& ADocument)
{
    const std::string file = zvtest::PlainJSONZ3D(ADocument);
    return TBytes(file.begin(), file.end());
}

TBytes BSONFile(const std::string& ADocument)
{
    const auto header = TZorvaneZ3DHeader::Create(false, TZorvaneZ3DFormat::BSONFormat).ToBytes();
    fmx::TMemoryStream body;
    TZorvaneBSONWriter writer(body);
    writer.WriteJsonObject(ParseJSON(ADocument).Root());
    TBytes file(header.begin(), header.end());
    file.insert(file.end(), body.Bytes().begin(), body.Bytes().end());
    return file;
}

// The model's text as the definition reader gives it, with the name and file of a model read
// from a file put back.
std::string Read(const TBytes& AFile)
{
    fmx::TMemoryStream stream;
    stream.WriteBuffer(AFile.data(), static_cast<std::int64_t>(AFile.size()));
    stream.SetPosition(0);
    const TModelDefShare def = TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(&stream, nullptr, "robot.z3d");
    def->SetId("Robot");
    def->SetFilename("");
    return WriteJSON(def->ToJSON().AsValue());
}

class DuplicateDefinitionsZ3DTest : public ::testing::TestWithParam<TDuplicateCase> {
protected:
    void SetUp() override { RegisterFormatsLayer(); }
};

TEST_P(DuplicateDefinitionsZ3DTest, ReadAsTheDefinitionReaderReadsThem)
{
    const TDuplicateCase& row = GetParam();
    const std::string document = zvtest::DuplicateModelJSON(row);
    for (const TBytes& file : {JSONFile(document), BSONFile(document)}) {
        if (zvtest::DuplicateOutcome(row.Kind) == TDuplicateOutcome::Refuses) {
            EXPECT_EQ(zvtest::Raised([&] { Read(file); }), zvtest::DuplicateRefusal(row.Kind));
            continue;
        }
        TModelDef model;
        model.FromJSON(ParseJSON(document).Root());
        EXPECT_EQ(Read(file), WriteJSON(model.ToJSON().AsValue()));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DuplicateDefinitionsZ3DTest, ::testing::ValuesIn(zvtest::DuplicateCases()),
                         [](const ::testing::TestParamInfo<TDuplicateCase>& AInfo) {
                             return zvtest::DuplicateCaseName(AInfo.param);
                         });

} // namespace
