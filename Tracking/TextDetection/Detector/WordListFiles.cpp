// Word-list files, the filter list and the engine's run-time words.
#include "Tracking/TextDetection/Detector/WordListFiles.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/TextClassification/CompoundDictionary.h"
#include "Tracking/TextClassification/WordRecognizer.h"
#include "Tracking/Geometry/Graph/MotionModelConstantVelocity.h"
#include "Tracking/ImageTargets/DetectorNode.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "Tracking/TextDetection/Detector/TextEngine.h"
#include "Tracking/TextDetection/Detector/TextRecoNode.h"

namespace VRIX
{
namespace
{
constexpr uint64_t kMaxLineBytes = 180;
constexpr uint64_t kMinWordUnits = 2;
constexpr uint64_t kMaxWordUnits = 45;

// kEnd doubles as the state in which reading goes on; any other value ends the loops. kStopped
// means that the callback asked to stop, and the callers find out why from their own flag.
enum class FileRead
{
    kEnd,
    kOpenFailed,
    kBadHeader,
    kLineTooLong,
    kStopped,
};

// Each non-empty line ended by a line feed, after the "UTF-8\n\n" header;
// a last line without a line feed is dropped. onLine returns false to stop.
template<class OnLine>
FileRead ReadWordFileLines(const StoragePath& path, OnLine onLine)
{
    KitInputFile* file = StorageManager::instance().openFile(path, 0);
    if (file == nullptr)
        return FileRead::kOpenFailed;
    static const char kHeader[] = "UTF-8\n\n";
    uint8_t header[7];
    FileRead result = FileRead::kEnd;
    // The comparison covers the 7 bytes of the buffer, not sizeof kHeader, which would include the
    // string's terminating zero.
    if (file->read(header, sizeof header) != sizeof header || std::memcmp(header, kHeader, sizeof header) != 0)
        result = FileRead::kBadHeader;
    uint8_t line[kMaxLineBytes];
    uint64_t used = 0;
    uint8_t chunk[4096];
    // The line buffer and its count live outside this loop, so a line split between two chunks is
    // joined.
    while (result == FileRead::kEnd)
    {
        const uint64_t got = file->read(chunk, sizeof chunk);
        if (got == 0 || got > sizeof chunk)
            break;
        for (uint64_t i = 0; i < got && result == FileRead::kEnd; ++i)
        {
            // The line feed is tested before the length, so a line of exactly 180 bytes is
            // accepted and a 181st byte ends the reading.
            if (chunk[i] == '\n')
            {
                // The callback gets bytes without a terminating zero, and the buffer is reused for
                // the next line, so it must copy what it keeps.
                if (used > 0 && !onLine(line, used))
                    result = FileRead::kStopped;
                used = 0;
            }
            else if (used == kMaxLineBytes)
                result = FileRead::kLineTooLong;
            else
                line[used++] = chunk[i];
        }
    }
    // Every path after a successful open comes through here, a bad header included, so the file is
    // closed and destroyed once.
    file->close();
    KitInputFile::destroy(file);
    return result;
}

// Digits, accented letters and other punctuation are refused. The space is allowed, so an entry
// may hold several words.
bool AllowedUnit(char16_t u)
{
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == u' ' || u == u'\'' || u == u'-';
}

// Counts UTF-16 units, not bytes: 2 and 45 both pass.
bool ValidLength(const KitWideString& word)
{
    return word.length() >= kMinWordUnits && word.length() <= kMaxWordUnits;
}

// loadFile stores words in this form and passes looks them up in it, so "Cat" in a filter file
// matches a recognised "CAT".
KitWideString Lowered(const KitWideString& word)
{
    KitWideString lower(word);
    lower.toLowerAscii();
    return lower;
}
}

namespace
{
uint32_t ProcessSeed()
{
    std::random_device device;
    return device();
}
}

// The seed is drawn anew for each list built this way; the other constructor takes a given seed.
WordFilterList::WordFilterList() : WordFilterList(ProcessSeed()) {}

WordFilterList::WordFilterList(uint32_t seed) : m_Words(0, true, seed) {}

// Accepts any value; passes lets every word through in a mode it does not know.
int32_t WordFilterList::setMode(int32_t mode)
{
    m_Mode = mode;
    return 1;
}

const KitWideString* WordFilterList::wordAt(int32_t index) const
{
    // A negative index has to be caught before the conversion, which would turn it into a huge
    // unsigned one.
    return index < 0 ? nullptr : m_Words.wordAt(static_cast<uint64_t>(index));
}

bool WordFilterList::insert(const KitWideString& word)
{
    // The count follows the set: a word the set does not take leaves it unchanged. Code that
    // changes m_Words must keep m_Count in step, since the limit checks rely on it.
    if (!m_Words.insert(word))
        return false;
    ++m_Count;
    return true;
}

bool WordFilterList::add(const KitWideString& word)
{
    // Only this path refuses a word at the limit beforehand. loadFile calls insert directly, so
    // that it can go one past the limit and notice that the file is too large.
    if (m_Count >= kMaxWords)
    {
        KitLogger::instance().errorf("Too many words, cannot have more than %d words in the filter list", kMaxWords);
        return false;
    }
    return insert(word);
}

bool WordFilterList::remove(const KitWideString& word)
{
    if (m_Words.remove(word) == 0)
        return false;
    --m_Count;
    return true;
}

bool WordFilterList::contains(const KitWideString& word) const
{
    // The word is looked up as given; a caller that wants case ignored lowers it first, as passes
    // does.
    return m_Words.find(word) != nullptr;
}

int32_t WordFilterList::clear()
{
    m_Words.clear();
    m_Count = 0;
    return 1;
}

// Adds to the words already in the list. Going past the limit empties the whole list, earlier
// words included, while a line that is too long returns 0 and leaves the words inserted before it.
int32_t WordFilterList::loadFile(const StoragePath& path)
{
    bool full = false;
    const FileRead read = ReadWordFileLines(path, [&](const uint8_t* bytes, uint64_t n) {
        KitWideString word;
        // Returning true here skips the line without a message and goes on with the next one.
        if (!DecodeUtf8Line(bytes, n, word) || !ValidLength(word))
            return true;
        insert(Lowered(word));
        // The first insert past the limit ends the file.
        full = m_Count > kMaxWords;
        return !full;
    });
    // kEnd and kStopped both reach the default; the flag tested after the switch tells a full list
    // from a normal end.
    switch (read)
    {
    case FileRead::kOpenFailed:
        KitLogger::instance().errorf("Error reading filter list from file: failed to open file %s", path.path().c_str());
        return 0;
    case FileRead::kBadHeader:
        KitLogger::instance().error("Error reading filter list from file: file encoding specifier is not UTF-8[LF][LF]");
        return 0;
    case FileRead::kLineTooLong:
        KitLogger::instance().error("Error reading filter list from file: word data length exceeds maximum allowed");
        return 0;
    default:
        break;
    }
    if (full)
    {
        KitLogger::instance().errorf("Too many words, cannot have more than %d words in the filter list", kMaxWords);
        clear();
        return 0;
    }
    return 1;
}

bool WordFilterList::passes(const KitWideString& word) const
{
    if (m_Mode == kWordFilterNone)
        return true;
    const bool listed = contains(Lowered(word));
    // With "exit" listed, "Exit" fails under the black list and passes under the white list. An
    // empty white list therefore passes nothing.
    return m_Mode == kWordFilterBlackList ? !listed : m_Mode == kWordFilterWhiteList ? listed : true;
}

int32_t EngineWordLists::wordCount()
{
    const WordRecognizer* words = TextEngine::wordRecognizer();
    const CompoundDictionary* phrases = TextEngine::compoundDictionary();
    // A missing part of the engine counts as 0, so without an engine the sum is 0 rather than an
    // error.
    return static_cast<int32_t>((words != nullptr ? words->wordCount() : 0) +
                                (phrases != nullptr ? phrases->userPhraseCount() : 0));
}

bool EngineWordLists::containsWord(const KitWideString& word)
{
    const WordRecognizer* words = TextEngine::wordRecognizer();
    const CompoundDictionary* phrases = TextEngine::compoundDictionary();
    // Looks at both loaded and user entries, for single words and for phrases. The case is not
    // changed here, so addWordsFromFile lowers its words before asking.
    return (words != nullptr && (words->containsLoadedWord(word) || words->containsUserWord(word))) ||
           (phrases != nullptr && (phrases->containsLoadedPhrase(word) || phrases->containsUserPhrase(word)));
}

bool EngineWordLists::addBatch(const KitVector<KitWideString>& batch)
{
    WordRecognizer* words = TextEngine::wordRecognizer();
    CompoundDictionary* phrases = TextEngine::compoundDictionary();
    if (words == nullptr || phrases == nullptr)
        return false;
    // A copy, because refused words are taken out of it while the caller's batch stays as it was.
    KitVector<KitWideString> list(batch);
    for (uint64_t i = 0; i < list.size();)
    {
        bool allowed = true;
        for (uint64_t k = 0; k < list[i].length() && allowed; ++k)
            allowed = AllowedUnit(list[i].units()[k]);
        if (allowed)
        {
            ++i;
            continue;
        }
        KitLogger::instance().info("Invalid word - contains non allowed characters");
        // The only word left is not allowed, so nothing remains to add and the whole call fails.
        // An empty batch never gets here and goes on to both adders.
        if (list.size() < 2)
            return false;
        // The last word takes its place and is checked next.
        list[i] = list.back();
        // The index stays where it is, so the moved word is checked too. From "a1", "cat", "dog"
        // the first is refused and the list becomes "dog", "cat"; the order is not kept.
        list.resize(list.size() - 1);
    }
    // Both parts get the same list, and the phrases are added only after the recognizer has
    // accepted the words.
    return words->addWords(list) && phrases->addPhrases(list);
}

bool EngineWordLists::addWord(const KitWideString& word)
{
    if (!ValidLength(word))
    {
        KitLogger::instance().error("Error adding word, word length is not valid");
        return false;
    }
    if (wordCount() >= kMaxWords)
    {
        KitLogger::instance().errorf("Error adding additional words: number of words exceeds maximum allowed (%d)",
                                     kMaxWords);
        return false;
    }
    // A word the engine already has gives false without a message, unlike the two refusals above.
    if (containsWord(word))
        return false;
    KitVector<KitWideString> one;
    one.pushBack(word);
    return addBatch(one);
}

bool EngineWordLists::removeWord(const KitWideString& word)
{
    WordRecognizer* words = TextEngine::wordRecognizer();
    CompoundDictionary* phrases = TextEngine::compoundDictionary();
    if (words == nullptr || phrases == nullptr)
        return false;
    KitVector<KitWideString> one;
    one.pushBack(word);
    // The phrase dictionary is asked only when the recognizer reports success, so true means that
    // both did.
    return words->removeWords(one) && phrases->removePhrases(one);
}

int32_t EngineWordLists::addWordsFromFile(const StoragePath& path)
{
    // Taken once before reading, which is enough because nothing reaches the engine until the
    // whole file has been collected.
    const int64_t room = static_cast<int64_t>(kMaxWords) - wordCount();
    KitVector<KitWideString> collected;
    bool overflow = false;
    const FileRead read = ReadWordFileLines(path, [&](const uint8_t* bytes, uint64_t n) {
        KitWideString word;
        if (!DecodeUtf8Line(bytes, n, word))
            return true;
        if (!ValidLength(word))
        {
            KitLogger::instance().error("Error adding additional word from file: word length is not valid");
            return true;
        }
        word = Lowered(word);
        // Compared after lowering, in the form that would be stored. Only the engine's words are
        // checked, so a word repeated within the file is collected twice and uses up room twice.
        if (containsWord(word))
            return true;
        collected.pushBack(word);
        // A file larger than the room is refused as soon as that is known.
        overflow = static_cast<int64_t>(collected.size()) > room;
        return !overflow;
    });
    // Each failure returns before addBatch, so a file that cannot be read to its end adds none of
    // its words. With room for 3, a file with 4 new words adds nothing.
    switch (read)
    {
    case FileRead::kOpenFailed:
        KitLogger::instance().errorf("Error reading custom word list from file: failed to open file %s",
                                     path.path().c_str());
        return 0;
    case FileRead::kBadHeader:
        KitLogger::instance().error(
            "Error reading additional word list from file: file encoding specifier is not UTF-8[LF][LF]");
        return 0;
    case FileRead::kLineTooLong:
        KitLogger::instance().error("Error reading custom word list from file: word data length exceeds maximum allowed");
        if (static_cast<int64_t>(collected.size()) > room)
            KitLogger::instance().errorf(
                "Error reading additional words from file: number of words exceeds maximum allowed (%d)", kMaxWords);
        return 0;
    default:
        break;
    }
    if (overflow)
    {
        KitLogger::instance().errorf("Error reading additional words from file: number of words exceeds maximum allowed (%d)",
                                     kMaxWords);
        return 0;
    }
    // Success returns the engine's total after the addition, not the number of words this file
    // brought.
    return addBatch(collected) ? wordCount() : 0;
}

bool EngineWordLists::unloadAll(WordFilterList& filter)
{
    // The filter does not depend on the engine, so it is emptied even when there is none.
    filter.clear();
    WordRecognizer* words = TextEngine::wordRecognizer();
    CompoundDictionary* phrases = TextEngine::compoundDictionary();
    const bool reset = words != nullptr && phrases != nullptr && words->resetWords() && phrases->reset();
    // unloadStages stands first so that it runs even when the reset failed. The reset comes before
    // it because it works through the pointers fetched above.
    return TextEngine::unloadStages() && reset;
}

TextWordListNode::TextWordListNode()
{
    // The engine is shared through static functions, so the node makes one only if none exists and
    // remembers whether it did.
    if (!TextEngine::exists())
        m_EngineCreated = TextEngine::create();
}

TextWordListNode::~TextWordListNode()
{
    // An engine that was there before this node is left alone, since others may still be using it.
    if (m_EngineCreated)
        TextEngine::destroy();
}

bool TextWordListNode::loadPackage(const StoragePath& path)
{
    // The qualifier selects the namespace's function; without it the member would call itself
    // without end.
    return VRIX::loadPackage(path);
}

namespace
{
TextDetection::TextRecoNodeRef* MakeTextWordListNode()
{
    return new TextWordListNode();
}

// Indices 0 to 2 each give a node type's factory, and any other index gives null.
NodeFactory* TextTrackerNodeType(int32_t index)
{
    switch (index)
    {
    case 0:
        return MakeTextRecoNodeFactory();
    case 1:
        return MakeNaturalFeatureNodeFactory(1);
    case 2:
        return new TypedNodeFactory<MotionModelConstantVelocity>("MotionModelConstantVelocity");
    default:
        return nullptr;
    }
}

bool SetMaxTrackedTargets(INode* tracker, int32_t count)
{
    // The setting is reached through an interface lookup on the node, so a null tracker or a node
    // without that interface gives false.
    auto* face = tracker != nullptr ? tracker->node()->findInterface<IDuridazAZO5>() : nullptr;
    return face != nullptr && face->setMaxTrackedTargets(count);
}

// Lives as long as the program, so the address handed over below stays valid however long it is
// kept.
const TextDetection::TextTrackerGraphOperations kGraphOperations = {&TextTrackerNodeType, &SetMaxTrackedTargets};
}

// Hands over only function pointers; no node, factory or engine is made until one of them is
// called.
void InstallTextDetectionHooks()
{
    TextDetection::SetTextRecoNodeType(&MakeTextWordListNode);
    TextDetection::SetTextTrackerGraphOperations(&kGraphOperations);
}
}
