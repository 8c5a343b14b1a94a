#pragma once
#include <cstdint>

// The analytics configuration the diagnostics run by, and its document
// ("Analytics", XML text).
namespace VRIX
{
struct AnalyticsConfig
{
    float version = 0;
    int32_t present = 1;
    int32_t maxLogSize = 4096;
    int32_t memoryBlockSize = 2048;
    int32_t minUploadSize = 512;
    int32_t maxUploadInterval = 86400;
    int32_t maxUploadQuota = 10485760;
    int32_t cellularUploadQuota = 1048576;
    int32_t measureInterval = 1000;
};

// The document's values over the defaults into out; false (out untouched)
// when it is refused: the root must be "Analytics" with a numeric
// "version"; its children only "logging_policy", "upload_policy" and
// "measurement_policy" without children of their own, holding no attribute
// of another name than the document's (one of another child is ignored),
// each value a whole 32-bit integer.
bool readAnalyticsConfig(const char* text, uint64_t length, AnalyticsConfig& out);
}
