#include "Tracking/Api/DataSetImpl.h"

#include "Tracking/Base/KitLogger.h"

namespace VRIX
{
bool DataSetImpl::beginModify()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_ActiveCount > 0)
        return false;
    if (m_InModify)
    {
        KitLogger::instance().error("VRIX::DataSetImpl::beginModify(): Dataset is already in modify state");
        return false;
    }
    m_InModify = true;
    return true;
}

void DataSetImpl::endModify()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_ActiveCount >= 1)
        return;
    if (m_InModify)
        m_InModify = false;
    else
        KitLogger::instance().error("VRIX::DataSetImpl::endModify(): Dataset is not in modify state");
}

bool DataSetImpl::addActivation()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_InModify)
        return false;
    ++m_ActiveCount;
    return true;
}

void DataSetImpl::removeActivation()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_ActiveCount > 0 && !m_InModify)
        --m_ActiveCount;
}

bool DataSetImpl::isActive()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_ActiveCount > 0;
}

bool DataSetImpl::isInModify()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_InModify;
}

Trackable* DataSetImpl::getTrackable(int32_t index) const
{
    return index >= 0 && index < getNumTrackables() ? m_Trackables[static_cast<uint64_t>(index)] : nullptr;
}

int64_t DataSetImpl::find(const Trackable* trackable) const
{
    for (uint64_t i = 0; i < m_Trackables.size(); ++i)
    {
        if (m_Trackables[i] == trackable)
            return static_cast<int64_t>(i);
    }
    return -1;
}

bool DataSetImpl::addTrackable(Trackable* trackable)
{
    if (trackable == nullptr || find(trackable) >= 0)
        return false;
    return m_Trackables.pushBack(trackable);
}

bool DataSetImpl::removeTrackable(Trackable* trackable)
{
    const int64_t at = find(trackable);
    if (at < 0)
        return false;
    m_Trackables.erase(static_cast<uint64_t>(at));
    return true;
}
}
