// Text recognition's runtime over the scripted kit: the word and filter
// lists' calls, the text tracker's start, stop and regions of interest, and
// the word manager's frames: new and lost words, their poses and screen
// boxes, letter masks and boxes, and the word behaviours it binds, clones
// and frees in duplicate mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/BehaviourComponentFactory.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/Runtime/SurfaceUtilities.h"
#include "Scripting/Vesprin/Runtime/TextRecognition.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"

namespace vesprin_tests::text
{
namespace
{
using namespace Vesprin;
using OrvexEngine::Quaternion;
using OrvexEngine::Vector2;
using OrvexEngine::Vector3;
using Status = TrackableBehaviour::Status;
using Mode = WordAbstractBehaviour::WordTemplateMode;

// UTF-16 texts the kit owns for a frame's word records.
struct KitTexts
{
    std::vector<std::u16string> texts;
    const char16_t* Add(const std::u16string& text)
    {
        texts.reserve(64);
        texts.push_back(text);
        return texts.back().c_str();
    }
};

WordData NewWord(KitTexts& texts, int32_t id, const std::u16string& text, Vector2 size = {2, 0.5f})
{
    WordData data{};
    data.stringValue = const_cast<char16_t*>(texts.Add(text));
    data.id = id;
    data.size = size;
    return data;
}
WordResultData ResultOf(int32_t id, Vector3 position = {0, 0, 1}, Status status = Status::TRACKED)
{
    WordResultData data{};
    data.pose.position = position;
    data.pose.orientation = Quaternion::identity();
    data.status = static_cast<int32_t>(status);
    data.id = id;
    return data;
}
template<class T>
mrt::Array* ArrayOf(const mrt::ClassDef* klass, const std::vector<T>& records)
{
    mrt::Array* array = mrt::ArrayNew(klass, static_cast<int64_t>(records.size()));
    if (!records.empty())
        std::memcpy(mrt::ArrayData(array), records.data(), records.size() * sizeof(T));
    return array;
}
std::string TextOf(mrt::String* text)
{
    return text != nullptr ? mrt::StringToUtf8(text) : "null";
}
// The words' texts of a list of words or of word results.
std::vector<std::string> Words(mrt::ListObject* list)
{
    std::vector<std::string> words;
    for (int32_t i = 0; i < mrt::ListCount(list); ++i)
    {
        mrt::Object* item = mrt::ListGet(list, i);
        auto* word = mrt::ClassIsSubclassOf(item->klass, &WordResultImpl::kClassDef)
                         ? WordResultImpl::get_Word(static_cast<WordResultImpl*>(item))
                         : static_cast<WordImpl*>(item);
        words.push_back(TextOf(WordImpl::get_StringValue(word)));
    }
    return words;
}

class VesprinText : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        RegisterAppImage();
        camera = MakeARCamera();
        BehaviourComponentFactory::set_Instance(mrt::ObjectNew(&App::kVesprinBehaviourComponentFactoryClass));
        words = StateManagerImpl::GetWordManager(
            static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance())));
        cameraTransform = OrvexEngine::Component::get_transform(camera);
    }
    void TearDown() override
    {
        ClearScene();
        BehaviourComponentFactory::set_Instance(nullptr);
        ArSceneTest::TearDown();
    }
    void Update(const std::vector<WordData>& added, const std::vector<WordResultData>& results)
    {
        WordManagerImpl::UpdateWords(words, cameraTransform, ArrayOf(&WordData::kClassDef, added),
                                     ArrayOf(&WordResultData::kClassDef, results));
    }
    // A word behaviour placed in the scene: a template, or for one word.
    WordAbstractBehaviour* PlaceWord(const char* name, const char* specificWord = nullptr)
    {
        auto* behaviour = static_cast<WordAbstractBehaviour*>(
            AddScript(orvex::test::MakeGameObject(name), &App::kWordBehaviourClass).GetInstance());
        WordAbstractBehaviour::SetMode(behaviour, specificWord != nullptr ? Mode::SpecificWord : Mode::Template);
        if (specificWord != nullptr)
            WordAbstractBehaviour::SetSpecificWord(behaviour, mrt::StringNew(specificWord));
        return behaviour;
    }
    // The word each bound behaviour stands for, by behaviour name.
    std::string BoundTo(WordAbstractBehaviour* behaviour)
    {
        WordImpl* word = WordAbstractBehaviour::get_Word(behaviour);
        return word != nullptr ? TextOf(WordImpl::get_StringValue(word)) : "-";
    }
    int32_t PoolSize()
    {
        return mrt::ListCount(WordManagerImpl::GetTrackableBehaviours(words));
    }

    B* camera = nullptr;
    WordManagerImpl* words = nullptr;
    OrvexEngine::Transform* cameraTransform = nullptr;
    KitTexts texts;
};

// Every list call passes its word as UTF-16 and answers whether the kit
// said 1; files keep their path but for an application resource in the
// editor; a filter word is read up to its NUL; a null word reaches no kit.
TEST_F(VesprinText, WordListCallsCarryTheirWordsAndTheKitsAnswer)
{
    WordListImpl* list = WordListImpl::New();
    using Storage = WordListImpl::StorageType;
    const struct
    {
        bool (*call)(WordListImpl*, mrt::String*);
        Operation operation;
        const char* logged;
    } wordCalls[] = {
        {&WordListImpl::AddWord, Operation::WordListAddWordU, "WordListAddWordU(\"Grüße\")"},
        {&WordListImpl::RemoveWord, Operation::WordListRemoveWordU, "WordListRemoveWordU(\"Grüße\")"},
        {&WordListImpl::ContainsWord, Operation::WordListContainsWordU, "WordListContainsWordU(\"Grüße\")"},
        {&WordListImpl::AddWordToFilterList, Operation::WordListAddWordToFilterListU,
         "WordListAddWordToFilterListU(\"Grüße\")"},
        {&WordListImpl::RemoveWordFromFilterList, Operation::WordListRemoveWordFromFilterListU,
         "WordListRemoveWordFromFilterListU(\"Grüße\")"},
    };
    for (const auto& c : wordCalls)
    {
        SCOPED_TRACE(c.logged);
        fake->ClearCalls();
        fake->QueueAnswer(c.operation, 1);
        fake->QueueAnswer(c.operation, 2);
        EXPECT_TRUE(c.call(list, mrt::StringNew("Grüße")));
        EXPECT_FALSE(c.call(list, mrt::StringNew("Grüße")));  // only 1 is success
        EXPECT_EQ(fake->Calls(), (std::vector<std::string>{c.logged, c.logged}));
        EXPECT_FALSE(c.call(list, nullptr));
        EXPECT_EQ(fake->Calls().size(), 2u);
    }

    fake->ClearCalls();
    fake->SetAnswer(Operation::WordListLoadWordList, 1);
    fake->SetAnswer(Operation::WordListAddWordsFromFile, 7);
    EXPECT_TRUE(WordListImpl::LoadWordListFile(list, mrt::StringNew("Vesprin-English.vwl")));
    EXPECT_EQ(WordListImpl::AddWordsFromFile(list, mrt::StringNew("/sd/mine.lst"), Storage::STORAGE_ABSOLUTE), 7);
    g_Editor = 1;  // the editor: application resources are its streaming assets
    WordListImpl::LoadWordListFile(list, mrt::StringNew("Vesprin-English.vwl"));
    WordListImpl::LoadFilterListFile(list, mrt::StringNew("/sd/filter.lst"), Storage::STORAGE_ABSOLUTE);
    WordListImpl::AddWordsFromFile(list, mrt::StringNew("mine.lst"), Storage::STORAGE_APP);
    g_Editor = 0;
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{
                                 "WordListLoadWordList(\"Vesprin-English.vwl\", 1)",
                                 "WordListAddWordsFromFile(\"/sd/mine.lst\", 2)",
                                 "WordListLoadWordList(\"Assets/StreamingAssets/Vesprin-English.vwl\", 1)",
                                 "WordListLoadFilterList(\"/sd/filter.lst\", 2)",
                                 "WordListAddWordsFromFile(\"mine.lst\", 0)",
                             }));

    fake->QueueAnswer(Operation::WordListGetFilterMode, 2);
    EXPECT_EQ(WordListImpl::GetFilterMode(list), WordFilterMode::WHITE_LIST);
    std::u16string held = u"kept\r";
    held.push_back(u'\0');
    held += u"after";
    fake->QueueAnswer(Operation::WordListGetFilterListWordU, static_cast<void*>(held.data()));
    EXPECT_EQ(TextOf(WordListImpl::GetFilterListWord(list, 0)), "kept\r");
    EXPECT_EQ(WordListImpl::GetFilterListWord(list, 1), nullptr);
}

// Start and stop switch the tracker and, on a failed start, log it; a stop
// tells bound word behaviours they are lost. Regions of interest need an AR
// camera; they cross as nine integers and come back through the same
// conversions, for every orientation and with mirroring; the up direction
// follows the orientation.
TEST_F(VesprinText, TheTrackerStartsStopsAndRoundTripsItsRegions)
{
    fake->videoMode = VideoModeData{640, 480, 30, 0};
    auto* tracker = static_cast<TextTrackerImpl*>(TrackerManager::InitTracker<TextTracker>(TrackerManager::get_Instance()));
    ASSERT_NE(tracker, nullptr);
    ASSERT_NE(TextTrackerOperations::get_WordList(tracker), nullptr);
    orvex::test::LogCapture log;
    fake->QueueAnswer(Operation::TextTrackerStart, 0.0);
    EXPECT_FALSE(tracker->Start());
    EXPECT_TRUE(log.Contains("Could not start tracker."));
    EXPECT_TRUE(tracker->Start());
    EXPECT_TRUE(Tracker::get_IsActive(tracker));

    // A bound behaviour hears NOT_FOUND when the tracker stops.
    WordAbstractBehaviour* any = PlaceWord("Any");
    WordManagerImpl::InitializeWordBehaviourTemplates(words, WordPrefabCreationMode::DUPLICATE, 1);
    Update({NewWord(texts, 1, u"tea")}, {ResultOf(1)});
    ASSERT_EQ(TrackableBehaviour::get_CurrentStatus(any), Status::TRACKED);
    tracker->Stop();
    EXPECT_FALSE(Tracker::get_IsActive(tracker));
    EXPECT_EQ(TrackableBehaviour::get_CurrentStatus(any), Status::NOT_FOUND);

    camera->mViewportRect = OrvexEngine::Rect(0, 0, 960, 640);
    const OrvexEngine::Rect detection(96, 64, 480, 320), tracking(0, 0, 960, 640);
    const struct
    {
        OrvexEngine::ScreenOrientation orientation;
        bool mirrored;
        int32_t up;
    } cases[] = {{OrvexEngine::ScreenOrientation::LandscapeLeft, false, 1},
                 {OrvexEngine::ScreenOrientation::PortraitUpsideDown, false, 2},
                 {OrvexEngine::ScreenOrientation::LandscapeRight, true, 3},
                 {OrvexEngine::ScreenOrientation::Portrait, true, 4},
                 {OrvexEngine::ScreenOrientation::Unknown, false, 1}};
    fake->SetAnswer(Operation::TextTrackerSetRegionOfInterest, 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(int(c.orientation));
        SurfaceUtilities::SetSurfaceOrientation(c.orientation);
        B::set_VideoBackGroundMirrored(camera, c.mirrored);
        EXPECT_EQ(int32_t(TextTrackerOperations::get_CurrentUpDirection()), c.up);
        fake->ClearCalls();
        ASSERT_TRUE(TextTrackerOperations::SetRegionOfInterest(tracker, detection, tracking));
        const std::vector<std::string> set = fake->CallsOf("TextTrackerSetRegionOfInterest");
        ASSERT_EQ(set.size(), 1u);
        int32_t n[9];
        ASSERT_EQ(std::sscanf(set[0].c_str(), "TextTrackerSetRegionOfInterest(%d, %d, %d, %d, %d, %d, %d, %d, %d)",
                              &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7], &n[8]),
                  9);
        EXPECT_EQ(n[8], c.up);
        // Camera-frame corners: top left before bottom right.
        EXPECT_LE(n[0], n[2]);
        EXPECT_LE(n[1], n[3]);
        fake->regionsOfInterest[0] = RectangleIntData{n[0], n[1], n[2], n[3]};
        fake->regionsOfInterest[1] = RectangleIntData{n[4], n[5], n[6], n[7]};
        OrvexEngine::Rect back, backTracking;
        ASSERT_TRUE(TextTrackerOperations::GetRegionOfInterest(tracker, back, backTracking));
        for (const auto& [got, want] : {std::pair{back, detection}, std::pair{backTracking, tracking}})
        {
            EXPECT_NEAR(got.x(), want.x(), 2.0f);
            EXPECT_NEAR(got.y(), want.y(), 2.0f);
            EXPECT_NEAR(got.width(), want.width(), 3.0f);
            EXPECT_NEAR(got.height(), want.height(), 3.0f);
        }
    }

    // Refused by the kit: both regions logged.
    fake->QueueAnswer(Operation::TextTrackerSetRegionOfInterest, 0.0);
    EXPECT_FALSE(TextTrackerOperations::SetRegionOfInterest(tracker, detection, tracking));
    EXPECT_TRUE(log.Contains("Could not set region of interest: (96, 64, 480, 320) - (0, 0, 960, 640)"))
        << log.AllText();
    // Without an AR camera: refused before the kit.
    ClearScene();
    fake->ClearCalls();
    EXPECT_FALSE(TextTrackerOperations::SetRegionOfInterest(tracker, detection, tracking));
    OrvexEngine::Rect back(1, 2, 3, 4), backTracking(1, 2, 3, 4);
    EXPECT_FALSE(TextTrackerOperations::GetRegionOfInterest(tracker, back, backTracking));
    EXPECT_EQ(back.width(), 0.0f);
    EXPECT_TRUE(fake->Calls().empty());
    EXPECT_TRUE(log.Contains("VRIX Behaviour could not be found"));
}

// New words come once per id, a word missing from one frame's results is
// lost in it; in NONE mode nothing is bound though words are reported. A
// result the kit never announced is skipped; a word without a text is "".
TEST_F(VesprinText, WordsComeOnceAndGoInTheFirstFrameWithoutThem)
{
    WordAbstractBehaviour* any = PlaceWord("Any");
    WordManagerImpl::InitializeWordBehaviourTemplates(words, WordPrefabCreationMode::NONE, 5);
    Update({NewWord(texts, 1, u"tea"), NewWord(texts, 2, u"cup")}, {ResultOf(1), ResultOf(2), ResultOf(9)});
    EXPECT_EQ(Words(WordManagerImpl::GetNewWords(words)), (std::vector<std::string>{"tea", "cup"}));
    EXPECT_EQ(mrt::ListCount(WordManagerImpl::GetActiveWordResults(words)), 2);
    // Already tracked: nothing new.
    Update({NewWord(texts, 1, u"tea")}, {ResultOf(1), ResultOf(2)});
    EXPECT_TRUE(Words(WordManagerImpl::GetNewWords(words)).empty());
    // Missing for a frame: lost, and a new word when it comes back.
    Update({}, {ResultOf(1)});
    EXPECT_EQ(Words(WordManagerImpl::GetLostWords(words)), (std::vector<std::string>{"cup"}));
    Update({NewWord(texts, 2, u"cup")}, {ResultOf(1), ResultOf(2)});
    EXPECT_EQ(Words(WordManagerImpl::GetNewWords(words)), (std::vector<std::string>{"cup"}));
    EXPECT_EQ(BoundTo(any), "-");
    EXPECT_EQ(PoolSize(), 0);

    WordData empty{};
    empty.id = 4;
    Update({empty}, {ResultOf(1), ResultOf(2), ResultOf(4)});
    EXPECT_EQ(Words(WordManagerImpl::GetNewWords(words)), (std::vector<std::string>{""}));
}

// Duplicate mode with the default maximum of 1: a second word waits and
// takes the behaviour its first frees in that very frame; a specific word
// matches in any case and only the first of two such templates joins; the
// pool and the bound behaviours never pass the maximum.
TEST_F(VesprinText, WordBehavioursAreBoundClonedAndFreedWithinTheMaximum)
{
    WordAbstractBehaviour* any = PlaceWord("Any");
    WordAbstractBehaviour* tea = PlaceWord("Tea", "TEA");
    WordAbstractBehaviour* secondTea = PlaceWord("Tea2", "tea");
    WordManagerImpl::InitializeWordBehaviourTemplates(words, WordPrefabCreationMode::DUPLICATE, 1);
    // Only the first of the two "tea" behaviours the scene gives joins.
    EXPECT_EQ(PoolSize(), 2);
    mrt::ListObject* joined = WordManagerImpl::GetTrackableBehaviours(words);
    bool firstJoined = false, secondJoined = false;
    for (int32_t i = 0; i < mrt::ListCount(joined); ++i)
    {
        firstJoined = firstJoined || mrt::ListGet(joined, i) == tea;
        secondJoined = secondJoined || mrt::ListGet(joined, i) == secondTea;
    }
    ASSERT_NE(firstJoined, secondJoined);
    if (secondJoined)
        std::swap(tea, secondTea);

    Update({NewWord(texts, 1, u"Tea"), NewWord(texts, 2, u"cup")}, {ResultOf(1), ResultOf(2)});
    EXPECT_EQ(BoundTo(tea), "Tea");
    EXPECT_EQ(BoundTo(secondTea), "-");
    EXPECT_EQ(BoundTo(any), "-");  // the one bound behaviour is the maximum
    WordAbstractBehaviour* found = nullptr;
    auto* first = static_cast<WordResultImpl*>(mrt::ListGet(WordManagerImpl::GetNewWords(words), 0));
    EXPECT_TRUE(WordManagerImpl::TryGetWordBehaviour(words, WordResultImpl::get_Word(first), &found));
    EXPECT_EQ(found, tea);
    // "Tea" lost: its behaviour hears it and is free; "cup" still waits (it
    // wants the template, which the maximum kept free all along).
    Update({}, {ResultOf(2)});
    EXPECT_EQ(TrackableBehaviour::get_CurrentStatus(tea), Status::NOT_FOUND);
    EXPECT_EQ(BoundTo(tea), "-");
    EXPECT_EQ(BoundTo(any), "cup");

    // Two at once, three words: the template's list grows by one clone and
    // stops there; the third word waits.
    WordManagerImpl::InitializeWordBehaviourTemplates(words, WordPrefabCreationMode::DUPLICATE, 2);
    Update({NewWord(texts, 3, u"pot"), NewWord(texts, 4, u"jar")}, {ResultOf(2), ResultOf(3), ResultOf(4)});
    EXPECT_EQ(PoolSize(), 3);  // tea, any and one clone of any
    int32_t bound = 0;
    mrt::ListObject* pool = WordManagerImpl::GetTrackableBehaviours(words);
    for (int32_t i = 0; i < mrt::ListCount(pool); ++i)
        bound += WordAbstractBehaviour::get_Word(static_cast<WordAbstractBehaviour*>(mrt::ListGet(pool, i))) != nullptr;
    EXPECT_EQ(bound, 2);
    // "cup" goes: the waiting "jar" takes its behaviour in the same frame.
    Update({}, {ResultOf(3), ResultOf(4)});
    EXPECT_EQ(BoundTo(any), "jar");
}

// With no template in the scene the manager makes "Word-AutoTemplate", and
// makes it again (the old one destroyed) at each initialisation; a word it
// has no behaviour for is logged.
TEST_F(VesprinText, TheAutomaticTemplateIsMadeAgainAtEachInitialisation)
{
    orvex::test::LogCapture log;
    WordManagerImpl::InitializeWordBehaviourTemplates(words, WordPrefabCreationMode::DUPLICATE, 1);
    EXPECT_TRUE(log.Contains("Creating Word Behaviour"));
    ASSERT_EQ(PoolSize(), 1);
    auto* made = static_cast<WordAbstractBehaviour*>(mrt::ListGet(WordManagerImpl::GetTrackableBehaviours(words), 0));
    EXPECT_EQ(TextOf(OrvexEngine::Object::get_name(OrvexEngine::Component::get_gameObject(made))), "Word-AutoTemplate");
    WordManagerImpl::InitializeWordBehaviourTemplates(words);
    ASSERT_EQ(PoolSize(), 1);
    auto* again = static_cast<WordAbstractBehaviour*>(mrt::ListGet(WordManagerImpl::GetTrackableBehaviours(words), 0));
    EXPECT_NE(again, made);

    // Its objects gone with the scene, the pool empties; a word then finds
    // no behaviour and is logged.
    ClearScene();
    WordManagerImpl::RemoveDestroyedTrackables(words);
    EXPECT_EQ(PoolSize(), 0);
    camera = MakeARCamera();
    cameraTransform = OrvexEngine::Component::get_transform(camera);
    Update({NewWord(texts, 1, u"Cup")}, {ResultOf(1)});
    EXPECT_TRUE(log.Contains("No prefab available for string value cup")) << log.AllText();
}

// Poses: the camera's transform of the kit's position, its rotation times
// the kit's turned 270 degrees about the left axis; the box in screen
// space; a bound behaviour set half the word back along its own axes.
TEST_F(VesprinText, ResultsGetScenePosesScreenBoxesAndMoveTheirBehaviours)
{
    WordAbstractBehaviour* any = PlaceWord("Any");
    WordManagerImpl::InitializeWordBehaviourTemplates(words, WordPrefabCreationMode::DUPLICATE, 1);
    OrvexEngine::Transform::set_position(cameraTransform, Vector3{1, 2, 3});
    camera->mViewportRect = OrvexEngine::Rect(0, 0, 640, 480);
    fake->videoMode = VideoModeData{640, 480, 30, 0};
    SurfaceUtilities::SetSurfaceOrientation(OrvexEngine::ScreenOrientation::LandscapeLeft);
    WordResultData record = ResultOf(1, Vector3{0.5f, 0, 4});
    record.orientedBoundingBox = Obb2D{Vector2{320, 240}, Vector2{40, 10}, float(M_PI / 2), 0};
    Update({NewWord(texts, 1, u"tea", Vector2{2, 0.5f})}, {record});
    auto* result = static_cast<WordResultImpl*>(mrt::ListGet(WordManagerImpl::GetActiveWordResults(words), 0));
    const Vector3 position = WordResultImpl::get_Position(result);
    EXPECT_NEAR(position.x, 1.5f, 1e-5f);
    EXPECT_NEAR(position.z, 7.0f, 1e-5f);
    const Quaternion turn = Quaternion::AngleAxis(270.0f, Vector3::left());
    const Quaternion q = WordResultImpl::get_Orientation(result);
    EXPECT_NEAR(std::fabs(q.x * turn.x + q.y * turn.y + q.z * turn.z + q.w * turn.w), 1.0f, 1e-5f);
    EXPECT_EQ(WordResultImpl::get_CurrentStatus(result), int32_t(Status::TRACKED));
    const OrientedBoundingBox box = WordResultImpl::get_Obb(result);
    EXPECT_NEAR(box.Center.x, 320.0f, 1e-3f);
    EXPECT_NEAR(box.Rotation, 90.0f, 1e-3f);
    // The behaviour: at the word's pose, moved back by half its size.
    OrvexEngine::Transform* placed = OrvexEngine::Component::get_transform(any);
    const Vector3 expected = position + q * Vector3{-1.0f, 0.0f, -0.25f};
    const Vector3 at = OrvexEngine::Transform::get_position(placed);
    EXPECT_NEAR(at.x, expected.x, 1e-4f);
    EXPECT_NEAR(at.y, expected.y, 1e-4f);
    EXPECT_NEAR(at.z, expected.z, 1e-4f);
    EXPECT_EQ(TrackableBehaviour::get_CurrentStatus(any), Status::TRACKED);

    // Without an AR camera the words still come and go, unplaced.
    ClearScene();
    orvex::test::LogCapture log;
    Update({NewWord(texts, 2, u"cup")}, {ResultOf(2)});
    EXPECT_EQ(Words(WordManagerImpl::GetNewWords(words)), (std::vector<std::string>{"cup"}));
    EXPECT_TRUE(log.Contains("VRIX Behaviour could not be found"));
}

// A word's letter mask is one pixel larger than its size (truncated), grey,
// fetched once; a header the kit marks for reallocation leaves the image
// without pixels and warns. Its letter boxes are one per UTF-16 unit, also
// fetched once. With the kit off (the editor without the web camera) there
// is no mask and no box.
TEST_F(VesprinText, LetterMasksAndBoxesAreFetchedOnceAtTheirSizes)
{
    WordImpl* word = WordImpl::New(5, mrt::StringNew("tea"), Vector2{10.7f, 3.2f});
    fake->letterMasks[5] = std::vector<uint8_t>(11 * 4, 0);
    fake->letterMasks[5][3] = 200;
    fake->letterBoxes[5] = {RectangleData{0, 0, 3, 3}, RectangleData{3, 0, 6, 3}, RectangleData{6, 0, 9, 3}};
    ImageImpl* mask = WordImpl::GetLetterMask(word);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(ImageImpl::get_Width(mask), 11);
    EXPECT_EQ(ImageImpl::get_Height(mask), 4);
    EXPECT_EQ(ImageImpl::get_PixelFormat(mask), Image::PIXEL_FORMAT::GRAYSCALE);
    ASSERT_NE(ImageImpl::get_Pixels(mask), nullptr);
    ASSERT_EQ(mrt::ArrayLength(ImageImpl::get_Pixels(mask)), 44u);
    EXPECT_EQ(uint8_t(mrt::ArrayData(ImageImpl::get_Pixels(mask))[3]), 200);
    EXPECT_EQ(WordImpl::GetLetterMask(word), mask);
    mrt::Array* boxes = WordImpl::GetLetterBoundingBoxes(word);
    ASSERT_EQ(mrt::ArrayLength(boxes), 3u);
    EXPECT_EQ(reinterpret_cast<RectangleData*>(mrt::ArrayData(boxes))[2].leftTopX, 6.0f);
    EXPECT_EQ(WordImpl::GetLetterBoundingBoxes(word), boxes);
    EXPECT_EQ(fake->CountOf("WordGetLetterMask"), 1u);
    EXPECT_EQ(fake->CountOf("WordGetLetterBoundingBoxes"), 1u);

    // The kit wants another buffer: warned, no pixels, and so it stays.
    orvex::test::LogCapture log;
    WordImpl* other = WordImpl::New(6, mrt::StringNew("cup"), Vector2{10.7f, 3.2f});
    fake->letterMasks[6] = std::vector<uint8_t>(7, 0);
    ImageImpl* unfilled = WordImpl::GetLetterMask(other);
    ASSERT_NE(unfilled, nullptr);
    EXPECT_TRUE(log.Contains("image wasn't allocated correctly"));
    EXPECT_FALSE(ImageImpl::IsValid(unfilled));
    EXPECT_EQ(WordImpl::GetLetterMask(other), unfilled);
    EXPECT_EQ(fake->CountOf("WordGetLetterMask"), 2u);

    // An empty word has no boxes to fetch.
    EXPECT_EQ(mrt::ArrayLength(WordImpl::GetLetterBoundingBoxes(WordImpl::New(7, mrt::StringNew(""), Vector2{}))), 0u);
    EXPECT_EQ(fake->CountOf("WordGetLetterBoundingBoxes"), 1u);

    // The editor without the web camera: the kit is off.
    g_Editor = 1;
    WordImpl* off = WordImpl::New(8, mrt::StringNew("pot"), Vector2{4, 2});
    EXPECT_EQ(WordImpl::GetLetterMask(off), nullptr);
    EXPECT_EQ(mrt::ArrayLength(WordImpl::GetLetterBoundingBoxes(off)), 0u);
    g_Editor = 0;
}

// Bound, a template is scaled until its mesh's depth is the word's height:
// a mesh 2 deep and a word 0.5 high give 0.25; no mesh filter, a filter
// without a mesh or a flat mesh give the height itself.
TEST_F(VesprinText, ABoundTemplateIsScaledByItsMeshDepth)
{
    WordImpl* word = WordImpl::New(1, mrt::StringNew("tea"), Vector2{2, 0.5f});
    const auto scaleOf = [](WordAbstractBehaviour* behaviour) {
        return OrvexEngine::Transform::get_localScale(OrvexEngine::Component::get_transform(behaviour));
    };
    WordAbstractBehaviour* bare = PlaceWord("Bare");
    WordAbstractBehaviour::InitializeWord(bare, word);
    EXPECT_EQ(WordAbstractBehaviour::get_Word(bare), word);
    EXPECT_EQ(TrackableBehaviour::get_Trackable(bare), word);
    EXPECT_FLOAT_EQ(scaleOf(bare).x, 0.5f);

    const auto withMesh = [&](const char* name, float depth, bool mesh) {
        WordAbstractBehaviour* behaviour = PlaceWord(name);
        OrvexEngine::GameObject* object = OrvexEngine::Component::get_gameObject(behaviour);
        auto* filter = static_cast<OrvexEngine::MeshFilter*>(
            OrvexEngine::GameObject::AddComponentOfClass(object, script_tests::EngineClass("MeshFilter")));
        if (mesh)
        {
            OrvexEngine::Mesh* made = OrvexEngine::Mesh::New();
            mrt::Array* vertices = mrt::ArrayNew(&Vector3::kClassDef, 2);
            auto* v = reinterpret_cast<Vector3*>(mrt::ArrayData(vertices));
            v[0] = Vector3{-1, -0.2f, -depth / 2};
            v[1] = Vector3{1, 0.2f, depth / 2};
            OrvexEngine::Mesh::set_vertices(made, vertices);
            OrvexEngine::MeshFilter::set_sharedMesh(filter, made);
        }
        WordAbstractBehaviour::InitializeWord(behaviour, word);
        return scaleOf(behaviour).x;
    };
    EXPECT_FLOAT_EQ(withMesh("Deep", 2.0f, true), 0.25f);
    EXPECT_FLOAT_EQ(withMesh("Flat", 0.0f, true), 0.5f);
    EXPECT_FLOAT_EQ(withMesh("Empty", 0.0f, false), 0.5f);
    // Unbinding clears the word and the trackable.
    TrackableBehaviour::UnregisterTrackable(bare);
    EXPECT_EQ(WordAbstractBehaviour::get_Word(bare), nullptr);
    EXPECT_EQ(TrackableBehaviour::get_Trackable(bare), nullptr);
}

// With the kit off (the editor without the web camera) the kit manager's
// frame gives every enabled word behaviour a word of its own: its specific
// word or "AnyWord", 500 x 100, and reports it tracked.
TEST_F(VesprinText, WithTheKitOffWordBehavioursGetTheirOwnWord)
{
    WordAbstractBehaviour* any = PlaceWord("Any");
    WordAbstractBehaviour* tea = PlaceWord("Tea", "Tea");
    WordAbstractBehaviour* off = PlaceWord("Off", "cup");
    OrvexEngine::Behaviour::set_enabled(off, false);
    g_Editor = 1;
    EXPECT_TRUE(VRIXManagerImpl::Update(Manager(), OrvexEngine::ScreenOrientation::LandscapeLeft));
    g_Editor = 0;
    EXPECT_EQ(BoundTo(any), "AnyWord");
    EXPECT_EQ(BoundTo(tea), "Tea");
    EXPECT_EQ(BoundTo(off), "-");
    EXPECT_EQ(WordImpl::get_Size(WordAbstractBehaviour::get_Word(tea)).x, 500.0f);
    EXPECT_EQ(TrackableBehaviour::get_CurrentStatus(any), Status::TRACKED);
    EXPECT_NE(TrackableBehaviour::get_CurrentStatus(off), Status::TRACKED);
}
}
}
