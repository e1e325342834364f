/*
 * Builds a small model definition in memory, makes the mesh node and armature from it under a fake
 * model, poses the joints and compares the vertex positions that AnimateSkin leaves with values
 * worked out in the test. Most tests share one fixture and one order: joints are added and weights
 * bound while there are only definitions, then Build() makes the nodes, then joints are posed and
 * skinned. Changes to the definitions come before Build(), changes of pose after it. Besides the
 * plain results, the tests cover skipped and repeated skinning, bad indices, short buffers, parts
 * freed early, joint markers and baked animation frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Raised.h"
#include "RecordingBackend.h"
#include "SkeletonTestSupport.h"
#include "Zorvane.Armature.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.DefTypes.Animations.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.DefTypes.Joints.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Model.h"
#include "Zorvane.DefTypes.Skins.h"
#include "Zorvane.Joint.h"
#include "Zorvane.Utils.Quaternions.h"

using namespace zorvane;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TQuaternion3D;
using zvtest::Raised;
using zvtest::RotationZ;
using zvtest::Translation;

FMX_IMPLEMENT_CLASS(zvtest::TFakeSkinModel, "SkeletonTestSupport") {}

namespace {

// One joint's hold on the mesh. Indices and Weights run in parallel: entry k says that vertex
// Indices[k] follows the joint by Weights[k]. The weights of a vertex may sum to less than one;
// what is left over keeps the vertex at its bind position.
struct TWeighting {
    std::string Joint;
    std::vector<std::int32_t> Indices;
    std::vector<float> Weights;
};

// A model definition with a four-vertex mesh "Body" (vertex i at (1, i, 0)) and an armature
// whose joints the test adds; the fake model component, the mesh node and the armature built
// from them. Joints are named by id, "Root" being the skeleton root.
class SkinningTest : public ::testing::Test {
protected:
    // Makes only definitions and the fake model, no mesh node or armature yet, so a test can still
    // add joints, bind weights or change Body before it calls Build().
    SkinningTest()
    {
        Body = new TMeshDef(ModelDef.get());
        Body->SetId("Body");
        fmx::TVertexBuffer vertices(DefaultMeshVertexFormat, 4);
        for (int i = 0; i < 4; ++i)
            vertices.SetVertices(i, BindPosition(i));
        Body->SetVertices(&vertices);
        // The four vertices lie on one line, so these triangles have no area. That does no harm
        // here, since the tests look at positions.
        Body->AddIndices(std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3}, 0, 6, 0);
        ModelDef->AddMesh(Body);
        ArmDef = new TArmatureDef(ModelDef.get());
        ArmDef->SetId("Skeleton");
        ModelDef->AddArmature(ArmDef);
        auto root = std::make_unique<TJointDef>(ArmDef);
        root->SetId("Root");
        // Taken before the move below, which leaves `root` empty; ArmDef then owns the joint and
        // Defs only points to it.
        Defs.push_back(root.get());
        ArmDef->SetRoot(std::move(root));
        Model = fmx::Create<zvtest::TFakeSkinModel>(Owner.get());
        Model->SetName("Model");
    }
    ~SkinningTest() override
    {
        // The nodes go before the definitions they were built from. Left to the member order,
        // ModelDef would be destroyed first, because it is declared after Owner, and the nodes
        // would outlive what they point to.
        Owner.reset();
        ModelDef.reset();
    }

    // Each vertex has its own Y, so a result written to the wrong vertex shows up, and X is 1 so
    // that even vertex 0 moves when a joint turns about Z.
    static TPoint3D BindPosition(int i) { return {1, static_cast<float>(i), 0}; }

    // Returns null for an id that was never added.
    TJointDef* Def(const std::string& AId)
    {
        for (TJointDef* def : Defs)
            if (def->Id() == AId)
                return def;
        return nullptr;
    }
    // ABind is local to the parent. The parent has to be in Defs already, since the result of
    // looking it up is used unchecked; joints are therefore added from the root downwards.
    TJointDef* AddJoint(const std::string& AParent, const std::string& AId, const TMatrix3D& ABind)
    {
        auto joint = std::make_unique<TJointDef>(ArmDef);
        joint->SetId(AId);
        joint->SetParent(Def(AParent));
        joint->SetTransform(ABind);
        // The parent takes ownership, and the pointer it returns is what Defs keeps for later
        // lookups by id.
        TJointDef* added = Def(AParent)->AddJoint(std::move(joint));
        Defs.push_back(added);
        return added;
    }
    // Ties Body to the joints through a new controller. It needs the named joints to be added
    // already and has to run before Build(), which reads the controllers from ArmDef.
    TControllerDef* Bind(const std::vector<TWeighting>& AWeights)
    {
        TControllerDef* controller = ModelDef->AddController(std::make_unique<TControllerDef>(Body));
        controller->SetId("ctrl");
        controller->SetSkin(std::make_unique<TSkinDef>(controller));
        for (const TWeighting& w : AWeights) {
            TJointRefDef* reference = controller->Skin()->LinkJoint(Def(w.Joint));
            reference->Indices() = w.Indices;
            reference->Weights() = w.Weights;
        }
        // The skeleton root is listed apart from the weights, so a binding with no weights at all,
        // as in NoJointsKeepTheBindPose, still names it.
        controller->Skin()->Skeletons().push_back(new TJointRefDef(Def("Root"), controller, true));
        ArmDef->AddController(controller);
        return controller;
    }
    void Build()
    {
        // The mesh node comes first because loading the armature looks up the target of each
        // controller and raises an error if there is none, which ControllerTargetMustExist checks.
        Mesh = dynamic_cast<TZorvaneMesh*>(CreateChildNodeFromDefinition(Model, Body, false));
        Armature = fmx::Create<TZorvaneArmature>(Model);
        Armature->SetParent(Model);
        Armature->LoadFromDefinition(ArmDef);
    }
    // Looks the joint up afresh on each call instead of keeping pointers, so a test can free a
    // joint and then ask whether the armature still finds it.
    TZorvaneJoint* Joint(const std::string& AId) const
    {
        return Armature->FindJoint(const_cast<SkinningTest*>(this)->Def(AId));
    }
    // Returns a copy, so a result taken before another skinning stays as it was and can be
    // compared with the later one.
    std::vector<TPoint3D> Positions() const
    {
        std::vector<TPoint3D> result;
        for (int i = 0; i < Mesh->MeshData()->VertexBuffer().Length(); ++i)
            result.push_back(Mesh->MeshData()->VertexBuffer().Vertices(i));
        return result;
    }

    // Made by the tests that bake (frames are GPU objects); it outlives the definitions.
    std::unique_ptr<zvtest::TRecordingBackend> Backend;
    fmx::TObjectPtr<fmx::TComponent> Owner{fmx::MakeObject<fmx::TComponent>(nullptr)};
    std::unique_ptr<TModelDef> ModelDef = std::make_unique<TModelDef>();
    TMeshDef* Body;
    TArmatureDef* ArmDef;
    // Non-owning, in the order added, with Root first.
    std::vector<TJointDef*> Defs;
    zvtest::TFakeSkinModel* Model;
    // Mesh and Armature stay null until Build(); Joint() and Positions() must not be called before
    // that.
    TZorvaneMesh* Mesh = nullptr;
    TZorvaneArmature* Armature = nullptr;
};

// Allows 1e-5 on each axis for float rounding. Tests that need identical bits use memcmp instead.
void ExpectNear(const TPoint3D& AActual, const TPoint3D& AExpected, const std::string& AWhat)
{
    EXPECT_NEAR(AActual.X, AExpected.X, 1e-5f) << AWhat;
    EXPECT_NEAR(AActual.Y, AExpected.Y, 1e-5f) << AWhat;
    EXPECT_NEAR(AActual.Z, AExpected.Z, 1e-5f) << AWhat;
}

// The joints of a pose: id, parent id, bind local matrix, posed local matrix.
struct TPoseJoint {
    std::string Id;
    // Empty for the root, which ends the walk in Chain().
    std::string Parent;
    TMatrix3D Bind;
    // Replaces the bind matrix as the joint's local matrix; it is not applied on top of it.
    TMatrix3D Pose;
};

// Joints must list a parent before its children, because the test adds them in this order. Name
// becomes part of the test's name, so it may hold only characters that GoogleTest accepts there.
struct TSkinCase {
    std::string Name;
    std::vector<TPoseJoint> Joints;
    std::vector<TWeighting> Weights;
};

class SkinningCases : public SkinningTest, public ::testing::WithParamInterface<TSkinCase> {};

// The world matrix of a joint from the local matrices of its chain (row vectors: child first).
TMatrix3D Chain(const std::vector<TPoseJoint>& AJoints, const std::string& AId, bool APosed)
{
    for (const TPoseJoint& joint : AJoints)
        if (joint.Id == AId) {
            const TMatrix3D local = APosed ? joint.Pose : joint.Bind;
            // Recurses up to the root, so a posed parent carries its children along. The posed
            // world of Arm, for instance, is Arm's pose times Root's pose.
            return joint.Parent.empty() ? local : local * Chain(AJoints, joint.Parent, APosed);
        }
    return TMatrix3D::Identity;
}

// The skinned vertices the joint world matrices give: each weight moves the bind position by
// inverse(bind world) x posed world.
TEST_P(SkinningCases, MatchTheJointWorldMatrices)
{
    const TSkinCase& c = GetParam();
    for (const TPoseJoint& joint : c.Joints) {
        // The fixture has already made Root, so it only gets its bind matrix here; the other
        // joints are added below it.
        if (joint.Parent.empty())
            Def("Root")->SetTransform(joint.Bind);
        else
            AddJoint(joint.Parent, joint.Id, joint.Bind);
    }
    Bind(c.Weights);
    Build();
    for (const TPoseJoint& joint : c.Joints)
        Joint(joint.Id)->SetTransformMatrix(joint.Pose);
    Armature->AnimateSkin(nullptr);

    for (int i = 0; i < 4; ++i) {
        const TPoint3D p = BindPosition(i);
        TPoint3D expected = p;
        float sum = 0;
        TPoint3D moved(0, 0, 0);
        for (const TWeighting& w : c.Weights)
            for (std::size_t k = 0; k < w.Indices.size(); ++k)
                if (w.Indices[k] == i) {
                    // In the two-joint case the bind world of Arm is a move by (1, 1, 0). Its
                    // inverse takes vertex 0 from (1, 0, 0) to (0, -1, 0) in Arm's own space, and
                    // the posed world then carries it back out.
                    const TMatrix3D offset = Chain(c.Joints, w.Joint, false).Inverse() * Chain(c.Joints, w.Joint, true);
                    moved = moved + (p * offset) * w.Weights[k];
                    sum += w.Weights[k];
                }
        // The unweighted share stays at the bind position. With a move by (1, 2, 3) and weight
        // 0.5, vertex 1 at (1, 1, 0) gets (0.5, 0.5, 0) + (1, 1.5, 1.5) = (1.5, 2, 1.5).
        expected = p * (1 - sum) + moved;
        ExpectNear(Positions()[static_cast<std::size_t>(i)], expected, c.Name + " vertex " + std::to_string(i));
    }
}

// In the two-joint case the weights of each vertex sum to one. Root's pose moves and then turns,
// so it swings about the origin, while Arm's turns first and so stays in place on its parent. In
// the last case the root moves but no vertex is weighted, so nothing may change.
INSTANTIATE_TEST_SUITE_P(
    Poses, SkinningCases,
    ::testing::Values(
        // Vertex 0 moves whole, vertex 1 half, vertices 2 and 3 have no joint.
        TSkinCase{"OneJointWeightOneAndHalf",
                  {{"Root", "", TMatrix3D::Identity, Translation(1, 2, 3)}},
                  {{"Root", {0, 1}, {1.0f, 0.5f}}}},
        TSkinCase{"TwoJointsTurnedDifferently",
                  {{"Root", "", Translation(0, 1, 0), Translation(0, 1, 0) * RotationZ(30)},
                   {"Arm", "Root", Translation(1, 0, 0), RotationZ(-45) * Translation(1, 0, 0)}},
                  {{"Root", {0, 1, 2}, {0.5f, 1.0f, 0.25f}}, {"Arm", {0, 2, 3}, {0.5f, 0.75f, 1.0f}}}},
        TSkinCase{"NoJointsKeepTheBindPose", {{"Root", "", TMatrix3D::Identity, Translation(5, 5, 5)}}, {}}),
    [](const auto& info) { return info.param.Name; });

// Repeats the first pose above with the expected points written out, so it does not depend on
// Chain() being right.
TEST_F(SkinningTest, WeightsMoveByTheOffsetAndKeepTheRest)
{
    Bind({{"Root", {0, 1}, {1.0f, 0.5f}}});
    Build();
    Joint("Root")->SetTransformMatrix(Translation(1, 2, 3));
    Armature->AnimateSkin(nullptr);
    const std::vector<TPoint3D> positions = Positions();
    ExpectNear(positions[0], {2, 2, 3}, "weight 1");
    ExpectNear(positions[1], {1.5f, 2, 1.5f}, "weight 0.5");
    ExpectNear(positions[2], BindPosition(2), "no joint");
}

// The inverse bind applies before the joint: a move by (1, 0, 0), then 90 degrees about Z,
// takes the origin onto the Y axis (the other order would leave it at (1, 0, 0)).
TEST_F(SkinningTest, InverseBindComesBeforeTheJoint)
{
    const TControllerDef* controller = Bind({{"Root", {0}, {1.0f}}});
    // Overrides the inverse bind matrix for this one joint reference. Root's bind transform is
    // left alone, so the move by (1, 0, 0) can only come from here.
    controller->Skin()->GetJointRef(Def("Root"))->SetInvBindMatrix(Translation(1, 0, 0));
    fmx::TVertexBuffer origin(DefaultMeshVertexFormat, 4);
    for (int i = 0; i < 4; ++i)
        origin.SetVertices(i, {0, 0, 0});
    Body->SetVertices(&origin);
    Build();
    Joint("Root")->SetTransformMatrix(RotationZ(90));
    Armature->AnimateSkin(nullptr);
    ExpectNear(Positions()[0], {0, 1, 0}, "origin");
}

// Skinning starts from the stored bind positions: poses taken and left again give back the
// same bits, and a positions-only buffer gets the same values as the whole vertex.
TEST_F(SkinningTest, RepeatedSkinningIsExactAndPackedEqualsLayout)
{
    AddJoint("Root", "Arm", Translation(0, 1, 0));
    Bind({{"Root", {0, 1, 2}, {0.3f, 0.6f, 1.0f}}, {"Arm", {0, 1, 3}, {0.7f, 0.4f, 1.0f}}});
    Build();
    const auto pose = [&](float AAngle) {
        Joint("Root")->SetTransformMatrix(RotationZ(AAngle));
        Joint("Arm")->SetTransformMatrix(RotationZ(-2 * AAngle) * Translation(0, 1, 0));
        Armature->AnimateSkin(nullptr);
        return Positions();
    };
    const std::vector<TPoint3D> first = pose(33);
    // Two hundred poses in all, with another angle between every two at 33 degrees. If skinning
    // started from its own last output, the rounding errors would pile up and the bits would
    // drift.
    for (int run = 0; run < 100; ++run) {
        pose(run % 2 == 0 ? 71.0f : 12.5f);
        const std::vector<TPoint3D> again = pose(33);
        ASSERT_EQ(std::memcmp(again.data(), first.data(), first.size() * sizeof(TPoint3D)), 0) << "run " << run;
    }

    TMeshPositionBuffers buffers;
    buffers.AddOrSetValue(Body,
                          std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, 4));
    // The joints still hold the pose at 33 degrees, so the separate buffer has to end up with the
    // values in `first`.
    Armature->AnimateSkin(&buffers);
    const fmx::TVertexBuffer& packed = *buffers.Items(Body);
    // Twelve bytes a vertex means the positions lie back to back, which lets the next line compare
    // the whole buffer with an array of points at once.
    ASSERT_EQ(packed.VertexSize(), 12);
    EXPECT_EQ(std::memcmp(packed.Buffer(), first.data(), first.size() * sizeof(TPoint3D)), 0);
}

// A skinning with the joints as they were and the buffer as it was left is skipped (the armature
// skins on every draw); a joint moved after a skip is applied, and so is an unchanged pose over
// a buffer someone wrote into (in the middle, where neither end shows it).
TEST_F(SkinningTest, UnchangedPoseIsNotSkinnedAgain)
{
    AddJoint("Root", "Arm", Translation(0, 1, 0));
    Bind({{"Root", {0, 1, 2}, {1.0f, 0.5f, 0.25f}}, {"Arm", {1, 2, 3}, {0.5f, 0.75f, 1.0f}}});
    Build();
    const auto pose = [&](float AAngle) {
        Joint("Arm")->SetTransformMatrix(RotationZ(AAngle) * Translation(0, 1, 0));
        Armature->AnimateSkin(nullptr);
        return Positions();
    };
    const auto same = [](const std::vector<TPoint3D>& A, const std::vector<TPoint3D>& B) {
        return A.size() == B.size() && std::memcmp(A.data(), B.data(), A.size() * sizeof(TPoint3D)) == 0;
    };
    const std::vector<TPoint3D> bent = pose(40);
    const std::vector<TPoint3D> straight = pose(0);
    // If both poses gave the same positions, the checks below could not tell them apart and would
    // prove nothing.
    ASSERT_FALSE(same(bent, straight));
    // The positions alone cannot show whether a skinning was skipped or done again with the same
    // result; this count can.
    const std::uint64_t skinnings = Armature->Skinnings();

    // pose(0) sets Arm's matrix again to an equal value, so calling the setter without changing
    // anything must not cause a new skinning.
    EXPECT_TRUE(same(pose(0), straight));
    EXPECT_EQ(Armature->Skinnings(), skinnings) << "unchanged pose skinned again";
    EXPECT_TRUE(same(pose(40), bent));
    EXPECT_EQ(Armature->Skinnings(), skinnings + 1);
    Mesh->MeshData()->VertexBuffer().SetVertices(1, {7, 7, 7});
    // The pose is the same as in the last call, so only the overwritten vertex 1 can bring about
    // this second skinning.
    EXPECT_TRUE(same(pose(40), bent));
    EXPECT_EQ(Armature->Skinnings(), skinnings + 2);
}

// Indices from a file never reach outside the vertex-joint list: a negative one is refused like
// one past the end.
class SkinningBadIndex : public SkinningTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(SkinningBadIndex, IsRefused)
{
    Bind({{"Root", {0, GetParam()}, {1.0f, 1.0f}}});
    // The error comes while the armature is built, before any skinning. Its text is the same for
    // all three parameters, so the 1 in it is not the refused index itself.
    EXPECT_EQ(Raised([&] { Build(); }), "invalid index on TVertexJointsList (1 / 4");
}

// 4 is the first index past the end. The last value is the smallest 32-bit integer, written as a
// subtraction because 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(Indices, SkinningBadIndex, ::testing::Values(-1, 4, -2147483647 - 1));

// A buffer shorter than the list is not written past its end; the shortfall is logged once.
TEST_F(SkinningTest, ShortOutputBufferIsNotOverrun)
{
    // All four vertices are weighted, but the output buffer below has room for two.
    Bind({{"Root", {0, 1, 2, 3}, {1, 1, 1, 1}}});
    Build();
    Joint("Root")->SetTransformMatrix(Translation(0, 0, 1));
    TMeshPositionBuffers buffers;
    buffers.AddOrSetValue(Body,
                          std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, 2));
    zvtest::TLogCapture log;
    Armature->AnimateSkin(&buffers);
    // The second call is there to show that the shortfall is not logged again.
    Armature->AnimateSkin(&buffers);
    ExpectNear(buffers.Items(Body)->Vertices(1), {1, 1, 1}, "last written");
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  "TZorvaneArmature.AnimateSkin - 4 vertex records for 2 vertices in Body, the rest left out"}));
}

TEST_F(SkinningTest, ControllerIndexOutsideSixteenReadsIdentityAndRefusesWrites)
{
    Build();
    TControllerDef controller(Body);
    // Sixteen controllers are numbered 0 to 15, so 16 is the first index outside.
    controller.SetIndex(16);
    TZorvaneJoint* root = Joint("Root");
    // Reading gives the identity rather than an error, and a vertex moved by the identity stays
    // where it is.
    EXPECT_EQ(root->GetLocalBindTransform(&controller), TMatrix3D::Identity);
    EXPECT_EQ(root->GetCurrentOffsetMatrix(&controller), TMatrix3D::Identity);
    const std::vector<std::pair<std::function<void()>, std::string>> rows = {
        {[&] { root->SetLocalBindTransformMatrix(&controller, Translation(1, 0, 0)); },
         "invalid controller index to set LocalBindTransform in HAnim joint - max. 16 controllers allowed"},
        {[&] { root->SetInverseBindTransformMatrix(&controller, Translation(1, 0, 0)); },
         "invalid controller index to set InverseBindTransform in HAnim joint - max. 16 controllers allowed"},
        {[&] { root->SetCurrentOffsetMatrix(&controller, Translation(1, 0, 0)); },
         "invalid controller index to set CurrentOffsetMatrix in HAnim joint - max. 16 controllers allowed"}};
    for (const auto& [call, text] : rows)
        EXPECT_EQ(Raised(call), text);
}

TEST_F(SkinningTest, BuildsJointsFromTheRootAndNamesThem)
{
    AddJoint("Root", "Spine", Translation(0, 1, 0));
    AddJoint("Spine", "Neck", Translation(0, 1, 0));
    Build();
    ASSERT_EQ(Armature->Skeletons().size(), 1u);
    EXPECT_EQ(Armature->Skeletons()[0], Joint("Root"));
    EXPECT_EQ(Joint("Neck")->Armature(), Armature);
    // Joints() lists direct children only, so Neck is missing here, while FindJoint below reaches
    // it two levels down.
    EXPECT_EQ(Joint("Root")->Joints(), (std::vector<TZorvaneJoint*>{Joint("Spine")}));
    EXPECT_TRUE(Joint("Spine")->Skinned());
    EXPECT_TRUE(Joint("Root")->IsSkeletonRoot());
    EXPECT_FALSE(Joint("Spine")->IsSkeletonRoot());
    EXPECT_EQ(Joint("Root")->FindJoint(Def("Neck")), Joint("Neck"));
    // The armature asks for its own segment first and then for the joints from the deepest up,
    // each child before its parent.
    EXPECT_EQ(Model->Segments, (std::vector<std::string>{"Skeleton", "Neck", "Spine", "Root"}));
    // Without roots: nothing shown, white.
    auto* bare = fmx::Create<TZorvaneArmature>(Model);
    EXPECT_FALSE(bare->ShowJoints());
    EXPECT_EQ(bare->JointsRenderColor(), 0xFFFFFFFFu);
    // Set on the armature, the flag has to reach every joint, which Neck at the end of the chain
    // shows.
    Armature->SetShowJoints(true);
    EXPECT_TRUE(Joint("Neck")->ShowJoint());
}

// A skeleton root that an earlier controller made binds the later controller's mesh as well.
TEST_F(SkinningTest, SharedRootBindsEveryControllersMesh)
{
    Bind({{"Root", {0}, {1.0f}}});
    auto* head = new TMeshDef(ModelDef.get());
    head->SetId("Head");
    fmx::TVertexBuffer vertices(DefaultMeshVertexFormat, 2);
    vertices.SetVertices(0, {0, 0, 0});
    vertices.SetVertices(1, {0, 1, 0});
    head->SetVertices(&vertices);
    head->AddIndices(std::vector<std::uint32_t>{0, 1, 0}, 0, 3, 0);
    ModelDef->AddMesh(head);
    TControllerDef* second = ModelDef->AddController(std::make_unique<TControllerDef>(head));
    second->SetId("ctrl2");
    second->SetSkin(std::make_unique<TSkinDef>(second));
    TJointRefDef* reference = second->Skin()->LinkJoint(Def("Root"));
    // Only vertex 1 of the head is weighted; vertex 0 is there to show that the rest stays put.
    reference->Indices() = {1};
    reference->Weights() = {1.0f};
    second->Skin()->Skeletons().push_back(new TJointRefDef(Def("Root"), second, true));
    ArmDef->AddController(second);
    auto* headNode = dynamic_cast<TZorvaneMesh*>(CreateChildNodeFromDefinition(Model, head, false));
    Build();
    EXPECT_EQ(Armature->Skeletons().size(), 1u);
    // The order follows the controllers, not the nodes: headNode was made before Build() made
    // Mesh, yet it comes second.
    EXPECT_EQ(Armature->Meshes(), (std::vector<TZorvaneMesh*>{Mesh, headNode}));
    Joint("Root")->SetTransformMatrix(Translation(0, 0, 2));
    Armature->AnimateSkin(nullptr);
    ExpectNear(headNode->MeshData()->VertexBuffer().Vertices(1), {0, 1, 2}, "head vertex 1");
    ExpectNear(headNode->MeshData()->VertexBuffer().Vertices(0), {0, 0, 0}, "head vertex 0");
    ExpectNear(Positions()[0], {1, 0, 2}, "body vertex 0");
}

// What the armature and its joints refer to may be freed by anything else: the lists forget it
// and the next skinning neither reads it (nor the offsets it resolved before) nor fails but for
// a weight that names a joint gone, which raises the joint map's error.
struct TFreedCase {
    std::string Freed; // a joint's id, or "Body" for the skinned mesh
    // The ids still found after the free, in the order Root, Spine, Neck.
    std::vector<std::string> JointsLeft;
    std::size_t Skeletons;
    std::size_t Meshes;
    // The text that Raised() gives for the next skinning, "(nothing raised)" if it goes through.
    std::string Skinning;
};

class FreedSkinParts : public SkinningTest, public ::testing::WithParamInterface<TFreedCase> {};

TEST_P(FreedSkinParts, LeaveTheirHolders)
{
    const TFreedCase& c = GetParam();
    AddJoint("Root", "Spine", Translation(0, 1, 0));
    AddJoint("Spine", "Neck", Translation(0, 1, 0));
    Bind({{"Root", {0}, {1.0f}}, {"Spine", {1}, {1.0f}}});
    Build();
    // Skinned once, so that the armature holds the joints' offsets resolved.
    Joint("Spine")->SetTransformMatrix(Translation(0, 1, 2));
    Armature->AnimateSkin(nullptr);
    // The pointers are kept from before the free. Some dangle afterwards, so they are only
    // compared, never followed.
    std::vector<std::pair<std::string, TZorvaneJoint*>> joints;
    for (const std::string id : {"Root", "Spine", "Neck"})
        joints.emplace_back(id, Joint(id));
    TZorvaneJoint* root = Joint("Root");
    TZorvaneJoint* spine = Joint("Spine");

    if (c.Freed == "Body")
        Mesh->Free();
    else
        Joint(c.Freed)->Free();

    std::vector<std::string> left;
    for (const auto& [id, joint] : joints)
        if (TZorvaneJoint* found = Joint(id)) {
            EXPECT_EQ(found, joint) << id;
            left.push_back(id);
        }
    EXPECT_EQ(left, c.JointsLeft);
    EXPECT_EQ(Armature->Skeletons().size(), c.Skeletons);
    EXPECT_EQ(Armature->Meshes().size(), c.Meshes);
    if (c.Freed == "Spine") {
        // Root outlives Spine, so its child list can still be read and must no longer hold the
        // freed joint.
        EXPECT_TRUE(root->Joints().empty());
    }
    if (c.Freed == "Neck") {
        EXPECT_TRUE(spine->Joints().empty());
    }
    EXPECT_EQ(Raised([&] { Armature->AnimateSkin(nullptr); }), c.Skinning);
}

// Freeing a joint takes its children along: without Spine, Neck is gone too. Neck has no weights,
// so skinning goes on without it, while Spine and Root are named by weights and raise the error.
// The mesh hangs under the model and not under a joint, so it stays in the list when Root goes.
INSTANTIATE_TEST_SUITE_P(Parts, FreedSkinParts,
                         ::testing::Values(TFreedCase{"Neck", {"Root", "Spine"}, 1, 1, "(nothing raised)"},
                                           TFreedCase{"Spine", {"Root"}, 1, 1, "Item not found"},
                                           TFreedCase{"Root", {}, 0, 1, "Item not found"},
                                           TFreedCase{"Body", {"Root", "Spine", "Neck"}, 1, 0, "(nothing raised)"}),
                         [](const auto& info) { return info.param.Freed; });

TEST_F(SkinningTest, ControllerTargetMustExist)
{
    Bind({{"Root", {0}, {1.0f}}});
    // The renamed id has to turn up in the message. Build() is not used here because it would make
    // the mesh node whose absence is being tested.
    Body->SetId("Missing");
    Mesh = nullptr;
    Armature = fmx::Create<TZorvaneArmature>(Model);
    Armature->SetParent(Model);
    EXPECT_EQ(Raised([&] { Armature->LoadFromDefinition(ArmDef); }),
              "failed to link target to armature - control `Missing` not found");
    // The failed link asks the model for one dump of its tree.
    EXPECT_EQ(Model->DebugOuts, 1);
}

// Markers: a cube per shown joint; lines only from joints two levels below the root.
TEST_F(SkinningTest, JointMarkersDrawCubesAndLinesBelowTheFirstLevel)
{
    zvtest::TRecordingBackend backend;
    zvtest::TRecordingContext* context = backend.NewContext();
    AddJoint("Root", "Spine", Translation(0, 1, 0));
    AddJoint("Spine", "Neck", Translation(0, 1, 0));
    Build();
    Armature->SetShowJoints(true);
    backend.Recorded = {zvtest::TRecorded::Draws};
    // Renders one joint and returns its draws, each cut off before " size" so that only the kind
    // of draw and its counts are compared. The log is cleared first, so earlier draws do not
    // count.
    const auto draws = [&](const std::string& AId) {
        backend.Log.clear();
        Joint(AId)->RenderJoint(context);
        std::vector<std::string> counts;
        for (const std::string& entry : backend.Log)
            if (entry.rfind("draw Elements", 0) == 0)
                counts.push_back(entry.substr(0, entry.find(" size")));
        return counts;
    };
    const std::string cube = "draw Elements 1 24";
    const std::string line = "draw Elements 1 2";
    EXPECT_EQ(draws("Root"), (std::vector<std::string>{cube}));
    EXPECT_EQ(draws("Spine"), (std::vector<std::string>{cube}));
    EXPECT_EQ(draws("Neck"), (std::vector<std::string>{cube, line}));
    Joint("Neck")->SetShowJoint(false);
    EXPECT_TRUE(draws("Neck").empty());
    // On a context whose class cannot draw, a shown joint draws nothing and raises nothing.
    Joint("Neck")->SetShowJoint(true);
    backend.Valid = false;
    // Filled beforehand so that an exception, which would skip the assignment, cannot pass for an
    // empty list of draws.
    std::vector<std::string> drawn{"(raised)"};
    EXPECT_NO_THROW(drawn = draws("Neck"));
    EXPECT_TRUE(drawn.empty());
    backend.Valid = true;
}

// A bake of a joint turning 90 degrees about Z in 0.1 s (six frames): the frame the running
// animation hands the mesh draw at each frame's time holds what skinning gives there, the end
// of the run the last frame.
TEST_F(SkinningTest, BakedFramesEqualSkinningAtTheirTimes)
{
    Backend = std::make_unique<zvtest::TRecordingBackend>();
    Bind({{"Root", {0, 1, 2}, {1.0f, 1.0f, 0.5f}}});
    Model->SetDef(ModelDef.get());
    Build();
    const TQuaternion3D end = TQuaternion3D::FromAxisAngle({0, 0, 1}, 3.14159265358979f / 2);
    TAnimationDef* bend = ModelDef->AddEmptyAnimation("bend");
    auto stage = std::make_unique<TAnimationStageDef>(bend);
    stage->SetId("bend_root");
    // Ties the stage to the Root joint, which makes the turn below act on that joint.
    stage->SetReference(Def("Root"));
    TAnimationStageDef* added = bend->AddStage(std::move(stage));
    auto* turn = static_cast<TQuaternion3DInterpolatorDef*>(
        added->AddInterpolator(std::make_unique<TQuaternion3DInterpolatorDef>(added)));
    turn->SetId("bend_turn");
    turn->SetDuration(0.1f);
    turn->SetLoop(false);
    turn->AddKey(0, TQuaternion3D::Identity(), fmx::TInterpolationType::Linear);
    // Key times are fractions of the duration, so 1 stands for the end at 0.1 s.
    turn->AddKey(1, end, fmx::TInterpolationType::Linear);
    TZorvaneAnimation* animation = TZorvaneAnimation::CreateEx(Model->AnimationManager());
    animation->SetParent(Model);
    Model->AnimationManager()->AddAnimation("bend", animation);
    animation->LoadFromAnimationDef(bend);
    // Six frames over 0.1 s lie 0.02 s apart, with both ends included, so frame c belongs to the
    // time fraction c / 5.
    ASSERT_EQ(animation->FrameCount(), 6);

    TAnimationCaching baker(ModelDef.get(), {TAnimationCachingFlag::VertexPosition}, Model);
    bend->Cache(&baker);
    ASSERT_EQ(bend->BufferingState(), TAnimationBufferingState::Ready);
    // Ready frames are drawn: skinning leaves the mesh alone.
    const std::vector<TPoint3D> before = Positions();
    ASSERT_EQ(before.size(), 4u);
    // A pose far off the baked ones: if it were skinned, vertex 0 would go to (10, 9, 9), so a
    // skinning that was not skipped could not be missed.
    Joint("Root")->SetTransformMatrix(Translation(9, 9, 9));
    Armature->AnimateSkin(nullptr);
    EXPECT_EQ(std::memcmp(Positions().data(), before.data(), before.size() * sizeof(TPoint3D)), 0);

    animation->Start();
    for (int c = 0; c < 6; ++c) {
        const float t = static_cast<float>(c) / 5;
        // Sets the time by hand, so the test does not depend on a clock and hits each frame
        // exactly.
        animation->Skeleton()->ProcessAt(0, 0, t * 0.1f);
        TMeshBufferObject* frame = animation->GetCurrentCachedFrame(Body);
        ASSERT_NE(frame, nullptr) << c;
        const std::vector<std::uint8_t> bytes = zvtest::TRecordingBackend::Data(*frame, TMeshBufferComponent::Vertex);
        // Positions alone were asked for in the bake, so a frame holds four points and nothing
        // else.
        ASSERT_EQ(bytes.size(), 4 * sizeof(TPoint3D));
        const TMatrix3D turned =
            ToQuaternion(QuaternionSlerp(t, FromQuaternion(TQuaternion3D::Identity()), FromQuaternion(end)))
                .ToMatrix3D();
        // The weights from Bind() above, by vertex; vertex 3 has none and must stay at its bind
        // position in every frame.
        const std::vector<float> weights = {1, 1, 0.5f, 0};
        for (int i = 0; i < 4; ++i) {
            TPoint3D stored;
            std::memcpy(&stored, bytes.data() + i * sizeof(TPoint3D), sizeof(stored));
            const TPoint3D p = BindPosition(i);
            const float w = weights[static_cast<std::size_t>(i)];
            // In the last frame vertex 2 at (1, 2, 0) turns to (-2, 1, 0) and counts half, which
            // gives (0.5, 1, 0) + (-1, 0.5, 0) = (-0.5, 1.5, 0).
            ExpectNear(stored, p * (1 - w) + (p * turned) * w,
                       "frame " + std::to_string(c) + " vertex " + std::to_string(i));
        }
    }
    animation->Stop();
}

} // namespace
