#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "Classes/Orvex/TouchInput.h"
#include "Platform/Services/Touch.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Player/ScreenManager.h"

namespace orvex::test
{
// The input manager's class replaces its placeholder before the classes register.
inline const bool g_InputManagerClassRegistered = (RegisterInputManagerClass(), true);

// A portrait screen of 640 x 960 pixels behind an engine view of 320 x 480
// points, an input manager and the touch tracker started. Touches are made
// on the engine view unless a test gives another view, and delivered as the
// engine view's handlers receive them: the event's set holds every touch
// still on the screen, ending ones included.
class InputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitScreenManager();
        OrvexUpdateSurfaceSize(640, 960, kPortrait);
        input = static_cast<InputManager*>(Object::Produce(InputManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kInputManager, input);
        engineView = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 480});
        SetTouchEngineView(engineView);
        StartInputTracking();
    }
    void TearDown() override
    {
        ShellStopInputTracking();
        SetTouchEngineView(nullptr);
        EndFrame();
        SetManagerInContext(kInputManager, nullptr);
        DestroySingleObject(input);
        ReleaseScreenManager();
    }

    std::shared_ptr<ui::Touch> Begin(double x, double y, double time, std::shared_ptr<ui::View> view = nullptr)
    {
        auto touch = std::make_shared<ui::Touch>(view ? view : engineView, ui::Point{x, y}, time);
        touch->SetPhase(ui::Touch::kPhaseBegan);
        event.GetAllTouches().Add(touch);
        return touch;
    }
    static void Move(ui::Touch& touch, double x, double y, double time)
    {
        touch.MoveTo(ui::Point{x, y}, time, ui::Touch::kPhaseMoved);
    }
    static void Stay(ui::Touch& touch, double time)
    {
        touch.MoveTo(touch.LocationInView(touch.GetView()), time, ui::Touch::kPhaseStationary);
    }
    static void Lift(ui::Touch& touch, double time)
    {
        touch.MoveTo(touch.LocationInView(touch.GetView()), time, ui::Touch::kPhaseEnded);
    }
    // One handler call with the changed touches; ended and cancelled ones
    // then leave the screen.
    void Deliver(const ui::TouchSet& changed)
    {
        ShellTouchesMoved(changed, event);
        for (const auto& touch : changed.GetTouches())
            if (touch->GetPhase() >= ui::Touch::kPhaseEnded)
                event.GetAllTouches().Remove(touch.get());
    }
    // The frame driver's input step; the player loop's end of frame follows
    // with EndFrame.
    void Frame() { FinishTouchFrame(); }
    void EndFrame()
    {
        if (input != nullptr)
            input->ClearFrameInput();
        GetGUIEventManager().ClearEvents();
    }
    static TouchRecord FrameTouch(int index)
    {
        TouchRecord record = {};
        EXPECT_TRUE(GetFrameTouch(index, record)) << index;
        return record;
    }
    static const GUIEventManager& GuiEvents() { return GetGUIEventManager(); }

    InputManager* input = nullptr;
    std::shared_ptr<ui::View> engineView;
    ui::TouchEvent event;
};
}
