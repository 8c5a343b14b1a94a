#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "Platform/ManagedRuntime/MrtFormat.h"

// The base library's System.Text.StringBuilder and the string hash.
namespace mrt
{
struct String;

// System.String.GetHashCode: h = h * 31 + unit over the UTF-16 units, in
// 32-bit wrap-around, from 0. It has no per-process seed, so a text hashes
// alike in every run and on every device (identities are made from it).
// A null string raises NullReferenceException.
int32_t StringGetHashCode(const String* string);
int32_t StringHashUnits(const char16_t* units, size_t count);

// A growable run of UTF-16 units. The capacity starts at the one given (16
// by default) and at least doubles when an append needs more; no builder
// grows past the longest string the runtime makes (ArgumentOutOfRange-
// Exception, the text unchanged). It holds no managed references: compiled
// code keeps one on its stack.
class StringBuilder
{
public:
    static constexpr int32_t kDefaultCapacity = 16;
    static constexpr int32_t kMaxCapacity = 0x3fffffff;

    // A negative capacity raises ArgumentOutOfRangeException.
    explicit StringBuilder(int32_t capacity = kDefaultCapacity);
    StringBuilder(const StringBuilder&) = delete;
    StringBuilder& operator=(const StringBuilder&) = delete;

    // A null string or text appends nothing; text is UTF-8 (invalid UTF-8
    // raises ArgumentException).
    StringBuilder& Append(const String* value);
    StringBuilder& Append(const char* utf8);
    StringBuilder& Append(std::u16string_view units);
    StringBuilder& Append(char16_t unit);
    // A negative count raises ArgumentOutOfRangeException.
    StringBuilder& Append(char16_t unit, int32_t repeatCount);
    StringBuilder& Append(bool value);
    StringBuilder& Append(int32_t value);
    StringBuilder& Append(int64_t value);
    StringBuilder& Append(float value);
    StringBuilder& Append(double value);
    StringBuilder& AppendLine();
    StringBuilder& AppendLine(const String* value);
    // Composite formatting, as String.Format.
    template<class... A>
    StringBuilder& AppendFormat(const char* format, const A&... arguments)
    {
        return Append(Format(format, arguments...).c_str());
    }

    int32_t Length() const { return m_Length; }
    int32_t Capacity() const { return m_Capacity; }
    // Shorter cuts the text; longer pads with zero units. Negative or beyond
    // the largest capacity raises ArgumentOutOfRangeException.
    void SetLength(int32_t length);
    void EnsureCapacity(int32_t capacity);
    void Clear() { m_Length = 0; }
    std::u16string_view View() const { return std::u16string_view(m_Units.get(), static_cast<size_t>(m_Length)); }
    String* ToString() const;

private:
    char16_t* Reserve(size_t extra);

    std::unique_ptr<char16_t[]> m_Units;
    int32_t m_Length = 0;
    int32_t m_Capacity = 0;
};
}
