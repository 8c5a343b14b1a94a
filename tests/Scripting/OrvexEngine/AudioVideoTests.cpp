// The audio and camera API: the three entry points the audio glue calls by
// name, called as it will call them, and the playback, webcam and
// resolution members over recording natives under their exact signatures.
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Scripting/OrvexEngine/AudioVideo.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace audio_video_tests
{
namespace oe = OrvexEngine;

// One log for the listeners, built on first use so it does not depend on the order in which
// globals are initialised. The fixture empties it before each test.
std::vector<std::string>& Heard()
{
    static std::vector<std::string> heard;
    return heard;
}

// Script callbacks as compiled script code.
struct Listeners : mrt::Object
{
    // Only declared here: the definition needs the method table, and the table needs the
    // functions, so it follows them below.
    static const mrt::ClassDef kClassDef;
};
void OnConfiguration(bool deviceWasChanged)
{
    Heard().push_back(deviceWasChanged ? "device changed" : "configuration changed");
}
void OnRead(mrt::ArrayOf<float>* data)
{
    // The samples are written straight into the caller's array, which is how the glue gets them:
    // 0, 0.5, 1 and 1.5 for a length of 4.
    float* samples = reinterpret_cast<float*>(mrt::ArrayData(data));
    for (uint32_t i = 0; i < mrt::ArrayLength(data); ++i)
        samples[i] = 0.5f * static_cast<float>(i);
    Heard().push_back("read " + std::to_string(mrt::ArrayLength(data)));
}
void OnReadFails(mrt::ArrayOf<float>*)
{
    // The error has to pass out through the delegate and the managed method that called it before
    // the glue's checked call catches it.
    mrt::RaiseByName("System", "InvalidOperationException", "no samples");
}
void OnPosition(int32_t position)
{
    Heard().push_back("position " + std::to_string(position));
}
// Listener finds a callback by these strings, so a function missing from the table cannot be made
// into a delegate.
const mrt::MethodDef kListenerMethods[] = {
    mrt::StaticMethod<&OnConfiguration>("OnConfiguration"),
    mrt::StaticMethod<&OnRead>("OnRead"),
    mrt::StaticMethod<&OnReadFails>("OnReadFails"),
    mrt::StaticMethod<&OnPosition>("OnPosition"),
};
const mrt::ClassDef Listeners::kClassDef = {.nameSpace = "Game",
                                            .name = "Listeners",
                                            .parent = &mrt::kObjectClass,
                                            .elementType = mrt::kTypeClass,
                                            .instanceSize = sizeof(mrt::Object),
                                            .methods = kListenerMethods,
                                            .methodCount = MRT_COUNT(kListenerMethods)};

template<class D>
D* Listener(const char* name)
{
    // The 1 is the parameter count, which fits because each listener takes one argument. The
    // methods are static, so the delegate has no target object.
    return static_cast<D*>(
        mrt::DelegateNew(&D::kClassDef, mrt::ClassFindMethod(&Listeners::kClassDef, name, 1, 2), nullptr));
}

// The glue's calls: by class and method name, what the call raised named.
std::string Invoke(ScriptingInvocation& invocation)
{
    // The checked call stores what was raised in the pointer instead of letting it escape into the
    // test. An empty string therefore stands for a call that raised nothing.
    ScriptingObjectPtr exception = nullptr;
    invocation.InvokeChecked(&exception);
    return exception != nullptr ? ScriptingExceptionGetMessage(exception) : "";
}
std::string ConfigurationChanged(bool deviceWasChanged)
{
    ScriptingInvocation invocation(&oe::AudioSettings::kClassDef, "InvokeOnAudioConfigurationChanged");
    invocation.AddBoolean(deviceWasChanged);
    return Invoke(invocation);
}

class AudioVideoTest : public binding_tests::BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        Heard().clear();
    }
};

TEST_F(AudioVideoTest, ConfigurationChangesReachTheHandlersWithTheDeviceFlag)
{
    EXPECT_EQ("", ConfigurationChanged(true)) << "no handler: nothing";
    using Handler = oe::AudioSettings::AudioConfigurationChangeHandler;
    // The same delegate is kept for both add and remove. Four calls are made in this test, but the
    // first comes before the add and the last after the remove, so two entries are heard.
    Handler* handler = Listener<Handler>("OnConfiguration");
    oe::AudioSettings::add_OnAudioConfigurationChanged(handler);
    EXPECT_EQ("", ConfigurationChanged(true));
    EXPECT_EQ("", ConfigurationChanged(false));
    oe::AudioSettings::remove_OnAudioConfigurationChanged(handler);
    EXPECT_EQ("", ConfigurationChanged(true));
    EXPECT_EQ((std::vector<std::string>{"device changed", "configuration changed"}), Heard());
}

TEST_F(AudioVideoTest, ClipCallbacksRunOnlyWhenSetAndTheirFailuresReachTheGlue)
{
    // The clip is allocated without a constructor call, so both callback fields are still null for
    // the first two calls.
    auto* clip = static_cast<oe::AudioClip*>(mrt::ObjectNew(&oe::AudioClip::kClassDef));
    // The lent buffer: requested bytes / 4 samples.
    mrt::Array* buffer = mrt::ArrayNew(&mrt::kSingleClass, 4);
    // A new invocation is built per call, so the argument list starts empty and the buffer is its
    // one argument. The same buffer is lent each time.
    auto read = [&] {
        ScriptingInvocation invocation(reinterpret_cast<ScriptingObjectPtr>(clip), "InvokePCMReaderCallback_Internal");
        invocation.AddArray(buffer);
        return Invoke(invocation);
    };
    auto position = [&](int32_t at) {
        ScriptingInvocation invocation(reinterpret_cast<ScriptingObjectPtr>(clip), "InvokePCMSetPositionCallback_Internal");
        invocation.AddInt(at);
        return Invoke(invocation);
    };
    EXPECT_EQ("", read());
    EXPECT_EQ("", position(100));
    EXPECT_TRUE(Heard().empty()) << "a clip without script callbacks ignores both";

    clip->m_PCMReaderCallback = Listener<oe::AudioClip::PCMReaderCallback>("OnRead");
    clip->m_PCMSetPositionCallback = Listener<oe::AudioClip::PCMSetPositionCallback>("OnPosition");
    EXPECT_EQ("", read());
    // The fourth sample is 0.5 * 3 = 1.5. Finding it in the test's own array shows that the
    // callback got that array and not a copy.
    EXPECT_EQ(1.5f, reinterpret_cast<float*>(mrt::ArrayData(buffer))[3]) << "filled during the call";
    EXPECT_EQ("", position(4410));
    EXPECT_EQ((std::vector<std::string>{"read 4", "position 4410"}), Heard());

    // Replacing the field is enough to change the callback, because the clip reads it at the time
    // of the call.
    clip->m_PCMReaderCallback = Listener<oe::AudioClip::PCMReaderCallback>("OnReadFails");
    EXPECT_EQ("no samples", read()) << "the glue reports it and copies nothing";
}

std::vector<std::string> g_Calls;
void PlayNative(mrt::Object*, uint64_t delay)
{
    g_Calls.push_back("Play " + std::to_string(delay));
}
void CreateWebCamNative(mrt::Object*, mrt::String* device, int32_t w, int32_t h, int32_t fps)
{
    // The quotes keep an empty device name visible in the log, as in "WebCam '' 0x0@0".
    g_Calls.push_back("WebCam '" + mrt::StringToUtf8(device) + "' " + std::to_string(w) + "x" + std::to_string(h) + "@" +
                      std::to_string(fps));
}

TEST_F(AudioVideoTest, PlaybackAndCaptureHandOnTheirDefaults)
{
    AddInternalCall("OrvexEngine.AudioSource::Play(System.UInt64)", reinterpret_cast<const void*>(&PlayNative));
    g_Calls.clear();
    AddInternalCall("OrvexEngine.WebCamTexture::Internal_CreateWebCamTexture(OrvexEngine.WebCamTexture,System.String,System.Int32,System.Int32,System.Int32)",
                    reinterpret_cast<const void*>(&CreateWebCamNative));
    auto* source = static_cast<oe::AudioSource*>(mrt::ObjectNew(oe::EngineClassDef("AudioSource")));
    // The overload without a delay reaches the same native with 0, so one registered signature
    // serves both calls.
    oe::AudioSource::Play(source);
    oe::AudioSource::Play(source, 44100);
    oe::WebCamTexture::New();
    EXPECT_EQ((std::vector<std::string>{"Play 0", "Play 44100", "WebCam '' 0x0@0"}), g_Calls);

    EXPECT_EQ("0 x 0 @ 0Hz", oe::Resolution{}.ToString());
    EXPECT_EQ("1920 x 1080 @ 60Hz", (oe::Resolution{1920, 1080, 60}.ToString()));
    struct Case
    {
        int32_t flags;
        bool front;
    };
    // The lowest bit alone decides: 3 and 1 have it and face front, while 2 and 0 do not. Other
    // bits must not change the answer.
    for (const Case& c : {Case{3, true}, Case{2, false}, Case{1, true}, Case{0, false}})
        EXPECT_EQ(c.front, (oe::WebCamDevice{nullptr, c.flags}.isFrontFacing())) << c.flags;
}
}
