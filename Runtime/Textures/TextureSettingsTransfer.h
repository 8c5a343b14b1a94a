#pragma once
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Textures/TextureSettings.h"

// The sampling settings as the texture classes store them: a
// "GLTextureSettings" record of four fields. For source files with transfer
// code only.
struct StoredTextureSettings
{
    GLTextureSettings* settings;
    DECLARE_SERIALIZE(GLTextureSettings)
};

template<class TransferFunction>
void StoredTextureSettings::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(settings->m_FilterMode, "m_FilterMode");
    transfer.Transfer(settings->m_Aniso, "m_Aniso");
    transfer.Transfer(settings->m_MipBias, "m_MipBias");
    transfer.Transfer(settings->m_WrapMode, "m_WrapMode");
}
