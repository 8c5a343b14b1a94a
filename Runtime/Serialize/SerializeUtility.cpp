/*
 * Moves an object's state through a byte buffer and gathers the objects it refers to.
 * CopySerialized writes the source with WriteObjectToVector and reads the same bytes into the
 * destination, so both steps must use the same flags. The collector is driven by a visiting
 * transfer that calls back into GenerateInstanceID for the references it meets.
 */
#include "Runtime/Serialize/SerializeUtility.h"

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/TransferFunctions.h"

void WriteObjectToVector(Object& object, dynamic_array<uint8_t>& buffer, TransferInstructionFlags flags)
{
    buffer.clear();
    MemoryCacheWriter cacher(buffer);
    StreamWriteTransfer writer(flags);
    writer.SetTargetPlatform(StreamWriteTransfer::kRunningPlatform);
    writer.SetupWrite(cacher);
    object.VirtualRedirectTransfer(writer);
    // Taken before CompleteWriting ends the writer, then compared with the buffer's size, so that
    // lost or surplus bytes are noticed.
    const size_t written = writer.GetCachedWriter().GetPosition();
    if (!writer.CompleteWriting() || written != buffer.size())
        LogMessage("Error while writing serialized data.", 0, "", __LINE__, kLogModeError);
}

void ReadObjectFromVector(Object& object, dynamic_array<uint8_t>& buffer, TransferInstructionFlags flags)
{
    MemoryCacheReader cacher(buffer);
    StreamReadTransfer reader(flags, object.GetMemoryLabel());
    reader.SetupRead(cacher, 0, buffer.size());
    object.VirtualRedirectTransfer(reader);
    // Asked while the reader is still open, before EndRead. Either sign of reading past the end is
    // enough to log; the object keeps what it has read.
    const bool outOfBounds = reader.GetCachedReader().IsOutOfBounds();
    if (reader.EndRead() > buffer.size() || outOfBounds)
        LogMessage("Error while reading serialized data.", 0, "", __LINE__, kLogModeError);
}

void CopySerialized(Object& source, Object& destination)
{
    if (source.GetClassID() != destination.GetClassID())
    {
        LogMessage("Source and Destination Types do not match", 0, "", __LINE__, kLogModeError);
        return;
    }
    // An equal class ID is not enough for objects that carry their own layout. The trees are built
    // with the flag used for the copy, so they compare just the fields that will travel.
    if (source.HasPerObjectTypeTree())
    {
        TypeTree sourceTree;
        TypeTree destinationTree;
        GenerateTypeTree(source, sourceTree, kDontTransferGameObjectLinks);
        GenerateTypeTree(destination, destinationTree, kDontTransferGameObjectLinks);
        if (!TypeTreesEqual(sourceTree.Root(), destinationTree.Root()))
        {
            LogMessage("Source and Destination Types do not match", 0, "", __LINE__, kLogModeError);
            return;
        }
    }
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    WriteObjectToVector(source, buffer, kDontTransferGameObjectLinks);
    ReadObjectFromVector(destination, buffer, kDontTransferGameObjectLinks);
    destination.OnAfterLoad(4);
}

InstanceID IDCollectorFunctor::GenerateInstanceID(InstanceID instanceID, TransferMetaFlags metaFlags)
{
    // References without the flag pass through unchanged and are neither loaded nor collected.
    if ((metaFlags & kStrongPPtrMask) == 0)
        return instanceID;
    Object* object = DereferenceInstanceID(instanceID);
    if (object == nullptr || m_IDs->count(instanceID) != 0)
        return instanceID;
    // Recorded before it is visited, which ends cycles: with A -> B -> A, visiting B finds A in
    // the set and queues nothing.
    m_IDs->insert(instanceID);
    m_Pending.push_back(instanceID);
    // The visitor below calls this method again for nested references; those calls only queue
    // their object and leave the loop to the first one.
    if (m_Visiting)
        return instanceID;  // visited by the outermost call
    m_Visiting = true;
    PPtrVisitTransfer visitor(*this, false, 0);
    while (!m_Pending.empty())
    {
        // Looked up again: a load in between may have destroyed it.
        Object* next = DereferenceInstanceID(m_Pending.back());
        // Removed before the visit, because the visit may append to the same array.
        m_Pending.pop_back();
        if (next != nullptr)
            next->VirtualRedirectTransfer(visitor);
    }
    m_Visiting = false;
    return instanceID;
}

void CollectDependencies(Object* object, std::set<InstanceID>& ids)
{
    if (object == nullptr)
        return;
    IDCollectorFunctor collector(ids);
    // The mask is passed so that the starting object gets past the flag test. IDs already in the
    // set count as visited, so one set can gather the dependencies of several objects.
    collector.GenerateInstanceID(object->GetInstanceID(), kStrongPPtrMask);
}
