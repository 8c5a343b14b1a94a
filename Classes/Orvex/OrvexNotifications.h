#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Services/FoundationValue.h"

// The engine side of what the application controller receives about
// notifications: local notifications, remote payloads turned into records,
// the device token and the registration error. Filled on the main thread and
// kept until the process ends; nothing reads it back yet.

// One received remote notification.
struct RemoteNotificationRecord
{
    std::string alertBody;
    bool showView = true;
    int32_t badgeNumber = 0;
    std::string soundName;
    // Every top-level payload entry other than "aps"; absent when there is none.
    orvex::foundation::ValuePtr userInfo;
};

void AddReceivedLocalNotification(const orvex::foundation::LocalNotification& notification);
void AddReceivedRemoteNotification(const orvex::foundation::ValuePtr& payload);
// The notifications launch options carry (the local one's user information,
// the remote payload) into the store; null options carry none.
void AddLaunchOptionNotifications(const orvex::foundation::ValuePtr& options);
void SetRemoteNotificationDeviceToken(const std::vector<uint8_t>& token);
// Keeps the error's localised description, or "unknown error".
void SetRemoteNotificationRegistrationError(const orvex::foundation::Error& error);

// Parses a payload dictionary into a record (a payload that is no dictionary
// gives the empty record).
RemoteNotificationRecord ParseRemoteNotificationPayload(const orvex::foundation::ValuePtr& payload);

// The store's contents.
const std::vector<orvex::foundation::LocalNotification>& GetReceivedLocalNotifications();
const std::vector<RemoteNotificationRecord>& GetReceivedRemoteNotifications();
const std::optional<std::vector<uint8_t>>& GetRemoteNotificationDeviceToken();
const std::string& GetRemoteNotificationRegistrationError();
// Empties the store (tests).
void ClearNotificationStore();

// The calendar tables, built when the program is loaded: the scripting API's
// calendar numbers 0-10 to the system's identifiers and back; 7-10 only from
// system version 4.0 on.
const std::map<int, std::string>& GetCalendarIdentifierTable();
const std::map<std::string, int>& GetCalendarNumberTable();
// Builds the tables again for the current system version (tests).
void RebuildCalendarTables();
