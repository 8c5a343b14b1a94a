#include "Platform/Services/FoundationValue.h"

#include "Platform/SaturatingCast.h"
#include "Platform/Services/Device.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

namespace orvex::foundation
{
ValuePtr Value::Null()
{
    return ValuePtr(new Value(kNull));
}

ValuePtr Value::Bool(bool value)
{
    Value* v = new Value(kBool);
    v->m_Bool = value;
    return ValuePtr(v);
}

ValuePtr Value::Integer(int64_t value)
{
    Value* v = new Value(kInteger);
    v->m_Integer = value;
    return ValuePtr(v);
}

ValuePtr Value::Double(double value)
{
    Value* v = new Value(kDouble);
    v->m_Double = value;
    return ValuePtr(v);
}

ValuePtr Value::String(std::string text)
{
    Value* v = new Value(kString);
    v->m_String = std::move(text);
    return ValuePtr(v);
}

ValuePtr Value::Data(std::vector<uint8_t> bytes)
{
    Value* v = new Value(kData);
    v->m_Data = std::move(bytes);
    return ValuePtr(v);
}

ValuePtr Value::Array(std::vector<ValuePtr> items)
{
    Value* v = new Value(kArray);
    v->m_Items = std::move(items);
    return ValuePtr(v);
}

ValuePtr Value::Dictionary(Entries entries)
{
    Value* v = new Value(kDictionary);
    // Keys from outside data: repeats are found through an ordered index of
    // the kept keys (their strings stay put: the entries never reallocate).
    v->m_Entries.reserve(entries.size());
    std::map<std::string_view, size_t> index;
    for (auto& entry : entries)
    {
        const auto found = index.find(entry.first);
        if (found != index.end())
            v->m_Entries[found->second].second = std::move(entry.second);
        else
        {
            v->m_Entries.push_back(std::move(entry));
            index.emplace(v->m_Entries.back().first, v->m_Entries.size() - 1);
        }
    }
    return ValuePtr(v);
}

bool Value::BoolValue() const
{
    switch (m_Kind)
    {
    case kBool:
        return m_Bool;
    case kInteger:
        return m_Integer != 0;
    case kDouble:
        return m_Double != 0;
    case kString:
    {
        // Leading whitespace, then Y/y/T/t or a non-zero digit.
        size_t i = 0;
        while (i < m_String.size() && std::isspace(static_cast<unsigned char>(m_String[i])))
            ++i;
        if (i < m_String.size() && (m_String[i] == '+' || m_String[i] == '-'))
            ++i;
        while (i < m_String.size() && m_String[i] == '0')
            ++i;
        if (i >= m_String.size())
            return false;
        const char c = m_String[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    default:
        return false;
    }
}

int64_t Value::IntegerValue() const
{
    switch (m_Kind)
    {
    case kBool:
        return m_Bool ? 1 : 0;
    case kInteger:
        return m_Integer;
    case kDouble:
        return platform::SaturatingCast<int64_t>(m_Double);
    case kString:
        return std::strtoll(m_String.c_str(), nullptr, 10);
    default:
        return 0;
    }
}

std::string Value::Description() const
{
    char buffer[64];
    switch (m_Kind)
    {
    case kBool:
        return m_Bool ? "1" : "0";
    case kInteger:
        std::snprintf(buffer, sizeof(buffer), "%" PRId64, m_Integer);
        return buffer;
    case kDouble:
        std::snprintf(buffer, sizeof(buffer), "%.17g", m_Double);
        return buffer;
    case kString:
        return m_String;
    default:
        return std::string();
    }
}

ValuePtr Value::Find(const std::string& key) const
{
    for (const auto& entry : m_Entries)
        if (entry.first == key)
            return entry.second;
    return nullptr;
}

// ---- notification centre

// Never destroyed: observers that outlive static destruction (an
// application delegate's render delegate at exit) still remove themselves.
NotificationCenter& NotificationCenter::Default()
{
    static NotificationCenter* const center = new NotificationCenter();
    return *center;
}

void NotificationCenter::AddObserver(const void* observer, const std::string& name, Handler handler)
{
    m_Registrations.push_back(Registration{observer, name, std::make_shared<Handler>(std::move(handler))});
}

void NotificationCenter::RemoveObserver(const void* observer)
{
    m_Registrations.erase(std::remove_if(m_Registrations.begin(), m_Registrations.end(),
                                         [&](const Registration& r) { return r.observer == observer; }),
                          m_Registrations.end());
}

void NotificationCenter::Post(const std::string& name, const void* object, ValuePtr userInfo)
{
    Notification notification{name, object, std::move(userInfo)};
    // Handlers may change the registrations: call a snapshot, skipping those
    // removed meanwhile.
    std::vector<std::pair<const void*, std::shared_ptr<Handler>>> matching;
    for (const Registration& r : m_Registrations)
        if (r.name == name)
            matching.emplace_back(r.observer, r.handler);
    for (const auto& entry : matching)
    {
        const std::shared_ptr<Handler>& handler = entry.second;
        const bool stillRegistered =
            std::any_of(m_Registrations.begin(), m_Registrations.end(),
                        [&](const Registration& r) { return r.handler == handler; });
        if (stillRegistered)
            (*handler)(notification);
    }
}

size_t NotificationCenter::ObserverCount(const std::string& name) const
{
    return static_cast<size_t>(std::count_if(m_Registrations.begin(), m_Registrations.end(),
                                             [&](const Registration& r) { return r.name == name; }));
}

// ---- system version

namespace
{
std::string& SystemVersion()
{
    // The device settings' version ("8.4" unless they name another).
    static std::string version = ui::GetDeviceSettings().systemVersion;
    return version;
}
}

const std::string& GetSystemVersion()
{
    return SystemVersion();
}

void SetSystemVersion(const std::string& version)
{
    SystemVersion() = version;
}

int CompareVersionNumeric(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
    {
        const bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (digitA && digitB)
        {
            // Compare the digit runs by value: skip leading zeros, then the
            // longer run is larger, else the first differing digit decides.
            while (i < a.size() && a[i] == '0')
                ++i;
            while (j < b.size() && b[j] == '0')
                ++j;
            size_t endA = i, endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA])))
                ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB])))
                ++endB;
            if (endA - i != endB - j)
                return endA - i < endB - j ? -1 : 1;
            for (; i < endA; ++i, ++j)
                if (a[i] != b[j])
                    return a[i] < b[j] ? -1 : 1;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

bool IsSystemVersionAtLeast(const std::string& v)
{
    return CompareVersionNumeric(GetSystemVersion(), v) >= 0;
}

const char* const kCalendarGregorian = "gregorian";
const char* const kCalendarBuddhist = "buddhist";
const char* const kCalendarChinese = "chinese";
const char* const kCalendarHebrew = "hebrew";
const char* const kCalendarIslamic = "islamic";
const char* const kCalendarIslamicCivil = "islamic-civil";
const char* const kCalendarJapanese = "japanese";
const char* const kCalendarRepublicOfChina = "roc";
const char* const kCalendarPersian = "persian";
const char* const kCalendarIndian = "indian";
const char* const kCalendarISO8601 = "iso8601";
}
