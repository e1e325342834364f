// The render-pass controller base on the headless context: registration under the pass's id,
// the control filters, rendering sizes, what a Post pass leaves attached, and the screen
// rectangle's orientation and geometry.

#include "RenderingTestSupport.h"
#include "TestPasses.h"

#include "Fmx.Forms.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Streaming.h"
#include "LogCapture.h"
#include "Zorvane.Controller.Passes.CustomBlur.h"
#include "Zorvane.Controller.Passes.CustomDepth.h"
#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.Controller.Passes.EmissiveBlur.h"
#include "Zorvane.Controller.Passes.FXAA.h"
#include "Zorvane.Controller.Passes.GlobalIllumBlur.h"
#include "Zorvane.Controller.Passes.GlobalIllumination.h"
#include "Zorvane.Controller.Passes.SMStoreDepth.h"
#include "Zorvane.Controller.Passes.VSMBlur.h"
#include "Zorvane.Controller.Passes.VSMStoreDepth.h"
#include "Zorvane.Controller.Passes.Voxelize.h"
#include "Zorvane.Controller.h"
#include "Zorvane.Cube.h"
#include "Zorvane.Group.h"
#include "Zorvane.Material.Lambert.h"
#include "Zorvane.Utils.Duplication.h"

#include <algorithm>
#include <functional>
#include <utility>

using namespace zorvane;
using namespace zvtest;

namespace {

class ControllerGLTest : public ViewportGLTest {
protected:
    static TRenderPasses& PassesOf(TZorvaneViewport& AViewport)
    {
        return *static_cast<TZorvaneContext*>(AViewport.Context())->RenderPasses();
    }
    static IZorvaneRenderPassController* Registered(TZorvaneViewport& AViewport, const std::string& AId)
    {
        TRenderPass* pass = nullptr;
        return PassesOf(AViewport).TryGetValue(AId, pass) && pass ? pass->Controller() : nullptr;
    }
    TCopyPass* NewPass(TZorvaneViewport& AViewport, const std::string& AId)
    {
        auto* pass = fmx::Create<TCopyPass>(FScene.get(), AId);
        pass->SetViewport(&AViewport);
        return pass;
    }
};

// A new id removes the entries under the old and the new id and registers the pass again;
// the pass runs under its new id only.
TEST_F(ControllerGLTest, ChangingTheIdRegistersThePassAgainUnderTheNewId)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    TCopyPass* pass = NewPass(*viewport, "First");
    EXPECT_EQ(Registered(*viewport, "First"), pass);
    pass->SetId("Second");
    EXPECT_EQ(Registered(*viewport, "First"), nullptr);
    EXPECT_EQ(Registered(*viewport, "Second"), pass);
    EXPECT_EQ(PassesOf(*viewport).Count(), 1);
    Tick(*viewport);
    EXPECT_EQ(pass->Iterations, 1);
    EXPECT_EQ(pass->FrameCount(), 1u);
}

// A pass whose renderer is made anew (another renderer type) is registered again on the new
// renderer's context before the next frame runs it.
TEST_F(ControllerGLTest, NewPassRendererIsRegisteredAgain)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    TCopyPass* pass = NewPass(*viewport, "Copy");
    Tick(*viewport);
    TRenderPass* registered = nullptr;
    ASSERT_TRUE(PassesOf(*viewport).TryGetValue("Copy", registered));
    EXPECT_EQ(registered->Context(), pass->Renderer()->SharedContext());
    pass->SetRendererType(TRendererType::ForwardRenderer);
    ASSERT_TRUE(PassesOf(*viewport).TryGetValue("Copy", registered));
    EXPECT_EQ(registered->Context(), pass->Renderer()->SharedContext());
    Tick(*viewport);
    EXPECT_EQ(pass->Iterations, 2);
}

// A second pass under a taken id is refused with a log line: the entry stays the first
// pass's, with the first pass's hooks, and the second never runs.
TEST_F(ControllerGLTest, DuplicateIdIsRefusedAndKeepsHandlersWithTheirPass)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    TCopyPass* first = NewPass(*viewport, "Shared");
    first->SetName("FirstPass");
    TLogCapture log;
    auto* second = fmx::Create<TCopyPass>(FScene.get(), "Shared");
    second->SetName("SecondPass");
    second->SetViewport(viewport);
    EXPECT_TRUE(log.Contains("<ERROR> TZorvaneRenderPassController - render-pass id \"Shared\" is taken by FirstPass"))
        << (log.Lines().empty() ? "" : log.Lines().front());
    EXPECT_EQ(Registered(*viewport, "Shared"), first);
    std::vector<fmx::TObject*> senders;
    const auto record = [&](fmx::TObject* ASender, fmx::TContext3D*, std::int32_t, TRenderPass*) {
        senders.push_back(ASender);
    };
    first->SetOnBeginRender(record);
    second->SetOnBeginRender(record);
    Tick(*viewport);
    EXPECT_EQ(senders, std::vector<fmx::TObject*>{first});
    EXPECT_EQ(first->Iterations, 1);
    EXPECT_EQ(second->Iterations, 0);
    // Renaming the refused pass away from the shared id leaves the first pass registered.
    second->SetId("Own");
    EXPECT_EQ(Registered(*viewport, "Shared"), first);
    EXPECT_EQ(Registered(*viewport, "Own"), second);
}

TEST_F(ControllerGLTest, ControlFiltersDecideWhatAPassDraws)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    auto* cube = fmx::Create<TTestQuad>(FScene.get());
    auto* part = fmx::Create<TTestQuad>(cube); // a 3D control the cube owns
    auto* sphere = fmx::Create<TTestQuad>(FScene.get());
    auto* cone = fmx::Create<TTestQuad>(FScene.get());
    struct TCase {
        const char* Name;
        std::vector<fmx::TControl3D*> Allowed;
        std::vector<fmx::TControl3D*> Ignored;
        std::vector<bool> IgnoredAnswers; // cube, part, sphere, cone, none
    };
    const TCase cases[] = {
        {"no lists", {}, {}, {false, false, false, false, true}},
        {"allowed: the cube only", {cube}, {}, {false, false, true, true, true}},
        {"ignored: the sphere", {}, {sphere}, {false, false, true, false, true}},
        {"in both lists", {cube, sphere}, {sphere}, {false, false, true, true, true}},
        {"ignored: the cube and what it owns", {}, {cube}, {true, true, false, false, true}},
    };
    for (const TCase& c : cases) {
        auto* pass = fmx::Create<TCopyPass>(FScene.get(), c.Name);
        for (fmx::TControl3D* control : c.Allowed)
            pass->AllowControl(control);
        for (fmx::TControl3D* control : c.Ignored)
            pass->IgnoreControl(control);
        const std::vector<bool> answers = {pass->IsControlIgnored(cube), pass->IsControlIgnored(part),
                                           pass->IsControlIgnored(sphere), pass->IsControlIgnored(cone),
                                           pass->IsControlIgnored(nullptr)};
        EXPECT_EQ(answers, c.IgnoredAnswers) << c.Name;
        pass->Free();
    }
    // Listing a control twice lists it once; a freed control leaves its item empty.
    auto* pass = fmx::Create<TCopyPass>(FScene.get(), "lists");
    pass->IgnoreControl(sphere);
    pass->IgnoreControl(sphere);
    EXPECT_EQ(pass->IgnoredControls()->Count(), 1);
    sphere->Free();
    EXPECT_EQ(pass->IgnoredControls()->Item(0)->Control(), nullptr);
    (void)viewport;
}

// A pass with collections of its own: one that always lists the pass's fixed control among
// the ignored ones, and an allowed list made like the base one. Both are made once, on first
// use, and the filters, AllowControl and IgnoreControl work on them.
class TFixedIgnoredControls : public TZorvaneManagedControls {
public:
    TFixedIgnoredControls(fmx::TPersistent* AOwner, fmx::TControl3D* AFixed) : TZorvaneManagedControls(AOwner)
    {
        Add(AFixed);
    }
};

class TOwnListsPass : public TCopyPass {
public:
    TOwnListsPass(fmx::TComponent* AOwner, const std::string& AId, fmx::TControl3D* AFixed)
        : TCopyPass(AOwner, AId), FFixed(AFixed)
    {
    }
    int AllowedMade = 0;
    int IgnoredMade = 0;

protected:
    fmx::TObjectPtr<TZorvaneManagedControls> CreateAllowedControls() override
    {
        ++AllowedMade;
        return TCopyPass::CreateAllowedControls();
    }
    fmx::TObjectPtr<TZorvaneManagedControls> CreateIgnoredControls() override
    {
        ++IgnoredMade;
        return fmx::MakeObject<TFixedIgnoredControls>(this, FFixed);
    }

private:
    fmx::TControl3D* FFixed;
};

TEST_F(ControllerGLTest, DerivedPassesMakeTheirOwnControlCollections)
{
    NewViewport(16, 16);
    auto* fixed = fmx::Create<TTestQuad>(FScene.get());
    auto* other = fmx::Create<TTestQuad>(FScene.get());
    auto* pass = fmx::Create<TOwnListsPass>(FScene.get(), "OwnLists", fixed);
    EXPECT_NE(dynamic_cast<TFixedIgnoredControls*>(pass->IgnoredControls()), nullptr);
    EXPECT_TRUE(pass->IsControlIgnored(fixed));
    EXPECT_FALSE(pass->IsControlIgnored(other));
    pass->IgnoreControl(other);
    EXPECT_EQ(pass->IgnoredControls()->Count(), 2);
    EXPECT_TRUE(pass->IsControlIgnored(other));
    pass->AllowControl(other);
    EXPECT_TRUE(pass->AllowedControls()->Contains(other));
    EXPECT_EQ(pass->AllowedMade, 1);
    EXPECT_EQ(pass->IgnoredMade, 1);
    pass->Free();
}

// A duplicated pass filters as its source does: its lists name the same controls, and the
// copies of those copied with it (the pass made before them, so they were copied after it).
TEST_F(ControllerGLTest, DuplicatedPassesFilterTheSameControls)
{
    NewViewport(16, 16);
    for (fmx::TClass passClass :
         {TZorvaneRenderPassCustomDepth::StaticClass(), TZorvaneRenderPassVSMStoreDepth::StaticClass()}) {
        SCOPED_TRACE(passClass->ClassName());
        auto* group = fmx::Create<TZorvaneGroup>(FScene.get());
        auto* pass = static_cast<TZorvaneRenderPassController*>(passClass->CreateComponent(group));
        auto* inside = fmx::Create<TZorvaneCube>(group);
        auto* outside = fmx::Create<TZorvaneCube>(FScene.get());
        auto* other = fmx::Create<TZorvaneCube>(FScene.get());
        pass->AllowControl(inside);
        pass->AllowControl(outside);
        pass->IgnoreControl(outside);
        const auto controlsOf = [](TZorvaneManagedControls& AList) {
            std::vector<fmx::TControl3D*> controls;
            for (std::int32_t i = 0; i < AList.Count(); ++i)
                controls.push_back(AList.Item(i)->Control());
            return controls;
        };
        const auto answers = [&](TZorvaneRenderPassController& APass, fmx::TControl3D* AInside) {
            return std::vector<bool>{APass.IsControlIgnored(AInside), APass.IsControlIgnored(outside),
                                     APass.IsControlIgnored(other)};
        };
        const std::vector<bool> expected{false, true, true};
        ASSERT_EQ(answers(*pass, inside), expected);

        // The pass alone: the same controls.
        fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
        auto* copy = dynamic_cast<TZorvaneRenderPassController*>(duplicator->Duplicate(pass, FScene.get(), {}));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(controlsOf(*copy->AllowedControls()), (std::vector<fmx::TControl3D*>{inside, outside}));
        EXPECT_EQ(controlsOf(*copy->IgnoredControls()), std::vector<fmx::TControl3D*>{outside});
        EXPECT_EQ(answers(*copy, inside), expected);
        copy->Free();

        // With the group: the cube copied with it in its place.
        duplicator.reset(fmx::Create<TZorvaneDuplicator>());
        auto* groupCopy = duplicator->Duplicate(group, FScene.get(), {});
        auto* passCopy = dynamic_cast<TZorvaneRenderPassController*>(duplicator->FindClone(pass));
        auto* insideCopy = dynamic_cast<fmx::TControl3D*>(duplicator->FindClone(inside));
        ASSERT_NE(passCopy, nullptr);
        ASSERT_NE(insideCopy, nullptr);
        EXPECT_EQ(controlsOf(*passCopy->AllowedControls()), (std::vector<fmx::TControl3D*>{insideCopy, outside}));
        EXPECT_EQ(controlsOf(*passCopy->IgnoredControls()), std::vector<fmx::TControl3D*>{outside});
        EXPECT_EQ(answers(*passCopy, insideCopy), expected);
        EXPECT_TRUE(passCopy->IsControlIgnored(inside)) << "the source's cube is not the copy's";
        // The copy hears of its controls' freeing.
        insideCopy->Free();
        outside->Free();
        EXPECT_EQ(controlsOf(*passCopy->AllowedControls()), (std::vector<fmx::TControl3D*>{nullptr, nullptr}));
        groupCopy->Free();
        group->Free();
        other->Free();
    }
}

// A depth pass that lets through two cubes and leaves out the second: a form keeps both lists,
// with their controls, and the pass read back draws the depth map the written one drew (the
// first cube alone). Its output texture is published, but not stored.
TEST_F(ControllerGLTest, ControlFiltersSurviveAFormAndThePassDrawsAsBefore)
{
    const auto newForm = [] {
        fmx::TObjectPtr<fmx::TForm> form(fmx::Create<fmx::TForm>(nullptr));
        form->SetName("Form1");
        form->SetClientWidth(64);
        form->SetClientHeight(64);
        return form;
    };
    // The depth map of a frame of the viewport, and how many of its texels something covers.
    const auto depthMap = [](TZorvaneViewport& AViewport, TZorvaneRenderPassCustomDepth& APass) {
        AViewport.ForceUpdateEffects();
        Tick(AViewport);
        const fmx::TPoint size = APass.MapSize();
        return TextureFloats(unsigned(APass.GetOutputTexture()->Handle()), size.X, size.Y);
    };
    const auto covered = [](const std::vector<float>& AMap) {
        return std::count_if(AMap.begin(), AMap.end(), [](float AValue) { return AValue != 0.0f; });
    };

    fmx::TObjectPtr<fmx::TForm> form = newForm();
    auto* viewport = fmx::Create<TZorvaneViewport>(form.get());
    viewport->SetName("Viewport1");
    viewport->SetUseFixedFrameRate(false);
    auto* source = fmx::Create<TZorvaneLambertMaterialSource>(form.get());
    source->SetName("Source1");
    source->SetParent(form.get());
    std::vector<TZorvaneCube*> cubes;
    for (const char* name : {"CubeA", "CubeB"}) {
        auto* cube = fmx::Create<TZorvaneCube>(form.get());
        cube->SetName(name);
        cube->SetParent(viewport);
        cube->Position()->SetX(cubes.empty() ? -2.0f : 2.0f);
        cube->SetMaterialSource(source);
        cubes.push_back(cube);
    }
    auto* pass = fmx::Create<TZorvaneRenderPassCustomDepth>(form.get(), std::string("depth"));
    pass->SetName("Depth1");
    pass->SetParent(form.get());
    pass->SetViewport(viewport);
    pass->AllowControl(cubes[0]);
    pass->AllowControl(cubes[1]);
    pass->IgnoreControl(cubes[1]);
    const std::vector<float> drawn = depthMap(*viewport, *pass);
    const std::string written = fmx::WriteComponentToText(form.get());
    // The output texture is found by name, and no form holds it.
    EXPECT_EQ(fmx::GetProp<fmx::TTexture*>(pass, "OutputTexture"), pass->GetOutputTexture());
    EXPECT_EQ(written.find("OutputTexture"), std::string::npos);
    // Without the second cube left out the pass covers more: the filter did leave it out.
    pass->IgnoredControls()->Clear();
    EXPECT_GT(covered(depthMap(*viewport, *pass)), covered(drawn));
    ASSERT_GT(covered(drawn), 0);
    form.reset();

    fmx::TObjectPtr<fmx::TForm> again = newForm();
    fmx::ReadComponentFromText(written, again.get());
    auto* read = dynamic_cast<TZorvaneRenderPassCustomDepth*>(again->FindComponent("Depth1"));
    auto* readViewport = dynamic_cast<TZorvaneViewport*>(again->FindComponent("Viewport1"));
    ASSERT_TRUE(read && readViewport) << written;
    const auto controlsOf = [](TZorvaneManagedControls& AList) {
        std::vector<fmx::TComponent*> controls;
        for (std::int32_t i = 0; i < AList.Count(); ++i)
            controls.push_back(AList.Item(i)->Control());
        return controls;
    };
    fmx::TComponent* cubeA = again->FindComponent("CubeA");
    fmx::TComponent* cubeB = again->FindComponent("CubeB");
    EXPECT_EQ(controlsOf(*read->AllowedControls()), (std::vector<fmx::TComponent*>{cubeA, cubeB})) << written;
    EXPECT_EQ(controlsOf(*read->IgnoredControls()), (std::vector<fmx::TComponent*>{cubeB}));
    EXPECT_EQ(depthMap(*readViewport, *read), drawn);
    // The read-back pass hears of a freed control as the written one did.
    cubeB->Free();
    EXPECT_EQ(controlsOf(*read->IgnoredControls()), (std::vector<fmx::TComponent*>{nullptr}));
}

TEST_F(ControllerGLTest, RenderingSizeFollowsTheOverwriteAndScaleSettings)
{
    TZorvaneViewport* viewport = NewViewport(20, 10);
    TCopyPass* pass = NewPass(*viewport, "Sizes");
    struct TCase {
        const char* Name;
        bool Overwrite;
        bool ScaleSize;
        float ViewportScale;
        float ContextScale;
        fmx::TPoint Given;
        fmx::TPoint Expected;
    };
    const TCase cases[] = {
        {"given size", false, false, 1, 1, {30, 40}, {30, 40}},
        {"no given size: the context's", false, false, 1, 1, {0, 40}, {20, 10}},
        {"overwritten 512, context scale 2", true, false, 1, 2, {30, 40}, {1024, 1024}},
        {"scaled by the viewport scale", false, true, 1.5f, 1, {30, 40}, {45, 60}},
    };
    for (const TCase& c : cases) {
        pass->SetOverwriteViewportSize(c.Overwrite);
        pass->SetScaleViewportSize(c.ScaleSize);
        pass->SetViewportSizeAndScaleWithoutResize(nullptr, c.Overwrite ? fmx::TPoint(512, 512) : fmx::TPoint(20, 10),
                                                   c.ViewportScale);
        pass->Renderer()->Resize(fmx::TPoint(20, 10), c.ContextScale);
        const fmx::TPoint size = pass->ComputeRenderingSize(nullptr, c.Given.X, c.Given.Y);
        EXPECT_EQ(size, c.Expected) << c.Name;
    }
}

// A Post pass's image becomes the frame (its renderer is attached to the main one until the
// frame is copied); a Pre pass leaves nothing attached.
TEST_F(ControllerGLTest, PostPassImageIsTheFrameAndPrePassAttachesNothing)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    viewport->SetColor(0xFF0000FFu);
    TCopyPass* post = NewPass(*viewport, "Post");
    auto marker = TZorvaneTextureBitmap::Create(16, 16);
    marker->Clear(0xFFFFFF00u);
    post->Material().Input = marker->ZorvaneTexture();
    Tick(*viewport);
    EXPECT_TRUE(Near(PixelOf(*viewport->FrameBitmap(), 8, 8), 0xFFFFFF00u))
        << ColorText(PixelOf(*viewport->FrameBitmap(), 8, 8));
    EXPECT_EQ(viewport->MainPassRenderer()->AttachedRenderer(), nullptr) << "the copy keeps the attachment";

    post->Set_Type(TRenderPassType::Pre);
    post->Material().Input = nullptr;
    viewport->MainPassRenderer()->SetAttachedRenderer(nullptr);
    // The Pre pass renders before the main pass and attaches nothing: the frame is the clear
    // colour again.
    TRenderer* main = viewport->MainPassRenderer();
    post->SetOnEndRender([&](fmx::TObject*, fmx::TContext3D*, std::int32_t, TRenderPass*) {});
    Tick(*viewport);
    EXPECT_EQ(post->Iterations, 2);
    EXPECT_EQ(main->AttachedRenderer(), nullptr);
    EXPECT_TRUE(Near(PixelOf(*viewport->FrameBitmap(), 8, 8), 0xFF0000FFu))
        << ColorText(PixelOf(*viewport->FrameBitmap(), 8, 8));
}

// The screen rectangle keeps an image the right way up: what the main pass drew at the top
// left is at the top left after a copy, and the rectangle is built again only for a new size.
TEST_F(ControllerGLTest, ScreenRectangleKeepsTheTopLeftMarkerAndIsRebuiltOnlyForANewSize)
{
    TZorvaneViewport* viewport = NewViewport(32, 24);
    viewport->SetFXAA(0);
    auto* marker = fmx::Create<TTestQuad>(FScene.get());
    marker->Color = fmx::TAlphaColorF(1.0f, 0.0f, 0.0f, 1.0f);
    marker->Left = -1.0f;
    marker->Right = -0.5f;
    marker->Bottom = 0.5f;
    marker->Top = 1.0f;
    marker->SetParent(viewport);
    TCopyPass* copy = NewPass(*viewport, "Copy");
    Tick(*viewport);
    fmx::TBitmap& frame = *viewport->FrameBitmap();
    EXPECT_TRUE(Near(PixelOf(frame, 2, 2), 0xFFFF0000u)) << ColorText(PixelOf(frame, 2, 2));
    EXPECT_TRUE(Near(PixelOf(frame, 2, 21), 0xFF000000u)) << ColorText(PixelOf(frame, 2, 21));
    EXPECT_TRUE(Near(PixelOf(frame, 29, 2), 0xFF000000u)) << ColorText(PixelOf(frame, 29, 2));

    const void* geometry = copy->RectGeometry();
    ASSERT_NE(geometry, nullptr);
    Tick(*viewport);
    EXPECT_EQ(copy->RectGeometry(), geometry);
    // A resize gives the viewport a new context with an empty pass dictionary: the next frame
    // registers the pass again, and it draws with a rectangle of the new size.
    const int iterations = copy->Iterations;
    viewport->SetSize(40, 24);
    Tick(*viewport);
    EXPECT_EQ(copy->Iterations, iterations + 1);
    EXPECT_NE(copy->RectGeometry(), geometry);
}

// The method and texture checks of a screen-rectangle draw, each with its text.
TEST_F(ControllerGLTest, RenderToContextRefusesWrongMethodsAndMissingTextures)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    TCopyPass* pass = NewPass(*viewport, "Checks");
    fmx::TTexture* texture = pass->GetOutputTexture();
    ASSERT_NE(texture, nullptr);
    const auto text = [&](TRenderPassMethod AMethod, fmx::TTexture* ATexture) -> std::string {
        pass->SetMethod(AMethod);
        try {
            pass->RenderToContext(viewport->Context(), ATexture, fmx::TRect(0, 0, 16, 16), fmx::TPoint(0, 0));
        } catch (const fmx::Exception& error) {
            return error.Message();
        }
        return "nothing raised";
    };
    EXPECT_EQ(text(TRenderPassMethod::RenderListToFBO, texture), SRenderListToFBOUnsupported);
    EXPECT_EQ(text(static_cast<TRenderPassMethod>(5), texture), SUnknownMethodUnsupported);
    EXPECT_EQ(text(TRenderPassMethod::RectToFBO, nullptr), SInvalidDestinationTexture);
    EXPECT_EQ(text(TRenderPassMethod::RectToFBO, texture), "nothing raised");
}

// Each pass's material source, once its material is made, says whether its factory made the
// material the pass draws with: every source but the variance shadow-map blur's.
TEST_F(ControllerGLTest, PassSourcesSayWhetherTheirFactoryMadeTheirMaterial)
{
    using TMake = std::function<TZorvaneRenderPassController*(fmx::TComponent*)>;
    const auto make = []<class TPass>() -> TMake {
        return [](fmx::TComponent* AOwner) { return fmx::Create<TPass>(AOwner); };
    };
    struct TCase {
        const char* Name;
        TMake Make;
        bool HasMaterial;
    };
    const TCase cases[] = {
        {"deferred composite", make.operator()<TZorvaneRenderPassDeferredComposite>(), true},
        {"FXAA", make.operator()<TZorvaneRenderPassFXAA>(), true},
        {"blur", make.operator()<TZorvaneRenderPassBlur>(), true},
        {"emissive blur", make.operator()<TZorvaneRenderPassEmissiveBlur>(), true},
        {"global illumination blur", make.operator()<TZorvaneRenderPassGlobalIllumBlur>(), true},
        {"variance shadow-map blur", make.operator()<TZorvaneRenderPassVSMBlur>(), false},
        {"depth", make.operator()<TZorvaneRenderPassCustomDepth>(), true},
        {"shadow map", make.operator()<TZorvaneRenderPassSMStoreDepth>(), true},
        {"variance shadow map", make.operator()<TZorvaneRenderPassVSMStoreDepth>(), true},
        {"voxelize", make.operator()<TZorvaneRenderPassVoxelize>(), true},
        {"global illumination", make.operator()<TZorvaneRenderPassGlobalIllum>(), true},
    };
    fmx::TObjectPtr<fmx::TComponent> owner(fmx::MakeObject<fmx::TComponent>(nullptr));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TZorvaneRenderPassController* pass = c.Make(owner.get());
        auto* source = dynamic_cast<TZorvaneRenderPassMaterialSource*>(pass->Shader());
        ASSERT_NE(source, nullptr);
        ASSERT_NE(fmx::TMaterialSource::ValidMaterial(source), nullptr);
        EXPECT_EQ(source->HasMaterial(), c.HasMaterial);
    }
}

// A pass draws with a material source of its own: one a program freed is made anew at the next
// use (kept out of forms, knowing its pass, taking the input pass the freed one had), the pass
// draws on with it and, freed, frees only the source it holds then. Every registered pass class
// that has a source.
TEST_F(ControllerGLTest, APassesOwnSourceAProgramFreedIsMadeAnew)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    auto* input = fmx::Create<TZorvaneRenderPassController>(FScene.get(), "Input");
    int walked = 0;
    int inputs = 0;
    for (fmx::TClass aClass : fmx::RegisteredClasses()) {
        if (!aClass->InheritsFrom(TZorvaneRenderPassController::StaticClass()) || !aClass->CanCreateComponent())
            continue;
        SCOPED_TRACE(aClass->ClassName());
        auto* pass = static_cast<TZorvaneRenderPassController*>(aClass->CreateComponent(FScene.get()));
        if (!pass->IsInternalRenderPass()) {
            pass->SetId("Pass");
            pass->SetViewport(viewport);
        }
        Tick(*viewport);
        if (TZorvaneRenderPassMaterialSource* first = pass->ShaderSource()) {
            pass->SetInputPass(input); // a shadow-map pass takes none
            TZorvaneRenderPassController* const kept = pass->GetInputPass();
            const fmx::TLifeWatch firstLife(first);
            first->Free();
            EXPECT_FALSE(firstLife.Alive());
            Tick(*viewport);
            TZorvaneRenderPassMaterialSource* second = pass->ShaderSource();
            ASSERT_NE(second, nullptr);
            EXPECT_FALSE(second->Stored());
            EXPECT_EQ(second->OwnerPass(), pass);
            EXPECT_NE(fmx::TMaterialSource::ValidMaterial(second), nullptr);
            EXPECT_EQ(pass->GetInputPass(), kept);
            Tick(*viewport);
            ++walked;
            inputs += kept == input ? 1 : 0;
        }
        pass->Free();
        Tick(*viewport);
    }
    EXPECT_GE(walked, 10) << "the passes with a source of their own were walked";
    EXPECT_GE(inputs, 6) << "the passes that take an input took it again";
}

// A pass given the viewport is drawn in the viewport's frame; a node's OnRender reached inside
// the pass frees the viewport. The frame ends every scene it opened and the canvas lock goes at
// once (a worker's screenshot waits on it), whatever the pass and whoever holds it: the
// viewport's owner, another component, or nothing but a program's pointer.
TEST_F(ControllerGLTest, AViewportFreedInsideAPassLetsTheCanvasLockGoAtOnce)
{
    enum class THolder { ViewportsOwner, AnotherOwner, Nobody };
    int walked = 0;
    for (fmx::TClass aClass : fmx::RegisteredClasses()) {
        if (!aClass->InheritsFrom(TZorvaneRenderPassController::StaticClass()) || !aClass->CanCreateComponent())
            continue;
        for (const THolder holder : {THolder::ViewportsOwner, THolder::AnotherOwner, THolder::Nobody}) {
            SCOPED_TRACE(aClass->ClassName() + std::string(holder == THolder::ViewportsOwner
                                                               ? " of the viewport's owner"
                                                           : holder == THolder::AnotherOwner ? " of another owner"
                                                                                             : " of no owner"));
            TZorvaneViewport* viewport = NewViewport(16, 16);
            fmx::TObjectPtr<fmx::TComponent> another(fmx::MakeObject<fmx::TComponent>(nullptr));
            fmx::TComponent* owner = holder == THolder::ViewportsOwner ? FScene.get()
                                     : holder == THolder::AnotherOwner ? another.get()
                                                                       : nullptr;
            auto* pass = static_cast<TZorvaneRenderPassController*>(aClass->CreateComponent(owner));
            const fmx::TLifeWatch passLife(pass);
            const fmx::TFinally freePass([&] {
                if (holder != THolder::ViewportsOwner && passLife.Alive())
                    pass->Free();
            });
            if (pass->IsInternalRenderPass())
                break;
            pass->SetId("Pass");
            pass->SetViewport(viewport);
            auto* cube = fmx::Create<TZorvaneCube>(FScene.get());
            cube->SetParent(viewport);
            bool inPass = false;
            cube->SetOnRender(fmx::TRenderEvent([&](fmx::TObject*, fmx::TContext3D*) {
                if (!viewport || viewport->CurrentRenderer() != pass->Renderer())
                    return;
                inPass = true;
                std::exchange(viewport, nullptr)->Free();
            }));
            const fmx::TLifeWatch viewportLife(viewport);
            Tick(*viewport);
            if (!inPass)
                continue; // the pass draws no nodes
            ++walked;
            EXPECT_FALSE(viewportLife.Alive());
            EXPECT_EQ(fmx::TCanvas::LockCount(), 0) << "a scene of the frame stayed open";
            if (holder != THolder::ViewportsOwner) {
                ASSERT_TRUE(passLife.Alive());
                EXPECT_EQ(pass->Viewport(), nullptr);
                pass->Free();
                EXPECT_EQ(fmx::TCanvas::LockCount(), 0);
            }
        }
    }
    EXPECT_GE(walked, 6) << "the passes that draw the nodes were walked";
}

} // namespace
