#pragma once
#include "Platform/Services/UIKit.h"

// The application's native home page, shown over the engine at start. Its
// screens (camera view, recording, photo dialog) come with the application.
class MainViewController : public orvex::ui::ViewController
{
};
