// Handlers that free their own form, another form or their own control, handler by handler:
// what the input rules and the form do after the handler touches nothing that was freed (the
// sanitized build stops at any such touch), and the forms left take input as before. Forms
// without a window; events go to the form's input rules as its window would hand them on.
#include "Fmx.Forms.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.StdCtrls.h"
#include "LogCapture.h"
#include "Platform.Window.h"
#include "ScopedState.h"
#include "WindowEvents.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace fmx;
using platform::TWindowEvent;
using platform::TWindowEventKind;

namespace {

using zvtest::Down;
using zvtest::Move;
using zvtest::Pointer;
using zvtest::Up;
using zvtest::Wheel;

// Fills in only the kind and the key; the other fields stay as a default-constructed TWindowEvent
// has them.
TWindowEvent Key(TWindowEventKind AKind, TKeyCode AKey)
{
    TWindowEvent event;
    event.Kind = AKind;
    event.Key = AKey;
    return event;
}
TWindowEvent KeyDown(TKeyCode AKey)
{
    return Key(TWindowEventKind::KeyDown, AKey);
}
TWindowEvent KeyUp(TKeyCode AKey)
{
    return Key(TWindowEventKind::KeyUp, AKey);
}
TWindowEvent Left()
{
    return Pointer(TWindowEventKind::Leave, 0, 0);
}

// Home holds the control whose handler runs, a button at (10, 10)-(50, 50), and a peer control
// at (60, 10)-(100, 50) (the other end of a drag); Other is another form (the one that runs
// modally where one does).
struct TWorld {
    // The order of these members matters: Control and Peer are placed on Home and the watches are
    // tied to the forms, so both forms must be initialised first. Nothing here frees the forms; a
    // test that makes a TWorld has to free whichever still stand.
    TForm* Home = Create<TForm>(nullptr);
    TForm* Other = Create<TForm>(nullptr);
    TButton* Control = Place<TButton>(Home, 10);
    TControl* Peer = Place<TControl>(Home, 60);
    const TLifeWatch HomeLife{Home};
    const TLifeWatch OtherLife{Other};

    // The form is both owner and parent of the control, so freeing the form takes the control with
    // it. With ALeft 10 the bounds run from 10 to 50 both across and down, which is why the events
    // at (20, 20) hit Control and those at (70, 20) hit Peer.
    template <class T>
    static T* Place(TForm* AForm, float ALeft)
    {
        auto* control = Create<T>(AForm);
        control->SetParent(AForm);
        control->SetBounds(ALeft, 10, 40, 40);
        return control;
    }

    // Hands the events to a form's rules while it stands.
    static void Send(TForm* AForm, const TLifeWatch& ALife, const std::vector<TWindowEvent>& AEvents)
    {
        // The watch is asked before each event, not once for the list, because the event before
        // may have freed the form. If OnMouseDown frees Home in Down, Up, the Up is not delivered.
        for (const TWindowEvent& event : AEvents)
            if (ALife.Alive())
                AForm->Input().HandleEvent(event);
    }
    void Send(const std::vector<TWindowEvent>& AEvents) { Send(Home, HomeLife, AEvents); }
    void RunModally(TForm* AForm)
    {
        // Only the pointers are compared, so this works for a form already freed; any form but
        // Home is taken to be Other. A form that is gone is not run.
        if ((AForm == Home ? HomeLife : OtherLife).Alive())
            AForm->ShowModal();
    }
};

// What a handler does: the first run frees the victim, every run counts; then the handler
// reads what it holds (its closure lives until it returns, also when it was its control's).
struct TFreeing {
    TObject* Victim = nullptr;
    int Runs = 0;
    int Returns = 0;
    // Victim is emptied before Free is called, so a run nested in the free, or a later one, only
    // counts and cannot free twice.
    void Run()
    {
        ++Runs;
        if (TObject* victim = std::exchange(Victim, nullptr))
            victim->Free();
    }
    // Called after Run through the handler's own captured reference or pointer, so it reads the
    // closure again once the victim is gone. A closure destroyed together with its control would
    // be caught at that read.
    void Return() { ++Returns; }
};

// One row of the table: Handler names it in a failure's trace, Install is called first on a new
// world, then Drive makes the handler run.
struct TCase {
    const char* Handler;
    // Installs the handler (which calls Run) and whatever the events need.
    std::function<void(TWorld&, TFreeing&)> Install;
    std::function<void(TWorld&)> Drive;
};

// The closure refers to the caller's TFreeing itself, not to a copy, so that object must outlive
// every control or form that holds the handler.
TNotifyEvent Notify(TFreeing& AFreeing)
{
    return [&AFreeing](TObject*) {
        AFreeing.Run();
        AFreeing.Return();
    };
}

TMouseEvent MouseEvent(TFreeing& AFreeing)
{
    return [&AFreeing](TObject*, TMouseButton, TShiftState, float, float) {
        AFreeing.Run();
        AFreeing.Return();
    };
}

// The key and the character come by reference and are left unchanged, so the handler does not
// swallow the key and whatever the rules do with it next comes after the free.
TKeyEvent KeyEvent(TFreeing& AFreeing)
{
    return [&AFreeing](TObject*, TKeyCode&, char32_t&, TShiftState) {
        AFreeing.Run();
        AFreeing.Return();
    };
}

// The pointer is captured by value and may be null, for a target that only accepts. The operation
// is set before the run, so the drag is already accepted when the victim goes. A drag may pass
// over the control several times, and each call counts as a run.
TDragOverEvent Accept(TFreeing* AFreeing = nullptr)
{
    return [AFreeing](TObject*, const TDragObject&, const TPointF&, TDragOperation& AOperation) {
        AOperation = TDragOperation::Move;
        if (AFreeing != nullptr) {
            AFreeing->Run();
            AFreeing->Return();
        }
    };
}

// The peer dragged onto the control (which accepts it), or the control onto the peer.
void DragOntoControl(TWorld& AWorld, TFreeing* AFreeing = nullptr)
{
    // The handler under test sits on the drop target here, so the peer is the source. Passing
    // AFreeing makes OnDragOver itself free the victim; without it the drag is merely accepted and
    // another drag handler can do the freeing.
    AWorld.Peer->SetDragMode(TDragMode::dmAutomatic);
    AWorld.Control->SetOnDragOver(Accept(AFreeing));
}
// The roles are swapped for OnDragEnd, which is told to the source of the drag: Control has to be
// the one dragged.
void DragOntoPeer(TWorld& AWorld)
{
    AWorld.Control->SetDragMode(TDragMode::dmAutomatic);
    AWorld.Peer->SetOnDragOver(Accept());
}

const std::vector<TCase>& Cases()
{
    // The events are copied into the returned closure, because the table keeps it long after this
    // call's arguments are gone.
    const auto send = [](std::vector<TWindowEvent> AEvents) {
        return [AEvents](TWorld& AWorld) { AWorld.Send(AEvents); };
    };
    const auto focus = [](TWorld& AWorld) { AWorld.Control->SetFocus(); };
    // Built on the first call and shared afterwards, so the rows hold no world or form of their
    // own; they get them as arguments. Rows that use focus capture it by value, since it is a
    // local of this function.
    static const std::vector<TCase> cases = {
        {"OnMouseEnter", [](TWorld& W, TFreeing& F) { W.Control->SetOnMouseEnter(Notify(F)); },
         send({Move(20, 20), Move(70, 20)})},
        {"OnMouseLeave, the pointer moving on", [](TWorld& W, TFreeing& F) { W.Control->SetOnMouseLeave(Notify(F)); },
         send({Move(20, 20), Move(70, 20), Move(20, 20)})},
        {"OnMouseLeave, the pointer leaving the window",
         [](TWorld& W, TFreeing& F) { W.Control->SetOnMouseLeave(Notify(F)); }, send({Move(20, 20), Left()})},
        {"OnMouseLeave, another form beginning a modal run",
         [](TWorld& W, TFreeing& F) { W.Control->SetOnMouseLeave(Notify(F)); },
         [](TWorld& W) {
             // The pointer must be over Control first, or the other form's modal run would have
             // nothing to make it leave.
             W.Send({Move(20, 20)});
             W.RunModally(W.Other);
         }},
        {"OnMouseMove, hovered",
         [](TWorld& W, TFreeing& F) {
             W.Control->SetOnMouseMove([&F](TObject*, TShiftState, float, float) {
                 F.Run();
                 F.Return();
             });
         },
         send({Move(20, 20), Move(70, 20)})},
        {"OnMouseMove, captured",
         [](TWorld& W, TFreeing& F) {
             // The press at (20, 20) comes first, so this move reaches the control while it holds
             // the pointer, unlike the hovered case above.
             W.Control->SetOnMouseMove([&F](TObject*, TShiftState, float, float) {
                 F.Run();
                 F.Return();
             });
         },
         send({Down(20, 20), Move(25, 25, true), Up(25, 25)})},
        {"OnMouseDown", [](TWorld& W, TFreeing& F) { W.Control->SetOnMouseDown(MouseEvent(F)); },
         send({Down(20, 20), Up(20, 20)})},
        {"OnMouseUp", [](TWorld& W, TFreeing& F) { W.Control->SetOnMouseUp(MouseEvent(F)); },
         send({Down(20, 20), Up(20, 20), Move(70, 20)})},
        {"OnClick", [](TWorld& W, TFreeing& F) { W.Control->SetOnClick(Notify(F)); },
         send({Down(20, 20), Up(20, 20), Move(70, 20)})},
        {"OnDblClick", [](TWorld& W, TFreeing& F) { W.Control->SetOnDblClick(Notify(F)); },
         send({Down(20, 20, 1000), Up(20, 20), Down(20, 20, 1100), Up(20, 20)})},
        {"OnMouseWheel",
         [](TWorld& W, TFreeing& F) {
             W.Control->SetOnMouseWheel([&F](TObject*, TShiftState, int, bool&) {
                 F.Run();
                 F.Return();
             });
         },
         send({Wheel(20, 20), Move(70, 20)})},
        {"OnKeyDown of the focused control (Tab)", [](TWorld& W, TFreeing& F) { W.Control->SetOnKeyDown(KeyEvent(F)); },
         [=](TWorld& W) {
             // The key goes to the focused control, so the focus is set before the events. The
             // second key, A, finds the form, if it still stands, after the handler has freed its
             // victim.
             focus(W);
             W.Send({KeyDown(vkTab), KeyDown(vkA)});
         }},
        {"OnKeyUp of the focused control", [](TWorld& W, TFreeing& F) { W.Control->SetOnKeyUp(KeyEvent(F)); },
         [=](TWorld& W) {
             focus(W);
             W.Send({KeyUp(vkSpace), KeyUp(vkA)});
         }},
        {"OnKeyDown of the form (Tab)", [](TWorld& W, TFreeing& F) { W.Home->SetOnKeyDown(KeyEvent(F)); },
         [=](TWorld& W) {
             focus(W);
             W.Send({KeyDown(vkTab), KeyDown(vkA)});
         }},
        {"OnKeyUp of the form", [](TWorld& W, TFreeing& F) { W.Home->SetOnKeyUp(KeyEvent(F)); },
         [=](TWorld& W) {
             focus(W);
             W.Send({KeyUp(vkA)});
         }},
        {"OnClick of the default button (Enter)",
         [](TWorld& W, TFreeing& F) {
             // No focus is set: Enter reaches the button because it is the default one. The modal
             // result gives the click something to pass to the form besides calling the handler.
             W.Control->SetDefault(true);
             W.Control->SetModalResult(mrOk);
             W.Control->SetOnClick(Notify(F));
         },
         send({KeyDown(vkReturn), KeyDown(vkTab)})},
        {"OnCloseQuery (Escape closes a dialog)",
         [](TWorld& W, TFreeing& F) {
             W.Home->SetBorderStyle(TFormBorderStyle::ToolWindow);
             W.Home->SetOnCloseQuery([&F](TObject*, bool&) {
                 F.Run();
                 F.Return();
             });
         },
         send({KeyDown(vkEscape), KeyDown(vkTab)})},
        {"OnClose (Escape closes a dialog)",
         [](TWorld& W, TFreeing& F) {
             W.Home->SetBorderStyle(TFormBorderStyle::ToolWindow);
             W.Home->SetOnClose([&F](TObject*, TCloseAction&) {
                 F.Run();
                 F.Return();
             });
         },
         send({KeyDown(vkEscape), KeyDown(vkTab)})},
        {"OnShow of a form run modally", [](TWorld& W, TFreeing& F) { W.Home->SetOnShow(Notify(F)); },
         [](TWorld& W) { W.RunModally(W.Home); }},
        {"OnClose of a form run modally",
         [](TWorld& W, TFreeing& F) {
             // No event is needed to close this form: without a window its modal run is confirmed
             // at once, and that closing calls the handler.
             W.Home->SetOnClose([&F](TObject*, TCloseAction&) {
                 F.Run();
                 F.Return();
             });
         },
         [](TWorld& W) { W.RunModally(W.Home); }},
        {"OnDragOver", [](TWorld& W, TFreeing& F) { DragOntoControl(W, &F); },
         send({Down(70, 20), Move(75, 25, true), Move(20, 20, true), Up(20, 20)})},
        {"OnDragEnter",
         [](TWorld& W, TFreeing& F) {
             DragOntoControl(W);
             W.Control->SetOnDragEnter([&F](TObject*, const TDragObject&, const TPointF&) {
                 F.Run();
                 F.Return();
             });
         },
         send({Down(70, 20), Move(75, 25, true), Move(20, 20, true), Up(20, 20)})},
        {"OnDragLeave, the drag moving on",
         [](TWorld& W, TFreeing& F) {
             // The drag later moves to (150, 150), clear of both controls, whose bounds end at 100
             // across and 50 down, so Control is left with no new target.
             DragOntoControl(W);
             W.Control->SetOnDragLeave(Notify(F));
         },
         send({Down(70, 20), Move(20, 20, true), Move(150, 150, true), Up(150, 150)})},
        {"OnDragLeave, the drag's source gone",
         [](TWorld& W, TFreeing& F) {
             DragOntoControl(W);
             W.Control->SetOnDragLeave(Notify(F));
         },
         [](TWorld& W) {
             W.Send({Down(70, 20), Move(20, 20, true)});
             // The source goes while the drag is over Control. No OnDragLeave has run before this,
             // so the peer still exists whichever victim is chosen.
             W.Peer->Free();
             W.Send({Move(25, 25), Move(150, 150)});
         }},
        {"OnDragLeave, another form beginning a modal run",
         [](TWorld& W, TFreeing& F) {
             DragOntoControl(W);
             W.Control->SetOnDragLeave(Notify(F));
         },
         [](TWorld& W) {
             // There is no Up, so the drag is still over Control when the other form's modal run
             // cuts it off.
             W.Send({Down(70, 20), Move(20, 20, true)});
             W.RunModally(W.Other);
         }},
        {"OnDragDrop",
         [](TWorld& W, TFreeing& F) {
             DragOntoControl(W);
             W.Control->SetOnDragDrop([&F](TObject*, const TDragObject&, const TPointF&) {
                 F.Run();
                 F.Return();
             });
         },
         send({Down(70, 20), Move(20, 20, true), Up(20, 20), Move(70, 20)})},
        {"OnDragEnd, the drag dropped",
         [](TWorld& W, TFreeing& F) {
             DragOntoPeer(W);
             W.Control->SetOnDragEnd(Notify(F));
         },
         send({Down(20, 20), Move(70, 20, true), Up(70, 20), Move(20, 20)})},
        {"OnDragEnd, another form beginning a modal run",
         [](TWorld& W, TFreeing& F) {
             DragOntoPeer(W);
             W.Control->SetOnDragEnd(Notify(F));
         },
         [](TWorld& W) {
             // The drag is left unfinished over the peer, so it is the modal run that ends it and
             // tells the source.
             W.Send({Down(20, 20), Move(70, 20, true)});
             W.RunModally(W.Other);
         }},
    };
    return cases;
}

} // namespace

// Runs each row of the table against each of the three victims, with a new world every time, so
// one free cannot affect the next case.
TEST(FreeingHandlers, NothingFreedIsTouchedAndTheFormsLeftTakeInput)
{
    // Must come before any form is created, so that none of them gets a window.
    zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    // Forms run modally without a window are confirmed at once, which the log says.
    const zvtest::TLogCapture log;
    // Functions rather than pointers, because the victim has to be looked up in the world made for
    // that round.
    const std::vector<std::pair<const char*, std::function<TObject*(TWorld&)>>> victims = {
        {"its own form", [](TWorld& W) { return W.Home; }},
        {"another form", [](TWorld& W) { return W.Other; }},
        {"the control", [](TWorld& W) { return W.Control; }},
    };
    for (const TCase& c : Cases())
        for (const auto& [victimName, victim] : victims) {
            SCOPED_TRACE(std::string(c.Handler) + " frees " + victimName);
            TWorld world;
            TFreeing freeing;
            freeing.Victim = victim(world);
            // Taken while the victim still exists; after the drive the pointer may dangle and only
            // the watch can be asked.
            const TLifeWatch freed(freeing.Victim);
            c.Install(world, freeing);

            c.Drive(world);
            // At least one, not exactly one: the form's OnKeyDown, for instance, can run for Tab
            // and again for A when its form is not the victim.
            EXPECT_GE(freeing.Runs, 1) << "the handler ran";
            EXPECT_EQ(freeing.Returns, freeing.Runs);
            EXPECT_FALSE(freed.Alive());
            // No modal run is left over, the freed form's rules least of all: the forms left
            // take a pointer and keys again.
            EXPECT_EQ(TFormInput::Modal(), nullptr);
            for (const auto& [form, life] : {std::pair<TForm*, const TLifeWatch*>(world.Home, &world.HomeLife),
                                             std::pair<TForm*, const TLifeWatch*>(world.Other, &world.OtherLife)}) {
                // The handlers are still installed and may run again here, which is why the counts
                // were checked above. Victim is null by now, so these runs free nothing.
                TWorld::Send(form, *life,
                             {Move(20, 20), Move(70, 20), Down(20, 20, 9000), Up(20, 20), KeyDown(vkTab), KeyDown(vkA),
                              KeyUp(vkA), Wheel(20, 20), Left()});
                // The surviving forms are freed inside the round, while the TFreeing their
                // handlers refer to still exists.
                if (life->Alive())
                    form->Free();
            }
        }
}

// A check box's OnChange runs inside its click, by the pointer or by Space: freeing the box or
// its form there ends the click.
TEST(FreeingHandlers, CheckBoxChangeFreesTheBoxOrItsForm)
{
    zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    // Each list ends with an event after the click is complete, so that when only the box was
    // freed, its form still has input to handle without it.
    const std::vector<std::pair<const char*, std::vector<TWindowEvent>>> ways = {
        {"a click", {Down(20, 20), Up(20, 20), Move(70, 20)}},
        {"Space", {KeyDown(vkSpace), KeyUp(vkSpace), KeyDown(vkTab)}},
    };
    for (const auto& [way, events] : ways)
        for (const bool freesTheForm : {false, true}) {
            SCOPED_TRACE(std::string(way) + (freesTheForm ? " frees the form" : " frees the box"));
            TForm* form = Create<TForm>(nullptr);
            const TLifeWatch formLife(form);
            auto* box = TWorld::Place<TCheckBox>(form, 10);
            // Space goes to the focused control; the pointer's way does not depend on this.
            box->SetFocus();
            TFreeing freeing;
            // The cast gives both arms of the conditional a common type, as TForm and TCheckBox
            // pointers do not convert to each other.
            freeing.Victim = freesTheForm ? static_cast<TObject*>(form) : box;
            const TLifeWatch freed(freeing.Victim);
            box->SetOnChange(Notify(freeing));
            TWorld::Send(form, formLife, events);
            // Exactly one here: the first change frees the box, directly or with its form, so no
            // later event can change it again.
            EXPECT_EQ(freeing.Runs, 1);
            EXPECT_FALSE(freed.Alive());
            // When only the box was the victim the form is still to be freed; when the form was,
            // the watch prevents a second free.
            if (formLife.Alive())
                form->Free();
        }
}
