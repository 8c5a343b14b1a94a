/*
 * Links the managed social layer to GameKit: entry points start requests with the service, and
 * completion handlers turn its objects into plain records that go back to managed methods by name.
 * Data calls run at once on the main thread; from another thread they are posted and wait for it.
 * Queued notifications wait in a separate queue, which the player loop drains one at a time after
 * the posted answers, so data posted before a notification also arrives before it. The managed
 * forms of records are made at delivery, on the main thread. The entry points create the shared
 * state on first use and install the drain with it.
 */
#include "Classes/Orvex/GameCenter.h"

#include <atomic>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/GameKit.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Mono/ScriptingThreads.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"

namespace gk = orvex::gamekit;

// ---- textures

namespace
{
// Side in pixels. At 4 bytes a pixel the placeholder takes 76 * 76 * 4 = 23,104 bytes of pixel
// data, spent for each image that is missing or does not decode.
constexpr int kPlaceholderSide = 76;
// The load mode of a texture made by engine code.
constexpr int kTextureLoadMode = 4;

// Gives the texture the placeholder's empty pixels and uploads them.
bool MakePlaceholder(Texture2D& texture)
{
    // On false nothing has been uploaded and the texture still exists; MakeGameCenterTexture, the
    // caller, destroys it.
    if (!texture.InitTexture(kPlaceholderSide, kPlaceholderSide, kTexFormatARGB32, 0, 1, 0))
        return false;
    texture.OnAfterLoad(kTextureLoadMode);
    return true;
}
}

GameCenterImage GameCenterImage::Placeholder()
{
    GameCenterImage image;
    image.kind = kPlaceholder;
    return image;
}

// A null photo becomes the placeholder. An image that leaves here with kind kPhoto therefore holds
// a photo, and MakeGameCenterTexture relies on that when it reads the bytes without a null test.
GameCenterImage GameCenterImage::FromPhoto(std::shared_ptr<const gk::Image> photo)
{
    if (photo == nullptr)
        return Placeholder();
    GameCenterImage image;
    image.kind = kPhoto;
    image.photo = std::move(photo);
    return image;
}

// Answers null for an empty image, off the main thread and when no texture can be made, so callers
// have to handle null. A photo without bytes, or with bytes that LoadImage rejects, falls back to
// the placeholder on the same texture. Only if that fails too is the texture destroyed, since
// nobody else knows of it yet.
Texture2D* MakeGameCenterTexture(const GameCenterImage& image)
{
    if (!image || !Thread::CurrentThreadIsMainThread())
        return nullptr;
    Texture2D* texture = CreateTexture2DFromCode(kTextureLoadMode, kMemTexture);
    if (texture == nullptr)
        return nullptr;
    // LoadImage gives the texture the decoded size: the size the service
    // reports is not allocated first.
    const bool loaded = image.kind == GameCenterImage::kPhoto && !image.photo->png.empty() &&
                        LoadImage(*texture, image.photo->png.data(), image.photo->png.size());
    if (!loaded && !MakePlaceholder(*texture))
    {
        DestroySingleObject(texture);
        return nullptr;
    }
    return texture;
}

// ---- invoking the managed layer

const char* const kGameCenterNamespace = "OrvexEngine.SocialPlatforms.GameCenter";

namespace
{
// The argument forms of the managed methods: none, one number, one object,
// or an object and an index.
struct GameCenterCallbackArgument
{
    enum Kind
    {
        kNone,
        kInt,
        kObject,
        kObjectAndInt,
    };
    // Tells InvokeWithArgument which of the two fields below to read: value for kInt and
    // kObjectAndInt, object for kObject and kObjectAndInt. A field the kind does not cover is
    // ignored without notice, so kind and fields have to be set together.
    Kind kind = kNone;
    int32_t value = 0;
    GameCenterObject object;
};

// The social platform's managed classes, from the script manager's record.
typedef ScriptingClassPtr WellKnownScriptingClasses::*GameCenterClassSlot;
// The slot is a pointer to a member, so callers can name a class before they have the record. The
// record is fetched again on each call, and the answer is null as long as there is none.
ScriptingClassPtr GameCenterClass(GameCenterClassSlot slot)
{
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    return known != nullptr ? known->*slot : nullptr;
}

ScriptingStringPtr ManagedString(const std::string& text)
{
    // The length goes along with the characters, so text with a zero byte inside is not cut off
    // there.
    return ScriptingStringNewLength(text.data(), text.size());
}

// The managed texture of an image: the wrapper of a texture made for it.
ScriptingObjectPtr ManagedTexture(const GameCenterImage& image)
{
    // MakeGameCenterTexture gives a texture on the main thread only. That holds because conversion
    // is left to the moment of delivery; converting in a completion handler on another thread
    // would lose the image.
    return image ? GetScriptingWrapper(MakeGameCenterTexture(image)) : nullptr;
}

// The records' managed forms, with managed strings and the managed texture.
ManagedGcAchievementData ToManaged(const GcAchievementData& record)
{
    ManagedGcAchievementData managed;
    managed.m_Identifier = ManagedString(record.m_Identifier);
    managed.m_PercentCompleted = record.m_PercentCompleted;
    managed.m_Completed = record.m_Completed;
    managed.m_Hidden = record.m_Hidden;
    managed.m_LastReportedDate = record.m_LastReportedDate;
    return managed;
}

ManagedGcScoreData ToManaged(const GcScoreData& record)
{
    ManagedGcScoreData managed;
    managed.m_Category = ManagedString(record.m_Category);
    managed.m_ValueLow = record.m_ValueLow;
    managed.m_ValueHigh = record.m_ValueHigh;
    managed.m_Date = record.m_Date;
    managed.m_FormattedValue = ManagedString(record.m_FormattedValue);
    managed.m_PlayerID = ManagedString(record.m_PlayerID);
    managed.m_Rank = record.m_Rank;
    return managed;
}

ManagedGcUserProfileData ToManaged(const GcUserProfileData& record)
{
    ManagedGcUserProfileData managed;
    managed.userName = ManagedString(record.userName);
    managed.userID = ManagedString(record.userID);
    managed.isFriend = record.isFriend;
    // The image may be empty. Where photos are supported ProcessUsers sends the record without
    // one, this field is then null, and the photo follows later through SetFriendImage or
    // SetUserImage.
    managed.image = ManagedTexture(record.image);
    return managed;
}

ManagedGcAchievementDescriptionData ToManaged(const GcAchievementDescriptionData& record)
{
    ManagedGcAchievementDescriptionData managed;
    managed.m_Identifier = ManagedString(record.m_Identifier);
    managed.m_Title = ManagedString(record.m_Title);
    managed.m_Image = ManagedTexture(record.m_Image);
    managed.m_AchievedDescription = ManagedString(record.m_AchievedDescription);
    managed.m_UnachievedDescription = ManagedString(record.m_UnachievedDescription);
    managed.m_Hidden = record.m_Hidden;
    managed.m_Points = record.m_Points;
    return managed;
}

// Passes the struct's raw bytes as the value type's data. The order, types and padding of the
// Managed struct's fields therefore have to match the managed class behind the slot; a field added
// on one side alone would shift those after it.
template<class Managed>
ScriptingObjectPtr Box(GameCenterClassSlot klass, const Managed& fields)
{
    return ScriptingObjectNewWithData(GameCenterClass(klass), &fields, sizeof(fields));
}

// A record array: the records' value type stored in place.
template<class Record>
ScriptingArrayPtr ManagedArray(GameCenterClassSlot klass, const std::vector<Record>& records)
{
    // The element type is whatever the ToManaged overload for this record returns, so the stride
    // given to ScriptingArrayNew and the writes in the loop cannot drift apart. No records means a
    // request for an array of length 0, not a null argument.
    typedef decltype(ToManaged(std::declval<const Record&>())) Managed;
    ScriptingArrayPtr array = ScriptingArrayNew(GameCenterClass(klass), sizeof(Managed), records.size());
    for (size_t i = 0; i < records.size(); ++i)
        if (Managed* element = ScriptingArrayElement<Managed>(array, i))
            *element = ToManaged(records[i]);
    return array;
}

// The managed form of a call's object, made on the calling thread.
ScriptingObjectPtr ToManagedObject(const GameCenterObject& object)
{
    // std::visit needs a matching call for each alternative of GameCenterObject, so a type added
    // to that variant also has to get an operator() here. The empty alternative becomes a null
    // object. The uint32_t form boxes a plain number for methods called with an object argument,
    // such as SetMaxRange.
    struct Converter
    {
        ScriptingObjectPtr operator()(std::monostate) const { return nullptr; }
        ScriptingObjectPtr operator()(const GcUserProfileData& user) const
        {
            return Box(&WellKnownScriptingClasses::gcUserProfileData, ToManaged(user));
        }
        ScriptingObjectPtr operator()(const GcAchievementDescriptionData& description) const
        {
            return Box(&WellKnownScriptingClasses::gcAchievementDescriptionData, ToManaged(description));
        }
        ScriptingObjectPtr operator()(const GameCenterImage& image) const { return ManagedTexture(image); }
        ScriptingObjectPtr operator()(const std::vector<GcAchievementData>& records) const
        {
            return ManagedArray(&WellKnownScriptingClasses::gcAchievementData, records);
        }
        ScriptingObjectPtr operator()(const std::vector<GcScoreData>& records) const
        {
            return ManagedArray(&WellKnownScriptingClasses::gcScoreData, records);
        }
        ScriptingObjectPtr operator()(const GcScoreData& score) const { return Box(&WellKnownScriptingClasses::gcScoreData, ToManaged(score)); }
        ScriptingObjectPtr operator()(uint32_t value) const
        {
            return ScriptingObjectNewWithData(GetCommonScriptingClasses().uInt32, &value, sizeof(value));
        }
        ScriptingObjectPtr operator()(const std::string& text) const { return ManagedString(text); }
    };
    return std::visit(Converter(), object);
}

// Calls the method, when there is one, with the argument in its managed form.
void InvokeWithArgument(ScriptingInvocation& invocation, const GameCenterCallbackArgument& argument)
{
    // Tested before the argument is converted, so that no string, array or texture is made for a
    // call that will not take place.
    if (invocation.GetMethod() == nullptr)
        return;
    // A record or number reaches a value-type parameter by the address of
    // its data, as the managed runtime passes values; the box stays on this
    // frame (and so reachable) until the call returns.
    ScriptingObjectPtr managed = nullptr;
    auto addObject = [&] {
        managed = ToManagedObject(argument.object);
        // The null test comes first because a null object has no class to ask. Null, from an empty
        // variant or an empty image, is passed as an ordinary object argument; strings, arrays and
        // textures also take that way, while boxed records and numbers are unboxed.
        if (managed != nullptr && ScriptingClassIsValueType(ScriptingObjectGetClass(managed)))
            invocation.AddStructData(mrt::Unbox(managed));
        else
            invocation.AddObject(managed);
    };
    switch (argument.kind)
    {
    case GameCenterCallbackArgument::kNone: break;
    case GameCenterCallbackArgument::kInt: invocation.AddInt(argument.value); break;
    case GameCenterCallbackArgument::kObject: addObject(); break;
    // Arguments are added in the order of the managed parameters: the record or image first, then
    // its index.
    case GameCenterCallbackArgument::kObjectAndInt:
        addObject();
        invocation.AddInt(argument.value);
        break;
    }
    invocation.Invoke();
}

// An answer made off the main thread, waiting for it: the method's name
// (static text), its argument, and the GcLeaderboard it goes to (a strong
// handle; 0 for GameCenterPlatform's static methods).
struct PostedAnswer
{
    // The struct does not free its handle itself. Whoever takes an entry off the post has to give
    // the handle back exactly once, as Deliver and ResetForTests do; a copied entry would lead to
    // a second release of the same handle.
    const char* name;
    GameCenterCallbackArgument argument;
    ScriptingGCHandle leaderboard;
};
// Lock order: the callback queue's mutex (below), then this one; nothing is
// invoked while this one is held.
struct AnswerPost
{
    std::mutex mutex;
    std::deque<PostedAnswer> entries;
};
AnswerPost& Posted()
{
    static AnswerPost post;
    return post;
}
// Only forces the post to be constructed while the program loads, instead of at the first answer,
// which may come on a thread of the service.
[[maybe_unused]] AnswerPost& g_PostedAtLoad = Posted();
// Main thread only: set while a batch is delivered, so that an answer the
// main thread gives from inside one does not deliver later answers before
// the rest of the batch.
bool g_DeliveringPosted = false;

// Runs one posted answer and uses up its handle. The handle is freed before the call and set to 0,
// while the local pointer keeps the leaderboard in use until the method returns. If the handle has
// no target any more, the answer is dropped without a call.
void Deliver(PostedAnswer& answer)
{
    if (answer.leaderboard == 0)
    {
        ScriptingInvocation invocation(GameCenterClass(&WellKnownScriptingClasses::gameCenterPlatform), answer.name);
        InvokeWithArgument(invocation, answer.argument);
        return;
    }
    ScriptingObjectPtr leaderboard = ScriptingGCHandleGetTarget(answer.leaderboard);
    ScriptingGCHandleFree(answer.leaderboard);
    answer.leaderboard = 0;
    if (leaderboard == nullptr)
        return;
    ScriptingInvocation invocation(leaderboard, answer.name);
    InvokeWithArgument(invocation, answer.argument);
}

// Stores the argument in native form, because its managed form is made on the main thread at
// delivery. The strong handle keeps the leaderboard alive until then. It is taken before the
// post's mutex is locked, so no runtime call happens under that lock.
void Post(const char* name, GameCenterCallbackArgument argument, ScriptingObjectPtr leaderboard)
{
    PostedAnswer answer{name, std::move(argument), 0};
    if (leaderboard != nullptr)
    {
        // The handle table is the runtime's: taken attached.
        ScopedThreadAttach attach;
        answer.leaderboard = ScriptingGCHandleNew(leaderboard);
    }
    AnswerPost& post = Posted();
    std::lock_guard<std::mutex> lock(post.mutex);
    post.entries.push_back(std::move(answer));
}

// The managed layer's statics belong to the main thread: an answer from
// another thread (a completion handler on the service's thread) is posted
// for it; one on it goes after those posted before it.
void Answer(const char* name, GameCenterCallbackArgument argument, ScriptingObjectPtr leaderboard)
{
    if (!Thread::CurrentThreadIsMainThread())
    {
        Post(name, std::move(argument), leaderboard);
        return;
    }
    // While a batch is being delivered this returns at once. An answer given from inside a
    // delivered callback thus runs immediately, ahead of the rest of that batch.
    DeliverPostedGameCenterAnswers();
    PostedAnswer answer{name, std::move(argument), 0};
    if (leaderboard == nullptr)
    {
        Deliver(answer);
        return;
    }
    // The call is made right here, so the leaderboard needs no handle as it does in Post.
    ScriptingInvocation invocation(leaderboard, name);
    InvokeWithArgument(invocation, answer.argument);
}

void Invoke(const char* name, GameCenterCallbackArgument argument)
{
    Answer(name, std::move(argument), nullptr);
}

GameCenterCallbackArgument ObjectArgument(GameCenterObject object)
{
    GameCenterCallbackArgument argument;
    argument.kind = GameCenterCallbackArgument::kObject;
    argument.object = std::move(object);
    return argument;
}

// A method of the GcLeaderboard object (its class or a base has it).
void InvokeLeaderboard(ScriptingObjectPtr leaderboard, const char* name, GameCenterObject object)
{
    Answer(name, ObjectArgument(std::move(object)), leaderboard);
}

// The callback queue, created when the program is loaded.
struct QueuedCallback
{
    // Only the pointer is kept, so the text has to outlive the entry. The callers here pass string
    // literals.
    const char* name;
    int32_t value;
};
struct CallbackQueue
{
    // Recursive because DrainGameCenterCallback holds it while the managed callback runs, and that
    // callback may call an entry point that queues another notification on the same thread. A
    // plain mutex would block there for good.
    RecursiveMutex mutex;
    std::deque<QueuedCallback> entries;
};
CallbackQueue& Queue()
{
    static CallbackQueue queue;
    return queue;
}
[[maybe_unused]] CallbackQueue& g_QueueAtLoad = Queue();
}

void InvokeGameCenterCallback(const char* name)
{
    Invoke(name, GameCenterCallbackArgument());
}

void InvokeGameCenterCallback(const char* name, int32_t value)
{
    GameCenterCallbackArgument argument;
    argument.kind = GameCenterCallbackArgument::kInt;
    argument.value = value;
    Invoke(name, std::move(argument));
}

void InvokeGameCenterCallback(const char* name, GameCenterObject object)
{
    Invoke(name, ObjectArgument(std::move(object)));
}

void InvokeGameCenterCallback(const char* name, GameCenterObject object, int32_t index)
{
    // ObjectArgument sets the kind to kObject. It has to be changed to kObjectAndInt below, or the
    // switch in InvokeWithArgument would drop the index.
    GameCenterCallbackArgument argument = ObjectArgument(std::move(object));
    argument.kind = GameCenterCallbackArgument::kObjectAndInt;
    argument.value = index;
    Invoke(name, std::move(argument));
}

// Unlike InvokeGameCenterCallback this delays the call even on the main thread: the managed method
// runs in a later drain. The value kGameCenterNoArgument is reserved, since the drain takes it to
// mean a call without an argument.
void QueueGameCenterCallback(const char* name, int32_t value)
{
    CallbackQueue& queue = Queue();
    MutexLock lock(queue.mutex);
    queue.entries.push_back(QueuedCallback{name, value});
}

// Takes off at most one notification per call, the oldest first, so three queued entries need
// three drains. Posted answers go out on each call, even with no notification waiting. The queue's
// mutex stays locked during the callback, and other threads that queue something wait until it
// returns.
void DrainGameCenterCallback()
{
    CallbackQueue& queue = Queue();
    MutexLock lock(queue.mutex);
    if (queue.entries.empty())
    {
        DeliverPostedGameCenterAnswers();
        return;
    }
    // Taken off first, so that a callback that drains again cannot deliver it twice.
    const QueuedCallback entry = queue.entries.front();
    queue.entries.pop_front();
    // A handler posts its answers before it queues its notification: all of
    // them are posted by now, and go first.
    DeliverPostedGameCenterAnswers();
    // The value decides the form of the call. An entry queued with 0 still reaches the
    // one-argument method, as with AuthenticateCallbackWrapper after a failed login.
    if (entry.value == kGameCenterNoArgument)
        InvokeGameCenterCallback(entry.name);
    else
        InvokeGameCenterCallback(entry.name, entry.value);
}

// Does nothing off the main thread or from inside a delivery already under way. Otherwise it
// repeats until the post is empty, so answers that handlers add during a batch go out in the next
// round of the same call, in the order they were posted.
void DeliverPostedGameCenterAnswers()
{
    if (g_DeliveringPosted || !Thread::CurrentThreadIsMainThread())
        return;
    g_DeliveringPosted = true;
    AnswerPost& post = Posted();
    for (;;)
    {
        std::deque<PostedAnswer> batch;
        {
            // The whole post is swapped out under a short lock and delivered after it is released.
            // Handlers can go on posting meanwhile, and a managed callback that posts or counts
            // answers does not meet a locked mutex.
            std::lock_guard<std::mutex> lock(post.mutex);
            batch.swap(post.entries);
        }
        if (batch.empty())
            break;
        for (PostedAnswer& answer : batch)
            Deliver(answer);
    }
    g_DeliveringPosted = false;
}

size_t GetPostedGameCenterAnswerCount()
{
    AnswerPost& post = Posted();
    std::lock_guard<std::mutex> lock(post.mutex);
    return post.entries.size();
}

size_t GetQueuedGameCenterCallbackCount()
{
    CallbackQueue& queue = Queue();
    MutexLock lock(queue.mutex);
    return queue.entries.size();
}

// ---- the platform state

namespace
{
enum GameKitClass
{
    kLeaderboardViewControllerClass,
    kScoreClass,
    kAchievementClass,
    kAchievementDescriptionClass,
    kLeaderboardClass,
    kPlayerClass,
    kAchievementViewControllerClass,
    kLocalPlayerClass,
    kGameKitClassCount
};
// Indexed by GameKitClass, so both lists have to keep the same order: kPlayerClass is 5, and entry
// 5 here is "GKPlayer". HasClass would test the wrong class if only one of them were reordered.
const char* const kGameKitClassNames[kGameKitClassCount] = {
    "GKLeaderboardViewController", "GKScore",  "GKAchievement",       "GKAchievementDescription",
    "GKLeaderboard",               "GKPlayer", "GKAchievementViewController", "GKLocalPlayer"};

struct GameCenterState
{
    // The framework, loaded on the first use of a class.
    bool frameworkLoaded = false;
    bool classes[kGameKitClassCount] = {};
    // Created on the first entry-point call.
    bool created = false;
    // Worked out once by CreatedState and then kept; only ResetForTests clears it.
    bool available = false;
    bool defaultCompletionBanner = false;

    // Written by completion handlers on other threads: the local user's
    // image as the last authentication left it, not yet made into a texture.
    std::mutex mutex;
    GameCenterImage localUserImage;
    // Main thread: the texture made for the local user's image (0: none).
    InstanceID localUserTexture = 0;
    // Guarded by the mutex above. Null means that no achievement list has arrived yet, which
    // differs from an empty cache: with null ReportProgressWithCache returns without a report,
    // with an empty one it sends a first report.
    std::shared_ptr<std::map<std::string, gk::AchievementPtr>> reportCache;
};

GameCenterState& State()
{
    static GameCenterState state;
    return state;
}

// The first call, for whichever class, loads the framework and looks up all the names. The flag
// records the attempt, not its success: after a failed load each class counts as missing and the
// load is not tried again.
bool HasClass(GameKitClass klass)
{
    GameCenterState& state = State();
    if (!state.frameworkLoaded)
    {
        state.frameworkLoaded = true;
        const bool loaded = gk::LoadFrameworkBundle(gk::kGameKitFrameworkPath);
        for (int i = 0; i < kGameKitClassCount; ++i)
            state.classes[i] = loaded && gk::ClassExists(kGameKitClassNames[i]);
    }
    return state.classes[klass];
}

// Each entry point passes through here, directly or by Internal_Authenticated, before it can start
// a request. The platform counts as available when the local player class exists and the system is
// at least 4.1; HasClass loads the framework on the way.
GameCenterState& CreatedState()
{
    GameCenterState& state = State();
    if (!state.created)
    {
        state.created = true;
        state.available = HasClass(kLocalPlayerClass) && orvex::foundation::IsSystemVersionAtLeast("4.1");
        // Every queued notification follows an entry-point call: from now on
        // the player loop delivers them.
        SetGameCenterCallbackDrain(&DrainGameCenterCallback);
    }
    return state;
}

// Decides both on loading photos and, in ReportProgressWithCache, on setting the completion banner
// flag. A change of the version here moves both.
bool HasPhotos()
{
    return orvex::foundation::IsSystemVersionAtLeast("5.0");
}

// Photos and images arrived, each shared by all loads of its kind. Atomic:
// the handlers that count them may run on different threads.
std::atomic<int> g_PhotoCounter{0};
std::atomic<int> g_ImageCounter{0};

GameCenterImage PlaceholderImage()
{
    return GameCenterImage::Placeholder();
}

GameCenterImage TextureFromImage(const gk::ImagePtr& image)
{
    return GameCenterImage::FromPhoto(image);
}

// A date the way the platform prints one.
std::string FormatDate(double secondsSince1970)
{
    // Drops the fraction of a second and prints in UTC, which the fixed +0000 states: 86400.9
    // gives "1970-01-02 00:00:00 +0000". That is 25 characters, well within the buffer. gmtime_r
    // writes to the caller's struct, so handlers on several threads do not share a result.
    const std::time_t time = static_cast<std::time_t>(secondsSince1970);
    std::tm parts;
    gmtime_r(&time, &parts);
    char text[40];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

// ---- players

void TriggerCallback(bool friends)
{
    if (friends)
        QueueGameCenterCallback("TriggerFriendsCallbackWrapper", 1);
    else
        QueueGameCenterCallback("TriggerUsersCallbackWrapper");
}

// Sends the players to the managed layer in steps: first the count, then one record per index,
// then the photos as they arrive, and last the trigger that ends the load. Friends and other users
// take the same path with different method names, chosen by the flag.
void ProcessUsers(const std::vector<gk::PlayerPtr>& players, bool friends)
{
    const int count = static_cast<int>(players.size());
    // The count goes ahead of the records because the calls that follow refer to players by index,
    // from 0 to count - 1.
    InvokeGameCenterCallback(friends ? "ClearFriends" : "ClearUsers", count);
    const bool photos = HasPhotos();
    for (int i = 0; i < count; ++i)
    {
        const gk::Player& player = *players[static_cast<size_t>(i)];
        GcUserProfileData record;
        record.userName = player.alias;
        record.userID = player.playerID;
        record.isFriend = player.isFriend ? 1 : 0;
        if (!photos)
            record.image = PlaceholderImage();
        InvokeGameCenterCallback(friends ? "SetFriends" : "SetUser", std::move(record), i);
        if (!photos)
            continue;
        player.LoadPhoto(gk::kPhotoSizeSmall, [friends, i, count](gk::ImagePtr photo, const gk::Error* error) {
            InvokeGameCenterCallback(friends ? "SetFriendImage" : "SetUserImage",
                                     error != nullptr ? PlaceholderImage() : TextureFromImage(photo), i);
            // Counts failed photos too, or one missing photo would keep the load from ending. For
            // a single load of three players, the third arrival brings the counter to 3, resets it
            // to 0 and queues the trigger. The image is sent before the counter is raised, so by
            // then each of the three has been handed over.
            if (++g_PhotoCounter == count)
            {
                g_PhotoCounter = 0;
                TriggerCallback(friends);
            }
        });
    }
    // With no players or no photo support no photo handler runs, so the trigger has to be queued
    // here. With photos the last handler does it, and queuing it here as well would end the load
    // twice.
    if (count == 0 || !photos)
        TriggerCallback(friends);
}

void LoadUsers(const std::vector<std::string>* identifiers, bool friends)
{
    // A null list, an empty list and a missing player class all go straight to the trigger, so the
    // requester still hears that the load has ended. The null test matters because LoadFriends
    // passes on what the service gave it without looking at the error.
    if (identifiers == nullptr || identifiers->empty() || !HasClass(kPlayerClass))
    {
        TriggerCallback(friends);
        return;
    }
    gk::LoadPlayersForIdentifiers(*identifiers, [friends](const std::vector<gk::PlayerPtr>* players,
                                                          const gk::Error* error) {
        if (error != nullptr || players == nullptr)
            TriggerCallback(friends);
        else
            ProcessUsers(*players, friends);
    });
}

void LoadFriends()
{
    gk::LocalPlayer::Get().LoadFriends([](const std::vector<std::string>* identifiers, const gk::Error*) {
        LoadUsers(identifiers, true);
    });
}

// ---- achievements

GcAchievementData ToRecord(const gk::Achievement& achievement)
{
    GcAchievementData record;
    record.m_Identifier = achievement.identifier;
    record.m_PercentCompleted = achievement.percentComplete;
    record.m_Completed = achievement.completed ? 1 : 0;
    record.m_Hidden = achievement.hidden ? 1 : 0;
    record.m_LastReportedDate = static_cast<int32_t>(achievement.lastReportedDate);
    return record;
}

typedef std::map<std::string, gk::AchievementPtr> ReportCache;

// Maps identifiers to the service's own achievement objects, not to copies, so progress set
// through the cache is what the next Report of that object sends. If an identifier occurs twice,
// the later entry replaces the earlier one.
std::shared_ptr<ReportCache> MakeReportCache(const std::vector<gk::AchievementPtr>& achievements, bool log)
{
    auto cache = std::make_shared<ReportCache>();
    for (size_t i = 0; i < achievements.size(); ++i)
    {
        const gk::Achievement& achievement = *achievements[i];
        if (log)
            PrintConsole("Nr %d: %s - %d - %s\n", static_cast<int>(i), achievement.identifier.c_str(),
                         achievement.completed ? 1 : 0, FormatDate(achievement.lastReportedDate).c_str());
        (*cache)[achievement.identifier] = achievements[i];
    }
    return cache;
}

void LoadAchievements()
{
    if (!HasClass(kAchievementClass))
        return;
    gk::Achievement::LoadAchievements([](const std::vector<gk::AchievementPtr>* achievements, const gk::Error* error) {
        if (error != nullptr || achievements == nullptr)
        {
            PrintConsole("Failed to load achievements %s\n", error != nullptr ? error->DescriptionText().c_str() : "");
            // A failure is answered with an empty array, so the managed side gets its callback and
            // an array to walk in this case too.
            InvokeGameCenterCallback("AchievementCallbackWrapper", std::vector<GcAchievementData>());
            return;
        }
        std::vector<GcAchievementData> records;
        records.reserve(achievements->size());
        for (const gk::AchievementPtr& achievement : *achievements)
            records.push_back(ToRecord(*achievement));
        // The cache is built before the lock is taken and stored before the answer goes out. A
        // script that reports progress from its achievement callback therefore finds the cache
        // filled.
        std::shared_ptr<ReportCache> cache = MakeReportCache(*achievements, true);
        {
            GameCenterState& state = State();
            std::lock_guard<std::mutex> lock(state.mutex);
            state.reportCache = cache;
        }
        InvokeGameCenterCallback("AchievementCallbackWrapper", std::move(records));
    });
}

void ReportAchievement(const gk::AchievementPtr& achievement)
{
    achievement->Report([](const gk::Error* error) {
        QueueGameCenterCallback("ProgressCallbackWrapper", error != nullptr ? 0 : 1);
    });
}

// Sends a report only when it raises the known progress. With 40 cached, a report of 60 sets the
// cache to 60 and is sent; another 60 is refused, because 60 is not greater than 60, and the
// script gets 0. Does nothing while there is no cache.
void ReportProgressWithCache(const std::string& identifier, double progress)
{
    GameCenterState& state = State();
    gk::AchievementPtr toReport;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.reportCache == nullptr)
            return;
        ReportCache& cache = *state.reportCache;
        const auto found = cache.find(identifier);
        if (found != cache.end())
        {
            gk::Achievement& cached = *found->second;
            // An achievement at 100 accepts no further progress. The second test is written as a
            // negated "greater", so a NaN is refused as well.
            if (cached.percentComplete >= 100 || !(progress > cached.percentComplete))
            {
                QueueGameCenterCallback("ProgressCallbackWrapper", 0);
                return;
            }
            cached.percentComplete = progress;
            toReport = found->second;
        }
        else
        {
            PrintConsole("Looking for %s, cache count is %zu\n", identifier.c_str(), cache.size());
            auto created = std::make_shared<gk::Achievement>(identifier);
            created->percentComplete = progress;
            // The banner property is set only where the system is recent enough for it; otherwise
            // the achievement keeps its default.
            if (HasPhotos())
                created->showsCompletionBanner = state.defaultCompletionBanner;
            cache[identifier] = created;
            // A first report for an achievement the service has not seen yet
            // is sent too: otherwise no achievement could ever start.
            toReport = created;
        }
    }
    // Runs after the lock is released. The shared pointer keeps the achievement alive even if
    // LoadAchievements replaces the cache in the meantime.
    ReportAchievement(toReport);
}

void ReportProgress(const std::string& identifier, double progress)
{
    if (!HasClass(kAchievementClass))
        return;
    bool hasCache;
    {
        GameCenterState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        hasCache = state.reportCache != nullptr;
    }
    if (hasCache)
        ReportProgressWithCache(identifier, progress);
    gk::Achievement::LoadAchievements([identifier, progress](const std::vector<gk::AchievementPtr>* achievements,
                                                             const gk::Error* error) {
        if (error != nullptr || achievements == nullptr)
            return;
        {
            GameCenterState& state = State();
            std::lock_guard<std::mutex> lock(state.mutex);
            // Another handler may have stored a cache since this request began. That one stays,
            // because it can already hold progress raised by a later report, which this list does
            // not know.
            if (state.reportCache == nullptr)
                state.reportCache = MakeReportCache(*achievements, false);
        }
        ReportProgressWithCache(identifier, progress);
    });
}

void LoadAchievementDescriptions()
{
    if (!HasClass(kAchievementDescriptionClass))
        return;
    gk::AchievementDescription::LoadAchievementDescriptions(
        [](const std::vector<gk::AchievementDescriptionPtr>* descriptions, const gk::Error* error) {
            if (error != nullptr || descriptions == nullptr)
            {
                PrintConsole("Failed to load achievement descriptions %s\n",
                             error != nullptr ? error->DescriptionText().c_str() : "");
                // A failed load is shown as a list of zero descriptions. Both notifications go
                // through the queue, so the clearing call runs in an earlier drain than the
                // trigger.
                QueueGameCenterCallback("ClearAchievementDescriptions", 0);
                QueueGameCenterCallback("TriggerAchievementDescriptionCallback");
                return;
            }
            const int count = static_cast<int>(descriptions->size());
            InvokeGameCenterCallback("ClearAchievementDescriptions", count);
            for (int i = 0; i < count; ++i)
            {
                const gk::AchievementDescription& description = *(*descriptions)[static_cast<size_t>(i)];
                GcAchievementDescriptionData record;
                record.m_Identifier = description.identifier;
                record.m_Title = description.title;
                record.m_AchievedDescription = description.achievedDescription;
                record.m_UnachievedDescription = description.unachievedDescription;
                record.m_Hidden = description.hidden ? 1 : 0;
                record.m_Points = description.maximumPoints;
                InvokeGameCenterCallback("SetAchievementDescription", std::move(record), i);
                description.LoadImage([i, count](gk::ImagePtr image, const gk::Error* imageError) {
                    // Counted before the error is looked at, so a failed image still moves the
                    // load towards its end. Unlike player photos, a failed image here sends no
                    // placeholder: the description just keeps no image.
                    const int arrived = ++g_ImageCounter;
                    if (imageError == nullptr)
                        InvokeGameCenterCallback("SetAchievementDescriptionImage", TextureFromImage(image), i);
                    if (arrived == count)
                    {
                        g_ImageCounter = 0;
                        QueueGameCenterCallback("TriggerAchievementDescriptionCallback");
                    }
                });
            }
            // Without descriptions no image handler runs, so nothing else would end the load.
            if (count == 0)
                QueueGameCenterCallback("TriggerAchievementDescriptionCallback");
        });
}

// ---- scores

GcScoreData ToRecord(const gk::Score& score)
{
    GcScoreData record;
    record.m_Category = score.category;
    // The 64-bit score crosses as two 32-bit halves. For 4294967301, which is 2^32 + 5, the low
    // half is 5 and the high half 1; for -1 both halves are -1. The unsigned casts make the shift
    // bring in zeros and keep the bit pattern, so the two halves can be joined again without loss.
    record.m_ValueLow = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(score.value)));
    record.m_ValueHigh = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(score.value) >> 32));
    record.m_Date = static_cast<int32_t>(score.date);
    record.m_FormattedValue = score.formattedValue;
    record.m_PlayerID = score.playerID;
    record.m_Rank = score.rank;
    return record;
}

// The GcLeaderboard a load reports to, held by a strong handle from the
// request until the load's handler is gone: the handler lives in the
// service's memory, which the collector does not scan. Copies of the handler
// share one hold; it is given back on whichever thread lets the handler go.
class PendingLeaderboard
{
public:
    explicit PendingLeaderboard(ScriptingObjectPtr gcLeaderboard)
        : m_Handle(gcLeaderboard != nullptr ? ScriptingGCHandleNew(gcLeaderboard) : 0)
    {
    }
    // Runs when the last copy of the handler goes, possibly on a thread the runtime does not know,
    // hence the attach. The test for a running runtime has to come before it, since neither
    // attaching nor freeing has a meaning once the runtime is gone.
    ~PendingLeaderboard()
    {
        // A handler the service still held when the runtime went is let go with it.
        if (m_Handle == 0 || !IsScriptingRuntimeRunning())
            return;
        // The handle table is the runtime's: given back attached.
        ScopedThreadAttach attach;
        ScriptingGCHandleFree(m_Handle);
    }
    // A copy would free the same handle twice. Handlers share one object through a shared_ptr
    // instead.
    PendingLeaderboard(const PendingLeaderboard&) = delete;
    PendingLeaderboard& operator=(const PendingLeaderboard&) = delete;
    // Read attached (a thread of the service is attached for the handler's
    // answers, which take handles of their own before the hold is let go).
    ScriptingObjectPtr Get() const { return m_Handle != 0 ? ScriptingGCHandleGetTarget(m_Handle) : nullptr; }

private:
    ScriptingGCHandle m_Handle;
};

// The leaderboard path reports to the GcLeaderboard; the plain path (null)
// to ScoreLoaderCallbackWrapper, in the error case too.
void LoadScores(const std::shared_ptr<gk::Leaderboard>& leaderboard, ScriptingObjectPtr requester,
                bool leaderboardPath)
{
    gk::Leaderboard* board = leaderboard.get();
    auto pending = std::make_shared<PendingLeaderboard>(requester);
    leaderboard->LoadScores([board, pending, leaderboardPath](const std::vector<gk::ScorePtr>* scores,
                                                               const gk::Error* error) {
        std::vector<GcScoreData> records(scores != nullptr ? scores->size() : 0);
        if (error != nullptr || scores == nullptr)
        {
            PrintConsole("Failed to load scores %s\n", error != nullptr ? error->DescriptionText().c_str() : "");
            if (leaderboardPath)
                QueueGameCenterCallback("LeaderboardCallbackWrapper", 0);
        }
        else
        {
            for (size_t i = 0; i < scores->size(); ++i)
            {
                const gk::Score& score = *(*scores)[i];
                PrintConsole("Nr %d: %s - %s - %s\n", static_cast<int>(i), score.playerID.c_str(),
                             score.formattedValue.c_str(), FormatDate(score.date).c_str());
                records[i] = ToRecord(score);
            }
            if (leaderboardPath)
            {
                // The attachment covers the whole block, because the raw managed pointer read
                // below lives on this thread's stack until the last setter has been answered.
                ScopedThreadAttach attach;
                ScriptingObjectPtr gcLeaderboard = pending->Get();
                InvokeLeaderboard(gcLeaderboard, "SetScores", records);
                if (board->localPlayerScore != nullptr)
                    InvokeLeaderboard(gcLeaderboard, "SetLocalScore", ToRecord(*board->localPlayerScore));
                InvokeLeaderboard(gcLeaderboard, "SetMaxRange", static_cast<uint32_t>(board->maxRange));
                InvokeLeaderboard(gcLeaderboard, "SetTitle", board->title);
                // Queued after the setters. The drain delivers posted answers before it runs a
                // notification, so the script sees the scores, range and title in place when this
                // callback arrives.
                QueueGameCenterCallback("LeaderboardCallbackWrapper", 1);
            }
        }
        if (!leaderboardPath)
            InvokeGameCenterCallback("ScoreLoaderCallbackWrapper", std::move(records));
    });
}

// ---- screens: one wrapper of each kind while its screen is shown

struct AchievementWrapper
{
    std::shared_ptr<gk::AchievementViewController> m_AchievementsView;
    void ShowAchievementsUI();
};

struct LeaderboardWrapper
{
    std::shared_ptr<gk::LeaderboardViewController> m_LeaderboardController;
    void ShowLeaderboardUI(const std::string* category, int timeScope);
};

std::unique_ptr<AchievementWrapper> g_AchievementWrapper;
std::unique_ptr<LeaderboardWrapper> g_LeaderboardWrapper;

void AchievementWrapper::ShowAchievementsUI()
{
    m_AchievementsView = std::make_shared<gk::AchievementViewController>();
    // The wrapper lives as long as its screen. Letting go of it here makes the next request start
    // with a new one, and the handler uses the global instead of capturing the wrapper that it
    // ends.
    m_AchievementsView->didFinish = [](gk::AchievementViewController&) {
        g_AchievementWrapper.reset();
        orvex::ui::application::RootViewController()->DismissViewController(true);
    };
    orvex::ui::application::RootViewController()->PresentViewController(m_AchievementsView, true);
}

void LeaderboardWrapper::ShowLeaderboardUI(const std::string* category, int timeScope)
{
    m_LeaderboardController = std::make_shared<gk::LeaderboardViewController>();
    m_LeaderboardController->didFinish = [](gk::LeaderboardViewController&) {
        g_LeaderboardWrapper.reset();
        orvex::ui::application::RootViewController()->DismissViewController(true);
    };
    // Without a category the time scope is not applied either, and the controller keeps its own
    // defaults. Internal_ShowLeaderboardUI takes this way.
    if (category != nullptr)
    {
        m_LeaderboardController->category = *category;
        m_LeaderboardController->timeScope = timeScope;
    }
    orvex::ui::application::RootViewController()->PresentViewController(m_LeaderboardController, true);
}
}

// ---- entry points

namespace GameCenterPlatformNative
{
bool IsAvailable()
{
    return CreatedState().available;
}

// Two cases are answered before the function returns: no service gives 0, a player already signed
// in gives 1. Otherwise the result comes later through the queue, so callers must cope with the
// callback arriving either during the call or after it.
void Internal_Authenticate()
{
    if (!CreatedState().available)
    {
        InvokeGameCenterCallback("AuthenticateCallbackWrapper", 0);
        return;
    }
    gk::LocalPlayer& player = gk::LocalPlayer::Get();
    if (player.IsAuthenticated())
    {
        InvokeGameCenterCallback("AuthenticateCallbackWrapper", 1);
        return;
    }
    player.Authenticate([](const gk::Error* error) {
        gk::LocalPlayer& local = gk::LocalPlayer::Get();
        if (error != nullptr || !local.IsAuthenticated())
        {
            QueueGameCenterCallback("AuthenticateCallbackWrapper", 0);
            return;
        }
        // Shared by the two success paths. The image is stored before the notification is queued,
        // so a script that asks for the user image in its callback finds it waiting.
        auto setImage = [](GameCenterImage image) {
            GameCenterState& state = State();
            std::lock_guard<std::mutex> lock(state.mutex);
            state.localUserImage = std::move(image);
        };
        if (!HasPhotos())
        {
            setImage(PlaceholderImage());
            QueueGameCenterCallback("AuthenticateCallbackWrapper", 1);
            return;
        }
        local.LoadPhoto(gk::kPhotoSizeSmall, [setImage](gk::ImagePtr photo, const gk::Error* photoError) {
            // A photo that cannot be loaded does not spoil the login: the placeholder takes its
            // place and 1 is still reported.
            setImage(photoError != nullptr ? PlaceholderImage() : TextureFromImage(photo));
            QueueGameCenterCallback("AuthenticateCallbackWrapper", 1);
        });
    });
}

bool Internal_Authenticated()
{
    return CreatedState().available && gk::LocalPlayer::Get().IsAuthenticated();
}

std::string Internal_UserName()
{
    if (!CreatedState().available)
        return std::string();
    // A player without an alias gives an empty string, the same answer as an unavailable service.
    return gk::LocalPlayer::Get().GetAlias().value_or(std::string());
}

std::string Internal_UserID()
{
    if (!CreatedState().available)
        return std::string();
    return gk::LocalPlayer::Get().GetPlayerID().value_or(std::string());
}

bool Internal_Underage()
{
    return CreatedState().available && gk::LocalPlayer::Get().IsUnderage();
}

// Turns the image left by the last login into a texture when it is first asked for, since handlers
// off the main thread cannot make one. Later calls return that texture as long as it exists and no
// newer image has come. Without a login, or with neither image nor texture, the result is a
// placeholder.
Texture2D* Internal_UserImage()
{
    GameCenterState& state = CreatedState();
    const bool authenticated = Internal_Authenticated();
    GameCenterImage pending;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Takes the image out of the shared state, so it is decoded once and the next call falls
        // back on the texture made from it.
        pending = std::exchange(state.localUserImage, GameCenterImage());
    }
    // A script may have destroyed the texture made last time.
    Object* found = FindLoadedObject(state.localUserTexture);
    Texture2D* current = found != nullptr && found->IsDerivedFrom<Texture2D>() ? static_cast<Texture2D*>(found) : nullptr;
    if (!authenticated || (!pending && current == nullptr))
        pending = PlaceholderImage();
    if (!pending)
        return current;
    // Made outside the lock: a handler may leave a newer image meanwhile,
    // which the next call makes.
    Texture2D* texture = MakeGameCenterTexture(pending);
    // Remembered by instance ID and not by pointer, so the next call can find out whether the
    // texture still exists. A failed creation stores 0 and leads to a new attempt next time.
    state.localUserTexture = texture != nullptr ? texture->GetInstanceID() : 0;
    return texture;
}

void Internal_LoadFriends()
{
    if (Internal_Authenticated())
        LoadFriends();
    else
        InvokeGameCenterCallback("FriendsCallbackWrapper", 0);
}

void Internal_LoadUsers(const std::vector<std::string>& userIDs)
{
    // The result is not needed here, but the call is: it installs the drain, without which the
    // notifications queued by this load would not be delivered. The same goes for the other entry
    // points that ignore it.
    CreatedState();
    LoadUsers(&userIDs, false);
}

void Internal_LoadAchievementDescriptions()
{
    CreatedState();
    LoadAchievementDescriptions();
}

void Internal_LoadAchievements()
{
    CreatedState();
    LoadAchievements();
}

void Internal_ReportProgress(const std::string& identifier, double progress)
{
    CreatedState();
    ReportProgress(identifier, progress);
}

void Internal_ResetAllAchievements()
{
    CreatedState();
    if (!HasClass(kAchievementClass))
        return;
    gk::Achievement::ResetAchievements([](const gk::Error* error) {
        QueueGameCenterCallback("TriggerResetAchievementCallback", error != nullptr ? 0 : 1);
    });
}

void Internal_ShowDefaultAchievementBanner(bool value)
{
    GameCenterState& state = CreatedState();
    // Locked because ReportProgressWithCache reads the flag under this mutex, possibly on a thread
    // of the service.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.defaultCompletionBanner = value;
}

void Internal_ReportScore(int64_t score, const std::string& category)
{
    CreatedState();
    if (!HasClass(kScoreClass))
        return;
    gk::Score report(category);
    report.value = score;
    report.Report([](const gk::Error* error) { QueueGameCenterCallback("ScoreCallbackWrapper", error != nullptr ? 0 : 1); });
}

void Internal_LoadScores(const std::string& category)
{
    CreatedState();
    if (!HasClass(kLeaderboardClass))
        return;
    auto leaderboard = std::make_shared<gk::Leaderboard>();
    leaderboard->category = category;
    leaderboard->timeScope = gk::kTimeScopeAllTime;
    // Asks for a single entry, starting at position 1. The null requester and the false flag make
    // the scores go to the platform's static callback instead of a leaderboard object.
    leaderboard->rangeLocation = 1;
    leaderboard->rangeLength = 1;
    LoadScores(leaderboard, nullptr, false);
}

void Internal_ShowAchievementsUI()
{
    CreatedState();
    if (!HasClass(kAchievementViewControllerClass))
        return;
    // An existing wrapper is used again. Its controller is then replaced by a new one, which is
    // the one presented.
    if (g_AchievementWrapper == nullptr)
        g_AchievementWrapper = std::make_unique<AchievementWrapper>();
    g_AchievementWrapper->ShowAchievementsUI();
}

void Internal_ShowLeaderboardUI()
{
    CreatedState();
    if (!HasClass(kLeaderboardViewControllerClass))
        return;
    if (g_LeaderboardWrapper == nullptr)
        g_LeaderboardWrapper = std::make_unique<LeaderboardWrapper>();
    g_LeaderboardWrapper->ShowLeaderboardUI(nullptr, gk::kTimeScopeAllTime);
}

void Internal_ShowSpecificLeaderboardUI(const std::string& category, int timeScope)
{
    CreatedState();
    if (!HasClass(kLeaderboardViewControllerClass))
        return;
    if (g_LeaderboardWrapper == nullptr)
        g_LeaderboardWrapper = std::make_unique<LeaderboardWrapper>();
    g_LeaderboardWrapper->ShowLeaderboardUI(&category, timeScope);
}

void ResetForTests()
{
    GameCenterState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.localUserImage = GameCenterImage();
        state.reportCache.reset();
    }
    state.localUserTexture = 0;
    // Enough to renew the class table too: the next HasClass loads the framework again and
    // overwrites each entry.
    state.frameworkLoaded = false;
    state.created = false;
    state.available = false;
    state.defaultCompletionBanner = false;
    g_PhotoCounter = 0;
    g_ImageCounter = 0;
    g_AchievementWrapper.reset();
    g_LeaderboardWrapper.reset();
    CallbackQueue& queue = Queue();
    MutexLock lock(queue.mutex);
    queue.entries.clear();
    // The entries are moved out under the post's lock and their handles freed after it, so the
    // runtime is not called while it is held. The queue's mutex is already locked at this point,
    // which keeps to the lock order stated at AnswerPost.
    std::deque<PostedAnswer> dropped;
    {
        AnswerPost& post = Posted();
        std::lock_guard<std::mutex> postLock(post.mutex);
        dropped.swap(post.entries);
    }
    for (PostedAnswer& answer : dropped)
        if (answer.leaderboard != 0)
            ScriptingGCHandleFree(answer.leaderboard);
}
}

// ---- native leaderboards

NativeLeaderboard::NativeLeaderboard(ScriptingObjectPtr gcLeaderboard, std::shared_ptr<gk::Leaderboard> leaderboard)
    : m_Leaderboard(std::move(leaderboard)), m_GcLeaderboard(ScriptingGCHandleNewWeak(gcLeaderboard))
{
}

// Gives back the weak handle taken by the constructor. A load's strong hold on the managed object
// is separate and belongs to PendingLeaderboard.
NativeLeaderboard::~NativeLeaderboard()
{
    ScriptingGCHandleFree(m_GcLeaderboard);
}

// The handle is weak, so this object does not keep the managed leaderboard alive, and the answer
// is null once that has been collected.
ScriptingObjectPtr NativeLeaderboard::GetGcLeaderboard() const
{
    return ScriptingGCHandleGetTarget(m_GcLeaderboard);
}

NativeLeaderboard* NativeLeaderboard::Internal_LoadScores(ScriptingObjectPtr gcLeaderboard, const std::string& category,
                                                          int from, int count, int playerScope, int timeScope)
{
    CreatedState();
    // The caller gets an object even without the leaderboard class, so it can call Loading and
    // Dispose as usual. Loading then answers false, and no scores are requested.
    if (!HasClass(kLeaderboardClass))
        return new NativeLeaderboard(gcLeaderboard, nullptr);
    auto leaderboard = std::make_shared<gk::Leaderboard>();
    leaderboard->category = category;
    leaderboard->timeScope = timeScope;
    leaderboard->playerScope = playerScope;
    leaderboard->rangeLocation = from;
    leaderboard->rangeLength = count;
    // Shares the service's leaderboard with the request started next, so Loading reports on that
    // very request. The caller owns the returned object and ends it with Dispose.
    NativeLeaderboard* native = new NativeLeaderboard(gcLeaderboard, leaderboard);
    LoadScores(leaderboard, gcLeaderboard, true);
    return native;
}

NativeLeaderboard* NativeLeaderboard::Internal_LoadScoresWithUsers(ScriptingObjectPtr gcLeaderboard,
                                                                   const std::string& category, int timeScope,
                                                                   const std::vector<std::string>& userIDs)
{
    CreatedState();
    if (!HasClass(kLeaderboardClass))
        return new NativeLeaderboard(gcLeaderboard, nullptr);
    auto leaderboard = std::make_shared<gk::Leaderboard>(userIDs);
    leaderboard->category = category;
    // A list of given users has no range parameter, so the range is fixed at ten entries from
    // position 1.
    leaderboard->rangeLocation = 1;
    leaderboard->rangeLength = 10;
    leaderboard->playerScope = 0;
    leaderboard->timeScope = timeScope;
    NativeLeaderboard* native = new NativeLeaderboard(gcLeaderboard, leaderboard);
    LoadScores(leaderboard, gcLeaderboard, true);
    return native;
}

bool NativeLeaderboard::Loading() const
{
    return m_Leaderboard != nullptr && m_Leaderboard->IsLoading();
}

void NativeLeaderboard::Dispose()
{
    // Works only for objects made with new, as both load functions do. The pointer is dead
    // afterwards, so this has to be the last call on it and may happen only once.
    delete this;
}
