/*
 * Drives the motion manager with injected, generated and replayed samples and checks what reaches
 * the handlers. Samples travel from the manager through an operation queue to a handler, which
 * stores them in a Received object that the test waits on. A test waits for a count, or stops
 * updates and drains the queue, before it reads the stored samples. Availability and generators
 * are static settings of the manager, so the fixture restores them after each test.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "Platform/Services/CoreMotion.h"

using namespace orvex::motion;

namespace
{
// Samples a handler received, with a wait for a count (never a sleep).
template<class Data>
struct Received
{
    // Guards samples, which handlers fill while the test thread waits. The tests read samples
    // without it only once no further delivery can come.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Data> samples;

    std::function<void(const Data*, const void*)> handler()
    {
        // The closure keeps a pointer to this object, so the object must not move and must outlive
        // any call to the handler. The sample itself is copied out of the pointer it arrives by.
        return [this](const Data* data, const void*) {
            std::lock_guard<std::mutex> lock(mutex);
            samples.push_back(*data);
            changed.notify_all();
        };
    }
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before sleeping, so samples that arrived earlier are not missed.
        // After 20 seconds without enough of them the result is false, and the test fails instead
        // of hanging.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return samples.size() >= count; });
    }
};
}

class MotionStandIn : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Runs even when an ASSERT ended the test early, so one failure does not leak its settings
        // into the next test.
        MotionManager::SetAvailability(true, true, true);
        MotionManager::SetMagnetometerAvailability(true, true);
        for (MotionType type : {MotionType::Accelerometer, MotionType::Gyro, MotionType::Magnetometer})
            MotionManager::SetGenerator(type, false, Vector{});
    }
};

TEST_F(MotionStandIn, GyroAndMagnetometerSamplesArriveOnTheirQueues)
{
    OperationQueue gyroQueue, magnetQueue;
    Received<GyroData> gyro;
    Received<MagnetometerData> magnet;
    MotionManager manager;
    // Before the start: dropped, no latest sample.
    manager.InjectGyroSample(GyroData{{1, 2, 3}, 0.5});
    GyroData latest;
    EXPECT_FALSE(manager.CopyLatestGyroData(latest));

    manager.StartGyroUpdates(&gyroQueue, gyro.handler());
    manager.StartMagnetometerUpdates(&magnetQueue, magnet.handler());
    EXPECT_TRUE(manager.IsGyroActive());
    EXPECT_TRUE(manager.IsMagnetometerActive());
    manager.InjectGyroSample(GyroData{{0.1, 0.2, 0.3}, 1.0});
    manager.InjectGyroSample(GyroData{{0.4, 0.5, 0.6}, 1.5});
    manager.InjectMagnetometerSample(MagnetometerData{{30, -5, 12}, 2.0});
    ASSERT_TRUE(gyro.waitFor(2));
    ASSERT_TRUE(magnet.waitFor(1));
    EXPECT_DOUBLE_EQ(0.1, gyro.samples[0].rotationRate.x);
    EXPECT_DOUBLE_EQ(1.5, gyro.samples[1].timestamp);
    EXPECT_DOUBLE_EQ(-5, magnet.samples[0].magneticField.y);
    ASSERT_TRUE(manager.CopyLatestGyroData(latest));
    // The latest sample is the last one injected, so z is 0.6 and not the 0.3 of the first.
    EXPECT_DOUBLE_EQ(0.6, latest.rotationRate.z);
    MagnetometerData field;
    ASSERT_TRUE(manager.CopyLatestMagnetometerData(field));
    EXPECT_DOUBLE_EQ(2.0, field.timestamp);

    manager.StopGyroUpdates();
    // Stopping also discards the latest sample; a poll no longer sees the old one.
    EXPECT_FALSE(manager.CopyLatestGyroData(latest));
    manager.InjectGyroSample(GyroData{{9, 9, 9}, 3.0});
    // Draining the queue first gives a wrongly accepted sample time to arrive, so the count of 2
    // below means it was really dropped.
    gyroQueue.WaitUntilAllOperationsAreFinished();
    EXPECT_EQ(2u, gyro.samples.size());
}

TEST_F(MotionStandIn, MagnetometerQueryMayStayUnanswered)
{
    MotionManager manager;
    EXPECT_TRUE(manager.AnswersMagnetometerQuery());
    EXPECT_TRUE(manager.IsMagnetometerAvailable());
    MotionManager::SetMagnetometerAvailability(false, true);
    EXPECT_FALSE(manager.IsMagnetometerAvailable());
    // The first flag is the availability and the second is whether the query is answered at all.
    // An unanswered query counts as unavailable, even with the first flag true.
    MotionManager::SetMagnetometerAvailability(true, false);
    EXPECT_FALSE(manager.AnswersMagnetometerQuery());
    EXPECT_FALSE(manager.IsMagnetometerAvailable());
}

TEST_F(MotionStandIn, GeneratorDeliversAtTheIntervalUntilStopped)
{
    MotionManager::SetGenerator(MotionType::Gyro, true, Vector{0, 0, 1});
    OperationQueue queue;
    Received<GyroData> gyro;
    MotionManager manager;
    manager.SetGyroUpdateInterval(0.001);
    // Taken before the start, so it is a lower bound for the first sample's timestamp; each later
    // sample is compared with the one before it.
    const double before = MotionTimestampNow();
    manager.StartGyroUpdates(&queue, gyro.handler());
    ASSERT_TRUE(gyro.waitFor(5));
    manager.StopGyroUpdates();
    // Stopping ends new samples, but some may still be queued. Only after this wait is the count
    // final and the vector readable without its lock.
    queue.WaitUntilAllOperationsAreFinished();
    const size_t delivered = gyro.samples.size();
    for (size_t i = 0; i < delivered; ++i)
    {
        EXPECT_DOUBLE_EQ(1.0, gyro.samples[i].rotationRate.z);
        EXPECT_GE(gyro.samples[i].timestamp, i == 0 ? before : gyro.samples[i - 1].timestamp);
    }
    // Stopped: the generator thread has gone and nothing more arrives.
    queue.WaitUntilAllOperationsAreFinished();
    EXPECT_EQ(delivered, gyro.samples.size());
    // Without a queue (polling) no generator runs.
    manager.StartGyroUpdates();
    GyroData latest;
    // The generator is still switched on here, so a latest sample would show that it ran without a
    // queue.
    EXPECT_FALSE(manager.CopyLatestGyroData(latest));
}

TEST_F(MotionStandIn, ReplayedLinesBecomeSamplesOfTheirTypes)
{
    OperationQueue queue;
    Received<GyroData> gyro;
    Received<AccelerometerData> accelerometer;
    Received<MagnetometerData> magnet;
    MotionManager manager;
    manager.StartGyroUpdates(&queue, gyro.handler());
    manager.StartAccelerometerUpdates(&queue, accelerometer.handler());
    manager.StartMagnetometerUpdates(&queue, magnet.handler());
    // A line counts when it has exactly five fields, split at single blanks or tabs: a known type,
    // an unsigned time and three numbers. A carriage return before the line end is accepted, as is
    // a last line without an end.
    const char* text =
        "SENSOR_GYRO 123456789 0.1 0.2 0.3\r\n"
        "SENSOR_ACCEL\t2000000000\t0.5\t0\t-1\n"
        "SENSOR_GYRO 1  0.1 0.2 0.3\n"     // two blanks: six fields
        "SENSOR_GYRO -5 0.1 0.2 0.3\n"     // no unsigned time
        "SENSOR_GYRO 7 0.1 0.2 abc\n"      // a value that does not scan
        "SENSOR_LIGHT 7 1 2 3\n"
        "SENSOR_GYRO 8 0.1 0.2 0.3 9\n"
        "\n"
        "SENSOR_MAGNET 3000000000 1 2 3";  // no line end
    // Of the nine lines, the first, second and last count; the other six are skipped without
    // stopping the replay.
    EXPECT_EQ(3u, manager.ReplayLines(text));
    queue.WaitUntilAllOperationsAreFinished();
    ASSERT_EQ(1u, gyro.samples.size());
    // Times are written in nanoseconds and stored in seconds: 123456789 becomes 0.123456789.
    EXPECT_DOUBLE_EQ(0.123456789, gyro.samples[0].timestamp);
    EXPECT_DOUBLE_EQ(0.3, gyro.samples[0].rotationRate.z);
    ASSERT_EQ(1u, accelerometer.samples.size());
    EXPECT_DOUBLE_EQ(-1, accelerometer.samples[0].acceleration.z);
    ASSERT_EQ(1u, magnet.samples.size());
    EXPECT_DOUBLE_EQ(3.0, magnet.samples[0].timestamp);
}
