#!/usr/bin/env bash
# The event check passes on the source tree, lists its places, and refuses handlers planted
# without a watch; a stale entry of its list fails it too.
set -euo pipefail
check=$1
source_root=$2
"$check" "$source_root"
"$check" --list "$source_root" | grep -q ': TZorvaneViewport::DrawRenderingList runs RenderInternal: watched (TEventWatch)$'

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/lib/framework" "$tree/scripts" "$tree/tests" "$tree/app"
cat > "$tree/scripts/check-events.allow" <<'TXT'
# A runner and a place allowed with a reason.
runner Click runs OnClick
lib/framework/Control.cpp TControl::Click FOnClick its last step
TXT
# Passing: a runner's allowed body, a run through RunEvent, places after a watch, a handler
# handed to a member, named in comments and texts, and tests (not looked at).
cat > "$tree/lib/framework/Control.cpp" <<'CPP'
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
}

void TControl::Press()
{
    const TEventWatch self(this);
    Click();
    if (!self.Survived())
        return;
    const TNotifyEvent handler = FOnChange;
    handler(this);
    const char* text = "FOnPress(this)";
}
CPP
echo 'void Test() { control->FOnClick(nullptr); Click(); }' > "$tree/tests/ControlTest.cpp"
"$check" "$tree"

# Refused: a handler, a copy of one, one a getter hands out and a runner's call, each without a
# watch; and an entry of the list that names no place.
cat > "$tree/app/Form.cpp" <<'CPP'
void TForm::Tap(TControl* AControl)
{
    AControl->Click();
    FOnTap(this);
    const auto event = AControl->OnChange();
    event(this);
    Pass()->OnBeginRendering()(this, 0);
    Repaint();
}
CPP
echo 'app/Form.cpp TForm::Gone FOnGone a place that went' >> "$tree/scripts/check-events.allow"
if output=$("$check" "$tree"); then
  echo "handlers without a watch were not refused"; exit 1
fi
expected="app/Form.cpp:3: TForm::Tap runs Click: not watched
app/Form.cpp:4: TForm::Tap runs FOnTap: not watched
app/Form.cpp:6: TForm::Tap runs event: not watched
app/Form.cpp:7: TForm::Tap runs OnBeginRendering(): not watched
$tree/scripts/check-events.allow: app/Form.cpp TForm::Gone FOnGone: allows no place"
[ "$output" = "$expected" ] || { echo "unexpected findings:"; echo "$output"; exit 1; }
echo "event check ok"
