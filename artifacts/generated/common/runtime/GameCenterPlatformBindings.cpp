// OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform: the shell's
// social-platform service; results that come later reach the managed
// callbacks through the shell. Nothing here raises: an unavailable service
// answers false, empty texts or an immediate callback with 0.
#include <string>

#include "Classes/Orvex/GameCenter.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Textures/Texture2D.h"
#include "artifacts/generated/common/runtime/ShellBindings.h"

namespace
{
// The length comes from text.size() and not from a search for a terminator, so a zero byte inside
// the text does not cut it short, and an empty text goes over with length 0. Callers may pass a
// temporary: it lives until the whole return expression is done.
ScriptingStringPtr NewString(const std::string& text)
{
    return ScriptingStringNewLength(text.data(), text.size());
}

// Hands nothing back, so a script that wants to know the outcome asks Internal_Authenticated for
// the state.
void GameCenterPlatform_Internal_Authenticate()
{
    GameCenterPlatformNative::Internal_Authenticate();
}

ScriptingBool GameCenterPlatform_Internal_Authenticated()
{
    return ToScriptingBool(GameCenterPlatformNative::Internal_Authenticated());
}

ScriptingStringPtr GameCenterPlatform_Internal_UserName()
{
    return NewString(GameCenterPlatformNative::Internal_UserName());
}

ScriptingStringPtr GameCenterPlatform_Internal_UserID()
{
    return NewString(GameCenterPlatformNative::Internal_UserID());
}

ScriptingBool GameCenterPlatform_Internal_Underage()
{
    return ToScriptingBool(GameCenterPlatformNative::Internal_Underage());
}

// Gives scripts the managed wrapper of the native image object, not its pixels.
ScriptingObjectPtr GameCenterPlatform_Internal_UserImage()
{
    return GetScriptingWrapper(GameCenterPlatformNative::Internal_UserImage());
}

void GameCenterPlatform_Internal_LoadFriends()
{
    GameCenterPlatformNative::Internal_LoadFriends();
}

void GameCenterPlatform_Internal_LoadAchievementDescriptions()
{
    GameCenterPlatformNative::Internal_LoadAchievementDescriptions();
}

void GameCenterPlatform_Internal_LoadAchievements()
{
    GameCenterPlatformNative::Internal_LoadAchievements();
}

// The identifier goes first and the progress second, the reverse of Internal_ReportScore, which
// takes its number first. The progress is handed on as the script gave it, neither scaled nor
// clamped here.
void GameCenterPlatform_Internal_ReportProgress(ScriptingStringPtr id, double progress)
{
    // A named local keeps the UTF-8 text alive for the whole native call; the pointer from Get()
    // must not be used after this object is gone.
    const ScriptingUTF8String identifier(id);
    GameCenterPlatformNative::Internal_ReportProgress(identifier.Get(), progress);
}

// The score is 64 bits wide on the whole way: 3000000000, too large for an int32_t, arrives
// unchanged. Narrowing the parameter would also break the match with the managed signature.
void GameCenterPlatform_Internal_ReportScore(int64_t score, ScriptingStringPtr category)
{
    const ScriptingUTF8String text(category);
    GameCenterPlatformNative::Internal_ReportScore(score, text.Get());
}

void GameCenterPlatform_Internal_LoadScores(ScriptingStringPtr category)
{
    const ScriptingUTF8String text(category);
    GameCenterPlatformNative::Internal_LoadScores(text.Get());
}

void GameCenterPlatform_Internal_ShowAchievementsUI()
{
    GameCenterPlatformNative::Internal_ShowAchievementsUI();
}

void GameCenterPlatform_Internal_ShowLeaderboardUI()
{
    GameCenterPlatformNative::Internal_ShowLeaderboardUI();
}

// The converted list is a temporary of the call expression, so it lasts until the native call
// returns and no longer.
void GameCenterPlatform_Internal_LoadUsers(ScriptingArrayPtr userIDs)
{
    GameCenterPlatformNative::Internal_LoadUsers(ScriptingStringArrayToUTF8(userIDs));
}

void GameCenterPlatform_Internal_ResetAllAchievements()
{
    GameCenterPlatformNative::Internal_ResetAllAchievements();
}

// The flag is compared with 0 instead of being cast, so that whatever is not zero counts as true:
// 1 and 2 both switch the banner on.
void GameCenterPlatform_Internal_ShowDefaultAchievementBanner(ScriptingBool value)
{
    GameCenterPlatformNative::Internal_ShowDefaultAchievementBanner(value != 0);
}

// The time scope passes through as a plain number; no range is checked on this side.
void GameCenterPlatform_Internal_ShowSpecificLeaderboardUI(ScriptingStringPtr category, int32_t timeScope)
{
    const ScriptingUTF8String text(category);
    GameCenterPlatformNative::Internal_ShowSpecificLeaderboardUI(text.Get(), timeScope);
}
}

// Appends to the list and leaves the entries already in it alone, so several collectors can fill
// the same vector one after another.
void CollectGameCenterPlatformBindings(std::vector<InternalCallEntry>& entries)
{
// One name yields both halves of an entry: Internal_UserID becomes the text
// "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_UserID" and the address of
// GameCenterPlatform_Internal_UserID. A function must therefore keep the prefix and the exact
// managed name, or the entry does not compile.
#define ORVEX_GAME_CENTER_CALL(name)                                                                           \
    InternalCall("OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::" #name, &GameCenterPlatform_##name)
    // A new function above is out of reach for scripts until it has a line in this list.
    entries.insert(entries.end(), {
        ORVEX_GAME_CENTER_CALL(Internal_Authenticate),
        ORVEX_GAME_CENTER_CALL(Internal_Authenticated),
        ORVEX_GAME_CENTER_CALL(Internal_UserName),
        ORVEX_GAME_CENTER_CALL(Internal_UserID),
        ORVEX_GAME_CENTER_CALL(Internal_Underage),
        ORVEX_GAME_CENTER_CALL(Internal_UserImage),
        ORVEX_GAME_CENTER_CALL(Internal_LoadFriends),
        ORVEX_GAME_CENTER_CALL(Internal_LoadAchievementDescriptions),
        ORVEX_GAME_CENTER_CALL(Internal_LoadAchievements),
        ORVEX_GAME_CENTER_CALL(Internal_ReportProgress),
        ORVEX_GAME_CENTER_CALL(Internal_ReportScore),
        ORVEX_GAME_CENTER_CALL(Internal_LoadScores),
        ORVEX_GAME_CENTER_CALL(Internal_ShowAchievementsUI),
        ORVEX_GAME_CENTER_CALL(Internal_ShowLeaderboardUI),
        ORVEX_GAME_CENTER_CALL(Internal_LoadUsers),
        ORVEX_GAME_CENTER_CALL(Internal_ResetAllAchievements),
        ORVEX_GAME_CENTER_CALL(Internal_ShowDefaultAchievementBanner),
        ORVEX_GAME_CENTER_CALL(Internal_ShowSpecificLeaderboardUI),
    });
#undef ORVEX_GAME_CENTER_CALL
}
