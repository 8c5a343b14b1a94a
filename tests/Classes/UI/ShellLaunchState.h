#pragma once
// The shell's process-wide launch facts that tests of its views change.
#include <string>

#include "Classes/ShellEnvironment.h"
#include "Classes/UI/OrvexViewControllers.h"
#include "Platform/Services/UIKit.h"

namespace orvex::test
{
// Keeps the system version flags and the main bundle's path of its making and
// puts them back when it goes; the view controllers' answers cached from them
// are asked afresh after either, so a test sees the flags it sets.
class ShellLaunchState
{
public:
    ShellLaunchState() : m_Ios70(_ios70orNewer), m_Ios80(_ios80orNewer), m_BundlePath(ui::MainBundlePath())
    {
        OrvexViewControllerBase::ResetCachedInfoForTests();
    }
    ~ShellLaunchState()
    {
        _ios70orNewer = m_Ios70;
        _ios80orNewer = m_Ios80;
        ui::SetMainBundlePath(m_BundlePath);
        OrvexViewControllerBase::ResetCachedInfoForTests();
    }
    ShellLaunchState(const ShellLaunchState&) = delete;
    ShellLaunchState& operator=(const ShellLaunchState&) = delete;

private:
    bool m_Ios70;
    bool m_Ios80;
    std::string m_BundlePath;
};
}
