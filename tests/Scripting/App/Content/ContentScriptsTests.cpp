// The toy content on two found targets, end to end in the player loop: each
// target is a game object with the application's image-target behaviour and
// the content script, its statuses reported as the kit's update reports
// them; the bundles (a prefab with an Animation component, a sound clip,
// one of each kind wrong) come from the loopback server through the shell's
// URL connections, whose recorded requests count the downloads; the model
// plays through the engine's own Animation component and its natives, and
// the sound calls are recorded natives.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/AssetBundles/AssetBundleScripting.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Network/WWW.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/App/Content/ContentScripts.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/AudioVideo.h"
#include "Scripting/OrvexEngine/WWW.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WebRequestLoop.h"
#include "tools/BundleBuilder/BundleBuilder.h"

namespace content_tests
{
namespace
{
using namespace AppContent;
using Log = std::vector<std::string>;
using Status = Vesprin::TrackableBehaviour::Status;
using vesprin_tests::RecordInKit;

const bool g_Registered = (RegisterAudioClasses(), RegisterAssetBundleClasses(), RegisterAnimationClasses(), true);

// The sound natives the scripts call, in the kit's log: "<target> clip
// <name>", "<target> loop <0|1>", "<target> sound play", "<target> sound
// stop"; a source plays from its Play to its Stop. Each entry that plays or
// stops names, after " | ", what the target's model animates at that
// moment (see Playing), so the log keeps the order of the two.
std::string OwnerName(mrt::Object* component)
{
    OrvexEngine::GameObject* owner = OrvexEngine::Component::get_gameObject(static_cast<OrvexEngine::Component*>(component));
    return mrt::StringToUtf8(OrvexEngine::Object::get_name(owner));
}
::GameObject* OwnerOf(mrt::Object* component)
{
    return static_cast<::GameObject*>(OrvexEngine::Object::GetCachedPtr(
        OrvexEngine::Component::get_gameObject(static_cast<OrvexEngine::Component*>(component))));
}
// What the real component plays: "<model> plays <state> wrap <mode>" for each
// enabled state (the component's wrap mode, which its states follow),
// "<model> still" when none is enabled; "no model" without one.
std::string Playing(::GameObject* model)
{
    Animation* animation = model != nullptr ? model->QueryComponent<Animation>() : nullptr;
    if (animation == nullptr)
        return "no model";
    const std::string name = model->GetName();
    std::string text;
    for (AnimationState* state : animation->GetStates())
        if (state->IsEnabled())
            text += (text.empty() ? "" : ", ") + name + " plays " + state->GetName() + " wrap " +
                    std::to_string(state->GetWrapMode());
    return text.empty() ? name + " still" : text;
}
// The model under the target, as the script places it.
::GameObject* ModelUnder(::GameObject* target)
{
    ::Transform* transform = target != nullptr ? target->QueryComponent<::Transform>() : nullptr;
    for (int i = 0; transform != nullptr && i < transform->GetChildrenCount(); ++i)
        if (transform->GetChild(i).GetGameObject().GetName() == std::string("Toy(Clone)"))
            return &transform->GetChild(i).GetGameObject();
    return nullptr;
}
std::map<mrt::Object*, bool> g_Playing;
void SoundClip(mrt::Object* source, mrt::Object* clip)
{
    RecordInKit(OwnerName(source) + " clip " +
                mrt::StringToUtf8(OrvexEngine::Object::get_name(static_cast<OrvexEngine::Object*>(clip))));
}
void SoundPlay(mrt::Object* source, uint64_t)
{
    g_Playing[source] = true;
    RecordInKit(OwnerName(source) + " sound play | " + Playing(ModelUnder(OwnerOf(source))));
}
void SoundStop(mrt::Object* source)
{
    g_Playing[source] = false;
    RecordInKit(OwnerName(source) + " sound stop | " + Playing(ModelUnder(OwnerOf(source))));
}
int32_t SoundIsPlaying(mrt::Object* source)
{
    return g_Playing[source] ? 1 : 0;
}
void SoundLoop(mrt::Object* source, int32_t loop)
{
    RecordInKit(OwnerName(source) + " loop " + std::to_string(loop));
}

struct Target
{
    ::GameObject* object = nullptr;
    Vesprin::TrackableBehaviour* trackable = nullptr;
    AssetAttachScript* script = nullptr;
};

class ContentScripts : public vesprin_tests::ArSceneTest, protected orvex::test::WebRequestLoop
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        ASSERT_TRUE(g_Registered);
        RegisterAppImage();
        RegisterWWWCoroutineSupport();
        const struct
        {
            const char* signature;
            const void* native;
        } natives[] = {
            {"OrvexEngine.AudioSource::set_clip(OrvexEngine.AudioClip)", reinterpret_cast<const void*>(&SoundClip)},
            {"OrvexEngine.AudioSource::Play(System.UInt64)", reinterpret_cast<const void*>(&SoundPlay)},
            {"OrvexEngine.AudioSource::Stop()", reinterpret_cast<const void*>(&SoundStop)},
            {"OrvexEngine.AudioSource::get_isPlaying()", reinterpret_cast<const void*>(&SoundIsPlaying)},
            {"OrvexEngine.AudioSource::set_loop(System.Boolean)", reinterpret_cast<const void*>(&SoundLoop)},
        };
        for (const auto& native : natives)
            AddInternalCall(native.signature, native.native);
        g_Playing.clear();
        binding_tests::ResetClassStatics(kAssetBundleManagerClass);
        ASSERT_TRUE(StartWebRequests());
        server.SetRoute("/toy.pack", Bundle("CAB-toy", true));
    }
    void TearDown() override
    {
        ClearScene();
        Frame();
        // The bundles go with the cache: a later test loads them afresh.
        mrt::DictionaryObject* cache = AssetBundleManager::GetStatics().dictAssetBundleRefs;
        mrt::ListObject* entries = mrt::DictionaryValuesToList(cache, &kAssetBundleRefClass);
        for (int32_t i = 0; i < mrt::ListCount(entries); ++i)
        {
            auto* entry = static_cast<AssetBundleRef*>(mrt::ListGet(entries, i));
            AssetBundleManager::Unload(entry->url, entry->version, true);
        }
        binding_tests::ResetClassStatics(kAssetBundleManagerClass);
        StopWebRequests();
        g_Playing.clear();
        ArSceneTest::TearDown();
    }

    // A bundle with the prefab "toy" (a model with an Animation component
    // holding the legacy clip "wave", not played automatically, or without
    // one) and the sound clip "song". "wave" animates a child the model does
    // not have, so playing it moves nothing the tests measure.
    // streamed: a container of two levels, the second a large resource
    // file, so that the stream is done while its last bytes still come.
    static orvex::test::HttpRoute Bundle(const std::string& entry, bool animated, int pieceDelayMilliseconds = 0,
                                         bool streamed = false)
    {
        orvex::tools::BundleBuilder builder(entry);
        builder.bundleName = entry;
        GameObject& toy = animated ? *CreateGameObjectWithComponents("Toy", "Transform", "Animation", nullptr)
                                   : *CreateGameObjectWithComponents("Toy", "Transform", nullptr);
        toy.QueryComponent<::Transform>()->SetLocalRotation(Quaternionf(0, 0.7071068f, 0, 0.7071068f));
        AnimationClip* wave = nullptr;
        if (animated)
        {
            wave =
                static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject, kCreateDefault));
            wave->SetName("wave");
            wave->m_Legacy = true;
            Vector3Curve curve;
            curve.path = "Arm";
            curve.curve.AddKey(KeyframeTpl<Vector3f>(0.0f, Vector3f(0, 0, 0)));
            curve.curve.AddKey(KeyframeTpl<Vector3f>(1.0f, Vector3f(0, 1, 0)));
            wave->m_PositionCurves.push_back(curve);
            wave->OnAfterLoad(0);
            builder.Add(*wave);
            Animation& animation = *toy.QueryComponent<Animation>();
            animation.m_PlayAutomatically = false;
            animation.m_Animation = wave;
            animation.m_Animations.push_back(PPtr<AnimationClip>(wave));
        }
        std::vector<Object*> prefab{&toy};
        builder.Add(toy);
        for (int i = 0; i < toy.GetComponentCount(); ++i)
        {
            prefab.push_back(toy.GetComponentPtrAtIndex(i));
            builder.Add(*toy.GetComponentPtrAtIndex(i));
        }
        // The clip loads with the prefab that plays it.
        if (wave != nullptr)
            prefab.push_back(wave);
        builder.AddAsset("assets/toy.prefab", toy, prefab);
        AudioClip* song = static_cast<AudioClip*>(Object::Produce(AudioClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        song->SetName("Song");
        builder.Add(*song);
        builder.AddAsset("assets/song.wav", *song, {song});
        orvex::tools::WebStreamWriterOptions options;
        if (streamed)
        {
            builder.extraFiles.push_back(
                orvex::tools::WebStreamFile{entry + ".resource", orvex::tools::MakePatternData(64 << 10, 3, false)});
            options.levelFileCounts = {1, 2};
        }
        orvex::test::HttpRoute route = orvex::test::HttpRoute::Bytes(builder.BuildContainer(options).bytes);
        if (pieceDelayMilliseconds > 0)
        {
            route.pieceSize = 512;
            route.pieceDelayMilliseconds = pieceDelayMilliseconds;
        }
        return route;
    }

    Target MakeTarget(const char* name, const std::string& path, int32_t version = 1, const char* prefab = "toy",
                      const char* audio = "song")
    {
        Target target;
        target.object = &orvex::test::MakeGameObject(name);
        target.trackable = static_cast<Vesprin::TrackableBehaviour*>(
            AddScript(*target.object, &Vesprin::App::kImageTargetBehaviourClass).GetInstance());
        target.trackable->mTrackableName = mrt::StringNew(name);
        target.script = static_cast<AssetAttachScript*>(AddScript(*target.object, &kAssetAttachScriptClass).GetInstance());
        target.script->BundleURL = mrt::StringNew(server.URL(path).c_str());
        target.script->Version = version;
        target.script->AssetName_prefab = mrt::StringNew(prefab);
        target.script->AssetName_audio = mrt::StringNew(audio);
        target.script->scaleX = target.script->scaleY = target.script->scaleZ = 2;
        target.script->positionX = 1, target.script->positionY = 0, target.script->positionZ = 3;
        return target;
    }
    static void Report(const Target& target, Status status)
    {
        Vesprin::TrackableBehaviour::OnTrackerUpdate(target.trackable, status);
    }
    // Frames until done answers true (the transfers and the coroutines go on).
    bool FramesUntil(const std::function<bool()>& done)
    {
        return RunUntil(
            [&] {
                Frame();
                return done();
            },
            20);
    }
    // A few more frames: whatever a run still had to do is done.
    void Settle()
    {
        for (int i = 0; i < 5; ++i)
        {
            UpdateAllWebStreams();
            orvex::net::RunMainLoopOnce(0.01);
            Frame();
        }
    }
    size_t Downloads(const std::string& path) const
    {
        size_t count = 0;
        for (const orvex::test::HttpRecordedRequest& request : server.Requests())
            count += request.target == path ? 1 : 0;
        return count;
    }
    static std::vector<::GameObject*> Models()
    {
        std::vector<::GameObject*> models;
        std::vector<Object*> objects;
        FindObjectsOfType(ClassNameToID("GameObject"), &objects, true);
        for (Object* object : objects)
            if (auto* gameObject = dynamic_cast<::GameObject*>(object);
                gameObject != nullptr && gameObject->GetName() == std::string("Toy(Clone)"))
                models.push_back(gameObject);
        return models;
    }
    // A field of a managed object, found by name as reflection finds it.
    static mrt::Object* FieldOf(mrt::Object* object, const char* name)
    {
        for (int32_t i = 0; i < object->klass->fieldCount; ++i)
            if (std::string(object->klass->fields[i].name) == name)
                return *reinterpret_cast<mrt::Object**>(reinterpret_cast<char*>(object) + object->klass->fields[i].offset);
        ADD_FAILURE() << "no field " << name;
        return nullptr;
    }
    static ::GameObject* Native(OrvexEngine::GameObject* managed)
    {
        return static_cast<::GameObject*>(OrvexEngine::Object::GetCachedPtr(managed));
    }
};

// Found starts one run; found again before it ends starts a second, whose
// download step makes a second request: the engine refuses that copy of a
// loaded bundle (logged), so it adds nothing and the second run goes on with
// the first's cached bundle. One model remains, attached once, put under
// the (turned) target keeping its world pose, then given the configured
// scale and position with its rotation left alone; the animation loops and
// the sound plays.
// The registration at Start and the lost report before anything loaded
// change nothing but the flag.
TEST_F(ContentScripts, AFoundTargetGetsItsModelAnimatedWithItsSound)
{
    Target card = MakeTarget("card", "/toy.pack");
    // The target turned a quarter about x: the model keeps its world pose.
    card.object->QueryComponent<::Transform>()->SetLocalRotation(Quaternionf(0.7071068f, 0, 0, 0.7071068f));
    Frame();  // Start: registered, told the lost status it has
    Report(card, Status::NOT_FOUND);
    EXPECT_FALSE(card.script->found);
    EXPECT_EQ(server.Requests().size(), 0u);

    orvex::test::LogCapture log;
    ClearKitLog();
    Report(card, Status::TRACKED);
    EXPECT_TRUE(card.script->found);
    Report(card, Status::EXTENDED_TRACKED);
    ASSERT_TRUE(FramesUntil([&] { return card.script->mAttached; })) << log.AllText();
    Settle();
    EXPECT_EQ(Downloads("/toy.pack"), 2u) << "two runs, two download steps";
    EXPECT_EQ(log.CountContaining("can't be loaded because another AssetBundle with the same files are already loaded"), 1u)
        << log.AllText();
    ASSERT_EQ(Models().size(), 1u) << "no second model";
    ::GameObject* model = Native(card.script->prefabInstance);
    ASSERT_EQ(model, Models()[0]);
    EXPECT_TRUE(model->IsActive());
    ::Transform* placed = model->QueryComponent<::Transform>();
    EXPECT_EQ(placed->GetParent(), card.object->QueryComponent<::Transform>());
    EXPECT_EQ(placed->GetLocalScale(), Vector3f(2, 2, 2));
    EXPECT_EQ(placed->GetLocalPosition(), Vector3f(1, 0, 3));
    const Quaternionf world = placed->GetRotation();  // the prefab's quarter about y, kept
    EXPECT_NEAR(world.x, 0, 1e-5f);
    EXPECT_NEAR(world.y, 0.7071068f, 1e-5f);
    EXPECT_NEAR(world.w, 0.7071068f, 1e-5f);
    EXPECT_GT(std::abs(placed->GetLocalRotation().x), 0.1f) << "the local rotation is what keeps it";
    // The model is attached once (the run that came second made no copy of
    // its own) and loops its default clip before its sound starts.
    EXPECT_EQ(KitLog({"card"}), (Log{"card clip Song", "card loop 1", "card sound play | Toy(Clone) plays wave wrap 2"}));
    EXPECT_EQ(Playing(model), "Toy(Clone) plays wave wrap 2");
    EXPECT_EQ(model->QueryComponent<Animation>()->GetWrapMode(), 2);
}

// Lost while the bundle downloads: the run ends with the model hidden,
// without a parent, no sound source and nothing attached; found again, the
// bundle comes from the cache (no second request) and a new model is
// attached (the first is destroyed).
TEST_F(ContentScripts, LostWhileDownloadingLeavesTheModelHiddenUntilFoundAgain)
{
    server.SetRoute("/slow.pack", Bundle("CAB-slow", true, 20));
    Target card = MakeTarget("card", "/slow.pack");
    Frame();
    Report(card, Status::TRACKED);
    Frame();
    Report(card, Status::NOT_FOUND);
    ASSERT_TRUE(FramesUntil([&] { return card.script->prefabInstance != nullptr && card.script->clip != nullptr; }));
    Settle();
    ::GameObject* first = Native(card.script->prefabInstance);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->IsActive());
    EXPECT_EQ(first->QueryComponent<::Transform>()->GetParent(), nullptr);
    EXPECT_FALSE(card.script->mAttached);
    EXPECT_EQ(card.script->music, nullptr);
    EXPECT_EQ(card.object->QueryComponentByClassID(ClassNameToID("AudioSource")), nullptr);

    const InstanceID firstID = first->GetInstanceID();
    Report(card, Status::DETECTED);
    ASSERT_TRUE(FramesUntil([&] { return card.script->mAttached; }));
    Settle();
    EXPECT_EQ(Downloads("/slow.pack"), 1u) << "the second run took the cached bundle";
    EXPECT_EQ(Models().size(), 1u);
    EXPECT_NE(Native(card.script->prefabInstance)->GetInstanceID(), firstID);
    EXPECT_EQ(FindLoadedObject(firstID), nullptr) << "the replaced model is destroyed";
}

// Two overlapping runs, the second's download slower: the first attaches its
// model, the card is lost, then the second run comes to its copy. It finds
// the model attached and drops its copy, so the attached model stays on the
// card, and the next found shows it there.
TEST_F(ContentScripts, ARunThatFindsAModelAttachedDropsItsOwnCopy)
{
    // Each download is held after its first piece until the test lets it
    // go: the second run starts (and looks in the cache) before the first
    // bundle is cached, and its copy comes after the first run attached,
    // however slowly the frames run.
    const auto held = [&](int group) {
        orvex::test::HttpRoute route = Bundle("CAB-toy", true);
        route.pieceSize = 512;
        route.holdAfter = 512;
        route.holdGroup = group;
        return route;
    };
    server.SetRoute("/toy.pack", held(1));
    Target card = MakeTarget("card", "/toy.pack");
    Frame();
    orvex::test::LogCapture log;
    Report(card, Status::TRACKED);
    ASSERT_TRUE(FramesUntil([&] { return Downloads("/toy.pack") == 1u; }));
    server.SetRoute("/toy.pack", held(2));
    Report(card, Status::EXTENDED_TRACKED);
    server.ReleaseHeldBodies(1);
    ASSERT_TRUE(FramesUntil([&] { return card.script->mAttached; })) << log.AllText();
    ::GameObject* attached = Native(card.script->prefabInstance);
    ASSERT_NE(attached, nullptr);
    const InstanceID attachedID = attached->GetInstanceID();
    Report(card, Status::NOT_FOUND);
    server.ReleaseHeldBodies(2);
    const char* refused = "can't be loaded because another AssetBundle with the same files are already loaded";
    ASSERT_TRUE(FramesUntil([&] { return log.CountContaining(refused) == 1u; })) << log.AllText();
    Settle();
    EXPECT_EQ(Downloads("/toy.pack"), 2u) << "the second run made its own request";

    Report(card, Status::TRACKED);
    Settle();
    ASSERT_EQ(Models().size(), 1u) << "the second run's copy is gone";
    ::GameObject* shown = Native(card.script->prefabInstance);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetInstanceID(), attachedID) << "the attached model stays";
    EXPECT_TRUE(shown->IsActive());
    EXPECT_EQ(shown->QueryComponent<::Transform>()->GetParent(), card.object->QueryComponent<::Transform>());
    EXPECT_EQ(Playing(shown), "Toy(Clone) plays wave wrap 2");
}

// A streamed bundle is done (its first level in) before its last byte: the
// download step waits for the transfer's end, then the model is attached
// from the one download, with nothing raised.
TEST_F(ContentScripts, AStreamedBundleIsTakenOnceItsLastByteCame)
{
    server.SetRoute("/streamed.pack", Bundle("CAB-streamed", true, 5, true));
    Target card = MakeTarget("card", "/streamed.pack");
    Frame();
    orvex::test::LogCapture log;
    Report(card, Status::TRACKED);
    ASSERT_TRUE(FramesUntil([&] { return card.script->mAttached; })) << log.AllText();
    Settle();
    EXPECT_FALSE(log.Contains("Exception")) << log.AllText();
    EXPECT_EQ(Downloads("/streamed.pack"), 1u);
    ASSERT_EQ(Models().size(), 1u);
    EXPECT_TRUE(Models()[0]->IsActive());
}

// Two targets of one address and version download once; the same address
// at another version downloads again, and the engine refuses to open a
// second copy of a loaded bundle: no entry (so no key stays empty for the
// rest of the process), and that target shows nothing. Keys never run
// together: "...a1" version 2 and "...a" version 12 are two.
TEST_F(ContentScripts, TheCacheIsKeyedByAddressAndVersion)
{
    Target first = MakeTarget("first", "/toy.pack", 1);
    Target second = MakeTarget("second", "/toy.pack", 1);
    Target newer = MakeTarget("newer", "/toy.pack", 2);
    Frame();
    Report(first, Status::TRACKED);
    ASSERT_TRUE(FramesUntil([&] { return first.script->mAttached; }));
    Report(second, Status::TRACKED);
    ASSERT_TRUE(FramesUntil([&] { return second.script->mAttached; }));
    EXPECT_EQ(Downloads("/toy.pack"), 1u);

    orvex::test::LogCapture log;
    Report(newer, Status::TRACKED);
    ASSERT_TRUE(FramesUntil([&] { return Downloads("/toy.pack") == 2u; }));
    Settle();
    EXPECT_FALSE(newer.script->mAttached);
    EXPECT_EQ(AssetBundleManager::getAssetBundle(newer.script->BundleURL, 2), nullptr);
    mrt::Object* entry = nullptr;
    EXPECT_FALSE(mrt::DictionaryTryGetValue(AssetBundleManager::GetStatics().dictAssetBundleRefs,
                                            AssetBundleManager::KeyOf(newer.script->BundleURL, 2), &entry));
    EXPECT_NE(log.AllText(), "") << "the engine says why the copy does not open";
    // Found again: it downloads again instead of failing for good.
    Report(newer, Status::NOT_FOUND);
    Report(newer, Status::TRACKED);
    ASSERT_TRUE(FramesUntil([&] { return Downloads("/toy.pack") == 3u; }));
    Settle();

    EXPECT_NE(mrt::StringToUtf8(AssetBundleManager::KeyOf(mrt::StringNew("http://h/a1"), 2)),
              mrt::StringToUtf8(AssetBundleManager::KeyOf(mrt::StringNew("http://h/a"), 12)));
}

// Attached: lost hides the model and stops the animation and the sound;
// found shows the same model and loops its default clip again, stopping
// only the states of its layer; the sound starts again only when it is
// stopped.
TEST_F(ContentScripts, FoundAndLostShowAndHideTheSameModel)
{
    Target card = MakeTarget("card", "/toy.pack");
    Frame();
    Report(card, Status::TRACKED);
    ASSERT_TRUE(FramesUntil([&] { return card.script->mAttached; }));
    Settle();
    OrvexEngine::GameObject* model = card.script->prefabInstance;
    Animation& animation = *Native(model)->QueryComponent<Animation>();
    ASSERT_EQ(animation.GetStates().size(), 1u);
    AnimationState& wave = *animation.GetStates()[0];

    ClearKitLog();
    Report(card, Status::NOT_FOUND);
    EXPECT_FALSE(Native(model)->IsActive());
    EXPECT_FALSE(wave.IsEnabled());
    Report(card, Status::TRACKED);
    EXPECT_TRUE(Native(model)->IsActive());
    g_Playing[card.script->music] = true;  // still playing: left alone
    // A state of another layer playing, the default one stopped: found again
    // plays the default clip and leaves the other layer alone.
    AnimationState& other = *animation.CloneState(wave);
    other.SetLayer(1);
    animation.Play(other, Animation::kStopSameLayer);
    wave.Stop();
    Report(card, Status::EXTENDED_TRACKED);
    Settle();
    EXPECT_EQ(card.script->prefabInstance, model);
    EXPECT_TRUE(wave.IsEnabled()) << "played again";
    EXPECT_EQ(wave.GetWrapMode(), 2);
    EXPECT_TRUE(other.IsEnabled()) << "the default clip plays in its own layer only";
    EXPECT_EQ(KitLog({"card"}), (Log{"card sound stop | Toy(Clone) still", "card loop 1",
                                     "card sound play | Toy(Clone) plays wave wrap 2"}));
    EXPECT_EQ(Downloads("/toy.pack"), 1u);
}

// Each failure ends its run with the engine's log and nothing attached; the
// next found report tries again. A sound name that names nothing is no
// failure: attached, without sound.
TEST_F(ContentScripts, AFailedRunIsLoggedAndTheNextFoundReportTriesAgain)
{
    server.SetRoute("/missing.pack", orvex::test::HttpRoute::Text("gone", 404));
    server.SetRoute("/junk.pack", orvex::test::HttpRoute::Text("this is no bundle"));
    server.SetRoute("/still.pack", Bundle("CAB-still", false));
    const struct
    {
        const char* path;
        const char* prefab;
        const char* logged;
    } cases[] = {
        {"/missing.pack", "toy", "WWW download:"},
        {"/junk.pack", "toy", "NullReferenceException"},  // no bundle to load from
        {"/toy.pack", "", "The input asset name cannot be empty."},
        {"/toy.pack", "song", "The thing you want to instantiate is null."},
        {"/still.pack", "toy", "NullReferenceException"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(std::string(row.path) + " " + row.prefab);
        Target card = MakeTarget("card", row.path, 1, row.prefab);
        Frame();
        orvex::test::LogCapture log;
        Report(card, Status::TRACKED);
        ASSERT_TRUE(FramesUntil([&] { return log.AllText().find(row.logged) != std::string::npos; })) << log.AllText();
        Settle();
        EXPECT_FALSE(card.script->mAttached);
        ClearScene();
        Frame();
    }
    // Neither the 404 nor the body that is no bundle was cached.
    Target again = MakeTarget("again", "/junk.pack");
    Frame();
    Report(again, Status::TRACKED);
    ASSERT_TRUE(FramesUntil([&] { return Downloads("/junk.pack") == 2u; }));

    Target silent = MakeTarget("silent", "/toy.pack", 1, "toy", "nothing");
    Frame();
    Report(silent, Status::TRACKED);
    ASSERT_TRUE(FramesUntil([&] { return silent.script->mAttached; }));
    Settle();
    EXPECT_EQ(silent.script->music, nullptr);
}

// The download step's request is disposed on every path: stored, failed
// with "WWW download:" (raised out of the step) and refused by the engine.
TEST_F(ContentScripts, TheDownloadStepDisposesItsRequestOnEveryPath)
{
    server.SetRoute("/missing.pack", orvex::test::HttpRoute::Text("gone", 404));
    Target host = MakeTarget("host", "/toy.pack");
    Frame();
    const struct
    {
        const char* path;
        int32_t version;
        bool cached;
    } cases[] = {{"/toy.pack", 1, true}, {"/missing.pack", 1, false}, {"/toy.pack", 2, false}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(std::string(row.path) + " " + std::to_string(row.version));
        mrt::String* url = mrt::StringNew(server.URL(row.path).c_str());
        mrt::Object* step = AssetBundleManager::downloadAssetBundle(url, row.version);
        const uint32_t held = mrt::HandleNew(step);
        orvex::test::LogCapture log;
        OrvexEngine::MonoBehaviour::StartCoroutine(host.script, step);
        auto* www = static_cast<OrvexEngine::WWW*>(FieldOf(step, "www"));
        ASSERT_NE(www, nullptr);
        ASSERT_TRUE(FramesUntil([&] { return www->m_Ptr == nullptr; })) << "disposed";
        EXPECT_EQ(AssetBundleManager::getAssetBundle(url, row.version) != nullptr, row.cached);
        mrt::HandleFree(held);
    }
}

// Unload with true destroys what the bundle loaded and forgets the key; an
// absent key does nothing.
TEST_F(ContentScripts, UnloadDestroysTheLoadedObjectsAndForgetsTheKey)
{
    Target card = MakeTarget("card", "/toy.pack");
    Frame();
    Report(card, Status::TRACKED);
    ASSERT_TRUE(FramesUntil([&] { return card.script->mAttached; }));
    Settle();
    OrvexEngine::AudioClip* clip = card.script->clip;
    ASSERT_TRUE(OrvexEngine::Object::op_Implicit(clip));
    AssetBundleManager::Unload(card.script->BundleURL, 5, true);  // absent
    EXPECT_TRUE(OrvexEngine::Object::op_Implicit(clip));
    AssetBundleManager::Unload(card.script->BundleURL, 1, true);
    EXPECT_FALSE(OrvexEngine::Object::op_Implicit(clip)) << "the bundle's objects are destroyed";
    EXPECT_EQ(AssetBundleManager::getAssetBundle(card.script->BundleURL, 1), nullptr);
    EXPECT_EQ(mrt::DictionaryCount(AssetBundleManager::GetStatics().dictAssetBundleRefs), 0);
}
}
}
