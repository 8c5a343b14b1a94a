/*
 * Builds text in a growable UTF-16 buffer and computes the string hash. Appends that add text go
 * through Reserve, which checks the limit, grows the buffer by way of EnsureCapacity and moves the
 * length forward before the caller writes the units. Numbers and booleans become narrow text first
 * and then take the UTF-8 path. ToString makes a runtime string from the units and leaves the
 * builder as it was.
 */
#include "Platform/ManagedRuntime/MrtStringBuilder.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Platform/PlatformString.h"

namespace mrt
{
int32_t StringHashUnits(const char16_t* units, size_t count)
{
    // Unsigned so that overflow wraps by definition; signed overflow would be undefined. For "ab"
    // the steps give 97, then 97 * 31 + 98 = 3105.
    uint32_t hash = 0;
    for (size_t i = 0; i < count; ++i)
        hash = hash * 31u + units[i];
    return static_cast<int32_t>(hash);
}

int32_t StringGetHashCode(const String* string)
{
    if (string == nullptr)
        RaiseByName("System", "NullReferenceException", "Object reference not set to an instance of an object");
    return StringHashUnits(string->chars, static_cast<size_t>(std::max(string->length, 0)));
}

namespace
{
[[noreturn]] void RaiseOutOfRange(const char* parameter)
{
    RaiseByName("System", "ArgumentOutOfRangeException",
                (std::string("Argument is out of range.\nParameter name: ") + parameter).c_str());
}
}

StringBuilder::StringBuilder(int32_t capacity)
{
    if (capacity < 0 || capacity > kMaxCapacity)
        RaiseOutOfRange("capacity");
    EnsureCapacity(capacity);
}

void StringBuilder::EnsureCapacity(int32_t capacity)
{
    if (capacity < 0 || capacity > kMaxCapacity)
        RaiseOutOfRange("capacity");
    if (capacity <= m_Capacity)
        return;
    // Allocated before the old buffer is let go, so a failed allocation leaves the builder intact.
    // Units beyond m_Length are uninitialised.
    std::unique_ptr<char16_t[]> units(new char16_t[static_cast<size_t>(capacity)]);
    if (m_Length != 0)
        std::memcpy(units.get(), m_Units.get(), static_cast<size_t>(m_Length) * sizeof(char16_t));
    m_Units = std::move(units);
    m_Capacity = capacity;
}

// Room for extra more units; where they go. Checked before anything is
// written, so a refused append leaves the text as it was.
char16_t* StringBuilder::Reserve(size_t extra)
{
    const size_t needed = static_cast<size_t>(m_Length) + extra;
    if (needed > static_cast<size_t>(kMaxCapacity))
        RaiseOutOfRange("capacity");
    // With capacity 16, a need of 17 grows to 32 and a need of 50 to 50. The doubled size is cut
    // to kMaxCapacity, so EnsureCapacity does not refuse a need that fits.
    if (needed > static_cast<size_t>(m_Capacity))
        EnsureCapacity(static_cast<int32_t>(
            std::min<size_t>(std::max<size_t>(needed, 2 * static_cast<size_t>(m_Capacity)), kMaxCapacity)));
    char16_t* at = m_Units.get() + m_Length;
    // The length now counts units not yet written, so the caller must fill them all. The pointer
    // holds until the buffer next grows.
    m_Length = static_cast<int32_t>(needed);
    return at;
}

StringBuilder& StringBuilder::Append(std::u16string_view units)
{
    if (!units.empty())
        std::memcpy(Reserve(units.size()), units.data(), units.size() * sizeof(char16_t));
    return *this;
}

StringBuilder& StringBuilder::Append(const String* value)
{
    if (value != nullptr && value->length > 0)
        Append(std::u16string_view(value->chars, static_cast<size_t>(value->length)));
    return *this;
}

StringBuilder& StringBuilder::Append(const char* utf8)
{
    if (utf8 == nullptr || utf8[0] == '\0')
        return *this;
    // The whole text is converted before the buffer is touched, so invalid UTF-8 appends nothing.
    const std::optional<std::u16string> units = orvex::platform::Utf8ToUtf16(utf8);
    if (!units.has_value())
        RaiseByName("System", "ArgumentException", "The text is not valid UTF-8.");
    return Append(std::u16string_view(*units));
}

StringBuilder& StringBuilder::Append(char16_t unit)
{
    *Reserve(1) = unit;
    return *this;
}

StringBuilder& StringBuilder::Append(char16_t unit, int32_t repeatCount)
{
    if (repeatCount < 0)
        RaiseOutOfRange("repeatCount");
    std::fill_n(Reserve(static_cast<size_t>(repeatCount)), repeatCount, unit);
    return *this;
}

StringBuilder& StringBuilder::Append(bool value)
{
    // Both literals decay to const char*, which selects the UTF-8 overload and not this one again.
    return Append(value ? "True" : "False");
}

StringBuilder& StringBuilder::Append(int32_t value)
{
    return Append(std::to_string(value).c_str());
}

StringBuilder& StringBuilder::Append(int64_t value)
{
    return Append(std::to_string(value).c_str());
}

StringBuilder& StringBuilder::Append(float value)
{
    return Append(FloatToText(value).c_str());
}

StringBuilder& StringBuilder::Append(double value)
{
    return Append(DoubleToText(value).c_str());
}

StringBuilder& StringBuilder::AppendLine()
{
    return Append(u'\n');
}

StringBuilder& StringBuilder::AppendLine(const String* value)
{
    return Append(value).AppendLine();
}

void StringBuilder::SetLength(int32_t length)
{
    if (length < 0 || length > kMaxCapacity)
        RaiseOutOfRange("length");
    if (length > m_Length)
        std::fill_n(Reserve(static_cast<size_t>(length - m_Length)), length - m_Length, u'\0');
    // When the text is cut, the capacity and buffer stay, so later appends reuse the room.
    m_Length = length;
}

String* StringBuilder::ToString() const
{
    return StringNewUtf16(m_Units.get(), static_cast<size_t>(m_Length));
}
}
