// Cameras and displays: the display list the shell rebuilds, the display
// members over the shell's natives, the camera list and the three render
// events as native code fires them, and the camera wrappers over recording
// natives under their exact signatures.
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace camera_display_tests
{
namespace oe = OrvexEngine;
using binding_tests::Raised;

// The log keeps the order of the calls as well as their number, which the subscriber test depends
// on.
std::vector<std::string>& Heard()
{
    static std::vector<std::string> heard;
    return heard;
}

// Handlers as compiled script code.
struct Handlers : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
void OnDisplays()
{
    Heard().push_back("displays");
}
void OnDisplaysAgain()
{
    Heard().push_back("again");
}
void OnCamera(oe::Camera* cam)
{
    // A null camera gets its own text, so an event that loses its argument on the way fails the
    // comparison.
    Heard().push_back(cam != nullptr ? "camera" : "null camera");
}
const mrt::MethodDef kHandlerMethods[] = {
    mrt::StaticMethod<&OnDisplays>("OnDisplays"),
    mrt::StaticMethod<&OnDisplaysAgain>("OnDisplaysAgain"),
    mrt::StaticMethod<&OnCamera>("OnCamera"),
};
const mrt::ClassDef Handlers::kClassDef = {.nameSpace = "Game",
                                           .name = "Handlers",
                                           .parent = &mrt::kObjectClass,
                                           .elementType = mrt::kTypeClass,
                                           .instanceSize = sizeof(mrt::Object),
                                           .methods = kHandlerMethods,
                                           .methodCount = MRT_COUNT(kHandlerMethods)};

template<class D>
D* Handler(const char* name)
{
    // The handlers take either no argument or one, so -1 is passed to leave the parameter count
    // open, and the name alone must be unique in the table. The null target suits static methods.
    return static_cast<D*>(
        mrt::DelegateNew(&D::kClassDef, mrt::ClassFindMethod(&Handlers::kClassDef, name, -1, 2), nullptr));
}

mrt::Array* Pointers(std::vector<intptr_t> values)
{
    // An empty list gives an array of length 0 and not null, so the test can tell those two
    // refusals apart.
    mrt::Array* array = mrt::ArrayNew(&mrt::kIntPtrClass, static_cast<int64_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        reinterpret_cast<intptr_t*>(mrt::ArrayData(array))[i] = values[i];
    return array;
}

oe::Display* DisplayAt(uint32_t i)
{
    // The list is fetched anew on each call, so a rebuild shows at once. There is no range check
    // here, which is why the tests assert the length first.
    return reinterpret_cast<oe::Display**>(mrt::ArrayData(oe::Display::get_displays()))[i];
}

// The shell's calls by name, as the glue makes them.
std::string CallRecreate(mrt::Array* pointers)
{
    // The rebuild is called by name with one array argument, which may be null. The class of the
    // exception is returned rather than its message, so the two refusals are told apart by type.
    ScriptingInvocation invocation(&oe::Display::kClassDef, "RecreateDisplayList");
    invocation.AddArray(pointers);
    ScriptingObjectPtr exception = nullptr;
    invocation.InvokeChecked(&exception);
    return exception != nullptr ? ScriptingExceptionGetClassName(exception) : "";
}

class CameraDisplayTest : public binding_tests::BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        Heard().clear();
    }
    void TearDown() override
    {
        // The display list as the class starts it.
        binding_tests::ResetClassStatics(oe::Display::kClassDef);
        BindingsTest::TearDown();
    }
};

TEST_F(CameraDisplayTest, TheDisplayListStartsWithTheDefaultDisplayAndFollowsTheShell)
{
    ASSERT_EQ(1u, mrt::ArrayLength(oe::Display::get_displays()));
    EXPECT_EQ(DisplayAt(0), oe::Display::get_main());
    // The default display has a null native handle, so null is a valid value here and does not
    // mean that the display is missing.
    EXPECT_EQ(nullptr, oe::Display::get_main()->nativeDisplay);

    // The addresses are made up and are just compared. A rebuild keeps the order of the pointers
    // it gets, one display for each, and main moves to the new first entry.
    EXPECT_EQ("", CallRecreate(Pointers({0x1000, 0x2000})));
    ASSERT_EQ(2u, mrt::ArrayLength(oe::Display::get_displays()));
    EXPECT_EQ(reinterpret_cast<void*>(0x1000), DisplayAt(0)->nativeDisplay);
    EXPECT_EQ(reinterpret_cast<void*>(0x2000), DisplayAt(1)->nativeDisplay);
    EXPECT_EQ(DisplayAt(0), oe::Display::get_main());

    // Refused before anything changes: the list and main still agree.
    mrt::Array* before = oe::Display::get_displays();
    // A main display needs a first pointer, so both an empty and a null array are refused.
    EXPECT_EQ("System.IndexOutOfRangeException", CallRecreate(Pointers({})));
    EXPECT_EQ("System.NullReferenceException", CallRecreate(nullptr));
    // The array itself is compared, not its contents: a refused call must leave the old list in
    // place, not an equal new one.
    EXPECT_EQ(before, oe::Display::get_displays());
    EXPECT_EQ(DisplayAt(0), oe::Display::get_main());
}

TEST_F(CameraDisplayTest, DisplaysUpdatedRunsItsSubscribersInOrderUntilRemoved)
{
    // One invocation can be fired four times because it carries no arguments that could pile up.
    ScriptingInvocation fire(&oe::Display::kClassDef, "FireDisplaysUpdated");
    fire.Invoke();  // none subscribed: nothing
    auto* first = Handler<oe::Display::DisplaysUpdatedDelegate>("OnDisplays");
    auto* second = Handler<oe::Display::DisplaysUpdatedDelegate>("OnDisplaysAgain");
    oe::Display::add_onDisplaysUpdated(first);
    oe::Display::add_onDisplaysUpdated(second);
    fire.Invoke();
    oe::Display::remove_onDisplaysUpdated(first);
    fire.Invoke();
    oe::Display::remove_onDisplaysUpdated(second);
    fire.Invoke();
    // The first firing has no subscribers, the second runs both in the order they were added, the
    // third finds the second handler alone, and the fourth finds none. That makes three entries.
    EXPECT_EQ((std::vector<std::string>{"displays", "again", "again"}), Heard());
    // Removing the last subscriber leaves null and not an empty delegate, which is the same state
    // as before the first add.
    EXPECT_EQ(nullptr, oe::Display::GetStatics().onDisplaysUpdated);
}

std::string g_DisplayCall;
void ActivateNative(void* display, int32_t w, int32_t h, int32_t rate)
{
    g_DisplayCall = std::to_string(reinterpret_cast<intptr_t>(display)) + " " + std::to_string(w) + "x" +
                    std::to_string(h) + "@" + std::to_string(rate);
}
int32_t RelativeMouseNative(int32_t x, int32_t y, int32_t* rx, int32_t* ry)
{
    // The outputs are recorded before they are written, so the test can see what the wrapper put
    // in them. They are in-out references, and a native that adds to them relies on that start.
    g_DisplayCall = std::to_string(*rx) + "," + std::to_string(*ry);  // both start at 0
    *rx = x * 2;
    *ry = y;
    // The return value becomes the third component of the wrapper's vector, as the 3.0 in the
    // expected texts shows.
    return 3;
}
// The sizes are added and not assigned, so a start other than 0 would show up in the result.
void ExtentsNative(void*, int32_t* w, int32_t* h)
{
    *w += 640;
    *h += 480;
}

TEST_F(CameraDisplayTest, DisplayMembersHandTheShellTheirDisplayAndDefaults)
{
    AddInternalCall("OrvexEngine.Display::ActivateDisplayImpl(System.IntPtr,System.Int32,System.Int32,System.Int32)",
                    reinterpret_cast<const void*>(&ActivateNative));
    AddInternalCall("OrvexEngine.Display::RelativeMouseAtImpl(System.Int32,System.Int32,System.Int32&,System.Int32&)",
                    reinterpret_cast<const void*>(&RelativeMouseNative));
    AddInternalCall("OrvexEngine.Display::GetRenderingExtImpl(System.IntPtr,System.Int32&,System.Int32&)",
                    reinterpret_cast<const void*>(&ExtentsNative));
    // The handle 77 is printed as a number by the native, which proves that the display's own
    // pointer is what crosses.
    oe::Display* display = oe::Display::New(reinterpret_cast<void*>(77));
    // The overload without arguments sends 0 for width and height and 60 for the rate.
    oe::Display::Activate(display);
    EXPECT_EQ("77 0x0@60", g_DisplayCall);
    oe::Display::Activate(display, 800, 600, 30);
    EXPECT_EQ("77 800x600@30", g_DisplayCall);
    EXPECT_EQ(640, oe::Display::get_renderingWidth(display)) << "the outputs start at 0";
    EXPECT_EQ(480, oe::Display::get_renderingHeight(display));

    struct Case
    {
        oe::Vector3 in;
        const char* out;
    };
    // The coordinates are cut to integers before the native sees them. For 10.7 and -3.2 it gets
    // 10 and -3, doubles the first to 20 and returns 3. Rounding down would give -4 for the
    // second, and rounding to nearest would give 22 for the first.
    const Case cases[] = {
        {{10.7f, -3.2f, 5}, "(20.0, -3.0, 3.0)"},  // truncation toward zero
        {{-0.9f, 0.9f, 0}, "(0.0, 0.0, 3.0)"},
        {{-10.7f, 3.99f, 0}, "(-20.0, 3.0, 3.0)"},
    };
    for (const Case& c : cases)
    {
        // Cleared so that the "0,0" below must come from this case and cannot be left over from
        // the one before.
        g_DisplayCall.clear();
        EXPECT_EQ(c.out, oe::Display::RelativeMouseAt(c.in).ToString()) << c.in.ToString();
        EXPECT_EQ("0,0", g_DisplayCall);
    }
    EXPECT_EQ(binding_tests::kNullReference, Raised([] { oe::Display::Activate(nullptr); }));
}

// The camera list of the engine: two on-screen and one off-screen camera.
mrt::Object* g_Cameras[3];
int32_t CameraCountNative()
{
    return 3;
}
int32_t GetAllCamerasNative(mrt::Array* cameras)
{
    // Null is checked first because the length test that follows needs an array.
    if (cameras == nullptr)
        mrt::RaiseByName("System", "NullReferenceException", "(null)");
    // A short array is refused before any slot is written, so the caller never gets part of the
    // list. The test compares this text letter for letter.
    if (mrt::ArrayLength(cameras) < 3)
        mrt::RaiseByName("System", "ArgumentException",
                         "Passed in array to fill with cameras is to small to hold the number of cameras. Use "
                         "Camera.allCamerasCount to get the needed size.");
    mrt::Object** slots = reinterpret_cast<mrt::Object**>(mrt::ArrayData(cameras));
    // The loop runs over the whole array and not just the three cameras, so longer arrays get null
    // in their remaining slots.
    for (uint32_t i = 0; i < mrt::ArrayLength(cameras); ++i)
        slots[i] = i < 3 ? g_Cameras[i] : nullptr;
    // The result is the number of cameras, not the array's length: an array of 5 still gives 3.
    return 3;
}

TEST_F(CameraDisplayTest, GetAllCamerasFillsAnArrayOfTheCountAndRefusesShorterOnes)
{
    AddInternalCall("OrvexEngine.Camera::get_allCamerasCount()", reinterpret_cast<const void*>(&CameraCountNative));
    AddInternalCall("OrvexEngine.Camera::GetAllCameras(OrvexEngine.Camera[])",
                    reinterpret_cast<const void*>(&GetAllCamerasNative));
    for (mrt::Object*& camera : g_Cameras)
        camera = mrt::ObjectNew(&oe::Camera::kClassDef);
    struct Case
    {
        int64_t length;  // -1: null
        const char* raised;
    };
    // The lengths cover an exact fit, spare room, one too few and no array at all.
    const Case cases[] = {
        {3, ""},
        {5, ""},
        {2, "System.ArgumentException: Passed in array to fill with cameras is to small to hold the number of cameras. "
            "Use Camera.allCamerasCount to get the needed size."},
        {-1, "System.NullReferenceException: (null)"},
    };
    for (const Case& c : cases)
    {
        mrt::Array* cameras = c.length < 0 ? nullptr : mrt::ArrayNew(&oe::Camera::kClassDef, c.length);
        // The array is filled with the first camera beforehand. A slot the call skipped would then
        // keep a wrong entry: slots 1 and 2 must change to their own cameras, and slots 3 and 4 of
        // the longer array must become null.
        if (cameras != nullptr)
            for (uint32_t i = 0; i < mrt::ArrayLength(cameras); ++i)
                reinterpret_cast<mrt::Object**>(mrt::ArrayData(cameras))[i] = g_Cameras[0];  // stale entries
        // A start of -1 cannot be mistaken for a real count if the call leaves without assigning
        // it.
        int32_t count = -1;
        EXPECT_EQ(c.raised, Raised([&] { count = oe::Camera::GetAllCameras(cameras); })) << c.length;
        // A refused call has no count or contents to check, and in the null case there is no array
        // to read.
        if (*c.raised != '\0')
            continue;
        EXPECT_EQ(oe::Camera::get_allCamerasCount(), count);
        mrt::Object** slots = reinterpret_cast<mrt::Object**>(mrt::ArrayData(cameras));
        for (int64_t i = 0; i < c.length; ++i)
            EXPECT_EQ(i < 3 ? g_Cameras[i] : nullptr, slots[i]) << c.length << " at " << i;
    }
}

TEST_F(CameraDisplayTest, RenderEventsCallTheirHandlersOnlyWhenSet)
{
    mrt::Object* cam = mrt::ObjectNew(&oe::Camera::kClassDef);
    const char* const events[] = {"FireOnPreCull", "FireOnPreRender", "FireOnPostRender"};
    auto fireAll = [&] {
        for (const char* name : events)
        {
            // Each event needs its own invocation, since the object added as an argument stays
            // with the invocation it was added to.
            ScriptingInvocation invocation(&oe::Camera::kClassDef, name);
            invocation.AddObject(cam);
            invocation.Invoke();
        }
    };
    fireAll();
    EXPECT_TRUE(Heard().empty());
    // The handler is a static field set directly, with no add method as the display event has.
    // Firing the three events then gives one entry, so the other two must not reach this field.
    oe::Camera::GetStatics().onPreRender = Handler<oe::Camera::CameraCallback>("OnCamera");
    fireAll();
    EXPECT_EQ(std::vector<std::string>{"camera"}, Heard());
    // TearDown resets the display class's statics but not the camera's, so the handler is taken
    // out here. Otherwise it would still be called in later tests.
    oe::Camera::GetStatics().onPreRender = nullptr;
}

std::string g_CameraCall;
mrt::Object* RaycastNative(mrt::Object* cam, const oe::Ray* ray, float distance, int32_t mask)
{
    // The ray is read through the pointer, so the text proves that the address led to the caller's
    // values. to_string prints six decimals, hence 100.000000, and the mask 0x1234 appears as
    // 4660.
    g_CameraCall = ray->ToString() + " " + std::to_string(distance) + " " + std::to_string(mask);
    // The camera is returned in place of a hit object, so the test can check that the wrapper
    // hands the native's pointer back unchanged.
    return cam;
}
void SetRectNative(mrt::Object*, const oe::Rect* rect)
{
    g_CameraCall = rect->ToString();
}
void GetRectNative(mrt::Object*, oe::Rect* rect)
{
    *rect = oe::Rect{0.25f, 0.5f, 0.5f, 0.5f};
}
int32_t ClearFlagsNative(mrt::Object*)
{
    // The flags cross as a plain integer and the wrapper turns them into the enumeration, where 2
    // is SolidColor.
    return 2;
}
// The flag is taken as a 32-bit integer, so the wrapper has to pass a full 0 or 1 and not a single
// byte.
void OrthographicNative(mrt::Object*, int32_t flag)
{
    g_CameraCall = "orthographic " + std::to_string(flag);
}

TEST_F(CameraDisplayTest, CameraWrappersPassValuesByAddressAndBooleansAsIntegers)
{
    // An ampersand in a signature marks an argument passed by address, and the native must then
    // take a pointer. The natives without one get plain values.
    AddInternalCall("OrvexEngine.Camera::INTERNAL_CALL_RaycastTry(OrvexEngine.Camera,OrvexEngine.Ray&,System.Single,System.Int32)",
                    reinterpret_cast<const void*>(&RaycastNative));
    AddInternalCall("OrvexEngine.Camera::INTERNAL_set_rect(OrvexEngine.Rect&)", reinterpret_cast<const void*>(&SetRectNative));
    AddInternalCall("OrvexEngine.Camera::INTERNAL_get_rect(OrvexEngine.Rect&)", reinterpret_cast<const void*>(&GetRectNative));
    AddInternalCall("OrvexEngine.Camera::get_clearFlags()", reinterpret_cast<const void*>(&ClearFlagsNative));
    AddInternalCall("OrvexEngine.Camera::set_orthographic(System.Boolean)",
                    reinterpret_cast<const void*>(&OrthographicNative));
    auto* cam = static_cast<oe::Camera*>(mrt::ObjectNew(&oe::Camera::kClassDef));
    EXPECT_EQ(reinterpret_cast<oe::GameObject*>(cam),
              oe::Camera::RaycastTry(cam, oe::Ray{{0, 1, 2}, {0, 0, 1}}, 100.0f, 0x1234));
    EXPECT_EQ("Origin: (0.0, 1.0, 2.0), Dir: (0.0, 0.0, 1.0) 100.000000 4660", g_CameraCall);
    oe::Camera::set_rect(cam, oe::Rect{0, 0, 1, 0.5f});
    EXPECT_EQ("(x:0.00, y:0.00, width:1.00, height:0.50)", g_CameraCall);
    // The getter has no return value on the native side: the wrapper lends a rectangle, the native
    // fills it, and the wrapper returns it by value.
    EXPECT_EQ("(x:0.25, y:0.50, width:0.50, height:0.50)", oe::Camera::get_rect(cam).ToString());
    EXPECT_EQ(oe::CameraClearFlags::SolidColor, oe::Camera::get_clearFlags(cam));
    oe::Camera::set_orthographic(cam, true);
    EXPECT_EQ("orthographic 1", g_CameraCall);
}
}
