// What the system hands the application controller from outside: a remote
// notification's payload, a local notification's user information, the
// launch options carrying either, and an opened URL with its source
// application and annotation. Byte 0 picks which (0-3); the rest is the text:
// a property list (the structured values the platform gives), or for an
// opened URL its first line, the source application's line, then the
// annotation's property list. The controller takes it in; an observer reads
// every value of what it posts (as the managed side converts it), and the
// records the store made are read the same way.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Classes/Orvex/OrvexNotifications.h"
#include "Classes/OrvexAppController.h"
#include "Platform/Net/URLConnection.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/UIKit.h"

namespace
{
using orvex::foundation::Value;
using orvex::foundation::ValuePtr;

// Every value converted as a script would read it; the walk keeps to the
// depth the property-list reader allows.
void Read(const ValuePtr& value, int depth)
{
    if (value == nullptr)
        return;
    if (depth > 256)
        __builtin_trap();
    value->BoolValue();
    value->IntegerValue();
    value->Description();
    for (const ValuePtr& item : value->ArrayValue())
        Read(item, depth + 1);
    for (const auto& entry : value->DictionaryEntries())
        Read(entry.second, depth + 1);
}

std::string Line(const std::string& text, size_t& at)
{
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    at = end < text.size() ? end + 1 : end;
    return line;
}

int g_Observer;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static OrvexAppController* controller = new OrvexAppController();
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    orvex::foundation::NotificationCenter& center = orvex::foundation::NotificationCenter::Default();
    for (const char* name : {kOrvexDidReceiveRemoteNotification, kOrvexDidReceiveLocalNotification, kOrvexOnOpenURL})
        center.AddObserver(&g_Observer, name,
                           [](const orvex::foundation::Notification& posted) { Read(posted.userInfo, 0); });
    ClearNotificationStore();
    switch (data[0] & 3)
    {
    case 0:
        controller->DidReceiveRemoteNotification(orvex::ui::ParsePropertyList(text));
        break;
    case 1:
    {
        orvex::foundation::LocalNotification notification;
        notification.userInfo = orvex::ui::ParsePropertyList(text);
        controller->DidReceiveLocalNotification(notification);
        break;
    }
    case 2:
        AddLaunchOptionNotifications(orvex::ui::ParsePropertyList(text));
        break;
    default:
    {
        size_t at = 0;
        const std::string url = Line(text, at);
        const std::string source = Line(text, at);
        const ValuePtr annotation = orvex::ui::ParsePropertyList(text.substr(at));
        if (!controller->OpenURL(url, source.empty() ? nullptr : &source, annotation))
            __builtin_trap();
        orvex::net::URL parsed;
        orvex::net::URL::Parse(url, parsed);
        break;
    }
    }
    for (const RemoteNotificationRecord& record : GetReceivedRemoteNotifications())
        Read(record.userInfo, 0);
    for (const orvex::foundation::LocalNotification& notification : GetReceivedLocalNotifications())
        Read(notification.userInfo, 0);
    center.RemoveObserver(&g_Observer);
    ClearNotificationStore();
    return 0;
}
