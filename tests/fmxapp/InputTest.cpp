// The input rules without a window: sequences of window events given to the rules, the
// handlers they call and the state they hold after each event, including handlers that free
// their own control (or its drag source, or its parent) on the way.
#include "Fmx.Input.h"

#include "FakeViewport3D.h"
#include "Fmx.Forms.h"
#include "Platform.Window.h"
#include "ScopedState.h"
#include "WindowEvents.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace fmx;
using platform::TWindowEvent;
using platform::TWindowEventKind;

namespace {

using TCalls = std::vector<std::string>;

class TProbe;

// The form, as the rules see it: controls found under a point by their rectangles (the last
// made first, as the form's hit test), drop targets among those that accept drops.
class TTestHost : public IInputHost {
public:
    // Before the root, which frees the probes that take themselves out of it.
    std::vector<TProbe*> Probes;
    TObjectPtr<TControl> Root = MakeObject<TControl>(nullptr);
    TCalls Calls;
    int Picks = 0;
    // What the last hit test read as the event's modifiers.
    unsigned PickModifiers = 0;
    int Refusals = 0;

    IControl* ControlAt(const TPointF& APoint) override;
    IControl* TargetAt(const TPointF& APoint, const TDragObject& AData) override;
    void HostKeyDown(TKeyCode& AKey, char32_t& AKeyChar, TShiftState AShift) override
    {
        Rules->KeyDown(AKey, AKeyChar, AShift);
    }
    void HostKeyUp(TKeyCode& AKey, char32_t& AKeyChar, TShiftState AShift) override
    {
        Rules->KeyUp(AKey, AKeyChar, AShift);
    }
    TFmxObject& InputRoot() override { return *Root; }
    bool CloseAsDialog() override { return false; }
    void InputRefused(TFormInput&) override { ++Refusals; }

    TFormInput* Rules = nullptr;
};

// A control that writes down the calls it gets ("A.Down"), and, when told, frees a control
// (itself, another one or its parent) inside one of its handlers.
class TProbe : public TControl {
public:
    TProbe(TComponent* AOwner, TTestHost& AHost, std::string AName)
        : TControl(AOwner), FHost(AHost), FName(std::move(AName))
    {
    }
    ~TProbe() override
    {
        auto& probes = FHost.Probes;
        probes.erase(std::remove(probes.begin(), probes.end(), this), probes.end());
    }

    bool HandlesWheel = false;
    bool AcceptsDrop = false;
    // The call ("Down", "Wheel", ...) in which the control frees Victim.
    std::string FreeIn;
    TFmxObject* Victim = nullptr;

    void MouseDown(TMouseButton, TShiftState AShift, float, float) override
    {
        Call(AShift.Contains(TShiftStateItem::Double) ? "DoubleDown" : "Down");
    }
    void MouseUp(TMouseButton, TShiftState, float, float) override { Call("Up"); }
    void MouseMove(TShiftState, float, float) override { Call("Move"); }
    void MouseWheel(TShiftState, int, bool& AHandled) override
    {
        AHandled = HandlesWheel;
        Call("Wheel");
    }
    void Click() override { Call("Click"); }
    void DblClick() override { Call("DblClick"); }
    void DoMouseEnter() override { Call("Enter"); }
    void DoMouseLeave() override { Call("Leave"); }
    void KeyDown(TKeyCode&, char32_t&, TShiftState) override { Call("Key"); }
    void DragEnter(const TDragObject&, const TPointF&) override { Call("DragEnter"); }
    void DragLeave() override { Call("DragLeave"); }
    void DragDrop(const TDragObject&, const TPointF&) override { Call("DragDrop"); }
    void DragEnd() override { Call("DragEnd"); }
    const std::string& Label() const noexcept { return FName; }

private:
    void Call(const std::string& AWhat)
    {
        FHost.Calls.push_back(FName + "." + AWhat);
        if (AWhat == FreeIn && Victim != nullptr)
            std::exchange(Victim, nullptr)->Free();
    }

    TTestHost& FHost;
    std::string FName;
};

IControl* TTestHost::ControlAt(const TPointF& APoint)
{
    ++Picks;
    PickModifiers = TFormInput::EventModifiers();
    for (auto probe = Probes.rbegin(); probe != Probes.rend(); ++probe)
        if ((*probe)->AbsoluteRect().Contains(APoint))
            return *probe;
    return nullptr;
}

IControl* TTestHost::TargetAt(const TPointF& APoint, const TDragObject&)
{
    for (auto probe = Probes.rbegin(); probe != Probes.rend(); ++probe)
        if ((*probe)->AcceptsDrop && (*probe)->AbsoluteRect().Contains(APoint))
            return *probe;
    return nullptr;
}

// Panel (0, 0, 200, 100) holding A (10, 10 to 50, 50) and B (60, 10 to 100, 50).
struct TScene {
    TTestHost Host;
    TObjectPtr<TFormInput> Rules = MakeObject<TFormInput>(Host);
    TProbe* Panel = Make("Panel", Host.Root.get(), {0, 0, 200, 100});
    TProbe* A = Make("A", Panel, {10, 10, 50, 50});
    TProbe* B = Make("B", Panel, {60, 10, 100, 50});

    TScene() { Host.Rules = Rules.get(); }

    TProbe* Make(const std::string& AName, TFmxObject* AParent, const TRectF& ABounds)
    {
        auto* probe = Create<TProbe>(Host.Root.get(), Host, AName);
        probe->SetParent(AParent);
        probe->SetBounds(ABounds.Left, ABounds.Top, ABounds.Width(), ABounds.Height());
        Host.Probes.push_back(probe);
        return probe;
    }
};

using zvtest::Down;
using zvtest::Move;
using zvtest::Pointer;
using zvtest::Up;
using zvtest::Wheel;

TWindowEvent Key(TKeyCode AKey, unsigned AModifiers = 0)
{
    TWindowEvent event;
    event.Kind = TWindowEventKind::KeyDown;
    event.Key = AKey;
    event.Modifiers = AModifiers;
    return event;
}

// One event, the calls it makes and the state after it ("" for none; "-" not checked).
struct TStep {
    TWindowEvent Event;
    TCalls Calls;
    std::string Captured = "-";
    std::string Hovered = "-";
    std::string Target = "-";
    int Dragging = -1;
};

struct TCase {
    const char* Name;
    std::function<void(TScene&)> Setup;
    std::vector<TStep> Steps;
};

// The probe a state slot holds; "" for none.
std::string Slot(IControl* AControl)
{
    return AControl != nullptr ? static_cast<TProbe*>(AControl->GetObject())->Label() : "";
}

} // namespace

TEST(InputRules, EventSequencesCallTheHandlersAndLeaveTheState)
{
    const auto none = [](TScene&) {};
    const auto draggable = [](TScene& AScene) {
        AScene.A->SetDragMode(TDragMode::dmAutomatic);
        AScene.B->AcceptsDrop = true;
    };
    const std::vector<TCase> cases = {
        {"a press and a release over one control click it",
         none,
         {{Move(20, 20), {"A.Enter", "A.Move"}, "", "A"},
          {Down(20, 20), {"A.Down"}, "A", "A"},
          {Move(30, 30, true), {"A.Move"}, "A", "A"},
          {Up(20, 20), {"A.Up", "A.Click"}, "", "A"}}},
        {"the captured control takes the moves and a release elsewhere, which is no click",
         none,
         {{Down(20, 20), {"A.Down"}, "A", ""},
          {Move(70, 20, true), {"A.Move"}, "A", ""},
          {Up(70, 20), {"A.Up", "B.Enter"}, "", "B"},
          {Move(150, 80), {"B.Leave", "Panel.Enter", "Panel.Move"}, "", "Panel"}}},
        {"a second press in time is a double click, a third starts anew",
         none,
         {{Down(20, 20, 1000), {"A.Down"}},
          {Up(20, 20), {"A.Up", "A.Click", "A.Enter"}},
          {Down(21, 21, 1200), {"A.DoubleDown", "A.DblClick"}},
          {Up(21, 21), {"A.Up", "A.Click"}},
          {Down(21, 21, 1300), {"A.Down"}}}},
        {"a second press too late or on another control is no double click",
         none,
         {{Down(20, 20, 1000), {"A.Down"}},
          {Up(20, 20), {"A.Up", "A.Click", "A.Enter"}},
          {Down(20, 20, 1401), {"A.Down"}},
          {Up(20, 20), {"A.Up", "A.Click"}},
          {Down(70, 20, 1450), {"B.Down"}}}},
        {"a drag starts past the threshold, enters and leaves targets and drops",
         draggable,
         {{Down(20, 20), {"A.Down"}, "A", "", "", 0},
          {Move(24, 24, true), {"A.Move"}, "A", "", "", 0},
          {Move(70, 20, true), {"B.DragEnter"}, "", "", "B", 1},
          {Move(150, 80, true), {"B.DragLeave"}, "", "", "", 1},
          {Move(70, 20, true), {"B.DragEnter"}, "", "", "B", 1},
          {Up(70, 20), {"B.DragDrop", "A.DragEnd", "B.Enter"}, "", "B", "", 0}}},
        {"the wheel walks up the parents until one handles it",
         [](TScene& AScene) { AScene.Panel->HandlesWheel = true; },
         {{Wheel(20, 20), {"A.Wheel", "Panel.Wheel"}}, {Wheel(150, 80), {"Panel.Wheel"}}}},
        {"Tab moves the focus (the focused control sees it first), which takes the keys; a press gives it too",
         [](TScene& AScene) {
             AScene.A->SetCanFocus(true);
             AScene.B->SetCanFocus(true);
         },
         {{Key(vkTab), {}},
          {Key(vkA), {"A.Key"}},
          {Key(vkTab), {"A.Key"}},
          {Key(vkA), {"B.Key"}},
          {Key(vkTab, platform::wmShift), {"B.Key"}},
          {Key(vkA), {"A.Key"}},
          {Down(70, 20), {"B.Down"}},
          {Key(vkA), {"B.Key"}}}},
        // Handlers that free controls: the rules go on without them.
        {"a control freed by its press gets no release and no click",
         [](TScene& AScene) {
             AScene.A->FreeIn = "Down";
             AScene.A->Victim = AScene.A;
         },
         {{Down(20, 20), {"A.Down"}, "", ""}, {Up(20, 20), {"Panel.Up", "Panel.Enter"}, "", "Panel"}}},
        {"a control freed by its release is no click and not hovered",
         [](TScene& AScene) {
             AScene.A->FreeIn = "Up";
             AScene.A->Victim = AScene.A;
         },
         {{Down(20, 20), {"A.Down"}, "A"}, {Up(20, 20), {"A.Up"}, "", ""}}},
        {"a control freed by its click is not hovered",
         [](TScene& AScene) {
             AScene.A->FreeIn = "Click";
             AScene.A->Victim = AScene.A;
         },
         {{Down(20, 20), {"A.Down"}}, {Up(20, 20), {"A.Up", "A.Click"}, "", ""}}},
        {"a control freed by its double click's press gets no DblClick",
         [](TScene& AScene) {
             AScene.A->FreeIn = "DoubleDown";
             AScene.A->Victim = AScene.A;
         },
         {{Down(20, 20, 1000), {"A.Down"}},
          {Up(20, 20), {"A.Up", "A.Click", "A.Enter"}},
          {Down(20, 20, 1100), {"A.DoubleDown"}, ""}}},
        {"a target freed on entering ends in no drop",
         [&](TScene& AScene) {
             draggable(AScene);
             AScene.B->FreeIn = "DragEnter";
             AScene.B->Victim = AScene.B;
         },
         {{Down(20, 20), {"A.Down"}},
          {Move(70, 20, true), {"B.DragEnter"}, "", "", "", 1},
          {Up(70, 20), {"A.DragEnd", "Panel.Enter"}, "", "Panel", "", 0}}},
        {"a drag whose source a target frees ends; the target is left",
         [&](TScene& AScene) {
             draggable(AScene);
             AScene.B->FreeIn = "DragEnter";
             AScene.B->Victim = AScene.A;
         },
         {{Down(20, 20), {"A.Down"}},
          {Move(70, 20, true), {"B.DragEnter"}, "", "", "B", 0},
          {Move(72, 20), {"B.DragLeave", "B.Enter", "B.Move"}, "", "B", "", 0}}},
        {"a control freed by its wheel handler ends the walk",
         [](TScene& AScene) {
             AScene.Panel->HandlesWheel = true;
             AScene.A->FreeIn = "Wheel";
             AScene.A->Victim = AScene.A;
         },
         {{Wheel(20, 20), {"A.Wheel"}}, {Wheel(20, 20), {"Panel.Wheel"}}}},
        {"a wheel handler that frees the parent ends the walk",
         [](TScene& AScene) {
             AScene.Panel->HandlesWheel = true;
             AScene.A->FreeIn = "Wheel";
             AScene.A->Victim = AScene.Panel;
         },
         {{Wheel(20, 20), {"A.Wheel"}}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScene scene;
        c.Setup(scene);
        for (std::size_t i = 0; i < c.Steps.size(); ++i) {
            const TStep& step = c.Steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1));
            scene.Host.Calls.clear();
            scene.Rules->HandleEvent(step.Event);
            EXPECT_EQ(scene.Host.Calls, step.Calls);
            const std::string unchecked = "-";
            EXPECT_TRUE(step.Captured == unchecked || Slot(scene.Rules->Captured()) == step.Captured)
                << "captured " << Slot(scene.Rules->Captured());
            EXPECT_TRUE(step.Hovered == unchecked || Slot(scene.Rules->Hovered()) == step.Hovered)
                << "hovered " << Slot(scene.Rules->Hovered());
            EXPECT_TRUE(step.Target == unchecked || Slot(scene.Rules->DragTarget()) == step.Target)
                << "drag target " << Slot(scene.Rules->DragTarget());
            EXPECT_TRUE(step.Dragging < 0 || scene.Rules->Dragging() == (step.Dragging == 1)) << "dragging";
        }
    }
}

// Each motion picks the scene: a run of motions read at once is handed on as its last one
// (a change of the buttons held starts a new run), and a release picks once.
TEST(InputRules, MotionsAreCoalescedAndAReleasePicksOnce)
{
    std::vector<TWindowEvent> events = {Move(1, 1), Move(2, 2), Move(3, 3, true), Move(4, 4, true), Down(5, 5),
                                        Move(6, 6), Move(7, 7), Up(8, 8),         Wheel(9, 9),      Move(10, 10)};
    TFormInput::CoalesceMotions(events);
    std::vector<int> kept;
    for (const TWindowEvent& event : events)
        kept.push_back(event.X);
    EXPECT_EQ(kept, (std::vector<int>{2, 4, 5, 7, 8, 9, 10}));

    TScene scene;
    scene.Rules->HandleEvent(Down(20, 20));
    scene.Host.Picks = 0;
    scene.Rules->HandleEvent(Up(20, 20));
    EXPECT_EQ(scene.Host.Picks, 1);
    EXPECT_EQ(scene.Host.Calls, (TCalls{"A.Down", "A.Up", "A.Click", "A.Enter"}));
}

// While one form's rules are modal, another's take no press, release, motion, wheel or key;
// what they held when it began is let go; afterwards they take input again.
TEST(InputRules, AModalFormKeepsTheInputToItself)
{
    TScene main;
    TScene dialog;
    main.A->SetCanFocus(true);
    main.Rules->HandleEvent(Move(20, 20));
    main.Rules->HandleEvent(Down(20, 20));
    main.Host.Calls.clear();

    dialog.Rules->BeginModal();
    EXPECT_EQ(TFormInput::Modal(), dialog.Rules.get());
    EXPECT_EQ(main.Host.Calls, TCalls{"A.Leave"});
    EXPECT_EQ(main.Rules->Captured(), nullptr);
    main.Host.Calls.clear();
    for (const TWindowEvent& event :
         {Up(20, 20), Move(25, 25), Down(20, 20, 5000), Up(20, 20), Wheel(20, 20), Key(vkEscape), Key(vkA)})
        main.Rules->HandleEvent(event);
    EXPECT_EQ(main.Host.Calls, TCalls{});
    EXPECT_EQ(main.Host.Refusals, 3) << "a press and each key";
    dialog.Rules->HandleEvent(Down(20, 20));
    dialog.Rules->HandleEvent(Up(20, 20));
    EXPECT_EQ(dialog.Host.Calls, (TCalls{"A.Down", "A.Up", "A.Click", "A.Enter"}));

    // Nested: the last one begun has the input; ending it hands it back.
    TScene inner;
    inner.Rules->BeginModal();
    dialog.Rules->HandleEvent(Move(70, 20));
    EXPECT_EQ(dialog.Host.Refusals, 0) << "a motion rings no bell";
    inner.Rules->EndModal();
    EXPECT_EQ(TFormInput::Modal(), dialog.Rules.get());
    dialog.Rules->EndModal();
    EXPECT_EQ(TFormInput::Modal(), nullptr);
    main.Rules->HandleEvent(Down(20, 20, 9000));
    EXPECT_EQ(main.Host.Calls, TCalls{"A.Down"});
}

// A modal form begun lets go of the others' pointer state; a leave handler on the way that
// frees another form (and its rules) leaves that form out rather than calling it.
TEST(InputRules, AFormFreedWhileAModalFormBeginsIsLeftOut)
{
    zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    TScene main;
    // Its rules come after main's: the modal form's walk reaches them after main's leave.
    auto* victim = Create<TForm>(nullptr);
    TScene dialog;
    main.Rules->HandleEvent(Move(20, 20));
    main.A->FreeIn = "Leave";
    main.A->Victim = victim;
    dialog.Rules->BeginModal();
    EXPECT_EQ(main.Host.Calls, (TCalls{"A.Enter", "A.Move", "A.Leave"}));
    EXPECT_EQ(main.A->Victim, nullptr) << "the form was freed";
    EXPECT_EQ(TFormInput::Modal(), dialog.Rules.get());
    dialog.Rules->EndModal();
}

// Hit tests made while the rules handle an event read its modifiers (left Alt); afterwards, and
// in the hit tests of a program or a timer between events, no key counts as held.
TEST(InputRules, TheEventsModifiersHoldOnlyWhileItIsHandled)
{
    TScene scene;
    const unsigned leftAlt = platform::wmAlt | platform::wmLeftAlt;
    scene.Rules->HandleEvent(Pointer(TWindowEventKind::ButtonDown, 20, 20, platform::wmLeftButton | leftAlt));
    EXPECT_EQ(scene.Host.PickModifiers & leftAlt, leftAlt);
    EXPECT_EQ(TFormInput::EventModifiers(), 0u);
}

// One focus, the form's: a 3D control's SetFocus gives it the form's keys and IsFocused says
// so; another one's takes it over; a control that cannot take the focus does not get it; a
// freed one gives it up.
TEST(InputRules, A3DControlTakesTheFormsFocus)
{
    zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    TObjectPtr<TForm> form = MakeObject<TForm>(nullptr);
    auto* viewport = Create<zvtest::TFakeViewport3D>(form.get());
    viewport->SetParent(form.get());
    auto* first = Create<TDummy>(form.get());
    auto* second = Create<TDummy>(form.get());
    auto* locked = Create<TDummy>(form.get());
    for (TDummy* dummy : {first, second, locked})
        dummy->SetParent(viewport);
    first->SetCanFocus(true);
    second->SetCanFocus(true);
    int keys = 0;
    second->SetOnKeyDown([&](TObject*, TKeyCode&, char32_t&, TShiftState) { ++keys; });

    first->SetFocus();
    EXPECT_TRUE(first->IsFocused());
    EXPECT_EQ(form->Focused(), first);
    second->SetFocus();
    EXPECT_FALSE(first->IsFocused());
    EXPECT_TRUE(second->IsFocused());
    locked->SetFocus();
    EXPECT_TRUE(second->IsFocused());
    TKeyCode key = vkA;
    char32_t keyChar = U'a';
    form->KeyDown(key, keyChar, {});
    EXPECT_EQ(keys, 1);
    second->Free();
    EXPECT_EQ(form->Focused(), nullptr);
}
