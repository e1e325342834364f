/*
 * Builds small trees of transform definitions and checks how they own, find, walk, read and write
 * their nodes. Two relations run through the tests: the child list, which holds and frees the
 * nodes, and the owner pointer, which leads upwards to the model and to the matrices that make up
 * an absolute transformation. The two can be set apart from each other, which is how the loop
 * tests build owner chains without any child list. Reading takes a model to resolve ids against,
 * so a node has to be in the model's tree before another one can refer to it. Round trips compare
 * whole JSON texts, and a table of malformed texts closes the file.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeModel.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Fmx.Classes.h"
#include "Fmx.Context3D.h"
#include "Zorvane.DefTypes.Transform.h"
#include "Zorvane.DefTypes.Utils.h"

using namespace zorvane;
using zvtest::TFakeModel;

namespace {

// Makes the parent both the owner and the holder of the new node. The returned pointer is
// borrowed: it is valid while the node stays in the parent's child list, which frees it.
TTransformDef* AddNode(TTransformDef* parent, const std::string& id)
{
    auto* node = new TTransformDef(parent);
    node->SetId(id);
    parent->AddChild(node);
    return node;
}

// Ids in the order the callback sees them.
std::vector<std::string> Visit(TTransformDef& root, bool deep, const std::string& stopAt = "")
{
    std::vector<std::string> ids;
    // The id is stored before the comparison, so the node that stops the walk is still in the
    // result. Returning false is what ends the loop over the current siblings.
    root.Traverse(deep, [&](TTransformDef*, std::int32_t, TTransformDef* child) {
        ids.push_back(child->Id());
        return child->Id() != stopAt;
    });
    return ids;
}

} // namespace

TEST(TransformTreeTest, NewNodeWritesOwnerPropertiesAndIdentity)
{
    TTransformDef node(nullptr);
    // "Properties" is written even when empty, while "Children" is missing because no child has
    // been added yet. The matrix is sixteen numbers, row after row.
    EXPECT_EQ(WriteJSON(node.ToJSON().AsValue()),
              R"({"Type":"Zorvane.DefTypes.TTransformDef","Id":"","Owner":null,"Properties":[],)"
              R"("Transform":"1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 )"
              R"(0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000"})");
}

TEST(TransformTreeTest, ChildListOwnsItsNodes)
{
    TTransformDef root(nullptr);
    auto* child = new TTransformDef(&root);
    EXPECT_EQ(root.AddChild(child), 0);
    // AddChild returns the index of the new child, or -1 when the list already holds it. A second
    // entry for the same node would free it twice.
    EXPECT_EQ(root.AddChild(child), -1);
    ASSERT_EQ(root.Children()->size(), 1u);

    AddNode(&root, "b");
    // Extraction hands the node to the caller, so the unique_ptr frees it from here on. The second
    // attempt finds nothing and returns null.
    std::unique_ptr<TTransformDef> extracted = root.ExtractChild(child);
    EXPECT_EQ(extracted.get(), child);
    EXPECT_EQ(root.ExtractChild(child), nullptr);
    // After the extraction the front of the list is "b", and removing it also destroys it, so no
    // pointer to it may be used afterwards.
    root.RemoveChild(root.Children()->front().get()); // freed here (the sanitizer watches)
    EXPECT_TRUE(root.Children()->empty());

    // A cleared list stays and is still written.
    AddNode(&root, "c");
    root.ClearChildren();
    EXPECT_NE(WriteJSON(root.ToJSON().AsValue()).find(R"("Children":[])"), std::string::npos);
}

TEST(TransformTreeTest, TraverseIsDepthFirstAndStopsOneLevel)
{
    TTransformDef root(nullptr);
    TTransformDef* a = AddNode(&root, "a");
    AddNode(a, "a1");
    AddNode(a, "a2");
    AddNode(&root, "b");
    AddNode(&root, "c");
    EXPECT_EQ(Visit(root, true), (std::vector<std::string>{"a", "a1", "a2", "b", "c"}));
    EXPECT_EQ(Visit(root, false), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Visit(root, false, "b"), (std::vector<std::string>{"a", "b"}));
    // A stop inside a's children ends a's loop only.
    EXPECT_EQ(Visit(root, true, "a1"), (std::vector<std::string>{"a", "a1", "b", "c"}));
}

TEST(TransformTreeTest, FindChildByIdIgnoresCaseAcceptsHashAndTakesTheLastMatch)
{
    TTransformDef root(nullptr);
    // The root shares its id with a node further down. Finding that lower node shows that the root
    // itself is left out of the search.
    root.SetId("Wheel");
    TTransformDef* car = AddNode(&root, "Car");
    TTransformDef* wheel = AddNode(car, "Wheel");
    // The two nodes named "A" lie at the same depth under different parents. The search goes on
    // after the one under P, and the one under Q replaces it as the result.
    TTransformDef* first = AddNode(AddNode(&root, "P"), "A");
    TTransformDef* second = AddNode(AddNode(&root, "Q"), "A");
    // A leading "#" is dropped before the ids are compared.
    EXPECT_EQ(root.FindChildById("#Wheel"), wheel);
    EXPECT_EQ(root.FindChildById("wheel"), wheel);
    EXPECT_EQ(car->FindChildById("car"), nullptr); // the node itself is not matched
    EXPECT_EQ(root.FindChildById("a"), second);
    EXPECT_NE(root.FindChildById("a"), first);
    // With true as the second argument a missing id raises an error that names it; without it the
    // result is null, as for "car" above.
    try {
        root.FindChildById("missing", true);
        FAIL();
    } catch (const fmx::Exception& e) {
        EXPECT_EQ(e.Message(), R"(transform with id "missing" not found)");
    }
}

TEST(TransformTreeTest, AbsoluteTransformationAppliesTheLocalMatrixFirst)
{
    // Parent moved by (1, 0, 0), child scaled by 2: the child's origin lies at the parent's
    // origin, (1, 0, 0), and its unit X point at (3, 0, 0).
    TTransformDef parent(nullptr);
    parent.SetTransform(fmx::TMatrix3D::CreateTranslation({1, 0, 0}));
    TTransformDef* child = AddNode(&parent, "child");
    child->SetTransform(fmx::TMatrix3D::CreateScaling({2, 2, 2}));
    // Points are multiplied from the left, so the child's matrix acts first: (1, 0, 0) is scaled
    // to (2, 0, 0) and then moved to (3, 0, 0). In the other order it would land at (4, 0, 0) and
    // the origin at (2, 0, 0).
    const fmx::TMatrix3D absolute = child->GetAbsoluteTransformation();
    EXPECT_EQ(fmx::TPoint3D(0, 0, 0) * absolute, fmx::TPoint3D(1, 0, 0));
    EXPECT_EQ(fmx::TPoint3D(1, 0, 0) * absolute, fmx::TPoint3D(3, 0, 0));
    // This call gives the node's own matrix here, without the parent's shift. Code that needs the
    // whole owner chain has to call GetAbsoluteTransformation.
    EXPECT_EQ(child->EvaluateGlobalTransformation(), child->Transform());

    // An owner that is no transform definition cannot take part.
    TMaterialDef material;
    // With a material as owner the calls that need a transform raise a cast error, while GetModel
    // just finds no model and returns null.
    TTransformDef skin(&material);
    EXPECT_THROW(skin.GetAbsoluteTransformation(), fmx::EInvalidCast);
    EXPECT_THROW(skin.GetOwner(), fmx::EInvalidCast);
    EXPECT_EQ(skin.GetModel(), nullptr);
}

TEST(TransformTreeTest, QualifiedComponentNames)
{
    TTransformDef node(nullptr);
    // The name must be a valid identifier: the leading digit gets an underscore in front, the
    // space becomes one, and the copy count is appended, here 2 after two increments.
    node.SetId("1st Wheel");
    node.IncCopyCount();
    node.IncCopyCount();
    EXPECT_EQ(node.GetQualifiedComponentName(), "_1st_Wheel_Copy2");

    fmx::TComponent* owner = fmx::Create<fmx::TComponent>(nullptr);
    fmx::Create<fmx::TComponent>(owner)->SetName("Cube");
    fmx::Create<fmx::TComponent>(owner)->SetName("Cube_1");
    fmx::TComponent* inner = fmx::Create<fmx::TComponent>(owner);
    // "Cube" is taken, and so is the next candidate "Cube_1". The suffix is added to the candidate
    // that failed, which gives "Cube_1_1" and not "Cube_2".
    EXPECT_EQ(MakeUniqueComponentName(inner, "Cube"), "Cube_1_1"); // found up the owner chain
    // Without a component to start from there are no names to clash with, and the name comes back
    // unchanged.
    EXPECT_EQ(MakeUniqueComponentName(nullptr, "Cube"), "Cube");
    owner->Free();
}

TEST(TransformTreeTest, ReadingResolvesOwnersAndBuildsChildrenByType)
{
    TFakeModel model;
    // Has to be in the model before the reading below, as "Owner" and "Reference" are looked up by
    // id at that moment.
    TTransformDef* target = AddNode(&model, "Target");
    const TJSONObject json = TJSONObject::Parse(R"({
        "Type":"Zorvane.DefTypes.TTransformDef","Id":"root","Owner":"Target",
        "Properties":[{"Name":"Visible","Value":false}],
        "Transform":"1 0 0 0 0 1 0 0 0 0 1 0 4 5 6 1",
        "Children":[
          {"Type":"Zorvane.DefTypes.TSegmentDef","Id":"seg","Owner":"ignored","Reference":"Target"},
          {"Type":"Zorvane.DefTypes.TSegmentDef","Id":"later","Reference":"root"},
          {"Type":"Zorvane.DefTypes.TTransformDef","Id":"plain","Owner":"Target"}]})");
    TTransformDef root(nullptr);
    root.FromJSON(&model, json.AsValue());
    EXPECT_EQ(root.GetOwnerRef(), target);
    EXPECT_EQ(root.GetModel(), &model); // through its owner, a node of the model
    // The fourteenth number of the text, the second of the last row "4 5 6 1", which holds the
    // translation.
    EXPECT_EQ(root.Transform().m42, 5.0f);
    EXPECT_FALSE(root.Properties().Items("Visible").AsBoolean());
    ASSERT_EQ(root.Children()->size(), 3u);

    // The cast succeeds only if "Type" chose the class of the child; a plain transform definition
    // would give null.
    auto* segment = dynamic_cast<TSegmentDef*>((*root.Children())[0].get());
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->GetOwnerRef(), &root); // children keep their parent as owner
    EXPECT_EQ(segment->OwnerId(), "root");
    EXPECT_EQ(segment->Reference(), target); // an earlier node of the model's tree
    // The root is not yet in the model's tree while it reads: the reference stays open.
    auto* later = dynamic_cast<TSegmentDef*>((*root.Children())[1].get());
    ASSERT_NE(later, nullptr);
    // The id is kept even though no node was found for it, so an open reference can be told from
    // one that was never set.
    EXPECT_EQ(later->ReferenceId(), "root");
    EXPECT_EQ(later->Reference(), nullptr);

    // Inside the model the node finds its model through its owners.
    TTransformDef* inModel = AddNode(&model, "inModel");
    EXPECT_EQ(AddNode(inModel, "deep")->GetModel(), &model);
}

TEST(TransformTreeTest, ReadingRefusesAnOwnerThatWouldCloseALoop)
{
    // Nodes already in the model, read again with an "Owner" naming themselves or a node they
    // own: the node keeps no owner and its walks stay finite.
    TFakeModel model;
    // AddNode makes the model the owner of all three nodes. The lines below put b under a and
    // leave me and a without an owner, so the only loops possible are those the JSON asks for: me
    // to me, and a to b to a.
    TTransformDef* me = AddNode(&model, "me");
    TTransformDef* a = AddNode(&model, "a");
    TTransformDef* b = AddNode(&model, "b");
    b->SetOwner(a);
    me->SetOwnerRef(nullptr);
    a->SetOwnerRef(nullptr);
    const struct {
        TTransformDef* Node;
        const char* Json;
        const char* Message;
    } cases[] = {
        {me, R"({"Id":"me","Owner":"me"})", R"(definition "me" cannot be owned by "me": the owner chain would loop)"},
        {a, R"({"Id":"a","Owner":"b"})", R"(definition "a" cannot be owned by "b": the owner chain would loop)"},
    };
    for (const auto& c : cases) {
        try {
            c.Node->FromJSON(&model, TJSONObject::Parse(c.Json).AsValue());
            ADD_FAILURE() << c.Json << " was read";
        } catch (const fmx::Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
        EXPECT_EQ(c.Node->GetOwnerRef(), nullptr) << c.Json;
        // With no owner the absolute matrix is the node's own one, which also shows that the walk
        // comes to an end.
        EXPECT_EQ(c.Node->GetAbsoluteTransformation(), c.Node->Transform()) << c.Json;
    }
    // Any other node is fine.
    b->SetOwnerRef(nullptr);
    // b is released from a first, and me has no owner, so the chain from b to me simply ends
    // there.
    b->FromJSON(&model, TJSONObject::Parse(R"({"Id":"b","Owner":"me"})").AsValue());
    EXPECT_EQ(b->GetOwnerRef(), me);
}

TEST(TransformTreeTest, WalksAlongTheOwnerChainEndAtALoopAndNeverRecurse)
{
    // A loop set in code: the walk ends before the first node met again.
    TTransformDef a(nullptr), b(nullptr), c(nullptr);
    a.SetTransform(fmx::TMatrix3D::CreateScaling({2, 2, 2}));
    b.SetTransform(fmx::TMatrix3D::CreateTranslation({1, 0, 0}));
    c.SetTransform(fmx::TMatrix3D::CreateTranslation({0, 5, 0}));
    a.SetOwner(&b);
    b.SetOwner(&c);
    // SetOwner accepts the loop without a check; CheckOwner is the call that refuses it. From a
    // the walk goes to b and c and stops on meeting b again, so each matrix enters the product
    // once.
    c.SetOwner(&b);
    EXPECT_EQ(a.GetAbsoluteTransformation(), a.Transform() * b.Transform() * c.Transform());
    EXPECT_EQ(a.GetModel(), nullptr);
    // The shortest loop, a node that owns itself: its matrix counts once.
    c.SetOwner(&c);
    EXPECT_EQ(c.GetAbsoluteTransformation(), c.Transform());
    EXPECT_THROW(a.CheckOwner(&a), fmx::Exception);
    EXPECT_THROW(c.CheckOwner(&a), fmx::Exception) << "a is owned through c";

    // A chain far longer than the stack could hold as recursion, ending at the model.
    TFakeModel model;
    std::vector<std::unique_ptr<TTransformDef>> chain;
    TCustomDef* owner = &model;
    // Each node is owned by the one before it, but the vector holds them all, so destroying them
    // does not recurse either. The model is declared first and therefore outlives the chain.
    for (int i = 0; i < 200000; ++i) {
        chain.push_back(std::make_unique<TTransformDef>(owner));
        chain.back()->SetTransform(fmx::TMatrix3D::CreateTranslation({1, 0, 0}));
        owner = chain.back().get();
    }
    EXPECT_EQ(chain.back()->GetModel(), &model);
    // The comparison can be exact because sums of whole numbers up to 200000 have exact float
    // values.
    EXPECT_EQ(fmx::TPoint3D(0, 0, 0) * chain.back()->GetAbsoluteTransformation(), fmx::TPoint3D(200000, 0, 0));
}

TEST(TransformTreeTest, ChildrenReadBeforeAFailureStay)
{
    TTransformDef root(nullptr);
    // The number 5 is no object and raises. "ok" was added to the list before that, and "never" is
    // not reached.
    const TJSONObject json = TJSONObject::Parse(R"({"Children":[{"Id":"ok"},5,{"Id":"never"}]})");
    EXPECT_THROW(root.FromJSON(nullptr, json.AsValue()), fmx::EInvalidCast);
    ASSERT_EQ(root.Children()->size(), 1u);
    EXPECT_EQ(root.Children()->front()->Id(), "ok");
}

TEST(TransformTreeTest, TheDeepestTreeATextMayHoldReadsAndWrites)
{
    // Each level is an object inside "Children": the text's nesting limit allows about 255
    // levels of meshes, which the recursive readers and writers take on an ordinary stack.
    std::string text;
    // Each level uses two steps of nesting, one for the object and one for its array, and the
    // innermost object adds one more. With a limit of 512, for example, 255 levels make 511 steps.
    const unsigned levels = JSONMaxDepth / 2 - 1;
    for (unsigned i = 0; i < levels; ++i)
        text += R"({"Id":"n","Children":[)";
    text += "{}";
    for (unsigned i = 0; i < levels; ++i)
        text += "]}";
    TMeshDef root(nullptr);
    root.FromJSON(nullptr, TJSONObject::Parse(text).AsValue());
    const TTransformDef* node = &root;
    unsigned depth = 0;
    // Children() is null for a node that has had no list, as with the innermost "{}", so the
    // pointer is tested before the list.
    while (node->Children() && !node->Children()->empty()) {
        node = node->Children()->front().get();
        ++depth;
    }
    EXPECT_EQ(depth, levels);
    EXPECT_EQ(root.FindChildById("#N"), root.Children()->front().get()); // a match ends the search below it
    EXPECT_FALSE(WriteJSON(root.ToJSON().AsValue()).empty());
    // One more object and array add two steps and go just past the limit. The error comes from the
    // parser, before any definition is built.
    EXPECT_THROW(TJSONObject::Parse(R"({"Children":[)" + text + "]}"), EJSONParseError);
}

TEST(TransformTreeTest, GroupTimestamps)
{
    TGroupDef group(nullptr);
    group.FromJSON(nullptr, TJSONObject::Parse(R"({"Id":"g"})").AsValue());
    EXPECT_EQ(group.Timestamp(), 0);
    // A timestamp of 0 stands for none, so the key is not written.
    EXPECT_EQ(WriteJSON(group.ToJSON().AsValue()).find("Timestamp"), std::string::npos);

    double value = 0;
    ASSERT_TRUE(TryTextToDateTime("2024-02-29 13:45:30", value));
    EXPECT_EQ(DateTimeToText(value), "2024-02-29 13:45:30");
    // The whole part counts days and the fraction is the time of day: 13:45:30 is 49530 of 86400
    // seconds, about 0.573.
    EXPECT_NEAR(value, 45351 + (13 * 3600 + 45 * 60 + 30) / 86400.0, 1e-9);
    // 2023 has no 29 February. The refused texts must leave value as it was, because the group
    // below is given the same variable and is expected to write the 2024 date.
    EXPECT_FALSE(TryTextToDateTime("2023-02-29 00:00:00", value));
    EXPECT_FALSE(TryTextToDateTime("0000-00-00 00:00:00", value));
    EXPECT_FALSE(TryTextToDateTime("29.02.2024", value));

    group.SetAuthor("me");
    group.SetTimestamp(value);
    group.SetLicense("CC0");
    const std::string text = WriteJSON(group.ToJSON().AsValue());
    EXPECT_NE(text.find(R"("Author":"me","Timestamp":"2024-02-29 13:45:30","License":"CC0"})"), std::string::npos);
    TGroupDef back(nullptr);
    back.FromJSON(nullptr, TJSONObject::Parse(text).AsValue());
    // Exact equality holds because the text keeps whole seconds and the value itself was read from
    // such a text.
    EXPECT_EQ(back.Timestamp(), value);
    EXPECT_EQ(back.License(), "CC0");
    // The group is read again while it holds data: an unreadable date resets the timestamp to 0,
    // and the missing author clears "me".
    back.FromJSON(nullptr, TJSONObject::Parse(R"({"Timestamp":"yesterday"})").AsValue());
    EXPECT_EQ(back.Timestamp(), 0);
    EXPECT_EQ(back.Author(), "");
}

TEST(TransformTreeTest, TreeWithPropertiesMetadataAndInstancesWritesTheSameTextTwice)
{
    // Groups are read as such only at the top (under "Children" their type is not recognised).
    TGroupDef root(nullptr);
    root.SetId("root");
    // Quotes, a backslash, a slash and a two-byte UTF-8 character, so that escaping has to work in
    // both directions.
    root.SetDescr("a \"quoted\" text \xC3\xA9 \\ /");
    root.SetTimestamp(45351.5);
    // A property of every kind a typed value is written as (an empty value would come back as
    // the text "null", as the format has it).
    TProperties& properties = root.Properties();
    properties.Add("Int", fmx::TValue::From(std::int32_t(-7)));
    // 2 to the power of 40 does not fit in 32 bits, so a narrower number on the way would change
    // the text.
    properties.Add("Int64", fmx::TValue::From(std::int64_t(1) << 40));
    properties.Add("Visible", fmx::TValue::From(true));
    // 0.1 has no exact binary form. The digits written must lead back to the same float, or the
    // second text would differ.
    properties.Add("Single", fmx::TValue::From(0.1f));
    properties.Add("Double", fmx::TValue::From(1e-7));
    properties.Add("Text", fmx::TValue::From(std::string("line\nbreak")));
    properties.Add("Light", fmx::TValue::From(fmx::TLightType::Spot));
    properties.Add("Colour", fmx::TValue::From(fmx::TAlphaColor(0xFF102030)));
    properties.Add("Point", fmx::TValue::From(fmx::TPoint(3, -4)));
    properties.Add("PointF", fmx::TValue::From(fmx::TPointF(0.5f, -2)));
    properties.Add("Position", fmx::TValue::From(fmx::TPoint3D(1, 2, 3.25f)));
    properties.Add("Vector", fmx::TValue::From(fmx::TVector3D(1, 2, 3, 0)));
    properties.Add("Matrix", fmx::TValue::From(fmx::TMatrix::Identity()));
    properties.Add("Matrix3D", fmx::TValue::From(fmx::TMatrix3D::CreateRotationZ(0.3f)));
    properties.Add("ColourF", fmx::TValue::From(fmx::TAlphaColorF{1, 0.5f, 0.25f, 0.1f}));
    properties.Add("Uniform", fmx::TValue::From(TUBOUniformDef{"light", 3, 1, 4, "1 2"}));
    TTransformDef* child = AddNode(&root, "child");
    child->SetTransform(fmx::TMatrix3D::CreateRotationZ(0.3f));
    AddNode(child, "grandchild")->Properties().Add("Opacity", fmx::TValue::From(0.25));

    // A mesh with vertices, indices, an index map, a material and two instances.
    auto* mesh = new TMeshDef(&root);
    mesh->SetId("mesh");
    fmx::TVertexBuffer vertices(DefaultMeshVertexFormat, 3);
    vertices.SetVertices(1, {1, 0, 0});
    vertices.SetVertices(2, {0, 1, 0.1f});
    vertices.SetColorF(0, 2, {0.1f, 0.2f, 0.3f, 1});
    mesh->SetVertices(&vertices);
    mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    mesh->VertexIndexMap().Add(9, {2, 0});
    TMaterialDef wood;
    wood.SetId("wood");
    mesh->SetMaterialReference(&wood);
    // Both instances carry the same id and differ in position. Neither may be merged or dropped,
    // which the count of 2 checks below.
    for (float x : {1.0f, -2.5f}) {
        auto instance = std::make_unique<TMeshInstanceDef>(mesh);
        instance->SetId("copy");
        instance->SetPosition({x, 0, 0});
        instance->SetScale({1, 1, 1});
        instance->SetRotationAngle({0, 90, 0});
        mesh->Instances().push_back(std::move(instance));
    }
    mesh->Properties().Add("Wrap", fmx::TValue::From(std::string("Fit")));
    // The mesh becomes the second child, which is why it is looked up at index 1 after reading.
    root.AddChild(mesh);
    auto* segment = new TSegmentDef(&root);
    segment->SetId("seg");
    segment->SetReferenceId("child");
    root.AddChild(segment);

    const std::string first = WriteJSON(root.ToJSON().AsValue());
    TGroupDef back(nullptr);
    back.FromJSON(nullptr, TJSONObject::Parse(first).AsValue());
    EXPECT_EQ(WriteJSON(back.ToJSON().AsValue()), first);
    ASSERT_EQ(back.Children()->size(), 3u);
    const auto* mesh2 = dynamic_cast<const TMeshDef*>((*back.Children())[1].get());
    ASSERT_NE(mesh2, nullptr);
    EXPECT_EQ(mesh2->Instances().size(), 2u);

    // The model's metadata next to its tree. Reading makes "Type" and "Id" tags as well, so the
    // text stays the same from the second writing on.
    TModelMetaDef meta;
    meta.SetId("meta");
    meta.SetTitle("Tree \"1\"");
    // 2 to the power of 33 is above the 32-bit range; the last check of this test confirms that it
    // survives two readings.
    meta.SetPolygons(std::int64_t(1) << 33);
    meta.SetMobileSuitable(false);
    meta.SetTagAsFloat("Scale", 0.1);
    const std::string metaText = WriteJSON(meta.ToJSON().AsValue());
    TModelMetaDef metaBack;
    metaBack.FromJSON(nullptr, TJSONObject::Parse(metaText).AsValue());
    const std::string metaSecond = WriteJSON(metaBack.ToJSON().AsValue());
    TModelMetaDef metaThird;
    metaThird.FromJSON(nullptr, TJSONObject::Parse(metaSecond).AsValue());
    EXPECT_EQ(WriteJSON(metaThird.ToJSON().AsValue()), metaSecond);
    EXPECT_EQ(metaThird.Polygons(), std::int64_t(1) << 33);
}

// Name becomes the last part of the test's name, so it must be unique in the table and made of
// characters GoogleTest accepts there.
struct TMalformedTreeCase {
    const char* Name;
    const char* Json;
};

class MalformedTreeTest : public testing::TestWithParam<TMalformedTreeCase> {};

// Wrong kinds and odd values either read (defaults) or raise the framework's errors; nothing
// crashes (the sanitizers watch) and the node can be written afterwards.
TEST_P(MalformedTreeTest, ReadsOrRaisesCleanly)
{
    TFakeModel model;
    TTransformDef root(nullptr);
    // Parsing happens inside the try block as well, so a framework error from either step counts
    // as a refusal. An exception of another type is not caught here and fails the test.
    try {
        root.FromJSON(&model, TJSONObject::Parse(GetParam().Json).AsValue());
    } catch (const fmx::Exception&) {
    }
    // Runs after both outcomes, so a node whose reading broke off halfway must still be in a state
    // that can be written.
    EXPECT_FALSE(WriteJSON(root.ToJSON().AsValue()).empty());
}

// Each entry puts a wrong kind or an odd value in one place, such as one number where a matrix
// needs sixteen, 1e400 beyond the range of a double, or a 5 as a child four levels down. The
// lambda at the end names each test after its entry, so a failure points to the text that caused
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedTreeTest,
    testing::Values(
        TMalformedTreeCase{"IdObject", R"({"Id":{"a":1}})"}, TMalformedTreeCase{"ChildrenNumber", R"({"Children":5})"},
        TMalformedTreeCase{"ChildNull", R"({"Children":[null]})"},
        TMalformedTreeCase{"ChildTypeNumber", R"({"Children":[{"Type":7}]})"},
        TMalformedTreeCase{"TransformNumber", R"({"Transform":5})"},
        TMalformedTreeCase{"TransformGarbage", R"({"Transform":"x y z , , ,"})"},
        TMalformedTreeCase{"TransformHuge", R"({"Transform":"1e400 -1e400 nan"})"},
        TMalformedTreeCase{"PropertiesObject", R"({"Properties":{"Name":"x"}})"},
        TMalformedTreeCase{"PropertyRecordShort",
                           R"({"Properties":[{"Name":"m","Value":{"RecordType":"TMatrix3D","Value":[1]}}]})"},
        TMalformedTreeCase{"PropertyRecordNested",
                           R"({"Properties":[{"Name":"m","Value":{"RecordType":"TPoint","Value":[[1],{}]}}]})"},
        TMalformedTreeCase{"PropertyHugeInteger",
                           R"({"Properties":[{"Name":"m","Value":123456789012345678901234567890}]})"},
        TMalformedTreeCase{"OwnerUnknown", R"({"Owner":"nobody"})"},
        TMalformedTreeCase{"SegmentBadReference",
                           R"({"Children":[{"Type":"Zorvane.DefTypes.TSegmentDef","Reference":[]}]})"},
        TMalformedTreeCase{"DeepChildren", R"({"Children":[{"Children":[{"Children":[{"Children":[5]}]}]}]})"}),
    [](const testing::TestParamInfo<TMalformedTreeCase>& info) { return std::string(info.param.Name); });
