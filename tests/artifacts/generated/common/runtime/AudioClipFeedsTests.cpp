// Clips that play what is not in a bank: a web request's data (streamed while
// it downloads, or whole once it is complete), a movie's queued audio and a
// script's reader callback; with the kit on its manual output.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/FMOD/SoundData.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleScripting.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/BaseClasses/CloneObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Audio/ScriptBufferPool.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Network/WWW.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Scripting/OrvexEngine/AudioVideo.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MpegFixtures.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WebRequestLoop.h"
#include "tools/BundleBuilder/BundleBuilder.h"

namespace binding_tests
{
namespace
{
namespace oe = OrvexEngine;
const bool g_FeedsAudioRegistered = (RegisterAudioClasses(), RegisterAssetBundleClasses(), true);

// The script that makes a clip's samples: each read fills the lent array
// with its call number, so every block shows which read made it.
std::atomic<int> g_Reads{0};
std::vector<uint32_t> g_ReadLengths;
std::vector<int32_t> g_Positions;
bool g_ReadThrows = false;
void OnRead(mrt::ArrayOf<float>* data)
{
    const int read = ++g_Reads;
    g_ReadLengths.push_back(mrt::ArrayLength(data));
    if (g_ReadThrows)
        mrt::RaiseByName("System", "InvalidOperationException", "no samples");
    float* samples = reinterpret_cast<float*>(mrt::ArrayData(data));
    for (uint32_t i = 0; i < mrt::ArrayLength(data); ++i)
        samples[i] = 0.125f * static_cast<float>(read);
}
void OnPosition(int32_t position)
{
    g_Positions.push_back(position);
}
struct SamplesScript : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
const mrt::MethodDef kSamplesScriptMethods[] = {
    mrt::StaticMethod<&OnRead>("OnRead"),
    mrt::StaticMethod<&OnPosition>("OnPosition"),
};
const mrt::ClassDef SamplesScript::kClassDef = {.nameSpace = "Game",
                                                .name = "SamplesScript",
                                                .parent = &mrt::kObjectClass,
                                                .elementType = mrt::kTypeClass,
                                                .instanceSize = sizeof(mrt::Object),
                                                .methods = kSamplesScriptMethods,
                                                .methodCount = MRT_COUNT(kSamplesScriptMethods)};

class AudioClipFeedsTest : public BindingsTest, protected orvex::test::WebRequestLoop
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        ASSERT_TRUE(StartWebRequests());
        m_Device = std::make_unique<orvex::test::ManualAudioDevice>();
        m_Previous = GetManagerFromContext(kAudioManager);
        audio = static_cast<AudioManager*>(Object::Produce(AudioManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kAudioManager, audio);
        audio->OnAfterLoad(0);
        ASSERT_NE(nullptr, GetIAudio());
        g_Reads = 0;
        g_ReadLengths.clear();
        g_Positions.clear();
        g_ReadThrows = false;
    }
    void TearDown() override
    {
        for (AudioClip* clip : m_Clips)
            DestroySingleObject(clip);
        for (WWW* request : m_Requests)
            WWW::Release(request);
        // Disposed sounds go at the next update.
        if (audio->GetSoundManager() != nullptr)
            audio->GetSoundManager()->Update();
        StopWebRequests();
        DestroySingleObject(audio);
        SetManagerInContext(kAudioManager, m_Previous);
        m_Device.reset();
        BindingsTest::TearDown();
    }

    WWW* Request(const std::string& path)
    {
        WWW* request = WWW::Create(server.URL(path).c_str(), nullptr, -1, WWWHeaders());
        m_Requests.push_back(request);
        return request;
    }
    AudioClip* Keep(AudioClip* clip)
    {
        if (clip != nullptr)
            m_Clips.push_back(clip);
        return clip;
    }
    AudioClip* NewClip() { return Keep(static_cast<AudioClip*>(Object::Produce(AudioClip::kClassID, 0, kMemBaseObject, kCreateDefault))); }
    // A new clip whose managed object has the script's reader and
    // set-position callbacks; null without a managed object.
    AudioClip* ScriptedClip()
    {
        AudioClip* clip = NewClip();
        auto* managed = static_cast<oe::AudioClip*>(WrapperOf(clip));
        if (managed == nullptr)
            return nullptr;
        managed->m_PCMReaderCallback = static_cast<oe::AudioClip::PCMReaderCallback*>(
            mrt::DelegateNew(&oe::AudioClip::PCMReaderCallback::kClassDef,
                             mrt::ClassFindMethod(&SamplesScript::kClassDef, "OnRead", 1, 2), nullptr));
        managed->m_PCMSetPositionCallback = static_cast<oe::AudioClip::PCMSetPositionCallback*>(
            mrt::DelegateNew(&oe::AudioClip::PCMSetPositionCallback::kClassDef,
                             mrt::ClassFindMethod(&SamplesScript::kClassDef, "OnPosition", 1, 2), nullptr));
        return clip;
    }
    static int Received(WWW* request)
    {
        request->BeginPartialDataAccess();
        const int size = request->GetPartialDataSize();
        request->EndPartialDataAccess();
        return size;
    }
    // The frame's audio update, then blocks of the mix (left channel).
    std::vector<float> Mix(int blocks)
    {
        GetIAudio()->Update();
        std::vector<float> stereo;
        FMOD::Headless::MixBlocks(audio->GetFMODSystem(), blocks, &stereo);
        std::vector<float> left(stereo.size() / 2);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = stereo[2 * i];
        return left;
    }
    // A new audio manager whose kit runs on that device (a system reads its
    // device when it is made).
    void RestartAudio(const FMOD::Headless::DeviceConfig& device)
    {
        DestroySingleObject(audio);
        FMOD::Headless::SetDeviceConfig(device);
        audio = static_cast<AudioManager*>(Object::Produce(AudioManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kAudioManager, audio);
        audio->OnAfterLoad(0);
    }
    static size_t CountAudible(const std::vector<float>& samples)
    {
        size_t audible = 0;
        for (float v : samples)
            audible += std::fabs(v) > 1e-3f ? 1 : 0;
        return audible;
    }

    AudioManager* audio = nullptr;

private:
    std::unique_ptr<orvex::test::ManualAudioDevice> m_Device;
    Object* m_Previous = nullptr;
    std::vector<AudioClip*> m_Clips;
    std::vector<WWW*> m_Requests;
};

// The content script's road: a clip from a downloaded bundle (its bank a
// resource file of the bundle, loaded in the background on first play),
// assigned (again: the stored speaker of the same bundle already names it)
// and played through the managed source: playing before its sound loaded, heard at the
// stored volume, not playing once played out, looping when loop is set while
// it plays, silent after Stop.
TEST_F(AudioClipFeedsTest, TheContentScriptPlaysAClipFromADownloadedBundle)
{
    const std::vector<uint8_t> bank = FMOD::data::EncodeBank({[] {
        FMOD::data::BankEntry e;
        e.format = 5;
        e.rate = 48000;
        e.samples = orvex::test::ConstantTone(4800, 0.5f);
        return e;
    }()});
    orvex::tools::BundleBuilder builder("CAB-sounds");
    builder.bundleName = "sounds";
    {
        AudioClip* stored = static_cast<AudioClip*>(Object::Produce(AudioClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        stored->SetName("Hum");
        stored->m_Frequency = 48000;
        stored->m_Channels = 1;
        stored->m_Length = 0.1f;
        stored->m_PreloadAudioData = false;
        stored->m_LoadInBackground = true;
        stored->m_Resource =
            StreamedResource{orvex::tools::BundleBuilder::ArchivePath("CAB-sounds", "CAB-sounds.sounds"), 0, bank.size()};
        builder.Add(*stored);
        builder.AddAsset("assets/hum.wav", *stored, {stored});
        GameObject& speaker = *CreateGameObjectWithComponents("Speaker", "Transform", "AudioSource", nullptr);
        AudioSource& storedSource = *speaker.QueryComponent<AudioSource>();
        storedSource.SetVolume(0.5f);
        storedSource.SetAudioClip(stored);
        std::vector<Object*> prefab{&speaker, stored};
        builder.Add(speaker);
        for (int i = 0; i < speaker.GetComponentCount(); ++i)
        {
            prefab.push_back(speaker.GetComponentPtrAtIndex(i));
            builder.Add(*speaker.GetComponentPtrAtIndex(i));
        }
        builder.AddAsset("assets/speaker.prefab", speaker, prefab);
        builder.extraFiles.push_back(orvex::tools::WebStreamFile{"CAB-sounds.sounds", bank});
        orvex::test::HttpRoute route = orvex::test::HttpRoute::Bytes(builder.BuildContainer().bytes);
        route.pieceSize = 4096;
        server.SetRoute("/sounds.orvex3d", route);
        // Building destroyed the objects it wrote.
    }
    WWW* request = Request("/sounds.orvex3d");
    ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request); }));
    AssetBundle* bundle = WWW::GetAssetBundle(request);
    ASSERT_NE(nullptr, bundle);
    AudioClip* clip =
        dynamic_cast<AudioClip*>(bundle->LoadAsset("hum", GetScriptingClassForClassID(AudioClip::kClassID)));
    ASSERT_NE(nullptr, clip);
    EXPECT_EQ(SoundHandle::kLoadStateNone, clip->GetLoadState()) << "not preloaded";

    const auto setClip = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.AudioSource::set_clip(OrvexEngine.AudioClip)");
    const auto play = Bound<void (*)(ScriptingObjectPtr, uint64_t)>("OrvexEngine.AudioSource::Play(System.UInt64)");
    const auto stop = Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.AudioSource::Stop()");
    const auto isPlaying = Bound<ScriptingBool (*)(ScriptingObjectPtr)>("OrvexEngine.AudioSource::get_isPlaying()");
    const auto setLoop =
        Bound<void (*)(ScriptingObjectPtr, ScriptingBool)>("OrvexEngine.AudioSource::set_loop(System.Boolean)");
    Object* prefab = bundle->LoadAsset("speaker.prefab", GetScriptingClassForClassID(GameObject::kClassID));
    ASSERT_NE(nullptr, prefab);
    GameObject* clone = static_cast<GameObject*>(CloneObject(prefab));
    ASSERT_NE(nullptr, clone);
    GameObject& object = *clone;
    AudioSource* stored = object.QueryComponent<AudioSource>();
    ASSERT_NE(nullptr, stored);
    AudioSource& source = *stored;
    EXPECT_FLOAT_EQ(0.5f, source.GetVolume()) << "the stored volume";
    EXPECT_EQ(clip, source.GetAudioClip()) << "the stored reference to the bundle's clip";
    ScriptingObjectPtr managed = WrapperOf(source);
    setClip(managed, WrapperOf(clip));
    play(managed, 0);
    EXPECT_NE(0, isPlaying(managed)) << "playing before its sound loaded";

    std::vector<float> heard;
    orvex::test::WaitUntil([&] {
        if (CountAudible(heard) != 0)
            return true;
        heard = Mix(1);
        return false;
    });
    ASSERT_GT(CountAudible(heard), 0u) << "the sound loaded and was heard";
    EXPECT_NEAR(0.25f, heard.back(), 1e-5f) << "at the source's volume";
    Mix(8);
    Mix(1);
    EXPECT_EQ(0, isPlaying(managed)) << "played out without loop";

    play(managed, 0);
    Mix(1);
    setLoop(managed, 1);
    const std::vector<float> looped = Mix(30);
    EXPECT_EQ(looped.size(), CountAudible(looped)) << "loops with loop set while playing";
    EXPECT_NE(0, isPlaying(managed));
    stop(managed);
    EXPECT_EQ(0, isPlaying(managed));
    EXPECT_EQ(0u, CountAudible(Mix(2)));

    DestroyObjectChecked(&object);
    UnloadBundle(*bundle, true);
}

// A stream starts from what arrived and, once its end is reached, waits in
// silence (still playing) for the rest; what arrives later is heard after it
// as the whole file decodes.
TEST_F(AudioClipFeedsTest, AStreamedMpegDownloadPlaysWhileItArrives)
{
    std::vector<float> stereo(48000 * 2 * 2);
    for (size_t i = 0; i < stereo.size() / 2; ++i)
        stereo[2 * i] = stereo[2 * i + 1] = 0.4f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 48000.0));
    const std::vector<uint8_t> mp2 = orvex::test::EncodeMp2(stereo, 48000);
    ASSERT_FALSE(mp2.empty());
    FMOD::data::DecodedSound whole;
    ASSERT_EQ(FMOD::data::Result::kOk, FMOD::data::DecodeMpeg(mp2.data(), mp2.size(), whole));
    orvex::test::HttpRoute route = orvex::test::HttpRoute::Bytes(mp2);
    route.pieceSize = 4096;
    route.holdAfter = mp2.size() / 4;
    server.SetRoute("/song.mp2", route);
    WWW* request = Request("/song.mp2");
    ASSERT_TRUE(RunUntil([&] { return Received(request) >= static_cast<int>(mp2.size() / 4); }));

    AudioClip* clip = Keep(GetIAudio()->CreateAudioClipFromWWW(*request, true, false, 0));
    ASSERT_NE(nullptr, clip);
    EXPECT_EQ(clip, request->GetStreamingAudioClip());
    ASSERT_TRUE(clip->GetSoundHandle().IsValid());
    SoundChannel channel = clip->CreateChannel(false, 0);
    ASSERT_TRUE(channel.IsValid());

    // About half a second arrived: two seconds of mix hear it, then silence.
    const std::vector<float> first = Mix(94);
    const size_t heard = CountAudible(first);
    EXPECT_GT(heard, 12000u);
    EXPECT_LT(heard, 48000u);
    for (size_t i = 0; i < 2000; ++i)
        ASSERT_NEAR(whole.samples[2 * (1000 + i)], first[1000 + i], 1e-4f) << "frame " << 1000 + i;
    EXPECT_EQ(0u, CountAudible(std::vector<float>(first.end() - 4800, first.end())));
    EXPECT_TRUE(channel.IsValid()) << "a stream that waits for its data has not ended";

    server.ReleaseHeldBodies();
    ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request); }));
    const std::vector<float> rest = Mix(100);
    EXPECT_GT(CountAudible(rest), whole.Frames() - heard - 4800) << "the rest of the song follows";
    Mix(4);
    EXPECT_FALSE(channel.IsValid()) << "ended once the whole file played";
}

// Whole downloads open once complete; addresses and types the module cannot
// play are refused with their errors.
TEST_F(AudioClipFeedsTest, WholeDownloadsOpenOnceCompleteAndUnplayableOnesAreRefused)
{
    const std::vector<float> tone = orvex::test::ConstantTone(9600, 0.5f);
    const std::vector<uint8_t> wav = FMOD::data::EncodeWav16(tone, 1, 48000);
    orvex::test::HttpRoute held = orvex::test::HttpRoute::Bytes(wav);
    held.pieceSize = 1024;
    held.holdAfter = 4096;
    server.SetRoute("/tone.wav", held);
    WWW* request = Request("/tone.wav");
    ASSERT_TRUE(RunUntil([&] { return Received(request) >= 4096; }));
    AudioClip* clip = Keep(GetIAudio()->CreateAudioClipFromWWW(*request, false, false, 0));
    ASSERT_NE(nullptr, clip);
    EXPECT_FALSE(clip->GetSoundHandle().IsValid()) << "not streamed: nothing until the download is complete";
    server.ReleaseHeldBodies();
    ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request); }));
    ASSERT_TRUE(clip->ReloadSound());
    SoundChannel channel = clip->CreateChannel(false, 0);
    const std::vector<float> mixed = Mix(12);
    EXPECT_EQ(9600u, CountAudible(mixed));
    EXPECT_NEAR(0.5f, mixed[100], 1e-4f);

    const std::vector<uint8_t> mod = orvex::test::MakeSquareWaveMod();
    server.SetRoute("/song.mod", orvex::test::HttpRoute::Bytes(mod));
    server.SetRoute("/voice.OGG", orvex::test::HttpRoute::Bytes({'O', 'g', 'g', 'S'}));
    server.SetRoute("/sound", orvex::test::HttpRoute::Bytes(wav));
    struct Case
    {
        const char* path;
        bool stream;
        const char* error;  // null: a clip
    } cases[] = {
        {"/voice.OGG", true, "Streaming of 'ogg' on this platform is not supported"},
        {"/song.mod", true,
         "Tracker files (XM/IT/MOD/S3M) cannot be streamed in realtime but must be fully downloaded before they can "
         "play."},
        {"/sound", false, nullptr},
        {"/song.mod", false, nullptr},
    };
    const std::string noType = "Unable to determine the audio type from the URL (" + server.URL("/sound") +
                               ") . Please specify the type.";
    cases[2].error = noType.c_str();
    AudioClip* tracker = nullptr;
    for (const Case& c : cases)
    {
        WWW* download = Request(c.path);
        ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(download); }));
        orvex::test::LogCapture log;
        AudioClip* made = Keep(GetIAudio()->CreateAudioClipFromWWW(*download, c.stream, false, 0));
        if (c.error != nullptr)
        {
            EXPECT_EQ(nullptr, made) << c.path;
            EXPECT_EQ(1u, log.LogEntriesContaining(c.error).size()) << c.path << ": " << log.AllText();
            EXPECT_EQ(nullptr, download->GetStreamingAudioClip());
            EXPECT_EQ(1, download->GetReferenceCount()) << "a refused clip keeps no reference";
        }
        else
        {
            ASSERT_NE(nullptr, made) << c.path;
            EXPECT_TRUE(made->GetSoundHandle().IsValid()) << c.path << ": " << log.AllText();
            tracker = made;
        }
    }
    // The module renders the tracker whole: a second of its square wave.
    SoundChannel module = tracker->CreateChannel(false, 0);
    EXPECT_GT(CountAudible(Mix(47)), 40000u);
}

// The web file under the kit: an unknown length gives the bytes received as
// the size (never a division by zero), reads stop at what arrived, seeks
// past it are refused, and the file holds the request while it is open.
TEST_F(AudioClipFeedsTest, TheWebFileSizesReadsAndSeeksWithinWhatArrived)
{
    orvex::test::HttpRoute route = orvex::test::HttpRoute::Bytes(std::vector<uint8_t>(20000, 7));
    route.transfer = orvex::test::HttpRoute::kChunked;
    route.pieceSize = 1000;
    route.holdAfter = 5000;
    server.SetRoute("/chunked.wav", route);
    WWW* request = Request("/chunked.wav");
    ASSERT_TRUE(RunUntil([&] { return Received(request) >= 5000; }));
    ASSERT_EQ(0.0f, request->GetProgress());
    const char* name = reinterpret_cast<const char*>(request);
    unsigned int size = 0;
    void* handle = nullptr;
    void* file = nullptr;
    EXPECT_EQ(FMOD::FMOD_ERR_INVALID_PARAM, WWWStream::Open(nullptr, 0, &size, &handle, &file));
    ASSERT_EQ(FMOD::FMOD_OK, WWWStream::Open(name, 0, &size, &handle, &file));
    const unsigned int received = static_cast<unsigned int>(Received(request));
    EXPECT_EQ(received, size);
    EXPECT_EQ(2, request->GetReferenceCount());
    std::vector<uint8_t> buffer(30000);
    unsigned int got = 0;
    EXPECT_EQ(FMOD::FMOD_ERR_FILE_EOF, WWWStream::Read(handle, buffer.data(), 30000, &got, file));
    EXPECT_EQ(received, got);
    EXPECT_EQ(7, buffer[got - 1]);
    EXPECT_EQ(FMOD::FMOD_ERR_FILE_COULDNOTSEEK, WWWStream::Seek(handle, received + 1, file));
    EXPECT_EQ(FMOD::FMOD_OK, WWWStream::Seek(handle, 10, file));
    EXPECT_EQ(FMOD::FMOD_OK, WWWStream::Read(handle, buffer.data(), 100, &got, file));
    EXPECT_EQ(100u, got);
    EXPECT_EQ(FMOD::FMOD_ERR_INVALID_PARAM, WWWStream::Read(nullptr, buffer.data(), 100, &got, file));
    EXPECT_EQ(FMOD::FMOD_OK, WWWStream::Close(handle, file));
    EXPECT_EQ(1, request->GetReferenceCount());
    server.ReleaseHeldBodies();
    ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request); }));
}

// A request that reports what the test says: the size estimate of a tiny
// share received stays within 32 bits.
class ReportingRequest final : public WWW
{
public:
    ReportingRequest(std::vector<uint8_t> bytes, float progress)
        : WWW(false, 0, 0, 0), m_Bytes(std::move(bytes)), m_Progress(progress)
    {
    }
    const uint8_t* GetData() override { return m_Bytes.data(); }
    const uint8_t* GetPartialData() override { return m_Bytes.data(); }
    int GetDataSize() override { return static_cast<int>(m_Bytes.size()); }
    int GetPartialDataSize() override { return static_cast<int>(m_Bytes.size()); }
    double GetSecondsRemaining() override { return 0; }
    void BeginPartialDataAccess() override {}
    void EndPartialDataAccess() override {}
    void Abort() override {}
    float GetProgress() override { return m_Progress; }
    float GetUploadProgress() override { return 1; }
    std::string GetURL() override { return "http://example.invalid/a.wav"; }
    bool IsFinished() override { return false; }
    void CompleteWebStream() override {}
    int GetKind() override { return 0; }
    bool IsDownloadFinished() override { return false; }

private:
    std::vector<uint8_t> m_Bytes;
    float m_Progress;
};

TEST_F(AudioClipFeedsTest, AWebFileSizeEstimateStaysWithin32Bits)
{
    struct Case
    {
        float progress;
        unsigned int size;
    } cases[] = {{0.5f, 2000}, {1e-7f, 0xffffffffu}, {2.0f, 1000}, {-1.0f, 1000}};
    for (const Case& c : cases)
    {
        WWW* request = new ReportingRequest(std::vector<uint8_t>(1000, 1), c.progress);
        unsigned int size = 0;
        void* handle = nullptr;
        void* file = nullptr;
        ASSERT_EQ(FMOD::FMOD_OK, WWWStream::Open(reinterpret_cast<const char*>(request), 0, &size, &handle, &file));
        EXPECT_EQ(c.size, size) << c.progress;
        EXPECT_EQ(FMOD::FMOD_OK, WWWStream::Close(handle, file));
        WWW::Release(request);
    }
}

// Movie audio: the kit reads whole requests from the queue, never part of
// one; what is queued plays, and an empty queue is silence, not an end.
TEST_F(AudioClipFeedsTest, AMovieClipReadsWholeRequestsFromItsQueue)
{
    AudioClip* bare = NewClip();
    orvex::test::LogCapture log;
    std::vector<uint8_t> out(4096);
    void* destination = out.data();
    EXPECT_FALSE(bare->GetQueuedAudioData(&destination, 16));
    EXPECT_EQ(1u, log.LogEntriesContaining("Trying to call bool AudioClip::GetQueuedAudioData(void **, unsigned int) "
                                           "on non-legacy AudioClip!")
                      .size());

    AudioClip* clip = NewClip();
    std::vector<uint8_t> queued(4000);
    for (size_t i = 0; i < queued.size(); ++i)
        queued[i] = static_cast<uint8_t>(i);
    clip->QueueAudioData(queued.data(), queued.size());
    EXPECT_FALSE(clip->GetQueuedAudioData(&destination, 4096));
    EXPECT_EQ(4000u, clip->GetExtra()->queue.size()) << "nothing removed";
    clip->QueueAudioData(queued.data(), 100);
    ASSERT_TRUE(clip->GetQueuedAudioData(&destination, 4096));
    EXPECT_EQ(0, std::memcmp(out.data(), queued.data(), 4000));
    EXPECT_EQ(0, std::memcmp(out.data() + 4000, queued.data(), 96));
    ASSERT_EQ(4u, clip->GetExtra()->queue.size());
    EXPECT_EQ(96, clip->GetExtra()->queue[0]) << "the rest moved to the front";
    clip->GetExtra()->queue.clear();

    // A constant 0.25 at 22.05 kHz: the channel hears it once queued.
    int movie = 0;
    ASSERT_TRUE(clip->InitWithWebStream(nullptr, &movie, true, false, 0));
    ASSERT_TRUE(clip->GetSoundHandle().IsValid());
    SoundChannel channel = clip->CreateChannel(false, 0);
    EXPECT_EQ(0u, CountAudible(Mix(4))) << "nothing queued yet";
    std::vector<int16_t> pcm(22050, static_cast<int16_t>(0.25f * 32767));
    clip->QueueAudioData(pcm.data(), pcm.size() * 2);
    const std::vector<float> mixed = Mix(8);
    EXPECT_NEAR(0.25f, mixed[4000], 1e-3f);
    EXPECT_TRUE(channel.IsValid());
}

// A script-fed clip: every kit read goes to the clip's managed reader with
// an array of the asked length (the pool's own one at 4096 floats), and the
// kit hears what the script wrote.
TEST_F(AudioClipFeedsTest, AScriptFedClipPlaysWhatItsReaderWrites)
{
    AudioClip* clip = ScriptedClip();
    ASSERT_NE(nullptr, clip);

    // Read whole at open: 8192 frames in two reads of 4096 floats.
    ASSERT_TRUE(clip->InitWithScriptCallbacks(1, 48000, 8192, false));
    EXPECT_EQ((std::vector<uint32_t>{4096, 4096}), g_ReadLengths);
    SoundChannel sample = clip->CreateChannel(false, 0);
    std::vector<float> mixed = Mix(10);
    EXPECT_NEAR(0.125f, mixed[10], 1e-6f);
    EXPECT_NEAR(0.25f, mixed[5000], 1e-6f);
    EXPECT_NEAR(0.125f, mixed[8192 + 10], 1e-6f) << "a sample loops over its whole length";
    sample->Stop();

    // Streamed: read block by block while it plays.
    g_Reads = 0;
    g_ReadLengths.clear();
    ASSERT_TRUE(clip->InitWithScriptCallbacks(1, 48000, 480000, true));
    SoundChannel stream = clip->CreateChannel(false, 0);
    mixed = Mix(4);
    EXPECT_GE(g_Reads, 4);
    EXPECT_NEAR(0.125f, mixed[0], 1e-6f);
    EXPECT_NEAR(0.125f * static_cast<float>(g_Reads.load()), mixed.back(), 0.126f);
    ASSERT_TRUE(stream.IsValid());
    FMOD::Sound* sound = clip->GetSoundHandle().GetInstance()->GetSound();

    // Straight from the kit: a length that is not whole floats copies the
    // whole ones and zero-fills the rest; a throwing reader copies nothing
    // and is logged against the clip; a position goes to the script.
    std::vector<uint8_t> bytes(23, 0xEE);
    ASSERT_EQ(FMOD::FMOD_OK, AudioClip::ScriptPCMReadCallback(sound, bytes.data(), 23));
    EXPECT_EQ(5u, g_ReadLengths.back());
    float first = 0;
    std::memcpy(&first, bytes.data(), 4);
    EXPECT_EQ(0.125f * static_cast<float>(g_Reads.load()), first);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0}), std::vector<uint8_t>(bytes.begin() + 20, bytes.end()));
    g_ReadThrows = true;
    orvex::test::LogCapture log;
    std::fill(bytes.begin(), bytes.end(), 0xEE);
    EXPECT_EQ(FMOD::FMOD_OK, AudioClip::ScriptPCMReadCallback(sound, bytes.data(), 16));
    EXPECT_EQ(0xEE, bytes[0]);
    const auto thrown = log.LogEntriesContaining("no samples");
    ASSERT_EQ(1u, thrown.size()) << log.AllText();
    EXPECT_EQ(clip->GetInstanceID(), thrown[0].instanceID);
    EXPECT_EQ(FMOD::FMOD_OK, AudioClip::ScriptPCMSetPositionCallback(sound, 0, 4410, FMOD::FMOD_TIMEUNIT_PCM));
    EXPECT_EQ((std::vector<int32_t>{4410}), g_Positions);
    // A sound that is no clip's.
    FMOD::Sound* foreign = nullptr;
    FMOD::FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    info.numchannels = 1;
    info.defaultfrequency = 48000;
    info.format = FMOD::FMOD_SOUND_FORMAT_PCMFLOAT;
    info.length = 16;
    ASSERT_EQ(FMOD::FMOD_OK, audio->GetFMODSystem()->createSound(nullptr, 0x4D2, &info, &foreign));
    EXPECT_EQ(FMOD::FMOD_ERR_FILE_EOF, AudioClip::ScriptPCMReadCallback(foreign, bytes.data(), 16));
    EXPECT_EQ(FMOD::FMOD_ERR_FILE_COULDNOTSEEK,
              AudioClip::ScriptPCMSetPositionCallback(foreign, 0, 0, FMOD::FMOD_TIMEUNIT_PCM));
    foreign->release();
}

// On the real-time output the kit reads the script's samples on its mixer
// thread, attached to the managed runtime for each read, while the main
// thread makes managed garbage and collects it; the mix holds what the
// script wrote, read after read.
TEST_F(AudioClipFeedsTest, TheMixerThreadReadsAScriptFedStreamWhileTheMainThreadCollects)
{
    const std::string wav = ::testing::TempDir() + "script-fed-stream.wav";
    FMOD::Headless::DeviceConfig device;
    device.wavPath = wav;
    RestartAudio(device);
    AudioClip* clip = ScriptedClip();
    ASSERT_NE(nullptr, clip);
    ASSERT_TRUE(clip->InitWithScriptCallbacks(1, 48000, 480000, true));
    SoundChannel channel = clip->CreateChannel(false, 0);
    ASSERT_TRUE(channel.IsValid());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_Reads.load() < 12 && std::chrono::steady_clock::now() < deadline)
    {
        for (int i = 0; i < 100; ++i)
            mrt::ArrayNew(&mrt::kSingleClass, 256);
        mrt::Collect();
        GetIAudio()->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const int reads = g_Reads.load();
    ASSERT_GE(reads, 12);
    channel->Stop();
    // Back to the manual output: the real-time one closes and completes its file.
    FMOD::Headless::DeviceConfig manual;
    manual.manual = true;
    RestartAudio(manual);

    FILE* f = std::fopen(wav.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::vector<uint8_t> bytes(8 << 20);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    FMOD::data::DecodedSound mixed;
    ASSERT_EQ(FMOD::data::Result::kOk, FMOD::data::DecodeWav(bytes.data(), bytes.size(), mixed));
    // Each read's value heard in order, from the first on.
    int expected = 1;
    for (size_t i = 0; i < mixed.Frames() && expected <= 10; ++i)
    {
        const float v = mixed.samples[2 * i];
        if (v == 0.0f)
            continue;
        if (std::fabs(v - 0.125f * static_cast<float>(expected + 1)) < 1e-6f)
            ++expected;
        else
            ASSERT_NEAR(0.125f * static_cast<float>(expected), v, 1e-6f) << "frame " << i;
    }
    EXPECT_GT(expected, 10) << "the first ten reads were heard";
}
}
}
