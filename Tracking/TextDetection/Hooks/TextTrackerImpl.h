#pragma once
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitWideString.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"

// The text tracker as the public API reaches it: its word list, the
// implementation, the bridge registered as "TextTracker" and the per-frame
// word result attribute. Least forms with settable answers (accepting by
// default); text detection grows them in place.
namespace VRIX::TextDetection
{
// The words the tracker recognises and the filter list.
class WordList
{
public:
    struct Answers
    {
        bool loadWordList = true;
        int32_t wordsFromFile = 0;
        bool loadFilterList = true;
    };

    // The path is recorded; the answer is the test's.
    bool loadWordList(const StoragePath& path);
    // The number of words the file added.
    int32_t addWordsFromFile(const StoragePath& path);
    bool addWord(const KitWideString& word);
    bool removeWord(const KitWideString& word);
    bool containsWord(const KitWideString& word) const;
    bool unloadAllLists();
    int32_t wordCount() const { return static_cast<int32_t>(m_Words.size()); }

    // 0 none, 1 black list, 2 white list; others refused.
    int32_t getFilterMode() const { return m_FilterMode; }
    bool setFilterMode(int32_t mode);
    bool addWordToFilterList(const KitWideString& word);
    bool removeWordFromFilterList(const KitWideString& word);
    bool clearFilterList();
    bool loadFilterList(const StoragePath& path);
    int32_t getFilterListWordCount() const { return static_cast<int32_t>(m_Filter.size()); }
    // Null outside 0..count-1.
    const KitWideString* getFilterListWord(int32_t index) const;

    // The last path a load was asked for, and how many lists loaded.
    const StoragePath& lastPath() const { return m_LastPath; }
    int32_t loadedLists() const { return m_LoadedLists; }

    Answers answers;

private:
    static int64_t find(const KitVector<KitWideString>& list, const KitWideString& word);

    KitVector<KitWideString> m_Words;
    KitVector<KitWideString> m_Filter;
    int32_t m_FilterMode = 0;
    StoragePath m_LastPath;
    int32_t m_LoadedLists = 0;
};

// A region of interest: left x, right x, top y, bottom y.
struct TextRegion
{
    int32_t values[4];
};

class TextTrackerImpl : public Internal::TrackerImpl
{
    VRIX_TYPE(TextTrackerImpl, Internal::TrackerImpl)

public:
    struct StartAnswer
    {
        bool ok;
        int32_t value;
    };
    struct Answers
    {
        StartAnswer start{true, 0};
    };

    bool start() override { return startWithValue().ok; }
    StartAnswer startWithValue();
    void stop() override { m_Started = false; }
    bool isStarted() const { return m_Started; }
    // False when a corner is negative or a region is inverted.
    bool setRegionOfInterest(const TextRegion& detection, const TextRegion& tracking, int32_t upDirection);
    void getRegionOfInterest(TextRegion& detection, TextRegion& tracking, int32_t& upDirection) const;
    // 1 or 2; others refused.
    bool setRecognitionMode(int32_t mode);
    int32_t getRecognitionMode() const { return m_RecognitionMode; }
    WordList& wordList() { return m_WordList; }

    Answers answers;

private:
    WordList m_WordList;
    TextRegion m_Detection{{0, 0, 0, 0}};
    TextRegion m_Tracking{{0, 0, 0, 0}};
    int32_t m_UpDirection = 0;
    int32_t m_RecognitionMode = 1;
    bool m_Started = false;
};

class TextTracker : public Internal::Tracker
{
    VRIX_TYPE(TextTracker, Internal::Tracker)

public:
    using Tracker::Tracker;
};

class TextTrackerBridge : public TextTracker
{
    VRIX_TYPE(TextTrackerBridge, TextTracker)

public:
    explicit TextTrackerBridge(TextTrackerImpl* impl) : TextTracker(impl) {}
    TextTrackerImpl* tracker() const { return static_cast<TextTrackerImpl*>(m_Impl); }
};

// "TextTracker".
Internal::TrackerFactory* MakeTextTrackerFactory();

// A word's oriented box: centre, half extents, rotation.
struct WordBox
{
    Vec2F centre;
    Vec2F halfExtents;
    float rotation;
};

// One recognised word.
class WordResult : public Internal::Result
{
    VRIX_TYPE(WordResult, Internal::Result)

public:
    WordResult(AttributePool* pool = nullptr, int32_t pooled = 0) : Internal::Result(pool, pooled) {}
    void reset() override;

    int32_t wordId = -1;
    Vec2F size{};
    KitWideString text;
    SmartPtr<SharedImage> letterMask;
    // Four floats each, in the tracker's order (left x, right x, bottom y,
    // top y as the public side reads them).
    KitVector<Vec4F> letterBoxes;
    WordBox box{};
    int32_t orientation = 0;  // 2 sets the public flag, 1 clears it
    Matrix34F pose{};
};
}
