/*
 * Checks the skeleton side of the definitions: joint trees, references to joints, the bind poses
 * of a skin, and armatures written to and read from JSON. Most tests start from TSkeleton, which
 * builds one six-joint tree through AddJoint, and then compare pointers, ids, matrices or JSON
 * text. Raised runs a callable and gives back the message of what it threw, while TLogCapture
 * collects log lines for cases that log instead of throwing. Joints are passed on as unique_ptr,
 * so the raw pointers kept by the tests live only as long as the armature that holds the tree.
 */
#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

#include "FakeModel.h"
#include "LogCapture.h"
#include "Raised.h"
#include "Zorvane.DefTypes.Joints.h"
#include "Zorvane.DefTypes.Skins.h"

using namespace zorvane;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using zvtest::Raised;
using zvtest::TFakeModel;

namespace {

// Ownership goes to the parent. The result is what the parent's AddJoint returns: the joint, or
// null when the parent already has a child with that id, so a caller that may repeat an id must
// not use the result unchecked.
TJointDef* AddJoint(TArmatureDef& armature, TJointDef* parent, const std::string& id)
{
    // Made for the armature first, which counts it at once; the id must be set before the
    // hand-over, because the parent compares it with those of its children.
    auto joint = std::make_unique<TJointDef>(&armature);
    joint->SetId(id);
    joint->SetParent(parent);
    return parent->AddJoint(std::move(joint));
}

// Hips -> Spine -> (Neck, X, Arm), Hips -> X: two joints with the id X at different depths.
struct TSkeleton {
    // The order of the calls matters: it fixes the armature indices (Hips 1, Spine 2, Neck 3) and
    // the order in which a search meets the two joints called X.
    explicit TSkeleton(TCustomDef* model = nullptr) : Armature(model)
    {
        auto root = std::make_unique<TJointDef>(&Armature);
        root->SetId("Hips");
        // Taken before the move, after which root is empty.
        Hips = root.get();
        Armature.SetRoot(std::move(root));
        Spine = AddJoint(Armature, Hips, "Spine");
        Neck = AddJoint(Armature, Spine, "Neck");
        DeepX = AddJoint(Armature, Spine, "X");
        AddJoint(Armature, Spine, "Arm");
        NearX = AddJoint(Armature, Hips, "X");
    }
    // Holds the whole tree; the pointers below are only views into it.
    TArmatureDef Armature;
    TJointDef* Hips;
    TJointDef* Spine;
    TJointDef* Neck;
    TJointDef* DeepX;
    TJointDef* NearX;
};

// Ids of the direct children in the order they were added, not sorted. Joints() is null for a
// joint that has no child container, which gives an empty list here.
std::vector<std::string> ChildIds(const TJointDef& joint)
{
    std::vector<std::string> ids;
    if (joint.Joints())
        for (const auto& [id, child] : *joint.Joints())
            ids.push_back(id);
    return ids;
}

} // namespace

TEST(SkeletonDefinitionsTest, JointsAreCountedAndSearchedDepthFirst)
{
    TSkeleton s;
    EXPECT_EQ(s.Hips->ArmatureIndex(), 1);
    EXPECT_EQ(s.Spine->ArmatureIndex(), 2);
    EXPECT_EQ(s.Neck->ArmatureIndex(), 3);
    // Descendants at every depth, without the joint itself: Spine, Neck, X, Arm and the second X.
    EXPECT_EQ(s.Hips->JointsCount(), 5);
    EXPECT_EQ(s.Spine->Armature(), &s.Armature);

    // Each child is compared before its own subtree, and the subtree before the next child.
    EXPECT_EQ(s.Hips->FindJointById("X"), s.DeepX);
    // A joint's search covers only what lies below it, so it does not find itself; the armature's
    // search further down includes the root.
    EXPECT_EQ(s.Hips->FindJointById("Hips"), nullptr);
    // Ids are compared with case here, unlike the controller ids of an armature.
    EXPECT_EQ(s.Hips->FindJointById("neck"), nullptr);
    EXPECT_EQ(s.Armature.FindJointById("Hips"), s.Hips);
    EXPECT_EQ(s.Armature.FindJointById("Neck"), s.Neck);

    // A second child with a taken id is freed (the sanitizer watches); the first stays.
    EXPECT_EQ(AddJoint(s.Armature, s.Hips, "Spine"), nullptr);
    EXPECT_EQ(ChildIds(*s.Hips), (std::vector<std::string>{"Spine", "X"}));
    EXPECT_EQ(s.Hips->FindJointById("Spine"), s.Spine);
    // The tree still holds six joints, but the refused one was counted too, so this number can
    // exceed the size of the tree.
    EXPECT_EQ(s.Armature.JointsCount(), 7);
}

TEST(SkeletonDefinitionsTest, GlobalTransformationAppliesTheJointBeforeItsParents)
{
    TSkeleton s;
    // A point is multiplied from the left, so the neck's own matrix has to come first in the
    // product and the root's last.
    s.Hips->SetTransform(TMatrix3D::CreateRotationZ(std::numbers::pi_v<float> / 2));
    s.Spine->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
    s.Neck->SetTransform(TMatrix3D::CreateTranslation({0, 0, 2}));
    // The neck's origin: moved along Z, then along X, then the X axis turned onto Y.
    const TPoint3D origin = TPoint3D(0, 0, 0) * s.Neck->EvaluateGlobalTransformation();
    // Traced: (0, 0, 0) becomes (0, 0, 2), then (1, 0, 2), then (0, 1, 2). With the product
    // reversed the result would be (1, 0, 2). The tolerance is for the float quarter turn, whose
    // cosine is not exactly zero.
    EXPECT_NEAR(origin.X, 0, 1e-6);
    EXPECT_NEAR(origin.Y, 1, 1e-6);
    EXPECT_NEAR(origin.Z, 2, 1e-6);
    // A reference needs no controller for this; it gives the matrix of its joint.
    TJointRefDef ref(s.Neck, nullptr, false);
    EXPECT_EQ(ref.EvaluateGlobalTransformation(), s.Neck->EvaluateGlobalTransformation());
}

TEST(SkeletonDefinitionsTest, JointReferenceJSON)
{
    TSkeleton s;
    TControllerDef controller(nullptr);
    controller.SetId("Body");
    TJointRefDef ref(s.Spine, &controller, false);
    ref.Weights() = {0.5f, 0.25f};
    ref.Indices() = {3, 7};
    // No id was set on the reference, so it answers with the id of its joint.
    EXPECT_EQ(ref.Id(), "Spine");
    // -1 means that no skin has linked it.
    EXPECT_EQ(ref.LinkIndex(), -1);

    const TJSONObject json = ref.ToJSON();
    const TJSONValue value = json.AsValue();
    EXPECT_EQ(value.Get("Joint").GetString(), "Spine");
    EXPECT_EQ(value.Get("Controller").GetString(), "Body");
    // Lists are written as one text with spaces between the numbers, weights with seven decimals.
    // 0.5 and 0.25 are exact in binary, so the comparison after reading can be exact.
    EXPECT_EQ(value.Get("Weights").GetString(), "0.5000000 0.2500000");
    EXPECT_EQ(value.Get("Indices").GetString(), "3 7");
    EXPECT_TRUE(value.Get("InvBindMatAvail").IsFalse());

    // Read without a model there is nowhere to look the joint up, yet id, weights and indices
    // still come from the text.
    TJointRefDef copy(nullptr, nullptr, false);
    copy.FromJSON(nullptr, value);
    EXPECT_EQ(copy.Id(), "Spine");
    EXPECT_EQ(copy.Weights(), ref.Weights());
    EXPECT_EQ(copy.Indices(), ref.Indices());

    // A matrix without "InvBindMatAvail" is kept but not taken as given.
    TJointRefDef bound(nullptr, nullptr, false);
    bound.FromJSON(nullptr, TJSONObject::Parse(R"({"InvBindMatrix":"2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1"})").AsValue());
    EXPECT_EQ(bound.InvBindMatrix(), TMatrix3D::CreateScaling({2, 2, 2}));
    EXPECT_FALSE(bound.IsInvBindMatrixAvailable());

    // Every user reads weights and indices as pairs.
    TJointRefDef uneven(nullptr, nullptr, false);
    // The lengths are compared while reading, so a reference with one weight for two indices is
    // refused instead of being paired up wrongly later.
    EXPECT_EQ(Raised([&] {
                  uneven.FromJSON(nullptr,
                                  TJSONObject::Parse(R"({"Id":"J","Weights":"0.5","Indices":"1 2"})").AsValue());
              }),
              "joint reference J holds 1 weights for 2 vertex indices");
}

TEST(SkeletonDefinitionsTest, BindPosesAndSkeletonRoots)
{
    TSkeleton s;
    TControllerDef controller(nullptr);
    controller.SetSkin(std::make_unique<TSkinDef>(&controller));
    TSkinDef& skin = *controller.Skin();
    TJointRefDef* hips = skin.LinkJoint(s.Hips);
    TJointRefDef* spine = skin.LinkJoint(s.Spine);
    // Linking is idempotent per joint: the second call returns the first reference and adds
    // nothing.
    EXPECT_EQ(skin.LinkJoint(s.Hips), hips);
    // The index is the zero-based position in the skin's linked joints, and the same position
    // selects the bind pose.
    EXPECT_EQ(spine->LinkIndex(), 1);
    EXPECT_EQ(spine->Controller(), &controller);
    const TMatrix3D pose = TMatrix3D::CreateTranslation({1, 2, 3});
    // One pose for two linked joints on purpose: Hips at 0 has one, Spine at 1 has none.
    skin.BindPoses() = {pose};

    zvtest::TLogCapture log;
    hips->ApplyBindPose(&skin);
    EXPECT_EQ(hips->InvBindMatrix(), pose);
    EXPECT_TRUE(hips->InvBindMatAvail());
    spine->ApplyBindPose(&skin); // no pose at its position: unchanged
    EXPECT_EQ(spine->InvBindMatrix(), TMatrix3D::Identity);
    EXPECT_FALSE(spine->InvBindMatAvail());
    // Names the controller but was never linked, so it has no position in the list. That is logged
    // and its matrix stays; the spine's missing pose above leaves no line in the log.
    TJointRefDef stranger(s.Neck, &controller, false);
    stranger.SetInvBindMatrix(pose);
    stranger.ApplyBindPose(&skin);
    EXPECT_EQ(stranger.InvBindMatrix(), pose);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"failed to apply bind pose - joint Neck in linked list not found"}));
    // Without a skin the reference falls back to the identity and no longer counts its matrix as
    // available.
    hips->ApplyBindPose(nullptr);
    EXPECT_EQ(hips->InvBindMatrix(), TMatrix3D::Identity);
    EXPECT_FALSE(hips->InvBindMatAvail());

    EXPECT_EQ(Raised([&] { hips->IsSkeletonRoot(nullptr); }), "armature parameter expected - parameter is empty");
    // No skeletons are listed yet, which is a plain no, whereas a null skin is an error.
    EXPECT_FALSE(hips->IsSkeletonRoot(&skin));
    skin.Skeletons().push_back(new TJointRefDef(s.Hips, &controller, true)); // the skin frees it
    // The listed skeleton is a different reference object for the same joint, so the match does
    // not depend on the reference's address.
    EXPECT_TRUE(hips->IsSkeletonRoot(&skin));

    // Each joint's matrix under the inverse of its pose, then the given transform; a joint
    // without a pose has no such matrix.
    std::vector<TMatrix3D> transforms(2);
    EXPECT_EQ(Raised([&] { skin.GetSkeletonJointTransformations(transforms, TMatrix3D::Identity); }),
              "TSkinDef.GetSkeletonJointTransformations - 1 bind poses for 2 linked joints");
    skin.BindPoses().push_back(TMatrix3D::CreateScaling({2, 2, 2}));
    s.Spine->SetTransform(TMatrix3D::CreateScaling({2, 2, 2}));
    const TMatrix3D move = TMatrix3D::CreateTranslation({0, 5, 0});
    skin.GetSkeletonJointTransformations(transforms, move);
    // The origin under the inverse of the pose is (-1, -2, -3); Hips has no transform of its own,
    // and the move adds 5 to Y.
    EXPECT_EQ(TPoint3D(0, 0, 0) * transforms[0], TPoint3D(-1, 3, -3));
    // The inverse pose halves (1, 0, 0) to (0.5, 0, 0), the spine's scaling doubles it again, and
    // the move lifts it to Y 5.
    EXPECT_EQ(TPoint3D(1, 0, 0) * transforms[1], TPoint3D(1, 5, 0));
    std::vector<TMatrix3D> tooFew(1);
    // The caller provides the room, and a vector shorter than the linked joints is refused.
    EXPECT_EQ(Raised([&] { skin.GetSkeletonJointTransformations(tooFew, move); }),
              "TSkinDef.GetSkeletonJointTransformations - room for 1 of 2 linked joints");

    // A reference of the class asked for, linked like the others; a joint linked already keeps
    // its reference, whatever class is asked for.
    struct TTaggedJointRefDef : TJointRefDef {
        using TJointRefDef::TJointRefDef;
    };
    TJointRefDef* neck = skin.LinkJoint<TTaggedJointRefDef>(s.Neck);
    EXPECT_NE(dynamic_cast<TTaggedJointRefDef*>(neck), nullptr);
    EXPECT_EQ(neck->LinkIndex(), 2);
    EXPECT_EQ(neck->Controller(), &controller);
    EXPECT_FALSE(neck->IsStandalone());
    // Hips was linked as a plain reference, so the class asked for is not what comes back; a
    // caller that needs the derived class has to check.
    EXPECT_EQ(skin.LinkJoint<TTaggedJointRefDef>(s.Hips), hips);
    EXPECT_EQ(skin.LinkedJoints().size(), 3u);
}

TEST(SkeletonDefinitionsTest, ArmatureJSONWithRootAndLateControllers)
{
    TFakeModel model;
    TControllerDef body(nullptr), head(nullptr);
    body.SetId("Body");
    head.SetId("Head");
    // Controllers are looked up by id in the model, so both must be listed here before the late
    // pass below.
    model.Controllers = {&body, &head};
    TSkeleton s(&model);
    s.Armature.SetId("Rig");
    s.Armature.AddController(&body);
    // A repeated controller is not added again, as the written list shows.
    s.Armature.AddController(&body);
    s.Armature.AddController(&head);
    EXPECT_EQ(s.Armature.GetModel(), &model);
    // Neither controller has a target, so null matches both and the first one added wins.
    EXPECT_EQ(s.Armature.FindControllerByTransform(nullptr), &body);

    const TJSONObject json = s.Armature.ToJSON();
    EXPECT_EQ(WriteJSON(json.AsValue().Get("Controllers")), R"(["Body","Head"])");
    EXPECT_TRUE(json.AsValue().Get("Root").Get("Parent").IsNull());

    TArmatureDef copy(&model);
    copy.FromJSON(&model, json.AsValue());
    ASSERT_NE(copy.Root(), nullptr);
    EXPECT_EQ(copy.Id(), "Rig");
    // The count starts afresh in the copy: six joints, none of them refused.
    EXPECT_EQ(copy.JointsCount(), 6);
    const TJointDef* spine = copy.FindJointById("Spine");
    ASSERT_NE(spine, nullptr);
    // Parent and armature pointers lead into the copy, not back to the source.
    EXPECT_EQ(spine->Parent(), copy.Root());
    EXPECT_EQ(spine->Armature(), &copy);
    EXPECT_EQ(spine->ArmatureIndex(), 2);
    EXPECT_EQ(ChildIds(*spine), (std::vector<std::string>{"Neck", "X", "Arm"}));
    // Only the roots are compared, since the copy has no controllers yet and the full texts would
    // differ.
    EXPECT_EQ(WriteJSON(copy.ToJSON().AsValue().Get("Root")), WriteJSON(json.AsValue().Get("Root")));

    // Controllers come in the late pass, once each; ids that are no text are passed over.
    EXPECT_TRUE(copy.Controllers().empty());
    const TJSONObject late = TJSONObject::Parse(R"({"Controllers":["Body","#body",true,"HEAD"]})");
    copy.LateResolveFromJSON(&model, late.AsValue());
    // "#body" and "HEAD" show that a leading # is dropped and case is ignored; "#body" then names
    // a controller already present.
    EXPECT_EQ(copy.Controllers(), (std::vector<TControllerDef*>{&body, &head}));
    // An id that is text but unknown raises, unlike an entry of another kind.
    EXPECT_EQ(
        Raised([&] { copy.LateResolveFromJSON(&model, TJSONObject::Parse(R"({"Controllers":["Tail"]})").AsValue()); }),
        R"(controller with id "Tail" not found)");

    // A new armature has no root and reads one back as none.
    TArmatureDef empty(&model);
    EXPECT_EQ(empty.Id(), "default");
    const TJSONObject none = empty.ToJSON();
    EXPECT_TRUE(none.AsValue().Get("Root").IsNull());
    TArmatureDef emptyCopy(&model);
    emptyCopy.FromJSON(&model, none.AsValue());
    EXPECT_EQ(emptyCopy.Root(), nullptr);

    // Its model is its owner, which must be one.
    TTransformDef node(nullptr);
    TArmatureDef misplaced(&node);
    // The constructor accepts the wrong owner; only asking for the model raises.
    EXPECT_EQ(Raised<fmx::EInvalidCast>([&] { misplaced.GetModel(); }), "Invalid class typecast");
}

TEST(SkeletonDefinitionsTest, SkeletonNodesUnderChildrenRegisterNowhere)
{
    TFakeModel model;
    TTransformDef root(nullptr);
    // "Type" selects the class of each child, and the transform owns what is made.
    root.FromJSON(&model, TJSONObject::Parse(R"({"Children":[
        {"Type":"Zorvane.DefTypes.TArmatureDef","Id":"rig","Root":{"Id":"r","Joints":[{"Id":"c"}]}},
        {"Type":"Zorvane.DefTypes.TJointDef","Id":"j","Joints":[{"Id":"k"}]},
        {"Type":"Zorvane.DefTypes.TSkinDef","Id":"s"}]})")
                              .AsValue());
    ASSERT_EQ(root.Children()->size(), 3u);
    const auto* armature = dynamic_cast<const TArmatureDef*>((*root.Children())[0].get());
    ASSERT_NE(armature, nullptr);
    EXPECT_TRUE(armature->Controllers().empty());
    // The armature still reads its own tree and numbers it: r is 1, c is 2.
    EXPECT_EQ(armature->FindJointById("c")->ArmatureIndex(), 2);

    // A joint read as a plain node: no armature counts it and its "Joints" are not read.
    const auto* joint = dynamic_cast<const TJointDef*>((*root.Children())[1].get());
    ASSERT_NE(joint, nullptr);
    // Counted joints start at 1, so 0 marks one that belongs to no armature.
    EXPECT_EQ(joint->ArmatureIndex(), 0);
    EXPECT_EQ(joint->Armature(), nullptr);
    EXPECT_EQ(joint->Joints(), nullptr);

    const auto* skin = dynamic_cast<const TSkinDef*>((*root.Children())[2].get());
    ASSERT_NE(skin, nullptr);
    // The owner is a transform and not a controller, which gives null here instead of an error.
    EXPECT_EQ(skin->Controller(), nullptr);
    EXPECT_TRUE(skin->LinkedJoints().empty());
}
