/*
 * Answers whether a character belongs to one of nine fixed groups. The first question builds a
 * sorted copy of each group, and later ones search those copies until release frees them. A use
 * after release builds the table again, but references obtained from instance before it are no
 * longer valid.
 */
#include "Tracking/TextDetection/Engine/CharacterClassTable.h"

#include <algorithm>

namespace VRIX
{
namespace
{
// The position in this list is the class index callers pass. Classes 4 and 5 differ only in "-"
// and "^", which class 5 lacks.
const char16_t* const kClassUnits[CharacterClassTable::kClasses] = {
    u"Oo0DRijyv",
    u"Oo0Uunh",
    u"CcOoSsVvWwXxZz5081()Uu",
    u"Pp",
    u".,'\"-!?@();:=+></\\[]{}&^",
    u".,'\"!?@();:=+></\\[]{}&",
    u"BbFfHhIiKkLlTt(",
    u"$50",
    u"\\/[]",
};

CharacterClassTable* g_Table = nullptr;

CharacterClassTable* Build()
{
    auto* table = new CharacterClassTable();
    for (int32_t c = 0; c < CharacterClassTable::kClasses; ++c)
    {
        int32_t n = 0;
        while (kClassUnits[c][n] != 0)
            ++n;
        auto* units = new uint16_t[n];
        for (int32_t i = 0; i < n; ++i)
            units[i] = static_cast<uint16_t>(kClassUnits[c][i]);
        // The binary search in contains needs ascending order: "$50" is stored as "$05".
        std::sort(units, units + n);
        table->units[c] = units;
        table->counts[c] = n;
    }
    return table;
}
}

const CharacterClassTable& CharacterClassTable::instance()
{
    if (g_Table == nullptr)
        g_Table = Build();
    return *g_Table;
}

void CharacterClassTable::release()
{
    if (g_Table == nullptr)
        return;
    for (const uint16_t* units : g_Table->units)
        delete[] units;
    delete g_Table;
    g_Table = nullptr;
}

bool CharacterClassTable::contains(int32_t classIndex, uint16_t unit)
{
    if (classIndex < 0 || classIndex >= kClasses)
        return false;
    const CharacterClassTable& table = instance();
    const uint16_t* units = table.units[classIndex];
    return std::binary_search(units, units + table.counts[classIndex], unit);
}
}
