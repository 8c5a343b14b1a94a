#pragma once
#include <cstddef>

#include "Runtime/GfxDevice/GfxDevice.h"

// One job of GfxDevice::ScheduleGeometryJobs: the range [offset, offset +
// bytes) of the vertex buffer (or, when the schedule asks for it, of the
// alternate buffer) is mapped for the job, and the address goes into the
// first field of the job's data, a pointer (null when mapping failed: the
// job must check it).
struct GeometryJobInstruction
{
    GeometryJobFence fence = 0;  // from GfxDevice::AllocateGeometryJobFence
    void* jobData = nullptr;
    VertexBuffer* buffer = nullptr;
    VertexBuffer* alternateBuffer = nullptr;
    size_t offset = 0;
    size_t bytes = 0;
};
