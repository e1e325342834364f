// Every published event of every class the engine registers (and of the classes that publish
// events without being registered: the combo box's list, the animation baker, the bitmap pool),
// raised by every route the engine raises it: input through the form's rules, the form resized
// and painted, the viewport's frame drawn by Paint and by the frame timer's tick in both of the
// timer's modes (the fixed frame rate on, the default), whatever the tick serves first (queued
// calls, due timers, window events), an animation's steps by its start, by its own timer and by
// a model's bake, a timer's tick, a form shown and closed. Each runs once with a handler that
// frees the event's own object and once with one that frees its form: the sanitized build stops
// at any touch of what was freed, and a tick that waits for itself is named by the hang watch.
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
#include "LogCapture.h"
#include "ScopedState.h"
#include "WindowEvents.h"
#include "Zorvane.AssetsManager.h"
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
// holds; false after 20 s.
bool PumpUntil(const std::function<bool()>& ADone)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ADone()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        TThread::CheckSynchronize(2);
    }
    return true;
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
// (60, 10)-(100, 50) (the other end of a drag), a 3D object in a viewport filling the form, an
// animation of a control's opacity, a timer of the form's; or the form itself. On a tick's
// route, a viewport of the form ticks (a small one at (150, 100) when the object has none).
struct TStage {
    TForm* Form = nullptr;
    TControl* Peer = nullptr;
    TObject* Object = nullptr;
    zorvane::TZorvaneViewport* Viewport = nullptr;
    zorvane::TZorvaneViewport* Ticking = nullptr;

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
};

using TTable = std::map<std::pair<std::string, std::string>, TRow>;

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

    const auto animate = [](TStage& S, const TLifeWatch&) { static_cast<TAnimation*>(S.Object)->Start(); };
    table[{"TAnimation", "OnProcess"}] = {"the animation's last step", animate};
    table[{"TAnimation", "OnFinish"}] = {"the animation's last step", animate};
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
    return table;
}

// Events a class publishes that nothing raises for it, and why; each is raised the nearest way
// there is (its declaring class's row) with a handler that counts, which must see no run.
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
        }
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

// The object of the class on a form of its own (none when the class stands on nothing the
// table knows).
TStage Stage(const TMetaClass* AClass, TRoute ARoute)
{
    TStage S;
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
            node->SetParent(S.Viewport);
            node->SetHitTest(true);
            // A ring with its hole closed, so that it lies under the middle of the viewport too.
            if (auto* torus = dynamic_cast<zorvane::TZorvaneTorus*>(node)) {
                torus->SetRadius1(0.2f);
                torus->SetRadius2(0.4f);
            }
            // Cameras, lights and a shown controller are drawn with what is translucent: a
            // translucent ring beside them.
            if (auto* controller = dynamic_cast<zorvane::TZorvaneSmoothCameraController*>(node))
                controller->SetShowController(true);
            auto* glass = Create<zorvane::TZorvaneTorus>(S.Form);
            glass->SetParent(S.Viewport);
            glass->SetOpaque(false);
            glass->SetOpacity(0.5f);
            glass->Position()->SetX(3);
        } else if (auto* pass = dynamic_cast<zorvane::TZorvaneRenderPassController*>(object)) {
            S.Viewport = NewViewport(S.Form);
            if (!pass->IsInternalRenderPass()) {
                pass->SetId("Pass");
                pass->SetViewport(S.Viewport);
            } else {
                // A pass of the viewport's renderer's own: every one it makes, with the effects on
                // that run them, made by a first frame. The one of the class stands in for the one
                // the walk made.
                S.Viewport->SetEmissiveBlur(1);
                S.Viewport->SetGlobalIllumDetail(1);
                S.Viewport->SetFXAA(1);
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
    if (ARoute == TRoute::Direct)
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

const char* VictimName(TVictim AVictim)
{
    switch (AVictim) {
    case TVictim::Itself: return "itself";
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

// Walks every published event of the registered classes whose objects the filter takes: an
// event the table does not name fails; every one it raises runs with a handler that frees its
// own object and with one that frees its form, on the route given; every one it says is never
// raised runs with one that counts. Answers how many runs there were.
int WalkEveryEvent(const std::function<bool(const TMetaClass*)>& ATakes, TRoute ARoute,
                   const std::vector<TClass>& AClasses = RegisteredClasses())
{
    zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    // Forms run modally without a window are confirmed at once, which the log says.
    const zvtest::TLogCapture log;
    const TTable table = Table();
    // A tick's route is the frame path's, whatever the class: each row is walked there once,
    // by the first class that has it (a frame of a viewport of its own costs its time).
    std::set<const TRow*> walked;
    std::set<const TRow*> viewportFreed;
    int raised = 0;
    for (TClass metaClass : AClasses) {
        if (!ATakes(metaClass))
            continue;
        for (const TPropInfo* property : metaClass->Properties()) {
            if (property->Kind() != TTypeKind::tkMethod)
                continue;
            const std::pair<std::string, std::string> key(property->DeclaringClass()->ClassName(), property->Name());
            const std::string name = metaClass->ClassName() + "." + property->Name();
            auto row = table.find({metaClass->ClassName(), property->Name()});
            if (row == table.end())
                row = table.find(key);
            if (row == table.end()) {
                ADD_FAILURE() << name << " (declared by " << key.first << ") is not in the table";
                continue;
            }
            if (!row->second.Raise || (!metaClass->CanCreateComponent() && !HasStandIn(metaClass)))
                continue;
            const auto maker = Makers().find(property->PropType()->CppType());
            if (maker == Makers().end()) {
                ADD_FAILURE() << name << ": no handler for " << property->PropType()->Name();
                continue;
            }
            const auto never = NeverRaised().find({metaClass->ClassName(), property->Name()});
            if (ARoute != TRoute::Direct && (never != NeverRaised().end() || !walked.insert(&row->second).second))
                continue;
            for (const TVictim kind : {TVictim::Itself, TVictim::Form, TVictim::Viewport}) {
                if (kind == TVictim::Form &&
                    (metaClass->InheritsFrom(TForm::StaticClass()) || never != NeverRaised().end()))
                    continue;
                // The frame's viewport freed under its frame, the object and the form left: once
                // a row on each route.
                if (kind == TVictim::Viewport &&
                    (!row->second.Frame || never != NeverRaised().end() || !viewportFreed.insert(&row->second).second))
                    continue;
                SCOPED_TRACE(name + " (" + row->second.Raised + ", " + RouteName(ARoute) + ") " +
                             (never != NeverRaised().end() ? std::string("counts its runs")
                                                           : std::string("frees ") + VictimName(kind)));
                TStage stage = Stage(metaClass, ARoute);
                const TLifeWatch formLife(stage.Form);
                TRaising raising(stage, ARoute);
                TObject* victim = never != NeverRaised().end() ? nullptr
                                  : kind == TVictim::Form      ? static_cast<TObject*>(stage.Form)
                                  : kind == TVictim::Viewport  ? static_cast<TObject*>(stage.Viewport)
                                                               : stage.Object;
                const TLifeWatch victimLife(victim);
                int runs = 0;
                property->SetValue(stage.Object, maker->second(property->PropType(), [&] {
                    ++runs;
                    if (TObject* freed = std::exchange(victim, nullptr))
                        freed->Free();
                }));
                raising.Raise(row->second, formLife, runs);
                if (never != NeverRaised().end()) {
                    EXPECT_EQ(runs, 0) << "the table says it is never raised: " << never->second;
                } else {
                    EXPECT_GE(runs, 1) << "the handler ran";
                    EXPECT_FALSE(victimLife.Alive());
                }
                EXPECT_EQ(TFormInput::Modal(), nullptr);
                // What is left holds no scene: the canvas lock is the process's.
                EXPECT_EQ(TCanvas::LockCount(), 0) << "a scene stayed open with what was not freed";
                if (formLife.Alive())
                    stage.Form->Free();
                EXPECT_EQ(TCanvas::LockCount(), 0) << "a scene the freed objects held stayed open";
                ++raised;
            }
        }
    }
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

} // namespace

// The walks, which the test shards share out: the scene nodes' and the passes' objects each
// stand in a viewport of their own, which takes its time; each route is a walk of its own.
class EveryEventRouteGLTest : public EveryEventFreesGLTest, public ::testing::WithParamInterface<TRoute> {
protected:
    // How many runs a walk has at least: on a tick's route each row runs for one class only.
    int AtLeast(int ADirect, int ATick) const { return GetParam() == TRoute::Direct ? ADirect : ATick; }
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

TEST_P(EveryEventRouteGLTest, EveryEventOfControlsFormsAnimationsAndTimersMayFreeItsObjectOrForm)
{
    EXPECT_GT(WalkEveryEvent([](const TMetaClass* AClass) { return !IsSceneNode(AClass) && !IsRenderPass(AClass); },
                             GetParam()),
              AtLeast(100, 40));
}

TEST_P(EveryEventRouteGLTest, EveryEventOfRenderPassesMayFreeItsObjectOrForm)
{
    EXPECT_GT(WalkEveryEvent(IsRenderPass, GetParam()), AtLeast(50, 5));
}

TEST_P(EveryEventRouteGLTest, EveryEventOfSceneNodesWhoseNameSortsFirstMayFreeItsObjectOrForm)
{
    EXPECT_GT(WalkEveryEvent(
                  [](const TMetaClass* AClass) {
                      return IsSceneNode(AClass) && AClass->ClassName() < std::string("TZorvaneG");
                  },
                  GetParam()),
              AtLeast(50, 20));
}

TEST_P(EveryEventRouteGLTest, EveryEventOfSceneNodesWhoseNameSortsLastMayFreeItsObjectOrForm)
{
    EXPECT_GT(WalkEveryEvent(
                  [](const TMetaClass* AClass) {
                      return IsSceneNode(AClass) && AClass->ClassName() >= std::string("TZorvaneG");
                  },
                  GetParam()),
              AtLeast(50, 20));
}
