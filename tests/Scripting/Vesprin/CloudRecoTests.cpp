// Cloud recognition and the user-defined target builder over the scripted
// kit: the finder's results copied out of the kit's records, tracking
// enabled on a scene object and reconciled with the kit's own list, and
// the builder's name limit and its one trackable source per build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Utilities/PlayerPrefs.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/Vesprin/Behaviours/BehaviourComponentFactory.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Runtime/CloudReco.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

namespace vesprin_tests::cloud
{
namespace
{
using namespace Vesprin;
using Log = std::vector<std::string>;
using Record = TargetFinderImpl::InternalTargetSearchResult;

class VesprinCloud : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        RegisterAppImage();
        BehaviourComponentFactory::set_Instance(mrt::ObjectNew(&App::kVesprinBehaviourComponentFactoryClass));
        finder = TargetFinderImpl::New();
        builder = ImageTargetBuilderImpl::New();
        held[0] = mrt::HandleNew(finder);
        held[1] = mrt::HandleNew(builder);
    }
    void TearDown() override
    {
        mrt::HandleFree(held[0]);
        mrt::HandleFree(held[1]);
        ClearScene();
        BehaviourComponentFactory::set_Instance(nullptr);
        ArSceneTest::TearDown();
    }
    // The kit's state and result records (its strings kept by the test).
    void KitResults(int32_t updateState, const std::vector<std::string>& names, int32_t rating = 3)
    {
        fake->targetFinderState[1] = updateState;
        fake->targetFinderState[2] = int32_t(names.size());
        texts = names;
        fake->searchResults.assign(names.size() * sizeof(Record), 0);
        for (size_t i = 0; i < names.size(); ++i)
        {
            Record record{};
            record.TargetNamePtr = texts[i].data();
            record.UniqueTargetIdPtr = texts[i].data();
            record.MetaDataPtr = meta.data();
            record.TargetSearchResultPtr = &handles[i % 4];
            record.TargetSize = float(i + 1);
            record.TrackingRating = rating;
            std::memcpy(fake->searchResults.data() + i * sizeof(Record), &record, sizeof(Record));
        }
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        mrt::Array* results = TargetFinderImpl::GetResults(finder);
        const auto* r = reinterpret_cast<const TargetSearchResult*>(mrt::ArrayData(results));
        for (uint32_t i = 0; i < mrt::ArrayLength(results); ++i)
            names.push_back(mrt::StringToUtf8(r[i].TargetName));
        return names;
    }

    TargetFinderImpl* finder = nullptr;
    ImageTargetBuilderImpl* builder = nullptr;
    uint32_t held[2] = {};
    std::vector<std::string> texts;
    std::string meta = "{\"toy\": 1}";
    int handles[4] = {};
};

// Three results in the kit's order, copied (the kit may reuse its strings);
// a rating of 300 reads as its low byte; an update without results keeps
// the last ones; a failed retrieval is logged and keeps them too.
TEST_F(VesprinCloud, ResultsAreCopiedFromTheKitsRecords)
{
    EXPECT_EQ(mrt::ArrayLength(TargetFinderImpl::GetResults(finder)), 0u);
    fake->QueueAnswer(Operation::TargetFinderGetResults, 1.0);
    KitResults(2, {"tea", "cup", "pot"}, 300);
    EXPECT_EQ(TargetFinderImpl::Update(finder), TargetFinder::UpdateState::UPDATE_RESULTS_AVAILABLE);
    texts = {"xxx", "xxx", "xxx"};
    EXPECT_EQ(Names(), (Log{"tea", "cup", "pot"}));
    const auto* first = reinterpret_cast<const TargetSearchResult*>(mrt::ArrayData(TargetFinderImpl::GetResults(finder)));
    EXPECT_EQ(first[0].TrackingRating, 44);
    EXPECT_EQ(first[2].TargetSize, 3);
    EXPECT_EQ(mrt::StringToUtf8(first[1].MetaData), meta);
    EXPECT_EQ(first[0].TargetSearchResultPtr, &handles[0]);

    fake->targetFinderState[0] = 1;
    fake->targetFinderState[1] = -3;
    fake->targetFinderState[2] = 0;
    EXPECT_EQ(TargetFinderImpl::Update(finder), TargetFinder::UpdateState::UPDATE_ERROR_NO_NETWORK_CONNECTION);
    EXPECT_TRUE(TargetFinderImpl::IsRequesting(finder));
    EXPECT_EQ(Names(), (Log{"tea", "cup", "pot"}));

    orvex::test::LogCapture log;
    KitResults(2, {"jar"});
    EXPECT_EQ(TargetFinderImpl::Update(finder), TargetFinder::UpdateState::UPDATE_NO_MATCH);
    EXPECT_TRUE(log.Contains("TargetFinder: Could not retrieve new results!"));
    EXPECT_EQ(Names(), (Log{"tea", "cup", "pot"}));

    // The colours go without their alpha.
    ClearKitLog();
    TargetFinderImpl::SetUIScanlineColor(finder, OrvexEngine::Color{1, 0.5f, 0, 0.25f});
    EXPECT_EQ(fake->CallsOf("TargetFinderSetUIScanlineColor"), (Log{"TargetFinderSetUIScanlineColor(1, 0.5, 0)"}));
}

// A result enabled: an image-target behaviour of the cloud kind on the
// object, registered; one the kit refuses (id -1) is logged, answers null,
// and the reconciliation still retires a target the kit no longer lists,
// with its object.
TEST_F(VesprinCloud, EnabledResultsBecomeTrackedTargetsUntilTheKitDropsThem)
{
    fake->QueueAnswer(Operation::TargetFinderGetResults, 1.0);
    KitResults(2, {"tea", "cup"});
    TargetFinderImpl::Update(finder);
    const auto* results = reinterpret_cast<const TargetSearchResult*>(mrt::ArrayData(TargetFinderImpl::GetResults(finder)));
    const TargetSearchResult tea = results[0], cup = results[1];

    fake->enabledTarget = ImageTargetData{21, OrvexEngine::Vector3{0.2f, 0.1f, 0}};
    fake->trackedTargetIds = {21};
    fake->QueueAnswer(Operation::TargetFinderEnableTracking, 1.0);
    ImageTargetAbstractBehaviour* behaviour = TargetFinderImpl::EnableTracking(finder, tea, mrt::StringNew("Tea"));
    ASSERT_NE(behaviour, nullptr);
    EXPECT_EQ(mrt::StringToUtf8(OrvexEngine::Object::get_name(OrvexEngine::Component::get_gameObject(behaviour))), "Tea");
    EXPECT_EQ(behaviour->mImageTargetType, static_cast<int32_t>(ImageTargetType::CLOUD_RECO));
    EXPECT_EQ(TrackableImpl::get_ID(TrackableBehaviour::get_Trackable(behaviour)), 21);
    auto* states = static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance()));
    EXPECT_EQ(StateManagerImpl::BehaviourFor(states, 21), behaviour);
    EXPECT_EQ(mrt::ListCount(TargetFinderImpl::GetImageTargets(finder)), 1);

    // The kit refuses the next and no longer lists the first.
    orvex::test::LogCapture log;
    fake->enabledTarget = ImageTargetData{-1, {}};
    fake->trackedTargetIds = {};
    fake->QueueAnswer(Operation::TargetFinderEnableTracking, 0.0);
    EXPECT_EQ(TargetFinderImpl::EnableTracking(finder, cup, mrt::StringNew("Cup")), nullptr);
    EXPECT_TRUE(log.Contains("TargetSearchResult cup could not be enabled for tracking."));
    EXPECT_EQ(mrt::ListCount(TargetFinderImpl::GetImageTargets(finder)), 0);
    Frame();
    EXPECT_FALSE(OrvexEngine::Object::op_Implicit(behaviour));
}

// A name of 65 characters is refused before the kit, 64 reach it; the
// kit's source is wrapped once per build.
TEST_F(VesprinCloud, TheBuilderTakesNamesUpTo64AndWrapsEachSourceOnce)
{
    orvex::test::LogCapture log;
    fake->SetAnswer(Operation::ImageTargetBuilderBuild, 1);
    EXPECT_FALSE(ImageTargetBuilderImpl::Build(builder, mrt::StringNew(std::string(65, 'n').c_str()), 0.3f));
    EXPECT_TRUE(log.Contains("Invalid parameters to build User Defined Target:Target name exceeds 64 character limit"));
    EXPECT_EQ(fake->CountOf("ImageTargetBuilderBuild"), 0u);
    EXPECT_TRUE(ImageTargetBuilderImpl::Build(builder, mrt::StringNew(std::string(64, 'n').c_str()), 0.3f));
    EXPECT_EQ(fake->CountOf("ImageTargetBuilderBuild"), 1u);

    EXPECT_EQ(ImageTargetBuilderImpl::GetTrackableSource(builder), nullptr);  // not built yet
    fake->QueueAnswer(Operation::ImageTargetBuilderGetTrackableSource, static_cast<void*>(&handles[0]));
    fake->QueueAnswer(Operation::ImageTargetBuilderGetTrackableSource, static_cast<void*>(&handles[0]));
    TrackableSourceImpl* source = ImageTargetBuilderImpl::GetTrackableSource(builder);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(TrackableSourceImpl::get_TrackableSourcePtr(source), &handles[0]);
    EXPECT_EQ(ImageTargetBuilderImpl::GetTrackableSource(builder), source);
    EXPECT_TRUE(ImageTargetBuilderImpl::Build(builder, mrt::StringNew("next"), 0.3f));
    EXPECT_EQ(ImageTargetBuilderImpl::GetTrackableSource(builder), nullptr);
}
}
}

#include "Scripting/Vesprin/Behaviours/CloudRecoBehaviour.h"

namespace vesprin_tests::cloud
{
namespace
{
// Handlers that write what they hear into the kit's log, with their name:
// "a init", "a init error -1", "a update error -3", "a state 1",
// "a result tea"; "u init", "u quality 0", "u source".
struct Listener : mrt::Object
{
    mrt::String* name;
    static const mrt::ClassDef kCloudClass;
    static const mrt::ClassDef kUdtClass;
};
std::string NameOf(mrt::Object* self)
{
    return mrt::StringToUtf8(static_cast<Listener*>(self)->name);
}
const ICloudRecoEventHandler::Slots kCloudListenerSlots = {
    [](mrt::Object* self) { RecordInKit(NameOf(self) + " init"); },
    [](mrt::Object* self, TargetFinder::InitState e) { RecordInKit(NameOf(self) + " init error " + std::to_string(int(e))); },
    [](mrt::Object* self, TargetFinder::UpdateState e) {
        RecordInKit(NameOf(self) + " update error " + std::to_string(int(e)));
    },
    [](mrt::Object* self, bool scanning) { RecordInKit(NameOf(self) + " state " + std::to_string(int(scanning))); },
    [](mrt::Object* self, TargetSearchResult result) {
        RecordInKit(NameOf(self) + " result " + mrt::StringToUtf8(result.TargetName));
    },
};
const IUserDefinedTargetEventHandler::Slots kUdtListenerSlots = {
    [](mrt::Object* self) { RecordInKit(NameOf(self) + " init"); },
    [](mrt::Object* self, ImageTargetBuilder::FrameQuality q) { RecordInKit(NameOf(self) + " quality " + std::to_string(int(q))); },
    [](mrt::Object* self, TrackableSourceImpl*) { RecordInKit(NameOf(self) + " source"); },
};
const mrt::DispatchTable kCloudListenerTables[] = {{&ICloudRecoEventHandler::kClassDef, &kCloudListenerSlots}, {nullptr, nullptr}};
const mrt::DispatchTable kUdtListenerTables[] = {{&IUserDefinedTargetEventHandler::kClassDef, &kUdtListenerSlots},
                                                 {nullptr, nullptr}};
const mrt::ClassDef* const kCloudListenerInterfaces[] = {&ICloudRecoEventHandler::kClassDef, nullptr};
const mrt::ClassDef* const kUdtListenerInterfaces[] = {&IUserDefinedTargetEventHandler::kClassDef, nullptr};
const mrt::ClassDef Listener::kCloudClass = {.nameSpace = "Game", .name = "CloudListener", .parent = &mrt::kObjectClass,
                                             .flags = mrt::kTypeAttrScanUndescribedData, .elementType = mrt::kTypeClass,
                                             .instanceSize = sizeof(Listener), .interfaces = kCloudListenerInterfaces,
                                             .dispatchTables = kCloudListenerTables};
const mrt::ClassDef Listener::kUdtClass = {.nameSpace = "Game", .name = "UdtListener", .parent = &mrt::kObjectClass,
                                           .flags = mrt::kTypeAttrScanUndescribedData, .elementType = mrt::kTypeClass,
                                           .instanceSize = sizeof(Listener), .interfaces = kUdtListenerInterfaces,
                                           .dispatchTables = kUdtListenerTables};

class VesprinCloudScene : public VesprinCloud
{
protected:
    void SetUp() override
    {
        VesprinCloud::SetUp();
        MakeARCamera();
    }
    mrt::Object* Listen(const mrt::ClassDef* klass, const char* name)
    {
        auto* listener = static_cast<Listener*>(mrt::ObjectNew(klass));
        listener->name = mrt::StringNew(name);
        listeners.push_back(mrt::HandleNew(listener));
        return listener;
    }
    void TearDown() override
    {
        for (uint32_t handle : listeners)
            mrt::HandleFree(handle);
        VesprinCloud::TearDown();
    }
    template<class T>
    T* Add(const mrt::ClassDef* klass)
    {
        return static_cast<T*>(AddScript(orvex::test::MakeGameObject("Reco"), klass).GetInstance());
    }
    std::vector<uint32_t> listeners;
};

// The kit's start initialises the finder with the scene's keys; a handler
// registered then hears OnInitialized at once and again at the success,
// which sets the colours and starts recognition; two results reach two
// handlers results outer, handlers inner; a negative update is reported.
TEST_F(VesprinCloudScene, TheFinderStartsWithTheKitAndResultsReachEveryHandler)
{
    auto* reco = Add<CloudRecoAbstractBehaviour>(&App::kCloudRecoBehaviourClass);
    reco->AccessKey = mrt::StringNew("access");
    reco->SecretKey = mrt::StringNew("secret");
    fake->SetAnswer(Operation::TargetFinderStartInit, 1);
    fake->SetAnswer(Operation::TargetFinderStartRecognition, 1);
    fake->SetAnswer(Operation::TargetFinderGetInitState, 1);  // running
    fake->SetAnswer(Operation::TargetFinderGetResults, 1);
    Frame();
    EXPECT_EQ(fake->CallsOf("TargetFinderStartInit"), (Log{"TargetFinderStartInit(\"access\", \"secret\")"}));
    CloudRecoAbstractBehaviour::RegisterEventHandler(reco, Listen(&Listener::kCloudClass, "a"));
    CloudRecoAbstractBehaviour::RegisterEventHandler(reco, Listen(&Listener::kCloudClass, "b"));
    EXPECT_EQ(KitLog({"a ", "b "}), (Log{"a init", "b init"}));
    ClearKitLog();
    Frame();  // still running
    fake->SetAnswer(Operation::TargetFinderGetInitState, 2);
    Frame();
    EXPECT_EQ(KitLog({"a ", "b ", "TargetFinderSetUI", "TargetFinderStartRecognition"}),
              (Log{"a init", "b init", "TargetFinderSetUIScanlineColor(1, 1, 1)",
                   "TargetFinderSetUIPointColor(0.427, 0.988, 0.286)", "TargetFinderStartRecognition()", "a state 1",
                   "b state 1"}));
    EXPECT_TRUE(CloudRecoAbstractBehaviour::get_CloudRecoInitialized(reco));

    ClearKitLog();
    KitResults(2, {"tea", "cup"});
    Frame();
    EXPECT_EQ(KitLog({"a ", "b "}), (Log{"a result tea", "b result tea", "a result cup", "b result cup"}));
    ClearKitLog();
    KitResults(-1, {});
    Frame();
    EXPECT_EQ(KitLog({"a ", "b "}), (Log{"a update error -1", "b update error -1"}));
}

// A key the scene leaves empty comes from the player setting of its name (so
// a build need not carry it in its scenes), a key the scene holds wins, and
// neither reaches the log.
TEST_F(VesprinCloudScene, EmptySceneKeysComeFromThePlayerSettings)
{
    ::PlayerPrefs::SetString("VesprinCloudAccessKey", "stored access");
    ::PlayerPrefs::SetString("VesprinCloudSecretKey", "stored secret");
    orvex::test::LogCapture log;
    auto* reco = Add<CloudRecoAbstractBehaviour>(&App::kCloudRecoBehaviourClass);
    reco->SecretKey = mrt::StringNew("scene secret");  // the access key stays the default ""
    fake->SetAnswer(Operation::TargetFinderStartInit, 1);
    fake->SetAnswer(Operation::TargetFinderGetInitState, 2);
    Frame();
    Frame();
    ::PlayerPrefs::DeleteKey("VesprinCloudAccessKey");
    ::PlayerPrefs::DeleteKey("VesprinCloudSecretKey");
    EXPECT_EQ(fake->CallsOf("TargetFinderStartInit"), (Log{"TargetFinderStartInit(\"stored access\", \"scene secret\")"}));
    for (const char* secret : {"stored access", "stored secret", "scene secret"})
        EXPECT_FALSE(log.Contains(secret)) << secret;
}

// A failed initialisation is reported once and not polled again (a handler
// registered before the kit started hears no OnInitialized).
TEST_F(VesprinCloudScene, AFailedInitialisationIsReportedOnce)
{
    auto* reco = Add<CloudRecoAbstractBehaviour>(&App::kCloudRecoBehaviourClass);
    CloudRecoAbstractBehaviour::RegisterEventHandler(reco, Listen(&Listener::kCloudClass, "a"));
    fake->SetAnswer(Operation::TargetFinderStartInit, 1);
    fake->SetAnswer(Operation::TargetFinderGetInitState, -1);
    Frame();
    Frame();
    Frame();
    EXPECT_EQ(KitLog({"a "}), (Log{"a init error -1"}));
    EXPECT_EQ(fake->CountOf("TargetFinderGetInitState"), 1u);
    EXPECT_FALSE(CloudRecoAbstractBehaviour::get_CloudRecoInitialized(reco));
}

// Disabling while recognition runs stops it and enabling restarts it;
// disabled while stopped, it stays stopped; a failed stop is logged and
// leaves it marked started.
TEST_F(VesprinCloudScene, RecognitionRemembersItsStateAcrossDisabling)
{
    auto* reco = Add<CloudRecoAbstractBehaviour>(&App::kCloudRecoBehaviourClass);
    for (Operation operation : {Operation::TargetFinderStartInit, Operation::TargetFinderStartRecognition,
                                Operation::TargetFinderStop, Operation::TargetFinderDeinit})
        fake->SetAnswer(operation, 1);
    fake->SetAnswer(Operation::TargetFinderGetInitState, 2);
    Frame();
    Frame();
    ASSERT_TRUE(CloudRecoAbstractBehaviour::get_CloudRecoEnabled(reco));
    OrvexEngine::Behaviour::set_enabled(reco, false);
    EXPECT_FALSE(CloudRecoAbstractBehaviour::get_CloudRecoEnabled(reco));
    OrvexEngine::Behaviour::set_enabled(reco, true);
    EXPECT_TRUE(CloudRecoAbstractBehaviour::get_CloudRecoEnabled(reco));
    CloudRecoAbstractBehaviour::set_CloudRecoEnabled(reco, false);
    OrvexEngine::Behaviour::set_enabled(reco, false);
    OrvexEngine::Behaviour::set_enabled(reco, true);
    EXPECT_FALSE(CloudRecoAbstractBehaviour::get_CloudRecoEnabled(reco));

    CloudRecoAbstractBehaviour::set_CloudRecoEnabled(reco, true);
    orvex::test::LogCapture log;
    fake->QueueAnswer(Operation::TargetFinderStop, 0.0);
    CloudRecoAbstractBehaviour::set_CloudRecoEnabled(reco, false);
    EXPECT_TRUE(log.Contains("Cloud Reco could not be stopped at this point!"));
    EXPECT_TRUE(CloudRecoAbstractBehaviour::get_CloudRecoEnabled(reco));
}

// Scanning reports LOW at its start and NONE at its end, equal qualities
// once; a build's source is handed out once, then scanning stops and the
// tracker restarts; a pause while building keeps the build pending.
TEST_F(VesprinCloudScene, UserDefinedTargetsAreScannedBuiltAndHandedOut)
{
    auto* udt = Add<UserDefinedTargetBuildingAbstractBehaviour>(&App::kUserDefinedTargetBuildingBehaviourClass);
    udt->StopTrackerWhileScanning = true;
    udt->StopScanningWhenFinshedBuilding = true;
    UserDefinedTargetBuildingAbstractBehaviour::RegisterEventHandler(udt, Listen(&Listener::kUdtClass, "u"));
    fake->SetAnswer(Operation::ImageTargetBuilderGetFrameQuality, 0);
    fake->SetAnswer(Operation::ImageTargetBuilderBuild, 1);
    Frame();
    EXPECT_EQ(KitLog({"u "}), (Log{"u init"}));
    ClearKitLog();
    UserDefinedTargetBuildingAbstractBehaviour::StartScanning(udt);
    Frame();  // LOW again: nobody told
    fake->SetAnswer(Operation::ImageTargetBuilderGetFrameQuality, 2);
    Frame();
    Frame();
    EXPECT_EQ(KitLog({"u ", "ObjectTrackerStop", "ImageTargetBuilderStartScan"}),
              (Log{"ObjectTrackerStop()", "ImageTargetBuilderStartScan()", "u quality 0", "u quality 2"}));

    UserDefinedTargetBuildingAbstractBehaviour::BuildNewTarget(udt, mrt::StringNew("mine"), 0.3f);
    SendPause(true);
    SendPause(false);
    EXPECT_TRUE(udt->mCurrentlyBuilding);
    ClearKitLog();
    fake->QueueAnswer(Operation::ImageTargetBuilderGetTrackableSource, static_cast<void*>(&handles[1]));
    Frame();
    // The resumed scan reports its quality again, then the source comes.
    EXPECT_EQ(KitLog({"u ", "ImageTargetBuilderStopScan", "ObjectTrackerStart"}),
              (Log{"u quality 2", "u source", "ImageTargetBuilderStopScan()", "ObjectTrackerStart()", "u quality -1"}));
    EXPECT_FALSE(udt->mCurrentlyScanning);
    Frame();
    EXPECT_EQ(KitLog({"u source"}).size(), 1u);
}

// Before the kit has started there is no object tracker: building and
// stopping change only the flags, nothing reaches the kit.
TEST_F(VesprinCloudScene, WithoutAnObjectTrackerOnlyTheFlagsChange)
{
    auto* udt = Add<UserDefinedTargetBuildingAbstractBehaviour>(&App::kUserDefinedTargetBuildingBehaviourClass);
    ClearKitLog();
    UserDefinedTargetBuildingAbstractBehaviour::BuildNewTarget(udt, mrt::StringNew("mine"), 0.3f);
    UserDefinedTargetBuildingAbstractBehaviour::StopScanning(udt);
    EXPECT_TRUE(udt->mCurrentlyBuilding);
    EXPECT_FALSE(udt->mCurrentlyScanning);
    EXPECT_EQ(KitLog({"ImageTargetBuilder"}), Log{});
}
}
}
