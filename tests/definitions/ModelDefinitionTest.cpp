/*
 * Checks how a model definition is written to JSON, read back, searched, and used to calculate
 * normals and bake animations. In the reading tests a document goes through Read into a new model
 * and comes out again through Text, so a whole tree can be compared as one string. Failures are
 * caught with Raised, which turns the exception into its text, and the half-read model is then
 * destroyed or inspected. Each test builds its own models. Nodes made with plain new are never
 * deleted here; they are tied to a model or node through their constructor or an add call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeAnimatedModel.h"
#include "LogCapture.h"
#include "Raised.h"
#include "RecordingBackend.h"
#include "SampleModel.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.DefTypes.Model.h"

using namespace zorvane;
using zvtest::Raised;

namespace {

// Names come back in the order the object stores them, with repeats kept, so comparing two results
// checks the order of the members as well as their presence.
std::vector<std::string> Keys(TJSONValue AObject)
{
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < AObject.Count(); ++i)
        keys.emplace_back(AObject.PairName(i));
    return keys;
}

// Reads the text into a new model.
std::unique_ptr<TModelDef> Read(const std::string& AText)
{
    // The parsed object ends with this function while the model lives on, so a model must not
    // depend on the JSON it was read from.
    auto model = std::make_unique<TModelDef>();
    const TJSONObject object = TJSONObject::Parse(AText);
    model->FromJSON(object.AsValue());
    return model;
}

std::string Text(const TModelDef& AModel)
{
    return WriteJSON(AModel.ToJSON().AsValue());
}

} // namespace

TEST(ModelDefinitionTest, NewModelWritesItsListsOnlyOnceMade)
{
    TModelDef model;
    EXPECT_TRUE(model.Id().starts_with("Model_"));
    // "Model_" is six characters long, so this demands at least one more. Without it, the search
    // for non-digits from position 6 would also pass on an id with no number.
    EXPECT_GT(model.Id().size(), 6u);
    EXPECT_EQ(model.Id().find_first_not_of("0123456789", 6), std::string::npos);
    const TJSONObject fresh = model.ToJSON();
    // The mesh members are taken from a real mesh rather than listed here: a model writes all of
    // them first, then its own, and a new mesh member does not break this test.
    const std::vector<std::string> meshKeys = Keys(TMeshDef(nullptr).ToJSON().AsValue());
    std::vector<std::string> expected = meshKeys;
    expected.insert(expected.end(), {"Filename", "Behaviours", "Materials", "MetaData"});
    EXPECT_EQ(Keys(fresh.AsValue()), expected);
    EXPECT_EQ(fresh.AsValue().Get("Type").GetString(), "Zorvane.DefTypes.TModelDef");
    // Behaviours are written even when empty, while lights, cameras, armatures, controllers and
    // animations have no member at all until their list exists.
    EXPECT_EQ(fresh.AsValue().Get("Behaviours").Count(), 0u);

    // A list made and emptied again is written, empty, in its place.
    auto* light = new TLightDef(&model);
    // The animation is added before the armature, yet "Armatures" is expected ahead of
    // "Animations" below: the order written is fixed and does not follow the order of creation.
    model.AddEmptyAnimation("Walk");
    model.AddArmature(new TArmatureDef(&model));
    const std::vector<std::string> lists = {"Filename",  "Behaviours", "Materials", "Lights",
                                            "Armatures", "Animations", "MetaData"};
    expected = meshKeys;
    expected.insert(expected.end(), lists.begin(), lists.end());
    EXPECT_EQ(Keys(model.ToJSON().AsValue()), expected);
    // No call added the light to the model; constructing it with the model as owner was enough to
    // put it in the list.
    EXPECT_EQ(model.GetLight(0), light);
    // An index past the end gives null, and so does asking for a camera when no camera list was
    // ever made.
    EXPECT_EQ(model.GetLight(1), nullptr);
    EXPECT_EQ(model.GetCamera(0), nullptr);
}

// Written, read and written again to the same text: every list, the late pass's references
// (the material's behaviour, the camera's owner, the armature's controller), the file name and
// the metadata, whose own "Type" and "Id" are no tags.
TEST(ModelDefinitionTest, ModelOfEverythingReadsBackToTheSameText)
{
    const std::string written = zvtest::SampleModelDocument();
    std::unique_ptr<TModelDef> model = Read(written);
    const std::string text = Text(*model);
    EXPECT_EQ(text, written);
    const std::size_t meta = written.find(R"("MetaData":)");
    // Has to stop the test here, because substr with npos as its start would throw.
    ASSERT_NE(meta, std::string::npos);
    // The comparison runs to the end of the text, so it also proves that the metadata is the last
    // member: the first closing brace ends the metadata, the second the model.
    EXPECT_EQ(text.substr(meta), R"("MetaData":{"Type":"Zorvane.DefTypes.TModelMetaDef","Id":"",)"
                                 R"("Title":"Robot","Polygons":1}})");
    EXPECT_EQ(Text(*Read(text)), text);

    EXPECT_EQ(model->Filename(), "C:\\models\\a b.z3d");
    // In the document the name is URL encoded: the colon becomes %3A, each backslash %5C and the
    // space a plus sign, while letters and the dot stay as they are.
    EXPECT_NE(text.find(R"("Filename":"C%3A%5Cmodels%5Ca+b.z3d")"), std::string::npos);
    TMaterialDef* material = model->GetMaterial("Skin");
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(model->Behaviours().size(), 1u);
    TBehaviourRefDef* glow = material->BehaviourRefs()->front().get();
    // Compares addresses, not contents: the material must refer to the very behaviour the model
    // holds, not to an equal one.
    EXPECT_EQ(glow->Reference(), model->Behaviours()[0].get());
    EXPECT_EQ(model->GetBehaviour(glow), model->Behaviours()[0].get());
    auto* body = dynamic_cast<TMeshDef*>(model->FindDefById("Body"));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->Material()->Reference(), material);
    // The camera of the model's list takes the node its "Owner" names in the late pass.
    TCameraDef* eye = model->FindCameraById("Eye");
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(eye->Owner(), model->FindDefById("Pivot"));
    EXPECT_EQ(eye->GetModel(), model.get());
    EXPECT_EQ(model->FindLightById("Sun")->Owner(), model.get());
    // The armature lists its controller by id; the late pass finds it.
    TArmatureDef* skeleton = model->FindArmatureById("Skeleton");
    ASSERT_NE(skeleton, nullptr);
    ASSERT_EQ(skeleton->Controllers().size(), 1u);
    // Controller ids match without regard to case and with a leading "#" ignored, so "#skinctrl"
    // finds "SkinCtrl". The false asks for null instead of an exception when nothing matches.
    EXPECT_EQ(skeleton->Controllers()[0], model->FindControllerById("#skinctrl", false));
    EXPECT_EQ(model->FindControllerByTransform(body, false), skeleton->Controllers()[0]);
    EXPECT_EQ(model->FindControllerById("SkinCtrl", false)->Index(), 0);
    EXPECT_EQ(model->FindAnimationById("Walk")->Stages()[0]->Reference(), model->FindJointById("Knee"));
    EXPECT_EQ(model->MetaData()->Title(), "Robot");
    EXPECT_GT(model->GetSize(), TMeshDef(nullptr).GetSize());

    // Nothing is cleared before a read: the lists grow by what the object holds.
    const TJSONObject again = TJSONObject::Parse(R"({"Lights":[{"Id":"Moon"}],"Animations":[{"Id":"Run"}]})");
    model->FromJSON(again.AsValue());
    // One light from the sample plus "Moon" makes two; likewise "Walk" and "Run" below.
    EXPECT_EQ(model->Lights()->size(), 2u);
    EXPECT_EQ(model->Animations()->size(), 2u);
}

TEST(ModelDefinitionTest, ArmaturesControllersAndFileNamesRead)
{
    const std::string tree = R"("Children":[{"Type":"Zorvane.DefTypes.TMeshDef","Id":"Body"}])";
    // "Humanoids" stands in when "Armatures" is no array.
    std::unique_ptr<TModelDef> model =
        Read(R"({"Armatures":5,"Humanoids":[{"Id":"H"}],)" + tree +
             R"(,"Controllers":[{"Id":"a","Mesh":"Body"},{"Id":"b","Target":"#body","Mesh":"Other"}]})");
    ASSERT_NE(model->Armatures(), nullptr);
    EXPECT_EQ(model->FindHumanoidById("H"), (*model->Armatures())[0].get());
    EXPECT_EQ(model->FindArmatureById(""), nullptr);
    TTransformDef* body = model->FindChildById("Body");
    // Controller "a" names its node only by "Mesh", which serves when there is no "Target".
    EXPECT_EQ(model->FindControllerById("a", false)->Target(), body);
    // "Target" wins over "Mesh" when both are given: "Other" names no node here, so using it would
    // have failed the read. "#body" also shows that the target is matched like a controller id,
    // without case or "#".
    EXPECT_EQ(model->FindControllerById("b", false)->Target(), body);
    EXPECT_EQ(model->FindControllerById("b", false)->Index(), 1);

    // Decoding turns a plus into a space, a doubled percent into one percent, and %XX into a byte.
    // So "100%%+%25" gives "100%", a space and "%", and %C3%A9 gives the two UTF-8 bytes of one
    // letter.
    const struct {
        const char* Stored;
        const char* Name;
    } names[] = {{"C%3A%5Cmodels%5Ca+b.z3d", "C:\\models\\a b.z3d"},
                 {"100%%+%25", "100% %"},
                 {"caf%C3%A9+%2B1", "caf\xC3\xA9 +1"}};
    for (const auto& n : names)
        EXPECT_EQ(Read(std::string(R"({"Filename":")") + n.Stored + "\"}")->Filename(), n.Name) << n.Stored;
    TModelDef named;
    named.SetFilename("C:\\models\\a b.z3d");
    EXPECT_EQ(named.ToJSON().AsValue().Get("Filename").GetString(), "C%3A%5Cmodels%5Ca+b.z3d");
}

// Each bad document fails with its text; the model keeps what was read before and frees it
// (the sanitizers watch for leaks and double frees).
TEST(ModelDefinitionTest, BadDocumentsFailWithTheirTexts)
{
    const std::string tree = R"("Children":[{"Type":"Zorvane.DefTypes.TMeshDef","Id":"Body"}])";
    // In the first case the entry without a "Type" is accepted, and where "Type" occurs twice the
    // error quotes the later one. The position in the URL error counts from zero: in "a%4" the
    // percent sign is at 1.
    const struct {
        const char* Name;
        std::string Text;
        std::string Error;
    } cases[] = {
        {"behaviour class",
         R"({"Behaviours":[{"Id":"b1"},{"Type":"Zorvane.DefTypes.TMaterialBehaviourDef","Type":"TBehaviourDef"}]})",
         "reading model data failed - unsupported behaviour class \"TBehaviourDef\" found"},
        {"controller without target", "{" + tree + R"(,"Controllers":[{"Id":"c1"}]})",
         "failed to load controller c1 - mesh id not set"},
        {"controller of no node", "{" + tree + R"(,"Controllers":[{"Id":"c1","Target":"Leg"}]})",
         "failed to load controller c1 - mesh Leg not found"},
        {"lights of the wrong kind", R"({"Lights":{"Id":"Sun"}})", "Invalid class typecast"},
        {"element of the wrong kind", R"({"Materials":[{"Id":"m"},"n"]})", "Invalid class typecast"},
        {"metadata of the wrong kind", R"({"MetaData":[]})", "Invalid class typecast"},
        {"bad escape in the file name", R"({"Filename":"a%4"})", "Invalid URL encoded character (%4) at position 1"},
        {"duplicate material", R"({"Materials":[{"Id":"m"},{"Id":"m"}]})", "Duplicates not allowed"},
        {"unknown controller of an armature", R"({"Armatures":[{"Id":"A","Controllers":["nope"]}]})",
         "controller with id \"nope\" not found"},
        {"stage of no node", R"({"Animations":[{"Id":"W","Stages":[{"Id":"s","Reference":"Leg"}]}]})",
         "failed to load animation stage s - transform with id \"Leg\" not found"},
        {"not an object", "[]", "Invalid class typecast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TModelDef model;
        // Parsed outside Raised, so a syntax error in a case cannot pass for the expected failure.
        // ParseJSON also accepts "[]", whose root is not an object, leaving the refusal to
        // FromJSON.
        const TJSONTree document = ParseJSON(c.Text);
        EXPECT_EQ(Raised([&] { model.FromJSON(document.Root()); }), c.Error);
    }
    // What was read before the failure stays.
    TModelDef model;
    const TJSONObject partial =
        TJSONObject::Parse(R"({"Behaviours":[{}],"Materials":[{"Id":"m"}],"Lights":[{"Id":"L"}],)" + tree +
                           R"(,"Controllers":[{"Id":"c1","Target":"Leg"}]})");
    // "(nothing raised)" is what Raised returns when the call succeeds, so this only requires some
    // failure; the exact text is covered by the cases above.
    EXPECT_NE(Raised([&] { model.FromJSON(partial.AsValue()); }), "(nothing raised)");
    EXPECT_EQ(model.Behaviours().size(), 1u);
    EXPECT_NE(model.GetMaterial("m"), nullptr);
    EXPECT_NE(model.FindLightById("L"), nullptr);
    EXPECT_NE(model.FindChildById("Body"), nullptr);
    // The controller that failed leaves no trace, not even an empty list.
    EXPECT_EQ(model.Controllers(), nullptr);
}

TEST(ModelDefinitionTest, LookUps)
{
    std::unique_ptr<TModelDef> model = zvtest::MakeSampleModel();
    auto* twin = new TTransformDef(model.get()); // a node with the model's own id
    // The lookup must give the model itself for "Robot", not this child of the same id.
    twin->SetId("Robot");
    model->AddChild(twin);
    const struct {
        const char* Id;
        TCustomDef* Expected;
    } cases[] = {
        {"Robot", model.get()},
        {"#body", model->FindChildById("Body")},
        {"Sun", model->FindLightById("Sun")},
        {"sun", nullptr}, // lights, cameras and animations compare exactly
        {"Eye", model->FindCameraById("Eye")},
        {"Walk", model->FindAnimationById("Walk")},
        {"#SKINCTRL", model->FindControllerById("SkinCtrl", false)},
        {"Skeleton", model->FindArmatureById("Skeleton")},
        {"Knee", model->FindJointById("Knee")},
        {"Skin", nullptr}, // materials and behaviours are not searched
    };
    for (const auto& c : cases)
        EXPECT_EQ(model->FindDefById(c.Id), c.Expected) << c.Id;
    // Without this, a missing joint would go unnoticed above, where both sides of the "Knee" row
    // would be null.
    EXPECT_NE(model->FindJointById("Knee"), nullptr);

    TArmatureDef* skeleton = model->FindArmatureById("Skeleton");
    EXPECT_EQ(model->GetArmatureBySkeleton(model->FindJointById("Knee")), skeleton);
    EXPECT_EQ(model->GetArmatureBySkeleton(nullptr), nullptr);
    TTransformDef* pivot = model->FindChildById("Pivot");
    EXPECT_EQ(Raised([&] { model->FindControllerById("x", true); }), "controller with id \"x\" not found");
    EXPECT_EQ(Raised([&] { model->FindControllerByTransform(pivot, true); }),
              "controller for mesh \"Pivot\" not found");
    TModelDef empty;
    // A model with no controllers words the error differently, with "transform" in place of
    // "mesh".
    EXPECT_EQ(Raised([&] { empty.FindControllerByTransform(pivot, true); }),
              "controller for transform \"Pivot\" not found");
    EXPECT_EQ(empty.FindControllerByTransform(pivot, false), nullptr);

    model->AddBehaviour(std::make_unique<TMaterialBehaviourDef>());
    // Copies the id, since the behaviour it comes from is removed below and the text is still
    // needed for the last lookup.
    const std::string first = model->Behaviours()[0]->Id();
    EXPECT_EQ(model->IndexOfBehaviourById(model->Behaviours()[1]->Id()), 1);
    model->RemoveBehaviourById(first);
    EXPECT_EQ(model->FindBehaviourById(first), nullptr);
    EXPECT_EQ(model->Behaviours().size(), 1u);
    // The id alone decides: a second "Skin" is refused as a list error even though null is passed
    // with it.
    EXPECT_EQ(Raised<fmx::EListError>([&] { model->AddMaterial("Skin", nullptr); }), "Duplicates not allowed");
}

TEST(ModelDefinitionTest, NormalsOfTheDirectChildrenOnly)
{
    TModelDef model;
    auto* node = new TTransformDef(&model);
    model.AddChild(node);
    auto* top = new TMeshDef(&model);
    auto* deep = new TMeshDef(node);
    // Both meshes get the same triangle, so the only difference between them is their depth in the
    // tree. Each buffer ends with its pass of the loop, before the normals are calculated.
    for (TMeshDef* mesh : {top, deep}) {
        fmx::TVertexBuffer vertices(DefaultMeshVertexFormat, 3);
        vertices.SetVertices(1, {1, 0, 0});
        vertices.SetVertices(2, {0, 1, 0});
        mesh->SetVertices(&vertices);
        mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    }
    model.AddMesh(top);
    node->AddChild(deep);
    model.CalcFaceNormals(true);
    // Only a change from zero is checked, so the direction of the normal, and with it the winding
    // of the triangle, does not matter.
    EXPECT_NE(top->VertexSource()->Normals(0), fmx::TPoint3D(0, 0, 0));
    EXPECT_EQ(deep->VertexSource()->Normals(0), fmx::TPoint3D(0, 0, 0));
}

// An empty selection bakes every animation that is not baked yet; otherwise only those whose id
// is a text of the selection. The log line counts them.
TEST(ModelDefinitionTest, CacheAnimationsBakesTheSelectedOnes)
{
    zvtest::TRecordingBackend backend;
    TModelDef model;
    auto* mesh = new TMeshDef(&model);
    mesh->SetId("Body");
    model.AddMesh(mesh);
    auto component = fmx::MakeObject<zvtest::TFakeAnimatedModel>(&model);
    component->Root.Add(mesh, 3, 1);
    for (const char* id : {"Walk", "Run", "5"}) {
        TAnimationDef* animation = model.AddEmptyAnimation(id);
        auto stage = std::make_unique<TAnimationStageDef>(animation);
        stage->AddInterpolator(std::make_unique<TPoint3DInterpolatorDef>(stage.get()))->SetId("p");
        // The cast holds because the stage is new and its first interpolator is the one just
        // added. This must come before the stage is moved into the animation, which leaves the
        // pointer null.
        static_cast<TPoint3DInterpolatorDef*>(stage->Interpolators()[0].get())->SetDuration(0.05f);
        animation->AddStage(std::move(stage));
        component->AddAnimation(animation);
    }
    const auto states = [&] {
        std::vector<TAnimationBufferingState> s;
        for (const auto& animation : *model.Animations())
            s.push_back(animation->BufferingState());
        return s;
    };
    using S = TAnimationBufferingState;
    zvtest::TLogCapture log;
    // The 5 is passed as an integer, not a text, so it does not select the animation with the id
    // "5"; only "Walk" is baked.
    model.CacheAnimations({fmx::TValue::From(std::string("Walk")), fmx::TValue::From(5)},
                          {TAnimationCachingFlag::Compressed}, component.get());
    EXPECT_EQ(states(), (std::vector<S>{S::Ready, S::None, S::None}));
    // "Walk" is ready already and is skipped, which is why the second log line counts two
    // animations and not three.
    model.CacheAnimations({}, {TAnimationCachingFlag::Compressed}, component.get());
    EXPECT_EQ(states(), (std::vector<S>{S::Ready, S::Ready, S::Ready}));
    ASSERT_EQ(log.Count(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string line = log.Lines()[i];
        const std::string prefix =
            i == 0 ? "Caching 1 animations: elapsed time " : "Caching 2 animations: elapsed time ";
        EXPECT_TRUE(line.starts_with(prefix)) << line;
        EXPECT_TRUE(line.ends_with(" ms")) << line;
        // Counting from the end, " ms" takes three characters and the decimals two, so the point
        // is sixth from last: in "0.12 ms", seven characters long, it is at index 1.
        EXPECT_EQ(line[line.size() - 6], '.') << line; // two decimals
    }
    TModelDef none;
    none.CacheAnimations({}, {}, component.get());
    EXPECT_EQ(log.Count(), 2u); // no animations: nothing logged
}
