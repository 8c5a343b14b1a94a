#pragma once
// Stage 2 of the text engine: the words of a text line read from its
// segmentation lattice against the word dictionary. The lexicon decoder's
// tokens travel from the line's start cut along the cells, sweep by sweep;
// the cheapest token that completes a dictionary word at the line's end is
// the best word. In mode 1 the search steps over punctuation-like cells so
// that words with quotes, brackets or stops around them are found; in mode
// 2 a line the dictionary cannot read well is read freely from its best
// paths. Runs on the text-recognition thread (the lattice and the decoder's
// search state are unguarded, as for the line recogniser).
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitWideString.h"
#include "Tracking/TextClassification/CaseRules.h"
#include "Tracking/TextClassification/RecognitionStage.h"
#include "Tracking/TextDetection/Engine/ByteImage.h"
#include "Tracking/TextDetection/Engine/SegmentLattice.h"
#include "Tracking/TextDetection/Engine/TextLine.h"

namespace VRIX
{
class CustomWordLexicon;
class LineRecognizerBase;

// One reading of a line: its characters with their cells' extents per
// row, the dictionary category, and where it came from.
class WordReading
{
public:
    enum Origin : int32_t
    {
        kDictionary = 1,
        kFree = 2,
    };
    struct Entry
    {
        uint16_t code = 0;
        IntProfile left, right;
    };

    KitWideString text() const;
    int32_t category() const { return m_Category; }
    void setCategory(int32_t category) { m_Category = category; }
    void append(const Entry& entry) { m_Entries.pushBack(entry); }
    const Entry& entry(uint64_t i) const { return m_Entries[i]; }
    uint64_t size() const { return m_Entries.size(); }
    int32_t origin() const { return m_Origin; }
    void setOrigin(int32_t origin) { m_Origin = origin; }

private:
    int32_t m_Category = 0;
    KitVector<Entry> m_Entries;
    int32_t m_Origin = kDictionary;
};

class WordRecognizer : public RecognitionStage
{
public:
    static WordRecognizer* create();
    ~WordRecognizer() override;
    WordRecognizer(const WordRecognizer&) = delete;
    WordRecognizer& operator=(const WordRecognizer&) = delete;

    // A "WordDecoder" model into the automaton (made by the first load);
    // false, and no automaton, when it is refused.
    bool load(const void* data, uint64_t size, const char* name) override;
    // The load, then options A and B and the decoder's gap bonus set to 1.
    bool loadWithOptions(const void* data, uint64_t size, const char* name);
    // The automaton and the character-class table released; true.
    bool unload() override;

    // The dictionary search from the start node; the best word in
    // bestScore, bestEnd, bestText, bestPath, categories and breaks when
    // one was found (bestScore unchanged otherwise). True.
    bool search(CutNode* startNode);
    // The same, stepping over punctuation-like cells at the start, after a
    // '-' and at the end.
    bool searchWithSkips(CutNode* startNode);
    void expandCell(SegmentCell& from, SegmentCell& cell, bool keepExisting);
    void skipCell(SegmentCell& from, SegmentCell& skipped, KitVector<SegmentCell*>& kept,
                  KitVector<SegmentCell*>& touched);
    void finishWord(SegmentCell& from, SegmentCell& last, float extraCost);
    // The path's cells as a word candidate (nothing for an empty path).
    static void collectWord(const KitVector<SegmentCell*>& path, WordCandidate& word);

    // The words of a line from the lattice the line recogniser built for
    // it: the dictionary reading when it is good enough, else (mode 2) the
    // free reading of the best path. The accepted reading's cost, 0 for a
    // lattice without anchors, 1e10 when a free reading found no path.
    float readWords(const TextLine& line, const LineRecognizerBase& lines, KitVector<WordRecord>& out);
    // The gap range of every cell reachable from node within depthLimit
    // cells (each cell once).
    void gapRange(int32_t depth, CutNode* node);
    void setGaps(int32_t depth, CutNode* node, int32_t mode, float reference);
    // The candidateLimit complete paths of lowest score from node (a
    // best-first search over the acyclic lattice; path is the cells
    // already taken, each kept path starts with them).
    void enumeratePaths(int32_t depth, CutNode* node, KitVector<SegmentCell*>& path, KitVector<WordCandidate>& best);
    void keepBest(const KitVector<SegmentCell*>& path, KitVector<WordCandidate>& best) const;
    static void buildWordRecord(const TextLine& line, const WordReading& reading, WordRecord& record);

    // The text tracker's word list on the automaton.
    bool addWords(const KitVector<KitWideString>& texts);
    bool removeWords(const KitVector<KitWideString>& texts);
    bool containsUserWord(const KitWideString& word) const;
    bool containsLoadedWord(const KitWideString& word) const;
    bool resetWords();
    uint64_t wordCount() const;

    CustomWordLexicon* automaton = nullptr;
    int32_t candidateLimit = 10;
    ByteImage lineImage;
    KitVector<SegmentCell*> bestPath;
    float perCharLimit = 0.5f;
    float bestScore = 1.0e10f;
    WordEndRecord* bestEnd = nullptr;
    KitWideString bestText;
    KitVector<int32_t> categories;
    KitVector<int32_t> breaks;
    float gapLimit = 20.0f;
    float gapMin = 1.0e10f, gapMax = -1.0e10f;
    int32_t depthLimit = 100;
    CaseShapeTable caseShapes;
    int32_t mode = 1;
    SegmentCell* queueHead = nullptr;
    SegmentCell* queueTail = nullptr;
    SegmentCell* current = nullptr;
    float previousBest = 0, sweepBest = 1.0e10f;

protected:
    WordRecognizer() = default;

private:
    bool runSearch(CutNode* startNode, bool skips);
    // The cells of from's successors that the skipping search expands.
    void filterSuccessors(SegmentCell& from, SegmentCell& start, KitVector<SegmentCell*>& cells,
                          KitVector<SegmentCell*>& touched);
    // Every cell reachable from node within depthLimit cells, once each.
    void reachableCells(CutNode* node, int32_t depth, KitVector<SegmentCell*>& out) const;
};

// The engine's form of the stage: its load sets the decoder options.
class EngineWordRecognizer : public WordRecognizer
{
public:
    static EngineWordRecognizer* create();
    bool load(const void* data, uint64_t size, const char* name) override
    {
        return loadWithOptions(data, size, name);
    }
};
}
