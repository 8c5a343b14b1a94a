/*
 * Keeps one shared dialog state and, whenever the component is asked for, brings the game object
 * in line with the request flag: created on demand while the flag is set, destroyed once it is
 * zero.
 */
#include "Runtime/Misc/UserAuthorizationDialog.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"

namespace
{
enum
{
    kHideInHierarchy = 1,
};
UserAuthorizationDialogState g_AuthorizationDialogState;
}

UserAuthorizationDialogState* GetUserAuthorizationDialogState()
{
    return &g_AuthorizationDialogState;
}

Component* GetUserAuthorizationDialog(UserAuthorizationDialogState& state)
{
    // Looked up anew on each call, so a dialog that was destroyed in the meantime is replaced
    // while the request stands.
    GameObject* dialog = state.m_Dialog.Dereference();
    if (state.m_RequestFlag == 0)
    {
        if (dialog != nullptr)
            DestroyObjectChecked(dialog);
        return nullptr;
    }
    if (dialog == nullptr)
    {
        dialog = CreateGameObjectWithComponents("", "Transform", "UserAuthorizationDialog", nullptr);
        if (dialog == nullptr)
            return nullptr;
        state.m_Dialog = PPtr<GameObject>(dialog);
        dialog->SetHideFlags(kHideInHierarchy);
    }
    return dialog->FindComponentWithExactClassID(kMonoBehaviourClassID);
}
