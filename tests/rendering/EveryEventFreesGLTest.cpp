// Every published event of every class the engine registers, raised the way the framework
// raises it (input through the form's rules, the form resized and painted, the viewport's
// frame, an animation's steps, a timer's tick, a form shown and closed), once with a handler
// that frees the event's own object and once with one that frees its form: the sanitized build
// stops at any touch of what was freed. An event the table does not name fails the test, so an
// event published later is covered from its first day.

#include "RenderingTestSupport.h"

#include "Fmx.Ani.h"
#include "Fmx.Forms.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Timers.h"
#include "LogCapture.h"
#include "ScopedState.h"
#include "WindowEvents.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.Camera.h"
#include "Zorvane.Controller.h"
#include "Zorvane.Material.Default.h"
#include "Zorvane.Torus.h"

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

// A form with the object whose event runs: a control at (10, 10)-(50, 50) beside a peer at
// (60, 10)-(100, 50) (the other end of a drag), a 3D object in a viewport filling the form, an
// animation of a control's opacity, a timer of the form's; or the form itself.
struct TStage {
    TForm* Form = nullptr;
    TControl* Peer = nullptr;
    TObject* Object = nullptr;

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

    table[{"TControl3D", "OnRender"}] = {"the viewport's frame, the form painting", Paint};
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
        table[{"TZorvaneRenderPassController", name}] = {"the viewport's frame running the pass", Paint};
    table[{"TTimer", "OnTimer"}] = {"the timer falling due",
                                    [](TStage&, const TLifeWatch&) { TTimer::FireDueTimers(TTimer::Now() + 1e6); }};
    return table;
}

// Events a class publishes that nothing raises for it, and why.
const std::map<std::pair<std::string, std::string>, const char*>& NeverRaised()
{
    static const std::map<std::pair<std::string, std::string>, const char*> events = {
        {{"TComboBox", "OnClick"}, "a press drops the list down over the form, and the list takes the release"},
        {{"TComboBox", "OnDblClick"}, "the second press goes to the dropped-down list"},
    };
    static const std::map<std::pair<std::string, std::string>, const char*> all = [] {
        std::map<std::pair<std::string, std::string>, const char*> result = events;
        for (const char* name :
             {"OnRender", "OnClick", "OnDblClick", "OnMouseDown", "OnMouseUp", "OnMouseMove", "OnMouseEnter",
              "OnMouseLeave", "OnMouseWheel", "OnDragEnter", "OnDragOver", "OnDragLeave", "OnDragDrop", "OnDragEnd"}) {
            result[{"TZorvaneCamera", name}] = "a camera is neither drawn nor picked outside design time";
            result[{"TZorvaneLight", name}] = "a light is neither drawn nor picked outside design time";
            result[{"TZorvaneSmoothCameraController", name}] =
                "a camera's controller is neither drawn nor picked outside design time";
            if (std::string(name) == "OnRender")
                continue;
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

// The object of the class on a form of its own (none when the class stands on nothing the
// table knows).
TStage Stage(const TMetaClass* AClass)
{
    TStage S;
    if (AClass->InheritsFrom(TForm::StaticClass())) {
        S.Form = static_cast<TForm*>(AClass->CreateComponent(nullptr));
        S.Object = S.Form;
        return S;
    }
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
        auto* viewport = Create<zorvane::TZorvaneViewport>(S.Form);
        viewport->SetUseFixedFrameRate(false);
        viewport->SetParent(S.Form);
        viewport->SetAlign(TAlignLayout::Client);
        node->SetParent(viewport);
        node->SetHitTest(true);
        // A ring with its hole closed, so that it lies under the middle of the viewport too.
        if (auto* torus = dynamic_cast<zorvane::TZorvaneTorus*>(node)) {
            torus->SetRadius1(0.2f);
            torus->SetRadius2(0.4f);
        }
    } else if (auto* pass = dynamic_cast<zorvane::TZorvaneRenderPassController*>(object)) {
        auto* viewport = Create<zorvane::TZorvaneViewport>(S.Form);
        viewport->SetUseFixedFrameRate(false);
        viewport->SetParent(S.Form);
        viewport->SetAlign(TAlignLayout::Client);
        if (!pass->IsInternalRenderPass()) {
            pass->SetId("Pass");
            pass->SetViewport(viewport);
        } else {
            // A pass of the viewport's renderer's own: every one it makes, with the effects on
            // that run them, made by a first frame. The one of the class stands in for the one
            // the walk made.
            viewport->SetEmissiveBlur(1);
            viewport->SetGlobalIllumDetail(1);
            viewport->SetFXAA(1);
            Paint(S, TLifeWatch(S.Form));
            if (TObject* embedded = EmbeddedOfClass(*viewport, AClass)) {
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
    return S;
}

// Walks every published event of the registered classes whose objects the filter takes: an
// event the table does not name fails; every one it raises runs with a handler that frees its
// own object and with one that frees its form. Answers how many runs there were.
int WalkEveryEvent(const std::function<bool(const TMetaClass*)>& ATakes)
{
    zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    // Forms run modally without a window are confirmed at once, which the log says.
    const zvtest::TLogCapture log;
    const TTable table = Table();
    int raised = 0;
    for (TClass metaClass : RegisteredClasses()) {
        if (!ATakes(metaClass))
            continue;
        for (const TPropInfo* property : metaClass->Properties()) {
            if (property->Kind() != TTypeKind::tkMethod)
                continue;
            const std::pair<std::string, std::string> key(property->DeclaringClass()->ClassName(), property->Name());
            const std::string name = metaClass->ClassName() + "." + property->Name();
            const auto row = table.find(key);
            if (row == table.end()) {
                ADD_FAILURE() << name << " (declared by " << key.first << ") is not in the table";
                continue;
            }
            if (!row->second.Raise || (!metaClass->CanCreateComponent() && !HasStandIn(metaClass)) ||
                NeverRaised().contains({metaClass->ClassName(), property->Name()}))
                continue;
            const auto maker = Makers().find(property->PropType()->CppType());
            if (maker == Makers().end()) {
                ADD_FAILURE() << name << ": no handler for " << property->PropType()->Name();
                continue;
            }
            for (const bool freesTheForm : {false, true}) {
                if (freesTheForm && metaClass->InheritsFrom(TForm::StaticClass()))
                    continue;
                SCOPED_TRACE(name + " (" + row->second.Raised + ") frees " + (freesTheForm ? "its form" : "itself"));
                TStage stage = Stage(metaClass);
                const TLifeWatch formLife(stage.Form);
                TObject* victim = freesTheForm ? static_cast<TObject*>(stage.Form) : stage.Object;
                const TLifeWatch victimLife(victim);
                int runs = 0;
                property->SetValue(stage.Object, maker->second(property->PropType(), [&] {
                    ++runs;
                    if (TObject* freed = std::exchange(victim, nullptr))
                        freed->Free();
                }));
                row->second.Raise(stage, formLife);
                EXPECT_GE(runs, 1) << "the handler ran";
                EXPECT_FALSE(victimLife.Alive());
                EXPECT_EQ(TFormInput::Modal(), nullptr);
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

bool IsRenderPass(const TMetaClass* AClass)
{
    return AClass->InheritsFrom(zorvane::TZorvaneRenderPassController::StaticClass());
}

} // namespace

// Four walks, which the test shards share out: the scene nodes' and the passes' objects each
// stand in a viewport of their own, which takes its time.
TEST_F(EveryEventFreesGLTest, EveryEventOfControlsFormsAnimationsAndTimersMayFreeItsObjectOrForm)
{
    EXPECT_GT(WalkEveryEvent([](const TMetaClass* AClass) { return !IsSceneNode(AClass) && !IsRenderPass(AClass); }),
              100);
}

TEST_F(EveryEventFreesGLTest, EveryEventOfRenderPassesMayFreeItsObjectOrForm)
{
    EXPECT_GT(WalkEveryEvent(IsRenderPass), 50);
}

TEST_F(EveryEventFreesGLTest, EveryEventOfSceneNodesWhoseNameSortsFirstMayFreeItsObjectOrForm)
{
    EXPECT_GT(WalkEveryEvent([](const TMetaClass* AClass) {
                  return IsSceneNode(AClass) && AClass->ClassName() < std::string("TZorvaneG");
              }),
              50);
}

TEST_F(EveryEventFreesGLTest, EveryEventOfSceneNodesWhoseNameSortsLastMayFreeItsObjectOrForm)
{
    EXPECT_GT(WalkEveryEvent([](const TMetaClass* AClass) {
                  return IsSceneNode(AClass) && AClass->ClassName() >= std::string("TZorvaneG");
              }),
              50);
}
