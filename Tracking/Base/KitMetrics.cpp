#include "Tracking/Base/KitMetrics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace VRIX
{
namespace
{
std::atomic<PerformanceMetricSink> g_Sink{nullptr};
}

PerformanceMetricSink SetPerformanceMetricSink(PerformanceMetricSink sink)
{
    return g_Sink.exchange(sink, std::memory_order_acq_rel);
}

bool PerformanceMetricSinkSet()
{
    return g_Sink.load(std::memory_order_acquire) != nullptr;
}

int32_t ReportPerformanceMetric(const char* name, const char* format, ...)
{
    if (name == nullptr || format == nullptr)
        return -1;
    const PerformanceMetricSink sink = g_Sink.load(std::memory_order_acquire);
    if (sink == nullptr)
        return 0;
    char body[512];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(body, sizeof(body), format, arguments);
    va_end(arguments);
    if (written < 0)
        return -1;
    sink(name, body);
    return 0;
}
}
