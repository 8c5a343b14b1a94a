#include "Platform/Services/GameKit.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "Platform/Services/OperationQueue.h"

namespace orvex::gamekit
{
const char* const kGameKitFrameworkPath = "/System/Library/Frameworks/GameKit.framework";

namespace
{
// One thread runs every completion handler, in order.
foundation::OperationQueue& Service()
{
    static foundation::OperationQueue service;
    return service;
}

Error MakeError(const char* text)
{
    Error error;
    error.code = -1;
    error.localizedDescription = text;
    return error;
}

ImagePtr ImageFromPng(const std::vector<uint8_t>& png, double width, double height)
{
    auto image = std::make_shared<Image>();
    image->png = png;
    image->width = width;
    image->height = height;
    return image;
}

const FakePlayer* FindPlayer(FakeGameCenter& fake, const std::string& playerID)
{
    if (fake.localPlayer.playerID == playerID)
        return &fake.localPlayer;
    for (const FakePlayer& player : fake.players)
        if (player.playerID == playerID)
            return &player;
    return nullptr;
}

// Calls the handler on the service thread with an error or the result.
template<class Result, class Handler>
void Answer(const std::optional<Error>& error, Result result, Handler handler)
{
    if (error)
    {
        Error copy = *error;
        FakeGameCenter::Get().Dispatch([handler, copy] { handler(nullptr, &copy); });
    }
    else
        FakeGameCenter::Get().Dispatch([handler, result] { handler(&result, nullptr); });
}

void LoadPhotoOf(const std::string& playerID, ImageHandler handler)
{
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    ++fake.photoLoads;
    const FakePlayer* player = FindPlayer(fake, playerID);
    if (player == nullptr || player->photoPng.empty())
    {
        const Error error = MakeError("The photo is not available.");
        fake.Dispatch([handler, error] { handler(nullptr, &error); });
        return;
    }
    ImagePtr image = ImageFromPng(player->photoPng, player->photoWidth, player->photoHeight);
    fake.Dispatch([handler, image] { handler(image, nullptr); });
}

double Now()
{
    return static_cast<double>(std::time(nullptr));
}
}

bool LoadFrameworkBundle(const std::string& path)
{
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    return fake.installed && path == kGameKitFrameworkPath;
}

bool ClassExists(const std::string& name)
{
    static const std::set<std::string> kClasses = {
        "GKLeaderboardViewController", "GKScore", "GKAchievement", "GKAchievementDescription",
        "GKLeaderboard", "GKPlayer", "GKAchievementViewController", "GKLocalPlayer"};
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    return fake.installed && kClasses.count(name) != 0 && fake.missingClasses.count(name) == 0;
}

void Player::LoadPhoto(PhotoSize, ImageHandler handler) const
{
    LoadPhotoOf(playerID, std::move(handler));
}

LocalPlayer& LocalPlayer::Get()
{
    static LocalPlayer player;
    return player;
}

bool LocalPlayer::IsAuthenticated() const
{
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    return fake.installed && fake.authenticated;
}

bool LocalPlayer::IsUnderage() const
{
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    return fake.authenticated && fake.underage;
}

std::optional<std::string> LocalPlayer::GetAlias() const
{
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    if (!fake.authenticated)
        return std::nullopt;
    return fake.localPlayer.alias;
}

std::optional<std::string> LocalPlayer::GetPlayerID() const
{
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    if (!fake.authenticated)
        return std::nullopt;
    return fake.localPlayer.playerID;
}

void LocalPlayer::LoadPhoto(PhotoSize, ImageHandler handler) const
{
    std::string playerID;
    {
        FakeGameCenter& fake = FakeGameCenter::Get();
        std::lock_guard<std::mutex> lock(fake.mutex);
        playerID = fake.localPlayer.playerID;
    }
    LoadPhotoOf(playerID, std::move(handler));
}

void LocalPlayer::Authenticate(ErrorHandler handler)
{
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    if (fake.authenticationSucceeds)
    {
        fake.authenticated = true;
        fake.Dispatch([handler] { handler(nullptr); });
    }
    else
    {
        const Error error = MakeError("The user cancelled authentication.");
        fake.Dispatch([handler, error] { handler(&error); });
    }
}

void LocalPlayer::LoadFriends(std::function<void(const std::vector<std::string>*, const Error*)> handler)
{
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    Answer(fake.friendsError, fake.friendIDs, std::move(handler));
}

void LoadPlayersForIdentifiers(const std::vector<std::string>& identifiers,
                               std::function<void(const std::vector<PlayerPtr>*, const Error*)> handler)
{
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    std::vector<PlayerPtr> found;
    for (const std::string& id : identifiers)
        if (const FakePlayer* data = FindPlayer(fake, id))
        {
            auto player = std::make_shared<Player>();
            player->playerID = data->playerID;
            player->alias = data->alias;
            player->isFriend = data->isFriend;
            found.push_back(player);
        }
    Answer(fake.playersError, found, std::move(handler));
}

void Achievement::Report(ErrorHandler handler)
{
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    fake.reportedAchievements.emplace_back(identifier, percentComplete);
    std::optional<Error> error = fake.reportError;
    if (!error)
    {
        FakeAchievement* stored = nullptr;
        for (FakeAchievement& a : fake.achievements)
            if (a.identifier == identifier)
                stored = &a;
        if (stored == nullptr)
        {
            fake.achievements.push_back(FakeAchievement{identifier});
            stored = &fake.achievements.back();
        }
        stored->percentComplete = percentComplete;
        stored->completed = percentComplete >= 100;
        stored->lastReportedDate = Now();
    }
    fake.Dispatch([handler, error] { handler(error ? &*error : nullptr); });
}

void Achievement::LoadAchievements(std::function<void(const std::vector<AchievementPtr>*, const Error*)> handler)
{
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    std::vector<AchievementPtr> loaded;
    for (const FakeAchievement& data : fake.achievements)
    {
        auto achievement = std::make_shared<Achievement>(data.identifier);
        achievement->percentComplete = data.percentComplete;
        achievement->completed = data.completed;
        achievement->hidden = data.hidden;
        achievement->lastReportedDate = data.lastReportedDate;
        loaded.push_back(achievement);
    }
    Answer(fake.achievementsError, loaded, std::move(handler));
}

void Achievement::ResetAchievements(ErrorHandler handler)
{
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    ++fake.resetCount;
    std::optional<Error> error = fake.resetError;
    if (!error)
        fake.achievements.clear();
    fake.Dispatch([handler, error] { handler(error ? &*error : nullptr); });
}

void AchievementDescription::LoadImage(ImageHandler handler) const
{
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    for (const FakeDescription& data : fake.descriptions)
        if (data.identifier == identifier && !data.imagePng.empty())
        {
            ImagePtr image = ImageFromPng(data.imagePng, 0, 0);
            fake.Dispatch([handler, image] { handler(image, nullptr); });
            return;
        }
    const Error error = MakeError("The image is not available.");
    fake.Dispatch([handler, error] { handler(nullptr, &error); });
}

void AchievementDescription::LoadAchievementDescriptions(
    std::function<void(const std::vector<AchievementDescriptionPtr>*, const Error*)> handler)
{
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    std::vector<AchievementDescriptionPtr> loaded;
    for (const FakeDescription& data : fake.descriptions)
    {
        auto description = std::make_shared<AchievementDescription>();
        description->identifier = data.identifier;
        description->title = data.title;
        description->achievedDescription = data.achievedDescription;
        description->unachievedDescription = data.unachievedDescription;
        description->hidden = data.hidden;
        description->maximumPoints = data.maximumPoints;
        loaded.push_back(description);
    }
    Answer(fake.descriptionsError, loaded, std::move(handler));
}

void Score::Report(ErrorHandler handler)
{
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    fake.reportedScores.emplace_back(category, value);
    std::optional<Error> error = fake.reportError;
    fake.Dispatch([handler, error] { handler(error ? &*error : nullptr); });
}

bool Leaderboard::IsLoading() const
{
    return m_Loading.load();
}

void Leaderboard::LoadScores(std::function<void(const std::vector<ScorePtr>*, const Error*)> handler)
{
    FakeGameCenter& fake = FakeGameCenter::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    m_Loading = true;
    std::shared_ptr<Leaderboard> self = shared_from_this();
    if (fake.scoresError)
    {
        const Error error = *fake.scoresError;
        fake.Dispatch([self, handler, error] {
            self->m_Loading = false;
            handler(nullptr, &error);
        });
        return;
    }
    const FakeLeaderboardData data = fake.leaderboards[category];
    auto makeScore = [this](const FakeScore& stored) {
        auto score = std::make_shared<Score>(category);
        score->playerID = stored.playerID;
        score->value = stored.value;
        score->date = stored.date;
        score->formattedValue = stored.formattedValue;
        score->rank = stored.rank;
        return score;
    };
    std::vector<ScorePtr> scores;
    for (size_t i = 0; i < data.scores.size(); ++i)
    {
        const FakeScore& stored = data.scores[i];
        const bool wanted = m_PlayerIDs.empty()
                                ? (static_cast<int>(i) + 1 >= rangeLocation &&
                                   static_cast<int>(i) + 1 < rangeLocation + rangeLength)
                                : std::find(m_PlayerIDs.begin(), m_PlayerIDs.end(), stored.playerID) != m_PlayerIDs.end();
        if (wanted)
            scores.push_back(makeScore(stored));
    }
    ScorePtr local = data.localPlayerScore ? makeScore(*data.localPlayerScore) : nullptr;
    fake.Dispatch([self, handler, scores, local, data] {
        self->title = data.title;
        self->maxRange = data.maxRange;
        self->localPlayerScore = local;
        self->m_Loading = false;
        handler(&scores, nullptr);
    });
}

void AchievementViewController::SimulateFinish()
{
    if (didFinish)
        didFinish(*this);
}

void LeaderboardViewController::SimulateFinish()
{
    if (didFinish)
        didFinish(*this);
}

// ---- the fake service

FakeGameCenter& FakeGameCenter::Get()
{
    static FakeGameCenter fake;
    return fake;
}

void FakeGameCenter::Install()
{
    WaitUntilIdle();
    std::lock_guard<std::mutex> lock(mutex);
    installed = true;
    missingClasses.clear();
    authenticationSucceeds = true;
    localPlayer = FakePlayer();
    underage = false;
    friendIDs.clear();
    friendsError.reset();
    players.clear();
    playersError.reset();
    achievements.clear();
    achievementsError.reset();
    reportError.reset();
    resetError.reset();
    descriptions.clear();
    descriptionsError.reset();
    leaderboards.clear();
    scoresError.reset();
    authenticated = false;
    reportedAchievements.clear();
    reportedScores.clear();
    resetCount = 0;
    photoLoads = 0;
}

void FakeGameCenter::Uninstall()
{
    Install();
    std::lock_guard<std::mutex> lock(mutex);
    installed = false;
}

bool FakeGameCenter::WaitUntilIdle(double timeoutSeconds)
{
    return Service().WaitUntilIdle(timeoutSeconds);
}

bool FakeGameCenter::IsServiceThread() const
{
    return Service().IsCurrentThread();
}

void FakeGameCenter::Dispatch(std::function<void()> job)
{
    Service().AddOperation(std::move(job));
}
}
