#pragma once
#include <memory>

#include "Classes/Orvex/DisplayManager.h"
#include "Classes/OrvexAppController.h"
#include "Classes/UI/OrvexView.h"
#include "Platform/Services/Screen.h"

// An application controller with what the shell gives the camera view: the
// engine view in the main window of the main display, and the engine's own
// view controller; no engine runs behind them.
namespace orvex::test
{
class CameraTestController : public OrvexAppController
{
public:
    CameraTestController()
    {
        const ui::Rect bounds{0, 0, ui::Screen::Main()->GetBoundsWidth(), ui::Screen::Main()->GetBoundsHeight()};
        _window = std::make_shared<ui::Window>(bounds);
        _orvexView = std::make_shared<OrvexView>(bounds, 2);
        _window->AddSubview(_orvexView);
        _rootController = std::make_shared<ui::ViewController>();
        m_Display = std::make_unique<DisplayConnection>(ui::Screen::Main());
        m_Display->CreateWithWindowAndView(_window, _orvexView);
        _mainDisplay = m_Display.get();
    }
    ~CameraTestController() override { _mainDisplay = nullptr; }

private:
    std::unique_ptr<DisplayConnection> m_Display;
};
}
