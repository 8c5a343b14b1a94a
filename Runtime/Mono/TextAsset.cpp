#include "Runtime/Mono/TextAsset.h"

#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(TextAsset, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(TextAsset)

namespace
{
// The content's meta flags: hidden in the editor, and the engine's mark for
// a string that may hold any bytes.
constexpr TransferMetaFlags kScriptContentFlags = 0x4000001;
}

template<class TransferFunction>
void TextAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Script, "m_Script", kScriptContentFlags);
    transfer.Transfer(m_PathName, "m_PathName", kHideInEditorMask);
}

bool TextAsset::SetScriptText(const std::string& text, bool)
{
    m_Script = text;
    return true;
}

bool TextAsset::SetScriptText(const std::string& text)
{
    return SetScriptText(text, false);
}

const std::string& TextAsset::GetScriptClassName() const
{
    // Made once, thread-safely, and destroyed at exit.
    static const std::string empty;
    return empty;
}
