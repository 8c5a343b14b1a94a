#include "Tracking/Base/KitWideString.h"

#include <utility>

#include "Tracking/Base/KitChars.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/KitString.h"

namespace VRIX
{
KitWideString::KitWideString(const KitWideString& other)
{
    m_Body.copyExact(other.units(), other.length());
}

KitWideString::KitWideString(KitWideString&& other) noexcept
{
    m_Body.swap(other.m_Body);
    std::swap(m_Narrow, other.m_Narrow);
}

KitWideString::~KitWideString()
{
    CountedFree(m_Narrow);
}

KitWideString& KitWideString::operator=(const KitWideString& other)
{
    m_Body.assign(other.units(), other.length());
    return *this;
}

KitWideString& KitWideString::operator=(KitWideString&& other) noexcept
{
    if (this != &other)
    {
        m_Body.swap(other.m_Body);
        other.m_Body.copyExact(nullptr, 0);
        std::swap(m_Narrow, other.m_Narrow);
        other.setNarrowCopy(nullptr);
    }
    return *this;
}

KitWideString KitWideString::fromUnits(const char16_t* units)
{
    KitWideString out;
    out.m_Body.copyExact(units, WideStringLength(units));
    return out;
}

KitWideString KitWideString::fromChars(const char* text)
{
    KitWideString out;
    out.assignChars(text);
    return out;
}

KitWideString KitWideString::fromString(const KitString& text)
{
    const uint64_t n = text.length();
    KitWideString out;
    out.init(n, n);
    for (uint64_t i = 0; i < n; ++i)
        out.data()[i] = static_cast<char16_t>(static_cast<unsigned char>(text.c_str()[i]));
    return out;
}

void KitWideString::assignUnits(const char16_t* units, uint64_t count)
{
    m_Body.assign(units, units != nullptr ? count : 0);
}

void KitWideString::assignZeroTerminated(const char16_t* units)
{
    m_Body.assign(units, WideStringLength(units));
}

void KitWideString::assignChars(const char* text)
{
    char16_t* widened = WidenToWideChars(text);
    assignZeroTerminated(widened);
    CountedFree(widened);
}

void KitWideString::init(uint64_t length, uint64_t capacity)
{
    m_Body.init(length, capacity);
}

void KitWideString::reserve(uint64_t n)
{
    m_Body.reserve(n);
}

void KitWideString::appendUnits(const char16_t* units, uint64_t count)
{
    if (units != nullptr)
        m_Body.append(units, count);
}

KitWideString KitWideString::concat(const KitWideString& a, const KitWideString& b)
{
    KitWideString out;
    out.m_Body.assignConcat(a.units(), a.length(), b.units(), b.length());
    return out;
}

KitWideString KitWideString::substr(uint64_t position, int64_t count) const
{
    KitWideString out;
    m_Body.substr(position, count, out.m_Body);
    return out;
}

bool KitWideString::equals(const KitWideString& other) const
{
    return length() == other.length() && WideCompareN(units(), other.units(), length()) == 0;
}

bool KitWideString::lessThan(const KitWideString& other) const
{
    // The terminators take part, so a proper prefix is the smaller.
    const uint64_t n = (length() < other.length() ? length() : other.length()) + 1;
    return WideCompareN(units(), other.units(), n) < 0;
}

bool KitWideString::startsWith(const KitWideString& other) const
{
    return WideCompareN(units(), other.units(), other.length()) == 0;
}

bool KitWideString::toLowerAscii()
{
    const uint64_t n = length();
    for (uint64_t i = 0; i < n; ++i)
    {
        if (units()[i] > 127)
        {
            KitLogger::instance().info("Word cannot be lowered, return false");
            return false;
        }
    }
    for (uint64_t i = 0; i < n; ++i)
    {
        const char16_t u = data()[i];
        if (u >= u'A' && u <= u'Z')
            data()[i] = static_cast<char16_t>(u - u'A' + u'a');
    }
    return true;
}

int32_t KitWideString::hash() const
{
    const uint64_t n = length();
    if (n == 0)
        return 0;
    uint32_t x = static_cast<uint32_t>(units()[0]) << 7;
    for (uint64_t i = 0; i < n; ++i)
    {
        // Bytes in memory order of little-endian units: the low byte first.
        const uint32_t unit = units()[i];
        x = (3u * x) ^ (unit & 0xFF);
        x = (3u * x) ^ (unit >> 8);
    }
    x ^= static_cast<uint32_t>(n);
    const int32_t h = static_cast<int32_t>(x);
    return h == -1 ? -2 : h;
}

void KitWideString::setNarrowCopy(char* fromCountedMalloc)
{
    if (fromCountedMalloc == m_Narrow)
        return;
    CountedFree(m_Narrow);
    m_Narrow = fromCountedMalloc;
}
}
