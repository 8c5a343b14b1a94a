/*
 * Collects what the application controller receives about notifications in one process-wide store,
 * and holds the calendar number tables. Launch options go through the same Add functions as later
 * arrivals, and remote payloads are parsed into records before being stored. The getters return
 * references into the store, so adding or clearing entries can invalidate references to elements
 * taken earlier. Nothing here locks, so callers have to stay on one thread.
 */
#include "Classes/Orvex/OrvexNotifications.h"

#include "Platform/Services/UIKit.h"

using orvex::foundation::Value;
using orvex::foundation::ValuePtr;

namespace
{
struct NotificationStore
{
    std::vector<orvex::foundation::LocalNotification> localNotifications;
    std::vector<RemoteNotificationRecord> remoteNotifications;
    // Absent until a token is set, which keeps "no token" apart from an empty one.
    std::optional<std::vector<uint8_t>> deviceToken;
    std::string registrationError;
};

NotificationStore& Store()
{
    static NotificationStore store;
    return store;
}

struct CalendarTables
{
    std::map<int, std::string> identifierByNumber;
    std::map<std::string, int> numberByIdentifier;

    CalendarTables() { Build(); }
    void Build()
    {
        using namespace orvex::foundation;
        // The array position is the API's calendar number, so the order must not change: 6 is
        // Japanese, the last one available before 4.0.
        const char* const identifiers[] = {kCalendarGregorian, kCalendarBuddhist,       kCalendarChinese,
                                           kCalendarHebrew,    kCalendarIslamic,        kCalendarIslamicCivil,
                                           kCalendarJapanese,  kCalendarRepublicOfChina, kCalendarPersian,
                                           kCalendarIndian,    kCalendarISO8601};
        // Cleared first so that a rebuild for a system older than 4.0 drops entries 7 to 10 left
        // by an earlier build.
        identifierByNumber.clear();
        numberByIdentifier.clear();
        const int count = IsSystemVersionAtLeast("4.0") ? 11 : 7;
        for (int number = 0; number < count; ++number)
        {
            identifierByNumber[number] = identifiers[number];
            numberByIdentifier[identifiers[number]] = number;
        }
    }
};

CalendarTables& Calendars()
{
    // A function static, so the tables are built on first use even when that comes from another
    // file's static initialiser.
    static CalendarTables tables;
    return tables;
}

// Built at program load, as the system's tables are.
[[maybe_unused]] const bool g_CalendarsBuilt = (Calendars(), true);
}

// For {"aps": {"alert": "Hi", "badge": 3}, "id": 7} the record gets alertBody Hi, badgeNumber 3
// and userInfo {"id": 7}, while showView stays true. Missing entries keep the record's defaults,
// so no badge and a badge of 0 look the same.
RemoteNotificationRecord ParseRemoteNotificationPayload(const ValuePtr& payload)
{
    RemoteNotificationRecord record;
    if (payload == nullptr || !payload->IsDictionary())
        return record;
    Value::Entries userInfo;
    for (const auto& [key, value] : payload->DictionaryEntries())
    {
        if (key != "aps")
        {
            userInfo.emplace_back(key, value);
            continue;
        }
        // An "aps" entry that is no dictionary is dropped; it does not go into userInfo.
        if (value == nullptr || !value->IsDictionary())
            continue;
        if (ValuePtr alert = value->Find("alert"))
        {
            // A dictionary alert without a body leaves alertBody empty.
            if (alert->IsDictionary())
            {
                if (ValuePtr body = alert->Find("body"))
                    record.alertBody = body->Description();
                if (ValuePtr showView = alert->Find("show-view"))
                    record.showView = showView->BoolValue();
            }
            else
                record.alertBody = alert->Description();
        }
        if (ValuePtr badge = value->Find("badge"))
            record.badgeNumber = static_cast<int32_t>(badge->IntegerValue());
        if (ValuePtr sound = value->Find("sound"))
            record.soundName = sound->Description();
    }
    if (!userInfo.empty())
        record.userInfo = Value::Dictionary(std::move(userInfo));
    return record;
}

void AddReceivedLocalNotification(const orvex::foundation::LocalNotification& notification)
{
    Store().localNotifications.push_back(notification);
}

void AddReceivedRemoteNotification(const ValuePtr& payload)
{
    Store().remoteNotifications.push_back(ParseRemoteNotificationPayload(payload));
}

void AddLaunchOptionNotifications(const ValuePtr& options)
{
    if (options == nullptr)
        return;
    if (ValuePtr local = options->Find(orvex::ui::kLaunchOptionsLocalNotificationKey))
    {
        orvex::foundation::LocalNotification notification;
        // Only the user information is filled in; the other fields keep their defaults.
        notification.userInfo = local;
        AddReceivedLocalNotification(notification);
    }
    if (ValuePtr remote = options->Find(orvex::ui::kLaunchOptionsRemoteNotificationKey))
        AddReceivedRemoteNotification(remote);
}

void SetRemoteNotificationDeviceToken(const std::vector<uint8_t>& token)
{
    Store().deviceToken = token;
}

void SetRemoteNotificationRegistrationError(const orvex::foundation::Error& error)
{
    // A description that is present but empty is stored as empty; the fallback covers only an
    // absent one.
    Store().registrationError = error.localizedDescription ? *error.localizedDescription : "unknown error";
}

const std::vector<orvex::foundation::LocalNotification>& GetReceivedLocalNotifications()
{
    return Store().localNotifications;
}

const std::vector<RemoteNotificationRecord>& GetReceivedRemoteNotifications()
{
    return Store().remoteNotifications;
}

const std::optional<std::vector<uint8_t>>& GetRemoteNotificationDeviceToken()
{
    return Store().deviceToken;
}

const std::string& GetRemoteNotificationRegistrationError()
{
    return Store().registrationError;
}

void ClearNotificationStore()
{
    Store() = NotificationStore();
}

const std::map<int, std::string>& GetCalendarIdentifierTable()
{
    return Calendars().identifierByNumber;
}

const std::map<std::string, int>& GetCalendarNumberTable()
{
    return Calendars().numberByIdentifier;
}

void RebuildCalendarTables()
{
    Calendars().Build();
}
