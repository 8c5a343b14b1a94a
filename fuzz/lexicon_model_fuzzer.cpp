#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Tracking/TextClassification/LexiconAutomaton.h"
#include "Tracking/TextClassification/LexiconDecoder.h"

// A "WordDecoder" model and, after a line "@@", lines of text (bytes as
// units): the model is loaded, each text looked up, all added as entries and
// as words with categories from their first byte, looked up again, every
// other one removed, then the automaton reset to what it loaded and every
// text looked up once more; last a chain lattice whose cells stand for the
// first text's units (and the second's as alternatives) is decoded.
namespace
{
const char kSeparator[] = "\n@@\n";

VRIX::KitWideString Units(const std::string& text)
{
    std::u16string units(text.begin(), text.end());
    for (char16_t& u : units)
        u = static_cast<char16_t>(static_cast<uint8_t>(u));
    VRIX::KitWideString w;
    w.assignUnits(units.data(), units.size());
    return w;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find(kSeparator);
    const std::string model = input.substr(0, split);
    VRIX::KitVector<VRIX::KitWideString> texts;
    VRIX::KitVector<uint8_t> categories;
    if (split != std::string::npos)
    {
        size_t start = split + sizeof kSeparator - 1;
        for (int lines = 0; start <= input.size() && lines < 64; ++lines)
        {
            size_t end = input.find('\n', start);
            if (end == std::string::npos)
                end = input.size();
            const std::string line = input.substr(start, end - start);
            texts.pushBack(Units(line));
            categories.pushBack(line.empty() ? 0 : static_cast<uint8_t>(line[0]));
            start = end + 1;
        }
    }
    VRIX::LexiconAutomaton automaton;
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
            std::swap(cell->currentList, cell->nextList);
            ++decoder.position;
            from = cell;
        }
        VRIX::SegmentCell::destroyAll();
        VRIX::CutNode::destroyAll();
    }
    return 0;
}
