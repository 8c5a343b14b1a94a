#pragma once
// What a recording of the mapper would hear of the back end: a command
// queued, taken from the waiting queue and applied, a maintenance task run.
// Every hook does nothing here; a recorder overrides the ones it records.
// The hooks are called on the thread doing the work (the queueing thread,
// the draining thread, the back end's) with the back end's locks held (the
// enqueue lock, the queue lock while a command is taken, the drain and map
// locks while one is applied or a task has run): a recorder takes only
// leaf locks of its own and calls nothing of the back end.
#include <cstdint>

#include "Tracking/SLAMMap/Hooks/MapHandles.h"

namespace VRIX
{
class MapCommand;
class MapperTask;

class MapperRecorder
{
public:
    virtual void commandQueued(const MapCommand& /*command*/) {}
    virtual void commandTaken(const MapCommand& /*command*/) {}
    virtual void commandApplied(const MapCommand& /*command*/, int32_t /*result*/) {}
    virtual void taskRan(const MapperTask& /*task*/, MapHandle /*map*/, int32_t /*result*/) {}

protected:
    ~MapperRecorder() = default;
};
}
