#pragma once
#include <cstdint>

#include "Classes/Orvex/GameCenterRecords.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDateTime.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Platform/ManagedRuntime/MrtTypes.h"

// The social platform on the phone's game centre: the plain data classes
// scripts see (users, achievements, scores, leaderboards), the records the
// shell's game-centre layer fills, and GameCenterPlatform, which stores a
// script's callback, asks the native side and answers when the shell calls
// its static methods by name. Main thread only.
namespace OrvexEngine
{
struct Texture2D;

namespace SocialPlatforms
{
enum class UserState : int32_t
{
    Online = 0,
    OnlineAndAway = 1,
    OnlineAndBusy = 2,
    Offline = 3,
    Playing = 4,
};
enum class UserScope : int32_t
{
    Global = 0,
    FriendsOnly = 1,
};
enum class TimeScope : int32_t
{
    Today = 0,
    Week = 1,
    AllTime = 2,
};
extern const mrt::ClassDef kUserStateClass;
extern const mrt::ClassDef kUserScopeClass;
extern const mrt::ClassDef kTimeScopeClass;
// The member's name; an undefined value as its decimal number.
const char* UserStateName(UserState value, char (&buffer)[16]);
const char* UserScopeName(UserScope value, char (&buffer)[16]);
const char* TimeScopeName(TimeScope value, char (&buffer)[16]);

// The interfaces the data classes implement (no members of their own here:
// the classes' virtual getters answer by name).
extern const mrt::ClassDef kISocialPlatformClass;
extern const mrt::ClassDef kILocalUserClass;
extern const mrt::ClassDef kIUserProfileClass;
extern const mrt::ClassDef kIAchievementClass;
extern const mrt::ClassDef kIAchievementDescriptionClass;
extern const mrt::ClassDef kIScoreClass;
extern const mrt::ClassDef kILeaderboardClass;

struct Range
{
    int32_t from;
    int32_t count;
    static const mrt::ClassDef kClassDef;
    static Range New(int32_t fromValue, int32_t valueCount) { return {fromValue, valueCount}; }
};

// System.Action`1: every callback of this platform, of a bool or of an
// array. Invoke calls each single delegate in combine order.
struct Callback : mrt::DelegateObject
{
    static const mrt::ClassDef kClassDef;
    static void Invoke(Callback* self, bool value);
    static void Invoke(Callback* self, mrt::Array* value);
};

namespace Impl
{
struct UserProfile : mrt::Object
{
    mrt::String* m_UserName;
    mrt::String* m_ID;
    bool m_IsFriend;
    UserState m_State;
    Texture2D* m_Image;
    static const mrt::ClassDef kClassDef;

    // "Uninitialized", "0", not a friend, offline, a new 32 x 32 texture.
    static UserProfile* New();
    static UserProfile* New(mrt::String* name, mrt::String* id, bool isFriend, UserState state, Texture2D* image);
    static void Construct(UserProfile* self);
    static mrt::String* get_userName(UserProfile* self);
    static mrt::String* get_id(UserProfile* self);
    static bool get_isFriend(UserProfile* self);
    static UserState get_state(UserProfile* self);
    static Texture2D* get_image(UserProfile* self);
    static void SetUserName(UserProfile* self, mrt::String* name);
    static void SetUserID(UserProfile* self, mrt::String* id);
    static void SetImage(UserProfile* self, Texture2D* image);
    // ID, name, friend flag and state, joined by " - ".
    static mrt::String* ToString(UserProfile* self);
};

struct LocalUser : UserProfile
{
    mrt::Array* m_Friends;  // IUserProfile[]
    bool m_Authenticated;
    bool m_Underage;
    static const mrt::ClassDef kClassDef;

    // The profile's defaults, no friends, signed out, not under age.
    static LocalUser* New();
    static mrt::Array* get_friends(LocalUser* self);
    static bool get_authenticated(LocalUser* self);
    static bool get_underage(LocalUser* self);
    static void SetFriends(LocalUser* self, mrt::Array* friends);
    static void SetAuthenticated(LocalUser* self, bool value);
    static void SetUnderage(LocalUser* self, bool value);
};

struct Achievement : mrt::Object
{
    bool m_Completed;
    bool m_Hidden;
    mrt::DateTime m_LastReportedDate;
    mrt::String* id;
    double percentCompleted;
    static const mrt::ClassDef kClassDef;

    // ID "unknown", 0 percent; then not completed, not hidden, the minimum date.
    static Achievement* New();
    static Achievement* New(mrt::String* id, double percent);
    static Achievement* New(mrt::String* id, double percentCompleted, bool completed, bool hidden,
                            mrt::DateTime lastReportedDate);
    static mrt::String* get_id(Achievement* self) { return self->id; }
    static void set_id(Achievement* self, mrt::String* value) { self->id = value; }
    static double get_percentCompleted(Achievement* self) { return self->percentCompleted; }
    static void set_percentCompleted(Achievement* self, double value) { self->percentCompleted = value; }
    static bool get_completed(Achievement* self) { return self->m_Completed; }
    static bool get_hidden(Achievement* self) { return self->m_Hidden; }
    static mrt::DateTime get_lastReportedDate(Achievement* self) { return self->m_LastReportedDate; }
    static mrt::String* ToString(Achievement* self);
};

struct AchievementDescription : mrt::Object
{
    mrt::String* m_Title;
    Texture2D* m_Image;
    mrt::String* m_AchievedDescription;
    mrt::String* m_UnachievedDescription;
    bool m_Hidden;
    int32_t m_Points;
    mrt::String* id;
    static const mrt::ClassDef kClassDef;

    static AchievementDescription* New(mrt::String* id, mrt::String* title, Texture2D* image,
                                       mrt::String* achievedDescription, mrt::String* unachievedDescription,
                                       bool hidden, int32_t points);
    static void SetImage(AchievementDescription* self, Texture2D* image) { self->m_Image = image; }
    static mrt::String* get_id(AchievementDescription* self) { return self->id; }
    static mrt::String* get_title(AchievementDescription* self) { return self->m_Title; }
    static Texture2D* get_image(AchievementDescription* self) { return self->m_Image; }
    static bool get_hidden(AchievementDescription* self) { return self->m_Hidden; }
    static int32_t get_points(AchievementDescription* self) { return self->m_Points; }
    static mrt::String* ToString(AchievementDescription* self);
};

struct Score : mrt::Object
{
    mrt::DateTime m_Date;
    mrt::String* m_FormattedValue;
    mrt::String* m_UserID;
    int32_t m_Rank;
    mrt::String* leaderboardID;
    int64_t value;
    static const mrt::ClassDef kClassDef;

    // User "0", now, no formatted text, rank -1.
    static Score* New(mrt::String* leaderboardID, int64_t value);
    static Score* New(mrt::String* leaderboardID, int64_t value, mrt::String* userID, mrt::DateTime date,
                      mrt::String* formattedValue, int32_t rank);
    static mrt::String* get_leaderboardID(Score* self) { return self->leaderboardID; }
    static int64_t get_value(Score* self) { return self->value; }
    static mrt::String* ToString(Score* self);
};

struct Leaderboard : mrt::Object
{
    bool m_Loading;
    mrt::Object* m_LocalUserScore;  // IScore
    uint32_t m_MaxRange;
    mrt::Array* m_Scores;  // IScore[]
    mrt::String* m_Title;
    mrt::Array* m_UserIDs;  // string[]
    mrt::String* id;
    UserScope userScope;
    Range range;
    TimeScope timeScope;
    static const mrt::ClassDef kClassDef;

    // "Invalid", range (1, 10), global, all time, the local score an
    // "Invalid" score of 0, no scores, title "Invalid", no user filter.
    static Leaderboard* New();
    static void SetLocalUserScore(Leaderboard* self, mrt::Object* score) { self->m_LocalUserScore = score; }
    static void SetMaxRange(Leaderboard* self, uint32_t maxRange) { self->m_MaxRange = maxRange; }
    static void SetScores(Leaderboard* self, mrt::Array* scores) { self->m_Scores = scores; }
    static void SetTitle(Leaderboard* self, mrt::String* title) { self->m_Title = title; }
    static mrt::Array* GetUserFilter(Leaderboard* self) { return self->m_UserIDs; }
    static void SetUserFilter(Leaderboard* self, mrt::Array* userIDs) { self->m_UserIDs = userIDs; }
    static mrt::String* ToString(Leaderboard* self);
};
}

namespace GameCenter
{
// The records as the shell lays them out (GameCenterRecords.h), with their
// conversions to the data classes.
struct GcUserProfileData : ManagedGcUserProfileData
{
    static const mrt::ClassDef kClassDef;
    Impl::UserProfile* ToUserProfile() const;
    // Stores ToUserProfile() at number when it is an index of array; else
    // logs "Index number out of bounds when setting user data".
    void AddToArray(mrt::Array*& array, int32_t number) const;
};
struct GcAchievementDescriptionData : ManagedGcAchievementDescriptionData
{
    static const mrt::ClassDef kClassDef;
    Impl::AchievementDescription* ToAchievementDescription() const;
};
struct GcAchievementData : ManagedGcAchievementData
{
    static const mrt::ClassDef kClassDef;
    Impl::Achievement* ToAchievement() const;
};
struct GcScoreData : ManagedGcScoreData
{
    static const mrt::ClassDef kClassDef;
    // The value's high half shifted up plus the low half unsigned.
    Impl::Score* ToScore() const;
};
static_assert(sizeof(GcScoreData) == sizeof(ManagedGcScoreData), "one layout");

struct GcLeaderboard : mrt::Object
{
    void* m_InternalLeaderboard;  // the shell's, zero until a load starts
    Impl::Leaderboard* m_GenericLeaderboard;
    static const mrt::ClassDef kClassDef;

    static GcLeaderboard* New(Impl::Leaderboard* board);
    // True for the very board held.
    static bool Contains(GcLeaderboard* self, Impl::Leaderboard* board);
    // The shell's answers, forwarded to the script board when there is one.
    static void SetScores(GcLeaderboard* self, mrt::Array* scoreDatas);
    static void SetLocalScore(GcLeaderboard* self, GcScoreData scoreData);
    static void SetMaxRange(GcLeaderboard* self, uint32_t maxRange);
    static void SetTitle(GcLeaderboard* self, mrt::String* title);
    static void Internal_LoadScores(GcLeaderboard* self, mrt::String* category, int32_t from, int32_t count,
                                    int32_t userScope, int32_t timeScope);
    static void Internal_LoadScoresWithUsers(GcLeaderboard* self, mrt::String* category, int32_t timeScope,
                                             mrt::Array* userIDs);
    static bool Loading(GcLeaderboard* self);
    static void Dispose(GcLeaderboard* self);
};

struct GameCenterPlatform : mrt::Object
{
    struct Statics
    {
        Callback* s_AuthenticateCallback;
        Callback* s_FriendsCallback;
        Callback* s_AchievementDescriptionLoaderCallback;
        Callback* s_AchievementLoaderCallback;
        Callback* s_ProgressCallback;
        Callback* s_ScoreCallback;
        Callback* s_ScoreLoaderCallback;
        Callback* s_LeaderboardCallback;
        Callback* s_UsersCallback;
        mrt::Array* s_adCache;  // AchievementDescription[]
        mrt::Array* s_friends;  // UserProfile[]
        mrt::Array* s_users;    // UserProfile[]
        Callback* s_ResetAchievements;
        Impl::LocalUser* m_LocalUser;
        mrt::ListObject* m_GcBoards;  // List<GcLeaderboard>: loads pending when the latest began, and its own
    };
    static const mrt::ClassDef kClassDef;
    // Runs the class constructor first.
    static Statics& GetStatics();
    // The empty caches and board list.
    static void ClassConstructor();
    static GameCenterPlatform* New();

    // ---- what scripts call
    static void Authenticate(GameCenterPlatform* self, mrt::Object* user, Callback* callback);
    static void LoadFriends(GameCenterPlatform* self, mrt::Object* user, Callback* callback);
    static Impl::LocalUser* get_localUser(GameCenterPlatform* self);
    static void LoadAchievementDescriptions(GameCenterPlatform* self, Callback* callback);
    static void ReportProgress(GameCenterPlatform* self, mrt::String* id, double progress, Callback* callback);
    static void LoadAchievements(GameCenterPlatform* self, Callback* callback);
    static void ReportScore(GameCenterPlatform* self, int64_t score, mrt::String* board, Callback* callback);
    static void LoadScores(GameCenterPlatform* self, mrt::String* category, Callback* callback);
    // board: an ILeaderboard; another implementation than Leaderboard
    // raises InvalidCastException.
    static void LoadScores(GameCenterPlatform* self, mrt::Object* board, Callback* callback);
    static bool GetLoading(GameCenterPlatform* self, mrt::Object* board);
    static void ShowAchievementsUI(GameCenterPlatform* self);
    static void ShowLeaderboardUI(GameCenterPlatform* self);
    static void LoadUsers(GameCenterPlatform* self, mrt::Array* userIds, Callback* callback);
    static Impl::Leaderboard* CreateLeaderboard(GameCenterPlatform* self);
    static Impl::Achievement* CreateAchievement(GameCenterPlatform* self);
    static void ResetAllAchievements(Callback* callback);
    static void ShowDefaultAchievementCompletionBanner(bool value);
    static void ShowLeaderboardUI(mrt::String* leaderboardID, TimeScope timeScope);

    // ---- what the shell calls by name
    static void AuthenticateCallbackWrapper(int32_t result);
    static void ClearFriends(int32_t size);
    static void SetFriends(GcUserProfileData data, int32_t number);
    static void SetFriendImage(Texture2D* texture, int32_t number);
    static void TriggerFriendsCallbackWrapper(int32_t result);
    static void ClearUsers(int32_t size);
    static void SetUser(GcUserProfileData data, int32_t number);
    static void SetUserImage(Texture2D* texture, int32_t number);
    static void TriggerUsersCallbackWrapper();
    static void ClearAchievementDescriptions(int32_t size);
    static void SetAchievementDescription(GcAchievementDescriptionData data, int32_t number);
    static void SetAchievementDescriptionImage(Texture2D* texture, int32_t number);
    static void TriggerAchievementDescriptionCallback();
    static void AchievementCallbackWrapper(mrt::Array* result);
    static void ScoreLoaderCallbackWrapper(mrt::Array* result);
    static void ProgressCallbackWrapper(bool success);
    static void ScoreCallbackWrapper(bool success);
    static void LeaderboardCallbackWrapper(bool success);
    static void TriggerResetAchievementCallback(bool result);
};
}
}
}
