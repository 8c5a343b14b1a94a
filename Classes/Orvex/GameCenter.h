#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "Classes/Orvex/GameCenterRecords.h"
#include "Runtime/Mono/ScriptingTypes.h"

class Texture2D;
namespace orvex::gamekit
{
class Leaderboard;
struct Image;
}

// The native layer under the scripting API's social platform for the phone
// (the managed GameCenterPlatform and GcLeaderboard): authentication,
// players and their photos, achievements and their descriptions, scores and
// leaderboards, the framework's screens. The framework is loaded at run time
// and may be absent. Results go back to the managed layer by invoking
// GameCenterPlatform's static methods by name (or a GcLeaderboard's
// methods), always on the main thread, whose statics those are: records at
// once when made there, else (completion handlers run on the service's
// thread) posted to it and delivered by the frame's drain; the final
// notifications through a queue that the player loop drains one entry per
// frame, after the records posted before them.

// ---- records handed to the managed layer, as the native side builds them
// (fields in the managed order; their managed forms are below)

// A texture for the managed layer as a completion handler describes it: none,
// the placeholder (a new 76 x 76 ARGB32 texture) or a photo from the service
// (its PNG bytes). The Texture2D itself, which belongs to the main thread, is
// made there when the answer is delivered (MakeGameCenterTexture).
struct GameCenterImage
{
    enum Kind
    {
        kNone,
        kPlaceholder,
        kPhoto,
    };
    Kind kind = kNone;
    std::shared_ptr<const orvex::gamekit::Image> photo;  // kPhoto only

    static GameCenterImage Placeholder();
    // The placeholder for a null photo.
    static GameCenterImage FromPhoto(std::shared_ptr<const orvex::gamekit::Image> photo);
    explicit operator bool() const { return kind != kNone; }
};

// Main thread: a new Texture2D for the image: the placeholder, or the photo's
// bytes through LoadImage (the texture takes the decoded size), the
// placeholder again when they do not decode. Null for kNone, off the main
// thread and when textures cannot be made.
Texture2D* MakeGameCenterTexture(const GameCenterImage& image);

struct GcUserProfileData
{
    std::string userName;  // the player's alias
    std::string userID;
    int32_t isFriend = 0;
    GameCenterImage image;
};

struct GcAchievementDescriptionData
{
    std::string m_Identifier;
    std::string m_Title;
    GameCenterImage m_Image;  // none when handed over
    std::string m_AchievedDescription;
    std::string m_UnachievedDescription;
    int32_t m_Hidden = 0;
    int32_t m_Points = 0;
};

struct GcAchievementData
{
    std::string m_Identifier;
    double m_PercentCompleted = 0;
    int32_t m_Completed = 0;
    int32_t m_Hidden = 0;
    int32_t m_LastReportedDate = 0;  // seconds since 1970, truncated
};

struct GcScoreData
{
    std::string m_Category;
    int32_t m_ValueLow = 0;   // low half of the 64-bit value
    int32_t m_ValueHigh = 0;  // high half
    int32_t m_Date = 0;       // seconds since 1970, truncated
    std::string m_FormattedValue;
    std::string m_PlayerID;
    int32_t m_Rank = 0;
};

// The object of a managed call: a record, a texture, a record array, a boxed
// unsigned number or a managed string. It becomes its managed form on the
// main thread, when the call is delivered.
typedef std::variant<std::monostate, GcUserProfileData, GcAchievementDescriptionData, GameCenterImage,
                     std::vector<GcAchievementData>, std::vector<GcScoreData>, GcScoreData, uint32_t, std::string>
    GameCenterObject;

// ---- the managed side

// The namespace of the managed classes: GameCenterPlatform, whose static
// methods are invoked by name, GcLeaderboard, whose methods are invoked on
// one of its objects, and the value types of the records (boxed when one is
// handed over, in place in a record array). A texture reaches it as the
// wrapper (OrvexEngine.Texture2D) of a Texture2D made on delivery.
extern const char* const kGameCenterNamespace;

// The queue's value for "no argument".
constexpr int32_t kGameCenterNoArgument = -1000;

// Invokes GameCenterPlatform's static method of that name (nothing while the
// managed layer has no such method). On the main thread: at once, after the
// answers posted before it. On another thread: posted for the main thread,
// the object kept in its native form until then.
void InvokeGameCenterCallback(const char* name);
void InvokeGameCenterCallback(const char* name, int32_t value);
void InvokeGameCenterCallback(const char* name, GameCenterObject object);
void InvokeGameCenterCallback(const char* name, GameCenterObject object, int32_t index);
// Appends {name, value} to the callback queue under its mutex; any thread.
// The name must be static text.
void QueueGameCenterCallback(const char* name, int32_t value = kGameCenterNoArgument);
// Once per frame at the end of the player loop: under the queue's mutex,
// removes the front entry, delivers every posted answer, then the entry
// (without argument for kGameCenterNoArgument). At most one entry per frame. The game centre installs it as the
// player loop's drain (SetGameCenterCallbackDrain) when its state is created.
void DrainGameCenterCallback();
size_t GetQueuedGameCenterCallbackCount();
// Main thread (nothing elsewhere): delivers the answers posted so far, in the
// order posted (also the drain's first step).
void DeliverPostedGameCenterAnswers();
size_t GetPostedGameCenterAnswerCount();

// ---- the entry points behind the managed methods

namespace GameCenterPlatformNative
{
void Internal_Authenticate();
bool Internal_Authenticated();
std::string Internal_UserName();
std::string Internal_UserID();
bool Internal_Underage();
// Main thread: the local user's image, made into a texture on first use.
Texture2D* Internal_UserImage();
void Internal_LoadFriends();
void Internal_LoadUsers(const std::vector<std::string>& userIDs);
void Internal_LoadAchievementDescriptions();
void Internal_LoadAchievements();
void Internal_ReportProgress(const std::string& identifier, double progress);
void Internal_ResetAllAchievements();
void Internal_ShowDefaultAchievementBanner(bool value);
void Internal_ReportScore(int64_t score, const std::string& category);
void Internal_LoadScores(const std::string& category);
void Internal_ShowAchievementsUI();
void Internal_ShowLeaderboardUI();
void Internal_ShowSpecificLeaderboardUI(const std::string& category, int timeScope);

// Whether the framework is there (the local-player class exists and the
// system is 4.1 or later); decided once, at the first entry-point call.
bool IsAvailable();
// Forgets the platform state, the report cache and the screens (tests).
void ResetForTests();
}

// The native side of one managed GcLeaderboard: the framework leaderboard
// and the managed object the loaded scores go to. Lives from the managed
// object's load call to its Dispose.
class NativeLeaderboard
{
public:
    static NativeLeaderboard* Internal_LoadScores(ScriptingObjectPtr gcLeaderboard, const std::string& category,
                                                  int from, int count, int playerScope, int timeScope);
    static NativeLeaderboard* Internal_LoadScoresWithUsers(ScriptingObjectPtr gcLeaderboard,
                                                           const std::string& category, int timeScope,
                                                           const std::vector<std::string>& userIDs);
    bool Loading() const;
    // Releases the framework leaderboard and frees this object.
    void Dispose();

    const std::shared_ptr<orvex::gamekit::Leaderboard>& GetLeaderboard() const { return m_Leaderboard; }
    // The managed leaderboard this native one loads for; null once the
    // collector took it.
    ScriptingObjectPtr GetGcLeaderboard() const;

private:
    NativeLeaderboard(ScriptingObjectPtr gcLeaderboard, std::shared_ptr<orvex::gamekit::Leaderboard> leaderboard);
    ~NativeLeaderboard();

    std::shared_ptr<orvex::gamekit::Leaderboard> m_Leaderboard;
    // Weak: this record lives in engine memory, which the collector does not
    // scan, and a strong handle would keep the managed leaderboard, whose
    // finaliser disposes of this record, alive for ever.
    ScriptingGCHandle m_GcLeaderboard;
};
