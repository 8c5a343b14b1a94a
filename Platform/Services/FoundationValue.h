#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The Foundation stand-in: property-list values (strings, numbers, data,
// arrays, dictionaries that keep their keys' order), errors, the
// notification centre, the system version and local notifications. Platform
// objects are shared and immutable once made; main thread unless noted.
namespace orvex::foundation
{
class Value;
typedef std::shared_ptr<const Value> ValuePtr;

class Value
{
public:
    enum Kind
    {
        kNull,
        kBool,
        kInteger,
        kDouble,
        kString,
        kData,
        kArray,
        kDictionary,
    };
    typedef std::vector<std::pair<std::string, ValuePtr>> Entries;

    static ValuePtr Null();
    static ValuePtr Bool(bool value);
    static ValuePtr Integer(int64_t value);
    static ValuePtr Double(double value);
    static ValuePtr String(std::string text);
    static ValuePtr Data(std::vector<uint8_t> bytes);
    static ValuePtr Array(std::vector<ValuePtr> items);
    // Keys are kept in the order given; a repeated key keeps its first place
    // and takes the last value.
    static ValuePtr Dictionary(Entries entries);

    Kind GetKind() const { return m_Kind; }
    bool IsDictionary() const { return m_Kind == kDictionary; }

    // Conversions as the platform's values answer them: a number or a string
    // read as a boolean ("YES", "true" or a non-zero number are true), an
    // integer (strings by their leading digits) or a text (numbers in decimal,
    // true/false as "1"/"0"; arrays, dictionaries and data give "").
    bool BoolValue() const;
    int64_t IntegerValue() const;
    // A number's value (integers converted); 0 for other kinds.
    double DoubleValue() const
    {
        return m_Kind == kDouble ? m_Double : m_Kind == kInteger ? double(m_Integer) : 0.0;
    }
    std::string Description() const;

    const std::string& StringValue() const { return m_String; }
    const std::vector<uint8_t>& DataValue() const { return m_Data; }
    const std::vector<ValuePtr>& ArrayValue() const { return m_Items; }
    // Dictionary entries in enumeration order.
    const Entries& DictionaryEntries() const { return m_Entries; }
    // The value under the key, null when absent or not a dictionary.
    ValuePtr Find(const std::string& key) const;

private:
    explicit Value(Kind kind) : m_Kind(kind) {}
    Kind m_Kind;
    bool m_Bool = false;
    int64_t m_Integer = 0;
    double m_Double = 0;
    std::string m_String;
    std::vector<uint8_t> m_Data;
    std::vector<ValuePtr> m_Items;
    Entries m_Entries;
};

// A platform error: a code and, when the system gives one, a localised description.
struct Error
{
    int code = 0;
    std::optional<std::string> localizedDescription;
    // The description, or empty text when there is none.
    std::string DescriptionText() const { return localizedDescription.value_or(std::string()); }
};

// ---- notification centre
struct Notification
{
    std::string name;
    const void* object = nullptr;
    ValuePtr userInfo;
};

class NotificationCenter
{
public:
    typedef std::function<void(const Notification&)> Handler;
    static NotificationCenter& Default();

    // The observer token identifies the registrations for RemoveObserver.
    void AddObserver(const void* observer, const std::string& name, Handler handler);
    void RemoveObserver(const void* observer);
    // Calls every handler registered for the name, in registration order; a
    // handler may add or remove observers.
    void Post(const std::string& name, const void* object = nullptr, ValuePtr userInfo = nullptr);
    size_t ObserverCount(const std::string& name) const;

private:
    struct Registration
    {
        const void* observer;
        std::string name;
        std::shared_ptr<Handler> handler;
    };
    std::vector<Registration> m_Registrations;
};

// ---- system version
// The device's system version text (the device settings' version, "8.4"
// unless they name another; until set).
const std::string& GetSystemVersion();
void SetSystemVersion(const std::string& version);
// Numeric comparison of version texts (runs of digits by value): <0, 0, >0.
int CompareVersionNumeric(const std::string& a, const std::string& b);
// True unless the system version orders before v.
bool IsSystemVersionAtLeast(const std::string& v);

// ---- calendars: the system's calendar identifiers
extern const char* const kCalendarGregorian;
extern const char* const kCalendarBuddhist;
extern const char* const kCalendarChinese;
extern const char* const kCalendarHebrew;
extern const char* const kCalendarIslamic;
extern const char* const kCalendarIslamicCivil;
extern const char* const kCalendarJapanese;
extern const char* const kCalendarRepublicOfChina;
extern const char* const kCalendarPersian;
extern const char* const kCalendarIndian;
extern const char* const kCalendarISO8601;

// ---- local notifications (the platform object, copied by value)
struct LocalNotification
{
    double fireDate = 0;  // seconds since 1970
    std::string timeZone;
    int repeatInterval = 0;
    std::string alertBody;
    std::string alertAction;
    bool hasAction = true;
    std::string alertLaunchImage;
    std::string soundName;
    int applicationIconBadgeNumber = 0;
    ValuePtr userInfo;
};
}
