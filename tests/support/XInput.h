#pragma once
// What a user and a screen grab do to the program's windows on the (virtual) X server, each
// through a connection of its own, so that any thread may do it while the main thread runs the
// program's loop: grabs, clicks and key presses synthesised with XTEST, window look-ups.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Fmx.Types.h"
#include "HangWatch.h"

namespace zvtest {

bool HaveDisplay();

// A window's client area as the screen shows it.
struct TGrab {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;
    std::uint32_t At(int AX, int AY) const { return Pixels[std::size_t(AY) * std::size_t(Width) + std::size_t(AX)]; }
    // Pixels in the rectangle (clipped to the picture) that pass the test.
    int Count(const fmx::TRectF& ARect, const std::function<bool(std::uint32_t)>& ATest) const;
    // Text ink: pixels dark in red and blue alike (frames and faces are light or mid grey).
    int Dark(const fmx::TRectF& ARect) const;
};

// False for an unknown or unmapped window, or without a display.
bool Grab(std::uintptr_t AWindow, TGrab& AGrab);
// Grabs until the picture passes the test (or the limit is up); the last grab stays in AGrab.
bool WaitForPicture(std::uintptr_t AWindow, const std::function<bool(const TGrab&)>& ATest, TGrab& AGrab,
                    std::chrono::seconds ALimit = AnswerLimit());

// Waits until the window is gone from the screen (a test failure when it stays for the answer
// limit, then it is asked to close, so that a modal loop waiting for it ends).
void EnsureClosed(std::uintptr_t AWindow);

// Whether the server offers XTEST.
bool HaveXTest();

// Input synthesised with XTEST goes through the server's one pointer and keyboard to the window
// under the pointer, so a test that clicks or types runs in a process of its own on a server of
// its own, where no other test process's window or input can come between. OnInputServer()
// tells whether this process is that one. ExpectPassOnInputServer() is the body of the test
// that starts it: it runs this test program again there (a new server from xvfb-run -a, of the
// given screen size) with the tests the gtest filter names and expects them to pass, each within
// two minutes and all within eight (a hang fails naming the test, with the run's output); in
// the process on that server it skips.
bool OnInputServer();
void ExpectPassOnInputServer(const std::string& AFilter, const std::string& AScreen = "1920x1080");
// Moves the pointer to a point of the window's client area and clicks the left button there.
void ClickInWindow(std::uintptr_t AWindow, int AX, int AY);
// Moves the pointer over the window (keys go to the window under the pointer without a window
// manager), then presses and releases keys.
void PointAtWindow(std::uintptr_t AWindow);
void TypeText(const std::string& AText);
// AHoldMs: how long the key stays down (a key that makes a widget appear is released to it).
void PressKey(unsigned long AKeySym, bool ACtrl = false, int AHoldMs = 0);

// What a window manager and another client do, and what desktop tools read of a window.
void SendWindowCloseRequest(std::uintptr_t AWindow);
void DestroyWindow(std::uintptr_t AWindow);
// Resizes the window's client area to each size in turn (what a window manager does while a
// corner of the frame is dragged) and returns once the server has carried them all out.
void ResizeWindow(std::uintptr_t AWindow, const std::vector<std::pair<int, int>>& ASizes);
// Sends a key's press straight to the window, as the keyboard would with the window focused
// (the server's focus itself stays where it is: other tests' windows share it).
void SendKeyPress(std::uintptr_t AWindow, unsigned long AKeySym);
// Sends a click of the left button (its press and release) at a point of the window's client
// area straight to the window, as the pointer would (no other window comes between).
void SendClick(std::uintptr_t AWindow, int AX, int AY);
// The top-level windows that carry the process's id (_NET_WM_PID).
std::vector<std::uintptr_t> WindowsOfProcess(long APid);
// A window's title (its UTF-8 name, else its plain name) and its client area's top-left corner
// on the screen; false for an unknown window or without a display.
bool WindowTitle(std::uintptr_t AWindow, std::string& ATitle);
bool WindowScreenPosition(std::uintptr_t AWindow, int& AX, int& AY);
// The window a dialog belongs to (WM_TRANSIENT_FOR), 0 for none.
std::uintptr_t TransientFor(std::uintptr_t AWindow);
// The names of the atoms a property holds (_NET_WM_STATE, _NET_WM_WINDOW_TYPE).
std::vector<std::string> WindowAtoms(std::uintptr_t AWindow, const std::string& AProperty);

// The first viewable window under the root (at any depth) whose title is the text and that is not
// another process's; 0 when none.
std::uintptr_t FindWindowByTitle(const std::string& ATitle);

} // namespace zvtest
