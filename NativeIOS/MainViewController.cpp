#include "NativeIOS/MainViewController.h"

#include "Classes/OrvexAppController.h"

namespace
{
std::shared_ptr<orvex::ui::ViewController> MakeMainViewController()
{
    return std::make_shared<MainViewController>();
}

const bool g_HomePageRegistered = (SetOrvexHomePageFactory(&MakeMainViewController), true);
}
