#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"

// What the sweep for unused assets keeps while it marks the objects still in
// use: the candidates for unloading by instance ID, each with its class and
// whether it is marked, and the marked objects whose references are still to
// be followed. The sweep fills the table and works off the queue; game
// objects and components mark what they hold through MarkObjectReachable.
struct UnusedAssetCollector
{
    struct Entry
    {
        int classID;
        bool marked;
    };
    std::unordered_map<InstanceID, Entry> loadedObjects;
    std::vector<InstanceID> pending;
};

// Marks the object as in use and queues it so that what it references is
// marked in turn. An ID of 0, one not in the table and one already marked are
// ignored; textures, meshes and the other classes that reference nothing the
// sweep could free are marked without being queued.
void MarkObjectReachable(InstanceID instanceID, UnusedAssetCollector& collector);
