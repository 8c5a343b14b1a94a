#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/UIKit.h"

// The game-centre stand-in. The framework is absent unless a test installs
// the fake service (FakeGameCenter): then it answers from the data the test
// gave it. Completion handlers run on the service's own thread, one at a
// time, never on the caller's; an error is passed as a pointer (null: none).
namespace orvex::gamekit
{
typedef foundation::Error Error;

// A photo or image: its size in points and its PNG encoding.
struct Image
{
    double width = 0;
    double height = 0;
    std::vector<uint8_t> png;
};
typedef std::shared_ptr<const Image> ImagePtr;
typedef std::function<void(ImagePtr, const Error*)> ImageHandler;
typedef std::function<void(const Error*)> ErrorHandler;

// Loading the framework bundle at run time, and its classes by name.
extern const char* const kGameKitFrameworkPath;  // "/System/Library/Frameworks/GameKit.framework"
bool LoadFrameworkBundle(const std::string& path);
bool ClassExists(const std::string& name);

enum PhotoSize
{
    kPhotoSizeSmall = 0,
    kPhotoSizeNormal = 1,
};

class Player
{
public:
    std::string playerID;
    std::string alias;
    bool isFriend = false;
    void LoadPhoto(PhotoSize size, ImageHandler handler) const;
};
typedef std::shared_ptr<Player> PlayerPtr;

// The player of this device. Its identity is known once authenticated.
class LocalPlayer
{
public:
    static LocalPlayer& Get();
    bool IsAuthenticated() const;
    bool IsUnderage() const;
    // Empty (absent) before authentication.
    std::optional<std::string> GetAlias() const;
    std::optional<std::string> GetPlayerID() const;
    void LoadPhoto(PhotoSize size, ImageHandler handler) const;
    void Authenticate(ErrorHandler handler);
    void LoadFriends(std::function<void(const std::vector<std::string>*, const Error*)> handler);
};

void LoadPlayersForIdentifiers(const std::vector<std::string>& identifiers,
                               std::function<void(const std::vector<PlayerPtr>*, const Error*)> handler);

class Achievement;
typedef std::shared_ptr<Achievement> AchievementPtr;
class Achievement
{
public:
    explicit Achievement(std::string id) : identifier(std::move(id)) {}
    std::string identifier;
    double percentComplete = 0;
    bool completed = false;
    bool hidden = false;
    double lastReportedDate = 0;  // seconds since 1970
    bool showsCompletionBanner = false;
    void Report(ErrorHandler handler);
    static void LoadAchievements(std::function<void(const std::vector<AchievementPtr>*, const Error*)> handler);
    static void ResetAchievements(ErrorHandler handler);
};

class AchievementDescription;
typedef std::shared_ptr<AchievementDescription> AchievementDescriptionPtr;
class AchievementDescription
{
public:
    std::string identifier;
    std::string title;
    std::string achievedDescription;
    std::string unachievedDescription;
    bool hidden = false;
    int maximumPoints = 0;
    void LoadImage(ImageHandler handler) const;
    static void LoadAchievementDescriptions(
        std::function<void(const std::vector<AchievementDescriptionPtr>*, const Error*)> handler);
};

class Score;
typedef std::shared_ptr<Score> ScorePtr;
class Score
{
public:
    explicit Score(std::string cat) : category(std::move(cat)) {}
    std::string category;
    int64_t value = 0;
    double date = 0;  // seconds since 1970
    std::string formattedValue;
    std::string playerID;
    int rank = 0;
    void Report(ErrorHandler handler);
};

enum TimeScope
{
    kTimeScopeToday = 0,
    kTimeScopeWeek = 1,
    kTimeScopeAllTime = 2,
};

// Held by shared pointer: a load keeps its leaderboard until the handler ran.
class Leaderboard : public std::enable_shared_from_this<Leaderboard>
{
public:
    Leaderboard() = default;
    // Scores of these players only.
    explicit Leaderboard(std::vector<std::string> playerIDs) : m_PlayerIDs(std::move(playerIDs)) {}
    std::string category;
    int timeScope = kTimeScopeAllTime;
    int playerScope = 0;
    int rangeLocation = 1;
    int rangeLength = 25;
    bool IsLoading() const;
    // Filled in by a load.
    ScorePtr localPlayerScore;
    uint32_t maxRange = 0;
    std::string title;
    void LoadScores(std::function<void(const std::vector<ScorePtr>*, const Error*)> handler);
    const std::vector<std::string>& GetPlayerIDs() const { return m_PlayerIDs; }

private:
    std::vector<std::string> m_PlayerIDs;
    std::atomic<bool> m_Loading{false};
};

// The framework's screens; finishing calls the delegate (SimulateFinish).
class AchievementViewController : public ui::ViewController
{
public:
    std::function<void(AchievementViewController&)> didFinish;
    void SimulateFinish();
};

class LeaderboardViewController : public ui::ViewController
{
public:
    std::string category;
    int timeScope = kTimeScopeAllTime;
    std::function<void(LeaderboardViewController&)> didFinish;
    void SimulateFinish();
};

// ---- the fake service

struct FakePlayer
{
    std::string playerID;
    std::string alias;
    bool isFriend = false;
    std::vector<uint8_t> photoPng;  // empty: loading the photo fails
    double photoWidth = 0, photoHeight = 0;
};

struct FakeAchievement
{
    std::string identifier;
    double percentComplete = 0;
    bool completed = false;
    bool hidden = false;
    double lastReportedDate = 0;
};

struct FakeDescription
{
    std::string identifier, title, achievedDescription, unachievedDescription;
    bool hidden = false;
    int maximumPoints = 0;
    std::vector<uint8_t> imagePng;  // empty: loading the image fails
};

struct FakeScore
{
    std::string playerID;
    int64_t value = 0;
    double date = 0;
    std::string formattedValue;
    int rank = 0;
};

struct FakeLeaderboardData
{
    std::string title;
    uint32_t maxRange = 0;
    std::vector<FakeScore> scores;
    std::optional<FakeScore> localPlayerScore;
};

// What the service knows and what it was asked. Tests set it up before use
// and read it after WaitUntilIdle; the service thread reads it under the
// lock.
class FakeGameCenter
{
public:
    static FakeGameCenter& Get();
    // Puts the framework in place with empty data, or takes it away again.
    void Install();
    void Uninstall();
    // Waits (bounded) until every queued handler has run; true when idle.
    bool WaitUntilIdle(double timeoutSeconds = 5.0);

    std::mutex mutex;
    bool installed = false;
    std::set<std::string> missingClasses;

    bool authenticationSucceeds = true;
    FakePlayer localPlayer;
    bool underage = false;
    std::vector<std::string> friendIDs;
    std::optional<Error> friendsError;
    std::vector<FakePlayer> players;
    std::optional<Error> playersError;
    std::vector<FakeAchievement> achievements;
    std::optional<Error> achievementsError;
    std::optional<Error> reportError;
    std::optional<Error> resetError;
    std::vector<FakeDescription> descriptions;
    std::optional<Error> descriptionsError;
    std::map<std::string, FakeLeaderboardData> leaderboards;
    std::optional<Error> scoresError;

    // Records.
    bool authenticated = false;
    std::vector<std::pair<std::string, double>> reportedAchievements;
    std::vector<std::pair<std::string, int64_t>> reportedScores;
    int resetCount = 0;
    int photoLoads = 0;
    // The service thread's identity, to tell its calls from the main thread's.
    bool IsServiceThread() const;

    // Runs a handler job on the service thread.
    void Dispatch(std::function<void()> job);
};
}
