#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/GfxDevice/GeometryJobs.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
// A job's data: the mapped address first, then what it writes.
struct FillJob
{
    void* mapped;
    uint8_t value;
    bool sawNull;
};

void Fill(void* data)
{
    FillJob& job = *static_cast<FillJob*>(data);
    job.sawNull = job.mapped == nullptr;
    if (job.mapped != nullptr)
        std::memset(job.mapped, job.value, 16);
}

TEST(GeometryJobs, JobsFillTheirMappedRangesOnWorkersAndAreUnmappedWhenPut)
{
    orvex::test::RecordingGfxDevice device;
    VertexBuffer* buffer = device.CreateVertexBuffer();
    VertexBuffer* alternate = device.CreateVertexBuffer();
    device.UpdateVertexBuffer(buffer, 0, 1, 64, nullptr);
    device.UpdateVertexBuffer(alternate, 0, 1, 64, nullptr);

    const int kJobs = 4;
    FillJob data[kJobs];
    GeometryJobInstruction jobs[kJobs];
    for (int i = 0; i < kJobs; ++i)
    {
        data[i] = FillJob{nullptr, static_cast<uint8_t>(i + 1), false};
        jobs[i].fence = device.AllocateGeometryJobFence();
        jobs[i].jobData = &data[i];
        jobs[i].buffer = buffer;
        jobs[i].alternateBuffer = alternate;
        jobs[i].offset = 16 * size_t(i);
        jobs[i].bytes = 16;
    }
    jobs[3].offset = 60;  // past the end: no mapping, the job runs on null
    device.ScheduleGeometryJobs(&Fill, jobs, kJobs, true);
    device.PutGeometryJobFence(jobs[0].fence);
    EXPECT_EQ(1, device.CountCalls("EndVertexBufferWrite"));
    device.PutGeometryJobFence(jobs[0].fence);  // already put: nothing
    EXPECT_EQ(1, device.CountCalls("EndVertexBufferWrite"));
    device.WaitOnAllGeometryJobs();
    EXPECT_EQ(3, device.CountCalls("EndVertexBufferWrite"));
    EXPECT_TRUE(data[3].sawNull);

    const auto* bytes = static_cast<const uint8_t*>(device.BeginVertexBufferWrite(alternate, 0, 64));
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 16; ++k)
            ASSERT_EQ(i + 1, bytes[16 * i + k]) << i;
    const auto* untouched = static_cast<const uint8_t*>(device.BeginVertexBufferWrite(buffer, 0, 64));
    EXPECT_EQ(0, untouched[0]);
    device.DeleteVertexBuffer(buffer);
    device.DeleteVertexBuffer(alternate);
}
}
