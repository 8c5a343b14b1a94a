#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

namespace VRIX::TextDetection
{
VRIX_DEFINE_TYPE(TextTrackerImpl, "TextTrackerImpl")
VRIX_DEFINE_TYPE(TextTracker, "TextTracker")
VRIX_DEFINE_TYPE(TextTrackerBridge, "TextTrackerBridge")
VRIX_DEFINE_TYPE(WordResult, "WordResult")

// ---- the word list ----------------------------------------------------------------

int64_t WordList::find(const KitVector<KitWideString>& list, const KitWideString& word)
{
    for (uint64_t i = 0; i < list.size(); ++i)
    {
        if (list[i].equals(word))
            return static_cast<int64_t>(i);
    }
    return -1;
}

bool WordList::loadWordList(const StoragePath& path)
{
    m_LastPath = path;
    m_LoadedLists += answers.loadWordList ? 1 : 0;
    return answers.loadWordList;
}

int32_t WordList::addWordsFromFile(const StoragePath& path)
{
    m_LastPath = path;
    return answers.wordsFromFile;
}

bool WordList::addWord(const KitWideString& word)
{
    if (word.empty() || find(m_Words, word) >= 0)
        return false;
    return m_Words.pushBack(word);
}

bool WordList::removeWord(const KitWideString& word)
{
    const int64_t at = find(m_Words, word);
    if (at < 0)
        return false;
    m_Words.erase(static_cast<uint64_t>(at));
    return true;
}

bool WordList::containsWord(const KitWideString& word) const
{
    return find(m_Words, word) >= 0;
}

bool WordList::unloadAllLists()
{
    m_Words.reserve(0);
    m_LoadedLists = 0;
    return true;
}

bool WordList::setFilterMode(int32_t mode)
{
    if (mode < 0 || mode > 2)
        return false;
    m_FilterMode = mode;
    return true;
}

bool WordList::addWordToFilterList(const KitWideString& word)
{
    if (word.empty() || find(m_Filter, word) >= 0)
        return false;
    return m_Filter.pushBack(word);
}

bool WordList::removeWordFromFilterList(const KitWideString& word)
{
    const int64_t at = find(m_Filter, word);
    if (at < 0)
        return false;
    m_Filter.erase(static_cast<uint64_t>(at));
    return true;
}

bool WordList::clearFilterList()
{
    m_Filter.reserve(0);
    return true;
}

bool WordList::loadFilterList(const StoragePath& path)
{
    m_LastPath = path;
    return answers.loadFilterList;
}

const KitWideString* WordList::getFilterListWord(int32_t index) const
{
    return index >= 0 && index < getFilterListWordCount() ? &m_Filter[static_cast<uint64_t>(index)] : nullptr;
}

// ---- the tracker --------------------------------------------------------------------

TextTrackerImpl::StartAnswer TextTrackerImpl::startWithValue()
{
    m_Started = answers.start.ok;
    return answers.start;
}

namespace
{
bool ValidRegion(const TextRegion& r)
{
    return r.values[0] >= 0 && r.values[1] >= 0 && r.values[2] >= 0 && r.values[3] >= 0 && r.values[1] >= r.values[0] &&
           r.values[3] >= r.values[2];
}
}

bool TextTrackerImpl::setRegionOfInterest(const TextRegion& detection, const TextRegion& tracking, int32_t upDirection)
{
    if (!ValidRegion(detection) || !ValidRegion(tracking))
        return false;
    m_Detection = detection;
    m_Tracking = tracking;
    m_UpDirection = upDirection;
    return true;
}

void TextTrackerImpl::getRegionOfInterest(TextRegion& detection, TextRegion& tracking, int32_t& upDirection) const
{
    detection = m_Detection;
    tracking = m_Tracking;
    upDirection = m_UpDirection;
}

bool TextTrackerImpl::setRecognitionMode(int32_t mode)
{
    if (mode != 1 && mode != 2)
        return false;
    m_RecognitionMode = mode;
    return true;
}

Internal::TrackerFactory* MakeTextTrackerFactory()
{
    return new Internal::PairFactory<TextTrackerBridge, TextTrackerImpl>("TextTracker");
}

void WordResult::reset()
{
    wordId = -1;
    size = Vec2F{};
    text = KitWideString();
    letterMask.reset();
    letterBoxes.reserve(0);
    box = WordBox{};
    orientation = 0;
    pose = Matrix34F{};
    BaseAttribute::reset();
}
}
