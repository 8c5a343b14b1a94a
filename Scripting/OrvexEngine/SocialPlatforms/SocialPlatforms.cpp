/*
 * Holds the plain records of the social API and the platform object that carries requests to the
 * native shell and its answers back to scripts. A request stores its callback in a static and
 * makes an internal call; the shell answers through the Clear, Set, Trigger and wrapper methods,
 * which fill static arrays or convert native records and then run the stored callback. There is
 * one callback slot per kind of request, so a second request replaces the callback of a first
 * still waiting. Leaderboard loads differ: a GcLeaderboard handle ties the native answer to the
 * script's board and is listed in m_GcBoards while the load is pending.
 */
#include "Scripting/OrvexEngine/SocialPlatforms/SocialPlatforms.h"

#include <cstdio>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/InternalCall.h"

namespace OrvexEngine
{
namespace SocialPlatforms
{
namespace
{
// Gives the name at the value's index, or the number itself as text for a value without a name, as
// C# prints an enumeration. The result may point into buffer and is then good only as long as
// buffer is. Sixteen characters are enough: the longest int32_t, -2147483648, takes 11 and a
// terminator.
template<class E, size_t N>
const char* MemberName(E value, const char* const (&names)[N], char (&buffer)[16])
{
    const int32_t index = static_cast<int32_t>(value);
    // The sign is tested first, because a negative index turned into size_t would become a huge
    // number.
    if (index >= 0 && static_cast<size_t>(index) < N)
        return names[index];
    std::snprintf(buffer, sizeof(buffer), "%d", index);
    return buffer;
}

// C# concatenation: a null string adds nothing.
std::string Utf8(mrt::String* text)
{
    return text != nullptr ? mrt::StringToUtf8(text) : std::string();
}

// Capitalised as C# writes a bool, so the records' texts read like those of managed code.
const char* Flag(bool value)
{
    return value ? "True" : "False";
}

mrt::String* NewText(const std::string& text)
{
    // The length is handed over, so no terminator is searched for and a zero byte inside the text
    // does not cut it short.
    return mrt::StringNewLength(text.data(), text.size());
}

mrt::String* Literal(const char* text)
{
    return mrt::StringNew(text);
}

void LogLine(const char* text)
{
    Debug::Log(Literal(text));
}

Texture2D* BlankTexture(int32_t size)
{
    return Texture2D::New(size, size);
}
}

const char* UserStateName(UserState value, char (&buffer)[16])
{
    // The position in the list is the enumerator's value, so the names must keep the order of
    // UserState. A value of 3 gives "Offline"; 5 has no name and gives "5".
    static const char* const kNames[] = {"Online", "OnlineAndAway", "OnlineAndBusy", "Offline", "Playing"};
    return MemberName(value, kNames, buffer);
}

const char* UserScopeName(UserScope value, char (&buffer)[16])
{
    static const char* const kNames[] = {"Global", "FriendsOnly"};
    return MemberName(value, kNames, buffer);
}

const char* TimeScopeName(TimeScope value, char (&buffer)[16])
{
    static const char* const kNames[] = {"Today", "Week", "AllTime"};
    return MemberName(value, kNames, buffer);
}

// ---- the callbacks

void Callback::Invoke(Callback* self, bool value)
{
    // A value type is passed to the delegate as the address of its storage, here the parameter
    // itself, which lives until the call returns.
    void* arguments[1] = {&value};
    mrt::DelegateInvoke(NotNull(self), arguments);
}

void Callback::Invoke(Callback* self, mrt::Array* value)
{
    // An array is a reference type, so the reference itself is the argument and not its address,
    // unlike the bool above. Swapping the two forms would make the handler read a wrong value.
    void* arguments[1] = {value};
    mrt::DelegateInvoke(NotNull(self), arguments);
}

namespace Impl
{
// ---- UserProfile and LocalUser

void UserProfile::Construct(UserProfile* self)
{
    // Works on an object already allocated, so that LocalUser::New can use it as its base
    // constructor. The id "0" matters beyond display: get_localUser takes it as the sign that the
    // user has not been filled in yet.
    self->m_UserName = Literal("Uninitialized");
    self->m_ID = Literal("0");
    self->m_IsFriend = false;
    self->m_State = UserState::Offline;
    self->m_Image = BlankTexture(32);
}

UserProfile* UserProfile::New()
{
    UserProfile* self = static_cast<UserProfile*>(mrt::ObjectNew(&kClassDef));
    Construct(self);
    return self;
}

// Stores what it is given, nulls included, and bypasses Construct, so no blank texture is made for
// a profile that brings its own image.
UserProfile* UserProfile::New(mrt::String* name, mrt::String* id, bool isFriend, UserState state, Texture2D* image)
{
    UserProfile* self = static_cast<UserProfile*>(mrt::ObjectNew(&kClassDef));
    self->m_UserName = name;
    self->m_ID = id;
    self->m_IsFriend = isFriend;
    self->m_State = state;
    self->m_Image = image;
    return self;
}

// The accessors pass self through NotNull, so that a null reference from a script raises the
// managed exception instead of reading through a null pointer.
mrt::String* UserProfile::get_userName(UserProfile* self)
{
    return NotNull(self)->m_UserName;
}
mrt::String* UserProfile::get_id(UserProfile* self)
{
    return NotNull(self)->m_ID;
}
bool UserProfile::get_isFriend(UserProfile* self)
{
    return NotNull(self)->m_IsFriend;
}
UserState UserProfile::get_state(UserProfile* self)
{
    return NotNull(self)->m_State;
}
Texture2D* UserProfile::get_image(UserProfile* self)
{
    return NotNull(self)->m_Image;
}
void UserProfile::SetUserName(UserProfile* self, mrt::String* name)
{
    NotNull(self)->m_UserName = name;
}
void UserProfile::SetUserID(UserProfile* self, mrt::String* id)
{
    NotNull(self)->m_ID = id;
}
void UserProfile::SetImage(UserProfile* self, Texture2D* image)
{
    NotNull(self)->m_Image = image;
}

// A freshly constructed profile reads "0 - Uninitialized - False - Offline".
mrt::String* UserProfile::ToString(UserProfile* self)
{
    NotNull(self);
    char buffer[16];
    return NewText(Utf8(self->m_ID) + " - " + Utf8(self->m_UserName) + " - " + Flag(self->m_IsFriend) + " - " +
                   UserStateName(self->m_State, buffer));
}

LocalUser* LocalUser::New()
{
    LocalUser* self = static_cast<LocalUser*>(mrt::ObjectNew(&kClassDef));
    UserProfile::Construct(self);
    // An empty array and not null, so a script can read the length of the friends list before any
    // were loaded.
    self->m_Friends = mrt::ArrayNew(&UserProfile::kClassDef, 0);
    self->m_Authenticated = false;
    self->m_Underage = false;
    return self;
}

mrt::Array* LocalUser::get_friends(LocalUser* self)
{
    return NotNull(self)->m_Friends;
}
bool LocalUser::get_authenticated(LocalUser* self)
{
    return NotNull(self)->m_Authenticated;
}
bool LocalUser::get_underage(LocalUser* self)
{
    return NotNull(self)->m_Underage;
}
void LocalUser::SetFriends(LocalUser* self, mrt::Array* friends)
{
    NotNull(self)->m_Friends = friends;
}
void LocalUser::SetAuthenticated(LocalUser* self, bool value)
{
    NotNull(self)->m_Authenticated = value;
}
void LocalUser::SetUnderage(LocalUser* self, bool value)
{
    NotNull(self)->m_Underage = value;
}

// ---- Achievement and AchievementDescription

Achievement* Achievement::New()
{
    return New(Literal("unknown"), 0.0);
}

Achievement* Achievement::New(mrt::String* id, double percent)
{
    Achievement* self = static_cast<Achievement*>(mrt::ObjectNew(&kClassDef));
    self->id = id;
    self->percentCompleted = percent;
    self->m_Hidden = false;
    self->m_Completed = false;
    // The earliest date, which is also what an unset C# DateTime holds, marks an achievement with
    // no report behind it.
    self->m_LastReportedDate = mrt::DateTime::MinValue();
    return self;
}

// Completed is stored as given and not worked out from the percentage: 100 percent with completed
// false stays uncompleted.
Achievement* Achievement::New(mrt::String* id, double percentCompleted, bool completed, bool hidden,
                              mrt::DateTime lastReportedDate)
{
    Achievement* self = static_cast<Achievement*>(mrt::ObjectNew(&kClassDef));
    set_id(self, id);
    set_percentCompleted(self, percentCompleted);
    self->m_Completed = completed;
    self->m_Hidden = hidden;
    self->m_LastReportedDate = lastReportedDate;
    return self;
}

mrt::String* Achievement::ToString(Achievement* self)
{
    NotNull(self);
    return NewText(Utf8(self->id) + " - " + mrt::DoubleToText(self->percentCompleted) + " - " +
                   Flag(self->m_Completed) + " - " + Flag(self->m_Hidden) + " - " +
                   self->m_LastReportedDate.ToString());
}

AchievementDescription* AchievementDescription::New(mrt::String* id, mrt::String* title, Texture2D* image,
                                                    mrt::String* achievedDescription,
                                                    mrt::String* unachievedDescription, bool hidden, int32_t points)
{
    auto* self = static_cast<AchievementDescription*>(mrt::ObjectNew(&kClassDef));
    self->id = id;
    self->m_Title = title;
    self->m_Image = image;
    self->m_AchievedDescription = achievedDescription;
    self->m_UnachievedDescription = unachievedDescription;
    self->m_Hidden = hidden;
    self->m_Points = points;
    return self;
}

// The points come before the hidden flag in the text, although the constructor takes them the
// other way round.
mrt::String* AchievementDescription::ToString(AchievementDescription* self)
{
    NotNull(self);
    return NewText(Utf8(self->id) + " - " + Utf8(self->m_Title) + " - " + Utf8(self->m_AchievedDescription) + " - " +
                   Utf8(self->m_UnachievedDescription) + " - " + std::to_string(self->m_Points) + " - " +
                   Flag(self->m_Hidden));
}

// ---- Score and Leaderboard

Score* Score::New(mrt::String* leaderboardID, int64_t value)
{
    // Fills in what the caller leaves out: the user id "0" of an unfilled profile, the moment of
    // the call as the date, and rank -1.
    return New(leaderboardID, value, Literal("0"), mrt::DateTime::Now(), Literal(""), -1);
}

Score* Score::New(mrt::String* leaderboardID, int64_t value, mrt::String* userID, mrt::DateTime date,
                  mrt::String* formattedValue, int32_t rank)
{
    Score* self = static_cast<Score*>(mrt::ObjectNew(&kClassDef));
    self->leaderboardID = leaderboardID;
    self->value = value;
    self->m_UserID = userID;
    self->m_Date = date;
    self->m_FormattedValue = formattedValue;
    self->m_Rank = rank;
    return self;
}

mrt::String* Score::ToString(Score* self)
{
    NotNull(self);
    return NewText("Rank: '" + std::to_string(self->m_Rank) + "' Value: '" + std::to_string(self->value) +
                   "' Category: '" + Utf8(self->leaderboardID) + "' PlayerID: '" + Utf8(self->m_UserID) +
                   "' Date: '" + self->m_Date.ToString());
}

// Every reference field gets a value. ToString raises on a null score or user array, so these
// start empty, and the local user's score is a placeholder worth 0. The default range prints as
// [1,10].
Leaderboard* Leaderboard::New()
{
    Leaderboard* self = static_cast<Leaderboard*>(mrt::ObjectNew(&kClassDef));
    self->id = Literal("Invalid");
    self->range = Range{1, 10};
    self->userScope = UserScope::Global;
    self->timeScope = TimeScope::AllTime;
    self->m_Loading = false;
    self->m_LocalUserScore = Score::New(Literal("Invalid"), 0);
    self->m_MaxRange = 0;
    self->m_Scores = mrt::ArrayNew(&Score::kClassDef, 0);
    self->m_Title = Literal("Invalid");
    self->m_UserIDs = mrt::ArrayNew(&mrt::kStringClass, 0);
    return self;
}

mrt::String* Leaderboard::ToString(Leaderboard* self)
{
    NotNull(self);
    // Two buffers, because both names can be numbers and the order in which the calls in the long
    // expression run is not fixed; with a shared one, the second could overwrite the first.
    char scope[16];
    char time[16];
    // A null array raises here, as reading Length would in C#, whereas a null string in the same
    // text adds nothing.
    const auto length = [](mrt::Array* array) { return std::to_string(NotNull(array)->length); };
    return NewText("ID: '" + Utf8(self->id) + "' Title: '" + Utf8(self->m_Title) + "' Loading: '" +
                   Flag(self->m_Loading) + "' Range: [" + std::to_string(self->range.from) + "," +
                   std::to_string(self->range.count) + "] MaxRange: '" + std::to_string(self->m_MaxRange) +
                   "' Scores: '" + length(self->m_Scores) + "' UserScope: '" + UserScopeName(self->userScope, scope) +
                   "' TimeScope: '" + TimeScopeName(self->timeScope, time) + "' UserFilter: '" +
                   length(self->m_UserIDs));
}
}

namespace GameCenter
{
namespace
{
// The records' strings, as the shell makes them.
mrt::String* Str(ScriptingStringPtr text)
{
    return static_cast<mrt::String*>(text);
}

// Counts from the Unix epoch: 0 gives 1 January 1970 and 86400 the day after. A record with a zero
// date therefore shows 1970 and not DateTime.MinValue.
mrt::DateTime FromUnixSeconds(int32_t seconds)
{
    return mrt::DateTime::FromTicks(mrt::DateTime::kUnixEpochTicks).AddSeconds(seconds);
}

// A null array has no valid index, so callers need no null test of their own. For a length of 3
// the numbers 0 to 2 pass. The sign test comes before the cast to unsigned.
bool IsIndexOf(mrt::Array* array, int32_t number)
{
    return array != nullptr && number >= 0 && static_cast<uint32_t>(number) < array->length;
}

// For arrays of references. T is not checked against the element class, and the shell's record
// arrays must not go through here, as their structs lie in line.
template<class T>
T** Elements(mrt::Array* array)
{
    return reinterpret_cast<T**>(mrt::ArrayData(array));
}
}

// ---- the records

Impl::UserProfile* GcUserProfileData::ToUserProfile() const
{
    // The record carries no presence, so the state is set to Offline. The friend flag has to be
    // exactly 1; another non-zero value counts as false.
    return Impl::UserProfile::New(Str(userName), Str(userID), isFriend == 1, UserState::Offline,
                                  reinterpret_cast<Texture2D*>(image));
}

// A bad index is logged and the profile dropped, without an exception, so the rest of the shell's
// list still arrives.
void GcUserProfileData::AddToArray(mrt::Array*& array, int32_t number) const
{
    if (!IsIndexOf(array, number))
    {
        LogLine("Index number out of bounds when setting user data");
        return;
    }
    // Made before the element address is taken, so no raw pointer into the array is held across an
    // allocation.
    Impl::UserProfile* profile = ToUserProfile();
    Elements<Impl::UserProfile>(array)[number] = profile;
}

Impl::AchievementDescription* GcAchievementDescriptionData::ToAchievementDescription() const
{
    return Impl::AchievementDescription::New(Str(m_Identifier), Str(m_Title), reinterpret_cast<Texture2D*>(m_Image),
                                             Str(m_AchievedDescription), Str(m_UnachievedDescription), m_Hidden != 0,
                                             m_Points);
}

Impl::Achievement* GcAchievementData::ToAchievement() const
{
    return Impl::Achievement::New(Str(m_Identifier), m_PercentCompleted, m_Completed != 0, m_Hidden != 0,
                                  FromUnixSeconds(m_LastReportedDate));
}

Impl::Score* GcScoreData::ToScore() const
{
    // The 64-bit value arrives as two signed halves. Each goes through uint32_t first, so that the
    // low half's sign does not spread upwards: high 1 and low -1 give 0x1FFFFFFFF, or 8589934591.
    // Two halves of -1 give -1.
    const int64_t value = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(m_ValueHigh)) << 32) |
                                               static_cast<uint32_t>(m_ValueLow));
    return Impl::Score::New(Str(m_Category), value, Str(m_PlayerID), FromUnixSeconds(m_Date), Str(m_FormattedValue),
                            m_Rank);
}

namespace
{
// A new Score[] of the records in order; a null array raises
// NullReferenceException.
mrt::Array* ScoresOf(mrt::Array* records)
{
    const uint32_t count = NotNull(records)->length;
    mrt::Array* scores = mrt::ArrayNew(&Impl::Score::kClassDef, count);
    for (uint32_t i = 0; i < count; ++i)
    {
        // The records lie in line in their array while the scores are references in theirs. Both
        // addresses are found again on each turn, since ToScore allocates.
        Impl::Score* score = reinterpret_cast<GcScoreData*>(mrt::ArrayData(records))[i].ToScore();
        Elements<Impl::Score>(scores)[i] = score;
    }
    return scores;
}
}

// ---- GcLeaderboard

GcLeaderboard* GcLeaderboard::New(Impl::Leaderboard* board)
{
    GcLeaderboard* self = static_cast<GcLeaderboard*>(mrt::ObjectNew(&kClassDef));
    self->m_GenericLeaderboard = board;
    return self;
}

bool GcLeaderboard::Contains(GcLeaderboard* self, Impl::Leaderboard* board)
{
    // Compares the objects and not their ids: two boards made for the same leaderboard id are
    // different here.
    return NotNull(self)->m_GenericLeaderboard == board;
}

void GcLeaderboard::SetScores(GcLeaderboard* self, mrt::Array* scoreDatas)
{
    // A handle without a board drops the answer, and the records are then neither converted nor
    // checked for null. The other setters below follow the same rule.
    if (NotNull(self)->m_GenericLeaderboard != nullptr)
    {
        mrt::Array* scores = ScoresOf(scoreDatas);
        Impl::Leaderboard::SetScores(self->m_GenericLeaderboard, scores);
    }
}

void GcLeaderboard::SetLocalScore(GcLeaderboard* self, GcScoreData scoreData)
{
    if (NotNull(self)->m_GenericLeaderboard != nullptr)
    {
        Impl::Score* score = scoreData.ToScore();
        Impl::Leaderboard::SetLocalUserScore(self->m_GenericLeaderboard, score);
    }
}

void GcLeaderboard::SetMaxRange(GcLeaderboard* self, uint32_t maxRange)
{
    if (NotNull(self)->m_GenericLeaderboard != nullptr)
        Impl::Leaderboard::SetMaxRange(self->m_GenericLeaderboard, maxRange);
}

void GcLeaderboard::SetTitle(GcLeaderboard* self, mrt::String* title)
{
    if (NotNull(self)->m_GenericLeaderboard != nullptr)
        Impl::Leaderboard::SetTitle(self->m_GenericLeaderboard, title);
}

void GcLeaderboard::Internal_LoadScores(GcLeaderboard* self, mrt::String* category, int32_t from, int32_t count,
                                        int32_t userScope, int32_t timeScope)
{
    // The string is the name and signature by which the native function is found, joined from two
    // literals. It must match the registered text character for character, so a changed parameter
    // list means a changed string.
    CallInternal<"OrvexEngine.SocialPlatforms.GameCenter.GcLeaderboard::Internal_LoadScores(System.String,"
                 "System.Int32,System.Int32,System.Int32,System.Int32)">(self, category, from, count, userScope,
                                                                          timeScope);
}

// A load for named users sends neither a range nor a user scope; the ids say whose scores are
// wanted.
void GcLeaderboard::Internal_LoadScoresWithUsers(GcLeaderboard* self, mrt::String* category, int32_t timeScope,
                                                 mrt::Array* userIDs)
{
    CallInternal<"OrvexEngine.SocialPlatforms.GameCenter.GcLeaderboard::Internal_LoadScoresWithUsers(System.String,"
                 "System.Int32,System.String[])">(self, category, timeScope, userIDs);
}

bool GcLeaderboard::Loading(GcLeaderboard* self)
{
    return CallInternal<"OrvexEngine.SocialPlatforms.GameCenter.GcLeaderboard::Loading()", int32_t>(self) != 0;
}

void GcLeaderboard::Dispose(GcLeaderboard* self)
{
    CallInternal<"OrvexEngine.SocialPlatforms.GameCenter.GcLeaderboard::Dispose()">(self);
}

// ---- GameCenterPlatform

namespace
{
// A macro and not a constant, because the compiler joins it with the literal after it, and the
// joined literal is the template argument of CallInternal.
#define ORVEX_GC_PLATFORM "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::"
// Asks the shell each time. The flag in the LocalUser is a copy from the last PopulateLocalUser
// and can differ from this answer.
bool Internal_Authenticated()
{
    return CallInternal<ORVEX_GC_PLATFORM "Internal_Authenticated()", int32_t>() != 0;
}

GameCenterPlatform::Statics& PlatformStatics()
{
    return GameCenterPlatform::GetStatics();
}

// The local user, made with its defaults when nobody read it yet: the
// shell may answer a sign-in or a friends request before any script did.
Impl::LocalUser* LocalUserMade()
{
    if (PlatformStatics().m_LocalUser == nullptr)
    {
        Impl::LocalUser* user = Impl::LocalUser::New();
        PlatformStatics().m_LocalUser = user;
    }
    return PlatformStatics().m_LocalUser;
}

// Copies the shell's sign-in flag, name, id, under-age flag and picture into the one LocalUser
// object, so references that scripts already hold see the new values. Friends and state are left
// as they are. Once the id is no longer "0", get_localUser stops calling this.
void PopulateLocalUser()
{
    Impl::LocalUser* user = LocalUserMade();
    Impl::LocalUser::SetAuthenticated(user, Internal_Authenticated());
    Impl::UserProfile::SetUserName(user, CallInternal<ORVEX_GC_PLATFORM "Internal_UserName()", mrt::String*>());
    Impl::UserProfile::SetUserID(user, CallInternal<ORVEX_GC_PLATFORM "Internal_UserID()", mrt::String*>());
    Impl::LocalUser::SetUnderage(user, CallInternal<ORVEX_GC_PLATFORM "Internal_Underage()", int32_t>() != 0);
    Impl::UserProfile::SetImage(user, CallInternal<ORVEX_GC_PLATFORM "Internal_UserImage()", Texture2D*>());
}

bool VerifyAuthentication()
{
    // Reads the user through get_localUser, which first fills it in if the shell is signed in and
    // the id is still "0". A sign-in that no script has seen yet therefore counts. The null self
    // is fine because that method ignores it.
    if (Impl::LocalUser::get_authenticated(GameCenterPlatform::get_localUser(nullptr)))
        return true;
    LogLine("Must authenticate first");
    return false;
}

// An array of size empty entries, unless the array already has that length.
void ClearTo(mrt::Array*& array, int32_t size, const mrt::ClassDef* elementClass)
{
    // An array of the right length is kept with its old entries, which the shell's setters then
    // overwrite one by one. After 5 friends, a size of 5 keeps the array, and a size of 6 makes a
    // new one with six null entries.
    if (array != nullptr && static_cast<int64_t>(array->length) == size)
        return;
    mrt::Array* made = mrt::ArrayNew(elementClass, size);
    array = made;
}

void SafeSetUserImage(mrt::Array*& array, Texture2D* texture, int32_t number)
{
    // A null or destroyed texture is replaced by a blank 76 by 76 one, so the profile still gets
    // an image.
    if (!Object::op_Implicit(reinterpret_cast<Object*>(texture)))
    {
        LogLine("Invalid texture when setting user image");
        texture = BlankTexture(76);
    }
    if (!IsIndexOf(array, number))
    {
        LogLine("User number out of bounds when setting image");
        return;
    }
    // The slot must hold a profile already, as SetImage raises on a null one. The shell has to set
    // a user before that user's image.
    Impl::UserProfile::SetImage(Elements<Impl::UserProfile>(array)[number], texture);
}

// For the answers that carry a plain bool. A script may have passed no callback, and the answer is
// then dropped.
void CallIfSet(Callback* callback, bool value)
{
    if (callback != nullptr)
        Callback::Invoke(callback, value);
}

// The handles whose loads have answered let their native leaderboards go
// and leave the list, which so holds the loads still pending instead of
// every load ever made. A load's answers still reach its handle: the shell
// holds the handle until its handler ran.
void ReleaseAnsweredBoards()
{
    mrt::ListObject* boards = PlatformStatics().m_GcBoards;
    mrt::ListObject* pending = mrt::ListNew(&GcLeaderboard::kClassDef);
    for (int32_t i = 0; i < mrt::ListCount(boards); ++i)
    {
        auto* handle = static_cast<GcLeaderboard*>(mrt::ListGet(boards, i));
        // The pending handles go into a new list, because removing from the one being walked would
        // shift the indexes and skip entries.
        if (GcLeaderboard::Loading(handle))
            mrt::ListAdd(pending, handle);
        else
            GcLeaderboard::Dispose(handle);
    }
    PlatformStatics().m_GcBoards = pending;
}

}

void GameCenterPlatform::ClassConstructor()
{
    // The caches start as empty arrays, so a trigger that comes before any Clear call still has an
    // array to hand on. The LocalUser is not made here but on first use, in LocalUserMade.
    auto* statics = static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
    statics->s_adCache = mrt::ArrayNew(&Impl::AchievementDescription::kClassDef, 0);
    statics->s_friends = mrt::ArrayNew(&Impl::UserProfile::kClassDef, 0);
    statics->s_users = mrt::ArrayNew(&Impl::UserProfile::kClassDef, 0);
    statics->m_GcBoards = mrt::ListNew(&GcLeaderboard::kClassDef);
}

GameCenterPlatform::Statics& GameCenterPlatform::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

GameCenterPlatform* GameCenterPlatform::New()
{
    return static_cast<GameCenterPlatform*>(mrt::ObjectNew(&kClassDef));
}

void GameCenterPlatform::Authenticate(GameCenterPlatform*, mrt::Object*, Callback* callback)
{
    // Stored before the shell is asked, so that an answer given during the call itself already
    // finds it. The other requests keep the same order.
    PlatformStatics().s_AuthenticateCallback = callback;
    CallInternal<ORVEX_GC_PLATFORM "Internal_Authenticate()">();
}

void GameCenterPlatform::LoadFriends(GameCenterPlatform*, mrt::Object*, Callback* callback)
{
    PlatformStatics().s_FriendsCallback = callback;
    CallInternal<ORVEX_GC_PLATFORM "Internal_LoadFriends()">();
}

// Signed in with the id still "0" means the object holds nothing but defaults, so it is filled in
// now; later reads skip this. The shell is asked first, so a signed-out player costs no string
// conversion.
Impl::LocalUser* GameCenterPlatform::get_localUser(GameCenterPlatform*)
{
    Impl::LocalUser* user = LocalUserMade();
    if (Internal_Authenticated() && mrt::StringToUtf8(NotNull(Impl::UserProfile::get_id(user))) == "0")
        PopulateLocalUser();
    return PlatformStatics().m_LocalUser;
}

void GameCenterPlatform::LoadAchievementDescriptions(GameCenterPlatform*, Callback* callback)
{
    // Without a sign-in the callback runs at once, before this method returns, with an empty array
    // and not null. It is called without a null test, so passing no callback raises
    // NullReferenceException here.
    if (!VerifyAuthentication())
    {
        Callback::Invoke(callback, mrt::ArrayNew(&Impl::AchievementDescription::kClassDef, 0));
        return;
    }
    PlatformStatics().s_AchievementDescriptionLoaderCallback = callback;
    CallInternal<ORVEX_GC_PLATFORM "Internal_LoadAchievementDescriptions()">();
}

void GameCenterPlatform::ReportProgress(GameCenterPlatform*, mrt::String* id, double progress, Callback* callback)
{
    // A request whose answer is a bool reports false when nobody is signed in, and the shell is
    // not asked.
    if (!VerifyAuthentication())
    {
        Callback::Invoke(callback, false);
        return;
    }
    PlatformStatics().s_ProgressCallback = callback;
    CallInternal<ORVEX_GC_PLATFORM "Internal_ReportProgress(System.String,System.Double)">(id, progress);
}

void GameCenterPlatform::LoadAchievements(GameCenterPlatform*, Callback* callback)
{
    if (!VerifyAuthentication())
    {
        Callback::Invoke(callback, mrt::ArrayNew(&Impl::Achievement::kClassDef, 0));
        return;
    }
    PlatformStatics().s_AchievementLoaderCallback = callback;
    CallInternal<ORVEX_GC_PLATFORM "Internal_LoadAchievements()">();
}

void GameCenterPlatform::ReportScore(GameCenterPlatform*, int64_t score, mrt::String* board, Callback* callback)
{
    if (!VerifyAuthentication())
    {
        Callback::Invoke(callback, false);
        return;
    }
    PlatformStatics().s_ScoreCallback = callback;
    CallInternal<ORVEX_GC_PLATFORM "Internal_ReportScore(System.Int64,System.String)">(score, board);
}

// The answer comes through ScoreLoaderCallbackWrapper as a new array of scores. The overload below
// answers with a bool and puts the scores into the board it was given.
void GameCenterPlatform::LoadScores(GameCenterPlatform*, mrt::String* category, Callback* callback)
{
    if (!VerifyAuthentication())
    {
        Callback::Invoke(callback, mrt::ArrayNew(&Impl::Score::kClassDef, 0));
        return;
    }
    PlatformStatics().s_ScoreLoaderCallback = callback;
    CallInternal<ORVEX_GC_PLATFORM "Internal_LoadScores(System.String)">(category);
}

void GameCenterPlatform::LoadScores(GameCenterPlatform*, mrt::Object* board, Callback* callback)
{
    if (!VerifyAuthentication())
    {
        Callback::Invoke(callback, false);
        return;
    }
    PlatformStatics().s_LeaderboardCallback = callback;
    auto* leaderboard = static_cast<Impl::Leaderboard*>(CastTo(board, &Impl::Leaderboard::kClassDef));
    // Done before the new handle is listed. Its load has not begun, so Loading could answer false
    // for it and it would be disposed before use.
    ReleaseAnsweredBoards();
    GcLeaderboard* handle = GcLeaderboard::New(leaderboard);
    // Listed so that GetLoading can find the handle by its board, and so that a later call can
    // release it.
    mrt::ListAdd(PlatformStatics().m_GcBoards, handle);
    NotNull(leaderboard);
    mrt::Array* filter = Impl::Leaderboard::GetUserFilter(leaderboard);
    // A user filter with entries decides the kind of load: the board's range and user scope are
    // then not sent. With two ids and a range of [1,10], the request names just those two players.
    // A null or empty filter asks by range.
    if (filter != nullptr && filter->length > 0)
        GcLeaderboard::Internal_LoadScoresWithUsers(handle, leaderboard->id, static_cast<int32_t>(leaderboard->timeScope),
                                                    filter);
    else
        GcLeaderboard::Internal_LoadScores(handle, leaderboard->id, leaderboard->range.from, leaderboard->range.count,
                                           static_cast<int32_t>(leaderboard->userScope),
                                           static_cast<int32_t>(leaderboard->timeScope));
}

bool GameCenterPlatform::GetLoading(GameCenterPlatform*, mrt::Object* board)
{
    if (!VerifyAuthentication())
        return false;
    mrt::ListObject* boards = PlatformStatics().m_GcBoards;
    // The first handle made for this very board object decides. A board with no handle, because it
    // was never loaded or its answered handle was released, counts as not loading.
    for (int32_t i = 0; i < mrt::ListCount(boards); ++i)
    {
        auto* handle = static_cast<GcLeaderboard*>(mrt::ListGet(boards, i));
        // The cast is unchecked, but the pointer is only compared and not read, so an object of
        // another class simply matches no handle.
        if (GcLeaderboard::Contains(handle, static_cast<Impl::Leaderboard*>(board)))
            return GcLeaderboard::Loading(handle);
    }
    return false;
}

void GameCenterPlatform::ShowAchievementsUI(GameCenterPlatform*)
{
    CallInternal<ORVEX_GC_PLATFORM "Internal_ShowAchievementsUI()">();
}

void GameCenterPlatform::ShowLeaderboardUI(GameCenterPlatform*)
{
    CallInternal<ORVEX_GC_PLATFORM "Internal_ShowLeaderboardUI()">();
}

void GameCenterPlatform::LoadUsers(GameCenterPlatform*, mrt::Array* userIds, Callback* callback)
{
    if (!VerifyAuthentication())
    {
        Callback::Invoke(callback, mrt::ArrayNew(&Impl::UserProfile::kClassDef, 0));
        return;
    }
    PlatformStatics().s_UsersCallback = callback;
    CallInternal<ORVEX_GC_PLATFORM "Internal_LoadUsers(System.String[])">(userIds);
}

Impl::Leaderboard* GameCenterPlatform::CreateLeaderboard(GameCenterPlatform*)
{
    return Impl::Leaderboard::New();
}

Impl::Achievement* GameCenterPlatform::CreateAchievement(GameCenterPlatform*)
{
    return Impl::Achievement::New();
}

void GameCenterPlatform::ResetAllAchievements(Callback* callback)
{
    // Goes to the shell without VerifyAuthentication, so a signed-out player gets whatever the
    // shell answers and no "Must authenticate first" line.
    PlatformStatics().s_ResetAchievements = callback;
    CallInternal<ORVEX_GC_PLATFORM "Internal_ResetAllAchievements()">();
}

void GameCenterPlatform::ShowDefaultAchievementCompletionBanner(bool value)
{
    // Passed as one byte, the size of System.Boolean in the signature.
    CallInternal<ORVEX_GC_PLATFORM "Internal_ShowDefaultAchievementBanner(System.Boolean)">(
        static_cast<uint8_t>(value ? 1 : 0));
}

void GameCenterPlatform::ShowLeaderboardUI(mrt::String* leaderboardID, TimeScope timeScope)
{
    CallInternal<ORVEX_GC_PLATFORM "Internal_ShowSpecificLeaderboardUI(System.String,System.Int32)">(
        leaderboardID, static_cast<int32_t>(timeScope));
}

// ---- the shell's answers

void GameCenterPlatform::AuthenticateCallbackWrapper(int32_t result)
{
    // With no callback stored the local user is not filled in here either; get_localUser does that
    // on its next read.
    if (PlatformStatics().s_AuthenticateCallback == nullptr)
        return;
    // Comes before the callback, so a script that reads the local user in its handler sees the
    // signed-in player.
    PopulateLocalUser();
    Callback::Invoke(PlatformStatics().s_AuthenticateCallback, result == 1);
}

void GameCenterPlatform::ClearFriends(int32_t size)
{
    // First step of the shell's answer to a friends request: the size, then a SetFriends call per
    // record, then images, then the trigger that runs the callback.
    ClearTo(PlatformStatics().s_friends, size, &Impl::UserProfile::kClassDef);
}

// Takes one record and its place in the list, despite the plural name.
void GameCenterPlatform::SetFriends(GcUserProfileData data, int32_t number)
{
    data.AddToArray(PlatformStatics().s_friends, number);
}

void GameCenterPlatform::SetFriendImage(Texture2D* texture, int32_t number)
{
    SafeSetUserImage(PlatformStatics().s_friends, texture, number);
}

void GameCenterPlatform::TriggerFriendsCallbackWrapper(int32_t result)
{
    // The user gets the static array itself and not a copy, so a later friends answer of the same
    // size changes the entries it already holds. This happens before the callback and whatever the
    // result is.
    if (PlatformStatics().s_friends != nullptr)
        Impl::LocalUser::SetFriends(LocalUserMade(), PlatformStatics().s_friends);
    // The slot is not emptied after the call, so another trigger would run the same callback
    // again. The other answers behave alike.
    if (PlatformStatics().s_FriendsCallback != nullptr)
        Callback::Invoke(PlatformStatics().s_FriendsCallback, result == 1);
}

void GameCenterPlatform::ClearUsers(int32_t size)
{
    ClearTo(PlatformStatics().s_users, size, &Impl::UserProfile::kClassDef);
}

void GameCenterPlatform::SetUser(GcUserProfileData data, int32_t number)
{
    data.AddToArray(PlatformStatics().s_users, number);
}

void GameCenterPlatform::SetUserImage(Texture2D* texture, int32_t number)
{
    SafeSetUserImage(PlatformStatics().s_users, texture, number);
}

void GameCenterPlatform::TriggerUsersCallbackWrapper()
{
    // Carries no success flag: the script gets the array as the setters left it, and entries the
    // shell did not set can be null.
    if (PlatformStatics().s_UsersCallback != nullptr)
        Callback::Invoke(PlatformStatics().s_UsersCallback, PlatformStatics().s_users);
}

void GameCenterPlatform::ClearAchievementDescriptions(int32_t size)
{
    ClearTo(PlatformStatics().s_adCache, size, &Impl::AchievementDescription::kClassDef);
}

// Stricter than the friend and user setters: a number out of range raises an exception instead of
// being logged and dropped.
void GameCenterPlatform::SetAchievementDescription(GcAchievementDescriptionData data, int32_t number)
{
    mrt::Array* cache = NotNull(PlatformStatics().s_adCache);
    if (!IsIndexOf(cache, number))
        mrt::RaiseByName("System", "IndexOutOfRangeException", "Array index is out of range.");
    Impl::AchievementDescription* description = data.ToAchievementDescription();
    Elements<Impl::AchievementDescription>(PlatformStatics().s_adCache)[number] = description;
}

void GameCenterPlatform::SetAchievementDescriptionImage(Texture2D* texture, int32_t number)
{
    mrt::Array* cache = PlatformStatics().s_adCache;
    if (!IsIndexOf(cache, number))
    {
        LogLine("Achievement description number out of bounds when setting image");
        return;
    }
    // The texture is stored as it comes, null included, without the blank replacement that user
    // images get. The description must have been set first, as an empty slot raises.
    Impl::AchievementDescription::SetImage(NotNull(Elements<Impl::AchievementDescription>(cache)[number]), texture);
}

void GameCenterPlatform::TriggerAchievementDescriptionCallback()
{
    Callback* callback = PlatformStatics().s_AchievementDescriptionLoaderCallback;
    mrt::Array* cache = PlatformStatics().s_adCache;
    // Without a callback or a cache nothing is sent. An empty cache is logged and still handed
    // over, so the script learns that the load is over.
    if (callback == nullptr || cache == nullptr)
        return;
    if (cache->length == 0)
        LogLine("No achivevement descriptions returned");
    Callback::Invoke(callback, cache);
}

void GameCenterPlatform::AchievementCallbackWrapper(mrt::Array* result)
{
    Callback* callback = PlatformStatics().s_AchievementLoaderCallback;
    // Tested first, so that with nobody waiting the records are not converted and a null result
    // does not raise.
    if (callback == nullptr)
        return;
    if (NotNull(result)->length == 0)
        LogLine("No achivevements returned");
    // Built new for each answer, so the script owns this array, unlike the descriptions and users,
    // where it gets the static cache.
    mrt::Array* achievements = mrt::ArrayNew(&Impl::Achievement::kClassDef, result->length);
    for (uint32_t i = 0; i < result->length; ++i)
    {
        Impl::Achievement* achievement = reinterpret_cast<GcAchievementData*>(mrt::ArrayData(result))[i].ToAchievement();
        Elements<Impl::Achievement>(achievements)[i] = achievement;
    }
    Callback::Invoke(callback, achievements);
}

void GameCenterPlatform::ScoreLoaderCallbackWrapper(mrt::Array* result)
{
    Callback* callback = PlatformStatics().s_ScoreLoaderCallback;
    if (callback == nullptr)
        return;
    // An empty result gives an empty array without a log line, and a null one raises in ScoresOf.
    Callback::Invoke(callback, ScoresOf(result));
}

void GameCenterPlatform::ProgressCallbackWrapper(bool success)
{
    CallIfSet(PlatformStatics().s_ProgressCallback, success);
}

void GameCenterPlatform::ScoreCallbackWrapper(bool success)
{
    CallIfSet(PlatformStatics().s_ScoreCallback, success);
}

void GameCenterPlatform::LeaderboardCallbackWrapper(bool success)
{
    // Only tells the script that the load is over and how it went. The scores themselves reach the
    // board through the GcLeaderboard handle's setters.
    CallIfSet(PlatformStatics().s_LeaderboardCallback, success);
}

void GameCenterPlatform::TriggerResetAchievementCallback(bool result)
{
    CallIfSet(PlatformStatics().s_ResetAchievements, result);
}
#undef ORVEX_GC_PLATFORM
}
}
}
