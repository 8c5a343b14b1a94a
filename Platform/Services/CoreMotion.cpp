#include "Platform/Services/CoreMotion.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "Platform/PlatformTime.h"

namespace orvex::motion
{
namespace
{
std::atomic<bool> g_AccelerometerAvailable{true};
std::atomic<bool> g_GyroAvailable{true};
std::atomic<bool> g_DeviceMotionAvailable{true};
std::atomic<bool> g_MagnetometerAvailable{true};
std::atomic<bool> g_MagnetometerAnswers{true};
std::atomic<int> g_LiveManagers{0};

constexpr int kTypeCount = static_cast<int>(MotionType::Count);
constexpr double kDefaultGeneratorInterval = 0.01;

// The generators' settings, process-wide.
std::mutex g_GeneratorMutex;
bool g_GeneratorOn[kTypeCount] = {};
Vector g_GeneratorValue[kTypeCount];

bool GeneratorSetting(MotionType type, Vector& value)
{
    std::lock_guard<std::mutex> lock(g_GeneratorMutex);
    value = g_GeneratorValue[static_cast<int>(type)];
    return g_GeneratorOn[static_cast<int>(type)];
}

AccelerometerData MakeSample(const AccelerometerData*, const Vector& value, double time)
{
    return AccelerometerData{value, time};
}
GyroData MakeSample(const GyroData*, const Vector& value, double time)
{
    return GyroData{value, time};
}
MagnetometerData MakeSample(const MagnetometerData*, const Vector& value, double time)
{
    return MagnetometerData{value, time};
}

// A field of a replay line parsed whole: false unless every character was used.
bool ParseUnsigned(const std::string& text, unsigned long long& value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && end == text.c_str() + text.size();
}

bool ParseDouble(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}
}

double MotionTimestampNow()
{
    const platform::TimebaseInfo timebase = platform::GetTimebaseInfo();
    const long double ticks = static_cast<long double>(platform::GetMonotonicTicks());
    return static_cast<double>(ticks * timebase.numer / timebase.denom / 1e9L);
}

MotionManager::MotionManager()
{
    ++g_LiveManagers;
}

MotionManager::~MotionManager()
{
    Stop(m_Accelerometer);
    Stop(m_Gyro);
    Stop(m_Magnetometer);
    --g_LiveManagers;
}

void MotionManager::SetAvailability(bool accelerometer, bool gyro, bool deviceMotion)
{
    g_AccelerometerAvailable = accelerometer;
    g_GyroAvailable = gyro;
    g_DeviceMotionAvailable = deviceMotion;
}

void MotionManager::SetMagnetometerAvailability(bool available, bool answersQuery)
{
    g_MagnetometerAvailable = available;
    g_MagnetometerAnswers = answersQuery;
}

int MotionManager::GetLiveCount()
{
    return g_LiveManagers;
}

void MotionManager::SetGenerator(MotionType type, bool on, const Vector& value)
{
    const int index = static_cast<int>(type);
    if (index < 0 || index >= kTypeCount)
        return;
    std::lock_guard<std::mutex> lock(g_GeneratorMutex);
    g_GeneratorOn[index] = on;
    g_GeneratorValue[index] = value;
}

bool MotionManager::IsAccelerometerAvailable() const
{
    return g_AccelerometerAvailable;
}

bool MotionManager::IsGyroAvailable() const
{
    return g_GyroAvailable;
}

bool MotionManager::IsDeviceMotionAvailable() const
{
    return g_DeviceMotionAvailable;
}

bool MotionManager::AnswersMagnetometerQuery() const
{
    return g_MagnetometerAnswers;
}

bool MotionManager::IsMagnetometerAvailable() const
{
    return g_MagnetometerAnswers && g_MagnetometerAvailable;
}

// ---- channels

template<class Data>
void MotionManager::Start(detail::MotionChannel<Data>& channel, MotionType type, OperationQueue* queue,
                          std::function<void(const Data*, const void*)> handler)
{
    // A restart replaces the queue and handler (and its generator).
    Stop(channel);
    Vector value;
    const bool generate = queue != nullptr && GeneratorSetting(type, value);
    std::lock_guard<std::mutex> lock(m_HandlerMutex);
    channel.queue = queue;
    channel.handler = std::move(handler);
    channel.active = true;
    channel.stopGenerator = false;
    if (generate)
        channel.generator = std::thread([this, &channel, type] { Generate(channel, type); });
}

template<class Data>
void MotionManager::Stop(detail::MotionChannel<Data>& channel)
{
    std::thread generator;
    {
        std::lock_guard<std::mutex> lock(m_HandlerMutex);
        channel.queue = nullptr;
        channel.handler = nullptr;
        channel.active = false;
        channel.latest.reset();
        channel.stopGenerator = true;
        generator.swap(channel.generator);
    }
    channel.wake.notify_all();
    if (generator.joinable())
        generator.join();
}

template<class Data>
void MotionManager::Inject(detail::MotionChannel<Data>& channel, const Data& data)
{
    std::lock_guard<std::mutex> lock(m_HandlerMutex);
    if (!channel.active)
        return;
    channel.latest = data;
    if (channel.queue == nullptr || !channel.handler)
        return;
    auto handler = channel.handler;
    channel.queue->AddOperation([handler, data] { handler(&data, nullptr); });
}

template<class Data>
void MotionManager::Generate(detail::MotionChannel<Data>& channel, MotionType type)
{
    std::unique_lock<std::mutex> lock(m_HandlerMutex);
    while (!channel.stopGenerator)
    {
        const double interval = channel.interval > 0 ? channel.interval : kDefaultGeneratorInterval;
        if (channel.wake.wait_for(lock, std::chrono::duration<double>(interval),
                                  [&channel] { return channel.stopGenerator; }))
            break;
        Vector value;
        lock.unlock();
        GeneratorSetting(type, value);
        const Data sample = MakeSample(static_cast<const Data*>(nullptr), value, MotionTimestampNow());
        lock.lock();
        if (channel.stopGenerator || channel.queue == nullptr)
            break;
        channel.latest = sample;
        auto handler = channel.handler;
        channel.queue->AddOperation([handler, sample] { handler(&sample, nullptr); });
    }
}

template<class Data>
bool MotionManager::IsActive(const detail::MotionChannel<Data>& channel) const
{
    std::lock_guard<std::mutex> lock(m_HandlerMutex);
    return channel.active;
}

template<class Data>
double MotionManager::IntervalOf(const detail::MotionChannel<Data>& channel) const
{
    std::lock_guard<std::mutex> lock(m_HandlerMutex);
    return channel.interval;
}

template<class Data>
void MotionManager::SetInterval(detail::MotionChannel<Data>& channel, double seconds)
{
    std::lock_guard<std::mutex> lock(m_HandlerMutex);
    channel.interval = seconds;
}

template<class Data>
bool MotionManager::CopyLatest(const detail::MotionChannel<Data>& channel, Data& out) const
{
    std::lock_guard<std::mutex> lock(m_HandlerMutex);
    if (!channel.active || !channel.latest)
        return false;
    out = *channel.latest;
    return true;
}

// ---- accelerometer

void MotionManager::StartAccelerometerUpdates(OperationQueue* queue, AccelerometerHandler handler)
{
    Start(m_Accelerometer, MotionType::Accelerometer, queue, std::move(handler));
}

void MotionManager::StopAccelerometerUpdates()
{
    Stop(m_Accelerometer);
}

bool MotionManager::IsAccelerometerActive() const
{
    std::lock_guard<std::mutex> lock(m_HandlerMutex);
    return m_Accelerometer.queue != nullptr;
}

void MotionManager::SetAccelerometerUpdateInterval(double seconds)
{
    SetInterval(m_Accelerometer, seconds);
}

double MotionManager::GetAccelerometerUpdateInterval() const
{
    return IntervalOf(m_Accelerometer);
}

void MotionManager::InjectAccelerometerSample(const AccelerometerData& data)
{
    Inject(m_Accelerometer, data);
}

bool MotionManager::CopyLatestAccelerometerData(AccelerometerData& out) const
{
    return CopyLatest(m_Accelerometer, out);
}

// ---- gyroscope

void MotionManager::StartGyroUpdates()
{
    Start(m_Gyro, MotionType::Gyro, nullptr, GyroHandler());
}

void MotionManager::StartGyroUpdates(OperationQueue* queue, GyroHandler handler)
{
    Start(m_Gyro, MotionType::Gyro, queue, std::move(handler));
}

void MotionManager::StopGyroUpdates()
{
    Stop(m_Gyro);
}

bool MotionManager::IsGyroActive() const
{
    return IsActive(m_Gyro);
}

void MotionManager::SetGyroUpdateInterval(double seconds)
{
    SetInterval(m_Gyro, seconds);
}

double MotionManager::GetGyroUpdateInterval() const
{
    return IntervalOf(m_Gyro);
}

const GyroData* MotionManager::GetGyroData() const
{
    return IsGyroActive() && m_GyroData ? &*m_GyroData : nullptr;
}

void MotionManager::SetGyroData(const std::optional<GyroData>& data)
{
    m_GyroData = data;
    if (data)
        Inject(m_Gyro, *data);
}

void MotionManager::InjectGyroSample(const GyroData& data)
{
    Inject(m_Gyro, data);
}

bool MotionManager::CopyLatestGyroData(GyroData& out) const
{
    return CopyLatest(m_Gyro, out);
}

// ---- magnetometer

void MotionManager::StartMagnetometerUpdates()
{
    Start(m_Magnetometer, MotionType::Magnetometer, nullptr, MagnetometerHandler());
}

void MotionManager::StartMagnetometerUpdates(OperationQueue* queue, MagnetometerHandler handler)
{
    Start(m_Magnetometer, MotionType::Magnetometer, queue, std::move(handler));
}

void MotionManager::StopMagnetometerUpdates()
{
    Stop(m_Magnetometer);
}

bool MotionManager::IsMagnetometerActive() const
{
    return IsActive(m_Magnetometer);
}

void MotionManager::SetMagnetometerUpdateInterval(double seconds)
{
    SetInterval(m_Magnetometer, seconds);
}

double MotionManager::GetMagnetometerUpdateInterval() const
{
    return IntervalOf(m_Magnetometer);
}

void MotionManager::InjectMagnetometerSample(const MagnetometerData& data)
{
    Inject(m_Magnetometer, data);
}

bool MotionManager::CopyLatestMagnetometerData(MagnetometerData& out) const
{
    return CopyLatest(m_Magnetometer, out);
}

// ---- device motion and replay

const DeviceMotion* MotionManager::GetDeviceMotion() const
{
    return m_DeviceMotionActive && m_DeviceMotion ? &*m_DeviceMotion : nullptr;
}

uint64_t MotionManager::ReplayLines(std::string_view text)
{
    uint64_t replayed = 0;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Exactly five fields between single blanks or tabs.
        std::string fields[5];
        int count = 0;
        size_t from = 0;
        bool tooMany = false;
        for (size_t i = 0; i <= line.size(); ++i)
        {
            if (i < line.size() && line[i] != ' ' && line[i] != '\t')
                continue;
            if (count == 5)
            {
                tooMany = true;
                break;
            }
            fields[count++] = std::string(line.substr(from, i - from));
            from = i + 1;
        }
        unsigned long long nanoseconds = 0;
        Vector value;
        if (tooMany || count != 5 || !ParseUnsigned(fields[1], nanoseconds) || !ParseDouble(fields[2], value.x) ||
            !ParseDouble(fields[3], value.y) || !ParseDouble(fields[4], value.z))
            continue;
        const double time = static_cast<double>(nanoseconds) / 1e9;
        if (fields[0] == "SENSOR_GYRO")
            InjectGyroSample(GyroData{value, time});
        else if (fields[0] == "SENSOR_ACCEL")
            InjectAccelerometerSample(AccelerometerData{value, time});
        else if (fields[0] == "SENSOR_MAGNET")
            InjectMagnetometerSample(MagnetometerData{value, time});
        else
            continue;
        ++replayed;
    }
    return replayed;
}
}
