// A definition tree's text, mutated at random with a fixed seed: every text that still parses
// either reads or raises a framework error, never anything else, and nothing crashes (the
// sanitizers watch every read, write and copy into mesh data).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "DocumentMutation.h"
#include "FakeModel.h"
#include "SampleDocument.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Meta.h"
#include "Zorvane.DefTypes.Vertices.h"

using namespace zorvane;

TEST(MutatedDocumentsTest, ReadOrRaiseFrameworkErrors)
{
    int documents = 0;
    const auto readAll = [&documents](TJSONValue object, const auto& read) {
        ++documents;
        zvtest::TFakeModel model;
        read([&] {
            TGroupDef def(nullptr);
            def.FromJSON(&model, object);
            WriteJSON(def.ToJSON().AsValue());
        });
        read([&] {
            TMeshDef def(&model);
            def.FromJSON(&model, object);
            WriteJSON(def.ToJSON().AsValue());
            def.GetCombinedBoundingBox();
            fmx::TMeshData data;
            def.ApplyToMeshData(&data);
            // The geometry operations over whatever was read (in some of the documents: building
            // the octree is dear under the sanitizers).
            if (documents % 32 != 0)
                return;
            fmx::TPoint3D hit, normal;
            def.RayCastIntersect({0, 0, -5}, {0.1f, 0, 1}, fmx::TMatrix3D::Identity, fmx::TMatrix3D::Identity, hit,
                                 normal);
            def.AcquireBVH();
            def.RayCastIntersect({0, 0, -5}, {0.1f, 0, 1}, fmx::TMatrix3D::Identity, fmx::TMatrix3D::Identity, hit,
                                 normal);
            def.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, 0.001f, true);
            def.CalcTangentBinormals(true);
            def.MoveVerticesToPivot();
        });
        read([&] {
            TModelMetaDef def;
            def.FromJSON(&model, object);
            WriteJSON(def.ToJSON().AsValue());
        });
        model.Pending.Clear(); // references of definitions read here, gone now
    };
    const int parsed =
        zvtest::SweepMutatedDocuments(zvtest::SampleDocument(), zvtest::HostileValues, 20240229, 4000, readAll);
    EXPECT_GT(parsed, 500); // the sweep reaches the readers, not only the parser
}

TEST(MutatedDocumentsTest, VertexRecordsReadOrRaiseFrameworkErrors)
{
    TVertexData v;
    v.Position = {1, 2, 3};
    v.TexCoords = {{0.5f, 0.5f}, {1, 0}, {0, 1}};
    v.Colors = {{1, 0, 0, 1}};
    v.SmoothGroup = 4;
    const auto readAll = [](TJSONValue object, const auto& read) {
        read([&] {
            TVertexData record;
            record.FromJSON(object);
            record.GetHash();
            WriteJSON(record.ToJSON().AsValue());
        });
    };
    zvtest::SweepMutatedDocuments(WriteJSON(v.ToJSON().AsValue()), zvtest::HostileValues, 7, 2000, readAll);
}
