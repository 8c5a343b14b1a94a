/*
 * Implements the sensor nodes: each opens a platform sensor, receives its readings through a
 * callback and publishes them as attributes in the graph. A reading enters at ReadingCallback, is
 * counted and rate-measured in handleReading, and is checked and copied in onReading, which hands
 * it to onSample and then runs the graph step; process publishes the copied values. Control comes
 * from the other side, through configure or the small interface adapters that forward to the node.
 * Control calls and callbacks share the atomic sensor handle, which close swaps for 0. The motion
 * sensors add a recording fed from onSample.
 */
#include "Tracking/Graph/SensorNodes.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SensorRecording.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(ISensor, "ISensor")
VRIX_DEFINE_TYPE(ISensorSequence, "ISensorSequence")
VRIX_DEFINE_TYPE(ISensorFusion, "ISensorFusion")
VRIX_DEFINE_TYPE(BaseSensor, "BaseSensor")
VRIX_DEFINE_TYPE(MotionSensorNode, "MotionSensorNode")
VRIX_DEFINE_TYPE(Gyroscope, "Gyroscope")
VRIX_DEFINE_TYPE(Accelerometer, "Accelerometer")
VRIX_DEFINE_TYPE(AmbientLightSensor, "AmbientLightSensor")
VRIX_DEFINE_TYPE(StepDetector, "StepDetector")

namespace
{
// Each kind gives the sensor type, the data element codes, how many of them count, the name and
// lifetime in seconds of the published attribute, and whether onReading checks the minimum rate.
constexpr SensorKind kGyroscope = {kPLSensorGyroscope,
                                   {kPLSensorGyroX, kPLSensorGyroY, kPLSensorGyroZ},
                                   3,
                                   "gyroscope-data",
                                   0.1,
                                   true};
constexpr SensorKind kAccelerometer = {kPLSensorAccelerometer,
                                       {kPLSensorAccelerationX, kPLSensorAccelerationY, kPLSensorAccelerationZ},
                                       3,
                                       "accelerometer-data",
                                       0.1,
                                       true};
// The padding zeros in the element list are not looked at, because the loops end at the element
// count of 1.
constexpr SensorKind kAmbientLight = {
    kPLSensorAmbientLight, {kPLSensorAmbientLightElement, 0, 0}, 1, "ambientlightsensors-data", 0.5, false};
constexpr SensorKind kStepDetector = {
    kPLSensorStepDetector, {kPLSensorStepElement, 0, 0}, 1, "stepdetector-data", 0.05, false};

// Null selects the real clock. It drives only the rate measurement in handleReading; published
// attributes take their times elsewhere.
std::atomic<SensorNodeClock> g_Clock{nullptr};

int64_t Now()
{
    const SensorNodeClock clock = g_Clock.load(std::memory_order_acquire);
    return clock != nullptr ? clock() : KitTimestamp::now().toNanoseconds();
}

// An integer attribute scanned with "%d": absent or not scanning, the default.
int32_t IntegerAttribute(const TiXmlElement& element, const char* name, int32_t fallback)
{
    // Scanning stops at the first character that is no digit, so "20k" gives 20, while "fast" or
    // an empty text gives the fallback.
    const char* text = element.Attribute(name);
    int value = 0;
    if (text == nullptr || std::sscanf(text, "%d", &value) != 1)
        return fallback;
    return value;
}
}

void SetSensorNodeClockForTests(SensorNodeClock clock)
{
    g_Clock.store(clock, std::memory_order_release);
}

// ---- adapters

class SensorSequenceFace final : public ISensorSequence
{
public:
    explicit SensorSequenceFace(BaseSensor* node) : ISensorSequence(node, node->interfaces()), m_Node(*node) {}
    bool selectSensor(const uint32_t* type) override { return m_Node.selectSensorType(type); }
    // Ends the platform sensor itself, unlike stopSensor on the other interface.
    bool closeSensor() override { return m_Node.close(); }

private:
    BaseSensor& m_Node;
};

// Forwards to a node that owns this adapter and deletes it in its destructor, so the reference
// cannot outlive the node.
class SensorFace final : public ISensor
{
public:
    explicit SensorFace(BaseSensor* node) : ISensor(node, node->interfaces()), m_Node(*node) {}
    bool setSensorCatalogue(DeviceProfileView* device) override { return m_Node.setDevice(device); }
    SensorRateInfo getSensorInfo(int32_t level) override { return m_Node.getProfileEntry(level); }
    bool openSensor(int32_t level) override { return m_Node.setProfileLevel(level); }
    int32_t getOpenSensorIndex() override { return m_Node.getProfileLevel(); }
    bool startSensor() override { return m_Node.start(); }
    // The node class's stop: the motion sensors only end their recording.
    bool stopSensor() override { return m_Node.stop(); }

private:
    BaseSensor& m_Node;
};

class SensorRecordFace final : public IRecord
{
public:
    explicit SensorRecordFace(MotionSensorNode* node) : IRecord(node, node->interfaces()), m_Node(*node) {}
    bool setRecordingPath(const StoragePath& path) override { return m_Node.setRecordingPath(path); }
    bool startRecording() override { return m_Node.startRecording(); }
    bool stopRecording() override { return m_Node.stopRecording(); }
    bool isRecording() override { return m_Node.isRecording(); }

private:
    MotionSensorNode& m_Node;
};

// ---- the base

BaseSensor::BaseSensor(const char* className, const SensorKind& kind)
    : BaseNode(0, 0, className), m_Kind(kind), m_Source(new ISourceNode(this)),
      m_Sequence(new SensorSequenceFace(this)), m_Sensor(new SensorFace(this))
{
    // Registration makes the three findable by findInterface, which SensorDeviceImpl::open relies
    // on.
    registerInterface(ISourceNode::interfaceName(), ISourceNode::typeId(), m_Source);
    registerInterface(ISensorSequence::interfaceName(), ISensorSequence::typeId(), m_Sequence);
    registerInterface(ISensor::interfaceName(), ISensor::typeId(), m_Sensor);
}

// The adapters go last: a delivery still running may use m_Source in onReading.
BaseSensor::~BaseSensor()
{
    close();
    waitForDelivery();
    delete m_Sensor;
    delete m_Sequence;
    delete m_Source;
}

// Uses m_CallbackHandle because close has already set m_Handle to 0 by this point. A node that
// never added its callback returns at once.
void BaseSensor::waitForDelivery()
{
    // A delivery still inside this node (one that closed it: the overload
    // stop) holds the platform sensor's callback list: the query waits for it.
    if (const uintptr_t handle = m_CallbackHandle.load(std::memory_order_acquire))
        PLSensorHasCallback(handle, &ReadingCallback);
}

// Needs a graph: process checks for one before it calls publish. When the pool gives no attribute
// of the wanted type, the sample is dropped. The data time is the platform's timestamp of the
// reading, while the creation time is the moment of publishing.
template<class A, class Value>
void BaseSensor::publishSample(const Value& value)
{
    NodeGraph& graph = *getGraph();
    SmartPtr<A> attribute(TypeCast<A>(graph.attributePool().acquire(A::typeId())));
    if (!attribute)
        return;
    attribute->setSource(getName().c_str());
    attribute->setName(m_Kind.attributeName);
    attribute->setCreationTime(KitTimestamp::now());
    attribute->setDataTime(KitTimestamp::fromNanoseconds(m_SampleTime));
    attribute->setDuration(KitTimestamp::fromSeconds(m_Kind.expirySeconds));
    attribute->set(value);
    graph.store().publish(attribute.get());
}

bool BaseSensor::setDevice(DeviceProfileView* device)
{
    m_Device = device;
    return true;
}

// The returned setting belongs to the config, so the caller must keep holder alive for as long as
// it reads the setting.
const SensorRate* BaseSensor::profileSetting(int32_t level, SmartPtr<SensorConfig>& holder)
{
    if (!m_Device)
        return nullptr;
    holder = m_Device->getSensorConfig(sensorType());
    return holder ? holder->findRate(level) : nullptr;
}

SensorRateInfo BaseSensor::getProfileEntry(int32_t level)
{
    SmartPtr<SensorConfig> holder;
    SensorRateInfo info;
    if (const SensorRate* setting = profileSetting(level, holder))
    {
        info.found = true;
        info.abstractRate = setting->abstractUpdateInterval;
        info.nativeRate = setting->absoluteUpdateInterval;
        info.enforcedRate = setting->enforceUpdateInterval;
        info.sensorIndex = setting->sensorIndex;
    }
    return info;
}

// Works on the handle in m_Handle, so the opened handle must be stored there first. The platform
// reports success as 0.
bool BaseSensor::setParameter(int32_t parameter, int32_t value)
{
    return PLSensorSetParameter(sensorHandle(), parameter, &value) == 0;
}

// Brings a freshly opened sensor to the point where a rate can be set: it must support a wanted
// delivery method, call back into this node and offer the node's data elements.
bool BaseSensor::prepareOpened(uintptr_t handle)
{
    SensorCapabilities capabilities = {nullptr, 0, 0, 0, 0};
    if (PLSensorGetCapabilities(handle, &capabilities) != 0 ||
        (capabilities.supportedDeliveryMethod & kPLSensorDeliveryMask) == 0)
        return false;
    // Asked first, so the callback is not added to the same handle twice.
    if (!PLSensorHasCallback(handle, &ReadingCallback))
    {
        if (PLSensorAddCallback(handle, &ReadingCallback, this) != 0)
            return false;
        m_CallbackHandle.store(handle, std::memory_order_release);
    }
    if (!selectDataElements())
        return false;
    // The values of this last query are not used; it only has to succeed after the elements were
    // selected.
    capabilities = SensorCapabilities{nullptr, 0, 0, 0, 0};
    return PLSensorGetCapabilities(handle, &capabilities) == 0;
}

bool BaseSensor::open(int32_t nativeRate, int32_t abstractRate, int32_t enforcedRate, const char* accessMethod,
                      int32_t sensorIndex)
{
    // A sensor opened before is closed first, so no open count or callback
    // is left behind.
    close();
    // The text length includes the terminator: 5 for "java".
    const SensorDeviceInfo info = {sensorType(), sensorIndex, 0, accessMethod,
                                   accessMethod != nullptr ? std::strlen(accessMethod) + 1 : 0};
    const uintptr_t handle = PLSensorOpen(&info);
    if (handle == 0)
        return false;
    // Stored before prepareOpened because selectDataElements and setParameter read it from here.
    // It also stays when a later step fails, so the next open or the destructor can close the
    // sensor.
    m_Handle.store(handle, std::memory_order_release);
    if (!prepareOpened(handle))
        return false;

    const bool empty = accessMethod == nullptr || accessMethod[0] == '\0';
    const bool java = !empty && std::strcmp(accessMethod, "java") == 0;
    const bool native = !empty && std::strcmp(accessMethod, "native") == 0;
    bool result = false;
    bool rateSet = false;
    // "java" sets only the abstract rate and "native" only the interval, and a refusal fails the
    // open. Without an access method the abstract rate is tried first and the interval only if
    // that was refused: with an accepted abstract rate of 3, an interval of 20000 is not sent.
    if (java || empty)
    {
        result = setParameter(kPLSensorParameterAbstractRate, abstractRate);
        if (!result && java)
            return false;
        rateSet = result;
    }
    if (!rateSet && (native || empty))
    {
        result = setParameter(kPLSensorParameterInterval, nativeRate);
        if (!result && native)
            return false;
    }
    // An accepted enforced rate is enough for success, even when neither of the rates above was
    // set.
    if (enforcedRate >= 1)
    {
        if (!setParameter(kPLSensorParameterEnforcedRate, enforcedRate))
            return false;
        result = true;
    }
    return result;
}

bool BaseSensor::selectDataElements()
{
    const uintptr_t handle = sensorHandle();
    SensorCapabilities capabilities = {nullptr, 0, 0, 0, 0};
    // The first query, without a list, gives the number of elements; the second fills a list of
    // that size. With no elements the second is left out and the match below fails.
    if (PLSensorGetCapabilities(handle, &capabilities) != 0)
        return false;
    KitVector<uint32_t> available;
    if (!available.resize(capabilities.numSupportedDataElements))
        return false;
    capabilities.supportedDataElements = available.data();
    if (capabilities.numSupportedDataElements != 0 && PLSensorGetCapabilities(handle, &capabilities) != 0)
        return false;
    // Each of the node's codes must be offered exactly once.
    uint32_t matches = 0;
    // Bounded by the count as well as the list, since the second query may report a different
    // number.
    for (uint64_t i = 0; i < available.size() && i < capabilities.numSupportedDataElements; ++i)
        for (uint32_t k = 0; k < m_Kind.elementCount; ++k)
            matches += available[i] == m_Kind.elements[k] ? 1 : 0;
    if (matches != m_Kind.elementCount)
        return false;
    return PLSensorSetDataElements(handle, m_Kind.elements, m_Kind.elementCount) == 0;
}

// Changes the rate by closing the open sensor and opening the one the level names. The level is
// looked up first, so an unknown level leaves the running sensor untouched. The platform, not a
// flag of the node, says whether the sensor was started.
bool BaseSensor::setProfileLevel(int32_t level)
{
    SmartPtr<SensorConfig> holder;
    const SensorRate* setting = profileSetting(level, holder);
    if (setting == nullptr)
        return false;
    const char* access = setting->accessMethod == 1 ? "java" : "native";
    const SensorDeviceInfo info = {sensorType(), setting->sensorIndex, 0, access, std::strlen(access) + 1};
    bool wasStarted = false;
    if (const uintptr_t open = sensorHandle())
    {
        wasStarted = PLSensorGetStatus(open) == kPLSensorStatusStarted;
        if (wasStarted)
        {
            clearMeasurement();
            if (PLSensorStop(open) != 0)
                return false;
        }
        // The callback is removed from the old handle before it closes; prepareOpened adds it to
        // the new one.
        PLSensorRemoveCallback(open, &ReadingCallback);
        m_Handle.store(0, std::memory_order_release);
        if (PLSensorClose(open) != 0)
            return false;
    }
    const uintptr_t handle = PLSensorOpen(&info);
    if (handle == 0)
        return false;
    m_Handle.store(handle, std::memory_order_release);
    if (!prepareOpened(handle))
        return false;
    bool rated;
    if (setting->accessMethod == 1)
    {
        // Only 1 to 3 are passed on as abstract rates; a setting of 4 or -1 becomes 0.
        const int32_t abstractRate = setting->abstractUpdateInterval >= 1 && setting->abstractUpdateInterval <= 3 ? setting->abstractUpdateInterval
                                                                                               : 0;
        rated = setParameter(kPLSensorParameterAbstractRate, abstractRate);
    }
    else
        rated = setParameter(kPLSensorParameterInterval, setting->absoluteUpdateInterval);
    if (!rated)
        return false;
    if (setting->enforceUpdateInterval != 0 && !setParameter(kPLSensorParameterEnforcedRate, setting->enforceUpdateInterval))
        return false;
    if (wasStarted)
    {
        // Started again as start does, with the level now applied.
        m_ProfileLevel.store(level, std::memory_order_release);
        if (!start())
            return false;
    }
    m_ProfileLevel.store(level, std::memory_order_release);
    return true;
}

// Success only remembers the type; a sensor that is already open is not changed by it. Failure, by
// contrast, closes the node.
bool BaseSensor::selectSensorType(const uint32_t* type)
{
    if (type != nullptr && PLSensorIsTypeAvailable(*type))
    {
        m_Type.store(*type, std::memory_order_release);
        return true;
    }
    // The node holds no sensor afterwards (closed, so no callback stays
    // registered with the node as its user data).
    close();
    return false;
}

bool BaseSensor::start()
{
    // Only a node with a device profile needs a level. One configured from XML alone starts with
    // the rates that open applied.
    if (m_Device && getProfileLevel() == kNoLevel)
        return false;
    const uintptr_t handle = sensorHandle();
    if (handle == 0 || PLSensorStart(handle) != 0)
        return false;
    clearMeasurement();
    return true;
}

// The handle and the callback stay, so start can follow without another open.
bool BaseSensor::stop()
{
    const uintptr_t handle = sensorHandle();
    if (handle == 0)
        return false;
    clearMeasurement();
    return PLSensorStop(handle) == 0;
}

// Every step runs even if an earlier one fails, and the result is true only when both the stop and
// the close succeeded. A second call finds the handle at 0 and returns false.
bool BaseSensor::close()
{
    // One closer only, also when a delivery closes the node meanwhile.
    const uintptr_t handle = m_Handle.exchange(0, std::memory_order_acq_rel);
    if (handle == 0)
        return false;
    clearMeasurement();
    const bool stopped = PLSensorStop(handle) == 0;
    PLSensorRemoveCallback(handle, &ReadingCallback);
    const bool closed = PLSensorClose(handle) == 0;
    return stopped && closed;
}

// ---- configuration

bool BaseSensor::configure(const XmlElement* element)
{
    if (element == nullptr)
        return false;
    const TiXmlElement* config = element->FirstChildElement("Config");
    if (config == nullptr)
        return false;
    const int32_t nativeRate = IntegerAttribute(*config, "desiredNativeUpdateRate", 20000);
    const int32_t abstractRate = IntegerAttribute(*config, "desiredAbstractUpdateRate", 3);
    const int32_t enforcedRate = IntegerAttribute(*config, "enforcedUpdateRate", 0);
    const int32_t sensorIndex = IntegerAttribute(*config, "sensorIndex", -1);
    // Without the attribute the current value is kept; with a text that does not scan, the default
    // period is stored.
    if (config->Attribute("minUpdateRate") != nullptr)
        m_MinUpdateRate.store(IntegerAttribute(*config, "minUpdateRate", kDefaultMinimumPeriod),
                              std::memory_order_release);
    const char* accessMethod = config->Attribute("accessMethod");
    const uint32_t type = m_Kind.type;
    // Must come before open, which asks the platform for the selected type.
    if (!selectSensorType(&type))
        return false;
    // A missing accessMethod arrives as null, which lets open try both kinds of rate.
    const bool opened = open(nativeRate, abstractRate, enforcedRate, accessMethod, sensorIndex);
    return configureMore(*element, opened);
}

// The hook for derived nodes with further elements to read; its result becomes that of configure.
bool BaseSensor::configureMore(const XmlElement&, bool opened)
{
    return opened;
}

// ---- readings

void BaseSensor::ReadingCallback(SensorReading* reading, void* node)
{
    static_cast<BaseSensor*>(node)->handleReading(reading);
}

// Runs on the platform's delivery, counts the reading and passes it on unless the node is
// overloaded or busy. Each path gives the reading back once, here or in onReading.
void BaseSensor::handleReading(SensorReading* reading)
{
    const uint64_t total = m_Total.fetch_add(1, std::memory_order_acq_rel) + 1;
    // More than 5 % of the callbacks dropped: the sensor is closed for good.
    // Every reading goes back to the platform, handled or not.
    if (m_Dropped.load(std::memory_order_acquire) > 5 * total / 100)
    {
        clearMeasurement();
        close();
        PLSensorReleaseReading(reading);
        return;
    }
    // A reading that arrives while another is being handled is dropped and counted rather than
    // made to wait. The lock also guards the plain counters below.
    if (!m_CallbackLock.tryLock())
    {
        m_Dropped.fetch_add(1, std::memory_order_acq_rel);
        PLSensorReleaseReading(reading);
        return;
    }
    ++m_ReadingsSinceMeasurement;
    const int64_t now = Now();
    m_LastReading = now;
    const int64_t measured = m_LastMeasurement.load(std::memory_order_acquire);
    if (measured == 0)
    {
        // The first reading only opens the measuring window. The rate of 10000 stands in until a
        // real one exists, so that the minimum rate check does not hold back the first second.
        m_LastMeasurement.store(now, std::memory_order_release);
        m_MeasuredRate.store(10000.0, std::memory_order_release);
    }
    else if (now - measured > 1000000000)
    {
        // The window closes with the first reading more than a second after its start. In a later
        // window with readings every 5 ms, that is the 201st at 1.005 s, which gives 201 / 1.005 =
        // 200 per second.
        m_MeasuredRate.store(m_ReadingsSinceMeasurement / ((now - measured) * 1e-9), std::memory_order_release);
        m_ReadingsSinceMeasurement = 0;
        m_LastMeasurement.store(m_LastReading, std::memory_order_release);
    }
    onReading(reading);
    m_CallbackLock.unlock();
}

// Copies what it needs out of the reading and returns it to the platform before the graph step
// runs, so slow nodes downstream do not hold the platform's buffer.
void BaseSensor::onReading(SensorReading* reading)
{
    SmartPtr<SourceLink> link = m_Source->getSourceLink();
    bool use = link && link->isOpen();
    if (use && m_Kind.checksMinimumRate)
    {
        // Readings per second of at least 1,000,000 / the period (a period
        // of 0 lets none through, a negative one every reading).
        const int32_t period = minimumUpdatePeriod();
        // A period of 20000 asks for at least 50 readings per second.
        use = period < 0 || (period > 0 && measuredRate() >= 1000000.0 / period);
    }
    if (use)
    {
        uint32_t matches = 0;
        for (uint32_t i = 0; i < reading->numDataElements; ++i)
            for (uint32_t k = 0; k < m_Kind.elementCount; ++k)
                if (reading->dataElements[i] == m_Kind.elements[k])
                {
                    // Stored by the position in the kind, not in the reading: a platform order of
                    // Z, X, Y still ends up as X, Y, Z.
                    m_Values[k] = reading->data[i];
                    ++matches;
                }
        use = matches == m_Kind.elementCount;
    }
    if (!use)
    {
        PLSensorReleaseReading(reading);
        return;
    }
    // Set before onSample and the graph step, as both the recording and the published attribute
    // take their time from it.
    m_SampleTime = reading->timestamp;
    onSample();
    PLSensorReleaseReading(reading);
    runStep(link.get());
    BaseNode::drainTrigger(m_Source);
}

void BaseSensor::process()
{
    // Paused nodes and nodes without a graph publish nothing, yet markSeen still runs for them.
    if (getPaused() == kNodeRunning && getGraph() != nullptr)
        publish();
    markSeen();
}

// ---- the motion sensors

MotionSensorNode::MotionSensorNode(const char* className, const SensorKind& kind, const char* fileName)
    : BaseSensor(className, kind), m_FileName(fileName), m_Record(new SensorRecordFace(this))
{
    registerInterface(IRecord::interfaceName(), IRecord::typeId(), m_Record);
}

MotionSensorNode::~MotionSensorNode()
{
    // No reading may reach the recording while it goes.
    close();
    waitForDelivery();
    // Swapped for null before deletion, so the member never points at a recording that is going.
    delete m_Recording.exchange(nullptr, std::memory_order_acq_rel);
    delete m_Record;
}

// Ends a running recording and waits until its writer is done; the platform sensor is left running
// and ends with close. With no active recording it does nothing and still returns true.
bool MotionSensorNode::stop()
{
    SensorRecording* recording = this->recording();
    if (recording != nullptr && recording->isActive())
    {
        recording->setActive(false, false);
        recording->waitFinished();
    }
    return true;
}

// Makes the recording on first use and keeps it for the node's life. Expects one caller at a time.
SensorRecording* MotionSensorNode::ensureRecording()
{
    SensorRecording* recording = this->recording();
    if (recording == nullptr)
    {
        recording = new SensorRecording();
        recording->setFileName(KitString(m_FileName));
        // Stored only after the file name is set, since a delivery may pick up the pointer from
        // here on.
        m_Recording.store(recording, std::memory_order_release);
    }
    return recording;
}

bool MotionSensorNode::setRecordingPath(const StoragePath& path)
{
    SensorRecording* recording = ensureRecording();
    // The base folder is what the next start builds its working folder from.
    recording->setBaseFolder(path);
    recording->setWorkingFolder(path);
    return true;
}

bool MotionSensorNode::startRecording()
{
    // The second argument leaves out the time suffix, so the files go straight into the folder
    // that was set.
    ensureRecording()->setActive(true, true);
    return true;
}

bool MotionSensorNode::stopRecording()
{
    if (SensorRecording* recording = this->recording())
    {
        recording->setActive(false, false);
        // Waits even when the recording is already inactive, because its writer may still be
        // writing queued samples.
        recording->waitFinished();
    }
    return true;
}

// Turns false as soon as a stop is asked for, which can be before the writer has finished.
bool MotionSensorNode::isRecording()
{
    SensorRecording* recording = this->recording();
    return recording != nullptr && recording->isActive();
}

bool MotionSensorNode::configureMore(const XmlElement& element, bool opened)
{
    // A sensor that did not open gets no recording, whatever the Record element says.
    if (!opened)
        return false;
    const TiXmlElement* record = element.FirstChildElement("Record");
    if (record == nullptr)
        return true;
    const char* enabled = record->Attribute("enabled");
    // Only the exact text "true" counts; "1" or "True" leaves the recording off.
    if (enabled != nullptr && std::strcmp(enabled, "true") == 0)
    {
        // A recording made here gets the node's file name too, so that it
        // has a file to write.
        SensorRecording* recording = ensureRecording();
        const char* path = record->Attribute("path");
        const StoragePath folder(path != nullptr ? path : "Recording", kStorageFull);
        recording->setBaseFolder(folder);
        recording->setWorkingFolder(folder);
        // Here the suffix is wanted: with the path "Recording" the folder becomes "Recording_"
        // plus a millisecond count, so successive runs get folders of their own.
        recording->setActive(true, false);
    }
    return true;
}

// Called for each accepted reading before the graph step, so the recording does not depend on what
// process publishes.
void MotionSensorNode::onSample()
{
    SensorRecording* recording = this->recording();
    if (recording != nullptr && recording->isActive())
        recording->addSample(static_cast<float>(values()[0]), static_cast<float>(values()[1]),
                             static_cast<float>(values()[2]), sampleTime());
}

// Narrows the stored values to float and publishes them in the order of the kind's elements: X, Y,
// Z.
void MotionSensorNode::publish()
{
    const float value[3] = {static_cast<float>(values()[0]), static_cast<float>(values()[1]),
                            static_cast<float>(values()[2])};
    publishSample<AttributeVec3F>(value);
}

Gyroscope::Gyroscope() : MotionSensorNode("Gyroscope", kGyroscope, "gyroscope.xml") {}

// Closes while the node is still a complete Gyroscope, as the callback leads to virtual methods.
// The close calls in the base destructors then find no handle and return.
Gyroscope::~Gyroscope()
{
    close();
}

Accelerometer::Accelerometer() : MotionSensorNode("Accelerometer", kAccelerometer, "accelerometer.xml") {}

Accelerometer::~Accelerometer()
{
    close();
}

// ---- light and steps

AmbientLightSensor::AmbientLightSensor() : BaseSensor("AmbientLightSensor", kAmbientLight) {}

// Closes before this class's publish is gone; the base destructor's own close then has nothing
// left to do.
AmbientLightSensor::~AmbientLightSensor()
{
    close();
}

// Not a pure read: it runs markSeen first, as process does.
uint64_t AmbientLightSensor::lastSequence()
{
    markSeen();
    return BaseNode::lastSequence();
}

void AmbientLightSensor::publish()
{
    // The light value goes into the first component; the second is always 0.
    const float value[2] = {static_cast<float>(values()[0]), 0.0f};
    publishSample<AttributeVec2F>(value);
}

StepDetector::StepDetector() : BaseSensor("StepDetector", kStepDetector) {}

// As with the other nodes, the sensor is closed while publish can still be reached.
StepDetector::~StepDetector()
{
    close();
}

uint64_t StepDetector::lastSequence()
{
    markSeen();
    return BaseNode::lastSequence();
}

// The arrival of a reading is the step, so the value it carries is not published, just true.
void StepDetector::publish()
{
    publishSample<AttributeBoolean>(true);
}
}
