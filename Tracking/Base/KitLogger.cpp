#include "Tracking/Base/KitLogger.h"

#include <ctime>

#include "Tracking/Base/KitString.h"
#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX
{
KitLogger& KitLogger::instance()
{
    static KitLogger logger;
    return logger;
}

void KitLogger::info(const char* message)
{
    if (m_Threshold.load(std::memory_order_relaxed) >= 3)
        write(kInfo, message);
}

void KitLogger::error(const char* message)
{
    if (m_Threshold.load(std::memory_order_relaxed) >= 1)
        write(kError, message);
}

void KitLogger::write(int32_t level, const char* message)
{
    const uint32_t flags = m_Flags.load(std::memory_order_relaxed);
    if ((flags & kFlagConsole) == 0)
        return;
    if (message == nullptr)
        message = "";
    if ((flags & kFlagTimestamp) != 0)
    {
        KitString timestamp;
        GetLocalTimestampString(timestamp);
        PLLog(level, "AR", "%s: %s\n", timestamp.c_str(), message);
    }
    else
    {
        PLLog(level, "AR", "%s\n", message);
    }
}

void GetLocalTimestampString(KitString& out)
{
    const time_t now = std::time(nullptr);
    tm local{};
    char text[64];
    if (localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local) == 0)
        return;
    out = text;
}
}
