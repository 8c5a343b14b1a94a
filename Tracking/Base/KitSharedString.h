#pragma once
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"

namespace VRIX
{
// The kit's counted text holder: a KitRefCounted whose only member is a
// KitString, so one text (an image target's meta data) is shared by its
// holders instead of copied; going, it destroys the text, then the base.
class SharedString : public KitRefCounted
{
public:
    explicit SharedString(const KitString& text) : m_Text(text) {}
    const KitString& text() const { return m_Text; }

private:
    KitString m_Text;
};
}
