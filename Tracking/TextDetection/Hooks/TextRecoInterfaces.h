#pragma once
// The text-recognition node's interfaces as the text tracker finds them in
// the node's table: its word list and filter list, its recognition mode,
// and its vision-tracker face with the region of interest.
#include <cstdint>

#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

namespace VRIX::TextDetection
{
class WordListInterface : public Interface, public IWordList
{
    VRIX_TYPE(WordListInterface, Interface)

public:
    static const char* interfaceName() { return typeId(); }

protected:
    using Interface::Interface;
};

class WordFilterInterface : public Interface, public IWordFilter
{
    VRIX_TYPE(WordFilterInterface, Interface)

public:
    static const char* interfaceName() { return typeId(); }

protected:
    using Interface::Interface;
};

// The engine's recognition mode (the tracker uses 1 and 2).
class RecoControlInterface : public Interface
{
    VRIX_TYPE(RecoControlInterface, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    // The engine's answer; the node keeps the mode when it took it.
    virtual int32_t setMode(int32_t mode) = 0;
    virtual int32_t getMode() = 0;

protected:
    using Interface::Interface;
};

// The text node's "IVisionTracker": setCalibration(null) reads the camera's
// calibration from the graph (initCamera); the region of interest is the
// detection region in the tracker's order (x0, x1, y0, y1) with its up
// direction (1-4).
class TextVisionTracker : public IVisionTracker
{
    VRIX_TYPE(TextVisionTracker, IVisionTracker)

public:
    virtual bool setRegionOfInterest(const TextRegion& region, int32_t upDirection) = 0;
    // False (nothing written) while no region is set.
    virtual bool getRegionOfInterest(TextRegion& region, int32_t& upDirection) = 0;

protected:
    using IVisionTracker::IVisionTracker;
};

// The word list's way to the node of a graph: the interfaces are looked up
// in the node's table on every call.
class GraphTextRecoNodeRef final : public TextRecoNodeRef
{
public:
    explicit GraphTextRecoNodeRef(INode* node) : m_Node(node) {}
    IWordList* wordListInterface() override
    {
        return m_Node ? m_Node->node()->findInterface<WordListInterface>() : nullptr;
    }
    IWordFilter* wordFilterInterface() override
    {
        return m_Node ? m_Node->node()->findInterface<WordFilterInterface>() : nullptr;
    }

private:
    SmartPtr<INode> m_Node;
};
}
