#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

namespace VRIX::TextDetection
{
VRIX_DEFINE_TYPE(TextTrackerImpl, "TextTrackerImpl")
VRIX_DEFINE_TYPE(TextTracker, "TextTracker")
VRIX_DEFINE_TYPE(TextTrackerBridge, "TextTrackerBridge")
VRIX_DEFINE_TYPE(WordResult, "WordResult")
VRIX_DEFINE_TYPE(WordResultImpl, "WordResultImpl")

// ---- the word list ----------------------------------------------------------------

namespace
{
// Written once by the start-up on the application thread, before any
// tracker exists.
TextRecoNodeType g_TextRecoNodeType = nullptr;
}

void SetTextRecoNodeType(TextRecoNodeType type)
{
    g_TextRecoNodeType = type;
}

IWordList* WordListImpl::words(bool change) const
{
    return m_Node != nullptr && m_Loaded && (m_Stopped || !change) ? m_Node->wordListInterface() : nullptr;
}

IWordFilter* WordListImpl::filter(bool change) const
{
    return m_Node != nullptr && m_Loaded && (m_Stopped || !change) ? m_Node->wordFilterInterface() : nullptr;
}

bool WordListImpl::unloadAllLists()
{
    IWordList* list = words(true);
    if (list == nullptr)
        return false;
    list->unloadAll();
    m_Loaded = false;
    return true;
}

bool WordListImpl::loadWordList(const StoragePath& path)
{
    IWordList* list = m_Node != nullptr && m_Stopped ? m_Node->wordListInterface() : nullptr;
    if (list == nullptr)
        return false;
    // A refused load leaves a loaded list loaded (the engine still holds
    // it; clearing the flag would leave it impossible to unload).
    const bool loaded = list->loadPackage(path);
    m_Loaded = loaded || m_Loaded;
    return loaded;
}

int32_t WordListImpl::addWordsFromFile(const StoragePath& path)
{
    IWordList* list = words(true);
    return list != nullptr ? list->addWordsFromFile(path) : 0;
}

bool WordListImpl::addWord(const KitWideString& word)
{
    // The engine's single add checks the length, the room and a known word
    // with their messages.
    IWordList* list = words(true);
    return list != nullptr && list->addWord(word);
}

bool WordListImpl::removeWord(const KitWideString& word)
{
    IWordList* list = words(true);
    return list != nullptr && list->removeWord(word);
}

bool WordListImpl::containsWord(const KitWideString& word)
{
    IWordList* list = words(false);
    return list != nullptr && list->containsWord(word);
}

int32_t WordListImpl::getWordCount()
{
    IWordList* list = words(false);
    return list != nullptr ? list->getWordCount() : -1;
}

bool WordListImpl::setFilterMode(int32_t mode)
{
    IWordFilter* list = filter(true);
    return list != nullptr && mode >= 0 && mode <= 2 && list->setMode(mode) != 0;
}

int32_t WordListImpl::getFilterMode()
{
    IWordFilter* list = filter(false);
    if (list == nullptr)
        return -1;
    const int32_t mode = list->getMode();
    return mode >= 0 && mode <= 2 ? mode : 0;
}

bool WordListImpl::addWordToFilterList(const KitWideString& word)
{
    IWordFilter* list = filter(true);
    return list != nullptr && list->add(word);
}

bool WordListImpl::removeWordFromFilterList(const KitWideString& word)
{
    IWordFilter* list = filter(true);
    return list != nullptr && list->remove(word);
}

bool WordListImpl::clearFilterList()
{
    IWordFilter* list = filter(true);
    return list != nullptr && list->clear() != 0;
}

bool WordListImpl::loadFilterList(const StoragePath& path)
{
    IWordFilter* list = filter(true);
    return list != nullptr && list->loadFile(path) != 0;
}

int32_t WordListImpl::getFilterListWordCount()
{
    IWordFilter* list = filter(false);
    return list != nullptr ? list->count() : -1;
}

const KitWideString* WordListImpl::getFilterListWord(int32_t index)
{
    IWordFilter* list = filter(false);
    return list != nullptr ? list->wordAt(index) : nullptr;
}

void WordListImpl::setStopped(bool stopped)
{
    m_Stopped = stopped;
}

// ---- the tracker --------------------------------------------------------------------

TextTrackerImpl::TextTrackerImpl() : m_Node(g_TextRecoNodeType != nullptr ? g_TextRecoNodeType() : nullptr)
{
    m_WordList.setNode(m_Node);
}

TextTrackerImpl::~TextTrackerImpl()
{
    m_WordList.setNode(nullptr);
    delete m_Node;
}

TextTrackerImpl::StartAnswer TextTrackerImpl::startWithValue()
{
    m_Started = answers.start.ok;
    m_WordList.setStopped(!m_Started);
    return answers.start;
}

bool TextTrackerImpl::reclaimResult(Internal::Result* result)
{
    WordResultImpl* word = TypeCast<WordResultImpl>(result);
    return word != nullptr && m_ResultPool.release(word);
}

void TextTrackerImpl::stop()
{
    m_Started = false;
    m_WordList.setStopped(true);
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
    id = -1;
    size = Vec2F{};
    text = KitWideString();
    letterMask.reset();
    letterBoxes.reserve(0);
    box = WordBox{};
    status = 0;
    pose = Matrix34F{};
    BaseAttribute::reset();
}

void WordResultImpl::rebuildNarrowText()
{
    KitString bytes;
    for (uint64_t i = 0; i < text.length(); ++i)
    {
        const char16_t unit = text.units()[i];
        if (unit >= 256)
        {
            narrowText = KitString();
            return;
        }
        const char c = static_cast<char>(unit);
        bytes.append(&c, 1);
    }
    narrowText = bytes;
}

// ---- the result pool --------------------------------------------------------------

SmartPtr<WordResultImpl> WordResultPool::acquire()
{
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        if (!m_Free.empty())
        {
            SmartPtr<WordResultImpl> result = m_Free.back();
            m_Free.truncate(m_Free.size() - 1);
            return result;
        }
    }
    return SmartPtr<WordResultImpl>(new WordResultImpl());
}

bool WordResultPool::release(WordResultImpl* result)
{
    if (result == nullptr)
        return false;
    result->id = -1;
    result->text = KitWideString();
    result->narrowText = KitString();
    result->box = WordBox{};
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Free.pushBack(SmartPtr<WordResultImpl>(result));
}

void WordResultPool::destroyAll()
{
    KitVector<SmartPtr<WordResultImpl>> free;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        free.swap(m_Free);
    }
    // The references go here, outside the lock.
}

int32_t WordResultPool::freeCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return static_cast<int32_t>(m_Free.size());
}
}
