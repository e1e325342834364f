/*
 * Checks how a skin ties mesh vertices to joints: reading it from JSON, building the table of
 * joints per vertex, normalising and checking weights, and painting them as images. TSkinned
 * supplies a two-joint armature, a four-vertex mesh and a controller with an empty skin; the tests
 * add references with Link and, where needed, a skeleton root with AddSkeleton. Each reference
 * holds parallel lists of vertex numbers and weights. When the mesh has a vertex index map, those
 * numbers mean imported vertices, and one of them can stand for several mesh vertices.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "FakeModel.h"
#include "LogCapture.h"
#include "Raised.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Skins.h"

using namespace zorvane;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using zvtest::Raised;
using zvtest::TFakeModel;

namespace {

// Four vertices: vertex i at (i, 2i, 3i) with texture coordinate (i / 4, i / 4).
void FillQuad(TMeshDef& mesh)
{
    // Room for exactly four vertices, which is the limit the index checks in the tests below rely
    // on.
    fmx::TVertexBuffer buffer(DefaultMeshVertexFormat, 4);
    for (int i = 0; i < 4; ++i) {
        const auto f = static_cast<float>(i);
        // Each position is different, so a position in the table tells which vertex it came from.
        buffer.SetVertices(i, {f, 2 * f, 3 * f});
        // On a bitmap four pixels wide vertex i falls on pixel (i, i), which the weight map test
        // uses.
        buffer.SetTexCoord0(i, {f / 4, f / 4});
    }
    mesh.SetVertices(&buffer);
    // Two triangles that share the edge between vertices 1 and 2.
    mesh.AddIndices(std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3}, 0, 6, 0);
}

// A model with the armature Hips -> Spine, a four-vertex mesh and a controller binding a skin
// to it.
struct TSkinned {
    // Handing the mesh to the controller makes it the target of the skin.
    TSkinned() : Armature(&Model), Mesh(nullptr), Controller(&Mesh)
    {
        auto root = std::make_unique<TJointDef>(&Armature);
        root->SetId("Hips");
        Hips = root.get();
        Armature.SetRoot(std::move(root));
        auto spine = std::make_unique<TJointDef>(&Armature);
        spine->SetId("Spine");
        spine->SetParent(Hips);
        Spine = Hips->AddJoint(std::move(spine));
        // Reading a skin finds joints by id through the model's armatures, so without this line
        // every "Joint" in the JSON tests would be unknown.
        Model.Armatures = {&Armature};
        Mesh.SetId("Body");
        FillQuad(Mesh);
        Controller.SetId("ctrl");
        Controller.SetSkin(std::make_unique<TSkinDef>(&Controller));
        Controller.Skin()->SetId("skin");
    }
    // The constructor always sets a skin, so there is one to dereference.
    TSkinDef& Skin() { return *Controller.Skin(); }
    // A linked reference of the joint with (vertex, weight) entries.
    TJointRefDef* Link(TJointDef* joint, std::vector<std::int32_t> indices, std::vector<float> weights)
    {
        // A joint linked before gets its existing reference back, so a second call for it replaces
        // the entries and does not add to them. Both lists should have the same length, as nothing
        // here compares them.
        TJointRefDef* ref = Skin().LinkJoint(joint);
        ref->Indices() = std::move(indices);
        ref->Weights() = std::move(weights);
        return ref;
    }
    // Adds the root as a skeleton; the skin takes over the new reference. Without one the vertex
    // check stops early with 5.
    void AddSkeleton() { Skin().Skeletons().push_back(new TJointRefDef(Hips, &Controller, true)); }

    // The order of the members counts: the armature is built on the model and the controller on
    // the mesh, and destruction runs backwards, so the controller with its references goes before
    // the mesh and the joints they point to.
    TFakeModel Model;
    TArmatureDef Armature;
    TJointDef* Hips;
    TJointDef* Spine;
    TMeshDef Mesh;
    TControllerDef Controller;
};

// Only the used front part of the fixed-size array; the slots behind JointsCount hold null.
std::vector<TJointDef*> Joints(const TVertexJoints& record)
{
    return {record.JointsArray.begin(), record.JointsArray.begin() + record.JointsCount};
}

// Entry i belongs to entry i of Joints, for the same record.
std::vector<float> Weights(const TVertexJoints& record)
{
    return {record.WeightsArray.begin(), record.WeightsArray.begin() + record.JointsCount};
}

} // namespace

TEST(SkinDefinitionsTest, VertexJointsKeepTheFirstWeightAndSixteenJoints)
{
    TVertexJoints record = TVertexJoints::Create();
    EXPECT_TRUE(record.JointExists(nullptr)); // an unused slot holds none
    std::vector<std::unique_ptr<TJointDef>> joints;
    for (int i = 0; i < 17; ++i)
        joints.push_back(std::make_unique<TJointDef>(nullptr));
    record.Add(joints[0].get(), 0.25f);
    // A joint already in the record is passed over, so 0.25 stays and is neither replaced nor
    // summed.
    record.Add(joints[0].get(), 0.75f);
    EXPECT_EQ(record.JointsCount, 1);
    EXPECT_EQ(record.WeightsArray[0], 0.25f);
    for (int i = 1; i < 16; ++i)
        record.Add(joints[i].get(), 0.1f);
    // All sixteen slots are taken now, so the search for null finds nothing.
    EXPECT_FALSE(record.JointExists(nullptr));
    EXPECT_EQ(
        Raised([&] { record.Add(joints[16].get(), 0.1f); }),
        "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a single vertex");
    // The record is full, so this passes only because presence is looked up before the room is
    // checked.
    record.Add(joints[3].get(), 1); // present already: not an error
    // Empties the slots only; the joints still belong to the vector above.
    record.Free();
    EXPECT_EQ(record.JointsCount, 0);
    EXPECT_TRUE(record.JointExists(nullptr));
}

TEST(SkinDefinitionsTest, ControllerReadsItsSkinAndJoinsTheSkeletonsArmature)
{
    TSkinned s;
    // A second controller on the same mesh, so the one in the fixture keeps its empty skin.
    TControllerDef controller(&s.Mesh);
    controller.FromJSON(&s.Model, TJSONObject::Parse(R"({"Id":"ctrl","Target":"ignored","Skin":{
        "Id":"skin",
        "LinkedJoints":[{"Joint":"Hips","Weights":"1 0.5","Indices":"0 1"},
                        {"Joint":"Spine","Id":"SpineRef","Weights":"0.5 1 1","Indices":"1 2 3"}],
        "Skeleton":"Hips","Skeletons":["Spine",true,{}],
        "BindShapeMatrix":"",
        "BindPoses":["1 0 0 0 0 1 0 0 0 0 1 0 1 2 3 1","","2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1"]}})")
                                      .AsValue());
    const TSkinDef& skin = *controller.Skin();
    // The target comes from the constructor; the name in the text is not looked up.
    EXPECT_EQ(controller.Target(), &s.Mesh);
    EXPECT_EQ(skin.Controller(), &controller);
    // Hips has no id of its own in the text and shows that of its joint, while the second
    // reference shows the one it was given.
    EXPECT_EQ(skin.LinkedJointsToString(), "Hips, SpineRef");
    EXPECT_EQ(skin.LinkedJoints()[1]->LinkIndex(), 1);
    EXPECT_EQ(skin.GetJointRef("Spine"), skin.LinkedJoints()[1].get()); // by the joint's id
    EXPECT_EQ(skin.GetJointIndex("SpineRef"), 1);                       // by its own
    // "Skeleton" and "Skeletons" end up in one list, the single one first. The entries true and {}
    // are no text and are passed over.
    ASSERT_EQ(skin.Skeletons().size(), 2u);
    EXPECT_TRUE(skin.Skeletons()[0]->IsStandalone());
    EXPECT_EQ(skin.Skeletons()[1]->Joint(), s.Spine);
    // An empty text reads as the identity matrix.
    EXPECT_TRUE(skin.BindShapeMatrixIsIdentity());
    // Three poses for two joints are accepted on reading. The empty one keeps its place as an
    // identity, since dropping it would shift the poses after it onto other joints.
    ASSERT_EQ(skin.BindPoses().size(), 3u);
    EXPECT_EQ(skin.BindPoses()[0], TMatrix3D::CreateTranslation({1, 2, 3}));
    EXPECT_EQ(skin.BindPoses()[1], TMatrix3D::Identity);
    // Reading also enters the controller in the armature its skeletons belong to, once, although
    // two skeletons lead there.
    EXPECT_EQ(s.Armature.Controllers(), (std::vector<TControllerDef*>{&controller}));

    // Written and read again, the controller writes the same text.
    const std::string text = WriteJSON(controller.ToJSON().AsValue());
    // The copy is compared with written text rather than with the source above, whose empty
    // matrices, ignored target and skipped entries need not come back in the same form.
    TControllerDef copy(&s.Mesh);
    copy.FromJSON(&s.Model, TJSONObject::Parse(text).AsValue());
    EXPECT_EQ(WriteJSON(copy.ToJSON().AsValue()), text);
    // The target is written as the mesh's id even though reading passes it over.
    EXPECT_NE(text.find(R"("Target":"Body")"), std::string::npos);
}

TEST(SkinDefinitionsTest, SkinReadErrorsNameTheSkin)
{
    struct TRow {
        const char* Json;
        const char* Message;
    };
    // A container of the wrong kind gives the typecast message and a bad entry inside it the JSON
    // message. Skeleton entries differ: those that are no text are skipped, as seen above, but an
    // unknown name is an error.
    const TRow rows[] = {
        {R"({"LinkedJoints":[{"Joint":"Tail"}]})", "joint Tail not found in model"},
        {R"({"LinkedJoints":[5]})", "invalid json value"},
        {R"({"LinkedJoints":[{"Joint":{}}]})", R"(invalid json value for "Joint")"},
        {R"({"LinkedJoints":[{}]})", R"(invalid json value for "Joint")"},
        {R"({"LinkedJoints":{}})", "Invalid class typecast"},
        {R"({"Skeleton":"Tail"})", "skeleton joint Tail not found in model"},
        {R"({"Skeletons":["Hips","Tail"]})", "skeleton joint Tail not found in model"},
        {R"({"BindPoses":"1 0 0"})", "Invalid class typecast"},
        {R"({"LinkedJoints":[{"Joint":"Hips","Weights":"1","Indices":""}]})",
         "joint reference Hips holds 1 weights for 0 vertex indices"},
    };
    for (const TRow& row : rows) {
        // A new fixture for each row, because a failed read keeps the joints it had linked so far.
        TSkinned s;
        EXPECT_EQ(Raised([&] { s.Skin().FromJSON(&s.Model, TJSONObject::Parse(row.Json).AsValue()); }),
                  std::string("failed to load skin definition skin - ") + row.Message)
            << row.Json;
    }
    TSkinned s;
    // The joint exists in the armature, but without a model there is no way to reach it.
    EXPECT_EQ(Raised([&] {
                  s.Skin().FromJSON(nullptr, TJSONObject::Parse(R"({"LinkedJoints":[{"Joint":"Hips"}]})").AsValue());
              }),
              "failed to load skin definition skin - model not assigned in controller-mesh");
    // What was linked before the error stays linked (and is freed with the skin).
    Raised([&] {
        // The message is dropped on purpose; what matters is the state afterwards. Spine was
        // linked before Tail failed.
        s.Skin().FromJSON(&s.Model,
                          TJSONObject::Parse(R"({"LinkedJoints":[{"Joint":"Spine"},{"Joint":"Tail"}]})").AsValue());
    });
    EXPECT_EQ(s.Skin().LinkedJointsToString(), "Spine");
}

TEST(SkinDefinitionsTest, VertexJointTableFromTheMeshAndTheReferences)
{
    TSkinned s;
    const auto table = s.Skin().GenerateVertexJoints(TMatrix3D::CreateScaling({5, 5, 5}), nullptr);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->Count(), 4);
    // The table remembers the controller it was made for.
    EXPECT_EQ(table->Controller(), &s.Controller);
    EXPECT_EQ(table->GetItem(3).Position, TPoint3D(3, 6, 9)); // as stored, whatever the matrix
    // Making the table only sets positions; joints come in with the relation step below.
    EXPECT_EQ(table->GetItem(3).JointsCount, 0);

    // Vertex 1 is in both lists and gets two joints, in the order in which they were linked.
    // Vertex 2 is in neither and stays without any.
    s.Link(s.Hips, {0, 1}, {1, 0.5f});
    s.Link(s.Spine, {1, 3}, {0.5f, 1});
    s.Skin().ApplyVertexJointsRelation(table.get());
    EXPECT_EQ(Joints(table->GetItem(1)), (std::vector<TJointDef*>{s.Hips, s.Spine}));
    EXPECT_EQ(Weights(table->GetItem(1)), (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(Joints(table->GetItem(2)), (std::vector<TJointDef*>{}));

    // The second entry's vertex lies outside the table: its position in the list is reported.
    s.Skin().LinkedJoints()[1]->Indices() = {1, 4};
    EXPECT_EQ(Raised([&] { s.Skin().ApplyVertexJointsRelation(table.get()); }),
              "TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (1 / 4");
    s.Skin().LinkedJoints()[1]->Indices() = {1, -1};
    // The message equals the one for vertex 4, so its second number is the size of the table and
    // not the vertex asked for. A negative number is refused like one past the end.
    EXPECT_EQ(Raised([&] { s.Skin().ApplyVertexJointsRelation(table.get()); }),
              "TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (1 / 4");

    // Without target there is no table to make; a target of another kind makes none.
    TControllerDef loose(nullptr);
    TSkinDef skin(&loose);
    skin.SetId("loose");
    // No target at all is an error, whereas the transform below is a target that simply has no
    // vertices to offer.
    EXPECT_EQ(Raised([&] { skin.GenerateVertexJoints(TMatrix3D::Identity, nullptr); }),
              "missing target definition in skin `loose`");
    TTransformDef node(nullptr);
    skin.SetTarget(&node);
    EXPECT_EQ(skin.GenerateVertexJoints(TMatrix3D::Identity, nullptr), nullptr);
    // A mesh passed as the second argument is used in place of the target, which is still the
    // transform.
    EXPECT_NE(skin.GenerateVertexJoints(TMatrix3D::Identity, &s.Mesh), nullptr);

    // A reference whose controller has no target ends the relation, logged.
    zvtest::TLogCapture log;
    skin.SetTarget(nullptr);
    skin.LinkJoint(s.Hips)->Indices() = {0};
    // Nothing is raised, although the table itself is valid and vertex 0 exists in it.
    skin.ApplyVertexJointsRelation(table.get());
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "TSkinDef.ApplyVertexJointsRelation - target not set for reference-joint Hips"}));
}

TEST(SkinDefinitionsTest, VertexIndexMapSpreadsEachImportedVertex)
{
    TSkinned s;
    s.AddSkeleton();
    // Imported vertex 10 became vertices 0 and 2, vertex 11 vertices 1 and 3 and one past the end.
    s.Mesh.VertexIndexMap().Add(10, {0, 2});
    s.Mesh.VertexIndexMap().Add(11, {1, 3, 9});
    // Number 11 has a single entry of weight 2; 12 and -1 are not in the map.
    s.Link(s.Hips, {10, 11, 12, -1}, {0.2f, 2, 1, 1});
    s.Link(s.Spine, {10}, {0.6f});

    // Weights are normalised per imported vertex; entries of numbers the map lacks are left.
    s.Skin().NormalizeJointVertexWeights(0.001);
    // For number 10 the sum is 0.2 + 0.6 = 0.8, giving 0.25 here and 0.75 for Spine. Number 11
    // goes from 2 to 1. The last two keep their 1 because no map entry leads to them.
    EXPECT_EQ(s.Skin().LinkedJoints()[0]->Weights(), (std::vector<float>{0.25f, 1, 1, 1}));
    EXPECT_EQ(s.Skin().LinkedJoints()[1]->Weights(), (std::vector<float>{0.75f}));
    EXPECT_EQ(s.Skin().CheckMeshVerticesToBeAttachedCorrectly(0.001), 0);

    const auto table = s.Skin().GenerateVertexJoints(TMatrix3D::Identity, nullptr);
    s.Skin().ApplyVertexJointsRelation(table.get());
    // Both mesh vertices made from number 10 receive the same joints and weights.
    for (std::int32_t vertex : {0, 2}) {
        EXPECT_EQ(Joints(table->GetItem(vertex)), (std::vector<TJointDef*>{s.Hips, s.Spine}));
        EXPECT_EQ(Weights(table->GetItem(vertex)), (std::vector<float>{0.25f, 0.75f}));
    }
    // With a map, the unknown numbers 12 and -1 and the mapped vertex 9 beyond the table are
    // passed over; without a map such an index raises, as in the test before.
    for (std::int32_t vertex : {1, 3})
        EXPECT_EQ(Weights(table->GetItem(vertex)), (std::vector<float>{1}));
}

TEST(SkinDefinitionsTest, NormalizeScalesEachVertexOrLeavesItAsItWas)
{
    const char* failed = "TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex 0";
    struct TRow {
        const char* Name;
        std::vector<float> Hips, Spine; // weights on vertex 0 (an empty list: no entry)
        double Tolerance;
        std::vector<float> HipsAfter, SpineAfter;
        const char* Error;
    };
    // The second row sums to 0.9995, within 0.001 of 1, and must stay untouched to the last bit. A
    // zero sum cannot be scaled and a vertex without entries has no sum, so both raise. In the
    // last row a tolerance of 0 selects the default, and 3 and 1 are divided by 4.
    const TRow rows[] = {
        {"scaled", {0.2f}, {0.6f}, 0.001, {0.25f}, {0.75f}, ""},
        {"within tolerance", {0.5f}, {0.4995f}, 0.001, {0.5f}, {0.4995f}, ""},
        {"zero sum", {0}, {0}, 0.001, {0}, {0}, failed},
        {"no entry", {}, {}, 0.001, {}, {}, failed},
        {"default tolerance", {3}, {1}, 0, {0.75f}, {0.25f}, ""},
    };
    for (const TRow& row : rows) {
        TSkinned s;
        s.AddSkeleton();
        // Vertices 1 to 3 are fully weighted by the hips.
        std::vector<std::int32_t> hipsIndices(row.Hips.size(), 0);
        std::vector<float> hipsWeights = row.Hips;
        // Their sums are 1 already, so only vertex 0 can change or fail in any row.
        for (std::int32_t v = 1; v < 4; ++v) {
            hipsIndices.push_back(v);
            hipsWeights.push_back(1);
        }
        TJointRefDef* hips = s.Link(s.Hips, hipsIndices, hipsWeights);
        // One zero per weight puts each entry on vertex 0; an empty row gives a reference without
        // entries.
        TJointRefDef* spine = s.Link(s.Spine, std::vector<std::int32_t>(row.Spine.size(), 0), row.Spine);
        const std::string error = Raised([&] { s.Skin().NormalizeJointVertexWeights(row.Tolerance); });
        // An empty Error in the row stands for the text Raised returns when nothing was thrown.
        EXPECT_EQ(error, *row.Error ? row.Error : "(nothing raised)") << row.Name;
        // The last three weights are those added for vertices 1 to 3 and are cut off before
        // comparing.
        EXPECT_EQ(std::vector<float>(hips->Weights().begin(), hips->Weights().end() - 3), row.HipsAfter) << row.Name;
        EXPECT_EQ(spine->Weights(), row.SpineAfter) << row.Name;
    }

    // Twenty joints on one vertex.
    TSkinned s;
    s.AddSkeleton();
    // This overload takes a finished reference and links it even though Hips is there already,
    // which is how one joint gets twenty references.
    for (int i = 0; i < 20; ++i)
        s.Skin().LinkJoint(std::make_unique<TJointRefDef>(s.Hips, &s.Controller, false));
    for (const auto& ref : s.Skin().LinkedJoints()) {
        ref->Indices() = {0, 1, 2, 3};
        ref->Weights() = {0.5f, 0.5f, 0.5f, 0.5f};
    }
    s.Skin().NormalizeJointVertexWeights(1e-5);
    // Twenty times 0.5 is 10, so each becomes 0.05. Normalising is therefore not bound by the
    // sixteen joints a table record can hold.
    EXPECT_EQ(s.Skin().LinkedJoints()[19]->Weights(), (std::vector<float>{0.05f, 0.05f, 0.05f, 0.05f}));
}

// Vertices are normalised in turn: the first one that cannot be stops the run, the ones
// before it stay scaled and the ones after it keep their weights. A vertex's entries may lie in
// any reference and any place in it.
TEST(SkinDefinitionsTest, NormalizeStopsAtTheFirstVertexItCannotScale)
{
    // The same lists run twice, and only the weight of vertex 1 differs.
    for (const bool fixed : {false, true}) {
        TSkinned s;
        s.AddSkeleton();
        // Vertex 0 sums to 2, vertex 1 to 0 (or 1 when fixed), vertex 2 to 2, vertex 3 to 1.
        TJointRefDef* hips = s.Link(s.Hips, {2, 0, 1, 3}, {1, 0.5f, fixed ? 1.0f : 0.0f, 1});
        // Spine names vertex 0 twice, and both entries count: 0.5 + 1 + 0.5 = 2.
        TJointRefDef* spine = s.Link(s.Spine, {0, 2, 0}, {1, 1, 0.5f});
        const std::string error = Raised([&] { s.Skin().NormalizeJointVertexWeights(0.001); });
        if (fixed) {
            EXPECT_EQ(error, "(nothing raised)");
            // The order follows the index list 2, 0, 1, 3: vertices 2 and 0 are halved, 1 and 3
            // summed to 1 already.
            EXPECT_EQ(hips->Weights(), (std::vector<float>{0.5f, 0.25f, 1, 1}));
            EXPECT_EQ(spine->Weights(), (std::vector<float>{0.5f, 0.5f, 0.25f}));
            EXPECT_EQ(s.Skin().CheckMeshVerticesToBeAttachedCorrectly(0.001), 0);
        } else {
            EXPECT_EQ(error, "TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex 1");
            // Vertex 0 was halved to 0.25 before the failure, while vertex 2 keeps its 1 although
            // it stands first in the list. The run follows vertex numbers, not list positions.
            EXPECT_EQ(hips->Weights(), (std::vector<float>{1, 0.25f, 0, 1}));
            EXPECT_EQ(spine->Weights(), (std::vector<float>{0.5f, 1, 0.25f}));
        }
    }
}

TEST(SkinDefinitionsTest, CheckReportsEveryBadVertexAndSumsThemUp)
{
    zvtest::TLogCapture log;
    {
        TSkinned s;
        TControllerDef bare(nullptr);
        TSkinDef noTarget(&bare);
        // A skin without a target has nothing to check and counts as fine.
        EXPECT_EQ(noTarget.CheckMeshVerticesToBeAttachedCorrectly(0.001), 0);
        TTransformDef node(nullptr);
        bare.SetTarget(&node);
        // 4 stands for a target that is not a mesh.
        EXPECT_EQ(noTarget.CheckMeshVerticesToBeAttachedCorrectly(0.001), 4);
        // 5 means no skeleton and 6, after AddSkeleton, no linked joints. Both are missing here,
        // so the skeleton is looked at first.
        EXPECT_EQ(s.Skin().CheckMeshVerticesToBeAttachedCorrectly(0.001), 5);
        s.AddSkeleton();
        EXPECT_EQ(s.Skin().CheckMeshVerticesToBeAttachedCorrectly(0.001), 6);
        s.Link(s.Hips, {0, 1, 2, 3}, {1, 1, 1, 1});
        EXPECT_EQ(s.Skin().CheckMeshVerticesToBeAttachedCorrectly(0.001), 0);
        // The answers 4, 5 and 6 come without a log line; only faults of single vertices are
        // logged.
        EXPECT_TRUE(log.Lines().empty());

        // The first vertex is off, the last one fine: the answer still tells.
        s.Skin().LinkedJoints()[0]->Weights()[0] = 0.8f;
        EXPECT_EQ(s.Skin().CheckMeshVerticesToBeAttachedCorrectly(0.001), 2);
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"vertex #0 - invalid weight = 0.80 (error = 2)"}));
    }
    log.Clear();
    TSkinned s;
    s.AddSkeleton();
    s.Mesh.VertexIndexMap().Add(10, {0, 1});
    s.Mesh.VertexIndexMap().Add(11, {2, 7});
    // Numbers 10 and 11 cover vertices 0, 1 and 2. Vertex 7 is outside the mesh and is passed
    // over, which leaves vertex 3 without a joint.
    s.Link(s.Hips, {10, 11}, {1, 1});
    EXPECT_EQ(s.Skin().CheckMeshVerticesToBeAttachedCorrectly(0.001), 1);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"vertex #3 - not attached to any joint (error = 1)"}));
}

TEST(SkinDefinitionsTest, WeightMapsPaintRedAndStayInTheirFolder)
{
    TSkinned s;
    // Two entries on one pixel add up and wrap: 153 + 153 = 306 -> 50. Vertices outside the mesh
    // are passed over; vertex 3 lies at (0.75, 0.75), pixel (3, 3).
    TJointRefDef* hips = s.Link(s.Hips, {0, 0, 9, -1, 3}, {0.6f, 0.6f, 1, 1, 1});
    fmx::TBitmap bitmap(4, 4);
    s.Skin().DrawJointWeights(hips, &bitmap);
    fmx::TBitmapData data;
    ASSERT_TRUE(bitmap.Map(fmx::TMapAccess::Read, data));
    // 0x32 is the 50 left after the sum wraps at 256. Alpha is full, also on the black background.
    EXPECT_EQ(data.GetPixel(0, 0), 0xFF320000u);
    EXPECT_EQ(data.GetPixel(3, 3), 0xFFFF0000u);
    // Vertex 1 lies on this pixel but has no entry in the reference being drawn.
    EXPECT_EQ(data.GetPixel(1, 1), 0xFF000000u);
    bitmap.Unmap(data);

    // The process id keeps test runs at the same time out of each other's folder.
    const std::filesystem::path root =
        std::filesystem::path(testing::TempDir()) / ("zv-weights-" + std::to_string(::getpid()));
    // One level below root, so that a file written outside the folder by an id with "../" in it
    // would land in root, where the test looks for it.
    const std::filesystem::path folder = root / "maps";
    std::filesystem::create_directories(folder);
    s.Link(s.Spine, {1}, {1})->SetId("../evil");
    s.Skin().SaveJointWeightMaps(folder.string(), 64); // not a size offered: 256
    EXPECT_FALSE(std::filesystem::exists(root / "evil.jpg"));
    // The two dots and the slash each become an underscore, so the id still yields one file inside
    // the folder.
    ASSERT_TRUE(std::filesystem::exists(folder / "___evil.jpg"));
    fmx::TBitmap saved;
    // The file is named after the id of the reference, which for this one is that of its joint.
    saved.LoadFromFile((folder / "Hips.jpg").string());
    EXPECT_EQ(saved.Width(), 256);
    EXPECT_EQ(saved.Height(), 256);
    // The reddest pixel lies where vertex 3 is, at full weight (the codec blurs a lone pixel).
    ASSERT_TRUE(saved.Map(fmx::TMapAccess::Read, data));
    // Starts at 0 and is replaced only by a greater value, so the first of several equally red
    // pixels is kept.
    std::uint32_t reddest = 0;
    int atX = -1, atY = -1;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            if (const std::uint32_t red = (data.GetPixel(x, y) >> 16) & 0xFF; red > reddest) {
                reddest = red;
                atX = x;
                atY = y;
            }
    saved.Unmap(data);
    // Vertex 3 has the texture coordinate 0.75, and 0.75 * 256 = 192 on both axes. The two pixels
    // of leeway are for the lossy JPEG.
    EXPECT_LE(std::abs(atX - 192) + std::abs(atY - 192), 2) << atX << ", " << atY;
    std::filesystem::remove_all(root);

    // Slash, backslash, both dots of a pair and the control character are each replaced by one
    // underscore, so the length stays the same.
    EXPECT_EQ(PlainFileName("a/b\\c..d\x01"), "a_b_c__d_");
}
