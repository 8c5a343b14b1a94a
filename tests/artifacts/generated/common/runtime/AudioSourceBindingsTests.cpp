// The content script's sound calls on OrvexEngine.AudioSource: clip, Play
// with and without the deprecated delay, isPlaying, loop and Stop; and a
// script's configuration-changed handler that changes the configuration.
#include <memory>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Scripting/OrvexEngine/AudioVideo.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/LogCapture.h"

namespace binding_tests
{
namespace
{
// The audio classes and module, as the player registers them.
const bool g_AudioRegistered = (RegisterAudioClasses(), true);

// A script whose handler applies a new sample rate every time it hears of a
// change: each application raises the event again from inside the handler.
int g_HandlerCalls = 0;
void OnConfigurationChanged(bool)
{
    ++g_HandlerCalls;
    AudioManager& audio = GetAudioManager();
    audio.SetSettings(audio.GetSpeakerMode(), audio.GetSampleRateSetting() == 48000 ? 44100 : 48000, 0, 512, 32);
    audio.OnAfterLoad(0);
}
struct ConfigurationScript : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
const mrt::MethodDef kConfigurationScriptMethods[] = {
    mrt::StaticMethod<&OnConfigurationChanged>("OnConfigurationChanged"),
};
const mrt::ClassDef ConfigurationScript::kClassDef = {.nameSpace = "Game",
                                                      .name = "ConfigurationScript",
                                                      .parent = &mrt::kObjectClass,
                                                      .elementType = mrt::kTypeClass,
                                                      .instanceSize = sizeof(mrt::Object),
                                                      .methods = kConfigurationScriptMethods,
                                                      .methodCount = MRT_COUNT(kConfigurationScriptMethods)};

class AudioSourceCallsTest : public BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        m_Device = std::make_unique<orvex::test::ManualAudioDevice>();
        m_Previous = GetManagerFromContext(kAudioManager);
        audio = static_cast<AudioManager*>(Object::Produce(AudioManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kAudioManager, audio);
        audio->OnAfterLoad(0);
    }
    void TearDown() override
    {
        // The scene's clean-up takes the game objects (the source first) and
        // whatever else the test made.
        const InstanceID audioID = audio->GetInstanceID();
        BindingsTest::TearDown();
        for (InstanceID id : {clipID, otherClipID, audioID})
            if (Object* left = InstanceIDToObjectThreadSafe(id, 0))
                DestroySingleObject(left);
        SetManagerInContext(kAudioManager, m_Previous);
        m_Device.reset();
    }
    InstanceID clipID = 0;
    InstanceID otherClipID = 0;
    AudioManager* audio = nullptr;

    // A streamed clip over a one-tone bank written for the test.
    AudioClip* MakeClip(const char* bankName, InstanceID& id)
    {
        const std::string bank = ::testing::TempDir() + bankName;
        EXPECT_TRUE(orvex::test::WriteToneBank(bank, {orvex::test::ConstantTone(4800, 0.5f)}, 48000));
        AudioClip* clip =
            static_cast<AudioClip*>(Object::Produce(AudioClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        clip->m_Resource = StreamedResource{bank, 0, 0};
        clip->m_PreloadAudioData = false;
        id = clip->GetInstanceID();
        return clip;
    }

    void (*const setClip)(ScriptingObjectPtr, ScriptingObjectPtr) = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.AudioSource::set_clip(OrvexEngine.AudioClip)");
    void (*const play)(ScriptingObjectPtr, uint64_t) =
        Bound<void (*)(ScriptingObjectPtr, uint64_t)>("OrvexEngine.AudioSource::Play(System.UInt64)");
    void (*const stop)(ScriptingObjectPtr) = Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.AudioSource::Stop()");
    ScriptingBool (*const isPlaying)(ScriptingObjectPtr) =
        Bound<ScriptingBool (*)(ScriptingObjectPtr)>("OrvexEngine.AudioSource::get_isPlaying()");
    void (*const setLoop)(ScriptingObjectPtr, ScriptingBool) =
        Bound<void (*)(ScriptingObjectPtr, ScriptingBool)>("OrvexEngine.AudioSource::set_loop(System.Boolean)");

private:
    std::unique_ptr<orvex::test::ManualAudioDevice> m_Device;
    Object* m_Previous = nullptr;
};

TEST_F(AudioSourceCallsTest, TheScriptPlaysLoopsAndStopsAClip)
{
    AudioClip* clip = MakeClip("audio-source-calls.bank", clipID);
    GameObject& object = orvex::test::MakeGameObject("speaker");
    AudioSource& source = *static_cast<AudioSource*>(AddComponent(object, AudioSource::kClassID));
    ScriptingObjectPtr managed = WrapperOf(source);
    setClip(managed, WrapperOf(clip));
    EXPECT_EQ(clip, source.GetAudioClip());
    orvex::test::LogCapture log;
    play(managed, 0);
    EXPECT_NE(0, isPlaying(managed));
    EXPECT_EQ(0u, log.Count());
    setLoop(managed, 1);
    EXPECT_TRUE(source.GetLoop());
    stop(managed);
    EXPECT_EQ(0, isPlaying(managed));

    // A delay in samples: warned, then a start 44100 samples (one second) on.
    play(managed, 44100);
    const auto warnings = log.LogEntriesContaining(
        "Delayed playback via the optional argument of Play is deprecated. Use PlayDelayed instead!");
    ASSERT_EQ(1u, warnings.size());
    EXPECT_EQ(source.GetInstanceID(), warnings[0].instanceID);
    EXPECT_EQ(-1.0, source.scheduledStartTime);

    // A destroyed source: the warning without context, then the exception.
    log.Clear();
    DestroyObjectChecked(&object);
    EXPECT_EQ(kNullReference, Raised([&] { play(managed, 10); }));
    const auto late = log.LogEntriesContaining("Delayed playback via the optional argument of Play is deprecated.");
    ASSERT_EQ(1u, late.size());
    EXPECT_EQ(0, late[0].instanceID);
    EXPECT_EQ(kNullReference, Raised([&] { isPlaying(managed); }));
}

// The clip the source already has keeps it playing; another clip (or none)
// stops it before it is stored; a destroyed clip argument counts as none.
TEST_F(AudioSourceCallsTest, OnlyAnotherClipStopsTheSource)
{
    AudioClip* clip = MakeClip("audio-source-same.bank", clipID);
    AudioClip* other = MakeClip("audio-source-other.bank", otherClipID);
    GameObject& object = orvex::test::MakeGameObject("speaker");
    AudioSource& source = *static_cast<AudioSource*>(AddComponent(object, AudioSource::kClassID));
    ScriptingObjectPtr managed = WrapperOf(source);
    setClip(managed, WrapperOf(clip));
    play(managed, 0);
    ASSERT_NE(0, isPlaying(managed));

    setClip(managed, WrapperOf(clip));
    EXPECT_NE(0, isPlaying(managed)) << "the same clip again";
    setClip(managed, WrapperOf(other));
    EXPECT_EQ(0, isPlaying(managed)) << "another clip";
    EXPECT_EQ(other, source.GetAudioClip());

    play(managed, 0);
    ASSERT_NE(0, isPlaying(managed));
    ScriptingObjectPtr otherWrapper = WrapperOf(other);
    DestroySingleObject(other);
    otherClipID = 0;
    setClip(managed, otherWrapper);
    EXPECT_EQ(nullptr, source.GetAudioClip()) << "a destroyed clip is stored as none";
    EXPECT_EQ(0, isPlaying(managed));
    setClip(managed, nullptr);
    EXPECT_EQ(nullptr, source.GetAudioClip());
}

TEST_F(AudioSourceCallsTest, AHandlerThatChangesTheConfigurationIsCutOffAfterTwoRecursions)
{
    using Handler = OrvexEngine::AudioSettings::AudioConfigurationChangeHandler;
    auto* handler = static_cast<Handler*>(mrt::DelegateNew(
        &Handler::kClassDef, mrt::ClassFindMethod(&ConfigurationScript::kClassDef, "OnConfigurationChanged", 1, 2),
        nullptr));
    OrvexEngine::AudioSettings::add_OnAudioConfigurationChanged(handler);
    g_HandlerCalls = 0;
    orvex::test::LogCapture log;
    OnConfigurationChanged(false);  // a first change, as a script outside any handler makes it
    OrvexEngine::AudioSettings::remove_OnAudioConfigurationChanged(handler);

    EXPECT_EQ(3, g_HandlerCalls) << "the script's own change, then the first call and one recursion reach the handler";
    EXPECT_EQ(1u, log.LogEntriesContaining("It appears that OnAudioConfigurationChanged is being called recursively "
                                           "and therefore the calls have been aborted after two recursions.")
                      .size())
        << log.AllText();
    // The change made at the cut-off still happened, and the next change is
    // heard again from depth zero.
    EXPECT_NE(nullptr, audio->GetSoundManager());
    int rate = 0;
    audio->GetFMODSystem()->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(audio->GetSampleRateSetting(), rate);
    OrvexEngine::AudioSettings::add_OnAudioConfigurationChanged(handler);
    g_HandlerCalls = 0;
    log.Clear();
    OnConfigurationChanged(false);
    OrvexEngine::AudioSettings::remove_OnAudioConfigurationChanged(handler);
    EXPECT_EQ(3, g_HandlerCalls);
}
}
}
