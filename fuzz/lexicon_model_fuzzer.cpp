#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Tracking/TextClassification/LexiconAutomaton.h"

// A "WordDecoder" model and, after a line "@@", lines of text (bytes as
// units): the model is loaded, each text looked up, all added as entries and
// as words with categories from their first byte, looked up again, every
// other one removed, then the automaton reset to what it loaded and every
// text looked up once more.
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
    return 0;
}
