#pragma once
// The serialized-file writer of the tools, under the tests' names.
#include <string>

#include "Runtime/Serialize/SerializedFile.h"
#include "tests/support/TestFolders.h"
#include "tools/PlayerData/SerializedFileWriter.h"

namespace orvex::test
{
using orvex::tools::SerializedFileWriter;
using orvex::tools::DestroyWrittenObjects;
using orvex::tools::WriteBytesFile;
using orvex::tools::WriteContainer;
using orvex::tools::PreloadedManagerClassIDs;
using orvex::tools::WriteMainData;

// The writer's file under the test folder's name, opened by the serialized
// file and the object at pathID read into object; the open's result (0 when
// it opened and the object was read).
inline int ReadBackFromFile(const SerializedFileWriter& writer, const std::string& name, int64_t pathID,
                            Object& object)
{
    const std::string path = TestPath(name);
    if (!WriteBytesFile(path, writer.Build()))
        return -1;
    SerializedFile* file = SerializedFile::Create();
    const int opened = file->Open(path, nullptr, 7168, 2, 0, 0, -1);
    if (opened == 0)
        file->ReadObjectData(pathID, 1, true, object);
    file->Release();
    return opened;
}
}
