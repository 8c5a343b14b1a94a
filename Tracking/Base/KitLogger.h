#pragma once
#include <atomic>
#include <cstdint>

namespace VRIX
{
class KitString;

// The kit's one message sink, writing to the platform log with the tag "AR".
// This is its console path; a log file joins it later.
class KitLogger
{
public:
    // Levels as passed to the platform log.
    static constexpr int32_t kError = 1;
    static constexpr int32_t kWarning = 2;
    static constexpr int32_t kInfo = 4;
    // Flag bits: a local timestamp before each message; output to the
    // platform log.
    static constexpr uint32_t kFlagTimestamp = 1;
    static constexpr uint32_t kFlagConsole = 2;

    // The process-wide logger, made with the defaults on first use.
    static KitLogger& instance();

    // Level 4, written when the threshold is at least 3.
    void info(const char* message);
    // Level 1, written when the threshold is at least 1.
    void error(const char* message);
    // The common output step: "timestamp: message" (or the message alone) to
    // the platform log at the level, when the console flag is set.
    void write(int32_t level, const char* message);

private:
    KitLogger() = default;
    std::atomic<int32_t> m_Threshold{3};
    std::atomic<uint32_t> m_Flags{kFlagTimestamp | kFlagConsole};
};

// The local time as "%Y-%m-%d %H:%M:%S"; the string is left unchanged when the
// local time is unavailable.
void GetLocalTimestampString(KitString& out);
}
