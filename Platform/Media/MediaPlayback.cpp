/*
 * Playback position is computed on demand, with no timer behind it: a player keeps a base time,
 * the clock reading taken with it and a rate. The end is therefore noticed only when
 * GetCurrentTime runs, so a caller must keep asking while an item plays. An item's status settles
 * in a main-queue task that Attach queues once a player takes it; until then its duration is
 * invalid and the player has no end to stop at.
 */
#include "Platform/Media/MediaPlayback.h"

#include <algorithm>
#include <chrono>

#include "Platform/Net/URLConnection.h"
#include "Platform/Services/FoundationValue.h"

namespace orvex::media
{
const char* const kPlayerItemDidPlayToEndTimeNotification = "AVPlayerItemDidPlayToEndTimeNotification";

namespace
{
double (*g_MediaClock)() = nullptr;

template <class Observers, class Object>
void NotifyObservers(const Observers& observers, Object& object)
{
    // A copy: an observer may remove itself or others.
    const Observers copy = observers;
    // An observer removed during this pass is still called in it, because the copy keeps its
    // entry.
    for (const auto& entry : copy)
        entry.second(object);
}

template <class Observers>
void RemoveObserverEntries(Observers& observers, const void* token)
{
    // Drops every entry under the token, so one call undoes repeated registrations. The token is
    // only compared, not dereferenced.
    observers.erase(std::remove_if(observers.begin(), observers.end(),
                                   [token](const auto& entry) { return entry.first == token; }),
                    observers.end());
}
}

double MediaClockSeconds()
{
    if (g_MediaClock != nullptr)
        return g_MediaClock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SetMediaClockForTesting(double (*clock)())
{
    g_MediaClock = clock;
}

// ---- items

std::shared_ptr<PlayerItem> PlayerItem::Create(const URLAssetRef& asset)
{
    if (!asset)
        return nullptr;
    return std::make_shared<PlayerItem>(asset);
}

MediaTime PlayerItem::GetDuration() const
{
    return m_Status == PlayerItemStatus::kReadyToPlay ? m_Asset->GetDuration() : MediaTime();
}

void PlayerItem::ObserveStatus(const void* token, Observer observer)
{
    m_Observers.emplace_back(token, observer);
    // Runs the parameter rather than the stored copy, so an observer that removes itself in this
    // first call does not destroy the function being executed.
    observer(*this);
}

void PlayerItem::RemoveStatusObserver(const void* token)
{
    RemoveObserverEntries(m_Observers, token);
}

void PlayerItem::Attach()
{
    if (m_Attached)
        return;
    m_Attached = true;
    // The queued task holds the item weakly, so an item released before its turn is skipped
    // instead of kept alive.
    std::weak_ptr<PlayerItem> weak = weak_from_this();
    orvex::net::DispatchAsyncMain([weak] {
        std::shared_ptr<PlayerItem> item = weak.lock();
        if (!item || item->m_Status != PlayerItemStatus::kUnknown)
            return;
        if (item->m_Asset->StatusOfValueForKey("playable", nullptr) == KeyValueStatus::kUnknown)
            item->m_Asset->LoadValues();
        MediaErrorRef error;
        if (item->m_Asset->StatusOfValueForKey("tracks", &error) == KeyValueStatus::kFailed)
            item->m_Error = error;
        else if (!item->m_Asset->IsPlayable())
        {
            auto cannotPlay = std::make_shared<MediaError>();
            cannotPlay->localizedDescription = "Cannot Open";
            cannotPlay->localizedFailureReason = "This media format is not supported.";
            item->m_Error = cannotPlay;
        }
        // A null error is what marks the item ready, so both failure branches must set one. The
        // status is stored before observers run, as they read it from the item.
        item->m_Status = item->m_Error ? PlayerItemStatus::kFailed : PlayerItemStatus::kReadyToPlay;
        NotifyObservers(item->m_Observers, *item);
    });
}

// ---- players

std::shared_ptr<Player> Player::Create(const PlayerItemRef& item)
{
    auto player = std::make_shared<Player>(item);
    player->m_ClockAtChange = MediaClockSeconds();
    if (item)
        item->Attach();
    return player;
}

void Player::ReplaceCurrentItem(const PlayerItemRef& item)
{
    // Setting the same item again neither rewinds nor notifies. For a new item the rate is kept,
    // so a playing player goes on from 0 in it.
    if (item == m_Item)
        return;
    m_Item = item;
    m_TimeSeconds = 0.0;
    m_ClockAtChange = MediaClockSeconds();
    m_AtEnd = false;
    if (item)
        item->Attach();
    NotifyObservers(m_Observers, *this);
}

void Player::ObserveCurrentItem(const void* token, Observer observer)
{
    m_Observers.emplace_back(token, observer);
    observer(*this);
}

void Player::RemoveCurrentItemObserver(const void* token)
{
    RemoveObserverEntries(m_Observers, token);
}

double Player::ElapsedSeconds() const
{
    // With base time 4, rate 2 and 3 clock seconds passed, the position is 4 + 3 * 2 = 10.
    return m_TimeSeconds + (MediaClockSeconds() - m_ClockAtChange) * m_Rate;
}

void Player::SetRate(float rate)
{
    // Banks the time played at the old rate before m_Rate changes; otherwise the whole span since
    // the last change would be rescaled by the new rate.
    m_TimeSeconds = std::max(0.0, ElapsedSeconds());
    m_ClockAtChange = MediaClockSeconds();
    m_Rate = rate;
}

MediaTime Player::GetCurrentTime()
{
    if (!m_Item)
        return MediaTime::Zero();
    double seconds = std::max(0.0, ElapsedSeconds());
    const MediaTime duration = m_Item->GetDuration();
    if (duration.IsValid() && m_Rate > 0.0f && seconds >= duration.Seconds())
    {
        // The item's end: stop there and tell its observers once.
        seconds = duration.Seconds();
        m_TimeSeconds = seconds;
        m_ClockAtChange = MediaClockSeconds();
        m_Rate = 0.0f;
        // Play at the end without a seek lands here again and stops, but m_AtEnd suppresses a
        // second notification until SeekToTime or a new item clears it.
        if (!m_AtEnd)
        {
            m_AtEnd = true;
            std::weak_ptr<PlayerItem> weak = m_Item;
            orvex::net::DispatchAsyncMain([weak] {
                if (std::shared_ptr<PlayerItem> item = weak.lock())
                    orvex::foundation::NotificationCenter::Default().Post(kPlayerItemDidPlayToEndTimeNotification,
                                                                          item.get());
            });
        }
    }
    return MediaTimeFromSeconds(seconds, 600);
}

void Player::SeekToTime(const MediaTime& time)
{
    // An invalid time seeks to 0, since its Seconds() is 0. There is no upper clamp: a position
    // past the end is pulled back by GetCurrentTime while playing.
    m_TimeSeconds = std::max(0.0, time.Seconds());
    m_ClockAtChange = MediaClockSeconds();
    m_AtEnd = false;
}
}
