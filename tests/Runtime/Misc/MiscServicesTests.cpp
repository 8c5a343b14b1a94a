/*
 * Checks two small services: yes/no flags stored as strings in the player preferences, and a
 * dialog object that follows a request flag. The dialog's state is shared by the whole process, so
 * its test has to leave it as it was.
 */
#include <gtest/gtest.h>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Utilities/PlayerPrefs.h"
#include "Runtime/Misc/PreferenceFlags.h"
#include "Runtime/Misc/UserAuthorizationDialog.h"
#include "Runtime/Misc/VRDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
class MiscServicesTest : public SceneTest
{
};

TEST_F(MiscServicesTest, PreferenceFlagsAreYesOrNo)
{
    EXPECT_EQ("", GetPrefString("missing"));
    EXPECT_TRUE(GetPrefBool("missing", true));
    EXPECT_FALSE(GetPrefBool("missing", false));
    SetPrefBool("sent", true);
    EXPECT_EQ("yes", PlayerPrefs::GetString("sent"));
    EXPECT_TRUE(GetPrefBool("sent", false));
    SetPrefBool("sent", false);
    EXPECT_EQ("no", GetPrefString("sent"));
    EXPECT_FALSE(GetPrefBool("sent", true));
    // The comparison is case-sensitive: "Yes" is neither "yes" nor "no", so the caller's default
    // comes back.
    SetPrefString("sent", "Yes");
    EXPECT_TRUE(GetPrefBool("sent", true));
    EXPECT_FALSE(GetPrefBool("sent", false));
    EXPECT_EQ("fallback", PlayerPrefs::GetString("other", "fallback"));
    EXPECT_FALSE(IsVRDeviceActive());
}

TEST_F(MiscServicesTest, TheAuthorizationDialogExistsOnlyWhileRequested)
{
    UserAuthorizationDialogState& state = *GetUserAuthorizationDialogState();
    EXPECT_EQ(nullptr, GetUserAuthorizationDialog(state));
    EXPECT_TRUE(state.m_Dialog.IsNull());

    state.m_RequestFlag = 1;
    LogCapture log;
    // No script class of that name exists, so there is no script component.
    EXPECT_EQ(nullptr, GetUserAuthorizationDialog(state));
    EXPECT_EQ(1u, log.CountContaining("Can't add component because class 'UserAuthorizationDialog' doesn't exist!"));
    GameObject* dialog = state.m_Dialog.Dereference();
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(1u, dialog->GetHideFlags());
    EXPECT_NE(nullptr, dialog->GetTransformComponent());
    // A second request finds the game object already there and keeps it, even though the script
    // component is still missing.
    EXPECT_EQ(nullptr, GetUserAuthorizationDialog(state));
    EXPECT_EQ(dialog, state.m_Dialog.Dereference());

    // The ID is taken while the object lives; after the flag is cleared the pointer may no longer
    // be used.
    const InstanceID id = dialog->GetInstanceID();
    state.m_RequestFlag = 0;
    EXPECT_EQ(nullptr, GetUserAuthorizationDialog(state));
    EXPECT_EQ(nullptr, FindLoadedObject(id));
    state.m_Dialog = PPtr<GameObject>();  // the process's state as the test found it
}
}
