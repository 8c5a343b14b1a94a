// The calls of WebCamTexture: creation with the default camera's name,
// play and stop, the stored requests and the device records.
#include <memory>
#include <string>
#include <vector>

#include "Classes/Orvex/CameraCapture.h"
#include "Platform/Media/Capture.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Video/WebCamDeviceRegistry.h"
#include "Runtime/Video/WebCamTexture.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace binding_tests
{
namespace
{
using namespace orvex::media;

// A virtual camera's texture: frames of its own, no capture.
class VirtualWebCamTexture : public WebCamTexture
{
public:
    explicit VirtualWebCamTexture(MemLabelId label) : WebCamTexture(label, kCreateDefault) {}
    // Does not call the base method, so no capture starts. It therefore sets m_IsPlaying itself,
    // or the bound get_isPlaying would go on reporting false.
    void Play() override
    {
        played = true;
        m_IsPlaying = true;
    }
    // Tells that this override ran. The playing state alone would not, since a plain WebCamTexture
    // also reports playing after Play.
    bool played = false;
};

// The factory given to the registry. It builds the object in place in memory from the labelled
// allocator, since the texture is later ended by DestroySingleObject and not by delete, and
// assigns the instance ID before returning it.
WebCamTexture* MakeVirtualTexture(MemLabelId label)
{
    void* memory = AllocateWithLabel(sizeof(VirtualWebCamTexture), 16, label);
    auto* texture = new (memory) VirtualWebCamTexture(label);
    AllocateAndAssignInstanceID(texture);
    return texture;
}

class WebCamTextureCallsTest : public BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        OrvexInstallCameraCaptureHooks();
    }
    // The registry and the device list are global, so both are emptied here, even after a test
    // that stopped at a failed assertion. The names are unregistered whether or not the test
    // registered them.
    void TearDown() override
    {
        GetWebCamDeviceRegistry().Unregister("Virtual Camera");
        GetWebCamDeviceRegistry().Unregister("Back Camera");
        SetVideoCaptureDevices({});
        BindingsTest::TearDown();
    }
    // Dereferences the native pointer without a test, so the wrapper must still have its native
    // object. A test that is not sure of that checks the pointer first.
    static WebCamTexture& TextureOf(ScriptingObjectPtr wrapper)
    {
        return *static_cast<WebCamTexture*>(ScriptingObjectGetCachedPtr(wrapper));
    }
    // The device list's 16-byte records, each as "name flags".
    std::vector<std::string> DeviceRecords() const
    {
        // On a 64-bit target the 8-byte pointer, the 4-byte flags and 4 bytes of padding make 16,
        // the element size passed to the address call below. A field added here would break that
        // match.
        struct Record
        {
            ScriptingStringPtr name;
            int32_t flags;
        };
        ScriptingArrayPtr list = devices();
        std::vector<std::string> records;
        for (size_t i = 0; i < ScriptingArrayLength(list); ++i)
        {
            const auto* record =
                static_cast<const Record*>(ScriptingArrayElementAddress(list, static_cast<int32_t>(i), 16));
            records.push_back(Text(record->name) + " " + std::to_string(record->flags));
        }
        return records;
    }
    // A null device name is passed on as a null managed string, which the tests use to ask for the
    // default camera.
    ScriptingObjectPtr Create(const char* device, int width = 0, int height = 0, int fps = 0)
    {
        ScriptingObjectPtr self = ScriptingObjectNew(EngineClass("WebCamTexture"));
        create(self, device != nullptr ? ScriptingStringNew(device) : nullptr, width, height, fps);
        return self;
    }

    // These bound calls are members with initialisers, so the lookups run when the fixture is
    // constructed, before SetUp. Being const, they cannot be pointed at something else by a test.
    void (*const create)(ScriptingObjectPtr, ScriptingStringPtr, int32_t, int32_t, int32_t) =
        Bound<void (*)(ScriptingObjectPtr, ScriptingStringPtr, int32_t, int32_t, int32_t)>(
            "OrvexEngine.WebCamTexture::Internal_CreateWebCamTexture(OrvexEngine.WebCamTexture,System.String,"
            "System.Int32,System.Int32,System.Int32)");
    void (*const play)(ScriptingObjectPtr) =
        Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.WebCamTexture::INTERNAL_CALL_Play(OrvexEngine.WebCamTexture)");
    void (*const stop)(ScriptingObjectPtr) =
        Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.WebCamTexture::INTERNAL_CALL_Stop(OrvexEngine.WebCamTexture)");
    ScriptingBool (*const isPlaying)(ScriptingObjectPtr) =
        Bound<ScriptingBool (*)(ScriptingObjectPtr)>("OrvexEngine.WebCamTexture::get_isPlaying()");
    ScriptingBool (*const didUpdate)(ScriptingObjectPtr) =
        Bound<ScriptingBool (*)(ScriptingObjectPtr)>("OrvexEngine.WebCamTexture::get_didUpdateThisFrame()");
    void (*const setDeviceName)(ScriptingObjectPtr, ScriptingStringPtr) =
        Bound<void (*)(ScriptingObjectPtr, ScriptingStringPtr)>("OrvexEngine.WebCamTexture::set_deviceName(System.String)");
    void (*const setFPS)(ScriptingObjectPtr, float) =
        Bound<void (*)(ScriptingObjectPtr, float)>("OrvexEngine.WebCamTexture::set_requestedFPS(System.Single)");
    void (*const setWidth)(ScriptingObjectPtr, int32_t) =
        Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvexEngine.WebCamTexture::set_requestedWidth(System.Int32)");
    void (*const setHeight)(ScriptingObjectPtr, int32_t) =
        Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvexEngine.WebCamTexture::set_requestedHeight(System.Int32)");
    // The device list belongs to the class and not to one texture, so this call takes no wrapper.
    ScriptingArrayPtr (*const devices)() =
        Bound<ScriptingArrayPtr (*)()>("OrvexEngine.WebCamTexture::get_devices()");
};

TEST_F(WebCamTextureCallsTest, WithoutCamerasTexturesAreNamedNoCameraAndTheDeviceListIsEmpty)
{
    // Both entries must lead to the same fallback name. The cast gives the two entries one type,
    // without which the loop's list could not be deduced.
    for (const char* name : {static_cast<const char*>(nullptr), ""})
    {
        ScriptingObjectPtr self = Create(name, 640, 480, 30);
        // Stops the test here if no native object was made, because TextureOf would dereference
        // the null pointer.
        ASSERT_NE(ScriptingObjectGetCachedPtr(self), nullptr);
        WebCamTexture& texture = TextureOf(self);
        EXPECT_EQ(texture.GetDevice(), "no camera available.");
        EXPECT_EQ(texture.GetRequestedWidth(), 640);
        EXPECT_EQ(texture.GetRequestedHeight(), 480);
        // The rate is passed to the creation call as an integer and kept as a float.
        EXPECT_EQ(texture.GetRequestedFPS(), 30.0f);
        EXPECT_EQ(GetScriptingWrapper(&texture), self);
        EXPECT_FALSE(isPlaying(self));
        play(self);
        EXPECT_TRUE(isPlaying(self)) << "playing without a camera";
        stop(self);
        EXPECT_FALSE(isPlaying(self));
        DestroySingleObject(&texture);
    }
    ScriptingArrayPtr none = devices();
    // With no cameras the call still returns an array, of length 0, and not null.
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(ScriptingArrayLength(none), 0u);
}

TEST_F(WebCamTextureCallsTest, DevicesAreSixteenByteRecordsAndSettersOnlyStore)
{
    SetVideoCaptureDevices({std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack),
                            std::make_shared<CaptureDevice>("Front Camera", CaptureDevicePosition::kFront)});
    EXPECT_EQ(ScriptingArrayClassGetElementSize(devices()->klass), 16u);
    // The flags tell the facing: 0 for the back camera and 1 for the front one. The order is that
    // of the device list.
    EXPECT_EQ(DeviceRecords(), (std::vector<std::string>{"Back Camera 0", "Front Camera 1"}));

    // With no name given, the first device of the list is chosen.
    ScriptingObjectPtr self = Create(nullptr);
    WebCamTexture& texture = TextureOf(self);
    EXPECT_EQ(texture.GetDevice(), "Back Camera");
    setDeviceName(self, ScriptingStringNew("Front Camera"));
    setWidth(self, 352);
    setHeight(self, 288);
    setFPS(self, 15.0f);
    EXPECT_EQ(texture.GetDevice(), "Front Camera");
    EXPECT_EQ(texture.GetRequestedWidth(), 352);
    EXPECT_EQ(texture.GetRequestedHeight(), 288);
    EXPECT_EQ(texture.GetRequestedFPS(), 15.0f);
    EXPECT_FALSE(texture.IsCapturing()) << "setters start nothing";
    play(self);
    EXPECT_TRUE(texture.IsCapturing());
    // The capture runs but has delivered no frame yet.
    EXPECT_FALSE(didUpdate(self));
    setDeviceName(self, nullptr);
    EXPECT_EQ(texture.GetDevice(), "");
    EXPECT_TRUE(texture.IsCapturing()) << "a running capture is not restarted";
    stop(self);
    EXPECT_FALSE(texture.IsCapturing());
    DestroySingleObject(&texture);
    // The wrapper remains after the native texture is gone, so the call must raise.
    EXPECT_EQ(Raised([&] { play(self); }), kNullReference);
}

TEST_F(WebCamTextureCallsTest, VirtualCamerasMakeTheirOwnTexturesAndFollowThePlatformsInTheList)
{
    SetVideoCaptureDevices({std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack)});
    WebCamDeviceRegistry& registry = GetWebCamDeviceRegistry();
    // The second argument ends up in the record's flags: true shows as 1 in the list below, as a
    // front camera does.
    registry.Register("Virtual Camera", true, &MakeVirtualTexture);
    registry.Register("Back Camera", false, &MakeVirtualTexture);  // a platform name: listed once
    EXPECT_TRUE(registry.HasDevice("Virtual Camera"));
    EXPECT_FALSE(registry.HasDevice("Front Camera"));

    // The platform's devices come first and the registered ones after them. The registered Back
    // Camera adds no second entry.
    EXPECT_EQ(DeviceRecords(), (std::vector<std::string>{"Back Camera 0", "Virtual Camera 1"}));

    ScriptingObjectPtr self = Create("Virtual Camera", 320, 240, 30);
    auto* texture = dynamic_cast<VirtualWebCamTexture*>(&TextureOf(self));
    ASSERT_NE(texture, nullptr) << "the registered factory made it";
    // The factory knows nothing of wrappers, names or sizes, so the creation call must have set
    // all of these on the object it got back.
    EXPECT_EQ(GetScriptingWrapper(texture), self);
    EXPECT_EQ(texture->GetDevice(), "Virtual Camera");
    EXPECT_EQ(texture->GetRequestedWidth(), 320);
    play(self);
    EXPECT_TRUE(texture->played);
    EXPECT_TRUE(isPlaying(self));
    DestroySingleObject(texture);

    // Once it goes, the name is an ordinary (missing) camera again.
    registry.Unregister("Virtual Camera");
    // The same name now yields a plain WebCamTexture, which the failing dynamic_cast shows.
    ScriptingObjectPtr plain = Create("Virtual Camera");
    EXPECT_EQ(dynamic_cast<VirtualWebCamTexture*>(&TextureOf(plain)), nullptr);
    DestroySingleObject(&TextureOf(plain));
    EXPECT_EQ(ScriptingArrayLength(devices()), 1u) << "the remaining registration shares the platform's name";
}
}
}
