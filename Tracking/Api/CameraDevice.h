#pragma once
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/Services/UsageEvents.h"

struct PLCameraRecord;

// The public API's camera devices as far as their lifetimes go: the device
// record with its calibration, the process-wide registry of listed devices
// (which never deletes a device) and the eyewear calibrator's fit workspace.
// Opening, starting and configuring a device belong to the camera device's
// area, which grows these in place. No locks: the API thread uses them.
namespace VRIX
{
class Camera;
class DeviceProfileView;
class CameraModeView;
class INode;
class NodeGraph;
class UsageEventSink;

// A block of a camera provider's listing, copied into the device.
struct CameraDescriptorBlock
{
    int32_t values[8] = {};
};

// Image reflection codes: bit 0 mirrors horizontally, bit 1 vertically.
constexpr int32_t kReflectionNone = 0x10005020;
constexpr int32_t kReflectionHorizontal = 0x10005021;
constexpr int32_t kReflectionVertical = 0x10005022;
constexpr int32_t kCameraDirectionDefault = 0x10002010;

// The public calibration object of a camera device: the camera model, how
// its image is mirrored and turned, and which way the camera faces. Only the
// model's distortion table owns storage. A new one is a 320 x 240 camera of
// focal length 300, centred, without distortion, tables built.
class DeviceCalibration
{
public:
    DeviceCalibration();
    virtual ~DeviceCalibration() = default;

    // The public table of getters over the fields below.
    virtual Vec2F getSize() const;
    virtual Vec2F getFocalLength() const;
    virtual Vec2F getPrincipalPoint() const;
    virtual Vec4F getDistortionParameters() const;
    virtual int32_t getReflectionA() const { return reflectionA; }
    virtual int32_t getReflectionB() const { return reflectionB; }
    virtual int32_t getRotation() const { return rotation; }
    virtual int32_t getDirection() const { return direction; }

    CameraCalibration calibration;
    int32_t reflectionA = kReflectionNone;
    int32_t reflectionB = kReflectionNone;
    int32_t rotation = 0;  // degrees: 0, 90, 180 or 270
    int32_t direction = kCameraDirectionDefault;
};

// The public view of a camera's calibration: its first four values. The
// view over no calibration (the empty view) answers zeros. The device
// calibration is not owned.
class PublicCameraCalibration
{
public:
    explicit PublicCameraCalibration(const DeviceCalibration* calibration = nullptr) : m_Calibration(calibration) {}
    virtual ~PublicCameraCalibration() = default;

    virtual Vec2F getSize() const;
    virtual Vec2F getFocalLength() const;
    virtual Vec2F getPrincipalPoint() const;
    virtual Vec4F getDistortionParameters() const;
    const DeviceCalibration* deviceCalibration() const { return m_Calibration; }

    // The process-wide view over no calibration.
    static const PublicCameraCalibration& empty();

private:
    const DeviceCalibration* m_Calibration;
};

// The OpenGL projection (column-major) of the camera for a screen
// orientation code (0x10005012 to 0x10005015), turned further by the
// camera's rotation and mirrored as its second reflection code says; the
// zero matrix for any other code.
Matrix44F projectionForOrientation(const DeviceCalibration& calibration, uint32_t orientation, float nearPlane,
                                   float farPlane);

// The camera calibration attributes of a camera in the graph's store, each
// with the camera's name as its source: "camera-size", "camera-principal-
// point", "camera-focal-length" (two floats each) and "camera-distortion"
// (four). Publishing stamps them now and pins them (locked versions);
// clearing unpins that camera's four and purges the store. Nothing without a
// graph.
void publishCameraCalibration(NodeGraph* graph, const float size[2], const float principalPoint[2],
                              const float focalLength[2], const float distortion[4], const char* cameraName);
void clearCameraCalibration(NodeGraph* graph, const char* cameraName);

// A device's video mode: size, frame rate and the two native descriptors
// the capture reports (-1 each when it reports none).
struct DeviceVideoMode
{
    int32_t width = 0;
    int32_t height = 0;
    float frameRate = 0;
    int32_t native[2] = {-1, -1};
};

// The typed base of the kit's camera devices ("CameraDevice"); the public
// API's CameraDevice singleton is another class, which holds one of these.
class CameraDeviceType : public BaseType
{
    VRIX_TYPE(CameraDeviceType, BaseType)
};

// One physical camera. Its camera-node factory (offered to the tracker
// registry by the registry's enumeration) makes the camera's source node in
// the shared graph, named as the device and opened on its camera, when the
// tracker registry first builds the camera's context.
class CameraDeviceImpl : public CameraDeviceType, public CameraNodeFactory
{
    VRIX_TYPE(CameraDeviceImpl, CameraDeviceType)

public:
    // Named "camera_<number>".
    CameraDeviceImpl(uint64_t number, const CameraDescriptorBlock& first, const CameraDescriptorBlock& second,
                     const void* provider);
    // Drops the reference (null allowed), then the name and the calibration,
    // the camera's context and its camera-node factory; the provider is left
    // alone.
    ~CameraDeviceImpl() override;

    // The camera-node factory: a "Camera" node of the graph named as the
    // device, which becomes the device's node (closed until init opens it);
    // null when the node cannot be made.
    SmartPtr<INode> createNode(NodeGraph& graph) override;
    CameraDeviceImpl* camera() override { return this; }
    void calibrationSize(int32_t (&size)[2]) override;
    // Closes the camera of a node the factory made and forgets the node.
    void releaseCameraNode();

    const KitString& name() const { return m_Name; }
    const CameraDescriptorBlock& firstDescriptor() const { return m_First; }
    const CameraDescriptorBlock& secondDescriptor() const { return m_Second; }
    const void* provider() const { return m_Provider; }
    DeviceCalibration& calibration() { return m_Calibration; }
    // The shared object the device holds one reference to (null: none).
    void setShared(KitRefCounted* object) { m_Shared = object; }
    KitRefCounted* shared() const { return m_Shared.get(); }

    void* session = nullptr;  // not owned; null until the device's area opens it
    int64_t value = 0;

    // The camera source node the device drives (not owned; null: none).
    void setCameraNode(Camera* node);
    Camera* cameraNode();
    // The profile's mode the camera selected last (null without one).
    SmartPtr<CameraModeView> selectedMode();
    // Where a start is reported (retained; null: nowhere) and the profile
    // that must be set for it (not owned).
    void setUsageEventQueue(UsageEventSink* queue);
    void setDeviceProfile(DeviceProfileView* profile) { m_Profile = profile; }

    // Control of the camera through its node, each under the device's lock
    // (after the tracker registry's, before the platform camera's and the
    // camera context's: the order is in TrackerManager.h). init
    // claims the camera's context (refused during a change of its trackers),
    // opens the camera (under the eyewear's mode-set key when eyewear is
    // detected) and selects its default mode; a refused selection leaves it
    // open and claimed. start and stop an initialised device (stop is true
    // at once when not started); deinit stops a started camera, closes it
    // and gives the claim back, keeping all when the camera refuses.
    virtual bool init();
    virtual bool deinit();
    virtual bool start();
    virtual bool stop();
    bool isInitialised();
    bool isStarted();
    // The node's modes; -1 is the device's default mode (its first); any
    // other index outside the list answers {0, 0, 0, -1, -1}.
    virtual int32_t getNumVideoModes();
    virtual DeviceVideoMode getVideoMode(int32_t index);
    // False without a node or for an index outside the list (-1 is the
    // first); frames the node holds back are dropped. Then the
    // camera's calibration in the graph is the profile camera's
    // configuration (else 320 x 240, focal length 300, centred, no
    // distortion), read back into the device's calibration with the
    // configuration's reflections and rotation; the renderer, the eyewear
    // and the context's trackers hear of the change.
    virtual bool selectVideoMode(int32_t index);
    virtual bool setFlashTorchMode(bool on);
    // False for a mode outside 0..4, else the camera's answer.
    virtual bool setFocusMode(int32_t mode);
    // On: every frame carries an image of the format from now on (an output
    // of the camera at its full size); off succeeds without effect. False
    // without a node.
    virtual bool setFrameFormat(uint32_t format, bool on);
    // The camera also publishes (add) or stops publishing separately aligned
    // copies of its images of the format.
    virtual bool setAlignedFrameFormat(uint32_t format, bool add);
    // The camera's selected mode; -1 without a node.
    virtual int32_t getSelectedVideoMode();
    // Recording through the node: a start while recording and a stop while
    // not are true at once. False without a node (or a null folder).
    virtual bool setRecordingFolder(const char* path);
    virtual bool startRecording();
    virtual bool stopRecording();

private:
    // The context's node, made through the tracker registry when none is
    // set yet (before the device's lock is taken: the factory takes it).
    void ensureNode();
    // Under the lock, with a node: opens the node on the device's camera in
    // the profile camera's first mode (else VGA NV12 at 30 Hz); true when it
    // was open already.
    bool openOnCamera();

    [[maybe_unused]] uint64_t m_Number;  // the device's number, kept for its record; its name is made from it
    CameraDescriptorBlock m_First;
    CameraDescriptorBlock m_Second;
    DeviceCalibration m_Calibration;
    KitString m_Name;
    const void* m_Provider;  // not owned
    SmartPtr<KitRefCounted> m_Shared;
    KitMutex m_Lock;  // guards the node pointer and the two flags (order above)
    Camera* m_Node = nullptr;
    SmartPtr<INode> m_OwnNode;  // the node the factory made
    SmartPtr<UsageEventSink> m_UsageEvents;
    DeviceProfileView* m_Profile = nullptr;
    int32_t m_SelectedMode = -1;
    bool m_Initialised = false;
    bool m_Started = false;
};

// The camera devices providers listed, by camera number. Devices are created
// here and never deleted by the registry (their holders end them). The
// process-wide instance is made on first use and deleted at process exit.
class CameraDeviceRegistry
{
public:
    struct NumberedDevice
    {
        int32_t number;
        CameraDeviceImpl* device;
    };
    struct DeviceDescriptors
    {
        CameraDeviceImpl* device;
        CameraDescriptorBlock first;
        CameraDescriptorBlock second;
    };
    struct DeviceCodes
    {
        CameraDeviceImpl* device;
        int32_t codes[2];
    };

    CameraDeviceRegistry() = default;
    // Frees the three tables; the devices stay.
    virtual ~CameraDeviceRegistry() = default;
    CameraDeviceRegistry(const CameraDeviceRegistry&) = delete;
    CameraDeviceRegistry& operator=(const CameraDeviceRegistry&) = delete;

    // The one instance (made on first use; its exit handler registered then).
    static CameraDeviceRegistry& instance();

    // The number of devices listed.
    virtual int32_t deviceCount() const { return static_cast<int32_t>(m_ListedCount); }
    // The device of a camera number; null when none was listed.
    virtual CameraDeviceImpl* deviceForCamera(int32_t number) const;
    // The descriptor record of a listed device; null for another pointer.
    virtual const DeviceDescriptors* descriptorsOf(const CameraDeviceImpl* device) const;

    // Lists a camera: the device of its number, created (named by the
    // number) when the number is new. Null when a table cannot grow.
    CameraDeviceImpl* list(int32_t number, const CameraDescriptorBlock& first, const CameraDescriptorBlock& second,
                           const void* provider);
    // Sets the two codes of a listed device; false for another pointer.
    bool setCodes(const CameraDeviceImpl* device, int32_t first, int32_t second);
    // Null for a device without codes.
    const DeviceCodes* codesOf(const CameraDeviceImpl* device) const;
    // The listed devices in camera-number order.
    const KitVector<NumberedDevice>& devices() const { return m_ByNumber; }
    bool contains(const CameraDeviceImpl* device) const { return descriptorsOf(device) != nullptr; }
    // The camera number of a listed device; -1 for another pointer.
    int32_t numberOf(const CameraDeviceImpl* device) const;

    // Records which way a listed device faces from its direction code: a
    // back camera (0x10002011) faces 1 and becomes the default (-1) and the
    // back (-2) camera, a front camera (0x10002012) faces 0 and becomes the
    // front camera (-3), any other faces 255. A later camera of a direction
    // takes its alias over. False for a device not listed here.
    bool setDirection(const CameraDeviceImpl* device, int32_t directionCode);
    // The facing value of a camera number or alias; null when it has none.
    const int32_t* facingOf(int32_t key) const;

    // Lists every camera the platform reports, numbered from 0, with the
    // direction it faces; each device's camera-node factory goes to the
    // tracker registry, which makes the camera's node (opened on the camera)
    // with its context. False when a camera cannot be listed. Devices made
    // here are the registry's own.
    bool enumerate(DeviceProfileView* profile);
    // Closes the cameras of the devices enumerate made, deletes them and
    // forgets every listed device.
    void clear();
    // Every listed device (and every one listed later) reports its starts
    // to the queue.
    void setUsageEventQueue(UsageEventSink* queue);
    // A new profile for every listed device (not held: the kit's start-up
    // keeps it); each device's camera takes its modes from it when it is
    // next opened. Always true: the profile chooses modes per platform
    // camera, so no list of its can disagree with the devices.
    bool setDeviceProfile(DeviceProfileView* profile);

private:
    KitVector<NumberedDevice> m_ByNumber;      // sorted by number
    KitVector<DeviceDescriptors> m_Descriptors;  // sorted by device address
    KitVector<DeviceCodes> m_Codes;             // sorted by device address
    struct DeviceFacing
    {
        CameraDeviceImpl* device;
        int32_t facing;
    };
    KitVector<DeviceFacing> m_Facing;  // sorted by device address
    CameraDeviceImpl* m_Aliases[3] = {};  // the default, back and front cameras (-1, -2, -3)
    uint64_t m_ListedCount = 0;
    KitVector<CameraDeviceImpl*> m_Owned;  // made by enumerate
    SmartPtr<UsageEventSink> m_UsageEvents;
};

constexpr int32_t kCameraDirectionBack = 0x10002011;
constexpr int32_t kCameraDirectionFront = 0x10002012;

// The public camera directions and the registry key they choose: the
// default camera (-1) when there is any camera, the lowest-numbered camera
// facing back (1) or front (0), else -2 (none).
constexpr int32_t kCameraDefault = 0;
constexpr int32_t kCameraBack = 1;
constexpr int32_t kCameraFront = 2;
int32_t cameraKeyForDirection(const CameraDeviceRegistry& registry, int32_t direction);

// The eyewear calibrator's fit workspace (the intrinsics' refinement), built
// and destroyed inside one calibration call. Doubles: the solver's arithmetic
// is all in double precision.
struct EyewearFitWorkspace
{
    KitVector<double> residuals;
    KitVector<double> weights;
    double threshold = 0;
    int32_t iterations = 0;
    KitVector<double> jacobian;
    KitVector<double> normalEquations;
    KitVector<double> increment;
    KitVector<double> parameters;
    KitVector<int32_t> inliers;
};
}
