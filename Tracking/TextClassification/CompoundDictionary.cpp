// The compound dictionary: phrases of the word lists and the merging of
// recognised words into them.
#include "Tracking/TextClassification/CompoundDictionary.h"

#include <algorithm>
#include <new>

#include "Tracking/TextClassification/CaseRules.h"
#include "Tracking/TextClassification/LexiconAutomaton.h"
#include "Tracking/TextClassification/LexiconDecoder.h"
#include "Tracking/TextClassification/PatchOps.h"

namespace VRIX
{
namespace
{
// A merged label image wider or higher than this comes from no real line.
constexpr int64_t kMaxMergedSide = 1 << 14;

// Decides whether a text counts as a phrase: one blank anywhere is enough, and single words stay
// out of this dictionary.
bool HasBlank(const KitWideString& text)
{
    return text.find(u' ') >= 0;
}
}

// Allocates without throwing, so the automaton can be null for the object's whole life; that is
// why the methods that use it test the pointer first.
CompoundDictionary::CompoundDictionary()
{
    automaton = new (std::nothrow) CustomWordLexicon();
    if (automaton != nullptr)
    {
        automaton->optionA = 1;
        automaton->optionB = 0;
    }
}

CompoundDictionary::~CompoundDictionary()
{
    delete automaton;
    automaton = nullptr;
}

bool CompoundDictionary::load(const void* data, uint64_t size, const char* /*name*/)
{
    return automaton != nullptr && automaton->load(data, size);
}

// Only the automaton's contents go. The object itself is kept until the destructor, so a later
// load can fill it again.
bool CompoundDictionary::unload()
{
    if (automaton != nullptr)
        LexiconDecoder::release(*automaton);
    return true;
}

// Joins the texts from first to last, both included, with one blank between neighbours: "new" and
// "york" give "new york". A last index past the end is cut off there, and first > last gives an
// empty text.
KitWideString CompoundDictionary::joinTexts(const KitVector<KitWideString>& texts, uint64_t first, uint64_t last)
{
    KitWideString out;
    for (uint64_t i = first; i <= last && i < texts.size(); ++i)
    {
        if (i > first)
            out.appendUnits(u" ", 1);
        out.appendUnits(texts[i].units(), texts[i].length());
    }
    return out;
}

// The order matters: merging clears LexCatNewPart on the joined record, so the drop that follows
// removes just the parts that found no phrase.
void CompoundDictionary::mergePhrases(KitVector<WordRecord>& words) const
{
    mergeRuns(words);
    dropPartsOnly(words);
}

// Tries spans starting at each word that can open a phrase and replaces a matching span by one
// record, working in place on the line's words. Without a loaded automaton the words stay as they
// are.
void CompoundDictionary::mergeRuns(KitVector<WordRecord>& words) const
{
    if (automaton == nullptr || !automaton->loaded())
        return;
    // Lower-cased copies serve the lookup, while the records keep their own case for the merged
    // text. This list must stay index for index in step with words.
    KitVector<KitWideString> lowered;
    for (const WordRecord& w : words)
    {
        KitWideString text = w.text();
        char16_t* units = text.data();
        for (uint64_t i = 0; i < text.length(); ++i)
            units[i] = toLowerAscii(units[i]);
        lowered.pushBack(text);
    }
    for (uint64_t j = 0; j < words.size(); ++j)
    {
        const uint32_t flags = words[j].flags();
        // A phrase can only begin at a word carrying both flags, which spares the span search for
        // the others.
        if ((flags & LexCatPhrasePart) == 0 || (flags & LexCatPhraseStart) == 0)
            continue;
        // Longest span first; every word of it a phrase part.
        for (uint64_t k = words.size() - 1; k > j; --k)
        {
            // One word that is no phrase part rules out the whole span, before the costlier join
            // and lookup. For "new york city" the spans tried from "new" are all three words, then
            // "new york".
            bool parts = true;
            for (uint64_t i = j; i <= k && parts; ++i)
                parts = (words[i].flags() & LexCatPhrasePart) != 0;
            if (!parts || !automaton->contains(joinTexts(lowered, j, k)))
                continue;
            // Glyphs go first: they need each word's own box, text length and image, and
            // mergeRecords overwrites the last record and erases the others.
            mergeGlyphs(words, j, k);
            mergeRecords(words, j, k);
            // Drops the same number of entries as mergeRecords did, so later indices match again.
            // The entry left at j still holds the last word alone, which does no harm because the
            // loop moves on to j + 1.
            for (uint64_t n = 0; n < k - j; ++n)
                lowered.erase(j);
            break;
        }
    }
}

// Builds the span's label image, points and quad in the last record, leaving the other records
// untouched for mergeRecords.
void CompoundDictionary::mergeGlyphs(KitVector<WordRecord>& words, uint64_t first, uint64_t last)
{
    // The union of the span's boxes: its words may be out of order or
    // overlap, and the copies below must stay inside the merged image.
    int32_t left = words[first].box()[0], right = words[first].box()[2];
    int32_t top = words[first].box()[1], bottom = words[first].box()[7];
    for (uint64_t i = first; i <= last; ++i)
    {
        const int32_t* b = words[i].box();
        left = std::min(left, b[0]);
        right = std::max(right, b[2]);
        top = std::min(top, b[1]);
        bottom = std::max(bottom, b[7]);
    }
    // Both edges belong to the box, hence the + 1: left 10 and right 19 make a width of 10. The
    // 64-bit sums keep far-apart coordinates from overflowing before the size check.
    const int64_t width = static_cast<int64_t>(right) - left + 1, height = static_cast<int64_t>(bottom) - top + 1;
    ByteImage merged;
    KitVector<std::pair<int32_t, int32_t>> points;
    // When the size is out of bounds or the allocation fails, the merged image stays empty, but
    // points and quad are still merged.
    const bool sized = width > 0 && height > 0 && width <= kMaxMergedSide && height <= kMaxMergedSide &&
                       ByteImage::create(merged, static_cast<int32_t>(width), static_cast<int32_t>(height));
    uint32_t offset = 0;
    for (uint64_t i = first; i <= last; ++i)
    {
        const WordRecord& w = words[i];
        const int32_t dx = w.box()[0] - left;
        for (const auto& p : w.points())
            points.pushBack({p.first + dx, p.second + dx});
        if (sized && !w.glyph().empty())
        {
            // Works on a copy, since the labels are changed before the image is pasted.
            ByteImage glyph(w.glyph());
            for (int32_t y = 0; y < glyph.height; ++y)
            {
                uint8_t* row = glyph.row(y);
                // Zero is background and keeps its value; other labels move past those of the
                // words before. After "new" the offset is 3, so labels 1 to 4 of "york" become 4
                // to 7.
                for (int32_t x = 0; x < glyph.width; ++x)
                    if (row[x] != 0)
                        row[x] = static_cast<uint8_t>(row[x] + offset);
            }
            PatchOps::copyInto(glyph, merged, TextPoint{dx, w.box()[1] - top});
        }
        // Counts the word's own letters only; the blank that joinTexts inserts takes no label.
        offset += static_cast<uint32_t>(w.text().length());
    }
    WordRecord& target = words[last];
    int32_t quad[8];
    std::copy(target.quad(), target.quad() + 8, quad);
    // Corners 0 and 3 come from the first word and corners 1 and 2 stay from the last, so the quad
    // runs from one end of the span to the other.
    quad[0] = words[first].quad()[0];
    quad[1] = words[first].quad()[1];
    quad[6] = words[first].quad()[6];
    quad[7] = words[first].quad()[7];
    target.setGlyph(merged);
    target.setPoints(points);
    target.setQuad(quad);
}

// Collapses the span into its last record; after the erasures that record sits at index first.
void CompoundDictionary::mergeRecords(KitVector<WordRecord>& words, uint64_t first, uint64_t last)
{
    KitVector<KitWideString> texts;
    for (const WordRecord& w : words)
        texts.pushBack(w.text());
    WordRecord& target = words[last];
    target.setText(joinTexts(texts, first, last));
    int32_t box[8];
    std::copy(words[first].box(), words[first].box() + 8, box);
    // The box is four corners in the order top left, top right, bottom right, bottom left, so each
    // coordinate takes the minimum or maximum that widens its corner outwards.
    for (uint64_t i = first + 1; i <= last; ++i)
    {
        const int32_t* b = words[i].box();
        box[0] = std::min(box[0], b[0]);
        box[1] = std::min(box[1], b[1]);
        box[2] = std::max(box[2], b[2]);
        box[3] = std::min(box[3], b[3]);
        box[4] = std::max(box[4], b[4]);
        box[5] = std::max(box[5], b[5]);
        box[6] = std::min(box[6], b[6]);
        box[7] = std::max(box[7], b[7]);
    }
    target.setBox(box);
    target.setFlags(target.flags() & ~static_cast<uint32_t>(LexCatNewPart));
    // Erasing at first shifts the rest down, so the same index is used each time. The target
    // reference must not be used from here on.
    for (uint64_t n = first; n < last; ++n)
        words.erase(first);
}

void CompoundDictionary::dropPartsOnly(KitVector<WordRecord>& words)
{
    KitVector<WordRecord> kept;
    for (const WordRecord& w : words)
        if ((w.flags() & LexCatNewPart) == 0)
            kept.pushBack(w);
    words = std::move(kept);
}

bool CompoundDictionary::addPhrases(const KitVector<KitWideString>& texts)
{
    KitVector<KitWideString> phrases;
    for (const KitWideString& t : texts)
        if (HasBlank(t))
            phrases.pushBack(t);
    if (automaton != nullptr && !phrases.empty())
        automaton->addWordsUncategorised(phrases);
    return true;
}

// Removes only phrases with the user flag; single words, unknown texts and loaded phrases are
// passed over. A failed removal stops the loop, and the phrases removed before it stay removed.
bool CompoundDictionary::removePhrases(const KitVector<KitWideString>& texts)
{
    if (automaton == nullptr)
        return true;
    for (const KitWideString& t : texts)
    {
        uint8_t category = 0;
        if (!HasBlank(t) || !automaton->category(t, category) || (category & LexCatUser) == 0)
            continue;
        if (!automaton->removeWord(t))
            return false;
    }
    return true;
}

bool CompoundDictionary::containsUserPhrase(const KitWideString& text) const
{
    uint8_t c = 0;
    return automaton != nullptr && automaton->category(text, c) && (c & LexCatUser) != 0;
}

// Known but without the user flag, so for a given text this and containsUserPhrase are never both
// true.
bool CompoundDictionary::containsLoadedPhrase(const KitWideString& text) const
{
    uint8_t c = 0;
    return automaton != nullptr && automaton->category(text, c) && (c & LexCatUser) == 0;
}

bool CompoundDictionary::reset()
{
    if (automaton != nullptr)
        automaton->resetToLoaded();
    return true;
}

uint64_t CompoundDictionary::userPhraseCount() const
{
    return automaton != nullptr ? automaton->userWordCount() : 0;
}
}
