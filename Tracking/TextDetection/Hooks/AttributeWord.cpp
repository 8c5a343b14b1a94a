/*
 * Gives a recognised word its printable form, its return to an empty state for reuse, and copies
 * of its box and image size in arrays the caller provides.
 */
#include "Tracking/TextDetection/Hooks/AttributeWord.h"

namespace VRIX::TextDetection
{
VRIX_DEFINE_TYPE(AttributeWord, "AttributeWord")

KitString NarrowWordText(const KitWideString& word)
{
    KitString bytes;
    for (uint64_t i = 0; i < word.length(); ++i)
    {
        const char16_t unit = word.units()[i];
        const char c = unit < 256 ? static_cast<char>(unit) : '?';
        bytes.append(&c, 1);
    }
    return bytes;
}

KitString AttributeWord::toString() const
{
    return typedString("Word [%s]", NarrowWordText(m_Word).c_str());
}

void AttributeWord::reset()
{
    // The next word's text, boxes and poses reuse the storage.
    m_Word.assignUnits(u"", 0);
    m_LetterBoxes.truncate(0);
    m_TrackedPoses.truncate(0);
    m_LetterMask.reset();
    m_Loupe.reset();
    BaseAttribute::reset();
}

void AttributeWord::getBox(int32_t box[4]) const
{
    for (int i = 0; i < 4; ++i)
        box[i] = m_Box[i];
}

void AttributeWord::getImageSize(int32_t size[2]) const
{
    size[0] = m_ImageSize[0];
    size[1] = m_ImageSize[1];
}
}
