// Look-ups by id while a model reads: the index answers what the walk of the tree answers, and
// documents that a walk per look-up would read in time growing with the square of their size
// read whole at a megabyte, in as many look-up steps per element at four times the size as at
// one.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "HostileDocuments.h"
#include "Raised.h"
#include "Zorvane.DefTypes.Model.h"

using namespace zorvane;
using zvtest::Raised;
using zvtest::THostileShape;

namespace {

// The walk FindChildById makes without an index.
TTransformDef* WalkFor(TTransformDef& ARoot, std::string_view AId)
{
    TTransformDef* found = nullptr;
    ARoot.Traverse(true, [&](TTransformDef*, std::int32_t, TTransformDef* AChild) {
        if (fmx::SameText(AChild->Id(), AId) || (AId.starts_with('#') && fmx::SameText(AChild->Id(), AId.substr(1)))) {
            found = AChild;
            return false;
        }
        return true;
    });
    return found;
}

constexpr std::size_t LargeDocument = 1 << 20;

std::unique_ptr<TModelDef> Read(const std::string& AText)
{
    auto model = std::make_unique<TModelDef>();
    const TJSONObject object = TJSONObject::Parse(AText);
    model->FromJSON(object.AsValue());
    return model;
}

} // namespace

// Random trees built as readers build them (each node joins its parent once its own children
// have), with ids from a few names in both cases and with "#"; after every join each look-up
// of the index is the walk's.
TEST(ReadIndexTest, AnswersAsTheWalkOfTheTree)
{
    const std::vector<std::string> ids = {"a", "A", "b", "#a", "#B", "c", ""};
    const std::vector<std::string> probes = {"a", "#a", "##a", "B", "#b", "c", "#C", "", "#", "d"};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        TTransformDef root(nullptr);
        // The root holds a node before the index starts: the index takes it in.
        auto* first = new TTransformDef(&root);
        first->SetId("a");
        root.AddChild(first);
        TTreeReadIndex index(&root);
        int compared = 0;
        const auto check = [&] {
            for (const std::string& probe : probes) {
                ASSERT_EQ(root.FindChildById(probe), WalkFor(root, probe)) << "seed " << seed << " id " << probe;
                ++compared;
            }
        };
        const auto build = [&](auto&& self, TTransformDef* AParent, int ADepth) -> void {
            const int count = ADepth > 4 ? 0 : static_cast<int>(random() % 4) + (ADepth == 0 ? 2 : 0);
            for (int i = 0; i < count; ++i) {
                auto node = std::make_unique<TTransformDef>(AParent);
                node->SetId(ids[random() % ids.size()]);
                self(self, node.get(), ADepth + 1);
                if (random() % 2)
                    AParent->AppendNewChild(std::move(node));
                else
                    AParent->AddChild(node.release());
                check();
            }
        };
        build(build, &root, 0);
        EXPECT_TRUE(index.Active());
        EXPECT_GT(compared, 0);
        // Taking a node out stops the index; the walk answers from then on.
        if (root.Children()->size() > 1) {
            root.RemoveChild(root.Children()->front().get());
            EXPECT_FALSE(index.Active());
            check();
        }
    }
}

// A node joined elsewhere than after the last one stops the index rather than answering wrong.
TEST(ReadIndexTest, StopsAtAJoinOutOfOrder)
{
    TTransformDef root(nullptr);
    auto* early = new TTransformDef(&root);
    early->SetId("early");
    root.AddChild(early);
    auto* late = new TTransformDef(&root);
    late->SetId("late");
    root.AddChild(late);
    TTreeReadIndex index(&root);
    auto* wheel = new TTransformDef(early);
    wheel->SetId("Wheel");
    early->AddChild(wheel);
    EXPECT_FALSE(index.Active());
    EXPECT_EQ(root.FindChildById("#wheel"), wheel);
}

// Each shape at 1 MB (children, each a mesh definition, at 512 KB): a count of what it holds shows it was read whole; the stages' duplicate
// check and the segments' look-ups answer as a walk of the tree would.
TEST(ReadIndexTest, ReadsManyStages)
{
    std::size_t count = 0;
    std::string text = zvtest::HostileModelJSON(THostileShape::Stages, LargeDocument, &count);
    const std::unique_ptr<TModelDef> model = Read(text);
    ASSERT_EQ(model->Animations()->size(), 1u);
    const TAnimationDef& animation = *model->Animations()->front();
    ASSERT_EQ(animation.Stages().size(), count);
    EXPECT_EQ(animation.Stages().back()->Reference(), model->FindChildById("N"));
    // The same with the first stage's id once more at the end: the read fails on the duplicate.
    text.insert(text.size() - 4, R"(,{"Id":"0","Reference":"N"})");
    EXPECT_EQ(Raised([&] { Read(text); }), "TAnimationDef: Stage with id 0 already exists");
}

TEST(ReadIndexTest, ReadsManySegments)
{
    std::size_t count = 0;
    const std::unique_ptr<TModelDef> model =
        Read(zvtest::HostileModelJSON(THostileShape::Segments, LargeDocument, &count));
    ASSERT_EQ(model->Children()->size(), count);
    const auto* last = dynamic_cast<const TSegmentDef*>(model->Children()->back().get());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->ReferenceId(), "missing");
    EXPECT_EQ(last->Reference(), nullptr);
}

TEST(ReadIndexTest, ReadsManyChildren)
{
    std::size_t count = 0;
    const std::unique_ptr<TModelDef> model =
        Read(zvtest::HostileModelJSON(THostileShape::Children, LargeDocument / 2, &count));
    EXPECT_EQ(model->Children()->size(), count);
}

// The steps the look-ups and duplicate checks take per element of each shape, at two sizes:
// reading that grows linearly takes as many per element at four times the size (a walk of the
// tree per segment, or a search of the list per child or stage, takes four times as many).
TEST(ReadIndexTest, StepsPerElementDoNotGrowWithTheDocument)
{
    for (const THostileShape shape : {THostileShape::Stages, THostileShape::Segments, THostileShape::Children}) {
        double perElement[2] = {};
        for (int i = 0; i < 2; ++i) {
            std::size_t count = 0;
            const std::string text = zvtest::HostileModelJSON(shape, (std::size_t(16) << 10) << (2 * i), &count);
            const std::uint64_t before = LookupSteps();
            Read(text);
            perElement[i] = static_cast<double>(LookupSteps() - before) / static_cast<double>(count);
        }
        EXPECT_GT(perElement[0], 0) << zvtest::HostileShapeName(shape) << ": no step counted";
        EXPECT_LT(perElement[1], 1.25 * perElement[0])
            << zvtest::HostileShapeName(shape) << ": " << perElement[0] << " then " << perElement[1] << " per element";
    }
}

// References resolve against nodes read before, the later of two matches winning, through the
// model's own look-ups as well: a segment, a stage, a controller's target and a camera's owner.
TEST(ReadIndexTest, ModelReferencesResolveAsBefore)
{
    const std::unique_ptr<TModelDef> model = Read(R"({"Children":[
        {"Type":"Zorvane.DefTypes.TTransformDef","Id":"Left","Children":[
            {"Type":"Zorvane.DefTypes.TTransformDef","Id":"Wheel"}]},
        {"Type":"Zorvane.DefTypes.TSegmentDef","Id":"S1","Reference":"#WHEEL"},
        {"Type":"Zorvane.DefTypes.TTransformDef","Id":"Right","Children":[
            {"Type":"Zorvane.DefTypes.TTransformDef","Id":"wheel"}]},
        {"Type":"Zorvane.DefTypes.TSegmentDef","Id":"S2","Reference":"Wheel"},
        {"Type":"Zorvane.DefTypes.TSegmentDef","Id":"S3","Reference":"Later"},
        {"Type":"Zorvane.DefTypes.TTransformDef","Id":"Later"}],
      "Cameras":[{"Id":"Cam","Owner":"right"}],
      "Controllers":[{"Id":"Skin","Target":"#later"}],
      "Armatures":[{"Id":"Rig","Controllers":["#SKIN","skin"]}],
      "Animations":[{"Id":"Walk","Stages":[{"Id":"s","Reference":"#Right"}]}]})");
    const TTransformDefList& children = *model->Children();
    const TTransformDef* left = children[0].get();
    const TTransformDef* right = children[2].get();
    EXPECT_EQ(dynamic_cast<const TSegmentDef&>(*children[1]).Reference(), left->Children()->front().get());
    EXPECT_EQ(dynamic_cast<const TSegmentDef&>(*children[3]).Reference(), right->Children()->front().get());
    EXPECT_EQ(dynamic_cast<const TSegmentDef&>(*children[4]).Reference(), nullptr);
    EXPECT_EQ(model->GetCamera(0)->GetOwnerRef(), right);
    EXPECT_EQ(model->Controllers()->front()->Target(), children[5].get());
    EXPECT_EQ(model->Armatures()->front()->Controllers().size(), 1u);
    EXPECT_EQ(model->Animations()->front()->Stages().front()->Reference(), right);
}
