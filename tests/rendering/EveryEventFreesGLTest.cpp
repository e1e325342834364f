// Every published event of every class the engine registers (and of the classes that publish
// events without being registered: the combo box's list, the animation baker, the bitmap pool),
// raised by every route the engine raises it: input through the form's rules, the form resized
// and painted, the viewport's frame drawn by Paint and by the frame timer's tick in both of the
// timer's modes (the fixed frame rate on, the default), whatever the tick serves first (queued
// calls, due timers, window events), an animation's steps by its start, by its own timer and by
// a model's bake, a timer's tick, a form shown (by Show and by ShowModal) and closed. Each runs
// once with a handler that frees the event's own object and once with one that frees its form:
// the sanitized build stops at any touch of what was freed, and a tick that waits for itself is
// named by the hang watch.
// An event the table does not name fails the test, so an event published later is covered
// from its first day; one the table says is never raised is raised the nearest way there is,
// with a handler that counts, and must see no run.

#include "RenderingTestSupport.h"

#include "Fmx.Ani.h"
#include "Fmx.Forms.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.StdCtrls.h"
#include "Fmx.Threads.h"
#include "Fmx.Timers.h"
#include "HangWatch.h"
#include "LogCapture.h"
#include "PuppetModel.h"
#include "ScopedState.h"
#include "WindowEvents.h"
#include "Zorvane.Animation.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.Model.h"
#include "Zorvane.Utils.Timer.h"
#include "Zorvane.Camera.h"
#include "Zorvane.Controller.h"
#include "Zorvane.Material.Default.h"
#include "Zorvane.Torus.h"

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

using namespace fmx;
using platform::TWindowEvent;
using platform::TWindowEventKind;
using zvtest::Down;
using zvtest::Move;
using zvtest::Up;
using zvtest::Wheel;

namespace {

TWindowEvent Key(TWindowEventKind AKind, TKeyCode AKey)
{
    TWindowEvent event;
    event.Kind = AKind;
    event.Key = AKey;
    return event;
}

TWindowEvent RightButton(TWindowEventKind AKind, int AX, int AY, unsigned long ATime = 1000)
{
    TWindowEvent event =
        zvtest::Pointer(AKind, AX, AY, AKind == TWindowEventKind::ButtonDown ? platform::wmRightButton : 0u, ATime);
    event.Button = platform::TWindowButton::Right;
    return event;
}

// How an event is reached: as its row raises it, or from inside the frame timer's tick of a
// viewport of the form (the fixed frame rate on, as by default), in either of the timer's
// modes. A row the frame raises is raised by the tick's own frame there; any other row is
// served by the tick with what is pending before its frame (as a click queued for it would be).
enum class TRoute { Direct, SynchronizedTick, EnqueuedTick };

const char* RouteName(TRoute ARoute)
{
    switch (ARoute) {
    case TRoute::Direct: return "as the row raises it";
    case TRoute::SynchronizedTick: return "inside the synchronized frame timer's tick";
    case TRoute::EnqueuedTick: return "inside the enqueued frame timer's tick";
    }
    return "";
}

// Services the main thread's queue (where the frame timer's ticks run) until the condition
// holds; false after the answer limit.
bool PumpUntil(const std::function<bool()>& ADone)
{
    return zvtest::StepUntil(ADone, [] { TThread::CheckSynchronize(2); });
}

// The frame timer's ticks of a viewport, counted, and a call handed to the next tick: queued
// as it starts, so that the tick serves it with what is pending before its frame. The tick may
// free the viewport (its timer with it): nothing of either is touched after it.
struct TTickProbe {
    int Ticks = 0;
    int Depth = 0;
    std::function<void()> Serve;

    void Attach(zorvane::TZorvaneViewport& AViewport)
    {
        zorvane::TZorvaneTimer* timer = AViewport.FrameTimer();
        const zorvane::TOnTimerEvent frame = timer->OnTimer();
        timer->SetOnTimer(zorvane::TOnTimerEvent([this, frame](zorvane::TZorvaneTimer* ATimer) {
            ++Depth;
            if (std::function<void()> serve = std::exchange(Serve, nullptr))
                TThread::ForceQueue(nullptr, std::move(serve));
            frame(ATimer);
            --Depth;
            ++Ticks;
        }));
    }
};

// A form with the object whose event runs: a control at (10, 10)-(50, 50) beside a peer at
// (60, 10)-(100, 50) (the other end of a drag), a 3D object in a viewport filling the form (with
// a pass of the form's given the viewport, which draws the object before the main pass), an
// animation of a control's opacity, a timer of the form's; or the form itself. On a tick's
// route, a viewport of the form ticks (a small one at (150, 100) when the object has none).
struct TStage {
    TForm* Form = nullptr;
    TControl* Peer = nullptr;
    TObject* Object = nullptr;
    // What a handler freeing the event's object frees: the object, or the component it is part
    // of where it is freed with that only (a material source's bitmap pool, the source).
    TObject* Whole = nullptr;
    const char* WholeName = "itself";
    zorvane::TZorvaneViewport* Viewport = nullptr;
    zorvane::TZorvaneViewport* Ticking = nullptr;
    // The model whose animation the object steps or bakes, where there is one.
    zorvane::TZorvaneModel* Model = nullptr;
    // A scene node's form, which may serve the next node once this one is gone: its viewport
    // has drawn (a viewport's first frame costs most of a case's time). The form holds that
    // many components without the node.
    bool Reusable = false;
    int BaseComponents = 0;

    void Send(const TLifeWatch& AFormLife, const std::vector<TWindowEvent>& AEvents) const
    {
        for (const TWindowEvent& event : AEvents)
            if (AFormLife.Alive())
                Form->Input().HandleEvent(event);
    }
};

// A behaviour that adds nothing to a material.
class TPlainBehaviour : public zorvane::TZorvaneMaterialBehaviour {
public:
    using TZorvaneMaterialBehaviour::TZorvaneMaterialBehaviour;
    bool DoOnRegisterUniformBuffer(std::string&, zorvane::TZorvaneBehaviourBlock&, std::int32_t&) override
    {
        return false;
    }
    void DoOnCreateShader(zorvane::TZorvaneNodeBuilder*, TContextShaderKind) override {}
    void DoOnUpdateShader(zorvane::TZorvaneNodeBuilder*, TContextShaderKind) override {}
    void DoOnRemoveShader(zorvane::TZorvaneNodeBuilder*, TContextShaderKind) override {}
    void Apply(zorvane::TZorvaneDefaultMaterial*, zorvane::TZorvaneContext&,
               zorvane::TZorvaneMaterialBehaviourItem*) override
    {
    }
};

// Objects that are no components of their own: a behaviour of a class of the table's (the
// engine's behaviour class only says what a behaviour answers), a package of an assets manager.
bool HasStandIn(const TMetaClass* AClass)
{
    return AClass == zorvane::TZorvaneMaterialBehaviour::StaticClass() ||
           AClass == zorvane::TZorvaneAssetsPackage::StaticClass();
}

TObject* CreateObject(const TMetaClass* AClass, TComponent* AOwner)
{
    if (AClass == zorvane::TZorvaneAssetsPackage::StaticClass()) {
        auto* manager = Create<zorvane::TZorvaneAssetsManager>(AOwner);
        return manager->Packages()->Add();
    }
    return HasStandIn(AClass) ? Create<TPlainBehaviour>(AOwner) : AClass->CreateComponent(AOwner);
}

// How an event is raised, or why no handler of it can free its object.
struct TRow {
    const char* Raised;
    std::function<void(TStage&, const TLifeWatch&)> Raise;
    // Raised by the viewport's frame: by Paint, or by the frame timer's tick on its routes.
    bool Frame = false;
    // The object where the engine makes it (an open list, a model's animation), in place of
    // one of the class on a form of its own.
    std::function<TStage(const TMetaClass*)> Stage = nullptr;
    // What is set going before the handler is given (an animation started, to be stepped by
    // its timer).
    std::function<void(TStage&)> Arm = nullptr;
    // The classes the row is walked for; every class that has the event when none.
    std::function<bool(const TMetaClass*)> For = nullptr;
};

// The ways an event is raised: one row each.
struct TRows {
    std::vector<TRow> All;
    TRows& operator=(TRow ARow)
    {
        All.assign(1, std::move(ARow));
        return *this;
    }
    void Add(TRow ARow) { All.push_back(std::move(ARow)); }
};

using TTable = std::map<std::pair<std::string, std::string>, TRows>;

void Focus(TStage& S)
{
    if (auto* control = dynamic_cast<TControlInput*>(S.Object)) {
        control->SetCanFocus(true);
        control->SetFocus();
    }
}

// The object (a control) accepts what the peer drags onto it, or the peer what it drags.
void AcceptOn(TControlInput* ATarget)
{
    if (ATarget->OnDragOver())
        return;
    ATarget->SetOnDragOver([](TObject*, const TDragObject&, const TPointF&, TDragOperation& AOperation) {
        AOperation = TDragOperation::Move;
    });
}
void DragOntoObject(TStage& S)
{
    S.Peer->SetDragMode(TDragMode::dmAutomatic);
    AcceptOn(dynamic_cast<TControlInput*>(S.Object));
}
void DragOntoPeer(TStage& S)
{
    dynamic_cast<TControlInput*>(S.Object)->SetDragMode(TDragMode::dmAutomatic);
    AcceptOn(S.Peer);
}

void Paint(TStage& S, const TLifeWatch& AFormLife)
{
    for (int i = 0; i < 2 && AFormLife.Alive(); ++i) {
        S.Form->AddUpdateRect(TRectF(0, 0, 200, 150));
        S.Form->PaintChanged();
    }
}

// A form of its own, 200 x 150, with nothing on it.
TStage EmptyForm()
{
    TStage S;
    S.Form = Create<TForm>(nullptr);
    S.Form->SetClientWidth(200);
    S.Form->SetClientHeight(150);
    return S;
}

// A combo box of ten items at (10, 10)-(110, 30), its list dropped down by a click as a user
// drops it: the list fills the form above everything, the box keeps the keyboard.
TStage OpenList(const TMetaClass*)
{
    TStage S = EmptyForm();
    auto* combo = Create<TComboBox>(S.Form);
    combo->SetParent(S.Form);
    combo->SetBounds(10, 10, 100, 20);
    for (const char* item : {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"})
        combo->AddItem(item);
    S.Send(TLifeWatch(S.Form), {Down(20, 20), Up(20, 20)});
    S.Object = combo->Popup();
    EXPECT_NE(S.Object, nullptr) << "the click dropped the list down";
    return S;
}

// A point of the open list: on its first item, or on its frame above it (on no item).
TPointF ListPoint(const TStage& S, bool AOnItem = true)
{
    const TRectF list = static_cast<TComboListPopup*>(S.Object)->ListRect();
    return TPointF(list.Left + 20, list.Top + (AOnItem ? 4.0f : 0.5f));
}

// The bitmap pool of a material source on the form: a handler that frees "the pool" frees its
// source, which the pool is part of.
TStage SourcePool(const TMetaClass*)
{
    TStage S = EmptyForm();
    auto* source = Create<zorvane::TZorvaneDefaultMaterialSource>(S.Form);
    S.Object = source->Bitmaps();
    S.Whole = source;
    S.WholeName = "its material source";
    return S;
}

// A slot of the pool, added before the handler is given.
void AddSlot(TStage& S)
{
    static_cast<zorvane::TZorvaneBitmapPool*>(S.Object)->Add();
}
zorvane::TZorvaneBitmapPoolEntry* FirstSlot(const TStage& S)
{
    return static_cast<zorvane::TZorvaneBitmapPool*>(S.Object)->Item(0);
}

// A model of the puppet on the form, whose animation moves its joint and mesh by key animations
// of every kind in ADuration seconds.
TStage PuppetOnForm(float ADuration)
{
    TStage S = EmptyForm();
    S.Model = Create<zorvane::TZorvaneModel>(S.Form);
    S.Model->LoadFromDefinition(zvtest::MakeEveryKindPuppetDef(ADuration).release());
    return S;
}

zorvane::TZorvaneAnimation* PuppetAnimation(const TStage& S)
{
    return dynamic_cast<zorvane::TZorvaneAnimation*>(S.Model->GetAnimation(S.Model->Def()->FindAnimationById("bend")));
}

// The animation of the class a model made for its animation: the skeleton's, or the key
// animation of the class that the skeleton drives.
std::function<TStage(const TMetaClass*)> InPuppet(float ADuration)
{
    return [ADuration](const TMetaClass* AClass) {
        TStage S = PuppetOnForm(ADuration);
        zorvane::TSkeletonKeyAnimation* skeleton = PuppetAnimation(S)->Skeleton();
        if (AClass == skeleton->ClassType())
            S.Object = skeleton;
        for (zorvane::TPropertyKeyAnimation* key : skeleton->Interpolators())
            if (key->ClassType() == AClass)
                S.Object = key;
        EXPECT_NE(S.Object, nullptr) << "the model made a " << AClass->ClassName();
        return S;
    };
}

// A baker of the puppet's animations, the form's to free.
TStage PuppetBaker(const TMetaClass*)
{
    TStage S = PuppetOnForm(0.1f);
    auto* baker = Create<zorvane::TAnimationCaching>(
        S.Model->Def(), zorvane::TAnimationCachingFlags{zorvane::TAnimationCachingFlag::VertexPosition}, S.Model);
    S.Form->InsertComponent(baker);
    S.Object = baker;
    return S;
}

// The key animations a model makes for the interpolators of its animations, and the skeleton's
// animation that drives them.
bool IsModelKeyAnimation(const TMetaClass* AClass)
{
    return AClass == zorvane::TPoint3DKeyAnimation::StaticClass() ||
           AClass == zorvane::TVector3DKeyAnimation::StaticClass() ||
           AClass == zorvane::TQuaternion3DKeyAnimation::StaticClass() ||
           AClass == zorvane::TTransformationKeyAnimation::StaticClass() ||
           AClass == zorvane::TCoordinateKeyAnimation::StaticClass();
}
bool IsSkeletonAnimation(const TMetaClass* AClass)
{
    return AClass == zorvane::TSkeletonKeyAnimation::StaticClass();
}

// The animations' clock while an animation run by its timer is stepped: held still until the
// row moves it past the animation's end.
double AnimationNow = 0;

void StartHeld(TStage& S, TAnimation* AAnimation)
{
    AnimationNow = 1000;
    TAnimator::SetClock([] { return AnimationNow; });
    AAnimation->Start();
}

// The animation timer falling due with the clock past every animation's end.
void AnimationTimerStep(TStage&, const TLifeWatch&)
{
    AnimationNow += 10;
    TTimer::FireDueTimers(TTimer::Now() + 1e6);
}

TTable Table()
{
    const auto send = [](std::vector<TWindowEvent> AEvents, void (*APrepare)(TStage&) = nullptr) {
        return [AEvents, APrepare](TStage& S, const TLifeWatch& L) {
            if (APrepare != nullptr)
                APrepare(S);
            S.Send(L, AEvents);
        };
    };
    // Twice: the first click on a combo box drops its list down.
    const std::vector<TWindowEvent> click{Down(20, 20), Up(20, 20), Move(70, 20), Down(20, 20, 5000), Up(20, 20)};
    const std::vector<TWindowEvent> keys{Key(TWindowEventKind::KeyDown, vkSpace), Key(TWindowEventKind::KeyUp, vkSpace),
                                         Key(TWindowEventKind::KeyDown, vkTab)};
    const std::vector<TWindowEvent> dragOnto{Down(70, 20),         Move(75, 25, true), Move(20, 20, true),
                                             Move(150, 150, true), Move(20, 20, true), Up(20, 20)};
    TTable table;
    const auto input = [&](const std::string& AClass) {
        table[{AClass, "OnClick"}] = {"a click", send(click)};
        table[{AClass, "OnDblClick"}] = {"a double click",
                                         send({Down(20, 20, 1000), Up(20, 20), Down(20, 20, 1100), Up(20, 20)})};
        table[{AClass, "OnMouseEnter"}] = {"the pointer coming in", send({Move(20, 20), Move(70, 20)})};
        table[{AClass, "OnMouseLeave"}] = {"the pointer going out", send({Move(20, 20), Move(70, 20), Move(20, 20)})};
        table[{AClass, "OnMouseWheel"}] = {"a wheel turn", send({Move(20, 20), Wheel(20, 20), Wheel(20, 20)})};
        table[{AClass, "OnKeyDown"}] = {"a key pressed on the focused object", send(keys, Focus)};
        table[{AClass, "OnKeyUp"}] = {"a key let go on the focused object", send(keys, Focus)};
        table[{AClass, "OnDragEnter"}] = {"a drag coming in", send(dragOnto, DragOntoObject)};
        table[{AClass, "OnDragOver"}] = {"a drag moving over", send(dragOnto, DragOntoObject)};
        table[{AClass, "OnDragLeave"}] = {"a drag going out", send(dragOnto, DragOntoObject)};
        table[{AClass, "OnDragDrop"}] = {"a drop", send(dragOnto, DragOntoObject)};
        table[{AClass, "OnDragEnd"}] = {
            "the object's drag ending",
            send({Down(20, 20), Move(70, 20, true), Up(70, 20), Move(20, 20)}, DragOntoPeer)};
    };
    input("TControl");
    table[{"TControl", "OnMouseDown"}] = {"a press", send(click)};
    table[{"TControl", "OnMouseUp"}] = {"a release", send(click)};
    table[{"TControl", "OnMouseMove"}] = {"the pointer moving", send({Move(20, 20), Move(25, 25), Move(70, 20)})};
    table[{"TControl", "OnPainting"}] = {"the form painting", Paint};
    table[{"TControl", "OnPaint"}] = {"the form painting", Paint};
    const auto resize = [](TStage& S, const TLifeWatch& L) {
        static_cast<TControl*>(S.Object)->SetAlign(TAlignLayout::Client);
        if (L.Alive())
            S.Form->SetClientWidth(260);
    };
    table[{"TControl", "OnResize"}] = {"the form resized, the control client-aligned", resize};
    table[{"TControl", "OnResized"}] = {"the form resized, the control client-aligned", resize};

    table[{"TForm", "OnCreate"}] = {"never by a handler given after the form is made: it runs inside Create, "
                                    "before Create hands the form to anyone",
                                    nullptr};
    table[{"TForm", "OnShow"}] = {"the form run modally", [](TStage& S, const TLifeWatch&) { S.Form->ShowModal(); }};
    table[{"TForm", "OnShow"}].Add({"the form shown", [](TStage& S, const TLifeWatch&) { S.Form->Show(); }});
    table[{"TForm", "OnCloseQuery"}] = {"the form closed", [](TStage& S, const TLifeWatch&) { S.Form->Close(); }};
    table[{"TForm", "OnClose"}] = {"the form closed", [](TStage& S, const TLifeWatch&) { S.Form->Close(); }};
    table[{"TForm", "OnKeyDown"}] = {"a key pressed", send(keys)};
    table[{"TForm", "OnKeyUp"}] = {"a key let go", send(keys)};

    table[{"TControl3D", "OnRender"}] = {"the viewport's frame", Paint, true};
    // The object in the middle of the viewport, which picks it from its last frame.
    const auto pick = [](std::vector<TWindowEvent> AEvents) {
        return [AEvents](TStage& S, const TLifeWatch& L) {
            Paint(S, L);
            S.Send(L, AEvents);
        };
    };
    const std::vector<TWindowEvent> click3D{Down(100, 75), Up(100, 75), Move(3, 147), Down(100, 75, 5000), Up(100, 75)};
    table[{"TControl3D", "OnClick"}] = {"a click on the object", pick(click3D)};
    table[{"TControl3D", "OnMouseDown"}] = {"a press on the object", pick(click3D)};
    table[{"TControl3D", "OnMouseUp"}] = {"a release on the object", pick(click3D)};
    table[{"TControl3D", "OnDblClick"}] = {"a double click on the object",
                                           pick({Down(100, 75, 1000), Up(100, 75), Down(100, 75, 1100), Up(100, 75)})};
    table[{"TControl3D", "OnMouseEnter"}] = {"the pointer coming onto the object", pick({Move(100, 75), Move(3, 147)})};
    table[{"TControl3D", "OnMouseLeave"}] = {"the pointer going off the object",
                                             pick({Move(100, 75), Move(3, 147), Move(100, 75)})};
    table[{"TControl3D", "OnMouseMove"}] = {"the pointer moving over the object",
                                            pick({Move(100, 75), Move(102, 77), Move(3, 147)})};
    table[{"TControl3D", "OnMouseWheel"}] = {"a wheel turn over the object",
                                             pick({Move(100, 75), Wheel(100, 75), Wheel(100, 75)})};
    table[{"TControl3D", "OnKeyDown"}] = {"a key pressed on the focused object", send(keys, Focus)};
    table[{"TControl3D", "OnKeyUp"}] = {"a key let go on the focused object", send(keys, Focus)};
    // The peer in front of the viewport drags onto the object in its middle, or the object onto
    // the peer.
    const auto drag3D = [&pick](std::vector<TWindowEvent> AEvents, void (*APrepare)(TStage&)) {
        return [APrepare, raise = pick(std::move(AEvents))](TStage& S, const TLifeWatch& L) {
            S.Peer->SetParent(nullptr);
            S.Peer->SetParent(S.Form);
            APrepare(S);
            raise(S, L);
        };
    };
    const std::vector<TWindowEvent> dragOnto3D{Down(70, 20),       Move(75, 25, true),  Move(100, 75, true),
                                               Move(3, 147, true), Move(100, 75, true), Up(100, 75)};
    table[{"TControl3D", "OnDragEnter"}] = {"a drag coming onto the object", drag3D(dragOnto3D, DragOntoObject)};
    table[{"TControl3D", "OnDragOver"}] = {"a drag moving over the object", drag3D(dragOnto3D, DragOntoObject)};
    table[{"TControl3D", "OnDragLeave"}] = {"a drag going off the object", drag3D(dragOnto3D, DragOntoObject)};
    table[{"TControl3D", "OnDragDrop"}] = {"a drop on the object", drag3D(dragOnto3D, DragOntoObject)};
    table[{"TControl3D", "OnDragEnd"}] = {
        "the object's drag ending",
        drag3D({Down(100, 75), Move(70, 20, true), Up(70, 20), Move(100, 75)}, DragOntoPeer)};

    // The controller's own timer stepping its camera towards the zoom asked for.
    const auto steer = [](TStage& S, const TLifeWatch&) {
        auto* controller = static_cast<zorvane::TZorvaneSmoothCameraController*>(S.Object);
        controller->SetCamera(Create<TCamera>(S.Form));
        controller->Zoom(50);
        TTimer::FireDueTimers(TTimer::Now() + 1e6);
    };
    table[{"TZorvaneSmoothCameraController", "OnBeforeModify"}] = {"the controller's timer stepping the camera", steer};
    table[{"TZorvaneSmoothCameraController", "OnAfterModify"}] = {"the controller's timer stepping the camera", steer};
    const char* const unraised = "nothing in the engine raises it: a program that loads or stores a group's prefab "
                                 "raises it itself, from code of its own";
    table[{"TZorvaneGroup", "OnPrefabLoaded"}] = {unraised, nullptr};
    table[{"TZorvaneGroup", "OnPrefabStored"}] = {unraised, nullptr};

    // The behaviour attached to a material source, then replaced on its item by another.
    const auto attach = [](TStage& S) {
        auto* source = Create<zorvane::TZorvaneDefaultMaterialSource>(S.Form);
        source->AttachMaterialBehaviour(static_cast<zorvane::TZorvaneMaterialBehaviour*>(S.Object));
        return source;
    };
    table[{"TZorvaneMaterialBehaviour", "OnAttached"}] = {"the behaviour attached to a material",
                                                          [attach](TStage& S, const TLifeWatch&) { attach(S); }};
    table[{"TZorvaneMaterialBehaviour", "OnDetached"}] = {
        "the behaviour replaced by another on its material's item", [attach](TStage& S, const TLifeWatch&) {
            zorvane::TZorvaneDefaultMaterialSource* source = attach(S);
            source->Behaviours()->Item(0)->SetBehaviour(Create<TPlainBehaviour>(S.Form));
        }};

    // A package renamed, the change its handlers hear of before and after.
    const auto rename = [](TStage& S, const TLifeWatch&) {
        static_cast<zorvane::TZorvaneAssetsPackage*>(S.Object)->SetDisplayName("Renamed");
    };
    for (const char* name : {"OnModifyBefore", "OnModifyAfter", "OnModify"})
        table[{"TZorvaneAssetsPackage", name}] = {"the package renamed", rename};

    // An animation's steps: by its start, by its own timer, and for the ones a model makes by
    // the model's animation started or run by the timer, by a bake of the model's animations
    // and by the model's animation put back on its first frame. The skeleton's animation loops:
    // it finishes only where it has no length, at its start.
    const auto animate = [](TStage& S, const TLifeWatch&) { static_cast<TAnimation*>(S.Object)->Start(); };
    const auto byTimer = [](TStage& S) {
        auto* animation = static_cast<TAnimation*>(S.Object);
        animation->SetDuration(1);
        animation->SetLoop(false);
        StartHeld(S, animation);
    };
    const auto bake = [](TStage& S, const TLifeWatch&) {
        S.Model->Def()->CacheAnimations(
            {}, zorvane::TAnimationCachingFlags{zorvane::TAnimationCachingFlag::VertexPosition}, S.Model);
    };
    const auto any = [](const TMetaClass* AClass) {
        return IsModelKeyAnimation(AClass) || IsSkeletonAnimation(AClass);
    };
    for (const char* name : {"OnProcess", "OnFinish"}) {
        const bool finish = std::string(name) == "OnFinish";
        TRows& rows = table[{"TAnimation", name}];
        rows = {"the animation's last step", animate};
        rows.Add({.Raised = "the animation timer's step past the animation's end",
                  .Raise = AnimationTimerStep,
                  .Arm = byTimer});
        rows.Add({.Raised = "the model's animation started, of no length",
                  .Raise = [](TStage& S, const TLifeWatch&) { PuppetAnimation(S)->Start(); },
                  .Stage = InPuppet(0),
                  .For = IsSkeletonAnimation});
        if (!finish)
            rows.Add({.Raised = "the model's animation run by the animation timer",
                      .Raise = AnimationTimerStep,
                      .Stage = InPuppet(0.1f),
                      .Arm = [](TStage& S) { StartHeld(S, static_cast<TAnimation*>(S.Object)); },
                      .For = IsSkeletonAnimation});
        rows.Add({.Raised = "the model's animations baked",
                  .Raise = bake,
                  .Stage = InPuppet(0.1f),
                  .For = finish ? std::function<bool(const TMetaClass*)>(IsModelKeyAnimation) : any});
        rows.Add({.Raised = "the model's animation put back on its first frame, of no length",
                  .Raise = [](TStage& S, const TLifeWatch&) { PuppetAnimation(S)->Reset(); },
                  .Stage = InPuppet(0),
                  .For = IsModelKeyAnimation});
    }
    // A pass of a viewport's: the frame runs it, its iterations each set up and rendered.
    for (const char* name : {"OnBeginSetup", "OnEndSetup", "OnBeginRender", "OnEndRender"})
        table[{"TZorvaneRenderPassController", name}] = {"the viewport's frame running the pass", Paint, true};
    // A combo box's own click: the right button, which drops no list down.
    const std::vector<TWindowEvent> rightClick{RightButton(TWindowEventKind::ButtonDown, 20, 20),
                                               RightButton(TWindowEventKind::ButtonUp, 20, 20)};
    table[{"TComboBox", "OnClick"}] = {"a click of the right button", send(rightClick)};
    table[{"TComboBox", "OnDblClick"}] = {
        "a double click of the right button",
        send({RightButton(TWindowEventKind::ButtonDown, 20, 20, 1000), RightButton(TWindowEventKind::ButtonUp, 20, 20),
              RightButton(TWindowEventKind::ButtonDown, 20, 20, 1100),
              RightButton(TWindowEventKind::ButtonUp, 20, 20)})};
    table[{"TTimer", "OnTimer"}] = {"the timer falling due",
                                    [](TStage&, const TLifeWatch&) { TTimer::FireDueTimers(TTimer::Now() + 1e6); }};

    // A combo box's open list, which the box makes as it drops it down.
    const auto toList = [](std::function<std::vector<TWindowEvent>(const TPointF&)> AEvents) {
        return [AEvents](TStage& S, const TLifeWatch& L) {
            const TPointF at = ListPoint(S);
            S.Send(L, AEvents(at));
        };
    };
    const auto list = [&](const char* AEvent, const char* ARaised,
                          std::function<void(TStage&, const TLifeWatch&)> ARaise) {
        table[{"TComboListPopup", AEvent}] = {.Raised = ARaised, .Raise = std::move(ARaise), .Stage = OpenList};
    };
    const auto at = [](const TPointF& P) { return std::pair<int, int>(int(P.X), int(P.Y)); };
    const auto onItem = [at](const TPointF& P) {
        const auto [x, y] = at(P);
        return std::vector<TWindowEvent>{Down(x, y), Up(x, y)};
    };
    list("OnClick", "a click on an item, which picks it", toList(onItem));
    list("OnMouseDown", "a press on an item", toList(onItem));
    list("OnMouseUp", "a release on an item, which picks it", toList(onItem));
    // The right button picks nothing: the list stays open for the second press.
    list("OnDblClick", "a double click of the right button on an item", toList([at](const TPointF& P) {
             const auto [x, y] = at(P);
             return std::vector<TWindowEvent>{
                 RightButton(TWindowEventKind::ButtonDown, x, y, 1000), RightButton(TWindowEventKind::ButtonUp, x, y),
                 RightButton(TWindowEventKind::ButtonDown, x, y, 1100), RightButton(TWindowEventKind::ButtonUp, x, y)};
         }));
    list("OnMouseMove", "the pointer moving over the items", toList([at](const TPointF& P) {
             const auto [x, y] = at(P);
             return std::vector<TWindowEvent>{Move(x, y), Move(x + 2, y + 20)};
         }));
    list("OnMouseWheel", "a wheel turn over the items", toList([at](const TPointF& P) {
             const auto [x, y] = at(P);
             return std::vector<TWindowEvent>{Move(x, y), Wheel(x, y)};
         }));
    const TWindowEvent leave = zvtest::Pointer(TWindowEventKind::Leave, 0, 0);
    list("OnMouseLeave", "the pointer leaving the window", send({leave}));
    list("OnMouseEnter", "the pointer coming back into the window", send({leave, Move(60, 60)}));
    list("OnKeyDown", "a key pressed while the list is open", send(keys));
    list("OnKeyUp", "a key let go while the list is open", send(keys));
    for (const char* name : {"OnDragEnter", "OnDragOver", "OnDragLeave", "OnDragDrop", "OnDragEnd"})
        list(name, "a drag across the form while the list is open", send(dragOnto));
    list("OnPainting", "the form painting", Paint);
    list("OnPaint", "the form painting", Paint);
    // Closed by a click on its box, the form resized, dropped down again by another.
    const auto reopen = [](TStage& S, const TLifeWatch& L) {
        S.Send(L, {Down(20, 20, 3000), Up(20, 20)});
        if (L.Alive())
            S.Form->SetClientWidth(260);
        S.Send(L, {Down(20, 20, 6000), Up(20, 20)});
    };
    list("OnResize", "the list dropped down again in the form resized", reopen);
    list("OnResized", "the list dropped down again in the form resized", reopen);

    // A material source's bitmap pool, told of every change of a slot.
    const auto pool = [&](const char* ARaised, std::function<void(TStage&, const TLifeWatch&)> ARaise,
                          std::function<void(TStage&)> AArm = nullptr) {
        table[{"TZorvaneBitmapPool", "OnUpdate"}].Add(
            {.Raised = ARaised, .Raise = std::move(ARaise), .Stage = SourcePool, .Arm = std::move(AArm)});
    };
    pool("a slot added to the pool", [](TStage& S, const TLifeWatch&) { AddSlot(S); });
    pool("a slot added by its source", [](TStage& S, const TLifeWatch&) {
        static_cast<zorvane::TZorvaneDefaultMaterialSource*>(S.Whole)->AddBitmapEntry(
            "Slot", zorvane::TPixelFormatEx::RGBA8, zorvane::TPixelFormatEx::BGRA,
            zorvane::TZorvaneTextureDataType::dtUnsignedByte, false, false, false, TContextShaderKind::PixelShader,
            zorvane::TZorvaneTextureKind::Texture2D);
    });
    pool(
        "a switch of its source that adds slots (the shadow maps)",
        [](TStage& S, const TLifeWatch&) {
            static_cast<zorvane::TZorvaneDefaultMaterialSource*>(S.Whole)->SetShadows(true);
        },
        [](TStage& S) { static_cast<zorvane::TZorvaneDefaultMaterialSource*>(S.Whole)->DefaultMaterial(); });
    pool(
        "a slot's tiling changed", [](TStage& S, const TLifeWatch&) { FirstSlot(S)->SetTilingX(2); }, AddSlot);
    pool(
        "a slot's picture changed",
        [](TStage& S, const TLifeWatch&) {
            auto picture = std::unique_ptr<zorvane::TZorvaneTextureBitmap>(zorvane::TZorvaneTextureBitmap::Create());
            picture->SetSize(2, 2);
            FirstSlot(S)->SetBitmap(picture.get());
        },
        AddSlot);

    const auto pictured = [](TStage& S) {
        AddSlot(S);
        FirstSlot(S)->Bitmap()->SetSize(2, 2);
    };
    pool(
        "a slot's picture resized", [](TStage& S, const TLifeWatch&) { FirstSlot(S)->Bitmap()->Resize(4, 4); },
        pictured);
    pool(
        "a slot's picture read from an image file's bytes",
        [](TStage& S, const TLifeWatch&) {
            const std::vector<std::uint8_t> png = TBitmap(3, 3).SaveToBytes(".png");
            FirstSlot(S)->Bitmap()->LoadFromBytes(png);
        },
        AddSlot);

    // The baker of a model's animations, which a program makes and hands an animation.
    const auto cache = [](TStage& S, const TLifeWatch&) { S.Model->Def()->FindAnimationById("bend")->Cache(S.Object); };
    for (const char* name : {"OnBeginAnimation", "OnEndAnimation", "OnBeginFrame", "OnEndFrame", "OnCached"})
        table[{"TAnimationCaching", name}] = {
            .Raised = "the model's animation baked", .Raise = cache, .Stage = PuppetBaker};
    return table;
}

// Events a class publishes that nothing raises for it, and why; each is raised the nearest way
// there is (its row) with a handler that counts, which must see no run.
const std::map<std::pair<std::string, std::string>, const char*>& NeverRaised()
{
    static const std::map<std::pair<std::string, std::string>, const char*> all = [] {
        std::map<std::pair<std::string, std::string>, const char*> result;
        for (const char* name :
             {"OnClick", "OnDblClick", "OnMouseDown", "OnMouseUp", "OnMouseMove", "OnMouseEnter", "OnMouseLeave",
              "OnMouseWheel", "OnDragEnter", "OnDragOver", "OnDragLeave", "OnDragDrop", "OnDragEnd"}) {
            result[{"TZorvaneCamera", name}] = "a camera is not picked outside design time";
            result[{"TZorvaneLight", name}] = "a light is not picked outside design time";
            result[{"TZorvaneSmoothCameraController", name}] =
                "a camera's controller is not picked outside design time, shown or not";
            result[{"TZorvaneMesh", name}] = "a mesh without a definition has nothing to pick";
            result[{"TZorvaneModel", name}] = "a model without a definition has nothing to pick";
            result[{"TZorvaneSkyBox", name}] = "the sky around the scene is not picked";
            result[{"TCamera", name}] = "a camera is not picked outside design time";
            result[{"TLight", name}] = "a light is not picked outside design time";
            result[{"TDummy", name}] = "a dummy is not picked outside design time";
        }
        for (const char* name : {"OnKeyDown", "OnKeyUp"})
            result[{"TComboListPopup", name}] = "the combo box keeps the keyboard while its list is open";
        for (const char* name : {"OnDragEnter", "OnDragOver", "OnDragLeave", "OnDragDrop", "OnDragEnd"})
            result[{"TComboListPopup", name}] =
                "nothing drags from the open list, nor onto it: it covers the form, and a press off its items "
                "closes it";
        return result;
    }();
    return all;
}

// Handlers of every event type the table raises: each runs the action given, whatever it is
// handed.
using THandlerMaker = std::function<TValue(const TTypeInfo*, const std::function<void()>&)>;

template <class... TArgs>
void AddMaker(std::map<std::type_index, THandlerMaker>& AMakers)
{
    AMakers[typeid(TEventHandler<TArgs...>)] = [](const TTypeInfo* AType, const std::function<void()>& ARun) {
        return TValue::From(TEventHandler<TArgs...>([ARun](TArgs...) { ARun(); }), AType);
    };
}

template <class T>
struct TMakerOf;
template <class... TArgs>
struct TMakerOf<TEventHandler<TArgs...>> {
    static void Add(std::map<std::type_index, THandlerMaker>& AMakers) { AddMaker<TArgs...>(AMakers); }
};

const std::map<std::type_index, THandlerMaker>& Makers()
{
    static const std::map<std::type_index, THandlerMaker> makers = [] {
        std::map<std::type_index, THandlerMaker> result;
        TMakerOf<TNotifyEvent>::Add(result);
        TMakerOf<TMouseEvent>::Add(result);
        TMakerOf<TMouseMoveEvent>::Add(result);
        TMakerOf<TMouseWheelEvent>::Add(result);
        TMakerOf<TKeyEvent>::Add(result);
        TMakerOf<TDragOverEvent>::Add(result);
        TMakerOf<TDragEnterEvent>::Add(result);
        TMakerOf<TOnPaintEvent>::Add(result);
        TMakerOf<TRenderEvent>::Add(result);
        TMakerOf<TMouseEvent3D>::Add(result);
        TMakerOf<TMouseMoveEvent3D>::Add(result);
        TMakerOf<TCloseEvent>::Add(result);
        TMakerOf<TCloseQueryEvent>::Add(result);
        TMakerOf<zorvane::TOnCameraControllerEvent>::Add(result);
        TMakerOf<zorvane::TOnPackageEvent>::Add(result);
        TMakerOf<zorvane::TRenderPassEvent>::Add(result);
        TMakerOf<zorvane::TOnAnimationNotify>::Add(result);
        TMakerOf<zorvane::TOnAnimationFrameNotifiy>::Add(result);
        TMakerOf<zorvane::TOnAnimationCachedNotify>::Add(result);
        return result;
    }();
    return makers;
}

class EveryEventFreesGLTest : public zvtest::ViewportGLTest {};

// The pass of the class (of the class exactly, if the renderer has one) among the passes the
// viewport's renderer made for itself.
TObject* EmbeddedOfClass(zorvane::TZorvaneViewport& AViewport, const TMetaClass* AClass)
{
    TObject* found = nullptr;
    for (TComponent* component : AViewport.Components())
        if (component->InheritsFrom(AClass) && (found == nullptr || component->ClassType() == AClass))
            found = component;
    EXPECT_NE(found, nullptr) << "the renderer made a " << AClass->ClassName();
    return found;
}

zorvane::TZorvaneViewport* NewViewport(TForm* AForm)
{
    auto* viewport = Create<zorvane::TZorvaneViewport>(AForm);
    viewport->SetUseFixedFrameRate(false);
    viewport->SetParent(AForm);
    viewport->SetAlign(TAlignLayout::Client);
    return viewport;
}

// A scene node in the middle of the stage's viewport, to be picked there.
void PlaceNode(TStage& S, TControl3D& ANode)
{
    ANode.SetParent(S.Viewport);
    ANode.SetHitTest(true);
    // A ring with its hole closed, so that it lies under the middle of the viewport too.
    if (auto* torus = dynamic_cast<zorvane::TZorvaneTorus*>(&ANode)) {
        torus->SetRadius1(0.2f);
        torus->SetRadius2(0.4f);
    }
    // Cameras, lights and a shown controller are drawn with what is translucent (a translucent
    // ring stands beside them).
    if (auto* controller = dynamic_cast<zorvane::TZorvaneSmoothCameraController*>(&ANode))
        controller->SetShowController(true);
    S.Reusable = true;
    S.BaseComponents = S.Form->ComponentCount() - 1;
}

// The object of the class on a form of its own (none when the class stands on nothing the
// table knows). A scene node takes the spare form given, where there is one.
TStage Place(const TMetaClass* AClass, TStage* ASpare)
{
    TStage S;
    if (ASpare != nullptr && ASpare->Form != nullptr && AClass->InheritsFrom(TControl3D::StaticClass())) {
        S.Form = std::exchange(ASpare->Form, nullptr);
        S.Peer = ASpare->Peer;
        S.Viewport = ASpare->Viewport;
        S.Object = CreateObject(AClass, S.Form);
        PlaceNode(S, *dynamic_cast<TControl3D*>(S.Object));
        return S;
    }
    if (AClass->InheritsFrom(TForm::StaticClass())) {
        S.Form = static_cast<TForm*>(AClass->CreateComponent(nullptr));
        S.Form->SetClientWidth(200);
        S.Form->SetClientHeight(150);
        S.Object = S.Form;
    } else {
        S.Form = Create<TForm>(nullptr);
        S.Form->SetClientWidth(200);
        S.Form->SetClientHeight(150);
        S.Peer = Create<TControl>(S.Form);
        S.Peer->SetParent(S.Form);
        S.Peer->SetBounds(60, 10, 40, 40);
        TObject* object = CreateObject(AClass, S.Form);
        S.Object = object;
        if (auto* control = dynamic_cast<TControl*>(object)) {
            control->SetParent(S.Form);
            control->SetAlign(TAlignLayout::None);
            control->SetBounds(10, 10, 40, 40);
            control->SetHitTest(true);
        } else if (auto* node = dynamic_cast<TControl3D*>(object)) {
            S.Viewport = NewViewport(S.Form);
            // A pass of the form's given the viewport: the frame draws the nodes inside it first,
            // so a node's handler frees what it frees inside a pass as well.
            auto* pass = Create<zorvane::TZorvaneRenderPassController>(S.Form, "Pass");
            pass->SetViewport(S.Viewport);
            auto* glass = Create<zorvane::TZorvaneTorus>(S.Form);
            glass->SetParent(S.Viewport);
            glass->SetOpaque(false);
            glass->SetOpacity(0.5f);
            glass->Position()->SetX(3);
            PlaceNode(S, *node);
        } else if (auto* pass = dynamic_cast<zorvane::TZorvaneRenderPassController*>(object)) {
            S.Viewport = NewViewport(S.Form);
            if (!pass->IsInternalRenderPass()) {
                pass->SetId("Pass");
                pass->SetViewport(S.Viewport);
            } else {
                // A pass of the viewport's renderer's own, made by a first frame with the effect
                // on that runs it (the composite pass runs always; the voxels and their light
                // come with global illumination). The one of the class stands in for the one the
                // walk made.
                const std::string name = AClass->ClassName();
                if (name == "TZorvaneRenderPassFXAA")
                    S.Viewport->SetFXAA(1);
                else if (name == "TZorvaneRenderPassEmissiveBlur")
                    S.Viewport->SetEmissiveBlur(1);
                else if (name != "TZorvaneRenderPassDeferredComposite")
                    S.Viewport->SetGlobalIllumDetail(1);
                Paint(S, TLifeWatch(S.Form));
                if (TObject* embedded = EmbeddedOfClass(*S.Viewport, AClass)) {
                    object->Free();
                    S.Object = embedded;
                }
            }
        } else if (auto* animation = dynamic_cast<TAnimation*>(object)) {
            auto* owner = Create<TControl>(S.Form);
            owner->SetParent(S.Form);
            animation->SetParent(owner);
            animation->SetDuration(0);
            if (auto* floating = dynamic_cast<TFloatAnimation*>(animation)) {
                floating->SetPropertyName("Opacity");
                floating->SetStopValue(0.5f);
            }
        } else if (auto* timer = dynamic_cast<TTimer*>(object)) {
            timer->SetInterval(1);
            timer->SetEnabled(true);
        }
    }
    return S;
}

// The object of the class as the row wants it, on the route given.
TStage Stage(const TMetaClass* AClass, TRoute ARoute, const TRow& ARow, TStage& ASpare)
{
    TStage S = ARow.Stage ? ARow.Stage(AClass) : Place(AClass, ARoute == TRoute::Direct ? &ASpare : nullptr);
    // On a tick's route every case ticks a viewport of its own.
    S.Reusable = S.Reusable && ARoute == TRoute::Direct;
    if (S.Whole == nullptr)
        S.Whole = S.Object;
    if (ARoute == TRoute::Direct || S.Object == nullptr)
        return S;
    S.Ticking = S.Viewport;
    if (S.Ticking == nullptr) {
        S.Ticking = Create<zorvane::TZorvaneViewport>(S.Form);
        S.Ticking->SetParent(S.Form);
        S.Ticking->SetAlign(TAlignLayout::None);
        S.Ticking->SetBounds(150, 100, 50, 50);
    }
    S.Ticking->SetUseFixedFrameRate(true);
    S.Ticking->FrameTimer()->SetMode(ARoute == TRoute::SynchronizedTick ? zorvane::TZorvaneTimerMode::Synchronized
                                                                        : zorvane::TZorvaneTimerMode::Enqueued);
    return S;
}

// What a handler frees: the event's object, its form, or the viewport its frame is drawn in.
enum class TVictim { Itself, Form, Viewport };

const char* VictimName(TVictim AVictim, const TStage& AStage)
{
    switch (AVictim) {
    case TVictim::Itself: return AStage.WholeName;
    case TVictim::Form: return "its form";
    case TVictim::Viewport: return "its viewport";
    }
    return "";
}

// Raises the row's event on its route. On a tick's route the first frame is drawn before the
// handler is given (the picks read it), then the tick raises the event: the frame rows by the
// tick's frame, the others served by the tick before its frame.
class TRaising {
public:
    TRaising(TStage& AStage, TRoute ARoute) : FStage(AStage), FRoute(ARoute)
    {
        if (FRoute == TRoute::Direct)
            return;
        FProbe.Attach(*FStage.Ticking);
        const TLifeWatch form(FStage.Form);
        Paint(FStage, form);
        if (!PumpUntil([&] { return FProbe.Ticks >= 1 || !form.Alive(); }))
            ADD_FAILURE() << "the frame timer did not tick";
    }

    void Raise(const TRow& ARow, const TLifeWatch& AFormLife, const int& ARuns)
    {
        if (FRoute == TRoute::Direct) {
            ARow.Raise(FStage, AFormLife);
            return;
        }
        if (ARow.Frame) {
            const int ticks = FProbe.Ticks;
            if (!PumpUntil([&] { return (ARuns > 0 || FProbe.Ticks >= ticks + 3) && FProbe.Depth == 0; }))
                ADD_FAILURE() << "the frame timer did not tick";
            return;
        }
        bool served = false;
        bool inTick = false;
        FProbe.Serve = [&] {
            served = true;
            inTick = FProbe.Depth > 0;
            ARow.Raise(FStage, AFormLife);
        };
        if (!PumpUntil([&] { return served && FProbe.Depth == 0; }))
            ADD_FAILURE() << "the frame timer's tick did not serve the event";
        EXPECT_TRUE(inTick) << "served outside the tick";
    }

private:
    TStage& FStage;
    TRoute FRoute;
    TTickProbe FProbe;
};

// Walks every published event of the classes whose objects the filter takes (the registered
// ones by default): an event the table does not name fails; every way the table raises it
// runs with a handler that frees its own object and with one that frees its form, on the route
// given; every one it says is never raised runs with one that counts. Answers how many runs
// there were.
int WalkEveryEvent(const std::function<bool(const TMetaClass*)>& ATakes, TRoute ARoute,
                   const std::vector<TClass>& AClasses = {})
{
    zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    // Forms run modally without a window are confirmed at once, which the log says.
    const zvtest::TLogCapture log;
    // The framework's own classes a form may name (forms, timers, float animations, the plain
    // nodes) are registered by the application's start, as a program starts: whatever ran
    // before in this process.
    Application().Initialize();
    const TTable table = Table();
    // A tick's route is the frame path's, whatever the class: each row is walked there once,
    // by the first class that has it (a frame of a viewport of its own costs its time).
    std::set<const TRow*> walked;
    std::set<const TRow*> viewportFreed;
    // The form a scene node's case left whole, for the next node (on the direct route).
    TStage spare;
    int raised = 0;
    for (TClass metaClass : AClasses.empty() ? RegisteredClasses() : AClasses) {
        if (!ATakes(metaClass))
            continue;
        for (const TPropInfo* property : metaClass->Properties()) {
            if (property->Kind() != TTypeKind::tkMethod)
                continue;
            const std::pair<std::string, std::string> key(property->DeclaringClass()->ClassName(), property->Name());
            const std::string name = metaClass->ClassName() + "." + property->Name();
            auto rows = table.find({metaClass->ClassName(), property->Name()});
            // An unregistered class's objects stand where the engine makes them, which the
            // declaring class's rows do not know: its events have rows of its own.
            if (rows == table.end() && GetClass(metaClass->ClassName()) == metaClass)
                rows = table.find(key);
            if (rows == table.end()) {
                ADD_FAILURE() << name << " (declared by " << key.first << ") is not in the table";
                continue;
            }
            const auto never = NeverRaised().find({metaClass->ClassName(), property->Name()});
            for (const TRow& row : rows->second.All) {
                if (!row.Raise || (row.For && !row.For(metaClass)) ||
                    (!row.Stage && !metaClass->CanCreateComponent() && !HasStandIn(metaClass)))
                    continue;
                const auto maker = Makers().find(property->PropType()->CppType());
                if (maker == Makers().end()) {
                    ADD_FAILURE() << name << ": no handler for " << property->PropType()->Name();
                    break;
                }
                if (ARoute != TRoute::Direct && (never != NeverRaised().end() || !walked.insert(&row).second))
                    continue;
                for (const TVictim kind : {TVictim::Itself, TVictim::Form, TVictim::Viewport}) {
                    if (kind == TVictim::Form &&
                        (metaClass->InheritsFrom(TForm::StaticClass()) || never != NeverRaised().end()))
                        continue;
                    // The frame's viewport freed under its frame, the object and the form left:
                    // once a row on each route.
                    if (kind == TVictim::Viewport &&
                        (!row.Frame || never != NeverRaised().end() || !viewportFreed.insert(&row).second))
                        continue;
                    // The animations' clock is the process's: a row that holds it gives it back.
                    const struct TClockKept {
                        TAnimationClock Kept = TAnimator::SetClock(nullptr);
                        TClockKept() { TAnimator::SetClock(Kept); }
                        ~TClockKept() { TAnimator::SetClock(Kept); }
                    } clock;
                    TStage stage = Stage(metaClass, ARoute, row, spare);
                    if (stage.Object == nullptr) {
                        stage.Form->Free();
                        continue;
                    }
                    SCOPED_TRACE(name + " (" + row.Raised + ", " + RouteName(ARoute) + ") " +
                                 (never != NeverRaised().end() ? std::string("counts its runs")
                                                               : std::string("frees ") + VictimName(kind, stage)));
                    const TLifeWatch formLife(stage.Form);
                    const TLifeWatch objectLife(stage.Object);
                    const TLifeWatch viewportLife(stage.Viewport);
                    if (row.Arm)
                        row.Arm(stage);
                    TRaising raising(stage, ARoute);
                    TObject* victim = never != NeverRaised().end() ? nullptr
                                      : kind == TVictim::Form      ? static_cast<TObject*>(stage.Form)
                                      : kind == TVictim::Viewport  ? static_cast<TObject*>(stage.Viewport)
                                                                   : stage.Whole;
                    const TLifeWatch victimLife(victim);
                    int runs = 0;
                    property->SetValue(stage.Object, maker->second(property->PropType(), [&] {
                        ++runs;
                        if (TObject* freed = std::exchange(victim, nullptr))
                            freed->Free();
                    }));
                    raising.Raise(row, formLife, runs);
                    if (never != NeverRaised().end()) {
                        EXPECT_EQ(runs, 0) << "the table says it is never raised: " << never->second;
                    } else {
                        EXPECT_GE(runs, 1) << "the handler ran";
                        EXPECT_FALSE(victimLife.Alive());
                    }
                    EXPECT_EQ(TFormInput::Modal(), nullptr);
                    // What is left holds no scene: the canvas lock is the process's.
                    EXPECT_EQ(TCanvas::LockCount(), 0) << "a scene stayed open with what was not freed";
                    // A scene node's form is kept for the next node where nothing but the node
                    // came or went.
                    if (formLife.Alive() && stage.Reusable && viewportLife.Alive()) {
                        if (objectLife.Alive())
                            stage.Object->Free();
                        if (formLife.Alive() && viewportLife.Alive() && spare.Form == nullptr &&
                            stage.Form->ComponentCount() == stage.BaseComponents) {
                            spare.Form = std::exchange(stage.Form, nullptr);
                            spare.Peer = stage.Peer;
                            spare.Viewport = stage.Viewport;
                        }
                    }
                    if (formLife.Alive() && stage.Form != nullptr)
                        stage.Form->Free();
                    EXPECT_EQ(TCanvas::LockCount(), 0) << "a scene the freed objects held stayed open";
                    ++raised;
                }
            }
        }
    }
    if (spare.Form != nullptr)
        spare.Form->Free();
    return raised;
}

bool IsSceneNode(const TMetaClass* AClass)
{
    return AClass->InheritsFrom(TControl3D::StaticClass());
}

void PrintTo(TRoute ARoute, std::ostream* AOut)
{
    *AOut << RouteName(ARoute);
}

bool IsRenderPass(const TMetaClass* AClass)
{
    return AClass->InheritsFrom(zorvane::TZorvaneRenderPassController::StaticClass());
}

bool IsAnimation(const TMetaClass* AClass)
{
    return AClass->InheritsFrom(TAnimation::StaticClass());
}

// The classes that publish events without being registered: no form names them, the engine
// makes their objects itself (a combo box its open list, a material source its bitmap pool) or
// a program makes them with what they need (a baker of a model's animations).
const std::vector<TClass>& UnregisteredPublishers()
{
    static const std::vector<TClass> classes{TComboListPopup::StaticClass(), zorvane::TZorvaneBitmapPool::StaticClass(),
                                             zorvane::TAnimationCaching::StaticClass()};
    return classes;
}

} // namespace

// The walks, which the test shards share out: the scene nodes' and the passes' objects each
// stand in a viewport of their own, which takes its time; each route is a walk of its own.
class EveryEventRouteGLTest : public EveryEventFreesGLTest, public ::testing::WithParamInterface<TRoute> {
protected:
    // How many runs a walk has at least: on a tick's route each row runs for one class only.
    int AtLeast(int ADirect, int ATick) const { return GetParam() == TRoute::Direct ? ADirect : ATick; }
    // The walk's runs, kept in the test's report ("runs" in --gtest_output) as well.
    int Walked(int ARuns)
    {
        RecordProperty("runs", ARuns);
        return ARuns;
    }
};

INSTANTIATE_TEST_SUITE_P(Routes, EveryEventRouteGLTest,
                         ::testing::Values(TRoute::Direct, TRoute::SynchronizedTick, TRoute::EnqueuedTick),
                         [](const ::testing::TestParamInfo<TRoute>& AInfo) {
                             switch (AInfo.param) {
                             case TRoute::Direct: return std::string("Direct");
                             case TRoute::SynchronizedTick: return std::string("SynchronizedTick");
                             case TRoute::EnqueuedTick: return std::string("EnqueuedTick");
                             }
                             return std::string();
                         });

TEST_P(EveryEventRouteGLTest, EveryEventOfControlsFormsAndTimersMayFreeItsObjectOrForm)
{
    EXPECT_GT(Walked(WalkEveryEvent(
                  [](const TMetaClass* AClass) {
                      return !IsSceneNode(AClass) && !IsRenderPass(AClass) && !IsAnimation(AClass);
                  },
                  GetParam())),
              AtLeast(100, 40));
}

// Every animation's steps: by its start and by its own timer, and those of the animations a
// model makes by the model's animation started, run by the timer, baked and put back.
TEST_P(EveryEventRouteGLTest, EveryEventOfAnimationsByEveryRouteMayFreeItsObjectOrForm)
{
    EXPECT_GT(Walked(WalkEveryEvent(IsAnimation, GetParam())), AtLeast(100, 8));
}

// The open list of a combo box, a material source's bitmap pool (a handler freeing "the pool"
// frees its source) and the baker of a model's animations, walked as the registered classes
// are: a published event without a row fails by name there too.
TEST_P(EveryEventRouteGLTest, EveryEventOfTheClassesPublishingEventsUnregisteredMayFreeItsObjectOrForm)
{
    for (TClass publisher : UnregisteredPublishers())
        EXPECT_EQ(GetClass(publisher->ClassName()), nullptr) << publisher->ClassName() << " is walked as registered";
    EXPECT_GT(Walked(WalkEveryEvent([](const TMetaClass*) { return true; }, GetParam(), UnregisteredPublishers())),
              AtLeast(40, 10));
}

TEST_P(EveryEventRouteGLTest, EveryEventOfRenderPassesMayFreeItsObjectOrForm)
{
    EXPECT_GT(Walked(WalkEveryEvent(IsRenderPass, GetParam())), AtLeast(50, 5));
}

TEST_P(EveryEventRouteGLTest, EveryEventOfSceneNodesWhoseNameSortsFirstMayFreeItsObjectOrForm)
{
    EXPECT_GT(Walked(WalkEveryEvent(
                  [](const TMetaClass* AClass) {
                      return IsSceneNode(AClass) && AClass->ClassName() < std::string("TZorvaneG");
                  },
                  GetParam())),
              AtLeast(50, 20));
}

TEST_P(EveryEventRouteGLTest, EveryEventOfSceneNodesWhoseNameSortsLastMayFreeItsObjectOrForm)
{
    EXPECT_GT(Walked(WalkEveryEvent(
                  [](const TMetaClass* AClass) {
                      return IsSceneNode(AClass) && AClass->ClassName() >= std::string("TZorvaneG");
                  },
                  GetParam())),
              AtLeast(50, 20));
}
