#pragma once
// Window events as a form's window hands them on, for tests that feed a form's input rules.

#include "Platform.Window.h"

namespace zvtest {

inline platform::TWindowEvent Pointer(platform::TWindowEventKind AKind, int AX, int AY, unsigned AModifiers = 0,
                                      unsigned long ATime = 0)
{
    platform::TWindowEvent event;
    event.Kind = AKind;
    event.X = AX;
    event.Y = AY;
    event.Modifiers = AModifiers;
    event.Time = ATime;
    return event;
}
// A press of the left button.
inline platform::TWindowEvent Down(int AX, int AY, unsigned long ATime = 1000)
{
    return Pointer(platform::TWindowEventKind::ButtonDown, AX, AY, platform::wmLeftButton, ATime);
}
inline platform::TWindowEvent Up(int AX, int AY)
{
    return Pointer(platform::TWindowEventKind::ButtonUp, AX, AY);
}
inline platform::TWindowEvent Move(int AX, int AY, bool ALeftHeld = false)
{
    return Pointer(platform::TWindowEventKind::Motion, AX, AY, ALeftHeld ? platform::wmLeftButton : 0u);
}
// One notch away from the user.
inline platform::TWindowEvent Wheel(int AX, int AY)
{
    platform::TWindowEvent event = Pointer(platform::TWindowEventKind::Wheel, AX, AY);
    event.WheelDelta = 120;
    return event;
}

} // namespace zvtest
