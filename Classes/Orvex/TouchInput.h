#pragma once
#include <cstdint>
#include <memory>

#include "Runtime/Math/Vector2.h"

namespace orvex::ui
{
class View;
class TouchSet;
class TouchEvent;
}

// The touch tracker between the system's touch events and the engine: up to
// 128 touches in fixed slots, phase changes deferred so that none is lost
// inside a frame, forgotten touches cancelled, a snapshot published once per
// frame and turned into the engine's emulated mouse. Main thread only, except
// the frame counter, which the accelerometer reads on its own queue.

enum
{
    kMaxTouchSlots = 128,
};

// What readers of the published slots receive.
struct TouchRecord
{
    int32_t slotIndex;
    Vector2f screenPosition;  // screen pixels, origin bottom left
    Vector2f viewPosition;    // points of the measuring view, origin top left
    Vector2f screenMotion;    // since the slot's last publication
    float eventInterval;      // seconds between the touch's events since then
    int32_t tapCount;
    int32_t phase;            // 0 began, 1 moved, 2 stationary, 3 ended, 4 cancelled
};

// The engine view's four touch handlers: the phase comes from each touch.
void ShellTouchesBegan(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event);
void ShellTouchesMoved(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event);
void ShellTouchesEnded(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event);
void ShellTouchesCancelled(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event);

void ProcessTouchEvents(const orvex::ui::TouchSet& changed, const orvex::ui::TouchSet& all);

// Mode 1: the view's touches are measured in the engine view; mode 0: they
// are ignored; other modes: neither. The view is retained.
void SetTouchViewMode(orvex::ui::View* view, int mode);
void ForgetTouchView(orvex::ui::View* view);
// 1 or 0 as registered, -1 for a view in neither registry.
int GetTouchViewMode(const orvex::ui::View* view);

// Once per frame while the engine runs: finishes and publishes the slots,
// counts the frame, emulates the mouse and polls the game controllers.
void FinishTouchFrame();

// Engine start (after graphics) and player shut-down. The player reaches the
// second through its own StopInputTracking, which StartInputTracking points here.
void StartInputTracking();
void ShellStopInputTracking();
void ResetTouchSlots();
void StopOrientationNotifications();

int CountActiveTouches();
int CountFrameTouches();
bool GetFrameTouch(int index, TouchRecord& out);

// Screen pixels, origin bottom left, of a point in the view.
Vector2f ViewPointToScreen(const orvex::ui::View& view, double x, double y);

void EmulateMouseFromTouches();

// The touch frame number: 1 after StartInputTracking, counted up once a frame.
int32_t GetTouchFrameCounter();

// The engine view, in which touches of mode-1 views are measured; the
// application controller hands it over when it makes the view.
void SetTouchEngineView(const std::shared_ptr<orvex::ui::View>& view);
const std::shared_ptr<orvex::ui::View>& GetTouchEngineView();
