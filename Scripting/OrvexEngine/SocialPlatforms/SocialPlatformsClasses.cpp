// The social platform's classes in "OrvexEngine.dll": what native code
// calls by name, what ToString and the virtual getters answer, and the
// layouts the shell and the collector read.
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/SocialPlatforms/SocialPlatforms.h"

namespace OrvexEngine
{
namespace SocialPlatforms
{
namespace
{
constexpr const char* kSocialNs = "OrvexEngine.SocialPlatforms";
constexpr const char* kImplNs = "OrvexEngine.SocialPlatforms.Impl";
constexpr const char* kGameCenterNs = "OrvexEngine.SocialPlatforms.GameCenter";
constexpr uint16_t kVirtual = mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual;
constexpr int32_t kSocialHeader = static_cast<int32_t>(sizeof(mrt::Object));
// Textures are the engine's class shells here: the written-out Texture2D is
// the image's own, and a texture field holds any of them.
constexpr char kSocialTextureName[] = "Texture";
constexpr const mrt::ClassDef* kTextureType = EngineClassShell<kSocialTextureName>();

#define ORVEX_REF_FIELD(Struct, member, klass, flags)                                                        \
    mrt::FieldDef{#member, mrt::TypeRef{klass, 0}, static_cast<int32_t>(offsetof(Struct, member)), flags, nullptr}
#define ORVEX_ARRAY_FIELD(Struct, member, klass, flags)                                                      \
    mrt::FieldDef{#member, mrt::TypeRef{klass, mrt::kTypeModSzArray}, static_cast<int32_t>(offsetof(Struct, member)), \
                  flags, nullptr}
constexpr uint16_t kPrivate = mrt::kFieldAttrPrivate;

constexpr mrt::ClassDef EnumDef(const char* name)
{
    return mrt::ClassDef{.nameSpace = kSocialNs,
                         .name = name,
                         .parent = &mrt::kEnumClass,
                         .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed | mrt::kTypeAttrSerializable,
                         .elementType = mrt::kTypeValueType,
                         .instanceSize = kSocialHeader + 4,
                         .image = &kImage,
                         .elementClass = &mrt::kInt32Class};
}

constexpr mrt::ClassDef InterfaceDef(const char* name)
{
    return mrt::ClassDef{.nameSpace = kSocialNs,
                         .name = name,
                         .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrInterface | mrt::kTypeAttrAbstract,
                         .elementType = mrt::kTypeClass,
                         .instanceSize = kSocialHeader,
                         .image = &kImage};
}

// ---- the data classes' members

using namespace Impl;
const mrt::FieldDef kRangeFields[] = {ORVEX_VALUE_FIELD(Range, from), ORVEX_VALUE_FIELD(Range, count)};

const mrt::FieldDef kUserProfileFields[] = {
    MRT_FIELD_FLAGS(UserProfile, m_UserName, kPrivate),
    MRT_FIELD_FLAGS(UserProfile, m_ID, kPrivate),
    MRT_FIELD_FLAGS(UserProfile, m_IsFriend, kPrivate),
    ORVEX_REF_FIELD(UserProfile, m_State, &kUserStateClass, kPrivate),
    ORVEX_REF_FIELD(UserProfile, m_Image, kTextureType, kPrivate),
};
const mrt::MethodDef kUserProfileMethods[] = {
    mrt::InstanceMethod<&UserProfile::ToString>("ToString", kVirtual),
    mrt::InstanceMethod<&UserProfile::get_userName>("get_userName", kVirtual),
    mrt::InstanceMethod<&UserProfile::get_id>("get_id", kVirtual),
    mrt::InstanceMethod<&UserProfile::get_isFriend>("get_isFriend", kVirtual),
};
const mrt::FieldDef kLocalUserFields[] = {
    ORVEX_ARRAY_FIELD(LocalUser, m_Friends, &kIUserProfileClass, kPrivate),
    MRT_FIELD_FLAGS(LocalUser, m_Authenticated, kPrivate),
    MRT_FIELD_FLAGS(LocalUser, m_Underage, kPrivate),
};
const mrt::MethodDef kLocalUserMethods[] = {
    mrt::InstanceMethod<&LocalUser::get_authenticated>("get_authenticated", kVirtual),
    mrt::InstanceMethod<&LocalUser::get_underage>("get_underage", kVirtual),
};
const mrt::FieldDef kAchievementFields[] = {
    MRT_FIELD_FLAGS(Achievement, m_Completed, kPrivate),
    MRT_FIELD_FLAGS(Achievement, m_Hidden, kPrivate),
    ORVEX_REF_FIELD(Achievement, m_LastReportedDate, &mrt::kDateTimeClass, kPrivate),
    MRT_FIELD_FLAGS(Achievement, id, kPrivate),
    MRT_FIELD_FLAGS(Achievement, percentCompleted, kPrivate),
};
const mrt::MethodDef kAchievementMethods[] = {
    mrt::InstanceMethod<&Achievement::ToString>("ToString", kVirtual),
    mrt::InstanceMethod<&Achievement::get_id>("get_id", kVirtual),
    mrt::InstanceMethod<&Achievement::set_id>("set_id", kVirtual),
    mrt::InstanceMethod<&Achievement::get_percentCompleted>("get_percentCompleted", kVirtual),
    mrt::InstanceMethod<&Achievement::set_percentCompleted>("set_percentCompleted", kVirtual),
    mrt::InstanceMethod<&Achievement::get_completed>("get_completed", kVirtual),
    mrt::InstanceMethod<&Achievement::get_hidden>("get_hidden", kVirtual),
};
const mrt::FieldDef kAchievementDescriptionFields[] = {
    MRT_FIELD_FLAGS(AchievementDescription, m_Title, kPrivate),
    ORVEX_REF_FIELD(AchievementDescription, m_Image, kTextureType, kPrivate),
    MRT_FIELD_FLAGS(AchievementDescription, m_AchievedDescription, kPrivate),
    MRT_FIELD_FLAGS(AchievementDescription, m_UnachievedDescription, kPrivate),
    MRT_FIELD_FLAGS(AchievementDescription, m_Hidden, kPrivate),
    MRT_FIELD_FLAGS(AchievementDescription, m_Points, kPrivate),
    MRT_FIELD_FLAGS(AchievementDescription, id, kPrivate),
};
const mrt::MethodDef kAchievementDescriptionMethods[] = {
    mrt::InstanceMethod<&AchievementDescription::ToString>("ToString", kVirtual),
    mrt::InstanceMethod<&AchievementDescription::get_id>("get_id", kVirtual),
    mrt::InstanceMethod<&AchievementDescription::get_title>("get_title", kVirtual),
    mrt::InstanceMethod<&AchievementDescription::get_hidden>("get_hidden", kVirtual),
    mrt::InstanceMethod<&AchievementDescription::get_points>("get_points", kVirtual),
};
const mrt::FieldDef kScoreFields[] = {
    ORVEX_REF_FIELD(Score, m_Date, &mrt::kDateTimeClass, kPrivate),
    MRT_FIELD_FLAGS(Score, m_FormattedValue, kPrivate),
    MRT_FIELD_FLAGS(Score, m_UserID, kPrivate),
    MRT_FIELD_FLAGS(Score, m_Rank, kPrivate),
    MRT_FIELD_FLAGS(Score, leaderboardID, kPrivate),
    MRT_FIELD_FLAGS(Score, value, kPrivate),
};
const mrt::MethodDef kScoreMethods[] = {
    mrt::InstanceMethod<&Score::ToString>("ToString", kVirtual),
    mrt::InstanceMethod<&Score::get_leaderboardID>("get_leaderboardID", kVirtual),
    mrt::InstanceMethod<&Score::get_value>("get_value", kVirtual),
};
const mrt::FieldDef kLeaderboardFields[] = {
    MRT_FIELD_FLAGS(Leaderboard, m_Loading, kPrivate),
    ORVEX_REF_FIELD(Leaderboard, m_LocalUserScore, &kIScoreClass, kPrivate),
    MRT_FIELD_FLAGS(Leaderboard, m_MaxRange, kPrivate),
    ORVEX_ARRAY_FIELD(Leaderboard, m_Scores, &kIScoreClass, kPrivate),
    MRT_FIELD_FLAGS(Leaderboard, m_Title, kPrivate),
    ORVEX_ARRAY_FIELD(Leaderboard, m_UserIDs, &mrt::kStringClass, kPrivate),
    MRT_FIELD_FLAGS(Leaderboard, id, kPrivate),
    ORVEX_REF_FIELD(Leaderboard, userScope, &kUserScopeClass, kPrivate),
    MRT_FIELD_FLAGS(Leaderboard, range, kPrivate),
    ORVEX_REF_FIELD(Leaderboard, timeScope, &kTimeScopeClass, kPrivate),
};
const mrt::MethodDef kLeaderboardMethods[] = {
    mrt::InstanceMethod<&Leaderboard::ToString>("ToString", kVirtual),
    mrt::InstanceMethod<&Leaderboard::SetLocalUserScore>("SetLocalUserScore"),
    mrt::InstanceMethod<&Leaderboard::SetMaxRange>("SetMaxRange"),
    mrt::InstanceMethod<&Leaderboard::SetScores>("SetScores"),
    mrt::InstanceMethod<&Leaderboard::SetTitle>("SetTitle"),
    mrt::InstanceMethod<&Leaderboard::GetUserFilter>("GetUserFilter"),
};

const mrt::ClassDef* const kUserProfileInterfaces[] = {&kIUserProfileClass, nullptr};
const mrt::ClassDef* const kLocalUserInterfaces[] = {&kILocalUserClass, &kIUserProfileClass, nullptr};
const mrt::ClassDef* const kAchievementInterfaces[] = {&kIAchievementClass, nullptr};
const mrt::ClassDef* const kAchievementDescriptionInterfaces[] = {&kIAchievementDescriptionClass, nullptr};
const mrt::ClassDef* const kScoreInterfaces[] = {&kIScoreClass, nullptr};
const mrt::ClassDef* const kLeaderboardInterfaces[] = {&kILeaderboardClass, nullptr};
const mrt::ClassDef* const kPlatformInterfaces[] = {&kISocialPlatformClass, nullptr};

// ---- the records and the platform

using namespace GameCenter;
const mrt::FieldDef kGcUserProfileDataFields[] = {
    ORVEX_VALUE_FIELD(GcUserProfileData, userName),
    ORVEX_VALUE_FIELD(GcUserProfileData, userID),
    ORVEX_VALUE_FIELD(GcUserProfileData, isFriend),
    ORVEX_VALUE_FIELD_OF(GcUserProfileData, image, kTextureType, mrt::kFieldAttrPublic),
};
const mrt::FieldDef kGcAchievementDescriptionDataFields[] = {
    ORVEX_VALUE_FIELD(GcAchievementDescriptionData, m_Identifier),
    ORVEX_VALUE_FIELD(GcAchievementDescriptionData, m_Title),
    ORVEX_VALUE_FIELD_OF(GcAchievementDescriptionData, m_Image, kTextureType, mrt::kFieldAttrPublic),
    ORVEX_VALUE_FIELD(GcAchievementDescriptionData, m_AchievedDescription),
    ORVEX_VALUE_FIELD(GcAchievementDescriptionData, m_UnachievedDescription),
    ORVEX_VALUE_FIELD(GcAchievementDescriptionData, m_Hidden),
    ORVEX_VALUE_FIELD(GcAchievementDescriptionData, m_Points),
};
const mrt::FieldDef kGcAchievementDataFields[] = {
    ORVEX_VALUE_FIELD(GcAchievementData, m_Identifier),   ORVEX_VALUE_FIELD(GcAchievementData, m_PercentCompleted),
    ORVEX_VALUE_FIELD(GcAchievementData, m_Completed),    ORVEX_VALUE_FIELD(GcAchievementData, m_Hidden),
    ORVEX_VALUE_FIELD(GcAchievementData, m_LastReportedDate),
};
const mrt::FieldDef kGcScoreDataFields[] = {
    ORVEX_VALUE_FIELD(GcScoreData, m_Category),       ORVEX_VALUE_FIELD(GcScoreData, m_ValueLow), ORVEX_VALUE_FIELD(GcScoreData, m_ValueHigh),
    ORVEX_VALUE_FIELD(GcScoreData, m_Date),           ORVEX_VALUE_FIELD(GcScoreData, m_FormattedValue),
    ORVEX_VALUE_FIELD(GcScoreData, m_PlayerID),       ORVEX_VALUE_FIELD(GcScoreData, m_Rank),
};

const mrt::FieldDef kGcLeaderboardFields[] = {
    MRT_FIELD_FLAGS(GcLeaderboard, m_InternalLeaderboard, kPrivate),
    MRT_FIELD_FLAGS(GcLeaderboard, m_GenericLeaderboard, kPrivate),
};
const mrt::MethodDef kGcLeaderboardMethods[] = {
    mrt::InstanceMethod<&GcLeaderboard::Contains>("Contains"),
    mrt::InstanceMethod<&GcLeaderboard::SetScores>("SetScores"),
    mrt::InstanceMethod<&GcLeaderboard::SetLocalScore>("SetLocalScore"),
    mrt::InstanceMethod<&GcLeaderboard::SetMaxRange>("SetMaxRange"),
    mrt::InstanceMethod<&GcLeaderboard::SetTitle>("SetTitle"),
    mrt::InstanceMethod<&GcLeaderboard::Loading>("Loading"),
    mrt::InstanceMethod<&GcLeaderboard::Dispose>("Dispose", kVirtual),
};
void FinalizeGcLeaderboard(mrt::Object* object)
{
    GcLeaderboard::Dispose(static_cast<GcLeaderboard*>(object));
}

using GCP = GameCenterPlatform;
const mrt::FieldDef kGameCenterPlatformFields[] = {
    MRT_STATIC_FIELD(GCP::Statics, s_AuthenticateCallback),
    MRT_STATIC_FIELD(GCP::Statics, s_FriendsCallback),
    MRT_STATIC_FIELD(GCP::Statics, s_AchievementDescriptionLoaderCallback),
    MRT_STATIC_FIELD(GCP::Statics, s_AchievementLoaderCallback),
    MRT_STATIC_FIELD(GCP::Statics, s_ProgressCallback),
    MRT_STATIC_FIELD(GCP::Statics, s_ScoreCallback),
    MRT_STATIC_FIELD(GCP::Statics, s_ScoreLoaderCallback),
    MRT_STATIC_FIELD(GCP::Statics, s_LeaderboardCallback),
    MRT_STATIC_FIELD(GCP::Statics, s_UsersCallback),
    MRT_STATIC_FIELD(GCP::Statics, s_adCache),
    MRT_STATIC_FIELD(GCP::Statics, s_friends),
    MRT_STATIC_FIELD(GCP::Statics, s_users),
    MRT_STATIC_FIELD(GCP::Statics, s_ResetAchievements),
    MRT_STATIC_FIELD(GCP::Statics, m_LocalUser),
    MRT_STATIC_FIELD(GCP::Statics, m_GcBoards),
};
constexpr uint16_t kAnswer = mrt::kMethodAttrPrivate;
const mrt::MethodDef kGameCenterPlatformMethods[] = {
    mrt::InstanceMethod<&GCP::get_localUser>("get_localUser", kVirtual),
    mrt::InstanceMethod<&GCP::CreateLeaderboard>("CreateLeaderboard", kVirtual),
    mrt::InstanceMethod<&GCP::CreateAchievement>("CreateAchievement", kVirtual),
    mrt::StaticMethod<&GCP::AuthenticateCallbackWrapper>("AuthenticateCallbackWrapper", kAnswer),
    mrt::StaticMethod<&GCP::ClearFriends>("ClearFriends", kAnswer),
    mrt::StaticMethod<&GCP::SetFriends>("SetFriends", kAnswer),
    mrt::StaticMethod<&GCP::SetFriendImage>("SetFriendImage", kAnswer),
    mrt::StaticMethod<&GCP::TriggerFriendsCallbackWrapper>("TriggerFriendsCallbackWrapper", kAnswer),
    mrt::StaticMethod<&GCP::ClearUsers>("ClearUsers", kAnswer),
    mrt::StaticMethod<&GCP::SetUser>("SetUser", kAnswer),
    mrt::StaticMethod<&GCP::SetUserImage>("SetUserImage", kAnswer),
    mrt::StaticMethod<&GCP::TriggerUsersCallbackWrapper>("TriggerUsersCallbackWrapper", kAnswer),
    mrt::StaticMethod<&GCP::ClearAchievementDescriptions>("ClearAchievementDescriptions", kAnswer),
    mrt::StaticMethod<&GCP::SetAchievementDescription>("SetAchievementDescription", kAnswer),
    mrt::StaticMethod<&GCP::SetAchievementDescriptionImage>("SetAchievementDescriptionImage", kAnswer),
    mrt::StaticMethod<&GCP::TriggerAchievementDescriptionCallback>("TriggerAchievementDescriptionCallback", kAnswer),
    mrt::StaticMethod<&GCP::AchievementCallbackWrapper>("AchievementCallbackWrapper", kAnswer),
    mrt::StaticMethod<&GCP::ScoreLoaderCallbackWrapper>("ScoreLoaderCallbackWrapper", kAnswer),
    mrt::StaticMethod<&GCP::ProgressCallbackWrapper>("ProgressCallbackWrapper", kAnswer),
    mrt::StaticMethod<&GCP::ScoreCallbackWrapper>("ScoreCallbackWrapper", kAnswer),
    mrt::StaticMethod<&GCP::LeaderboardCallbackWrapper>("LeaderboardCallbackWrapper", kAnswer),
    mrt::StaticMethod<&GCP::TriggerResetAchievementCallback>("TriggerResetAchievementCallback", kAnswer),
    mrt::StaticMethod<&GCP::ResetAllAchievements>("ResetAllAchievements"),
    mrt::StaticMethod<&GCP::ShowDefaultAchievementCompletionBanner>("ShowDefaultAchievementCompletionBanner"),
};
const mrt::MethodDef kCallbackInvoke =
    mrt::MethodWithoutCode<void(bool)>("Invoke", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual);

#define ORVEX_SOCIAL_CLASS(Type, ns, nameText, parentClass, interfaceList)                                   \
    const mrt::ClassDef Type::kClassDef = {.nameSpace = ns,                                                   \
                                           .name = nameText,                                                  \
                                           .parent = parentClass,                                             \
                                           .flags = mrt::kTypeAttrPublic,                                     \
                                           .elementType = mrt::kTypeClass,                                    \
                                           .instanceSize = sizeof(Type),                                      \
                                           .fields = k##Type##Fields,                                         \
                                           .fieldCount = MRT_COUNT(k##Type##Fields),                          \
                                           .methods = k##Type##Methods,                                       \
                                           .methodCount = MRT_COUNT(k##Type##Methods),                        \
                                           .interfaces = interfaceList,                                       \
                                           .image = &kImage}
}

const mrt::ClassDef kUserStateClass = EnumDef("UserState");
const mrt::ClassDef kUserScopeClass = EnumDef("UserScope");
const mrt::ClassDef kTimeScopeClass = EnumDef("TimeScope");
const mrt::ClassDef kISocialPlatformClass = InterfaceDef("ISocialPlatform");
const mrt::ClassDef kILocalUserClass = InterfaceDef("ILocalUser");
const mrt::ClassDef kIUserProfileClass = InterfaceDef("IUserProfile");
const mrt::ClassDef kIAchievementClass = InterfaceDef("IAchievement");
const mrt::ClassDef kIAchievementDescriptionClass = InterfaceDef("IAchievementDescription");
const mrt::ClassDef kIScoreClass = InterfaceDef("IScore");
const mrt::ClassDef kILeaderboardClass = InterfaceDef("ILeaderboard");
const mrt::ClassDef Range::kClassDef = ValueClassDef(kSocialNs, "Range", sizeof(Range), kRangeFields,
                                                     MRT_COUNT(kRangeFields));
const mrt::ClassDef Callback::kClassDef = {
    .nameSpace = "System",
    .name = "Action`1",
    .parent = &mrt::kMulticastDelegateClass,
    .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed | mrt::kTypeAttrScanUndescribedData,
    .elementType = mrt::kTypeClass,
    .instanceSize = sizeof(mrt::DelegateObject),
    .methods = &kCallbackInvoke,
    .methodCount = 1,
    .image = &kImage};

namespace Impl
{
ORVEX_SOCIAL_CLASS(UserProfile, kImplNs, "UserProfile", &mrt::kObjectClass, kUserProfileInterfaces);
ORVEX_SOCIAL_CLASS(LocalUser, kImplNs, "LocalUser", &UserProfile::kClassDef, kLocalUserInterfaces);
ORVEX_SOCIAL_CLASS(Achievement, kImplNs, "Achievement", &mrt::kObjectClass, kAchievementInterfaces);
ORVEX_SOCIAL_CLASS(AchievementDescription, kImplNs, "AchievementDescription", &mrt::kObjectClass,
                   kAchievementDescriptionInterfaces);
ORVEX_SOCIAL_CLASS(Score, kImplNs, "Score", &mrt::kObjectClass, kScoreInterfaces);
ORVEX_SOCIAL_CLASS(Leaderboard, kImplNs, "Leaderboard", &mrt::kObjectClass, kLeaderboardInterfaces);
}

namespace GameCenter
{
const mrt::ClassDef GcUserProfileData::kClassDef =
    ValueClassDef(kGameCenterNs, "GcUserProfileData", sizeof(GcUserProfileData), kGcUserProfileDataFields,
                  MRT_COUNT(kGcUserProfileDataFields));
const mrt::ClassDef GcAchievementDescriptionData::kClassDef =
    ValueClassDef(kGameCenterNs, "GcAchievementDescriptionData", sizeof(GcAchievementDescriptionData),
                  kGcAchievementDescriptionDataFields, MRT_COUNT(kGcAchievementDescriptionDataFields));
const mrt::ClassDef GcAchievementData::kClassDef =
    ValueClassDef(kGameCenterNs, "GcAchievementData", sizeof(GcAchievementData), kGcAchievementDataFields,
                  MRT_COUNT(kGcAchievementDataFields));
const mrt::ClassDef GcScoreData::kClassDef = ValueClassDef(kGameCenterNs, "GcScoreData", sizeof(GcScoreData),
                                                           kGcScoreDataFields, MRT_COUNT(kGcScoreDataFields));
const mrt::ClassDef GcLeaderboard::kClassDef = {.nameSpace = kGameCenterNs,
                                                .name = "GcLeaderboard",
                                                .parent = &mrt::kObjectClass,
                                                .flags = mrt::kTypeAttrPublic,
                                                .elementType = mrt::kTypeClass,
                                                .instanceSize = sizeof(GcLeaderboard),
                                                .fields = kGcLeaderboardFields,
                                                .fieldCount = MRT_COUNT(kGcLeaderboardFields),
                                                .methods = kGcLeaderboardMethods,
                                                .methodCount = MRT_COUNT(kGcLeaderboardMethods),
                                                .finalizer = &FinalizeGcLeaderboard,
                                                .image = &kImage};
const mrt::ClassDef GameCenterPlatform::kClassDef = {.nameSpace = kGameCenterNs,
                                                     .name = "GameCenterPlatform",
                                                     .parent = &mrt::kObjectClass,
                                                     .flags = mrt::kTypeAttrPublic,
                                                     .elementType = mrt::kTypeClass,
                                                     .instanceSize = kSocialHeader,
                                                     .fields = kGameCenterPlatformFields,
                                                     .fieldCount = MRT_COUNT(kGameCenterPlatformFields),
                                                     .methods = kGameCenterPlatformMethods,
                                                     .methodCount = MRT_COUNT(kGameCenterPlatformMethods),
                                                     .interfaces = kPlatformInterfaces,
                                                     .staticsSize = sizeof(GameCenterPlatform::Statics),
                                                     .classConstructor = &GameCenterPlatform::ClassConstructor,
                                                     .image = &kImage};
}
#undef ORVEX_SOCIAL_CLASS
#undef ORVEX_REF_FIELD
#undef ORVEX_ARRAY_FIELD
}
}
