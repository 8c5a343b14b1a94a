// The diagnostics log storage's and uploader's state tables. The states are
// stateless objects of KitLogger.h; an event reaches the storage or uploader
// that sent it through its dispatching() (set on the sending thread for the
// event's length).
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Services/DiagStorage.h"
#include "Tracking/Services/ServicesInternal.h"

namespace VRIX
{
namespace
{
LoggerState* HandleLoggerEvent(LoggerState& state, int32_t event, const void* bytes, uint64_t count)
{
    DiagLogStorage* storage = DiagLogStorage::dispatching();
    if (storage == nullptr)
        return &state;
    LoggerState* inactive = storage->inactiveState();
    LoggerState* active = storage->activeState();
    // Leaving the active state closes the current file and lists it.
    auto deactivate = [&]() {
        storage->close();
        storage->moveCurrentToClosed();
        return inactive;
    };
    if (!state.isActive())
        return event == 0 && storage->open() ? active : inactive;
    switch (event)
    {
        case 0:
            return storage->open() ? active : deactivate();
        case 1:
            storage->close();
            return active;
        case 2:
            return deactivate();
        case 3:
            if (storage->checkSize(true) && storage->append(static_cast<const uint8_t*>(bytes), count))
                return active;
            return deactivate();
        default:
            return active;
    }
}

UploaderState* HandleUploaderEvent(UploaderState& state, int32_t event, const KitVector<KitString>* files,
                                   int32_t code)
{
    DiagUploader* uploader = DiagUploader::dispatching();
    if (uploader == nullptr)
        return &state;
    UploaderState* ready = uploader->readyState();
    UploaderState* inProgress = uploader->inProgressState();
    if (&state != inProgress)
    {
        if (event != 0)
            return ready;
        uploader->setFiles(files != nullptr ? *files : KitVector<KitString>());
        return uploader->startUpload() ? inProgress : ready;
    }
    switch (event)
    {
        case 1:
            uploader->cancel();
            return ready;
        case 2:
            if (code == DiagUploader::kFinishedAll && files != nullptr)
                uploader->takeDeliveredForDeletion();
            return ready;
        default:
            return inProgress;
    }
}
}

void InstallTelemetryStateHandlers()
{
    SetTelemetryStateHandlers(&HandleLoggerEvent, &HandleUploaderEvent);
}
}
