/*
 * Implements resetting an observation and the list that shares observations through counted
 * pointers. Walks go through forEach, and the list forms a ring around its sentinel, so linking
 * needs no special case at either end.
 */
#include "Tracking/SmartTerrain/Terrain/TerrainRecords.h"

namespace VRIX
{
void CellObservation::reset()
{
    valid = 0;
    accepted = 0;
    if (colourModel)
        colourModel->reset();
    surfaceProbability = 0.0f;
}

CellObservationList::CellObservationList(const CellObservationList& other) : rejections(other.rejections)
{
    other.forEach([this](CellObservation& observation) {
        append(SmartPtr<CellObservation>(&observation));
        return true;
    });
}

CellObservationList& CellObservationList::operator=(const CellObservationList& other)
{
    if (this != &other)
    {
        // The copy is complete before the old nodes go, and the swap then moves it in without
        // touching reference counts.
        CellObservationList copy(other);
        clear();
        swapList(copy);
        rejections = other.rejections;
    }
    return *this;
}

uint64_t CellObservationList::size() const
{
    uint64_t n = 0;
    forEach([&n](CellObservation&) { return ++n, true; });
    return n;
}

void CellObservationList::append(const SmartPtr<CellObservation>& observation)
{
    if (m_Sentinel == nullptr)
    {
        m_Sentinel = new Node{nullptr, nullptr, SmartPtr<CellObservation>()};
        m_Sentinel->next = m_Sentinel->previous = m_Sentinel;
    }
    // In an empty ring the sentinel's previous is the sentinel itself, so the first node links to
    // it on both sides.
    Node* node = new Node{m_Sentinel, m_Sentinel->previous, observation};
    m_Sentinel->previous->next = node;
    m_Sentinel->previous = node;
}

void CellObservationList::clear()
{
    if (m_Sentinel == nullptr)
        return;
    Node* n = m_Sentinel->next;
    while (n != m_Sentinel)
    {
        Node* next = n->next;
        delete n;
        n = next;
    }
    delete m_Sentinel;
    m_Sentinel = nullptr;
}
}
