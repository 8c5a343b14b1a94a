#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"

class Component;
class GameObject;

// The in-scene dialog through which the user authorizes a request (camera,
// microphone). The immediate-mode GUI asks for it while it handles an event.
struct UserAuthorizationDialogState
{
    int32_t m_RequestedMode = 0;
    // Nonzero while a request waits for the user.
    int32_t m_RequestFlag = 0;
    PPtr<GameObject> m_Dialog;
};

UserAuthorizationDialogState* GetUserAuthorizationDialogState();
// Without a request: the dialog object is destroyed and null returned. With
// one: the dialog object (created when missing, hidden) and its script
// component, or null.
Component* GetUserAuthorizationDialog(UserAuthorizationDialogState& state);
