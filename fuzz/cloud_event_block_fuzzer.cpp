#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/CloudWebServices/EventBlock.h"
#include "fuzz/FuzzFiles.h"

// A block folder's "e" and "s" from bytes, then what the dispatcher does
// with a block from disk: load (in pieces of a size the input picks), the
// post document at several maxima, remove the first events, save, load
// again, finish (the folder deleted). Input: a byte choosing the read
// piece size, a 16-bit length L (most significant byte first), L bytes of
// "e", the rest "s".
using namespace OrvexEngine::CloudWebService;

namespace
{
const std::string& Root()
{
    static const std::string root = [] {
        char pattern[] = "/tmp/orvex-fuzz-event-block-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr)
            std::abort();
        RemoveFuzzPathAtExit(made);
        return std::string(made);
    }();
    return root;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const std::string& root = Root();
    const size_t pieceSize = 1 + data[0] % 97;
    const size_t length = std::min<size_t>(size - 3, size_t(data[1]) << 8 | data[2]);
    const std::string name = "1.0000abcd";
    const std::string folder = root + "/" + name;
    mkdir(folder.c_str(), 0700);
    WriteFuzzFile(folder + "/e", std::string(reinterpret_cast<const char*>(data + 3), length));
    WriteFuzzFile(folder + "/s", std::string(reinterpret_cast<const char*>(data + 3 + length), size - 3 - length));

    EventBlock block;
    block.m_RootFolder = root;
    std::vector<char> buffer(pieceSize);
    if (block.Load(name, buffer.data(), buffer.size()))
    {
        for (uint32_t maximum : {0u, 1u, 3u, 0xFFFFFFFFu})
        {
            std::string body;
            uint32_t flagged = 0;
            const uint32_t written = block.WriteJSON(body, maximum, "header", "events", &flagged);
            if (written > block.m_Events.size() || flagged > written)
                std::abort();
        }
        block.RemoveFirst(1);
        if (!block.m_Events.empty())
        {
            if (!block.Save())
                std::abort();
            EventBlock again;
            again.m_RootFolder = root;
            (void)again.Load(name, buffer.data(), buffer.size());
        }
    }
    block.Reset();
    if (!DeleteEventBlockFolder(root, name))
        ClearFuzzFolder(folder);
    return 0;
}
