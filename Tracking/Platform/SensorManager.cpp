/*
 * Turns accelerometer, magnetometer and gyroscope updates into pooled readings for registered
 * callbacks. Starting a sensor gives its type an operation queue; each sample arrives there and
 * reaches Sensor::deliver, which fills a pool record and calls the callbacks, and the record is
 * free again once every share is released. The control lock guards the motion manager, queues,
 * counts and intervals; a sensor's callback lock is held for a whole delivery; its pool lock
 * guards records and element list and is taken inside either. Queues are retired under the control
 * lock but deleted outside it.
 */
#include "Tracking/Platform/SensorManager.h"

#include <cmath>
#include <cstring>

#include "Platform/Services/CoreMotion.h"
#include "Tracking/Base/KitMemory.h"

namespace VRIX
{
namespace
{
using orvex::foundation::OperationQueue;
using orvex::motion::MotionManager;

// Scales and turns the sign: a sample of -1 on an axis becomes 9.806.
constexpr double kGravity = -9.806;
// The slots index m_Queues; loops over the queues run from 0 to 2, so a new slot means changing
// those bounds too.
constexpr int kSlotAccelerometer = 0;
constexpr int kSlotMagnetometer = 1;
constexpr int kSlotGyroscope = 2;

// The queue whose delivery runs on this thread, so that a release from inside
// that delivery never deletes it.
thread_local const OperationQueue* t_DeliveringQueue = nullptr;

// Marks the current thread as running the queue's delivery. The previous mark is restored, also
// when an exception leaves the delivery.
class DeliveryScope
{
public:
    explicit DeliveryScope(const OperationQueue* queue) : m_Previous(t_DeliveringQueue) { t_DeliveringQueue = queue; }
    ~DeliveryScope() { t_DeliveringQueue = m_Previous; }

private:
    const OperationQueue* m_Previous;
};

// Gives -1 for a type without a motion source; callers test this before using the slot as an
// index.
int SlotOf(uint32_t type)
{
    switch (type)
    {
    case kPLSensorAccelerometer: return kSlotAccelerometer;
    case kPLSensorMagnetometer: return kSlotMagnetometer;
    case kPLSensorGyroscope: return kSlotGyroscope;
    default: return -1;
    }
}

// Relies on the gyroscope, accelerometer and magnetometer codes being consecutive.
bool IsMotionType(uint32_t type)
{
    return type >= kPLSensorGyroscope && type <= kPLSensorMagnetometer;
}

// 1.5 seconds gives 1500000000. The limit lies just below the largest int64_t, since casting a
// value beyond it is undefined; NaN fails the comparison and gives 0 as well.
int64_t ToNanoseconds(double seconds)
{
    const double nanoseconds = seconds * 1e9;
    return std::fabs(nanoseconds) < 9.2e18 ? static_cast<int64_t>(nanoseconds) : 0;
}

MotionSample SampleOf(const orvex::motion::Vector& value, double timestamp)
{
    return MotionSample{value.x, value.y, value.z, timestamp};
}
}

// ---- readings

SensorData::SensorData() : sensorDataAR{0, nullptr, nullptr, 0, 0, 0} {}

SensorData::~SensorData()
{
    CountedFree(sensorDataAR.data);
    CountedFree(sensorDataAR.dataElements);
}

// Sizes the arrays for the element list. Only for a record nobody holds, since a callback may
// still be reading the old arrays of one in use.
bool SensorData::rebuild(const uint32_t* elements, uint32_t count)
{
    dataElementsStale = false;
    sensorDataAR.numDataElements = count;
    // The old arrays may stay: with a count of 0 nothing reads or fills them.
    if (count == 0)
        return true;
    CountedFree(sensorDataAR.data);
    CountedFree(sensorDataAR.dataElements);
    sensorDataAR.data = static_cast<double*>(CountedMalloc(sizeof(double) * count));
    sensorDataAR.dataElements = static_cast<uint32_t*>(CountedMalloc(sizeof(uint32_t) * count));
    // If either allocation failed both arrays go, and the record is marked stale again so that the
    // next takeRecord retries.
    if (sensorDataAR.data == nullptr || sensorDataAR.dataElements == nullptr)
    {
        CountedFree(sensorDataAR.data);
        CountedFree(sensorDataAR.dataElements);
        sensorDataAR.data = nullptr;
        sensorDataAR.dataElements = nullptr;
        sensorDataAR.numDataElements = 0;
        dataElementsStale = true;
        return false;
    }
    // The populate functions skip codes they do not know, so the value of such an element stays at
    // this 0.
    std::memset(sensorDataAR.data, 0, sizeof(double) * count);
    std::memcpy(sensorDataAR.dataElements, elements, sizeof(uint32_t) * count);
    return true;
}

// ---- sensors

Sensor::Sensor(SensorManager& manager, uint32_t type)
    : m_Manager(manager), m_Capabilities{nullptr, 0, 0, 0, 0}, m_Info{type, -1, 1, nullptr, 0},
      m_Status(kPLSensorStatusCreated)
{
}

// Built in two steps because the constructor cannot report a failure. Null means a type initData
// refuses or no memory for its element list; otherwise the caller owns the sensor.
Sensor* Sensor::create(SensorManager& manager, uint32_t type)
{
    Sensor* sensor = new Sensor(manager, type);
    if (!sensor->initData())
    {
        delete sensor;
        return nullptr;
    }
    return sensor;
}

// The pool still contains retired records, so a reading held by a callback ends here too and must
// not be used afterwards.
Sensor::~Sensor()
{
    for (SensorData* record : m_Pool)
        delete record;
    CountedFree(m_Capabilities.supportedDataElements);
}

bool Sensor::initData()
{
    uint32_t elements[3] = {};
    uint32_t count = 0;
    switch (m_Info.type)
    {
    case kPLSensorGyroscope:
        elements[0] = kPLSensorGyroX, elements[1] = kPLSensorGyroY, elements[2] = kPLSensorGyroZ, count = 3;
        break;
    case kPLSensorAccelerometer:
        elements[0] = kPLSensorAccelerationX, elements[1] = kPLSensorAccelerationY;
        elements[2] = kPLSensorAccelerationZ, count = 3;
        break;
    case kPLSensorMagnetometer:
        elements[0] = kPLSensorMagneticX, elements[1] = kPLSensorMagneticY, elements[2] = kPLSensorMagneticZ;
        count = 3;
        break;
    // A location sensor is accepted with no elements; its list stays null, and the copies below
    // test the count first.
    case kPLSensorLocation: break;
    case kPLSensorProximity: elements[0] = kPLSensorProximityElement, count = 1; break;
    case kPLSensorAmbientLight: elements[0] = kPLSensorAmbientLightElement, count = 1; break;
    default: return false;
    }
    if (count != 0)
    {
        m_Capabilities.supportedDataElements = static_cast<uint32_t*>(CountedMalloc(sizeof(uint32_t) * count));
        if (m_Capabilities.supportedDataElements == nullptr)
            return false;
        std::memcpy(m_Capabilities.supportedDataElements, elements, sizeof(uint32_t) * count);
    }
    m_Capabilities.numSupportedDataElements = count;
    m_Capabilities.supportedDeliveryMethod = kPLSensorDeliveryMethod;
    m_Capabilities.supportedQueryableParams = kPLSensorParameterInterval;
    m_Capabilities.supportedSettableParams = kPLSensorParameterInterval;
    return true;
}

int32_t Sensor::incrementRefCount()
{
    return ++m_RefCount;
}

// Gives -1 when the sensor is not open, which closeSensorWithHandle reports as a failure. The last
// close empties the pool but leaves the started count alone: stopping is a separate call.
int32_t Sensor::decrementRefCount()
{
    if (m_RefCount <= 0)
        return -1;
    if (--m_RefCount == 0)
        clearDataArray();
    return m_RefCount;
}

// Called under the control lock. The status is atomic, so it can also be read without that lock.
int32_t Sensor::incrementStartedCount()
{
    m_Status.store(kPLSensorStatusStarted, std::memory_order_release);
    return ++m_StartedCount;
}

// Gives 0 only for the stop that ends the last start and -1 for a surplus one, so stopSensor ends
// the updates just once.
int32_t Sensor::decrementStartedCount()
{
    if (m_StartedCount <= 0)
        return -1;
    if (--m_StartedCount == 0)
        m_Status.store(kPLSensorStatusStopped, std::memory_order_release);
    return m_StartedCount;
}

// Index 2 becomes handle 4098. No sensor gets handle 0, which newSensorWithInfo returns when it
// finds none.
void Sensor::setHandleForIndex(int32_t index)
{
    m_Handle = static_cast<uintptr_t>(index) + kPLSensorHandleBase;
    m_Info.index = index;
}

bool Sensor::start()
{
    return m_Manager.startSensor(*this);
}

bool Sensor::stop()
{
    return m_Manager.stopSensor(*this);
}

// Keeps the interval for later starts and also applies it to a running motion manager. The inner
// block frees the control lock before setUpdateInterval takes it itself.
bool Sensor::setReadingRate(double seconds)
{
    {
        KitLockGuard<KitMutex> guard(m_Manager.controlLock());
        m_Interval = seconds;
    }
    return m_Manager.setUpdateInterval(seconds, m_Info.type);
}

// Either pointer may be null. The array needs room for the whole count, which a first call with a
// null array tells.
int Sensor::getDataElements(uint32_t* count, uint32_t* elements)
{
    KitLockGuard<KitMutex> guard(m_PoolLock);
    if (count != nullptr)
        *count = m_Capabilities.numSupportedDataElements;
    if (elements != nullptr && m_Capabilities.numSupportedDataElements != 0)
        std::memcpy(elements, m_Capabilities.supportedDataElements,
                    sizeof(uint32_t) * m_Capabilities.numSupportedDataElements);
    return 0;
}

int Sensor::setDataElements(uint32_t count, const uint32_t* elements)
{
    KitLockGuard<KitMutex> guard(m_PoolLock);
    if (count != m_Capabilities.numSupportedDataElements)
    {
        // The new list is allocated before the old one is freed, so running out of memory leaves
        // the sensor as it was.
        uint32_t* list = nullptr;
        if (count != 0)
        {
            list = static_cast<uint32_t*>(CountedMalloc(sizeof(uint32_t) * count));
            if (list == nullptr)
                return -1;
        }
        CountedFree(m_Capabilities.supportedDataElements);
        m_Capabilities.supportedDataElements = list;
        m_Capabilities.numSupportedDataElements = count;
    }
    if (count != 0)
        std::memcpy(m_Capabilities.supportedDataElements, elements, sizeof(uint32_t) * count);
    // Records are only marked here, since callbacks may hold some of them. Each is rebuilt when
    // takeRecord next hands it out, so a reading in use keeps its arrays and order.
    for (SensorData* record : m_Pool)
        record->dataElementsStale = true;
    return 0;
}

int Sensor::getDeviceInfo(SensorDeviceInfo* info)
{
    info->type = m_Info.type;
    info->index = m_Info.index;
    info->isDefault = m_Info.isDefault;
    info->customData = nullptr;
    info->sizeCustomData = 0;
    return 0;
}

int Sensor::getValue(int32_t* value, int32_t parameter)
{
    if (!IsMotionType(m_Info.type) || parameter != kPLSensorParameterInterval || value == nullptr)
        return -1;
    double interval;
    {
        KitLockGuard<KitMutex> guard(m_Manager.controlLock());
        interval = m_Interval;
    }
    // Microseconds, truncated, within the 32-bit range.
    const double microseconds = std::trunc(interval * 1e6);
    // The range is tested before the cast, which is undefined for NaN or a value outside int32_t.
    // An interval of 0.0166667 s gives 16666.7 and is reported as 16666.
    if (std::isnan(microseconds))
        *value = 0;
    else if (microseconds <= -2147483648.0)
        *value = INT32_MIN;
    else if (microseconds >= 2147483647.0)
        *value = INT32_MAX;
    else
        *value = static_cast<int32_t>(microseconds);
    return 0;
}

// Microseconds in, seconds stored: 10000 becomes 0.01.
int Sensor::setValue(int32_t value, int32_t parameter)
{
    if (!IsMotionType(m_Info.type) || parameter != kPLSensorParameterInterval)
        return -1;
    return setReadingRate(value / 1e6) ? 0 : -1;
}

void Sensor::getCapabilities(SensorCapabilities& capabilities)
{
    KitLockGuard<KitMutex> guard(m_PoolLock);
    const uint32_t count = m_Capabilities.numSupportedDataElements;
    if (capabilities.supportedDataElements != nullptr)
    {
        // The incoming count is the array's size: never more is written.
        const uint32_t room = capabilities.numSupportedDataElements;
        if (count != 0 && room != 0)
            std::memcpy(capabilities.supportedDataElements, m_Capabilities.supportedDataElements,
                        sizeof(uint32_t) * (count < room ? count : room));
    }
    // The full count is reported even when fewer codes fitted: with three elements and room for
    // two, two are written and 3 is returned, so the caller can retry with a larger array.
    capabilities.numSupportedDataElements = count;
    capabilities.supportedDeliveryMethod = m_Capabilities.supportedDeliveryMethod;
    capabilities.supportedQueryableParams = m_Capabilities.supportedQueryableParams;
    capabilities.supportedSettableParams = m_Capabilities.supportedSettableParams;
}

// ---- callbacks

bool Sensor::deliveringHere() const
{
    // Only a delivering thread stores its own id, so the answer cannot change under the caller.
    // Between deliveries the value is the empty id, which matches no running thread.
    return m_Delivering.load(std::memory_order_acquire) == std::this_thread::get_id();
}

// A callback that looks up, adds or removes runs on the thread that already holds the lock for the
// delivery, so it must not take it again. Other threads wait until the delivery ends.
void Sensor::lockCallbacks()
{
    if (!deliveringHere())
        m_CallbackLock.lock();
}

// Decides as lockCallbacks did, because no delivery begins or ends on this thread between the two
// calls.
void Sensor::unlockCallbacks()
{
    if (!deliveringHere())
        m_CallbackLock.unlock();
}

bool Sensor::isCallbackFuncAdded(PLSensorCallback callback)
{
    lockCallbacks();
    const bool found = hasCallback(callback);
    unlockCallbacks();
    return found;
}

// The caller holds the callback lock. Null never matches, as null marks an entry removed during a
// delivery.
bool Sensor::hasCallback(PLSensorCallback callback) const
{
    for (const SensorCallback& entry : m_Callbacks)
        if (callback != nullptr && entry.callback == callback)
            return true;
    return false;
}

// The user pointer plays no part in finding duplicates. A callback removed earlier in the same
// delivery can be added again at once: its old entry is already null, and the new one is first
// called by the next delivery.
int Sensor::addCallbackFunc(PLSensorCallback callback, void* user)
{
    lockCallbacks();
    int result = -1;
    if (callback == nullptr || hasCallback(callback))
        PLSetLastError(kPLErrorInvalidArgument);
    else if (m_Callbacks.pushBack(SensorCallback{callback, user}))
        result = 0;
    unlockCallbacks();
    return result;
}

int Sensor::removeCallbackFunc(PLSensorCallback callback)
{
    lockCallbacks();
    int result = -1;
    // A null callback skips the loop, or it would match an entry emptied during the delivery. One
    // match is enough, as addCallbackFunc refuses duplicates.
    for (uint64_t i = 0; i < m_Callbacks.size() && callback != nullptr; ++i)
    {
        if (m_Callbacks[i].callback != callback)
            continue;
        if (deliveringHere())
        {
            // The delivery walks the list: the entry goes when it ends.
            m_Callbacks[i].callback = nullptr;
            m_RemovedDuringDelivery = true;
        }
        else
            m_Callbacks.erase(i);
        result = 0;
        break;
    }
    unlockCallbacks();
    return result;
}

// ---- the reading pool

SensorData* Sensor::takeRecord()
{
    // The caller holds the pool lock and sets the share count before letting it go; until then the
    // record still looks free. The pool grows only when callbacks hold all its records.
    SensorData* record = nullptr;
    for (SensorData* candidate : m_Pool)
        if (candidate->refCount == 0 && !candidate->retired)
        {
            record = candidate;
            break;
        }
    if (record == nullptr)
    {
        record = new SensorData();
        if (!m_Pool.pushBack(record))
        {
            delete record;
            return nullptr;
        }
    }
    // If the rebuild fails, the record stays in the pool, free and stale, for a later attempt.
    if (record->dataElementsStale &&
        !record->rebuild(m_Capabilities.supportedDataElements, m_Capabilities.numSupportedDataElements))
        return nullptr;
    return record;
}

// Finds the record by address without reading through the pointer, so an unknown one just gives
// -1. Releasing a record that is already free but still pooled gives 0 and changes nothing.
int Sensor::unlockData(const SensorReading* reading)
{
    KitLockGuard<KitMutex> guard(m_PoolLock);
    for (uint64_t i = 0; i < m_Pool.size(); ++i)
    {
        SensorData* record = m_Pool[i];
        if (&record->sensorDataAR != reading)
            continue;
        if (record->refCount > 0)
            --record->refCount;
        // A record retired by clearDataArray lives only until its last share returns.
        if (record->refCount == 0 && record->retired)
        {
            m_Pool.erase(i);
            delete record;
        }
        return 0;
    }
    return -1;
}

// Deletes the free records and retires those still held, whose arrays callbacks may be reading.
// With three records and one held, two go now and the third stays in the pool until unlockData
// gets its last share; takeRecord no longer hands it out.
void Sensor::clearDataArray()
{
    KitLockGuard<KitMutex> guard(m_PoolLock);
    KitVector<SensorData*> held;
    for (SensorData* record : m_Pool)
    {
        if (record->refCount == 0)
            delete record;
        else
        {
            record->retired = true;
            held.pushBack(record);
        }
    }
    m_Pool.swap(held);
}

uint64_t Sensor::poolSize()
{
    KitLockGuard<KitMutex> guard(m_PoolLock);
    return m_Pool.size();
}

// The caller holds the pool lock, and takeRecord has sized the arrays. Only the magnetometer goes
// through the manager object, whose flag it needs.
void Sensor::fill(SensorReading& reading, const MotionSample& sample)
{
    switch (m_Info.type)
    {
    case kPLSensorGyroscope: SensorManager::populateGyroData(reading, sample); break;
    case kPLSensorAccelerometer: SensorManager::populateAccelerometerData(reading, sample); break;
    case kPLSensorMagnetometer: m_Manager.populateMagnetometerData(reading, sample); break;
    default: break;
    }
    reading.sensorHandle = m_Handle;
    reading.confidence = 0;
}

// Runs one sample through the sensor on the queue's thread. The callback lock is held to the end,
// so a removal from another thread returns only when its callback can no longer be running.
void Sensor::deliver(const MotionSample& sample)
{
    m_CallbackLock.lock();
    // Set after taking the lock and cleared before giving it up, so the id stored is that of the
    // lock's holder.
    m_Delivering.store(std::this_thread::get_id(), std::memory_order_release);
    SensorData* record;
    uint32_t shares = 0;
    const uint64_t listed = m_Callbacks.size();
    {
        // Held only while the record is taken and filled. The callbacks run without it, because
        // releasing a reading, from here or another thread, needs it.
        KitLockGuard<KitMutex> guard(m_PoolLock);
        record = takeRecord();
        if (record != nullptr)
        {
            for (const SensorCallback& entry : m_Callbacks)
                shares += entry.callback != nullptr ? 1 : 0;
            // All shares are given out before the first call. Counted up one by one, an early
            // release could free the record while later callbacks still wait for it.
            record->refCount = shares;
            fill(record->sensorDataAR, sample);
        }
    }
    if (record != nullptr)
    {
        SensorReading* reading = &record->sensorDataAR;
        uint32_t called = 0;
        // Entries added during the delivery are not called by it; entries
        // removed before their turn give their share back afterwards.
        for (uint64_t i = 0; i < listed; ++i)
        {
            // Copied, because a callback may add to the list and move its entries.
            const SensorCallback entry = m_Callbacks[i];
            if (entry.callback == nullptr)
                continue;
            ++called;
            entry.callback(reading, entry.callbackData);
        }
        // With three callbacks where the first removes the third, shares is 3 and called ends at
        // 2, so one share is given back here. Without this the record would never become free.
        for (; called < shares; ++called)
            unlockData(reading);
    }
    // Drops the emptied entries now that nothing walks the list; those added during the delivery
    // are kept, in order.
    if (m_RemovedDuringDelivery)
    {
        KitVector<SensorCallback> kept;
        for (const SensorCallback& entry : m_Callbacks)
            if (entry.callback != nullptr)
                kept.pushBack(entry);
        m_Callbacks.swap(kept);
        m_RemovedDuringDelivery = false;
    }
    m_Delivering.store(std::thread::id(), std::memory_order_release);
    m_CallbackLock.unlock();
}

// Bypasses the callbacks: the caller holds the only share and must give it back through
// unlockData. Null when no record could be had.
SensorReading* Sensor::pull(const MotionSample& sample)
{
    KitLockGuard<KitMutex> guard(m_PoolLock);
    SensorData* record = takeRecord();
    if (record == nullptr)
        return nullptr;
    record->refCount = 1;
    fill(record->sensorDataAR, sample);
    return &record->sensorDataAR;
}

// ---- the manager

SensorManager::SensorManager() : m_MagnetometerAnswers(true) {}

// Must not run inside a delivery, as reapQueues would leave that delivery's queue undeleted.
SensorManager::~SensorManager()
{
    MotionManager* motion;
    {
        // Only pointers change hands under the lock. The deletions wait for running deliveries,
        // whose callbacks may themselves need it.
        KitLockGuard<KitMutex> guard(m_ControlLock);
        for (int slot = 0; slot < 3; ++slot)
            retireQueue(slot);
        motion = m_Motion;
        m_Motion = nullptr;
    }
    // No new deliveries, then the queues (each waits for the one it runs).
    delete motion;
    reapQueues();
    // The sensors go last, since a delivery still running uses them until its queue is gone.
    for (Sensor* sensor : m_Sensors)
        delete sensor;
}

// The fixed order of the tests decides index and handle: without a magnetometer the gyroscope gets
// index 1 and handle 4097. Other methods read the list without a lock, so it must be complete
// before other threads use the manager. After a failure the sensors already listed stay until the
// destructor.
bool SensorManager::getAllSupportedSensors()
{
    MotionManager probe;
    uint32_t types[3];
    int32_t count = 0;
    if (probe.IsAccelerometerAvailable())
        types[count++] = kPLSensorAccelerometer;
    // Availability is asked only when the motion manager answers that query at all; the other
    // magnetometer paths keep this order too.
    if (probe.AnswersMagnetometerQuery() && probe.IsMagnetometerAvailable())
        types[count++] = kPLSensorMagnetometer;
    if (probe.IsGyroAvailable())
        types[count++] = kPLSensorGyroscope;
    for (int32_t i = 0; i < count; ++i)
    {
        Sensor* sensor = Sensor::create(*this, types[i]);
        if (sensor == nullptr)
            return false;
        m_Sensors.pushBack(sensor);
        sensor->setHandleForIndex(static_cast<int32_t>(m_Sensors.size() - 1));
    }
    return true;
}

bool SensorManager::isSensorTypeAvailable(uint32_t type) const
{
    return sensorOfType(type) != nullptr;
}

// The array needs room for sensorCount() codes; a call with null types tells that count first.
void SensorManager::getSupportedSensorTypesList(uint32_t* types, int32_t* entries) const
{
    if (entries != nullptr)
        *entries = sensorCount();
    if (types != nullptr)
        for (uint64_t i = 0; i < m_Sensors.size(); ++i)
            types[i] = m_Sensors[i]->type();
}

Sensor* SensorManager::sensorWithIndex(int32_t index) const
{
    if (index < 0 || index >= sensorCount())
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return nullptr;
    }
    return m_Sensors[static_cast<uint64_t>(index)];
}

Sensor* SensorManager::sensorWithHandle(uintptr_t handle) const
{
    // The lower bound is tested first, as the unsigned subtraction would wrap for a smaller
    // handle. With three sensors 4098 gives index 2 and 4099 is refused.
    if (handle < kPLSensorHandleBase || handle - kPLSensorHandleBase >= m_Sensors.size())
        return nullptr;
    return m_Sensors[handle - kPLSensorHandleBase];
}

Sensor* SensorManager::sensorOfType(uint32_t type) const
{
    for (Sensor* sensor : m_Sensors)
        if (sensor->type() == type)
            return sensor;
    return nullptr;
}

// Opens of one type share a sensor, so a second open gives the same handle. Only the record's type
// is read.
uintptr_t SensorManager::newSensorWithInfo(const SensorDeviceInfo& info)
{
    KitLockGuard<KitMutex> guard(m_ControlLock);
    Sensor* sensor = sensorOfType(info.type);
    if (sensor == nullptr)
        return 0;
    sensor->incrementRefCount();
    return sensor->handle();
}

int SensorManager::closeSensorWithHandle(uintptr_t handle)
{
    KitLockGuard<KitMutex> guard(m_ControlLock);
    Sensor* sensor = sensorWithHandle(handle);
    if (sensor == nullptr || sensor->decrementRefCount() < 0)
        return -1;
    return 0;
}

int SensorManager::getCapabilities(SensorCapabilities& capabilities, uintptr_t handle) const
{
    Sensor* sensor = sensorWithHandle(handle);
    if (sensor == nullptr)
        return -1;
    sensor->getCapabilities(capabilities);
    return 0;
}

bool SensorManager::setUpdateInterval(double seconds, uint32_t type)
{
    if (!IsMotionType(type))
        return false;
    KitLockGuard<KitMutex> guard(m_ControlLock);
    // Still a success: the sensor has kept its interval, and startSensor applies it when updates
    // begin.
    if (m_Motion == nullptr)
        return true;
    switch (type)
    {
    case kPLSensorGyroscope:
        if (m_Motion->IsGyroAvailable())
            m_Motion->SetGyroUpdateInterval(seconds);
        break;
    case kPLSensorAccelerometer:
        if (m_Motion->IsAccelerometerAvailable())
            m_Motion->SetAccelerometerUpdateInterval(seconds);
        break;
    // Only the magnetometer gets here, as IsMotionType has refused the other types.
    default:
        if (m_Motion->AnswersMagnetometerQuery() && m_Motion->IsMagnetometerAvailable())
            m_Motion->SetMagnetometerUpdateInterval(seconds);
        break;
    }
    return true;
}

bool SensorManager::startSensor(Sensor& sensor)
{
    const int slot = SlotOf(sensor.type());
    {
        KitLockGuard<KitMutex> guard(m_ControlLock);
        // Made on the first start and kept until stopSensor finds no sensor started.
        if (m_Motion == nullptr)
        {
            m_Motion = new MotionManager();
            // Copied to an atomic so that populateMagnetometerData can test it on the delivery
            // thread without the control lock.
            m_MagnetometerAnswers.store(m_Motion->AnswersMagnetometerQuery(), std::memory_order_release);
        }
        if (slot < 0)
            return false;
        MotionManager& motion = *m_Motion;
        bool available, active;
        switch (slot)
        {
        case kSlotAccelerometer:
            available = motion.IsAccelerometerAvailable(), active = motion.IsAccelerometerActive();
            break;
        case kSlotMagnetometer:
            available = motion.AnswersMagnetometerQuery() && motion.IsMagnetometerAvailable();
            active = motion.IsMagnetometerActive();
            break;
        default: available = motion.IsGyroAvailable(), active = motion.IsGyroActive(); break;
        }
        // Both cases count as success; the started count rises only when updates really begin
        // here.
        if (!available || active)
            return true;
        if (m_Queues[slot] == nullptr)
            m_Queues[slot] = new OperationQueue();
        OperationQueue* queue = m_Queues[slot];
        // Raised before the updates begin, so even the first delivery finds the sensor's status as
        // started.
        sensor.incrementStartedCount();
        const uint32_t type = sensor.type();
        switch (slot)
        {
        case kSlotAccelerometer:
            // Set first so that updates begin at the rate chosen while the sensor was stopped.
            motion.SetAccelerometerUpdateInterval(sensor.interval());
            motion.StartAccelerometerUpdates(queue, [this, queue, type](const orvex::motion::AccelerometerData* data,
                                                                        const void*) {
                // Names this queue for the thread, so that a callback stopping its own sensor does
                // not delete the queue it runs on.
                DeliveryScope scope(queue);
                populateSensorOfType(type, SampleOf(data->acceleration, data->timestamp));
            });
            break;
        case kSlotMagnetometer:
            motion.SetMagnetometerUpdateInterval(sensor.interval());
            motion.StartMagnetometerUpdates(queue, [this, queue, type](const orvex::motion::MagnetometerData* data,
                                                                       const void*) {
                DeliveryScope scope(queue);
                populateSensorOfType(type, SampleOf(data->magneticField, data->timestamp));
            });
            break;
        default:
            motion.SetGyroUpdateInterval(sensor.interval());
            motion.StartGyroUpdates(queue, [this, queue, type](const orvex::motion::GyroData* data, const void*) {
                DeliveryScope scope(queue);
                populateSensorOfType(type, SampleOf(data->rotationRate, data->timestamp));
            });
            break;
        }
    }
    // Outside the lock, because deleting a queue waits for its delivery. This also clears a queue
    // that an earlier stop inside a delivery had to leave.
    reapQueues();
    return true;
}

// May be called from a callback: the queue is then retired here and deleted by a later start, stop
// or the destructor.
bool SensorManager::stopSensor(Sensor& sensor)
{
    const int slot = SlotOf(sensor.type());
    MotionManager* released = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_ControlLock);
        if (slot >= 0 && m_Motion != nullptr)
        {
            MotionManager& motion = *m_Motion;
            bool available;
            switch (slot)
            {
            case kSlotAccelerometer: available = motion.IsAccelerometerAvailable(); break;
            case kSlotMagnetometer:
                available = motion.AnswersMagnetometerQuery() && motion.IsMagnetometerAvailable();
                break;
            default: available = motion.IsGyroAvailable(); break;
            }
            // True only for the stop that takes the count to 0; a sensor that was not started
            // gives -1 and is left alone.
            if (available && sensor.decrementStartedCount() == 0)
            {
                switch (slot)
                {
                case kSlotAccelerometer: motion.StopAccelerometerUpdates(); break;
                case kSlotMagnetometer: motion.StopMagnetometerUpdates(); break;
                default: motion.StopGyroUpdates(); break;
                }
                // A retired queue is not used again; the next start makes a new one.
                retireQueue(slot);
            }
        }
        // The motion manager is shared: stopping the accelerometer while the gyroscope runs keeps
        // it.
        if (!motionManagerRequired())
        {
            released = m_Motion;
            m_Motion = nullptr;
        }
    }
    delete released;
    reapQueues();
    // Tells only that the type has a motion source; stopping a sensor that was not started gives
    // true too.
    return slot >= 0;
}

// The caller holds the control lock, so no start or stop changes a status during the walk.
bool SensorManager::motionManagerRequired() const
{
    for (Sensor* sensor : m_Sensors)
        if (sensor->status() == kPLSensorStatusStarted)
            return true;
    return false;
}

// Runs on a delivery thread without the control lock, which leaves callbacks free to start, stop
// or close sensors.
void SensorManager::populateSensorOfType(uint32_t type, const MotionSample& sample)
{
    if (Sensor* sensor = sensorOfType(type))
        sensor->deliver(sample);
}

SensorReading* SensorManager::pullDataFromSensorOfType(uint32_t type)
{
    Sensor* sensor = sensorOfType(type);
    if (sensor == nullptr)
        return nullptr;
    // Held through the copy, so that a stop cannot delete the motion manager meanwhile. Without
    // one, that is with no sensor started, there is nothing to pull.
    KitLockGuard<KitMutex> guard(m_ControlLock);
    if (m_Motion == nullptr)
        return nullptr;
    MotionSample sample;
    switch (type)
    {
    case kPLSensorGyroscope:
    {
        orvex::motion::GyroData data;
        if (!m_Motion->CopyLatestGyroData(data))
            return nullptr;
        sample = SampleOf(data.rotationRate, data.timestamp);
        break;
    }
    case kPLSensorAccelerometer:
    {
        orvex::motion::AccelerometerData data;
        if (!m_Motion->CopyLatestAccelerometerData(data))
            return nullptr;
        sample = SampleOf(data.acceleration, data.timestamp);
        break;
    }
    case kPLSensorMagnetometer:
    {
        orvex::motion::MagnetometerData data;
        if (!m_Motion->CopyLatestMagnetometerData(data))
            return nullptr;
        sample = SampleOf(data.magneticField, data.timestamp);
        break;
    }
    default: return nullptr;
    }
    return sensor->pull(sample);
}

void SensorManager::populateAccelerometerData(SensorReading& reading, const MotionSample& sample)
{
    reading.timestamp = ToNanoseconds(sample.timestamp);
    // Values follow the record's own element order: for a list of Z then X, data[0] gets the
    // scaled z and data[1] the scaled x. Codes of other sensors leave their value untouched.
    for (uint32_t i = 0; i < reading.numDataElements; ++i)
    {
        switch (reading.dataElements[i])
        {
        case kPLSensorAccelerationX: reading.data[i] = sample.x * kGravity; break;
        case kPLSensorAccelerationY: reading.data[i] = sample.y * kGravity; break;
        case kPLSensorAccelerationZ: reading.data[i] = sample.z * kGravity; break;
        default: break;
        }
    }
}

// Fills in the record's element order like the accelerometer, but copies the rates unscaled.
void SensorManager::populateGyroData(SensorReading& reading, const MotionSample& sample)
{
    reading.timestamp = ToNanoseconds(sample.timestamp);
    for (uint32_t i = 0; i < reading.numDataElements; ++i)
    {
        switch (reading.dataElements[i])
        {
        case kPLSensorGyroX: reading.data[i] = sample.x; break;
        case kPLSensorGyroY: reading.data[i] = sample.y; break;
        case kPLSensorGyroZ: reading.data[i] = sample.z; break;
        default: break;
        }
    }
}

void SensorManager::populateMagnetometerData(SensorReading& reading, const MotionSample& sample) const
{
    // Without a magnetometer answer the reading keeps its old timestamp and values.
    if (!m_MagnetometerAnswers.load(std::memory_order_acquire))
        return;
    reading.timestamp = ToNanoseconds(sample.timestamp);
    for (uint32_t i = 0; i < reading.numDataElements; ++i)
    {
        switch (reading.dataElements[i])
        {
        case kPLSensorMagneticX: reading.data[i] = sample.x; break;
        case kPLSensorMagneticY: reading.data[i] = sample.y; break;
        case kPLSensorMagneticZ: reading.data[i] = sample.z; break;
        default: break;
        }
    }
}

// The result stays owned here and is deleted by the stop that leaves no sensor started, so do not
// keep it.
orvex::motion::MotionManager* SensorManager::motionManager()
{
    KitLockGuard<KitMutex> guard(m_ControlLock);
    return m_Motion;
}

// Waits up to the given time for each queue in turn, so three busy queues can take three times as
// long. Retired queues are not waited for.
bool SensorManager::waitForDeliveries(double seconds)
{
    OperationQueue* queues[3];
    {
        // Only the pointers are copied under the lock; waiting with it held would block a callback
        // that needs it.
        KitLockGuard<KitMutex> guard(m_ControlLock);
        for (int slot = 0; slot < 3; ++slot)
            queues[slot] = m_Queues[slot];
    }
    bool idle = true;
    for (OperationQueue* queue : queues)
        if (queue != nullptr)
            idle = queue->WaitUntilIdle(seconds) && idle;
    // The wait stands before "&& idle" in the loop, so the remaining queues are still waited for
    // after one has timed out.
    return idle;
}

// The caller holds the control lock. An empty slot is accepted, so the destructor can pass all
// three.
void SensorManager::retireQueue(int slot)
{
    if (m_Queues[slot] == nullptr)
        return;
    m_Retired.pushBack(m_Queues[slot]);
    m_Queues[slot] = nullptr;
}

// Call it without the control lock. Each retired queue moves to one caller's local list under the
// lock, so two threads cannot delete the same queue.
void SensorManager::reapQueues()
{
    KitVector<OperationQueue*> doomed;
    {
        KitLockGuard<KitMutex> guard(m_ControlLock);
        KitVector<OperationQueue*> kept;
        for (OperationQueue* queue : m_Retired)
        {
            // Deleting the queue whose delivery runs on this thread would wait for itself, so it
            // stays for a later call.
            if (queue == t_DeliveringQueue)
                kept.pushBack(queue);
            else
                doomed.pushBack(queue);
        }
        m_Retired.swap(kept);
    }
    // Deleted with the lock free, as each deletion waits for a delivery whose callback may want
    // that lock.
    for (OperationQueue* queue : doomed)
        delete queue;
}
}
