#pragma once
// The text engine's word lists as the text tracker edits them: the run-time
// words and phrases added to the word recogniser and the compound
// dictionary (one by one, or read from a word-list file), and the filter
// list of words that are blocked or alone let through. Word-list files are
// UTF-8 text beginning with "UTF-8\n\n", one word a line. Everything here
// runs on the application thread while the tracker is stopped (the filter
// list is read by the recognition worker only while it runs).
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitWideString.h"
#include "Tracking/TextClassification/WordSet.h"
#include "Tracking/TextDetection/Engine/Utf8Lines.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

namespace VRIX
{
class StoragePath;

enum WordFilterMode : int32_t
{
    kWordFilterNone = 0,
    kWordFilterBlackList = 1,
    kWordFilterWhiteList = 2,
};

// The filter list: a set of at most 10,000 words in 1,009 ordered buckets.
// The bucket mixes the word's hash with a per-process seed (the words are
// the user's); only wordAt's order depends on it.
class WordFilterList
{
public:
    static constexpr int32_t kBuckets = 1009;
    static constexpr int32_t kMaxWords = 10000;

    WordFilterList();
    // With a given seed (tests).
    explicit WordFilterList(uint32_t seed);
    int32_t mode() const { return m_Mode; }
    // Any value is stored; 1.
    int32_t setMode(int32_t mode);
    int32_t count() const { return m_Count; }
    // Bucket order; null outside 0..count-1.
    const KitWideString* wordAt(int32_t index) const;
    // False when present; refused with "Too many words, cannot have more
    // than %d words in the filter list" when full.
    bool add(const KitWideString& word);
    bool remove(const KitWideString& word);
    bool contains(const KitWideString& word) const;
    int32_t clear();
    // Adds a word-list file's words; 1 at the file's end, 0 on a refusal.
    int32_t loadFile(const StoragePath& path);
    // Whether a recognised word passes the mode.
    bool passes(const KitWideString& word) const;

private:
    // Inserts without the limit's message; false when present.
    bool insert(const KitWideString& word);

    WordSet m_Words;
    int32_t m_Count = 0;
    int32_t m_Mode = kWordFilterNone;
};

// The run-time words of the engine's word recogniser and compound
// dictionary (the engine must exist and hold a database).
namespace EngineWordLists
{
constexpr int32_t kMaxWords = 10000;
// The run-time words and phrases.
int32_t wordCount();
bool containsWord(const KitWideString& word);
// Words of 2-45 units of letters, blanks, apostrophes and hyphens; a word
// with other units is logged and dropped, and a batch whose last two
// words hold one fails whole.
bool addBatch(const KitVector<KitWideString>& words);
bool addWord(const KitWideString& word);
bool removeWord(const KitWideString& word);
// The new word count, 0 on a refusal (nothing added). Reading stops with
// the limit's error as soon as the words collected pass the room.
int32_t addWordsFromFile(const StoragePath& path);
// The filter emptied, the run-time words removed, the stages unloaded.
bool unloadAll(WordFilterList& filter);
}

// The text node's word-list side until the node itself is built: its
// IWordList on the process-wide engine and its IWordFilter on a filter list
// of its own. Makes the engine when none exists and destroys the engine it
// made.
class TextWordListNode : public TextDetection::TextRecoNodeRef,
                         public TextDetection::IWordList,
                         public TextDetection::IWordFilter
{
public:
    TextWordListNode();
    ~TextWordListNode() override;
    TextWordListNode(const TextWordListNode&) = delete;
    TextWordListNode& operator=(const TextWordListNode&) = delete;

    TextDetection::IWordList* wordListInterface() override { return this; }
    TextDetection::IWordFilter* wordFilterInterface() override { return this; }

    bool loadPackage(const StoragePath& path) override;
    int32_t addWordsFromFile(const StoragePath& path) override { return EngineWordLists::addWordsFromFile(path); }
    int32_t getWordCount() override { return EngineWordLists::wordCount(); }
    bool addWord(const KitWideString& word) override { return EngineWordLists::addWord(word); }
    bool removeWord(const KitWideString& word) override { return EngineWordLists::removeWord(word); }
    bool containsWord(const KitWideString& word) override { return EngineWordLists::containsWord(word); }
    bool unloadAll() override { return EngineWordLists::unloadAll(m_Filter); }

    int32_t getMode() override { return m_Filter.mode(); }
    int32_t setMode(int32_t mode) override { return m_Filter.setMode(mode); }
    int32_t count() override { return m_Filter.count(); }
    const KitWideString* wordAt(int32_t index) override { return m_Filter.wordAt(index); }
    bool add(const KitWideString& word) override { return m_Filter.add(word); }
    bool remove(const KitWideString& word) override { return m_Filter.remove(word); }
    bool contains(const KitWideString& word) override { return m_Filter.contains(word); }
    int32_t clear() override { return m_Filter.clear(); }
    int32_t loadFile(const StoragePath& path) override { return m_Filter.loadFile(path); }

    const WordFilterList& filterList() const { return m_Filter; }

private:
    WordFilterList m_Filter;
    bool m_EngineCreated = false;
};

// Installs the text node's class for the text tracker (the kit's start-up).
void InstallTextDetectionHooks();
}
