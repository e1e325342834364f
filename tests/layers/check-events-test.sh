#!/usr/bin/env bash
# The event census passes on the source tree and lists its places. In a copy of lib/, app/ and
# the list it refuses every way of running a handler planted without a watch (each spelling of a
# call, a copy, a helper handed the handler, a runner's call, a watch that is not asked after
# the handler, a macro), and it fails each entry of the list that names nothing any more. In a
# tree of its own it lets pass what cannot run a handler or is watched.
set -euo pipefail
check=$1
source_root=$2
# --list fails as the check does.
list=$("$check" --list "$source_root")
grep -q ': TZorvaneViewport::DrawRenderingList runs RenderInternal: watched (self)$' <<<"$list"
grep -q ': TLoggingForm::Open runs Show: watched (self)$' <<<"$list"
grep -q ': TForm::Show runs FOnShow: allowed: ' <<<"$list"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# --- A copy of the engine's tree: passes as it is, refuses each form planted in it. ---------------
mkdir -p "$tree/copy/scripts"
cp -r "$source_root/lib" "$source_root/app" "$tree/copy/"
cp "$source_root/scripts/check-events.allow" "$tree/copy/scripts/"
cat > "$tree/copy/lib/fmxapp/Fmx.Planted.cpp" <<'CPP'
#include "Fmx.Forms.h"

namespace fmx {

template <class TEvent, class... TArgs>
void Fire(const TEvent& AEvent, TArgs&&... AArgs)
{
    AEvent(std::forward<TArgs>(AArgs)...);
}

void TForm::Planted(TControl* AControl)
{
    FOnShow(this);
    const TNotifyEvent copied = FOnShow;
    copied(this);
    const auto got = AControl->OnClick();
    got(this);
    AControl->OnClick()(this);
    AControl->Click();
    std::invoke(FOnShow, this);
    (FOnShow)(this);
    FOnShow
        (this);
    const TNotifyEvent braced{FOnShow};
    braced(this);
    auto direct(AControl->OnClick());
    direct(this);
    FOnShow.operator()(this);
    Fire(FOnShow, this);
    {
        const TLifeWatch other(AControl);
        AControl->SetFocus();
        if (!other.Alive())
            return;
        FOnKeyDown(this, vkReturn, U'\r', {});
    }
    RunEvent(this, FOnShow, this);
    TForm* shown = DialogOwner();
    shown->Show();
    shown->ShowModal();
    FCaption = "touched";
}

} // namespace fmx
CPP
echo '#define SHOW_FORM(AForm) (AForm)->FOnShow(AForm)' > "$tree/copy/lib/fmxapp/Fmx.PlantedMacro.h"
if output=$("$check" "$tree/copy"); then
  echo "handlers planted without a watch were not refused"; exit 1
fi
planted=lib/fmxapp/Fmx.Planted.cpp
expected="$planted:13: TForm::Planted runs FOnShow: not watched
$planted:15: TForm::Planted runs copied: not watched
$planted:17: TForm::Planted runs got: not watched
$planted:18: TForm::Planted runs OnClick(): not watched
$planted:19: TForm::Planted runs Click: not watched
$planted:20: TForm::Planted runs FOnShow: not watched
$planted:21: TForm::Planted runs FOnShow: not watched
$planted:22: TForm::Planted runs FOnShow: not watched
$planted:25: TForm::Planted runs braced: not watched
$planted:27: TForm::Planted runs direct: not watched
$planted:28: TForm::Planted runs FOnShow: not watched
$planted:29: TForm::Planted runs FOnShow: not watched
$planted:35: TForm::Planted runs FOnKeyDown: not watched
$planted:37: TForm::Planted runs RunEvent: not watched
$planted:37: TForm::Planted runs FOnShow: not watched
$planted:39: TForm::Planted runs Show: not watched
$planted:40: TForm::Planted runs ShowModal: not watched
lib/fmxapp/Fmx.PlantedMacro.h:1: a macro names FOnShow: not watched"
[ "$output" = "$expected" ] || { echo "unexpected findings in the copy:"; echo "$output"; exit 1; }
rm "$tree/copy/lib/fmxapp/Fmx.Planted.cpp" "$tree/copy/lib/fmxapp/Fmx.PlantedMacro.h"

# A runner's body the list allows makes its callers places: a caller of Show that goes on with
# the form without its watch is refused, and so are the reads of a pass's events handed to a
# helper that runs them, once the list no longer says the helper answers.
sed -i 's/^\(    const fmx::TEventWatch self(form);\)$/    \/\/ (no watch)/' "$tree/copy/lib/definitions/Zorvane.Utils.Dialogs.cpp"
sed -i 's/^answers RunPassEvent .*$//' "$tree/copy/scripts/check-events.allow"
if output=$("$check" "$tree/copy"); then
  echo "Show's caller without its watch and RunPassEvent's handlers were not refused"; exit 1
fi
grep -q '^lib/definitions/Zorvane.Utils.Dialogs.cpp:[0-9]*: TLoggingForm::Open runs Show: not watched$' <<<"$output" ||
  { echo "unexpected findings:"; echo "$output"; exit 1; }
[ "$(grep -c ': TZorvaneRenderPassController::DoOn[A-Za-z]* runs FOn[A-Za-z]*: not watched$' <<<"$output")" = 4 ] ||
  { echo "unexpected findings:"; echo "$output"; exit 1; }
[ "$(wc -l <<<"$output")" = 5 ] || { echo "unexpected findings:"; echo "$output"; exit 1; }

# --- A tree of its own: what passes, and a list's stale entries. --------------------------------
mkdir -p "$tree/own/lib/framework" "$tree/own/scripts" "$tree/own/tests" "$tree/own/app"
cat > "$tree/own/scripts/check-events.allow" <<'TXT'
# A place allowed with a reason, a handler beside the events and a runner of its own.
lib/framework/Control.cpp TControl::Click FOnClick its last step
handler FProc a procedure
runner TControl::Pump runs what is pending
TXT
cat > "$tree/own/lib/framework/Control.h" <<'CPP'
class TControl : public TObject {
public:
    const TNotifyEvent& OnClick() const noexcept { return FOnClick; }
    void SetOnClick(const TNotifyEvent& value) { FOnClick = value; }
    void Click();
    void Pump();

private:
    TNotifyEvent FOnClick;
    TNotifyEvent FOnChange = nullptr;
    std::function<void()> FProc;
};
CPP
# Passing: a runner's allowed body, runs through RunEvent whose answer is asked (a lambda handed
# to it too), places after a watch asked (after them, in a loop's head, in a local lambda, in a
# guard), writes, tests, a getter, a handler handed to a setter or a member, a handler bound to a
# method, names in comments and texts, and tests (not looked at).
cat > "$tree/own/lib/framework/Control.cpp" <<'CPP'
TControl::TControl(TNotifyEvent AOnClick)
    : FOnClick(std::move(AOnClick)), FOnChange(nullptr)
{
}

void TControl::Click()
{
    FOnClick(this); // FOnChange(this) would run too
}

void TControl::Resize()
{
    if (RunEvent(this, FOnResize, this))
        Repaint();
    if (!RunEvent(this, [this] { Click(); }))
        return;
}

void TControl::Press(TControl* AOther)
{
    const TEventWatch self(this);
    Click();
    if (!self.Survived())
        return;
    const TNotifyEvent handler = FOnChange;
    if (handler && !FOnChange)
        handler(this);
    for (int i = 0; i < 3 && self.Survived(); ++i)
        FOnChange(this);
    const auto going = [&] { return self.Survived(); };
    FProc();
    if (!going())
        return;
    const TFinally after([&] {
        if (self.Survived())
            Repaint();
    });
    AOther->SetOnClick(FOnChange);
    AOther->SetOnClick(TNotifyEvent(this, &TControl::Click));
    FOnChange = nullptr;
    const char* text = "FOnPress(this)";
    Pump();
}

void TControl::Pump()
{
}
CPP
echo 'void Test() { control->FOnClick(nullptr); control->Click(); }' > "$tree/own/tests/ControlTest.cpp"
"$check" "$tree/own"

# Stale entries: each kind that names nothing any more fails the check.
cat >> "$tree/own/scripts/check-events.allow" <<'TXT'
app/Form.cpp TForm::Gone FOnGone a place that went
runner TControl::Gone a runner that went
answers TControl::Gone a helper that went
handler FGone a handler that went
quiet TControl::TControl a function that reads no event
TXT
if output=$("$check" "$tree/own"); then
  echo "stale entries were not refused"; exit 1
fi
allow="$tree/own/scripts/check-events.allow"
expected="$allow:5: app/Form.cpp TForm::Gone FOnGone: allows no place
$allow:6: runner TControl::Gone: no such function
$allow:7: answers TControl::Gone: no such function
$allow:8: handler FGone: no such handler
$allow:9: quiet TControl::TControl: reads no event"
[ "$output" = "$expected" ] || { echo "unexpected findings in the own tree:"; echo "$output"; exit 1; }
echo "event check ok"
