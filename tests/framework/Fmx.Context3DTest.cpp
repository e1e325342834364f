/*
 * Drives 3D contexts through a backend that draws nothing but logs the hooks it receives, so a
 * test can compare the exact order of calls. The fixture registers that backend, and its helpers
 * ask the context manager for a context over a texture. Tests then call the public methods and
 * read the log, the last recorded arguments or the matrices. The scene count and the class
 * registry are shared by the whole process, so a test must end the scenes it begins, and the test
 * that empties the registry runs in a child process.
 */
#include "Fmx.Context3D.h"

#include "RecordingBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace fmx;
using RecordingContext = zvtest::TRecordingFrameworkContext;

namespace {

class Context3DTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: members go in reverse order, which lets both contexts
    // run their teardown while the textures and this backend still exist.
    zvtest::TRecordingBackend Registered{zvtest::TRecordingLevel::Framework};
    TTexture Target;

    RecordingContext& MakeContext()
    {
        // Other tests depend on this size: 64 by 32 gives an aspect of 2 and puts the centre at
        // pixel (32, 16).
        Target.SetSize(64, 32);
        Context = TContextManager::CreateFromTexture(&Target, TMultisample::None, true);
        // Creation logs hooks of its own; dropping them lets a test compare the log with just the
        // calls it makes.
        Registered.Log.clear();
        // The cast holds only while the recording class is the default one in the registry. The
        // fixture keeps ownership, so the reference dies with the fixture or when this helper is
        // called again.
        return static_cast<RecordingContext&>(*Context);
    }

    // A second context, over a small target of its own.
    RecordingContext& MakeOtherContext()
    {
        // This helper leaves the log as it is, so creation hooks of the second context stay in it;
        // a test that compares the log must clear it afterwards.
        OtherTarget.SetSize(8, 8);
        Other = TContextManager::CreateFromTexture(&OtherTarget, TMultisample::None, false);
        return static_cast<RecordingContext&>(*Other);
    }

    TContext3DPtr Context;
    TTexture OtherTarget;
    TContext3DPtr Other;
};

TEST_F(Context3DTest, FactoryRunsTheBodyAndTheDeleterFreesBuffersFirst)
{
    Target.SetSize(64, 32);
    Target.SetTextureScale(2.0f);
    TContext3DPtr context = TContextManager::CreateFromTexture(&Target, TMultisample::FourSamples, true);
    // The whole log is compared, so an extra hook or a changed order during creation fails here.
    EXPECT_EQ(Registered.Log, (std::vector<std::string>{"InitContext", "CreateFromTexture", "DoCreateBuffer"}));
    EXPECT_EQ(context->Width(), 64);
    EXPECT_EQ(context->Height(), 32);
    EXPECT_EQ(context->Scale(), 2.0f);
    EXPECT_EQ(context->Texture(), &Target);
    EXPECT_TRUE(context->DepthStencil());
    EXPECT_STREQ(context->ClassName(), "TRecordingContext");
    EXPECT_EQ(&context->ClassType(), &Registered.FrameworkClass());

    // The counter is compared with its earlier value. As release gives up ownership, the explicit
    // deleter call is the one destruction, and the count must rise by exactly one.
    const int destroyed = Registered.ContextsDestroyed;
    // The deleter runs the virtual teardown while the object is whole.
    TContext3DDeleter{}(context.release());
    EXPECT_EQ(Registered.ContextsDestroyed, destroyed + 1);
}

TEST_F(Context3DTest, FailingBodyDestroysTheObjectAndPassesTheError)
{
    Registered.FailAt("CreateFromTexture", "body failed");
    // The caller never receives a pointer when creation throws, so the factory itself must destroy
    // the half-built context; the counter shows that it did.
    const int destroyed = Registered.ContextsDestroyed;
    EXPECT_THROW(TContextManager::CreateFromTexture(&Target, TMultisample::None, false), EContext3DException);
    EXPECT_EQ(Registered.ContextsDestroyed, destroyed + 1);
}

TEST(ContextManagerTest, LastDefaultWinsAndNoneIsAClearError)
{
    // Runs in a process of its own: it empties the process-wide registry.
    const auto body = [] {
        // The registry must be empty before the first checks, since a class left by another
        // registration would be found as the default. The exit codes 1 to 4 tell which check
        // failed.
        TContextManager::UnregisterContextClasses();
        if (TContextManager::FindDefaultContextClass())
            std::exit(1);
        try {
            // Two lookups differ on an empty registry: FindDefaultContextClass gives null, while
            // this one throws. Reaching the next line means nothing was thrown.
            TContextManager::DefaultContextClass();
            std::exit(2);
        } catch (const EContext3DException&) {
        }
        zvtest::TRecordingBackend firstBackend{zvtest::TRecordingLevel::Framework};
        zvtest::TRecordingBackend secondBackend{zvtest::TRecordingLevel::Framework};
        const TContextClass* first = &firstBackend.FrameworkClass();
        const TContextClass* second = &secondBackend.FrameworkClass();
        TContextManager::RegisterContextClass(first);
        TContextManager::RegisterContextClass(second);
        // Passing false registers without claiming the default, so second keeps it. Registering
        // second again adds no entry, and the count stays at 2.
        TContextManager::RegisterContextClass(first, false);
        TContextManager::RegisterContextClass(second);
        if (&TContextManager::DefaultContextClass() != second || TContextManager::ContextClassCount() != 2)
            std::exit(3);
        // Removing the default must not leave the registry without one while a class remains: the
        // choice falls back to first.
        TContextManager::UnregisterContextClass(second);
        if (TContextManager::FindDefaultContextClass() != first)
            std::exit(4);
        // Leaving through exit skips the destructors of the two local backends, and gives the
        // parent the status it waits for.
        std::exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Context3DTest, NestedScenesRunTheHooksOnce)
{
    RecordingContext& context = MakeContext();
    EXPECT_TRUE(context.BeginScene());
    EXPECT_TRUE(context.BeginScene());
    EXPECT_TRUE(context.BeginScene());
    // The context counts its nesting, 3 here, while the process count rises only for the outermost
    // BeginScene and stays at 1.
    EXPECT_EQ(context.BeginSceneCount(), 3);
    EXPECT_EQ(TContext3D::ProcessSceneCount(), 1);
    EXPECT_EQ(TContext3D::CurrentContext(), &context);
    context.EndScene();
    context.EndScene();
    context.EndScene();
    // The count is already 0 here. Going to -1 would make the next BeginScene look nested and
    // upset the process count.
    context.EndScene(); // one too many changes nothing
    EXPECT_EQ(Registered.Log, (std::vector<std::string>{"DoBeginScene", "DoEndScene"}));
    EXPECT_EQ(context.BeginSceneCount(), 0);
    EXPECT_EQ(TContext3D::ProcessSceneCount(), 0);
}

TEST_F(Context3DTest, SceneInsideAnotherContextsScenePushesAndPopsStates)
{
    RecordingContext& outer = MakeContext();
    RecordingContext& inner = MakeOtherContext();

    ASSERT_TRUE(outer.BeginScene());
    // Set before the scene begins, so this value is in the record that BeginScene pushes. The
    // change to csZTestOn inside the scene must then be undone by EndScene.
    inner.SetContextState(TContextState::csZTestOff);
    ASSERT_TRUE(inner.BeginScene());
    // The push happens because outer's scene is still open.
    EXPECT_EQ(inner.FStateStack.size(), 1u);
    inner.SetContextState(TContextState::csZTestOn);
    inner.EndScene();
    EXPECT_TRUE(inner.FStateStack.empty());
    EXPECT_TRUE(inner.IsStateActive(TContextState::csZTestOff)) << "the pushed record came back";
    outer.EndScene();
    EXPECT_EQ(TContext3D::ProcessSceneCount(), 0);
}

TEST_F(Context3DTest, RefusedSceneLeavesNoCountsBehind)
{
    RecordingContext& context = MakeContext();
    // Makes the backend refuse the scene. A count left at 1 would make a later BeginScene seem
    // nested, so both counters must be back at 0.
    Registered.BeginResult = false;
    EXPECT_FALSE(context.BeginScene());
    EXPECT_EQ(context.BeginSceneCount(), 0);
    EXPECT_EQ(TContext3D::ProcessSceneCount(), 0);
}

TEST_F(Context3DTest, StatesReplaceTheirGroupAndPopReappliesTheRecord)
{
    RecordingContext& context = MakeContext();
    EXPECT_TRUE(context.IsStateActive(TContextState::csAllFace));
    context.PushContextStates();
    // States form groups with one active member: csBackFace turns csAllFace off, just as
    // csAlphaBlendOff on the next line turns csAlphaBlendOn off.
    context.SetContextState(TContextState::csBackFace);
    context.SetContextState(TContextState::csAlphaBlendOff);
    EXPECT_TRUE(context.IsStateActive(TContextState::csBackFace));
    EXPECT_FALSE(context.IsStateActive(TContextState::csAllFace));
    EXPECT_FALSE(context.IsStateActive(TContextState::csAlphaBlendOn));
    const TContextStates changed = context.CurrentStates();
    // Cleared after the two changes, so the eight entries checked below come from the pop alone.
    Registered.Log.clear();
    context.PopContextStates();
    EXPECT_TRUE(context.IsStateActive(TContextState::csAllFace));
    EXPECT_TRUE(context.IsStateActive(TContextState::csAlphaBlendOn));
    EXPECT_NE(context.CurrentStates(), changed);
    // Every state of the restored record reaches the backend again, in ordinal order.
    EXPECT_EQ(Registered.Log.size(), 8u);
    EXPECT_EQ(Registered.Log.front(), "DoSetContextState 1");
    EXPECT_EQ(Registered.Log.back(), "DoSetContextState 16");
}

// Writes its calls to the list it is given. The test passes the backend's log, which puts material
// and draw hooks into one sequence. Calls must be set before the first draw, because both hooks
// use it unchecked.
class RecordingMaterial : public TMaterial {
public:
    std::vector<std::string>* Calls = nullptr;
    float OpacitySeen = 0;

protected:
    void DoApply(TContext3D& context) override
    {
        Calls->push_back("Apply");
        // Sampled during apply to show that the opacity passed to the draw call is already current
        // when the material sets itself up.
        OpacitySeen = context.CurrentOpacity();
    }
    void DoReset(TContext3D&) override { Calls->push_back("Reset"); }
};

TEST_F(Context3DTest, DrawFrontEndsReachTheBatchBetweenApplyAndReset)
{
    RecordingContext& context = MakeContext();
    auto material = TMaterial::Create<RecordingMaterial>();
    material->Calls = &Registered.Log;

    TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
    TIndexBuffer indices(6, TIndexFormat::UInt32);
    context.DrawTriangles(vertices, indices, material.get(), 0.5f);
    EXPECT_EQ(Registered.Log, (std::vector<std::string>{"Apply", "DoDrawPrimitivesBatch", "Reset"}));
    EXPECT_EQ(material->OpacitySeen, 0.5f);
    EXPECT_EQ(context.LastDraw.Kind, TPrimitivesKind::Triangles);
    EXPECT_EQ(context.LastDraw.Vertices, vertices.Buffer());
    EXPECT_EQ(context.LastDraw.Indices, indices.Buffer());
    EXPECT_EQ(context.LastDraw.DeclarationSize, 2u);
    // A position of three floats takes 12 bytes and a texture coordinate of two takes 8, which
    // makes 20 for the two declared elements.
    EXPECT_EQ(context.LastDraw.VertexSize, 20);
    EXPECT_EQ(context.LastDraw.VertexCount, 4);
    EXPECT_EQ(context.LastDraw.IndexSize, 4);
    EXPECT_EQ(context.LastDraw.IndexCount, 6);
    // The material is current only for the length of the draw, so no pointer to it may remain.
    EXPECT_EQ(context.CurrentMaterial(), nullptr);

    // A failing draw still resets the material.
    Registered.Log.clear();
    // The hook logs its name and records its arguments before it throws, which is why the log and
    // the kind can still be checked below.
    Registered.FailAt("DoDrawPrimitivesBatch", "draw failed");
    EXPECT_THROW(context.DrawLines(vertices, indices, material.get(), 1.0f), EContext3DException);
    EXPECT_EQ(Registered.Log, (std::vector<std::string>{"Apply", "DoDrawPrimitivesBatch", "Reset"}));
    EXPECT_EQ(context.LastDraw.Kind, TPrimitivesKind::Lines);
}

TEST_F(Context3DTest, ClearResizeShadersAndReadBackReachTheirHooks)
{
    RecordingContext& context = MakeContext();
    context.Clear(0xFF102030u);
    context.SetSize(64, 32); // unchanged: no hook
    context.SetSize(16, 16);
    context.SetShaders(nullptr, nullptr);
    // The colour is logged in decimal: 0xFF102030 is 4279246896. A single DoResize shows that the
    // call with the same size was ignored.
    EXPECT_EQ(Registered.Log, (std::vector<std::string>{"DoClear 3 4279246896", "DoResize", "DoSetShaders"}));

    // The matrix goes to the vector hook as its four columns.
    TMatrix3D m = TMatrix3D::Identity;
    m.m41 = 5.0f;
    context.SetShaderVariable("MVP", m);
    ASSERT_EQ(context.LastVectors.size(), 4u);
    // m41 sits in the fourth row of the first column, so the 5 arrives as the last component of
    // the first vector. Sending rows would put it in the fourth vector.
    EXPECT_EQ(context.LastVectors[0], TVector3D(1, 0, 0, 5));
    EXPECT_EQ(context.LastVectors[3], TVector3D(0, 0, 0, 1));

    // Read-back writes into the mapped bitmap, clipped to it.
    TBitmap bitmap(10, 5);
    context.CopyToBitmap(&bitmap, TRect(0, 0, 64, 32));
    // Ten pixels of four bytes make a pitch of 40, and the 64 by 32 request shrinks to the
    // bitmap's 10 by 5.
    EXPECT_EQ(context.LastPitch, 40);
    EXPECT_EQ(context.LastRect, TRect(0, 0, 10, 5));
    EXPECT_NE(context.LastBits, nullptr);
    EXPECT_FALSE(bitmap.IsMapped());
}

TEST_F(Context3DTest, ProjectionIsCachedAndHeightZeroUsesAspectOne)
{
    RecordingContext& context = MakeContext();
    const TMatrix3D first = context.GetCurrentProjectionMatrix();
    EXPECT_FLOAT_EQ(first.m22 / first.m11, 2.0f) << "aspect 64 / 32";
    // Dividing by this height is impossible, so the aspect becomes 1 and both scales are equal.
    // The result also shows that a resize drops the cached projection, whose ratio was 2.
    context.SetSize(64, 0);
    const TMatrix3D flat = context.GetCurrentProjectionMatrix();
    EXPECT_FLOAT_EQ(flat.m11, flat.m22);

    // A pick through the centre looks straight down the view axis (-Z for the identity camera).
    context.SetSize(64, 32);
    TPoint3D position, direction;
    context.Pick(32.0f, 16.0f, TProjection::Camera, position, direction);
    EXPECT_NEAR(direction.X, 0.0f, 1e-5f);
    EXPECT_NEAR(direction.Y, 0.0f, 1e-5f);
    EXPECT_NEAR(direction.Z, -1.0f, 1e-5f);
}

// Normalised device coordinates of a point through a matrix (row vectors, divided by W).
TPointF Ndc(const TPoint3D& p, const TMatrix3D& m)
{
    const TVector3D v = TVector3D(p.X, p.Y, p.Z, 1.0f) * m;
    return TPointF(v.X / v.W, v.Y / v.W);
}

TEST_F(Context3DTest, TwoDimensionalSceneProjectsPixelsOntoTheWholeContext)
{
    // Screen quads are given in pixels and drawn in a 2D scene with an identity model matrix;
    // they must cover the context with the top edge (y = 0) at the top.
    RecordingContext& context = MakeContext(); // 64 x 32
    // The camera is moved off the origin so that the corner checks would fail if a 2D scene
    // applied it.
    context.SetCameraMatrix(TMatrix3D::CreateTranslation(TPoint3D(0, 0, -5)));
    context.SetContextState(TContextState::cs2DScene);
    const TMatrix3D mvp = context.CurrentModelViewProjectionMatrix();
    struct Corner {
        float X, Y, NdcX, NdcY;
    };
    // Pixel y grows downwards and device y upwards: (64, 32) maps to x = 2 * 64 / 64 - 1 = 1 and y
    // = 1 - 2 * 32 / 32 = -1.
    for (const Corner& c : {Corner{0, 0, -1, 1}, Corner{64, 0, 1, 1}, Corner{0, 32, -1, -1}, Corner{64, 32, 1, -1}}) {
        const TPointF ndc = Ndc(TPoint3D(c.X, c.Y, 0), mvp);
        EXPECT_NEAR(ndc.X, c.NdcX, 1e-5f) << c.X << "," << c.Y;
        EXPECT_NEAR(ndc.Y, c.NdcY, 1e-5f) << c.X << "," << c.Y;
    }
    // The model matrix still applies; the camera does not.
    context.SetMatrix(TMatrix3D::CreateTranslation(TPoint3D(32, 16, 0)));
    const TPointF centre = Ndc(TPoint3D(0, 0, 0), context.CurrentModelViewProjectionMatrix());
    EXPECT_NEAR(centre.X, 0.0f, 1e-5f);
    EXPECT_NEAR(centre.Y, 0.0f, 1e-5f);

    // Back in 3D the camera and the projection make the matrix again.
    context.SetContextState(TContextState::cs3DScene);
    // Vectors are rows, so the matrices apply from left to right: model, then camera, then
    // projection.
    EXPECT_EQ(context.CurrentModelViewProjectionMatrix(),
              context.CurrentMatrix() * context.CurrentCameraMatrix() * context.GetCurrentProjectionMatrix());
}

TEST_F(Context3DTest, WorldToScreenFindsThePixelThatPicksThePoint)
{
    RecordingContext& context = MakeContext(); // 64 x 32
    // A tilted, off-centre camera keeps swapped axes or signs from cancelling out as they could
    // with an identity camera.
    context.SetCameraMatrix(TMatrix3D::CreateLookAtRH(TPoint3D(1, -2, 6), TPoint3D(0, 0, 0), TPoint3D(0, -1, 0)));
    for (TProjection projection : {TProjection::Camera, TProjection::Screen}) {
        for (const TPointF pixel : {TPointF(10, 5), TPointF(60, 30), TPointF(32, 16)}) {
            TPoint3D position, direction;
            context.Pick(pixel.X, pixel.Y, projection, position, direction);
            // A point on the pick ray must project back to the pixel it started from; 3 is just a
            // distance along that ray.
            const TPointF found = context.WorldToScreen(projection, position + direction * 3.0f);
            EXPECT_NEAR(found.X, pixel.X, 1e-3f) << int(projection);
            EXPECT_NEAR(found.Y, pixel.Y, 1e-3f) << int(projection);
        }
    }
}

TEST_F(Context3DTest, StateFromAnotherContextReachesTheBackend)
{
    RecordingContext& target = MakeContext();
    RecordingContext& source = MakeOtherContext();
    source.SetContextState(TContextState::cs2DScene);
    source.SetContextState(TContextState::csZTestOff);
    source.SetContextState(TContextState::csBackFace);
    // Gives the target one pushed record while the source has none, so a copy that took over the
    // source's stack would show up as size 0.
    target.PushContextStates();
    Registered.Log.clear();

    target.SetStateFromContext(source);
    EXPECT_EQ(target.CurrentStates(), source.CurrentStates());
    EXPECT_EQ(target.FStateStack.size(), 1u) << "the stack is the target's own";
    // The expected calls are built from the source's active states by rising ordinal, so the copy
    // must send them to the backend in that order and not merely store them.
    std::vector<std::string> expected;
    for (int i = 0; i < ContextStateCount; ++i)
        if (source.IsStateActive(static_cast<TContextState>(i)))
            expected.push_back("DoSetContextState " + std::to_string(i));
    EXPECT_EQ(Registered.Log, expected);
    EXPECT_EQ(Registered.Log.front(), "DoSetContextState 0");
}

} // namespace
