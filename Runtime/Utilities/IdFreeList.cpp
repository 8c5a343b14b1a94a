#include "Runtime/Utilities/IdFreeList.h"

uint32_t IdFreeList::Take()
{
    uint32_t id = m_FreeHead;
    if (id != 0)
        m_FreeHead = m_Entries[id - 1];
    else
    {
        if (m_Entries.size() >= kIdMask)
            return 0;
        m_Entries.push_back(0);
        id = static_cast<uint32_t>(m_Entries.size());
    }
    m_Entries[id - 1] = kTakenBit;
    ++m_Taken;
    return id & kIdMask;
}

bool IdFreeList::IsTaken(uint32_t id) const
{
    return id != 0 && id <= m_Entries.size() && m_Entries[id - 1] == kTakenBit;
}

void IdFreeList::Release(uint32_t id)
{
    if (!IsTaken(id))
        return;
    m_Entries[id - 1] = m_FreeHead;
    m_FreeHead = id;
    --m_Taken;
}
