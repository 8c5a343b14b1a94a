#include "Runtime/Camera/QualitySettings.h"

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(QualitySettings, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(QualitySettings)

template<class TransferFunction>
void QualitySettings::QualityLevel::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name");
    transfer.Transfer(vSyncCount, "vSyncCount");
    transfer.Transfer(antiAliasing, "antiAliasing");
}
INSTANTIATE_TEMPLATE_TRANSFER(QualitySettings::QualityLevel)

template<class TransferFunction>
void QualitySettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_CurrentQuality, "m_CurrentQuality");
    transfer.Transfer(m_QualityLevels, "m_QualitySettings");
    if constexpr (TransferFunction::IsReading())
        CheckConsistency();
}

QualitySettings::QualitySettings(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_CurrentQuality(0)
{
    Reset();
}

void QualitySettings::Reset()
{
    Super::Reset();
    m_QualityLevels.assign(1, QualityLevel());
    m_QualityLevels[0].name = "Default";
    m_CurrentQuality = 0;
}

void QualitySettings::CheckConsistency()
{
    Super::CheckConsistency();
    // Data without levels still leaves one to read.
    if (m_QualityLevels.empty())
    {
        m_QualityLevels.assign(1, QualityLevel());
        m_QualityLevels[0].name = "Default";
    }
    SetCurrentIndex(m_CurrentQuality);
}

void QualitySettings::SetCurrentIndex(int index)
{
    const int last = static_cast<int>(m_QualityLevels.size()) - 1;
    m_CurrentQuality = index < 0 ? 0 : (index > last ? last : index);
}

void QualitySettings::ApplySettings()
{
}

QualitySettings* GetQualitySettingsPtr()
{
    return static_cast<QualitySettings*>(GetManagerFromContext(kQualitySettings));
}

bool GetCurrentAntiAliasing(int& value)
{
    const QualitySettings* settings = GetQualitySettingsPtr();
    if (settings == nullptr)
        return false;
    value = settings->GetCurrent().antiAliasing;
    return true;
}
