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
    void Read(const SerializedObjectEntry& entry, Object& object);
    // Ends the reader if it is active (its block is then kept for the file's
    // next reader); a later Read starts another.
    void End() { EndReader(); }

private:
    void EndReader();

    SerializedFile& m_File;
    bool m_Persistent;
    int m_Mode;
    bool m_Active;
    TransferInstructionFlags m_Flags;  // ReadObjectData's flags for the run's mode
    StreamReadTransfer m_Reader;
};
