#pragma once
// Stage 3 of the text engine: the phrases the application listed as one
// entry ("new york"), in an automaton of their own, and the merging of a
// line's recognised words into those phrases. Runs on the text-recognition
// thread; its phrase list changes only while the tracker is stopped.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitWideString.h"
#include "Tracking/TextClassification/RecognitionStage.h"
#include "Tracking/TextDetection/Engine/TextLine.h"

namespace VRIX
{
class CustomWordLexicon;

class CompoundDictionary : public RecognitionStage
{
public:
    CompoundDictionary();
    ~CompoundDictionary() override;
    CompoundDictionary(const CompoundDictionary&) = delete;
    CompoundDictionary& operator=(const CompoundDictionary&) = delete;

    // A "compound" model into the automaton (the name is not used).
    bool load(const void* data, uint64_t size, const char* name) override;
    // The automaton's arrays and search state released (it stays); true.
    bool unload() override;

    // Neighbouring words whose joined text is a phrase become one word;
    // then words known only as phrase parts go.
    void mergePhrases(KitVector<WordRecord>& words) const;
    void mergeRuns(KitVector<WordRecord>& words) const;
    static KitWideString joinTexts(const KitVector<KitWideString>& texts, uint64_t first, uint64_t last);
    // The span's label images side by side in one (labels renumbered along
    // the span), points shifted to it, the quad from the span's ends.
    static void mergeGlyphs(KitVector<WordRecord>& words, uint64_t first, uint64_t last);
    // The text, the box's union and the flags into the last record; the
    // others removed.
    static void mergeRecords(KitVector<WordRecord>& words, uint64_t first, uint64_t last);
    static void dropPartsOnly(KitVector<WordRecord>& words);

    // The word lists' phrases (texts holding a blank; already lower case).
    bool addPhrases(const KitVector<KitWideString>& texts);
    bool removePhrases(const KitVector<KitWideString>& texts);
    bool containsUserPhrase(const KitWideString& text) const;
    bool containsLoadedPhrase(const KitWideString& text) const;
    bool reset();
    uint64_t userPhraseCount() const;

    CustomWordLexicon* automaton = nullptr;
};
}
