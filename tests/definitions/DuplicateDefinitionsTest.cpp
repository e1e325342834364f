// Definitions a read frees while something of theirs waits for the late pass: the late-resolve
// list forgets what is freed, and a model document holding any kind of definition twice, with
// any kind of reference reaching below the copies, reads as its kind says (the second joint of
// an id dropped with all below it, a second material or stage refused, anything else kept),
// with nothing left pointing into freed memory (the sanitizers watch).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DuplicateDocuments.h"
#include "Raised.h"
#include "Zorvane.DefTypes.Model.h"

using namespace zorvane;
using zvtest::TDuplicateCase;
using zvtest::TDuplicateOutcome;

namespace {

// Notes each late reading it is offered, with the "Id" of the object it is offered with, and
// runs what the test asks of it then.
class TProbeDef : public TCustomDef {
public:
    TProbeDef(std::string_view AId, std::vector<std::string>& ALog) : FLog(ALog) { SetId(AId); }
    bool LateResolveFromJSON(IDefinitionModel* /*AModel*/, TJSONValue AValue) override
    {
        FLog.push_back(Id() + ":" + ReadJSONString(AValue, "Id", ""));
        if (OnPass)
            OnPass();
        return true;
    }
    std::function<void()> OnPass;

private:
    std::vector<std::string>& FLog;
};

TEST(LateResolveList, ADefinitionFreedBeforeThePassIsNotOfferedIt)
{
    const TJSONObject first = TJSONObject::Parse(R"({"Id":"1"})"), second = TJSONObject::Parse(R"({"Id":"2"})");
    std::vector<std::string> log;
    auto a = std::make_unique<TProbeDef>("a", log), b = std::make_unique<TProbeDef>("b", log),
         c = std::make_unique<TProbeDef>("c", log);
    TLateResolveList list;
    list.Add(a.get(), first.AsValue());
    list.Add(b.get(), first.AsValue());
    list.Add(c.get(), first.AsValue());
    list.Add(a.get(), second.AsValue()); // once, in its first place, with the later object
    list.Add(nullptr, first.AsValue());
    EXPECT_EQ(list.Count(), 3u);
    b.reset();
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_FALSE(list.Contains(nullptr));
    list.Run(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a:2", "c:1"}));
    EXPECT_EQ(list.Count(), 0u);
}

TEST(LateResolveList, ThePassPassesOverWhatItFreesAndRunsNothingEnteredDuringIt)
{
    const TJSONObject object = TJSONObject::Parse(R"({"Id":"1"})");
    std::vector<std::string> log;
    auto a = std::make_unique<TProbeDef>("a", log), b = std::make_unique<TProbeDef>("b", log),
         c = std::make_unique<TProbeDef>("c", log), late = std::make_unique<TProbeDef>("late", log);
    TLateResolveList list;
    a->OnPass = [&] {
        c.reset();
        list.Add(late.get(), object.AsValue());
    };
    for (TProbeDef* def : {a.get(), b.get(), c.get()})
        list.Add(def, object.AsValue());
    list.Run(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:1"}));
    EXPECT_FALSE(list.Contains(late.get()));
    // Ended, the pass lets the list take entries again.
    list.Add(late.get(), object.AsValue());
    EXPECT_TRUE(list.Contains(late.get()));
}

TEST(LateResolveList, EveryListAliveOnTheThreadForgetsAFreedDefinition)
{
    const TJSONObject object = TJSONObject::Parse(R"({"Id":"1"})");
    std::vector<std::string> log;
    auto shared = std::make_unique<TProbeDef>("shared", log), kept = std::make_unique<TProbeDef>("kept", log);
    TLateResolveList outer;
    outer.Add(shared.get(), object.AsValue());
    {
        TLateResolveList inner;
        inner.Add(shared.get(), object.AsValue());
        inner.Add(kept.get(), object.AsValue());
        shared.reset();
        EXPECT_EQ(inner.Count(), 1u);
        EXPECT_EQ(outer.Count(), 0u);
        outer.Add(kept.get(), object.AsValue());
    }
    // The inner list ended before the outer one: the outer one still hears of what is freed.
    kept.reset();
    EXPECT_EQ(outer.Count(), 0u);
    outer.Run(nullptr);
    EXPECT_TRUE(log.empty());
}

std::string Text(const TModelDef& AModel)
{
    return WriteJSON(AModel.ToJSON().AsValue());
}

class DuplicateDefinitionsTest : public ::testing::TestWithParam<TDuplicateCase> {};

// Read from the document's text, written back and read again: the same text.
TEST_P(DuplicateDefinitionsTest, ReadAsTheirKindSays)
{
    const TDuplicateCase& row = GetParam();
    const std::string document = zvtest::DuplicateModelJSON(row);
    const TJSONTree tree = ParseJSON(document);
    TModelDef model;
    if (zvtest::DuplicateOutcome(row.Kind) == TDuplicateOutcome::Refuses) {
        EXPECT_EQ(zvtest::Raised([&] { model.FromJSON(tree.Root()); }), zvtest::DuplicateRefusal(row.Kind));
        return;
    }
    model.FromJSON(tree.Root());
    const std::string written = Text(model);
    const std::size_t dropped = zvtest::DuplicateOutcome(row.Kind) == TDuplicateOutcome::DropsTheSecond ? 1 : 0;
    EXPECT_EQ(zvtest::CountDuplicateIds(written, row.Kind), zvtest::CountDuplicateIds(document, row.Kind) - dropped)
        << written;
    TModelDef again;
    again.FromJSON(ParseJSON(written).Root());
    EXPECT_EQ(Text(again), written);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DuplicateDefinitionsTest, ::testing::ValuesIn(zvtest::DuplicateCases()),
                         [](const ::testing::TestParamInfo<TDuplicateCase>& AInfo) {
                             return zvtest::DuplicateCaseName(AInfo.param);
                         });

// The table walks every kind of duplicate, each with the references that can reach below it.
TEST(DuplicateDefinitions, TheTableHoldsEveryKindAndEveryReference)
{
    std::vector<int> kinds(static_cast<int>(zvtest::TDuplicateKind::Behaviour) + 1),
        lates(static_cast<int>(zvtest::TLateKind::AnimationTarget) + 1);
    for (const TDuplicateCase& row : zvtest::DuplicateCases()) {
        ++kinds[static_cast<std::size_t>(row.Kind)];
        ++lates[static_cast<std::size_t>(row.Late)];
    }
    for (const int count : kinds)
        EXPECT_GE(count, 2);
    for (const int count : lates)
        EXPECT_GE(count, 2);
    EXPECT_EQ(zvtest::DuplicateCases().size(), 68u);
}

// The file the z3d fuzz target found, read as definition JSON: the second "Knee" goes with the
// mesh below it, whose material reference waited for the late pass.
TEST(DuplicateDefinitions, TheSecondJointOfAnIdGoesWithWhatWaitedBelowIt)
{
    TModelDef model;
    model.FromJSON(ParseJSON(zvtest::DuplicateJointReproducerJSON).Root());
    ASSERT_NE(model.FindArmatureById("Rig"), nullptr);
    const TJointDef* hip = model.FindArmatureById("Rig")->Root();
    ASSERT_NE(hip, nullptr);
    ASSERT_NE(hip->Joints(), nullptr);
    EXPECT_EQ(hip->Joints()->Count(), 1u);
    const TJointDef* knee = model.FindJointById("Knee");
    ASSERT_NE(knee, nullptr);
    EXPECT_EQ(knee->Children(), nullptr);
}

} // namespace
