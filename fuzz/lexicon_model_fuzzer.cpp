/*
 * Feeds one fuzz input to several users of the same model bytes. The entry function cuts the input
 * into a model and up to 64 texts, then drives an automaton and its decoder by hand, cell by cell.
 * The same bytes and texts then go to ReadChain and MergeRecords, which each load the model into
 * an object of their own and return early if it is refused. Most results are dropped; two rules on
 * the word records are checked and trap when broken. The recognisers in ReadChain are static and
 * outlive an input, so their lattice is reset around each use.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Tracking/TextClassification/LexiconAutomaton.h"
#include "Tracking/TextClassification/CompoundDictionary.h"
#include "Tracking/TextClassification/LexiconDecoder.h"
#include "Tracking/TextClassification/LineRecognizer.h"
#include "Tracking/TextClassification/WordRecognizer.h"

// A "WordDecoder" model and, after a line "@@", lines of text (bytes as
// units): the model is loaded, each text looked up, all added as entries and
// as words with categories from their first byte, looked up again, every
// other one removed, then the automaton reset to what it loaded and every
// text looked up once more; last a chain lattice whose cells stand for the
// first text's units (and the second's as alternatives) is decoded step by
// step, then searched and read by the word recogniser (loaded with the same
// model) in both modes. The model also loads as a compound dictionary,
// which merges word records of the texts (flags and boxes drawn from their
// bytes) into phrases.
namespace
{
// The leading newline is part of the match, so an input that starts with "@@" is not split there.
const char kSeparator[] = "\n@@\n";

VRIX::KitWideString Units(const std::string& text)
{
    std::u16string units(text.begin(), text.end());
    // Where char is signed, byte 0xE9 arrives here as 0xFFE9; going through uint8_t brings it back
    // to 0x00E9, so units stay within 0 to 255.
    for (char16_t& u : units)
        u = static_cast<char16_t>(static_cast<uint8_t>(u));
    VRIX::KitWideString w;
    w.assignUnits(units.data(), units.size());
    return w;
}
}

namespace
{
// A chain lattice of the first text's units (the second's as a branch over
// each pair of cells) read by the word recogniser in both modes.
void ReadChain(const std::string& model, const VRIX::KitVector<VRIX::KitWideString>& texts)
{
    using namespace VRIX;
    static WordRecognizer* words = EngineWordRecognizer::create();
    static LineRecognizer* lines = new LineRecognizer();
    if (texts.empty() || !words->load(model.data(), model.size(), "words"))
        return;
    const KitWideString& first = texts[0];
    const KitWideString* second = texts.size() > 1 ? &texts[1] : nullptr;
    // With an empty first text n is 0: there is one node and no cell, and both anchors are that
    // same node.
    const int32_t n = static_cast<int32_t>(std::min<uint64_t>(first.length(), 24));
    TextLine line;
    ByteImage::create(line.textMask, 4 * n + 4, 12);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 4 * n + 4; x += 2)
            line.textMask.row(y)[x] = 255;
    // Four x, y corners with inclusive ends, matching the mask's size. For n = 3, x runs from 10
    // to 25, the mask's 16 columns, and y from 20 to 31, its 12 rows.
    const int32_t corners[8] = {10, 20, 10 + 4 * n + 3, 20, 10 + 4 * n + 3, 31, 10, 31};
    std::copy(corners, corners + 8, line.quad);
    std::copy(corners, corners + 8, line.box);
    lines->resetLattice();
    std::vector<CutNode*> nodes;
    // One node more than cells: cell i joins node i to node i + 1.
    for (int32_t i = 0; i <= n; ++i)
        nodes.push_back(CutNode::create());
    for (int32_t i = 0; i < n; ++i)
    {
        SegmentCell* cell = SegmentCell::create(12);
        const uint16_t unit = first.units()[i];
        // The figures come from the unit, so the same text gives the same lattice. For 'a' (97)
        // they are 1.5 here, score 0.4, height 11, width 2, top 1, bottom 11 and gap -5.
        cell->candidates.add(unit, 1, static_cast<float>(unit % 7) * 0.25f);
        cell->candidates.score = static_cast<float>(unit % 5) * 0.2f;
        cell->candidates.chosen = unit;
        cell->candidates.height = 4 + unit % 9;
        cell->candidates.width = 1 + unit % 4;
        cell->candidates.top = unit % 3;
        cell->candidates.bottom = cell->candidates.top + cell->candidates.height - 1;
        cell->gap = static_cast<float>(static_cast<int32_t>(unit % 41) - 20);
        IntProfile::fill(cell->leftProfile, 4 * i);
        // The next cell starts at column 4 * i + 4, so a remainder of 1 or 2 makes neighbours
        // overlap by that many columns.
        IntProfile::fill(cell->rightProfile, 4 * i + 3 + unit % 3);
        SegmentCell::link(*cell, nodes[static_cast<size_t>(i)], nodes[static_cast<size_t>(i) + 1]);
        // A pair skips one node, so it needs node i + 2 to exist: with n = 3 pairs start at 0 and
        // 1 only. Its right edge, 4 * i + 7, is the plain right edge of cell i + 1.
        if (second != nullptr && static_cast<uint64_t>(i) < second->length() && i + 2 <= n)
        {
            SegmentCell* pair = SegmentCell::create(12);
            pair->candidates.add(second->units()[i], 1, 0.5f);
            pair->candidates.score = 0.3f;
            IntProfile::fill(pair->leftProfile, 4 * i);
            IntProfile::fill(pair->rightProfile, 4 * i + 7);
            SegmentCell::link(*pair, nodes[static_cast<size_t>(i)], nodes[static_cast<size_t>(i) + 2]);
        }
    }
    lines->anchors.pushBack(nodes.front());
    lines->anchors.pushBack(nodes.back());
    // Both modes read the one lattice built above, with fresh records each time; every record must
    // have one point for each unit of its text.
    for (const int32_t mode : {1, 2})
    {
        words->mode = mode;
        KitVector<WordRecord> records;
        words->readWords(line, *lines, records);
        for (const WordRecord& r : records)
            if (r.points().size() != r.text().length())
                __builtin_trap();
    }
    // The recogniser is static, so this input's anchors must not stay in it until the next one.
    lines->resetLattice();
}

// Records of the texts side by side (or drawn out of order) merged by the
// model as a compound dictionary.
void MergeRecords(const std::string& model, const VRIX::KitVector<VRIX::KitWideString>& texts)
{
    using namespace VRIX;
    CompoundDictionary phrases;
    if (!phrases.load(model.data(), model.size(), "compound"))
        return;
    KitVector<WordRecord> records;
    int32_t x = 0;
    for (const KitWideString& t : texts)
    {
        WordRecord r;
        r.setText(t);
        const uint16_t seed = t.empty() ? 0 : t.units()[0];
        r.setFlags(seed & 0x0Fu);
        // Bit 0x10 of the first unit moves the box 50 to the left, possibly below zero, while x
        // still advances as usual, which puts records out of order. Text "abc" at x = 0 has seed
        // 97: flags 1, left 0, width 4, top 6, bottom 20, and the next x is 7.
        const int32_t width = 1 + static_cast<int32_t>(t.length() % 40), left = (seed & 0x10) ? x - 50 : x;
        const int32_t top = seed % 7, bottom = top + 5 + seed % 11;
        const int32_t box[8] = {left, top, left + width - 1, top, left + width - 1, bottom, left, bottom};
        r.setBox(box);
        r.setQuad(box);
        ByteImage glyph;
        ByteImage::create(glyph, width, bottom - top + 1);
        glyph.fill(static_cast<uint8_t>(seed));
        r.setGlyph(glyph);
        KitVector<std::pair<int32_t, int32_t>> points;
        for (uint64_t i = 0; i < t.length(); ++i)
            points.pushBack({static_cast<int32_t>(i), static_cast<int32_t>(i)});
        r.setPoints(points);
        records.pushBack(r);
        x += width + 3;
    }
    phrases.mergePhrases(records);
    for (const WordRecord& r : records)
        if ((r.flags() & LexCatNewPart) != 0)
            __builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find(kSeparator);
    // Without a separator split is npos, so the whole input is the model and there are no texts.
    const std::string model = input.substr(0, split);
    VRIX::KitVector<VRIX::KitWideString> texts;
    VRIX::KitVector<uint8_t> categories;
    if (split != std::string::npos)
    {
        size_t start = split + sizeof kSeparator - 1;
        // The <= lets a final newline yield one last empty text: "a\n" gives "a" and "". Once a
        // line ends at the input's end, start is one past the size and the loop stops.
        for (int lines = 0; start <= input.size() && lines < 64; ++lines)
        {
            size_t end = input.find('\n', start);
            if (end == std::string::npos)
                end = input.size();
            const std::string line = input.substr(start, end - start);
            texts.pushBack(Units(line));
            // Kept in step with texts, one category for each, as addWords takes the two together.
            categories.pushBack(line.empty() ? 0 : static_cast<uint8_t>(line[0]));
            start = end + 1;
        }
    }
    VRIX::CustomWordLexicon automaton;
    // The result is not checked, so the edits and lookups below also run after a failed load; the
    // decoder part tests searchState first.
    automaton.load(model.data(), model.size());
    auto lookAll = [&] {
        for (const VRIX::KitWideString& t : texts)
        {
            uint8_t category = 0;
            automaton.category(t, category);
            automaton.rootArcOf(t, 0, 0, 0);
        }
    };
    lookAll();
    automaton.addEntries(texts);
    automaton.addWords(texts, categories);
    lookAll();
    VRIX::KitVector<VRIX::KitWideString> half;
    // Takes indexes 0, 2, 4 and so on. Texts may repeat, so one can be removed twice, or also
    // stand at an index that is left out.
    for (uint64_t i = 0; i < texts.size(); i += 2)
        half.pushBack(texts[i]);
    automaton.removeEntries(half);
    for (const VRIX::KitWideString& t : half)
        automaton.removeWord(t);
    lookAll();
    automaton.resetToLoaded();
    lookAll();
    if (automaton.searchState != nullptr && !texts.empty())
    {
        VRIX::LexiconDecoder& decoder = *automaton.searchState;
        decoder.reset(8);
        VRIX::SegmentCell* from = VRIX::SegmentCell::create(48);
        // The start cell gets a token in its current list, so the first step has something to
        // extend.
        VRIX::TokenList::append(*from->tokenLists[from->currentList], new VRIX::Token());
        const VRIX::KitWideString& first = texts[0];
        const VRIX::KitWideString* second = texts.size() > 1 ? &texts[1] : nullptr;
        VRIX::CutNode* node = VRIX::CutNode::create();
        VRIX::SegmentCell::link(*from, nullptr, node);
        std::vector<VRIX::SegmentCell*> cells;
        for (uint64_t i = 0; i < first.length() && i < 32; ++i)
        {
            VRIX::SegmentCell* cell = VRIX::SegmentCell::create(48);
            cell->candidates.add(first.units()[i], 1, static_cast<float>(i % 7));
            // Here the second text is another candidate in the same cell, not a cell of its own as
            // in ReadChain.
            if (second != nullptr && i < second->length())
                cell->candidates.add(second->units()[i], 1, static_cast<float>(i % 5) + 0.5f);
            cell->gap = static_cast<float>(i % 3);
            VRIX::CutNode* end = VRIX::CutNode::create();
            VRIX::SegmentCell::link(*cell, node, end);
            cells.push_back(cell);
            node = end;
        }
        float best = 0, previous = 0;
        VRIX::KitWideString text;
        for (VRIX::SegmentCell* cell : cells)
        {
            VRIX::WordEndRecord* end = decoder.step(*from, *cell, best, false, text, previous, 1.0e10f);
            VRIX::KitVector<int32_t> breaks;
            decoder.backtrace(end, breaks);
            previous = cell->bestEntry;
            // The next step starts from this cell, so its two lists change places first: the
            // former next list becomes current, the role in which the start cell's list was
            // filled.
            std::swap(cell->currentList, cell->nextList);
            ++decoder.position;
            from = cell;
        }
        // The cells and nodes above are held as raw pointers, so this must come after the last
        // step and backtrace.
        VRIX::SegmentCell::destroyAll();
        VRIX::CutNode::destroyAll();
    }
    ReadChain(model, texts);
    MergeRecords(model, texts);
    return 0;
}
