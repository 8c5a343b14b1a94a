#pragma once
// The data set a tracker node's graph element names: <Config file="..."/>,
// loaded from the full path, then the resources, then the folder the
// configuration names ("Application.CLGraph.NFT5FolderPath").
#include "Tracking/Graph/BaseNode.h"

namespace VRIX
{
class IDataSet;

// The element's "Config" "file", or null when it names none (no element, no
// "Config", no or an empty "file").
const char* ConfiguredDataSetFile(const XmlElement* element);

// Loads the named file into the data set from the three places in order;
// false when none loads.
bool LoadConfiguredDataSet(IDataSet& dataSet, const char* file);

// The data set the element names, made in the node's slot 0, loaded as
// above and activated; the node's reference goes back either way. True when
// the element names none.
template<class TrackerNode>
bool LoadNamedDataSet(TrackerNode& node, const XmlElement* element)
{
    const char* file = ConfiguredDataSetFile(element);
    if (file == nullptr)
        return true;
    auto* dataSet = node.createDataSet(0);
    if (dataSet == nullptr)
        return false;
    const bool loaded = LoadConfiguredDataSet(*dataSet, file);
    if (loaded)
        node.activateDataSet(dataSet);
    dataSet->release();
    return loaded;
}
}
