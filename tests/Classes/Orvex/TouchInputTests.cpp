/*
 * Feeds fingers to the touch tracker and checks what comes out: a frame's touch records and the
 * mouse the touches drive, with its key states, position and GUI events. A test changes a touch
 * object, delivers it in an event and calls Frame to have the result published; EndFrame closes
 * that frame before the next. Several deliveries may precede one Frame, and then phases merge or
 * an ending waits. Positions go in as points from the top left and come out as pixels at scale 2,
 * with screen y counted up from the bottom of a 960 pixel screen.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "Classes/UI/OrvexView.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "tests/Classes/Orvex/InputTestFixture.h"
#include "tests/support/LogCapture.h"

using namespace orvex;
using orvex::ui::Touch;

namespace
{
// Button n of the mouse has the key code kMouse0 + n.
const int kMouse0 = kFirstMouseButtonKeyCode;

class TouchInput : public test::InputTest
{
protected:
    // Holds the part of a GUI event that the lists compare. Click count and pressure are left out,
    // so a test that cares about them reads the event itself. The floats are compared exactly,
    // which works because the expected positions are whole pixels or FLT_MAX.
    struct GuiEvent
    {
        int type;
        unsigned button;
        float x, y;
        bool operator==(const GuiEvent& o) const { return type == o.type && button == o.button && x == o.x && y == o.y; }
    };
    // Copies the queued events in order, so that one comparison checks their number, sequence and
    // contents together.
    static std::vector<GuiEvent> GuiEventList()
    {
        std::vector<GuiEvent> list;
        for (size_t i = 0; i < GuiEvents().GetCount(); ++i)
        {
            const InputEvent& e = GuiEvents().GetEvent(i);
            list.push_back({static_cast<int>(e.type), e.button, e.mousePosition.x, e.mousePosition.y});
        }
        return list;
    }
};

TEST_F(TouchInput, TouchThatBeginsAndEndsBetweenFramesIsPublishedTwice)
{
    auto touch = Begin(100, 120, 1.0);
    // Both deliveries come before the first Frame, so the tracker has to publish the beginning and
    // keep the ending for the frame after.
    Deliver({touch});
    Lift(*touch, 1.01);
    Deliver({touch});

    // Frame 1: began, at the screen point of (100, 120) points, button 0 held.
    Frame();
    ASSERT_EQ(1, CountFrameTouches());
    TouchRecord record = FrameTouch(0);
    EXPECT_EQ(Touch::kPhaseBegan, record.phase);
    EXPECT_EQ(0, record.slotIndex);
    EXPECT_FLOAT_EQ(200.0f, record.screenPosition.x);
    // View y runs down and screen y runs up: 120 points are 240 pixels from the top, hence 960 -
    // 240 = 720 here, while the GUI events below keep 240.
    EXPECT_FLOAT_EQ(960.0f - 240.0f, record.screenPosition.y);
    EXPECT_FLOAT_EQ(100.0f, record.viewPosition.x);
    EXPECT_EQ(1, CountActiveTouches());
    EXPECT_TRUE(input->GetKey(kMouse0));
    EXPECT_TRUE(input->GetKeyDown(kMouse0));
    EXPECT_FLOAT_EQ(200.0f, input->GetMousePosition().x);
    // A move to the touch (the delta from the start at 0, 0), then the button
    // goes down; GUI positions count from the top.
    EXPECT_EQ((std::vector<GuiEvent>{{InputEvent::kMouseMove, 0, 200, 240}, {InputEvent::kMouseDown, 0, 200, 240}}),
              GuiEventList());
    EndFrame();

    // Frame 2: the deferred ending, button 0 released, two mouse-ups.
    Frame();
    ASSERT_EQ(1, CountFrameTouches());
    EXPECT_EQ(Touch::kPhaseEnded, FrameTouch(0).phase);
    EXPECT_FLOAT_EQ(0.0f, FrameTouch(0).screenMotion.x);
    EXPECT_EQ(0, CountActiveTouches());
    EXPECT_FALSE(input->GetKey(kMouse0));
    EXPECT_TRUE(input->GetKeyUp(kMouse0));
    // The frame in which the finger lifts ends with a further button 0 mouse-up whose coordinates
    // are FLT_MAX, after the one at the finger's position.
    EXPECT_EQ((std::vector<GuiEvent>{{InputEvent::kMouseUp, 0, 200, 240}, {InputEvent::kMouseUp, 0, FLT_MAX, FLT_MAX}}),
              GuiEventList());
    EndFrame();

    // Frame 3: nothing changed; the ended slot is not published as this
    // frame's, and the next event frees it.
    Frame();
    EXPECT_EQ(0, CountFrameTouches());
    EXPECT_TRUE(GuiEventList().empty());
    auto next = Begin(10, 10, 2.0);
    Deliver({next});
    Frame();
    EXPECT_EQ(0, FrameTouch(0).slotIndex);
}

TEST_F(TouchInput, PhasesWithinOneFrameMerge)
{
    struct Case
    {
        const char* name;
        std::vector<int> phases;  // events of the second frame
        int published;
    };
    // A move outranks stationary in either order, and an ending that follows a move replaces it. A
    // held finger with no event is published as stationary.
    const Case cases[] = {
        {"moved then stationary stays moved", {Touch::kPhaseMoved, Touch::kPhaseStationary}, Touch::kPhaseMoved},
        {"stationary then moved becomes moved", {Touch::kPhaseStationary, Touch::kPhaseMoved}, Touch::kPhaseMoved},
        {"stationary alone", {Touch::kPhaseStationary}, Touch::kPhaseStationary},
        {"moved then ended ends", {Touch::kPhaseMoved, Touch::kPhaseEnded}, Touch::kPhaseEnded},
        {"no event: stationary", {}, Touch::kPhaseStationary},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StartInputTracking();
        auto touch = Begin(50, 50, 1.0);
        Deliver({touch});
        // The beginning is published in a frame of its own, so that just the case's events are
        // merged in the second.
        Frame();
        EndFrame();
        double time = 1.1;
        for (int phase : c.phases)
        {
            // The point is (60, 50) even for a stationary event, so the published phase has to
            // come from the event's phase and not from comparing positions.
            touch->MoveTo(ui::Point{60, 50}, time, phase);
            time += 0.01;
            Deliver({touch});
        }
        Frame();
        ASSERT_EQ(1, CountFrameTouches());
        EXPECT_EQ(c.published, FrameTouch(0).phase);
        EndFrame();
        // The event belongs to the fixture and outlives the case; a finger left in it would still
        // be there for the next case's deliveries.
        event.GetAllTouches().Clear();
    }
}

TEST_F(TouchInput, RestingFingerIsStationaryWithZeroMotionAndKeepsItsInterval)
{
    auto touch = Begin(50, 50, 1.0);
    Deliver({touch});
    Frame();
    EndFrame();
    Move(*touch, 60, 50, 1.25);
    Deliver({touch});
    Frame();
    EXPECT_EQ(Touch::kPhaseMoved, FrameTouch(0).phase);
    // Ten points to the right are 20 pixels; the interval is 1.25 - 1.0 seconds.
    EXPECT_FLOAT_EQ(20.0f, FrameTouch(0).screenMotion.x);
    EXPECT_FLOAT_EQ(0.25f, FrameTouch(0).eventInterval);
    EndFrame();
    // This frame has no delivery: the motion drops to zero, but the interval of the last event
    // stays.
    Frame();
    EXPECT_EQ(Touch::kPhaseStationary, FrameTouch(0).phase);
    EXPECT_FLOAT_EQ(0.0f, FrameTouch(0).screenMotion.x);
    EXPECT_FLOAT_EQ(0.25f, FrameTouch(0).eventInterval);
    // A timestamp earlier than the last event counts as no time.
    touch->MoveTo(ui::Point{70, 50}, 1.0, Touch::kPhaseMoved);
    // The touch last reported at 1.25, so plain subtraction would give -0.25; the interval is held
    // at zero instead.
    Deliver({touch});
    Frame();
    EXPECT_FLOAT_EQ(0.0f, FrameTouch(0).eventInterval);
}

TEST_F(TouchInput, ReusedTouchObjectGetsANewSlot)
{
    auto touch = Begin(50, 50, 1.0);
    Deliver({touch});
    Frame();
    EndFrame();
    // The ending and the new beginning fall into one frame, and the second must not overwrite the
    // slot of the first.
    Lift(*touch, 1.1);
    Deliver({touch});
    // The system hands the same object out for the next touch.
    touch->MoveTo(ui::Point{200, 300}, 1.12, Touch::kPhaseBegan);
    // The object must be in the event's set for its second life, because a tracked touch missing
    // from there is cancelled as stale.
    event.GetAllTouches().Add(touch);
    Deliver({touch});
    Frame();
    ASSERT_EQ(2, CountFrameTouches());
    EXPECT_EQ(0, FrameTouch(0).slotIndex);
    EXPECT_EQ(Touch::kPhaseEnded, FrameTouch(0).phase);
    EXPECT_EQ(1, FrameTouch(1).slotIndex);
    EXPECT_EQ(Touch::kPhaseBegan, FrameTouch(1).phase);
    EXPECT_FLOAT_EQ(400.0f, FrameTouch(1).screenPosition.x);
    // The ended record is still published but no longer active, so this count is one less than the
    // frame's.
    EXPECT_EQ(1, CountActiveTouches());
}

TEST_F(TouchInput, The129thTouchIsNotTracked)
{
    test::LogCapture log;
    ui::TouchSet changed;
    // Finger i stands at x = i points, which shows which touches got a slot: the record at index
    // 127 must be at 254 pixels.
    for (int i = 0; i < 129; ++i)
        changed.Add(Begin(i, 10, 1.0));
    // The set goes in as one delivery: 128 touches fill the slots and the one left over costs a
    // single log line.
    Deliver(changed);
    EXPECT_EQ(1u, log.CountContaining("Out of free touches!"));
    Frame();
    EXPECT_EQ(128, CountFrameTouches());
    EXPECT_EQ(128, CountActiveTouches());
    EXPECT_FLOAT_EQ(2.0f * 127, FrameTouch(127).screenPosition.x);
    TouchRecord none;
    // Valid indexes run from 0 to 127; past the end the call answers false.
    EXPECT_FALSE(GetFrameTouch(128, none));
    // Three fingers and more press the first three mouse buttons only.
    EXPECT_TRUE(input->GetKey(kMouse0 + 2));
    EXPECT_FALSE(input->GetKey(kMouse0 + 3));
}

TEST_F(TouchInput, TwoFingersHoldTwoButtonsAndLiftingOneReleasesTheSecond)
{
    auto first = Begin(100, 100, 1.0);
    auto second = Begin(200, 100, 1.0);
    Deliver({first, second});
    Frame();
    EXPECT_TRUE(input->GetKey(kMouse0));
    EXPECT_TRUE(input->GetKey(kMouse0 + 1));
    EXPECT_FALSE(input->GetKey(kMouse0 + 2));
    // The mouse sits at the average of the touches.
    EXPECT_FLOAT_EQ(300.0f, input->GetMousePosition().x);
    // The average is (200 + 400) / 2 = 300 pixels. One move comes first and then a press for each
    // button, so both presses land at the averaged position.
    EXPECT_EQ((std::vector<GuiEvent>{{InputEvent::kMouseMove, 0, 300, 200},
                                     {InputEvent::kMouseDown, 0, 300, 200},
                                     {InputEvent::kMouseDown, 1, 300, 200}}),
              GuiEventList());
    EndFrame();

    // Both move: the drag names button 1 while both are held.
    Move(*first, 110, 100, 1.1);
    Move(*second, 210, 100, 1.1);
    Deliver({first, second});
    Frame();
    // The average moves to (220 + 420) / 2 = 320, and the two moving fingers make one drag.
    EXPECT_EQ((std::vector<GuiEvent>{{InputEvent::kMouseDrag, 1, 320, 200}}), GuiEventList());
    EndFrame();

    Lift(*second, 1.2);
    Deliver({second});
    Frame();
    EXPECT_TRUE(input->GetKey(kMouse0));
    EXPECT_FALSE(input->GetKey(kMouse0 + 1));
    EXPECT_TRUE(input->GetKeyUp(kMouse0 + 1));
    // The ended touch still counts for this frame's position.
    EXPECT_FLOAT_EQ(320.0f, input->GetMousePosition().x);
    // The mouse-up at FLT_MAX names button 0 although GetKey still reports it held, so GUI
    // mouse-ups do not mirror the key states one to one.
    EXPECT_EQ((std::vector<GuiEvent>{{InputEvent::kMouseUp, 1, 320, 200}, {InputEvent::kMouseUp, 0, FLT_MAX, FLT_MAX}}),
              GuiEventList());
    // Click counts follow the largest tap count of the active touches.
    EndFrame();
    first->SetTapCount(2);
    Move(*first, 130, 100, 1.3);
    Deliver({first});
    Frame();
    ASSERT_EQ(1u, GuiEvents().GetCount());
    EXPECT_EQ(InputEvent::kMouseDrag, GuiEvents().GetEvent(0).type);
    EXPECT_EQ(2, GuiEvents().GetEvent(0).clickCount);
    EXPECT_FLOAT_EQ(1.0f, GuiEvents().GetEvent(0).pressure);
}

TEST_F(TouchInput, WithoutTouchesDrivingTheMouseOnlyItsPositionFollows)
{
    input->SetTouchesDriveMouse(false);
    auto touch = Begin(100, 100, 1.0);
    Deliver({touch});
    Frame();
    EXPECT_FALSE(input->GetKey(kMouse0));
    EXPECT_FLOAT_EQ(200.0f, input->GetMousePosition().x);
    // The delta is counted from the start at 0, so the first touch jumps the mouse by its full 200
    // pixels although button 0 stays up.
    EXPECT_FLOAT_EQ(200.0f, input->GetMouseDelta().x);
}

TEST_F(TouchInput, ViewModesChooseTheMeasuringView)
{
    // A subview 100 points right and 40 down of the engine view's origin.
    auto overlay = std::make_shared<ui::View>(ui::Rect{100, 40, 100, 100});
    engineView->AddSubview(overlay);
    // Runs a whole touch at (10, 20) of the overlay and answers its view position, or (-1, -1) if
    // no record was published. The lift and the second Frame finish it, so the next call starts
    // without a finger down.
    auto measure = [&](double time) {
        auto touch = Begin(10, 20, time, overlay);
        Deliver({touch});
        Frame();
        TouchRecord record = {};
        const bool published = GetFrameTouch(0, record);
        Lift(*touch, time + 0.01);
        Deliver({touch});
        Frame();
        EndFrame();
        return published ? record.viewPosition : Vector2f(-1, -1);
    };
    SetTouchViewMode(overlay.get(), 1);
    EXPECT_EQ(1, GetTouchViewMode(overlay.get()));
    // Mode 1 measures in the engine view: the overlay's origin is added, 100 + 10 and 40 + 20.
    const Vector2f engine = measure(1.0);
    EXPECT_FLOAT_EQ(110.0f, engine.x);
    EXPECT_FLOAT_EQ(60.0f, engine.y);

    SetTouchViewMode(overlay.get(), 0);
    EXPECT_EQ(0, GetTouchViewMode(overlay.get()));
    // Mode 0 keeps the view's touches out of the records, which measure reports as -1.
    EXPECT_FLOAT_EQ(-1.0f, measure(2.0).x);

    ForgetTouchView(overlay.get());
    EXPECT_EQ(-1, GetTouchViewMode(overlay.get()));
    // A forgotten view has mode -1 and is measured in its own coordinates, so the point comes back
    // as it went in.
    const Vector2f own = measure(3.0);
    EXPECT_FLOAT_EQ(10.0f, own.x);
    EXPECT_FLOAT_EQ(20.0f, own.y);
}

TEST_F(TouchInput, TouchMissingFromTheEventIsCancelledAsStale)
{
    auto kept = Begin(10, 10, 1.0);
    auto forgotten = Begin(20, 10, 1.0);
    Deliver({kept, forgotten});
    Frame();
    EndFrame();
    // The finger vanishes from the event without an ended or cancelled phase. The next delivery
    // exposes it, though it names just the other finger.
    event.GetAllTouches().Remove(forgotten.get());
    test::LogCapture log;
    Move(*kept, 12, 10, 1.1);
    Deliver({kept});
    EXPECT_EQ(1u, log.CountContaining("Stale touch detected!"));
    Frame();
    // The stale slot was stamped in the earlier frame, so it is no touch of
    // this one, yet no longer active either.
    EXPECT_EQ(1, CountFrameTouches());
    EXPECT_EQ(1, CountActiveTouches());
    // One active finger holds one button, so the second is up again.
    EXPECT_FALSE(input->GetKey(kMouse0 + 1));
}

TEST_F(TouchInput, PlayerShutdownStopsTracking)
{
    auto touch = Begin(10, 10, 1.0);
    Deliver({touch});
    Frame();
    ui::application::BeginGeneratingDeviceOrientationNotifications();
    // Stopping drops the active touch without an ending and also turns off the orientation
    // notifications begun above.
    StopInputTracking();
    EXPECT_FALSE(ui::application::IsGeneratingDeviceOrientationNotifications());
    EXPECT_EQ(0, CountActiveTouches());

    // Started again, it has forgotten the mouse the touches drove: a new
    // touch presses the button afresh and moves it from the origin.
    StartInputTracking();
    EndFrame();
    auto again = Begin(10, 10, 2.0);
    Deliver({again});
    Frame();
    EXPECT_EQ((std::vector<GuiEvent>{{InputEvent::kMouseMove, 0, 20, 20}, {InputEvent::kMouseDown, 0, 20, 20}}),
              GuiEventList());
    // The touch is 20 pixels from the top, so screen y is 960 - 20 = 940, counted from a mouse
    // back at 0.
    EXPECT_FLOAT_EQ(940.0f, input->GetMouseDelta().y);
}
}

namespace
{
// Here the view's own touch methods take the place of Deliver, which covers the path from the view
// to the tracker for beginning, moving, ending and cancelling.
TEST_F(TouchInput, TheEngineViewHandsItsTouchesToTheTracker)
{
    // The engine view of a 320 x 480 point screen at scale 2.
    auto view = std::make_shared<OrvexView>(ui::Rect{0, 0, 320, 480}, 2.0);
    SetTouchEngineView(view);
    auto touch = Begin(80, 240, 1.0, view);
    view->TouchesBegan({touch}, event);
    Frame();
    ASSERT_EQ(1, CountFrameTouches());
    EXPECT_FLOAT_EQ(160.0f, FrameTouch(0).screenPosition.x);
    EXPECT_FLOAT_EQ(480.0f, FrameTouch(0).screenPosition.y);
    EndFrame();
    Move(*touch, 90, 240, 1.1);
    view->TouchesMoved({touch}, event);
    Frame();
    EXPECT_FLOAT_EQ(20.0f, FrameTouch(0).screenMotion.x);
    EndFrame();
    Lift(*touch, 1.2);
    view->TouchesEnded({touch}, event);
    Frame();
    EXPECT_EQ(Touch::kPhaseEnded, FrameTouch(0).phase);
    auto cancelled = Begin(10, 10, 1.3, view);
    view->TouchesBegan({cancelled}, event);
    cancelled->MoveTo(ui::Point{10, 10}, 1.35, Touch::kPhaseCancelled);
    // A cancellation before the beginning was published is put off like an ending: the next two
    // frames publish Began and then Cancelled.
    view->TouchesCancelled({cancelled}, event);
    Frame();
    EXPECT_EQ(Touch::kPhaseBegan, FrameTouch(0).phase);
    Frame();
    EXPECT_EQ(Touch::kPhaseCancelled, FrameTouch(0).phase);
}
}
