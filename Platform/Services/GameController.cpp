#include "Platform/Services/GameController.h"

#include <algorithm>

namespace orvex::gc
{
namespace
{
const char kFrameworkPath[] = "/System/Library/Frameworks/GameController.framework";
bool g_FrameworkPresent = true;
Bundle g_Bundle;
ControllerClass g_ControllerClass;
std::vector<std::shared_ptr<Controller>> g_Controllers;
}

Controller::Controller(Profile profile) : m_Profile(profile)
{
}

void Controller::PressPause()
{
    if (m_PauseHandler)
        m_PauseHandler(this);
}

const std::vector<std::shared_ptr<Controller>>& ControllerClass::Controllers() const
{
    return g_Controllers;
}

ControllerClass* Bundle::ClassNamed(const std::string& name)
{
    return name == "GCController" ? &g_ControllerClass : nullptr;
}

Bundle* LoadBundle(const std::string& path)
{
    return g_FrameworkPresent && path == kFrameworkPath ? &g_Bundle : nullptr;
}

void SetFrameworkPresent(bool present)
{
    g_FrameworkPresent = present;
}

void ConnectController(const std::shared_ptr<Controller>& controller)
{
    g_Controllers.push_back(controller);
}

void DisconnectController(const Controller* controller)
{
    g_Controllers.erase(std::remove_if(g_Controllers.begin(), g_Controllers.end(),
                                       [controller](const std::shared_ptr<Controller>& c) { return c.get() == controller; }),
                        g_Controllers.end());
}

void DisconnectAllControllers()
{
    g_Controllers.clear();
}
}
