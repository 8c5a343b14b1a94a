#pragma once
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/StreamReadTransfer.h"

// Reads the stored data of a run of one file's objects, one after another,
// through one reader: the next object, when it starts in the block the last
// one ended in, is read without ending the reader and starting another (the
// reader stays on the block). Each object gets what ReadObjectData gives it:
// the same steps, bounds, checks and messages in the same order. While the
// run lasts it counts as an active reader of the file (the file's reads are
// serialised by its owner, as for ReadObjectData); its destruction ends the
// reader, leaving the block for the file's next reader.
class SerializedObjectRun
{
public:
    SerializedObjectRun(SerializedFile& file, int mode, bool persistent);
    ~SerializedObjectRun();
    SerializedObjectRun(const SerializedObjectRun&) = delete;
    SerializedObjectRun& operator=(const SerializedObjectRun&) = delete;

    // ReadObjectData (entry, mode, persistent, object) of the run's file.
    // In line: a batch reads every object through here.
    inline __attribute__((always_inline)) void Read(const SerializedObjectEntry& entry, Object& object);
    // Ends the reader if it is active (its block is then kept for the file's
    // next reader); a later Read starts another.
    void End() { EndReader(); }

private:
    void EndReader();
    // Read's steps off its usual path: a reader started on another block,
    // the converting and byte-swapped reads, and the ending of a read with a
    // size mismatch or of a built-in resource.
    __attribute__((noinline)) void StartReader(size_t start, size_t size);
    __attribute__((noinline)) void ReadConverted(SerializedTypeRecord& type, size_t start, size_t size, Object& object);
    __attribute__((noinline)) void FinishRead(Object& object, size_t consumed, size_t size);

    SerializedFile& m_File;
    bool m_Persistent;
    bool m_Active;
    TransferInstructionFlags m_Flags;  // ReadObjectData's flags for the run's mode
    StreamReadTransfer m_Reader;
};

// ReadObjectData's steps, with the reader kept from one object to the next.
inline void SerializedObjectRun::Read(const SerializedObjectEntry& entry, Object& object)
{
    SerializedFile& file = m_File;
    SerializedTypeRecord& type = file.FindOrAddTypeRecord(static_cast<int32_t>(entry.typeID));
    if (file.m_HasTypeTrees && type.treeMatch == -1 && object.GetClassID() == static_cast<int32_t>(entry.typeID))
        file.CompareTypeTrees(type, object);

    // The file's options are set when it opens, so a run's flags are made once.
    const TransferInstructionFlags flags = m_Flags;
    object.SetIsPersistent(m_Persistent);
    const size_t start = file.m_BaseOffset + entry.byteStart;
    const size_t size = entry.byteSize;
    if (__builtin_expect((type.record.typeTree != nullptr && type.treeMatch != 0) || file.m_BigEndian, 0))
        return ReadConverted(type, start, size, object);
    CachedReader& cache = m_Reader.GetCachedReader();
    if (!m_Active || !cache.ContinueInBlock(start, size))
        StartReader(start, size);
    // What a new reader would start with.
    m_Reader.SetFlags(flags);
    m_Reader.SetUserData(nullptr);
    m_Reader.SetMemoryLabel(object.GetMemoryLabel());
    object.VirtualRedirectTransfer(m_Reader);
    size_t reached = 0;
    if (!cache.ReachedInBlock(reached))
    {
        reached = m_Reader.EndRead();
        m_Active = false;
    }
    const size_t consumed = reached - start;
    if (__builtin_expect(consumed != size || (file.m_Options & kSerializedFileBuiltinResources) != 0, 0))
        FinishRead(object, consumed, size);
}
