// The text-recognition behaviour in an AR scene over the scripted kit: its
// start sets up the lists in their order and tells its handlers, each frame
// reports lost words before new ones, pausing and disabling remember the
// tracker apart, destroying it unloads the lists; the application's word
// template look is turned off when the kit runs; a scene load keeps the
// word behaviours the manager holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/BehaviourComponentFactory.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/TextRecoBehaviour.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Runtime/TextRecognition.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"

namespace vesprin_tests::textreco
{
namespace
{
using namespace Vesprin;
using Reco = TextRecoAbstractBehaviour;

// What the handlers heard, in order: "init", "new tea", "lost cup".
std::vector<std::string> g_Heard;
struct RecoHandler : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
std::string WordOf(WordImpl* word)
{
    return mrt::StringToUtf8(WordImpl::get_StringValue(word));
}
const ITextRecoEventHandler::Slots kRecoHandlerSlots = {
    [](mrt::Object*) { g_Heard.push_back("init"); },
    [](mrt::Object*, WordResultImpl* result) { g_Heard.push_back("new " + WordOf(WordResultImpl::get_Word(result))); },
    [](mrt::Object*, WordImpl* word) { g_Heard.push_back("lost " + WordOf(word)); }};
const mrt::DispatchTable kRecoHandlerTables[] = {{&ITextRecoEventHandler::kClassDef, &kRecoHandlerSlots},
                                                 {nullptr, nullptr}};
const mrt::ClassDef* const kRecoHandlerInterfaces[] = {&ITextRecoEventHandler::kClassDef, nullptr};
const mrt::ClassDef RecoHandler::kClassDef = {.nameSpace = "Game",
                                              .name = "RecoHandler",
                                              .parent = &mrt::kObjectClass,
                                              .elementType = mrt::kTypeClass,
                                              .instanceSize = sizeof(RecoHandler),
                                              .interfaces = kRecoHandlerInterfaces,
                                              .dispatchTables = kRecoHandlerTables};

struct KitTexts
{
    std::vector<std::u16string> texts = std::vector<std::u16string>(16);
    int used = 0;
    void* Add(const std::u16string& text)
    {
        texts[size_t(used)] = text;
        return texts[size_t(used++)].data();
    }
};

class VesprinTextReco : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        RegisterAppImage();
        g_Heard.clear();
        handler = mrt::ObjectNew(&RecoHandler::kClassDef);
        handlerHandle = mrt::HandleNew(handler);
        for (Operation operation : {Operation::WordListLoadWordList, Operation::WordListAddWordU,
                                    Operation::WordListSetFilterMode, Operation::WordListLoadFilterList,
                                    Operation::WordListAddWordToFilterListU, Operation::WordListUnloadAllLists})
            fake->SetAnswer(operation, 1);
        MakeARCamera();
    }
    void TearDown() override
    {
        mrt::HandleFree(handlerHandle);
        ClearScene();
        BehaviourComponentFactory::set_Instance(nullptr);
        ArSceneTest::TearDown();
    }
    Reco* AddReco()
    {
        recoObject = &orvex::test::MakeGameObject("TextRecognition");
        auto* reco = static_cast<Reco*>(AddScript(*recoObject, &App::kTextRecoBehaviourClass).GetInstance());
        reco->mWordListFile = mrt::StringNew("Vesprin-English.vwl");
        reco->mCustomWordListFile = mrt::StringNew("");
        reco->mFilterListFile = mrt::StringNew("");
        reco->mMaximumWordInstances = 1;
        return reco;
    }
    TextTrackerImpl* Tracker() const
    {
        return static_cast<TextTrackerImpl*>(TrackerManager::GetTracker<TextTracker>(TrackerManager::get_Instance()));
    }
    bool TrackerRuns() const { return Tracker() != nullptr && Vesprin::Tracker::get_IsActive(Tracker()); }

    mrt::Object* handler = nullptr;
    uint32_t handlerHandle = 0;
    ::GameObject* recoObject = nullptr;
};

// A handler registered before the start hears OnInitialized once, after the
// lists are set up (custom words split at CR and LF with no empty word,
// filter words at LF only, keeping a CR) and the tracker started; one
// registered later hears it at once.
TEST_F(VesprinTextReco, TheStartSetsUpTheListsThenTellsTheHandlers)
{
    Reco* reco = AddReco();
    reco->mCustomWordListFile = mrt::StringNew("mine.lst");
    reco->mAdditionalCustomWords = mrt::StringNew("tea\r\ncup\n\npot\r");
    reco->mFilterMode = WordFilterMode::BLACK_LIST;
    reco->mFilterListFile = mrt::StringNew("filter.lst");
    reco->mAdditionalFilterWords = mrt::StringNew("jar\r\nmug");
    Reco::RegisterTextRecoEventHandler(reco, handler);
    EXPECT_TRUE(g_Heard.empty());
    orvex::test::LogCapture log;
    ClearKitLog();
    Frame();
    ASSERT_TRUE(Reco::get_IsInitialized(reco)) << log.AllText();
    EXPECT_EQ(g_Heard, std::vector<std::string>{"init"});
    EXPECT_TRUE(TrackerRuns());
    EXPECT_TRUE(log.Contains("Starting Text Tracker"));
    EXPECT_EQ(KitLog({"WordList", "TextTrackerStart"}),
              (std::vector<std::string>{"WordListLoadWordList(\"Vesprin-English.vwl\", 1)",
                                        "WordListAddWordsFromFile(\"mine.lst\", 1)", "WordListAddWordU(\"tea\")",
                                        "WordListAddWordU(\"cup\")", "WordListAddWordU(\"pot\")",
                                        "WordListSetFilterMode(1)", "WordListLoadFilterList(\"filter.lst\", 1)",
                                        "WordListAddWordToFilterListU(\"jar\r\")",
                                        "WordListAddWordToFilterListU(\"mug\")", "TextTrackerStart()"}));
    mrt::Object* late = mrt::ObjectNew(&RecoHandler::kClassDef);
    Reco::RegisterTextRecoEventHandler(reco, late);
    EXPECT_EQ(g_Heard, (std::vector<std::string>{"init", "init"}));
    EXPECT_TRUE(Reco::UnregisterTextRecoEventHandler(reco, late));
    EXPECT_FALSE(Reco::UnregisterTextRecoEventHandler(reco, late));
}

// Filter mode NONE: the mode is set, the filter file and words unused.
TEST_F(VesprinTextReco, WithoutFilteringTheFilterListIsNotUsed)
{
    Reco* reco = AddReco();
    reco->mFilterMode = WordFilterMode::NONE;
    reco->mFilterListFile = mrt::StringNew("filter.lst");
    reco->mAdditionalFilterWords = mrt::StringNew("jar");
    ClearKitLog();
    Frame();
    EXPECT_EQ(KitLog({"WordList"}), (std::vector<std::string>{"WordListLoadWordList(\"Vesprin-English.vwl\", 1)",
                                                              "WordListSetFilterMode(0)"}));
}

// In one frame every lost word reaches the handlers before any new one.
TEST_F(VesprinTextReco, LostWordsAreToldBeforeNewOnes)
{
    Reco* reco = AddReco();
    Reco::RegisterTextRecoEventHandler(reco, handler);
    Frame();
    KitTexts texts;
    using KitFrame = orvex::test::FakeVrixWrapper::Frame;
    const auto word = [&](int32_t id, const std::u16string& text) {
        WordData data{};
        data.stringValue = texts.Add(text);
        data.id = id;
        data.size = OrvexEngine::Vector2{2, 0.5f};
        return data;
    };
    const auto result = [](int32_t id) {
        WordResultData data{};
        data.pose.orientation = OrvexEngine::Quaternion::identity();
        data.status = 3;
        data.id = id;
        return data;
    };
    fake->QueueFrame(KitFrame{.frameIndex = 1, .words = {result(1), result(2)}, .newWords = {word(1, u"cup"), word(2, u"jar")}});
    fake->QueueFrame(KitFrame{.frameIndex = 2, .words = {result(3)}, .newWords = {word(3, u"tea")}});
    Frame();
    Frame();
    EXPECT_EQ(g_Heard, (std::vector<std::string>{"init", "new cup", "new jar", "lost cup", "lost jar", "new tea"}));
}

// Pause and disable each remember whether the tracker ran: only a running
// tracker is stopped and started again.
TEST_F(VesprinTextReco, PauseAndDisableRestartOnlyARunningTracker)
{
    Reco* reco = AddReco();
    Frame();
    ASSERT_TRUE(TrackerRuns());
    SendPause(true);
    EXPECT_FALSE(TrackerRuns());
    SendPause(false);
    EXPECT_TRUE(TrackerRuns());

    Tracker()->Stop();
    SendPause(true);
    SendPause(false);
    EXPECT_FALSE(TrackerRuns());

    Tracker()->Start();
    OrvexEngine::Behaviour::set_enabled(reco, false);
    EXPECT_FALSE(TrackerRuns());
    EXPECT_TRUE(reco->mTrackerWasActiveBeforeDisabling);
    OrvexEngine::Behaviour::set_enabled(reco, true);
    EXPECT_TRUE(TrackerRuns());
}

// Destroyed, the behaviour unloads the lists, also without an AR camera
// (the text tracker made by the application itself).
TEST_F(VesprinTextReco, DestroyingItUnloadsTheLists)
{
    AddReco();
    Frame();
    OrvexEngine::Object::Destroy(static_cast<OrvexEngine::GameObject*>(GetScriptingWrapper(recoObject)));
    Frame();
    EXPECT_EQ(fake->CountOf("WordListUnloadAllLists"), 1u);

    ClearScene();
    ASSERT_NE(TrackerManager::InitTracker<TextTracker>(TrackerManager::get_Instance()), nullptr);
    AddReco();
    Frame();
    OrvexEngine::Object::Destroy(static_cast<OrvexEngine::GameObject*>(GetScriptingWrapper(recoObject)));
    Frame();
    EXPECT_EQ(fake->CountOf("WordListUnloadAllLists"), 2u);
}

// With the kit running the word template's renderer and its "Text" child
// go; in the editor without the web camera they stay.
TEST_F(VesprinTextReco, TheWordTemplatesLookIsTurnedOffWhenTheKitRuns)
{
    for (const bool kitRuns : {true, false})
    {
        SCOPED_TRACE(kitRuns);
        g_Editor = kitRuns ? 0 : 1;
        ::GameObject& word = orvex::test::MakeGameObject("Word");
        AddComponent(word, ::MeshRenderer::kClassID);
        ::GameObject& text = orvex::test::MakeGameObject("Text", word.QueryComponent<::Transform>());
        ::GameObject& other = orvex::test::MakeGameObject("Other", word.QueryComponent<::Transform>());
        AddScript(word, &App::kTurnOffWordBehaviourClass);
        Frame();
        EXPECT_EQ(word.QueryComponent<::MeshRenderer>() == nullptr, kitRuns);
        EXPECT_EQ(word.QueryComponent<::Transform>()->GetChildrenCount(), kitRuns ? 1 : 2);
        (void)text;
        (void)other;
    }
    g_Editor = 0;
}

// A scene load with the AR camera kept: the word behaviours the manager
// pools stay active, a new scene's behaviour it does not know is switched
// off once text recognition has started, and none while it has not.
TEST_F(VesprinTextReco, ASceneLoadKeepsThePooledWordBehaviours)
{
    BehaviourComponentFactory::set_Instance(mrt::ObjectNew(&App::kVesprinBehaviourComponentFactoryClass));
    ::GameObject& keeper = orvex::test::MakeGameObject("KeepAlive");
    auto* keepAlive =
        static_cast<KeepAliveAbstractBehaviour*>(AddScript(keeper, &App::kKeepAliveBehaviourClass).GetInstance());
    keepAlive->mKeepARCameraAlive = true;
    keepAlive->mKeepTrackableBehavioursAlive = true;
    Reco* reco = AddReco();
    reco->mWordPrefabCreationMode = WordPrefabCreationMode::DUPLICATE;
    ::GameObject& templateObject = orvex::test::MakeGameObject("AnyWord");
    AddScript(templateObject, &App::kWordBehaviourClass);

    // Not yet started: nothing is switched off.
    KeepAliveAbstractBehaviour::OnLevelWasLoaded(keepAlive);
    EXPECT_TRUE(templateObject.IsActive());

    Frame();
    ASSERT_TRUE(Reco::get_IsInitialized(reco));
    ::GameObject& stranger = orvex::test::MakeGameObject("AnyWord2");
    auto* strangerWord = static_cast<WordAbstractBehaviour*>(AddScript(stranger, &App::kWordBehaviourClass).GetInstance());
    WordAbstractBehaviour::SetMode(strangerWord, WordAbstractBehaviour::WordTemplateMode::Template);
    KeepAliveAbstractBehaviour::OnLevelWasLoaded(keepAlive);
    // The pool was made again from the scene: the first template found
    // joins it, the other one is a duplicate and goes off.
    EXPECT_NE(templateObject.IsActive(), stranger.IsActive());
}
}
}
