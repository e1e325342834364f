// Scene nodes without the GPU: names and the child dictionary, the text form of values,
// transforms and their definitions, mesh instances, wrap-mode matrices and the mesh's guards.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Fmx.Exceptions.h"
#include "Fmx.Materials.h"
#include "Zorvane.Control.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Transform.h"
#include "Zorvane.Group.h"
#include "Zorvane.Mesh.h"
#include "Zorvane.Segment.h"
#include "Zorvane.Transform.h"

namespace {

using fmx::TComponent;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using namespace zorvane;

constexpr float Eps = 1e-5f;

// Compares all sixteen elements with an absolute tolerance. EXPECT_NEAR lets the loop go on after
// a mismatch, so one run reports every element that is off, each with its row and column.
void ExpectMatrixNear(const TMatrix3D& AActual, const TMatrix3D& AExpected, float AEps = 1e-5f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(AActual.M[r][c], AExpected.M[r][c], AEps) << "row " << r << " column " << c;
}

// The tolerance is absolute and applies to each coordinate on its own. Callers pass a wider one
// where sines and cosines add rounding error.
void ExpectPointNear(const TPoint3D& AActual, const TPoint3D& AExpected, float AEps = 1e-5f)
{
    EXPECT_NEAR(AActual.X, AExpected.X, AEps);
    EXPECT_NEAR(AActual.Y, AExpected.Y, AEps);
    EXPECT_NEAR(AActual.Z, AExpected.Z, AEps);
}

// A rotation about X by an angle, written out for row vectors (y -> (0, c, s)).
TMatrix3D RotationXByHand(float ADegrees)
{
    const float a = ADegrees * 3.14159265358979f / 180.0f;
    TMatrix3D m = TMatrix3D::Identity;
    // Spelling the elements out gives the tests a matrix that does not come from the rotation code
    // they check. For 90 degrees M[1][2] is 1 and M[2][1] is -1, so (0, 1, 0) turns to (0, 0, 1).
    m.M[1][1] = std::cos(a);
    m.M[1][2] = std::sin(a);
    m.M[2][1] = -std::sin(a);
    m.M[2][2] = std::cos(a);
    return m;
}

// An owner component, with a test node class that loads nothing.
class TTestNode : public TZorvaneControl {
    FMX_CLASS(TTestNode, TZorvaneControl)
public:
    using TZorvaneControl::TZorvaneControl;
};

FMX_IMPLEMENT_CLASS(TTestNode, "SceneNodesTest") {}

class SceneNodesTest : public ::testing::Test {
protected:
    // Creates a node owned by FOwner. The parent is a separate link, set only when one is given,
    // so a node made without it has an owner but stands outside any scene tree.
    template <class T>
    T* Make(fmx::TFmxObject* AParent = nullptr)
    {
        T* node = fmx::Create<T>(FOwner.get());
        if (AParent != nullptr)
            node->SetParent(AParent);
        return node;
    }

    // GoogleTest builds a new fixture for each test, so every test starts with an empty owner and
    // names taken in one test are free again in the next.
    fmx::TObjectPtr<TComponent> FOwner{fmx::MakeObject<TComponent>(nullptr)};
};

// ---- names ------------------------------------------------------------------------------------

TEST_F(SceneNodesTest, TakenNamesAreReplacedByClassNameAndGuid)
{
    // The replacement is the class name without its leading T, an underscore and 32 lower-case hex
    // digits. regex_match must cover the whole name, so anything added before or after fails too.
    const std::regex generated("TestNode_[0-9a-f]{32}");
    auto* first = Make<TTestNode>();
    first->SetName("Node");
    EXPECT_EQ(first->Name(), "Node");
    auto* second = Make<TTestNode>();
    second->SetName("Node");
    EXPECT_TRUE(std::regex_match(second->Name(), generated)) << second->Name();
    // A node's own name counts as taken too.
    first->SetName("Node");
    EXPECT_TRUE(std::regex_match(first->Name(), generated)) << first->Name();
    auto* third = Make<TTestNode>();
    // An empty name is accepted as it stands and is not replaced by a generated one.
    third->SetName("");
    EXPECT_EQ(third->Name(), "");
}

// One entry per control in its parent's dictionary, whatever happens to the control.
TEST_F(SceneNodesTest, ChildDictionaryFollowsRenamesFailuresParentsAndDestruction)
{
    auto* parent = Make<TTestNode>();
    parent->SetQualifiedName("parent");
    auto* other = Make<TTestNode>();
    other->SetQualifiedName("other");
    auto* child = Make<TTestNode>(parent);
    auto* sibling = Make<TTestNode>(parent);

    child->SetQualifiedName("A");
    sibling->SetQualifiedName("S");
    // Exact comparison also shows that the two children left no entries behind from the time
    // before they had a qualified name.
    EXPECT_EQ(parent->Controls().Keys(), (std::vector<std::string>{"A", "S"}));

    child->SetQualifiedName("B"); // a rename moves the entry
    // The renamed entry goes to the end instead of keeping its place: {A, S} becomes {S, B}. Code
    // that walks the dictionary sees this order.
    EXPECT_EQ(parent->Controls().Keys(), (std::vector<std::string>{"S", "B"}));

    try {
        child->SetQualifiedName("S"); // taken: nothing changes
        // FAIL records the failure and returns from the test. That is not an exception, so the
        // catch below cannot mistake it for the expected error.
        FAIL() << "a taken name was accepted";
    } catch (const fmx::Exception& e) {
        EXPECT_STREQ(e.Message().c_str(), "control \"S\" already exists in parent");
    }
    EXPECT_EQ(child->QualifiedName(), "B");
    EXPECT_EQ(parent->Controls().Items("S"), sibling);
    EXPECT_EQ(parent->Controls().Items("B"), child);

    child->SetParent(other); // re-parenting takes the entry along
    EXPECT_FALSE(parent->Controls().ContainsKey("B"));
    EXPECT_EQ(other->Controls().Items("B"), child);

    // The owner outlives both controls here, so the emptied dictionaries show that freeing a
    // control takes its entry out of whichever parent it has at that moment.
    child->Free();
    EXPECT_TRUE(other->Controls().IsEmpty());
    sibling->Free();
    EXPECT_TRUE(parent->Controls().IsEmpty());
}

TEST_F(SceneNodesTest, SearchesWalkTheDictionaries)
{
    auto* root = Make<TTestNode>();
    auto* child = Make<TTestNode>(root);
    child->SetQualifiedName("child");
    auto* mesh = Make<TZorvaneMesh>(child);
    mesh->SetQualifiedName("deep");
    mesh->SetReferencedName("ref");
    auto* keyed = Make<TZorvaneMesh>(child);
    keyed->SetQualifiedName("ref");

    // A single search goes by dictionary key through all levels, here root to child to deep. An
    // empty or unknown name gives null and raises nothing.
    EXPECT_EQ(root->FindControlByDeepSearch(""), nullptr);
    EXPECT_EQ(root->FindControlByDeepSearch("deep"), mesh);
    EXPECT_EQ(root->FindControlByDeepSearch("missing"), nullptr);

    // The result maps each hit to how it was found: true for a match on the referenced name, false
    // for a match on the key. Both meshes answer to "ref", one in each way.
    fmx::TOrderedDictionary<TComponent*, bool> found;
    root->FindControlsByDeepSearch("ref", &found);
    ASSERT_EQ(found.Count(), 2u);
    EXPECT_TRUE(found.Items(mesh));   // by referenced name
    EXPECT_FALSE(found.Items(keyed)); // by key
    try {
        root->FindControlsByDeepSearch("ref", nullptr);
        FAIL();
    } catch (const fmx::Exception& e) {
        EXPECT_EQ(e.Message(), "result list not assigned");
    }
    try {
        root->AddControl("child", mesh);
        FAIL();
    } catch (const fmx::Exception& e) {
        // The message ends after "in " because root was given no name of its own. In the
        // dictionary test above the same message ends with the parent's name.
        EXPECT_EQ(e.Message(), "control \"child\" already exists in ");
    }
    // The refused add must leave the earlier entry in place and not replace it with the mesh.
    EXPECT_EQ(root->Controls().Items("child"), child);
}

TEST_F(SceneNodesTest, LogComponentHierarchyDoublesTheIndent)
{
    // These components have owners but no parents, so the log follows ownership. Each level passes
    // on its indent written twice: "-", then "--", then "----", that is 1, 2 and 4 times the given
    // text.
    auto* top = fmx::Create<TComponent>(FOwner.get());
    top->SetName("Top");
    auto* middle = fmx::Create<TComponent>(top);
    middle->SetName("Middle");
    fmx::Create<TComponent>(middle)->SetName("Bottom");
    EXPECT_EQ(LogComponentHierarchy(top, "-"),
              "-Top (TComponent)\r\n--Middle (TComponent)\r\n----Bottom (TComponent)\r\n");
}

// ---- the parenthesised text form ------------------------------------------------------------

TEST(SceneTextForm, WritesGeneralNumbersInParentheses)
{
    EXPECT_EQ(WritePoint3DText({0, 0, 0}), "(0,0,0)");
    EXPECT_EQ(WriteVector3DText({1.5f, -2, 0.25f, 1}), "(1.5,-2,0.25,1)");
    // The float is widened before it is written with 15 significant digits, so 0.1f shows its
    // rounding error. Values a float holds exactly, such as 0.25, stay short.
    EXPECT_EQ(WritePoint3DText({0.1f, 0, 0}), "(0.100000001490116,0,0)");
    EXPECT_EQ(WriteSize3DText(TSize3D(2, 3, 4)), "(2,3,4)");
    // A quaternion is written with its imaginary part first and its real part last.
    EXPECT_EQ(WriteQuaternionText(fmx::TQuaternion3D({0.5f, 0, 0}, 1)), "(0.5,0,0,1)");
}

// Expected is the whole point after reading, including the coordinates the text left alone.
struct TextCase {
    const char* Text;
    TPoint3D Expected;
};

class SceneTextRead : public ::testing::TestWithParam<TextCase> {};

TEST_P(SceneTextRead, KeepsWhatWasReadBeforeAnError)
{
    // The three start values differ from each other and from what the cases read into the same
    // place, so a coordinate that was not written can be told from one that was.
    TPoint3D point(7, 8, 9);
    ReadPoint3DText(GetParam().Text, point);
    ExpectPointNear(point, GetParam().Expected);
}

// In "(1,x,3)" reading stops at x, so the valid 3 after it is ignored and Y and Z keep 8 and 9.
// Without the opening parenthesis the first number is lost: "1,2,3" puts 2 into X and 3 into Y,
// and Z keeps 9. An empty text changes nothing, and a text with two numbers leaves Z alone.
INSTANTIATE_TEST_SUITE_P(Cases, SceneTextRead,
                         ::testing::Values(TextCase{"(1,2,3)", {1, 2, 3}}, TextCase{"(1,x,3)", {1, 8, 9}},
                                           TextCase{"1,2,3", {2, 3, 9}}, TextCase{"", {7, 8, 9}},
                                           TextCase{"(1.5,-2.25)", {1.5f, -2.25f, 9}}));

TEST(SceneTextForm, SizesRoundAndPointsWantIntegers)
{
    TSize3D size(1, 1, 1);
    // A size takes fractions and rounds them, 2.6 to 3.
    ReadSize3DText("(2.6,3,4)", size);
    EXPECT_EQ(size.Width, 3);
    EXPECT_EQ(size.Height, 3);
    EXPECT_EQ(size.Depth, 4);
    fmx::TPoint point(5, 6);
    // A point of integers does not round: 1.5 is no integer, so X keeps its 5. The next text has
    // whole numbers and sets both coordinates.
    ReadPointText("(1.5,2)", point);
    EXPECT_EQ(point.X, 5);
    ReadPointText("(1,2)", point);
    EXPECT_EQ(point.X, 1);
    EXPECT_EQ(point.Y, 2);
}

// ---- transforms -------------------------------------------------------------------------------

TEST_F(SceneNodesTest, TransformMatrixSetsPositionScaleAndReadsBack)
{
    auto* node = Make<TZorvaneSegment>();
    // With row vectors the left factor acts first, so this scales and then moves, and the
    // translation stays (1, 2, 3). The other order would double it to (2, 4, 6).
    const TMatrix3D m = TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({1, 2, 3});
    node->SetTransformMatrix(m);
    ExpectPointNear(node->Position()->Point(), {1, 2, 3});
    ExpectPointNear(node->Scale()->Point(), {2, 2, 2});
    ExpectMatrixNear(node->TransformMatrix(), m);

    // This is the identity quaternion. The matrix held no rotation, so setting it must leave the
    // angles at zero and keep the position and scale.
    node->SetRotation({0, 0, 0, 1});
    ExpectPointNear(node->RotationAngle()->Point(), {0, 0, 0});
    ExpectMatrixNear(node->TransformMatrix(), m);
}

// The rotation angle between two orientation matrices.
float AngleBetween(const TMatrix3D& A, const TMatrix3D& B)
{
    // Summing the products of matching elements gives the trace of the rotation that leads from
    // one matrix to the other, which is 1 + 2 cos(angle). Both matrices must be free of scale.
    // Example: identity against a 90 degree turn gives a trace of 1, a cosine of 0 and so 90
    // degrees.
    float trace = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            trace += A.M[k][i] * B.M[k][i];
    // For equal matrices rounding can push the cosine slightly above 1, where acos gives NaN; the
    // clamp keeps it in range.
    return std::acos(std::clamp((trace - 1) / 2, -1.0f, 1.0f)) * 180.0f / 3.14159265f;
}

// After a matrix is set, the angles it shows are where the next change turns from: writing
// them back changes nothing, and 5 more on one axis turns by 5 degrees.
TEST_F(SceneNodesTest, AngleChangesComposeAfterAMatrixSet)
{
    auto* node = Make<TZorvaneSegment>();
    const TMatrix3D turned = RotationXByHand(90);
    node->SetTransformMatrix(turned);
    // The angles are read once and both later changes are counted from this copy, so the expected
    // turns do not depend on what the node shows in between.
    const TPoint3D shown = node->RotationAngle()->Point();
    node->RotationAngle()->SetPoint(shown);
    ExpectMatrixNear(node->LocalMatrix(), turned, 1e-4f);
    node->RotationAngle()->SetY(shown.Y + 5);
    EXPECT_NEAR(AngleBetween(node->LocalMatrix(), turned), 5, 1e-2f);
    // The 5 degrees about Y are still in force. Two small turns about perpendicular axes combine
    // to about 5 times the square root of 2, or 7.07 degrees. This is an approximation, hence the
    // wide tolerance.
    node->RotationAngle()->SetX(shown.X + 5);
    EXPECT_NEAR(AngleBetween(node->LocalMatrix(), turned), 5 * std::sqrt(2.0f), 0.5f);
}

TEST_F(SceneNodesTest, TransformDefinitionsLoadAndStore)
{
    // The definition holds a single property. Loading must apply that one and leave the opacity of
    // 0.5 set on the node beforehand, as an absent property means no change.
    TTransformDef onlyHidden(nullptr);
    onlyHidden.Properties().AddOrSetValue("Visible", fmx::TValue::From(false));
    auto* node = Make<TZorvaneGroup>();
    node->SetOpacity(0.5f);
    node->LoadFromDefinition(&onlyHidden);
    EXPECT_FALSE(node->Visible());
    EXPECT_FLOAT_EQ(node->Opacity(), 0.5f);

    auto* source = Make<TZorvaneMesh>();
    source->SetTransformMatrix(TMatrix3D::CreateTranslation({4, 5, 6}));
    // Hit testing, opacity and the culling check are set against the values a new mesh has (see
    // NewMeshDefaults), so a copy that skipped one of them on loading would show it.
    source->SetHitTest(true);
    source->SetOpaque(false);
    source->SetOpacity(0.25f);
    source->SetTwoSide(true);
    source->SetVisible(false);
    source->SetZWrite(false);
    source->SetProjection(fmx::TProjection::Screen);
    source->SetFrustumCullingCheck(false);
    source->SetWidth(2);
    source->SetHeight(3);
    source->SetDepth(4);
    auto* def = new TMeshDef(nullptr); // the mesh loaded from it keeps it
    source->StoreToDefinition(def);
    EXPECT_EQ(def->Properties().Items("ExtendedClassName").AsString(), "Zorvane.Mesh.TZorvaneMesh");

    auto* copy = Make<TZorvaneMesh>();
    // The qualified call bypasses virtual dispatch and runs just the transform's share of loading,
    // so the checks below cover the stored properties without the mesh's own loading step.
    copy->TZorvaneTransform::LoadFromDefinition(def);
    ExpectMatrixNear(copy->TransformMatrix(), source->TransformMatrix());
    EXPECT_TRUE(copy->HitTest());
    EXPECT_FALSE(copy->Opaque());
    EXPECT_FLOAT_EQ(copy->Opacity(), 0.25f);
    EXPECT_TRUE(copy->TwoSide());
    EXPECT_FALSE(copy->Visible());
    EXPECT_FALSE(copy->ZWrite());
    EXPECT_EQ(copy->Projection(), fmx::TProjection::Screen);
    EXPECT_FALSE(copy->FrustumCullingCheck());
    EXPECT_FLOAT_EQ(copy->Width(), 2);
    EXPECT_FLOAT_EQ(copy->Height(), 3);
    EXPECT_FLOAT_EQ(copy->Depth(), 4);
}

TEST_F(SceneNodesTest, DefinitionErrorsNameWhatWentWrong)
{
    // Each call is wrapped in a function so that it raises inside the try block of the loop and
    // not while the table is built. The lambdas capture by reference, so the definitions above
    // must outlive the loop.
    struct Case {
        const char* Name;
        std::function<void()> Call;
        const char* Message;
    };
    TMeshInstanceDef notATransform(nullptr);
    TSegmentDef segment(nullptr);
    segment.AddChild(new TGroupDef(&segment));
    // The mesh keeps the definition it was loaded from (one standing alone is its own).
    auto* mesh = new TMeshDef(nullptr);
    mesh->AddChild(new TTransformDef(mesh));
    const Case cases[] = {
        {"transform given a non-transform", [&] { Make<TZorvaneSegment>()->LoadFromDefinition(&notATransform); },
         "unexpected definition - no transformdef submitted"},
        {"segment with a group child", [&] { Make<TZorvaneSegment>()->LoadFromDefinition(&segment); },
         "todo: TGroupDef type not supported yet in hierarchy"},
        {"mesh with a plain transform child", [&] { Make<TZorvaneMesh>()->LoadFromDefinition(mesh); },
         "TZorvaneMesh.LoadFromDefinition(): todo: TTransformDef type not supported yet in hierarchy"},
    };
    for (const Case& c : cases) {
        try {
            c.Call();
            // ADD_FAILURE does not return, so the remaining cases still run.
            ADD_FAILURE() << c.Name << ": nothing raised";
        } catch (const fmx::Exception& e) {
            EXPECT_EQ(e.Message(), c.Message) << c.Name;
        }
    }
}

TEST_F(SceneNodesTest, GroupTimestampReadsItsOwnFormat)
{
    auto* group = Make<TZorvaneGroup>();
    group->SetTimestamp("2026-12-14 11:27:35");
    EXPECT_EQ(group->Timestamp(), "2026-12-14 11:27:35");
    // Text that cannot be read raises nothing but resets the value to 0. Day zero of a TDateTime
    // is 1899-12-30, which is what the text form then shows.
    group->SetTimestamp("not a date");
    EXPECT_EQ(group->TimestampValue(), 0);
    EXPECT_EQ(group->Timestamp(), "1899-12-30 00:00:00");
}

// ---- mesh instances ---------------------------------------------------------------------------

TEST_F(SceneNodesTest, InstanceCacheFollowsItsItems)
{
    auto* mesh = Make<TZorvaneMesh>();
    TZorvaneMeshInstances* instances = mesh->Instances();
    // Without any items the cache still holds one element, the identity for the mesh itself. Items
    // follow it, so item 0 sits at cache index 1.
    EXPECT_EQ(instances->CachedInstancesCount(), 1);
    ExpectMatrixNear(instances->ToArray().at(0), TMatrix3D::Identity);

    // The position is changed after the item has been added, so the cache must take up later
    // changes to an item and not just its state on joining.
    mesh->AddInstanceItem("a")->Position()->SetPoint({1, 0, 0});
    mesh->AddInstanceItem("b")->Position()->SetPoint({0, 2, 0});
    ASSERT_EQ(instances->ToArray().size(), 3u);
    ExpectMatrixNear(instances->ToArray()[1], TMatrix3D::CreateTranslation({1, 0, 0}));
    ExpectMatrixNear(instances->ToArray()[2], TMatrix3D::CreateTranslation({0, 2, 0}));

    // These are the nearest indices outside the cache, whose three elements have indices 0 to 2.
    for (int bad : {-1, 3}) {
        try {
            (void)mesh->GetInstance(bad);
            ADD_FAILURE() << bad;
        } catch (const fmx::Exception& e) {
            EXPECT_EQ(e.Message(), "failed to get instance transformation - invalid instance index");
        }
    }
    // With items present the index counts items, not cache elements: 0 removes "a" and not the
    // mesh's own identity. One item remains, and two cache elements.
    EXPECT_TRUE(mesh->DeleteInstance(0));
    EXPECT_EQ(instances->Count(), 1);
    EXPECT_EQ(instances->ToArray().size(), 2u);
    // An index out of range gives false here, whereas GetInstance raises for one.
    EXPECT_FALSE(mesh->DeleteInstance(5));
}

TEST_F(SceneNodesTest, BareInstanceMatricesLiveUntilTheNextRebuild)
{
    auto* mesh = Make<TZorvaneMesh>();
    mesh->ClearInstances();
    // AddInstance returns the cache index of the new matrix. The first gets 1 because clearing
    // leaves the mesh's own element at 0.
    EXPECT_EQ(mesh->AddInstance(TMatrix3D::CreateTranslation({5, 0, 0})), 1);
    EXPECT_EQ(mesh->AddInstance(TMatrix3D::CreateTranslation({6, 0, 0})), 2);
    // Without items indices are cache indices: 0 resets the mesh's own element.
    mesh->SetInstance(0, TMatrix3D::CreateTranslation({9, 9, 9}));
    // Deleting index 0 reports success but removes nothing: the size stays 3, and the element goes
    // back from the translation set above to the identity.
    EXPECT_TRUE(mesh->DeleteInstance(0));
    ASSERT_EQ(mesh->Instances()->ToArray().size(), 3u);
    ExpectMatrixNear(mesh->GetInstance(0), TMatrix3D::Identity);
    EXPECT_TRUE(mesh->DeleteInstance(2));
    EXPECT_EQ(mesh->Instances()->ToArray().size(), 2u);
    EXPECT_FALSE(mesh->DeleteInstance(3));
    // Adding an item rebuilds the cache from the items, which drops the bare matrix still in it.
    // The size is 2 before and after: first the identity and the bare matrix, then the identity
    // and the item. Keeping both would give 3.
    mesh->AddInstanceItem("item");
    EXPECT_EQ(mesh->Instances()->ToArray().size(), 2u); // identity and the item
}

TEST_F(SceneNodesTest, InstanceRotationTurnsAboutItsCentreAndWrapsAngles)
{
    auto* mesh = Make<TZorvaneMesh>();
    TZorvaneMeshInstance* item = mesh->AddInstanceItem("turned");
    // The centre itself must not move. The origin lies at (-1, 0, 0) from it; a quarter turn about
    // Z takes that to (0, -1, 0), and adding the centre back gives (1, -1, 0).
    item->RotationCenter()->SetPoint({1, 0, 0});
    item->RotationAngle()->SetZ(90);
    ExpectPointNear(TPoint3D(1, 0, 0) * item->Transform(), {1, 0, 0});
    ExpectPointNear(TPoint3D(0, 0, 0) * item->Transform(), {1, -1, 0}, 1e-4f);

    TZorvaneMeshInstance* wrapped = mesh->AddInstanceItem("wrapped");
    // Angles are brought back into one full turn when set, so 370 reads back as 10 and the matrix
    // matches a turn by 10.
    wrapped->RotationAngle()->SetX(370);
    EXPECT_FLOAT_EQ(wrapped->RotationAngle()->X(), 10);
    ExpectMatrixNear(wrapped->Transform(), RotationXByHand(10), 1e-5f);
}

// ---- the mesh ---------------------------------------------------------------------------------

TEST_F(SceneNodesTest, NewMeshDefaults)
{
    auto* mesh = Make<TZorvaneMesh>();
    EXPECT_EQ(mesh->WrapMode(), TMeshWrapMode::Original);
    EXPECT_EQ(mesh->NormalsColor(), 0xFFFF0000u);
    // Mesh data exists from the start, with its vertex format settled but no vertices, so callers
    // may set the length without creating anything first.
    EXPECT_EQ(mesh->MeshData()->VertexBuffer().Format(), DefaultMeshVertexFormat);
    EXPECT_EQ(mesh->MeshData()->VertexBuffer().Length(), 0);
    EXPECT_TRUE(mesh->FrustumCullingCheck());
    EXPECT_TRUE(mesh->Opaque());
    EXPECT_FALSE(mesh->HitTest());
}

// A mesh whose data holds the box from (0, 0, 0) to (2, 1, 1).
void FillBox(TZorvaneMesh* AMesh)
{
    // Two opposite corners are enough to span the bounds. The length has to be set first, as
    // SetVertices writes into existing places. Other tests count on exactly two vertices.
    fmx::TVertexBuffer& v = AMesh->MeshData()->VertexBuffer();
    v.SetLength(2);
    v.SetVertices(0, {0, 0, 0});
    v.SetVertices(1, {2, 1, 1});
}

struct WrapCase {
    // This becomes part of the test's name, so it may hold no spaces or punctuation.
    const char* Name;
    TMeshWrapMode Mode;
    TPoint3D Size;
    bool Fill;
    TPoint3D Min, Max; // where the box's corners land
};

// Joins the node fixture with the parameter interface, so a parameterized test can use both Make
// and GetParam.
class MeshWrapModes : public SceneNodesTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(MeshWrapModes, MapTheGeometryOntoTheNode)
{
    const WrapCase& c = GetParam();
    auto* mesh = Make<TZorvaneMesh>();
    if (c.Fill)
        FillBox(mesh);
    mesh->SetWrapMode(c.Mode);
    mesh->SetWidth(c.Size.X);
    mesh->SetHeight(c.Size.Y);
    mesh->SetDepth(c.Size.Z);
    // The matrix is asked for after the mode and all three sizes are set, since it depends on them
    // together with the geometry's bounds.
    const TMatrix3D m = mesh->GetMeshMatrix();
    ExpectPointNear(TPoint3D(0, 0, 0) * m, c.Min);
    ExpectPointNear(TPoint3D(2, 1, 1) * m, c.Max);
}

// The box measures 2 by 1 by 1. Original multiplies by the node's size without centring: (2*2,
// 1*3, 1*4). Stretch scales each axis by its own ratio, 2, 4 and 4, and centres the result, giving
// -2 to 2. Fit takes the smallest ratio, 2, for all axes, so the centred box measures 4 by 2 by 2.
// Resize leaves this box as it is. Empty geometry has no bounds to divide by, so both points stay
// where they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeshWrapModes,
    ::testing::Values(WrapCase{"Original", TMeshWrapMode::Original, {2, 3, 4}, true, {0, 0, 0}, {4, 3, 4}},
                      WrapCase{"Stretch", TMeshWrapMode::Stretch, {4, 4, 4}, true, {-2, -2, -2}, {2, 2, 2}},
                      WrapCase{"Fit", TMeshWrapMode::Fit, {4, 4, 4}, true, {-2, -1, -1}, {2, 1, 1}},
                      WrapCase{"Resize", TMeshWrapMode::Resize, {4, 4, 4}, true, {0, 0, 0}, {2, 1, 1}},
                      WrapCase{"EmptyGeometry", TMeshWrapMode::Stretch, {4, 4, 4}, false, {0, 0, 0}, {2, 1, 1}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(SceneNodesTest, OpacityValueAboveOneMakesOpaque)
{
    auto* mesh = Make<TZorvaneMesh>();
    auto* child = Make<TZorvaneMesh>(mesh);
    // Exactly 1 still counts as translucent; the value has to exceed 1 to make the mesh opaque.
    // The setting is handed down to child meshes as well.
    mesh->SetOpacityValue(1);
    EXPECT_FALSE(mesh->Opaque());
    EXPECT_FLOAT_EQ(mesh->Opacity(), 1);
    EXPECT_FALSE(child->Opaque());
    // The surplus serves as a switch and is not stored: the opacity itself stays at 1.
    mesh->SetOpacityValue(1.5f);
    EXPECT_TRUE(mesh->Opaque());
    EXPECT_FLOAT_EQ(mesh->Opacity(), 1);
    EXPECT_TRUE(child->Opaque());
    EXPECT_EQ(mesh->Meshes(), (std::vector<TZorvaneMesh*>{child}));
    // The list of child meshes follows the parent link. The child keeps its owner throughout, so
    // it survives being detached and can be attached again.
    child->SetParent(nullptr);
    EXPECT_TRUE(mesh->Meshes().empty());
    child->SetParent(mesh);
    EXPECT_EQ(mesh->Meshes(), (std::vector<TZorvaneMesh*>{child}));
}

TEST_F(SceneNodesTest, VertexWritesStayInsideTheBuffer)
{
    auto* mesh = Make<TZorvaneMesh>();
    FillBox(mesh);
    fmx::TOrderedDictionary<std::uint32_t, TVertexData> vertices;
    TVertexData moved;
    moved.Position = {5, 5, 5};
    // The buffer has two vertices, so index 1 is the last valid one and 2 is out of range. The
    // valid entry comes first on purpose of order: it is written before the bad one raises, and
    // nothing is rolled back.
    vertices.Add(1, moved);
    vertices.Add(2, moved);
    try {
        mesh->SetVertices(vertices);
        FAIL();
    } catch (const fmx::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to set vertices in mesh - invalid index");
    }
    ExpectPointNear(mesh->MeshData()->VertexBuffer().Vertices(1), {5, 5, 5});

    // Coordinates beyond the buffer (a static mesh keeps none) have nowhere to go.
    mesh->SetDef(new TMeshDef(nullptr));
    // Four coordinates meet two vertices. The first two are written and the rest are dropped
    // without an exception, unlike a bad index in SetVertices.
    mesh->SetCoordinates({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}});
    ExpectPointNear(mesh->MeshData()->VertexBuffer().Vertices(0), {1, 1, 1});
    ExpectPointNear(mesh->MeshData()->VertexBuffer().Vertices(1), {2, 2, 2});
}

// A definition without geometry cannot become static: the mesh keeps the geometry it has.
TEST_F(SceneNodesTest, MeshKeepsItsGeometryWhenTheDefinitionStaysDynamic)
{
    auto* mesh = Make<TZorvaneMesh>();
    FillBox(mesh);
    mesh->SetDef(new TMeshDef(nullptr));
    mesh->SetIsStatic(true);
    // The request is turned down without raising, so a caller has to read the flag back to learn
    // whether the mesh became static.
    EXPECT_FALSE(mesh->IsStatic());
    EXPECT_EQ(mesh->MeshData()->VertexBuffer().Length(), 2);
}

} // namespace

namespace {

// A mesh loaded from a definition takes translucency and double faces from its material.
// ---- read-only collections and the mesh tree ---------------------------------------------------

std::vector<TComponent*> Referenced(const fmx::TCollection& ACollection)
{
    // Reads the references in item order as plain components, so one helper serves both the mesh
    // and the material collection and the comparisons cover order too.
    std::vector<TComponent*> result;
    for (int i = 0; i < ACollection.Count(); ++i)
        result.push_back(ACollection.ItemAs<zorvane::TZorvaneReadOnlyCollectionItem>(i)->Reference());
    return result;
}

// Each mesh built from a definition lists its child meshes; the materials of its tree, each once
// and depth first, after the next notification; and forgets a child that goes.
TEST_F(SceneNodesTest, ReadOnlyCollectionsFollowTheBuiltTree)
{
    auto* def = new zorvane::TMeshDef(nullptr); // the mesh keeps it
    def->SetId("Root");
    for (const char* id : {"A", "B"}) {
        auto* child = new zorvane::TMeshDef(def);
        child->SetId(id);
        def->AddMesh(child);
    }
    // The front child is A, the first one added, so A1 and A2 go below it and B stays without
    // children.
    for (const char* id : {"A1", "A2"}) {
        auto* child = new zorvane::TMeshDef(def->Children()->front().get());
        child->SetId(id);
        static_cast<zorvane::TMeshDef*>(def->Children()->front().get())->AddMesh(child);
    }
    auto* root = Make<zorvane::TZorvaneMesh>();
    root->LoadFromDefinition(def);
    // The built nodes are found by the ids of their definitions. The cast gives null for a missing
    // node as well as for one that is not a mesh, which the assertion below catches before any
    // pointer is used.
    const auto find = [root](const char* AName) {
        return dynamic_cast<zorvane::TZorvaneMesh*>(root->FindControlByDeepSearch(AName));
    };
    zorvane::TZorvaneMesh *a = find("A"), *b = find("B"), *a1 = find("A1"), *a2 = find("A2");
    ASSERT_TRUE(a && b && a1 && a2);
    EXPECT_EQ(Referenced(*root->MeshCollection()), (std::vector<TComponent*>{a, b}));
    EXPECT_EQ(Referenced(*a->MeshCollection()), (std::vector<TComponent*>{a1, a2}));
    EXPECT_EQ(b->MeshCollection()->Count(), 0);
    EXPECT_EQ(root->MeshCollection()->Items(1)->DisplayName(), "B");

    auto* red = fmx::Create<fmx::TColorMaterialSource>(FOwner.get());
    auto* blue = fmx::Create<fmx::TColorMaterialSource>(FOwner.get());
    // Red is used by two meshes. Depth first the walk meets A with red, A2 with blue and then B
    // with red again, which adds no second entry.
    a->SetMaterialSource(red);
    a2->SetMaterialSource(blue);
    b->SetMaterialSource(red);
    fmx::Create<TComponent>(root); // a notification
    EXPECT_EQ(Referenced(*root->Materials()), (std::vector<TComponent*>{red, blue}));

    // Red stays listed after B has gone because A still uses it.
    b->Free();
    EXPECT_EQ(Referenced(*root->MeshCollection()), (std::vector<TComponent*>{a}));
    EXPECT_EQ(root->Meshes(), (std::vector<zorvane::TZorvaneMesh*>{a}));
    EXPECT_EQ(Referenced(*root->Materials()), (std::vector<TComponent*>{red, blue}));
    // A child that leaves and comes back is listed once.
    a1->SetParent(nullptr);
    // A returning child joins at the end, so A1 now comes after A2.
    a1->SetParent(a);
    EXPECT_EQ(a->Meshes(), (std::vector<zorvane::TZorvaneMesh*>{a2, a1}));
}

// Records the removals it hears of, listening to its owner.
class TRemovalRecorder : public fmx::TComponent {
    FMX_CLASS(TRemovalRecorder, fmx::TComponent)
public:
    // Hearing about the owner's other components has to be asked for, hence the call in the
    // constructor.
    explicit TRemovalRecorder(TComponent* AOwner) : TComponent(AOwner) { ListenToOwner(true); }
    void Notification(TComponent* AComponent, fmx::TOperation AOperation) override
    {
        TComponent::Notification(AComponent, AOperation);
        if (AOperation == fmx::TOperation::opRemove)
            Heard().push_back(AComponent);
    }
    static std::vector<TComponent*>& Heard()
    {
        // The list is static because the recorders themselves are freed during the test, and a
        // member would go with them. It holds addresses of freed components, so they may be
        // compared but not dereferenced.
        static std::vector<TComponent*> heard;
        return heard;
    }
};

FMX_IMPLEMENT_CLASS(TRemovalRecorder, "SceneNodesTest") {}

// A mesh that goes frees its children one by one: what it owns besides plain child meshes that
// own nothing (and what a child mesh owns) still hears of each child that goes before it.
TEST_F(SceneNodesTest, WhatAFreedMeshOwnsHearsOfEachChildGoing)
{
    auto* parent = Make<zorvane::TZorvaneMesh>();
    auto* own = fmx::Create<TRemovalRecorder>(parent);
    auto* first = fmx::Create<zorvane::TZorvaneMesh>(parent);
    first->SetParent(parent);
    auto* below = fmx::Create<TRemovalRecorder>(first);
    // The recorder below belongs to the first child. It can hear a later child go only while that
    // first child is alive, so a count of 2 for each later child means that the first one outlives
    // them all.
    std::vector<TComponent*> later;
    for (int i = 0; i < 100; ++i) {
        auto* child = fmx::Create<zorvane::TZorvaneMesh>(parent);
        child->SetParent(parent);
        later.push_back(child);
    }
    // The list is shared by all recorders and keeps its entries between uses, so it is emptied
    // just before the removals that count.
    TRemovalRecorder::Heard().clear();
    parent->Free();
    const std::vector<TComponent*>& heard = TRemovalRecorder::Heard();
    for (TComponent* child : later)
        EXPECT_EQ(std::count(heard.begin(), heard.end(), child), 2) << "both recorders hear each later child";
    // The parent's recorder hears the first child go; each recorder hears itself go.
    EXPECT_EQ(std::count(heard.begin(), heard.end(), first), 1);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), below), 1);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), own), 1);
}

// Meshes side by side in one owner: each lets go of what goes, its own material source, a child
// mesh and a child's source (listed in its collections), through references that clear
// themselves: no mesh needs to hear of its owner's other components.
TEST_F(SceneNodesTest, AMeshLetsGoOfTheComponentsThatGo)
{
    auto* parent = Make<zorvane::TZorvaneMesh>();
    auto* child = Make<zorvane::TZorvaneMesh>(parent);
    auto* plain = Make<zorvane::TZorvaneMesh>();
    auto* parentSource = Make<fmx::TColorMaterialSource>();
    auto* childSource = Make<fmx::TColorMaterialSource>();
    parent->SetMaterialSource(parentSource);
    child->SetMaterialSource(childSource);
    plain->SetMaterialSource(childSource);
    // Refreshes the collections directly instead of waiting for a notification, so the counts
    // below have a known starting point. The parent then lists its own source and its child's.
    for (zorvane::TZorvaneMesh* mesh : {parent, child, plain})
        mesh->UpdateCollections();
    ASSERT_EQ(parent->Materials()->Count(), 2);
    ASSERT_EQ(parent->MeshCollection()->Count(), 1);
    // With no mesh listening to its owner, the links that clear below cannot owe that to the
    // owner's notifications.
    for (zorvane::TZorvaneMesh* mesh : {parent, child, plain})
        EXPECT_FALSE(mesh->ListensToOwner());

    // This source is used by two meshes and listed by a third, the parent. One free has to clear
    // all of these, while the parent's own source stays listed.
    childSource->Free();
    EXPECT_EQ(child->MaterialSource(), nullptr);
    EXPECT_EQ(plain->MaterialSource(), nullptr);
    EXPECT_EQ(plain->Materials()->Count(), 0);
    EXPECT_EQ(parent->Materials()->Count(), 1);
    EXPECT_FALSE(parent->Materials()->MaterialExists(childSource));

    child->Free();
    EXPECT_TRUE(parent->Meshes().empty());
    EXPECT_EQ(parent->MeshCollection()->Count(), 0);
    parentSource->Free();
    EXPECT_EQ(parent->MaterialSource(), nullptr);
    EXPECT_EQ(parent->Materials()->Count(), 0);
}

// A mesh's read-only collections list a child mesh of another owner and that child's source of
// a third; whichever of them is freed (or the child taken away and then freed), the lists let go
// of it and every item still names what it lists.
TEST_F(SceneNodesTest, ReadOnlyCollectionsLetGoOfComponentsOfOtherOwners)
{
    using TFree = void (*)(zorvane::TZorvaneMesh * AChild, fmx::TMaterialSource * ASource);
    // The lambdas capture nothing, so they convert to the plain function pointer type. The names
    // are read again at the end of the loop to choose the expected result.
    const std::vector<std::pair<const char*, TFree>> cases = {
        {"the child mesh freed", [](auto* AChild, auto*) { AChild->Free(); }},
        {"the child's source freed", [](auto*, auto* ASource) { ASource->Free(); }},
        {"the child taken away, then freed",
         [](auto* AChild, auto*) {
             AChild->SetParent(nullptr);
             AChild->Free();
         }},
    };
    for (const auto& [name, free] : cases) {
        SCOPED_TRACE(name);
        // These two owners are made anew in each round and go at its end with whatever they still
        // own, such as the source that a case did not free.
        fmx::TObjectPtr<TComponent> meshes(fmx::MakeObject<TComponent>(nullptr));
        fmx::TObjectPtr<TComponent> sources(fmx::MakeObject<TComponent>(nullptr));
        auto* parent = Make<zorvane::TZorvaneMesh>();
        auto* child = fmx::Create<zorvane::TZorvaneMesh>(meshes.get());
        child->SetName("Child");
        auto* source = fmx::Create<fmx::TColorMaterialSource>(sources.get());
        source->SetName("Source");
        child->SetParent(parent);
        child->SetMaterialSource(source);
        parent->UpdateCollections();
        ASSERT_EQ(Referenced(*parent->MeshCollection()), (std::vector<TComponent*>{child}));
        ASSERT_EQ(Referenced(*parent->Materials()), (std::vector<TComponent*>{source}));
        EXPECT_EQ(parent->MeshCollection()->Items(0)->DisplayName(), "Child");
        EXPECT_EQ(parent->Materials()->Items(0)->DisplayName(), "Source");

        free(child, source);
        // The casts give both lists the common base type that the braced list needs. An item whose
        // reference had been cleared without the item being removed would show an empty name here.
        for (const fmx::TCollection* collection : {static_cast<fmx::TCollection*>(parent->MeshCollection()),
                                                   static_cast<fmx::TCollection*>(parent->Materials())}) {
            for (int i = 0; i < collection->Count(); ++i)
                EXPECT_FALSE(collection->Items(i)->DisplayName().empty()) << "an item lists what is left";
        }
        // The materials end up empty in all three cases, because either the source itself is gone
        // or the mesh that brought it into the list is.
        EXPECT_EQ(Referenced(*parent->Materials()), std::vector<TComponent*>{});
        // The expectation depends on the wording of the case: only the name with "source" in it
        // keeps the child listed. Renaming a case can therefore change what is checked.
        if (std::string(name).find("source") != std::string::npos) {
            EXPECT_EQ(Referenced(*parent->MeshCollection()), (std::vector<TComponent*>{child}));
        } else {
            EXPECT_EQ(parent->MeshCollection()->Count(), 0);
        }
        // The parent belongs to the fixture's owner, which outlives the round, so it is freed here
        // and not left to pile up.
        parent->Free();
    }
}

TEST_F(SceneNodesTest, MeshTakesOpacityAndFacesFromItsMaterial)
{
    zorvane::TMaterialDef material(nullptr);
    material.SetUseOpacity(true);
    material.SetOpacity(0.4f);
    material.SetDoubleSided(true);
    auto* def = new zorvane::TMeshDef(nullptr); // the mesh keeps it
    def->SetId("glass");
    auto reference = std::make_unique<zorvane::TMaterialRefDef>();
    reference->SetReference(&material);
    def->SetMaterial(std::move(reference));

    auto* mesh = Make<zorvane::TZorvaneMesh>();
    // The id becomes both the qualified name and the component name. The material's opacity of 0.4
    // makes the mesh translucent, and its double faces make it two-sided.
    mesh->LoadFromDefinition(def);
    EXPECT_EQ(mesh->QualifiedName(), "glass");
    EXPECT_EQ(mesh->Name(), "glass");
    EXPECT_FALSE(mesh->Opaque());
    EXPECT_FLOAT_EQ(mesh->Opacity(), 0.4f);
    EXPECT_TRUE(mesh->TwoSide());
    // Loading also writes to the definition: the double-sided material sets its face orientation,
    // and the load raises its copy count to 1. Loading is therefore not a read-only use of a
    // definition.
    EXPECT_EQ(def->FaceOrientation(), zorvane::TFaceOrientation::TwoFace);
    EXPECT_EQ(def->CopyCount(), 1);
}

// A definition may be read on any thread while a mesh is built from it on this one, again and
// again: what the builds write into it (the copy count, the faces of a double-sided material) a
// worker reads before or after, never in between (the thread-sanitized build names a race at
// once). Each export it makes is whole.
using SceneNodesWorkerTest = SceneNodesTest;

// The suite name is an alias of the common fixture, so this test can be picked by a filter of its
// own while sharing the same setup.
TEST_F(SceneNodesWorkerTest, DefinitionReadOnAWorkerWhileAMeshIsBuiltFromIt)
{
    constexpr int Builds = 40;
    zorvane::TMaterialDef material(nullptr);
    material.SetDoubleSided(true);
    auto* def = new zorvane::TMeshDef(nullptr); // the mesh keeps it
    def->SetId("shared");
    auto reference = std::make_unique<zorvane::TMaterialRefDef>();
    reference->SetReference(&material);
    def->SetMaterial(std::move(reference));

    std::atomic<bool> built{false};
    // Neither variable is atomic: while the worker runs, it alone touches them, and the main
    // thread reads the text after join, which orders the accesses.
    std::string wrong;
    int exports = 0;
    std::thread worker([&] {
        // Runs until the builds are done, and for at least three exports even if they finish
        // before the worker gets going, so the test cannot pass without having exported anything.
        for (; !built.load() || exports < 3; ++exports) {
            const std::string json = def->ToJSON().AsValue().ToJSON();
            const std::string name = def->GetQualifiedComponentName();
            // Either value is right, since an export may fall before or after a build has written
            // the faces. The name is likewise accepted with or without its copy suffix; rfind from
            // position 0 tests for a prefix.
            const bool faces = json.find("\"FaceOrientation\":0") != std::string::npos ||
                               json.find("\"FaceOrientation\":2") != std::string::npos;
            const bool named = name == "shared" || name.rfind("shared_Copy", 0) == 0;
            if ((!faces || !named) && wrong.empty())
                wrong = name + " " + json;
        }
    });
    auto* mesh = Make<zorvane::TZorvaneMesh>();
    // The same mesh is loaded again each time, and every load raises the definition's count, so it
    // ends at 40 and the name at "shared_Copy40".
    for (int i = 0; i < Builds; ++i)
        mesh->LoadFromDefinition(def);
    // The flag is raised once the builds are over. Joining before the checks is needed, as the
    // worker's captures refer to locals of this test.
    built = true;
    worker.join();
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(def->CopyCount(), Builds);
    EXPECT_EQ(def->FaceOrientation(), zorvane::TFaceOrientation::TwoFace);
    EXPECT_EQ(def->GetQualifiedComponentName(), "shared_Copy" + std::to_string(Builds));
}

} // namespace

namespace {

// Two triangles folded along a shared edge: flat shading gives each its own normal, smooth
// shading one normal along the fold.
TEST_F(SceneNodesTest, FlatAndSmoothShadingRecomputeNormals)
{
    auto* mesh = Make<zorvane::TZorvaneMesh>();
    fmx::TMeshData& data = *mesh->MeshData();
    data.VertexBuffer().SetLength(6);
    // The first triangle lies in the plane z = 0 and the second in y = 0. Their common edge is
    // stored twice: vertices 0 and 4 are both the origin, 1 and 3 are both (1, 0, 0). Each corner
    // has its own index, so smoothing has to match corners by position.
    const TPoint3D corners[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 6; ++i)
        data.VertexBuffer().SetVertices(i, corners[i]);
    data.IndexBuffer().SetLength(6);
    for (int i = 0; i < 6; ++i)
        data.IndexBuffer().SetIndices(i, static_cast<std::uint32_t>(i));
    mesh->SetFlatShading(true);
    // Both are copies, so the flat normals remain available after the second call has rewritten
    // the buffer. Below, the absolute values leave open which way a face's winding points its
    // normal.
    const TPoint3D first = data.VertexBuffer().Normals(0), second = data.VertexBuffer().Normals(4);
    EXPECT_NEAR(std::fabs(first.Z), 1, 1e-5f);
    EXPECT_NEAR(std::fabs(second.Y), 1, 1e-5f);
    mesh->SetFlatShading(false);
    // Smoothing combines one normal along Z with one along Y and brings the sum back to length 1,
    // so both parts have the same size, about 0.707.
    const TPoint3D shared = data.VertexBuffer().Normals(0);
    ExpectPointNear(data.VertexBuffer().Normals(4), shared);
    ExpectPointNear(data.VertexBuffer().Normals(1), shared);
    EXPECT_NEAR(shared.Length(), 1, 1e-5f);
    EXPECT_NEAR(std::fabs(shared.Y), std::fabs(shared.Z), 1e-5f);
    ExpectPointNear(data.VertexBuffer().Normals(2), first); // a corner of one face only
}

} // namespace

namespace {

// Counts destructor calls. The test sets it back to 0 for each order, so a definition freed twice
// or not at all shows up in the order that caused it.
int FreedMeshDefs = 0;
struct TCountedMeshDef : zorvane::TMeshDef {
    using TMeshDef::TMeshDef;
    // The base destructor is virtual, so the count also rises when the definition is deleted
    // through a pointer to its base type.
    ~TCountedMeshDef() override { ++FreedMeshDefs; }
};

// A mesh standing alone and its copies share its definition: whatever order they go in, the
// definition lives while one of them shows it and the last frees it once.
TEST_F(SceneNodesTest, MeshAndCopiesFreedInEveryOrderFreeTheirDefinitionOnce)
{
    // next_permutation stops after the last order in sorted sequence, so starting from the sorted
    // one visits all six.
    std::vector<int> order = {0, 1, 2};
    do {
        SCOPED_TRACE(::testing::PrintToString(order));
        FreedMeshDefs = 0;
        auto* def = new TCountedMeshDef(nullptr); // the mesh's from now on
        def->SetId("alone");
        auto* mesh = Make<zorvane::TZorvaneMesh>();
        mesh->LoadFromDefinition(def);
        // Index 0 is the mesh and 1 and 2 are its copies; the numbers in the order refer to these
        // places.
        std::vector<zorvane::TZorvaneControl*> holders = {mesh};
        for (int i = 0; i < 2; ++i) {
            auto* copy = dynamic_cast<zorvane::TZorvaneControl*>(mesh->Duplicate(FOwner.get(), false));
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->Def(), def);
            holders.push_back(copy);
        }
        // The mesh and both copies count as users of the one definition, which was not duplicated
        // with them.
        EXPECT_EQ(def->UserCount(), 3);
        for (std::size_t gone = 0; gone < order.size(); ++gone) {
            holders[order[gone]]->Free();
            // The count may be read only while a holder is left, because the last Free deletes the
            // definition. After the first one goes, 3 - 0 - 1 leaves 2 users.
            if (gone + 1 < order.size()) {
                EXPECT_EQ(FreedMeshDefs, 0);
                EXPECT_EQ(def->UserCount(), static_cast<std::int32_t>(order.size() - gone - 1));
            }
        }
        EXPECT_EQ(FreedMeshDefs, 1);
    } while (std::next_permutation(order.begin(), order.end()));
}

} // namespace
