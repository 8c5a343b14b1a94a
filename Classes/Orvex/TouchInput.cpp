/*
 * Turns the system's touch events into per-frame touch records and an emulated mouse. Events run
 * through ProcessTouchEvents, which finds or takes a live slot for changed touches and folds the
 * event into it; FinishTouchFrame then settles phases, copies the live slots to the published
 * ones, advances the frame counter and drives mouse and GUI events from the copy. Slots carry the
 * number of the frame that last touched them, and comparing it with the counter decides what is
 * reset, freed or reported. StartInputTracking has to run first, since it numbers the slots and
 * starts the counter at 1.
 */
#include "Classes/Orvex/TouchInput.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <set>

#include "Classes/Orvex/SensorInput.h"
#include "Platform/Services/Touch.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "Runtime/Player/ScreenManager.h"

using orvex::ui::Touch;
using orvex::ui::TouchSet;
using orvex::ui::View;

namespace
{
struct TouchSlot
{
    int32_t slotIndex;
    Vector2f screenPosition;
    Vector2f viewPosition;
    Vector2f screenMotion;
    float eventInterval;
    int32_t tapCount;
    int32_t phase;
    // Null marks the slot as free; otherwise the slot keeps the touch alive.
    std::shared_ptr<Touch> touch;
    // Frame of the last event or of the stationary update; 0 is older than the first frame.
    int32_t frameStamp;
    float lastEventTime;
    // An end or cancel held back because the touch also began in this frame; 0 means nothing is
    // held back.
    int32_t pendingPhase;
};

bool IsFinished(int32_t phase)
{
    return phase == Touch::kPhaseEnded || phase == Touch::kPhaseCancelled;
}

// Views are kept in address order and looked up by address.
struct ViewAddressLess
{
    using is_transparent = void;
    bool operator()(const std::shared_ptr<View>& a, const std::shared_ptr<View>& b) const { return a.get() < b.get(); }
    bool operator()(const std::shared_ptr<View>& a, const View* b) const { return a.get() < b; }
    bool operator()(const View* a, const std::shared_ptr<View>& b) const { return a < b.get(); }
};
typedef std::set<std::shared_ptr<View>, ViewAddressLess> ViewSet;

struct TouchTracker
{
    TouchSlot liveSlots[kMaxTouchSlots] = {};
    int liveSlotCount = 0;
    TouchSlot publishedSlots[kMaxTouchSlots] = {};
    int publishedSlotCount = 0;
    ViewSet engineMeasuredViews;
    ViewSet ignoredTouchViews;
    std::shared_ptr<View> engineView;
    int previousActiveTouchCount = 0;
    Vector2f previousAveragePosition;
    bool previousGuiButton0 = false;
    bool previousGuiButton1 = false;
};

// Released at process exit with everything it retains.
TouchTracker g_Touches;
// Relaxed order is enough at each access: the number stands alone and guards no other data.
std::atomic<int32_t> g_TouchFrameCounter{0};

float ScreenWidth()
{
    const ScreenManager* screen = GetScreenManagerPtr();
    return screen != nullptr ? static_cast<float>(screen->GetWidth()) : 0.0f;
}

float ScreenHeight()
{
    const ScreenManager* screen = GetScreenManagerPtr();
    return screen != nullptr ? static_cast<float>(screen->GetHeight()) : 0.0f;
}

void ShrinkLiveSlotCount()
{
    // Only trailing free slots are trimmed, because a slot never moves while its touch lives: with
    // 0 and 2 used and 1 free the count stays 3.
    int count = g_Touches.liveSlotCount;
    while (count > 0 && g_Touches.liveSlots[count - 1].touch == nullptr)
        --count;
    g_Touches.liveSlotCount = count;
}

TouchSlot* FindSlot(const Touch* touch)
{
    for (int i = 0; i < g_Touches.liveSlotCount; ++i)
    {
        TouchSlot& slot = g_Touches.liveSlots[i];
        // Finished slots don't match, so the record of an ended touch isn't overwritten before
        // readers have seen it.
        if (slot.touch.get() == touch && !IsFinished(slot.phase) && !IsFinished(slot.pendingPhase))
            return &slot;
    }
    return nullptr;
}

TouchSlot* TakeFreeSlot(const std::shared_ptr<Touch>& touch)
{
    for (int i = 0; i < kMaxTouchSlots; ++i)
    {
        TouchSlot& slot = g_Touches.liveSlots[i];
        if (slot.touch == nullptr)
        {
            slot.touch = touch;
            g_Touches.liveSlotCount = std::max(g_Touches.liveSlotCount, i + 1);
            return &slot;
        }
    }
    return nullptr;
}

void UpdateSlot(TouchSlot& slot, const Touch& touch, int32_t frame)
{
    const int32_t phase = touch.GetPhase();
    if (phase == Touch::kPhaseBegan)
        slot.lastEventTime = static_cast<float>(touch.GetTimestamp());
    // The first event of a frame starts the per-frame values afresh, later ones add to them. Freed
    // slots carry an older stamp, so a new touch enters here too.
    if (phase == Touch::kPhaseBegan || slot.frameStamp < frame)
    {
        slot.screenMotion = Vector2f(0.0f, 0.0f);
        slot.eventInterval = 0.0f;
        slot.tapCount = 0;
        slot.phase = phase;
        slot.pendingPhase = 0;
    }
    else if (phase == Touch::kPhaseMoved)
    {
        if (slot.phase == Touch::kPhaseStationary)
            slot.phase = Touch::kPhaseMoved;
    }
    else if (IsFinished(phase))
    {
        // A tap that begins and ends inside one frame is published as began, and FinishTouchFrame
        // puts the held-back phase in place a frame later. Otherwise readers would never see the
        // touch begin.
        if (slot.phase == Touch::kPhaseBegan)
            slot.pendingPhase = phase;
        else
            slot.phase = phase;
    }

    View* measuring = touch.GetView();
    // Without an engine view the touch is measured in its own view.
    if (g_Touches.engineView != nullptr && g_Touches.engineMeasuredViews.find(measuring) != g_Touches.engineMeasuredViews.end())
        measuring = g_Touches.engineView.get();
    if (measuring != nullptr)
    {
        const orvex::ui::Point location = touch.LocationInView(measuring);
        const orvex::ui::Point previous = touch.PreviousLocationInView(measuring);
        slot.screenPosition = ViewPointToScreen(*measuring, location.x, location.y);
        slot.viewPosition = Vector2f(static_cast<float>(location.x), static_cast<float>(location.y));
        const Vector2f previousScreen = ViewPointToScreen(*measuring, previous.x, previous.y);
        // Motion adds up over the frame's events: two moves of 3 and 4 pixels to the right publish
        // 7.
        slot.screenMotion += slot.screenPosition - previousScreen;
    }
    slot.tapCount = touch.GetTapCount();

    const double sinceLast = touch.GetTimestamp() - static_cast<double>(slot.lastEventTime);
    // The interval adds up the same way; the clamp absorbs a last time that rounding to float
    // pushed past the timestamp.
    slot.eventInterval += static_cast<float>(std::max(0.0, sinceLast));
    slot.frameStamp = frame;
    slot.eventInterval = std::max(0.0f, slot.eventInterval);
    slot.lastEventTime = std::max(0.0f, static_cast<float>(touch.GetTimestamp()));
}

void FillMouseGuiEvent(InputEvent& event)
{
    const InputManager& input = GetInputManager();
    event.Init();
    // GUI events count y from the top, the input manager from the bottom: on a screen 600 pixels
    // high, y 500 becomes 100.
    event.mousePosition = Vector2f(input.GetMousePosition().x, ScreenHeight() - input.GetMousePosition().y);
    event.delta = input.GetMouseDelta();
    event.pressure = 1.0f;
    event.clickCount = 1;
    const int active = CountActiveTouches();
    for (int i = 0; i < active; ++i)
    {
        TouchRecord touch;
        if (GetFrameTouch(i, touch))
            event.clickCount = std::max(event.clickCount, touch.tapCount);
    }
}

void QueueGuiEvent(const InputEvent& event)
{
    GetGUIEventManager().QueueEvent(event);
}

void SendMouseButtonGuiEvent(int button, bool down)
{
    InputEvent event;
    FillMouseGuiEvent(event);
    event.button = static_cast<uint32_t>(button);
    event.type = down ? InputEvent::kMouseDown : InputEvent::kMouseUp;
    QueueGuiEvent(event);
    if (!down)
    {
        // Far away, so that nothing under the last touch stays hovered.
        InputEvent away;
        away.Init();
        away.type = InputEvent::kMouseUp;
        away.mousePosition = Vector2f(FLT_MAX, FLT_MAX);
        QueueGuiEvent(away);
    }
}

void SendMouseGuiEvents(bool down0, bool down1)
{
    const InputManager& input = GetInputManager();
    const Vector2f& delta = input.GetMouseDelta();
    const Vector2f& scroll = input.GetScrollDelta();
    // Squared length, so movement of up to about 0.001 is taken as standing still.
    if (delta.x * delta.x + delta.y * delta.y + scroll.x * scroll.x + scroll.y * scroll.y > 1e-6f)
    {
        InputEvent event;
        FillMouseGuiEvent(event);
        event.type = InputEvent::kMouseMove;
        event.button = 0;
        // A drag needs the button held in the previous frame as well; on the frame of the press a
        // move goes out before the mouse-down.
        if (down0 && g_Touches.previousGuiButton0)
            event.type = InputEvent::kMouseDrag;
        if (down1 && g_Touches.previousGuiButton1)
        {
            event.type = InputEvent::kMouseDrag;
            event.button = 1;
        }
        QueueGuiEvent(event);
    }
    if (down0 != g_Touches.previousGuiButton0)
    {
        SendMouseButtonGuiEvent(0, down0);
        g_Touches.previousGuiButton0 = down0;
    }
    if (down1 != g_Touches.previousGuiButton1)
    {
        SendMouseButtonGuiEvent(1, down1);
        g_Touches.previousGuiButton1 = down1;
    }
}
}

void ShellTouchesBegan(const TouchSet& touches, const orvex::ui::TouchEvent& event)
{
    ProcessTouchEvents(touches, event.GetAllTouches());
}

void ShellTouchesMoved(const TouchSet& touches, const orvex::ui::TouchEvent& event)
{
    ProcessTouchEvents(touches, event.GetAllTouches());
}

void ShellTouchesEnded(const TouchSet& touches, const orvex::ui::TouchEvent& event)
{
    ProcessTouchEvents(touches, event.GetAllTouches());
}

void ShellTouchesCancelled(const TouchSet& touches, const orvex::ui::TouchEvent& event)
{
    ProcessTouchEvents(touches, event.GetAllTouches());
}

void ProcessTouchEvents(const TouchSet& changed, const TouchSet& all)
{
    const int32_t frame = g_TouchFrameCounter.load(std::memory_order_relaxed);
    for (int i = 0; i < g_Touches.liveSlotCount; ++i)
    {
        TouchSlot& slot = g_Touches.liveSlots[i];
        // A finished slot is freed only once its frame has passed, so that the end gets published
        // first.
        if (slot.frameStamp < frame && (slot.touch == nullptr || IsFinished(slot.phase)))
            slot.touch.reset();
    }
    ShrinkLiveSlotCount();

    for (const std::shared_ptr<Touch>& touch : changed.GetTouches())
    {
        if (g_Touches.ignoredTouchViews.find(touch->GetView()) != g_Touches.ignoredTouchViews.end())
            continue;
        TouchSlot* slot = FindSlot(touch.get());
        if (slot == nullptr)
            slot = TakeFreeSlot(touch);
        if (slot == nullptr)
        {
            LogMessage("Out of free touches!", 0, "", __LINE__, kLogModeError, 0);
            continue;
        }
        UpdateSlot(*slot, *touch, frame);
    }

    for (int i = 0; i < g_Touches.liveSlotCount; ++i)
    {
        TouchSlot& slot = g_Touches.liveSlots[i];
        if (slot.touch == nullptr || IsFinished(slot.phase) || IsFinished(slot.pendingPhase))
            continue;
        // A touch absent from the event's full set is given up; left alone it would turn
        // stationary every frame and hold an emulated button down.
        if (!all.Contains(slot.touch.get()))
        {
            slot.phase = Touch::kPhaseCancelled;
            LogMessage("Stale touch detected!", 0, "", __LINE__, kLogModeError, 0);
        }
    }
}

void SetTouchViewMode(View* view, int mode)
{
    if (view == nullptr)
        return;
    // shared_from_this needs a view already owned by a shared pointer; the local copy keeps it
    // alive while the sets let go of it.
    std::shared_ptr<View> retained = view->shared_from_this();
    g_Touches.engineMeasuredViews.erase(retained);
    g_Touches.ignoredTouchViews.erase(retained);
    if (mode == 1)
        g_Touches.engineMeasuredViews.insert(retained);
    else if (mode == 0)
        g_Touches.ignoredTouchViews.insert(retained);
}

void ForgetTouchView(View* view)
{
    if (view == nullptr)
        return;
    // Looks up the plain address, so unlike SetTouchViewMode it makes no owner. The erase may drop
    // the last reference; the second lookup then compares the address only.
    if (auto found = g_Touches.engineMeasuredViews.find(view); found != g_Touches.engineMeasuredViews.end())
        g_Touches.engineMeasuredViews.erase(found);
    if (auto found = g_Touches.ignoredTouchViews.find(view); found != g_Touches.ignoredTouchViews.end())
        g_Touches.ignoredTouchViews.erase(found);
}

int GetTouchViewMode(const View* view)
{
    if (g_Touches.engineMeasuredViews.find(view) != g_Touches.engineMeasuredViews.end())
        return 1;
    if (g_Touches.ignoredTouchViews.find(view) != g_Touches.ignoredTouchViews.end())
        return 0;
    return -1;
}

void FinishTouchFrame()
{
    const int32_t frame = g_TouchFrameCounter.load(std::memory_order_relaxed);
    // Held-back ends come first: once stamped with this frame they are passed over by the
    // stationary step below. A tap begun and ended in frame 5 is published as began in 5 and as
    // ended in 6, since in 5 its stamp is not yet older than the counter.
    for (int i = 0; i < g_Touches.liveSlotCount; ++i)
    {
        TouchSlot& slot = g_Touches.liveSlots[i];
        if (slot.frameStamp < frame && slot.touch != nullptr && !IsFinished(slot.phase) && IsFinished(slot.pendingPhase))
        {
            slot.phase = slot.pendingPhase;
            slot.pendingPhase = 0;
            slot.screenMotion = Vector2f(0.0f, 0.0f);
            slot.frameStamp = frame;
        }
    }
    for (int i = 0; i < g_Touches.liveSlotCount; ++i)
    {
        TouchSlot& slot = g_Touches.liveSlots[i];
        // Touches without an event this frame still need a stamp, or CountFrameTouches would leave
        // them out.
        if (slot.frameStamp < frame && slot.touch != nullptr && !IsFinished(slot.phase))
        {
            slot.phase = Touch::kPhaseStationary;
            slot.screenMotion = Vector2f(0.0f, 0.0f);
            slot.frameStamp = frame;
        }
    }

    // Readers use this copy, so events arriving before the next call don't change what they see.
    g_Touches.publishedSlotCount = g_Touches.liveSlotCount;
    for (int i = 0; i < g_Touches.liveSlotCount; ++i)
        g_Touches.publishedSlots[i] = g_Touches.liveSlots[i];

    // Has to precede the mouse emulation: the fresh stamps now equal the counter minus one, which
    // is the test CountFrameTouches and GetFrameTouch make.
    g_TouchFrameCounter.store(frame + 1, std::memory_order_relaxed);
    EmulateMouseFromTouches();
    PollGameControllers();
}

namespace
{
// The mouse the touches drove: tracking starts again from no buttons held.
void ForgetEmulatedMouse()
{
    g_Touches.previousActiveTouchCount = 0;
    g_Touches.previousAveragePosition = Vector2f(0.0f, 0.0f);
    g_Touches.previousGuiButton0 = false;
    g_Touches.previousGuiButton1 = false;
}
}

void StartInputTracking()
{
    SetInputTrackingStopHandler(&ShellStopInputTracking);
    // The counter starts above the stamp 0 that ResetTouchSlots gives, so each slot counts as old.
    g_TouchFrameCounter.store(1, std::memory_order_relaxed);
    ResetTouchSlots();
    ForgetEmulatedMouse();
    ClearAccelerationEvents();
}

void ShellStopInputTracking()
{
    ResetTouchSlots();
    ForgetEmulatedMouse();
    ClearAccelerationEvents();
    StopOrientationNotifications();
}

void ResetTouchSlots()
{
    g_Touches.liveSlotCount = 0;
    g_Touches.publishedSlotCount = 0;
    for (int i = 0; i < kMaxTouchSlots; ++i)
    {
        TouchSlot& slot = g_Touches.liveSlots[i];
        slot.slotIndex = i;
        slot.touch.reset();
        slot.frameStamp = 0;
        slot.lastEventTime = 0.0f;
        slot.phase = Touch::kPhaseCancelled;
        slot.pendingPhase = 0;
    }
}

void StopOrientationNotifications()
{
    if (orvex::ui::application::IsGeneratingDeviceOrientationNotifications())
        orvex::ui::application::EndGeneratingDeviceOrientationNotifications();
}

int CountActiveTouches()
{
    int count = 0;
    for (int i = 0; i < g_Touches.publishedSlotCount; ++i)
    {
        const TouchSlot& slot = g_Touches.publishedSlots[i];
        if (slot.touch != nullptr && !IsFinished(slot.phase))
            ++count;
    }
    return count;
}

int CountFrameTouches()
{
    const int32_t frame = g_TouchFrameCounter.load(std::memory_order_relaxed);
    int count = 0;
    for (int i = 0; i < g_Touches.publishedSlotCount; ++i)
    {
        const TouchSlot& slot = g_Touches.publishedSlots[i];
        // Touches that ended or were cancelled in the frame count here, unlike in
        // CountActiveTouches.
        if (slot.touch != nullptr && slot.frameStamp + 1 == frame)
            ++count;
    }
    return count;
}

bool GetFrameTouch(int index, TouchRecord& out)
{
    const int32_t frame = g_TouchFrameCounter.load(std::memory_order_relaxed);
    int seen = 0;
    for (int i = 0; i < g_Touches.publishedSlotCount; ++i)
    {
        const TouchSlot& slot = g_Touches.publishedSlots[i];
        if (slot.touch == nullptr || slot.frameStamp + 1 != frame)
            continue;
        // The index counts this frame's touches, not slots: with slots 0 and 3 stamped, index 1
        // answers slot 3. An index past the last touch leaves out as it was.
        if (seen++ != index)
            continue;
        out.slotIndex = slot.slotIndex;
        out.screenPosition = slot.screenPosition;
        out.viewPosition = slot.viewPosition;
        out.screenMotion = slot.screenMotion;
        out.eventInterval = slot.eventInterval;
        out.tapCount = slot.tapCount;
        out.phase = slot.phase;
        return true;
    }
    return false;
}

Vector2f ViewPointToScreen(const View& view, double x, double y)
{
    const orvex::ui::Rect& bounds = view.GetBounds();
    const double width = ScreenWidth();
    const double height = ScreenHeight();
    // The view's bounds are stretched over the full screen and y is flipped: in a 200 by 100 view
    // on a 400 by 200 screen, (50, 25) becomes (100, 150).
    return Vector2f(static_cast<float>(width * x / bounds.width), static_cast<float>(height * (1.0 - y / bounds.height)));
}

void EmulateMouseFromTouches()
{
    InputManager* input = GetInputManagerPtr();
    if (input == nullptr)
        return;
    const int active = CountActiveTouches();
    bool down[3];
    for (int button = 0; button < 3; ++button)
    {
        // Touches hold buttons by number: two active touches hold buttons 0 and 1, and when either
        // lifts, button 1 is released.
        down[button] = button < active;
        // Only the key changes obey this switch; the position and the GUI events below go out
        // regardless.
        if (!input->GetTouchesDriveMouse())
            continue;
        if (button < active)
            input->ApplyKeyChange(kFirstMouseButtonKeyCode + button, true);
        else if (button < g_Touches.previousActiveTouchCount)
            input->ApplyKeyChange(kFirstMouseButtonKeyCode + button, false);
    }
    g_Touches.previousActiveTouchCount = active;

    const int frameTouches = CountFrameTouches();
    // A frame with only ended touches still sets the position, so the release happens where the
    // finger lifted. Without touches the mouse values are left alone.
    if (frameTouches > 0)
    {
        Vector2f sum(0.0f, 0.0f);
        int summed = 0;
        for (int i = 0; i < frameTouches; ++i)
        {
            TouchRecord touch;
            if (GetFrameTouch(i, touch))
            {
                sum += touch.screenPosition;
                ++summed;
            }
        }
        const Vector2f average(sum.x / summed, sum.y / summed);
        input->SetMousePosition(average);
        // The average jumps when fingers join: from (100, 100), a second touch at (300, 100) gives
        // a position of (200, 100) and a delta of (100, 0).
        input->SetMouseDelta(average - g_Touches.previousAveragePosition);
        input->SetScrollDelta(Vector2f(0.0f, 0.0f));
        g_Touches.previousAveragePosition = average;
    }
    SendMouseGuiEvents(down[0], down[1]);
}

int32_t GetTouchFrameCounter()
{
    return g_TouchFrameCounter.load(std::memory_order_relaxed);
}

void SetTouchEngineView(const std::shared_ptr<View>& view)
{
    g_Touches.engineView = view;
}

const std::shared_ptr<View>& GetTouchEngineView()
{
    return g_Touches.engineView;
}
