#include "Tracking/Base/KitMetrics.h"

#include <cstdarg>
#include <cstdio>

namespace VRIX
{
int32_t ReportPerformanceMetric(const char* name, const char* format, ...)
{
    if (name == nullptr || format == nullptr)
        return -1;
    char body[512];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(body, sizeof(body), format, arguments);
    va_end(arguments);
    return written < 0 ? -1 : 0;
}
}
