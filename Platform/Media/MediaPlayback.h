#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Media/MediaAsset.h"
#include "Platform/Media/MediaTime.h"

// The media player and its items. A player's time runs on the media clock
// (monotonic seconds, which tests replace) while its rate is not 0 and stops
// at the item's end, where the item posts its did-play-to-end notification
// on the main queue. Observers are called on the main thread, once at once
// with the initial value and then on each change. Main thread only.
namespace orvex::media
{
extern const char* const kPlayerItemDidPlayToEndTimeNotification;

double MediaClockSeconds();
// Null returns to the monotonic clock.
void SetMediaClockForTesting(double (*clock)());

enum class PlayerItemStatus
{
    kUnknown = 0,
    kReadyToPlay = 1,
    kFailed = 2,
};

struct AudioMixInputParameters
{
    int32_t trackID = 0;
    float volume = 1.0f;
    MediaTime time;
};

class PlayerItem : public std::enable_shared_from_this<PlayerItem>
{
public:
    static std::shared_ptr<PlayerItem> Create(const URLAssetRef& asset);
    explicit PlayerItem(const URLAssetRef& asset) : m_Asset(asset) {}

    const URLAssetRef& GetAsset() const { return m_Asset; }
    PlayerItemStatus GetStatus() const { return m_Status; }
    const MediaErrorRef& GetError() const { return m_Error; }
    // Invalid until the item is ready.
    MediaTime GetDuration() const;

    typedef std::function<void(PlayerItem&)> Observer;
    void ObserveStatus(const void* token, Observer observer);
    void RemoveStatusObserver(const void* token);

    void SetAudioMix(const std::vector<AudioMixInputParameters>& mix) { m_AudioMix = mix; }
    const std::vector<AudioMixInputParameters>& GetAudioMix() const { return m_AudioMix; }

private:
    friend class Player;
    // A player took the item: its status follows on the next turn of the
    // main queue.
    void Attach();

    URLAssetRef m_Asset;
    PlayerItemStatus m_Status = PlayerItemStatus::kUnknown;
    MediaErrorRef m_Error;
    bool m_Attached = false;
    std::vector<std::pair<const void*, Observer>> m_Observers;
    std::vector<AudioMixInputParameters> m_AudioMix;
};
typedef std::shared_ptr<PlayerItem> PlayerItemRef;

class Player
{
public:
    static std::shared_ptr<Player> Create(const PlayerItemRef& item);
    explicit Player(const PlayerItemRef& item) : m_Item(item) {}

    const PlayerItemRef& GetCurrentItem() const { return m_Item; }
    void ReplaceCurrentItem(const PlayerItemRef& item);
    typedef std::function<void(Player&)> Observer;
    void ObserveCurrentItem(const void* token, Observer observer);
    void RemoveCurrentItemObserver(const void* token);

    bool GetAllowsExternalPlayback() const { return m_AllowsExternalPlayback; }
    void SetAllowsExternalPlayback(bool allows) { m_AllowsExternalPlayback = allows; }

    float GetRate() const { return m_Rate; }
    void SetRate(float rate);
    void Play() { SetRate(1.0f); }
    void Pause() { SetRate(0.0f); }
    // Zero without an item; at the end the player pauses and the item posts
    // its notification (once per arrival at the end).
    MediaTime GetCurrentTime();
    void SeekToTime(const MediaTime& time);

private:
    double ElapsedSeconds() const;

    PlayerItemRef m_Item;
    float m_Rate = 0.0f;
    bool m_AllowsExternalPlayback = true;
    double m_TimeSeconds = 0.0;   // time at the last rate change or seek
    double m_ClockAtChange = 0.0;  // media clock then
    bool m_AtEnd = false;
    std::vector<std::pair<const void*, Observer>> m_Observers;
};
typedef std::shared_ptr<Player> PlayerRef;
}
