// The telemetry logger's and uploader's state handlers. Telemetry is not
// collected yet: every event leaves a state as it is.
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Services/ServicesInternal.h"

namespace VRIX
{
namespace
{
LoggerState* HandleLoggerEvent(LoggerState& state, int32_t, const void*, uint64_t)
{
    return &state;
}

UploaderState* HandleUploaderEvent(UploaderState& state, int32_t, const KitVector<KitString>*, int32_t)
{
    return &state;
}
}

void InstallTelemetryStateHandlers()
{
    SetTelemetryStateHandlers(&HandleLoggerEvent, &HandleUploaderEvent);
}
}
