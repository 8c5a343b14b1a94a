#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/ImageSequence.h"
#include "Tracking/Graph/NodeGraph.h"
#include "fuzz/FuzzFiles.h"

// The files of an image sequence from bytes, split at "@@\n" into: a list
// file, a frame's ".ts" time, its pose lines, its sensor lines, its ".zt"
// depth, the frame image itself (a small grey PGM when absent) and a layout.
// Each layout byte puts something that is no file (a folder, a FIFO, a link
// to /proc/self/mem) in the place of one of the files or of the frame's
// ".depth.png", so the node meets them on every road it reads by; the list
// may name ".", ".." and the folder's files. A pattern node and a list node
// each run three steps over them; every published attribute must be one of
// the node's kinds and sizes, and the flag comes once per step of the
// pattern node.
namespace
{
using namespace VRIX;

void Check(NodeGraph& graph, int64_t flagsExpected)
{
    SmartPtr<AttributeList> flags = graph.store().queryByType(AttributeBoolean::typeId());
    if (flagsExpected >= 0 && (!flags || static_cast<int64_t>(flags->size()) != flagsExpected))
        __builtin_trap();
    SmartPtr<AttributeList> images = graph.store().queryByType(AttributeImage::typeId());
    for (uint64_t i = 0; images && i < images->size(); ++i)
    {
        SharedImage* image = TypeCast<AttributeImage>(images->at(i))->getImage();
        if (image == nullptr || image->width() <= 0 || image->height() <= 0 ||
            std::strcmp(images->at(i)->name().c_str(), "camera-image") != 0)
            __builtin_trap();
        if (image->format() == kPixelFormatDepthFloat || image->format() == kPixelFormatDepthUShort)
        {
            if (image->width() > 4096 || image->height() > 4096)
                __builtin_trap();
        }
    }
    SmartPtr<AttributeList> poses = graph.store().queryByName("groundTruthPose");
    for (uint64_t i = 0; poses && i < poses->size(); ++i)
        if (TypeCast<AttributePose>(poses->at(i)) == nullptr)
            __builtin_trap();
    graph.store().clear();
}

void Run(NodeGraph& graph, const std::string& config, bool counted)
{
    INode* node = graph.createNode("ImageSequence", nullptr);
    if (node == nullptr)
        __builtin_trap();
    SmartPtr<INode> held(node);
    node->setInstanceName("fuzz");
    TiXmlDocument document;
    document.Parse(("<Node><Config " + config + "/></Node>").c_str());
    if (!node->configure(document.RootElement()))
        return;
    ImageSequence* sequence = TypeCast<ImageSequence>(node->node());
    for (int step = 0; step < 3; ++step)
    {
        sequence->process();
        Check(graph, counted ? 1 : -1);
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = "/tmp/image_sequence_" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    RemoveFuzzFolderAtExit(folder);
    std::string parts[7];
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    for (int i = 0; i < 7; ++i)
    {
        const size_t at = i < 6 ? text.find("@@\n", from) : std::string::npos;
        parts[i] = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (at == std::string::npos)
        {
            from = text.size();
            break;
        }
        from = at + 3;
    }
    // List entries stay inside the working folder (no outside path is read).
    for (char& c : parts[0])
        if (c == '/')
            c = '_';
    if (parts[5].empty())
        parts[5] = std::string("P5\n4 4\n255\n") + std::string(16, '\x40');
    const std::string frame = folder + "/frame_00000.color.pgm";
    const std::string places[] = {frame,
                                  frame + ".ts",
                                  folder + "/frame_00000.pose.txt",
                                  folder + "/frame_00000.sensors.txt",
                                  folder + "/frame_00000.depth.zt",
                                  folder + "/list.txt",
                                  folder + "/frame_00000.depth.png"};
    for (const std::string& place : places)
        if (unlink(place.c_str()) != 0)
            rmdir(place.c_str());
    if (!WriteFuzzFile(frame, parts[5]) || !WriteFuzzFile(frame + ".ts", parts[1]) || !WriteFuzzFile(folder + "/frame_00000.pose.txt", parts[2]) ||
        !WriteFuzzFile(folder + "/frame_00000.sensors.txt", parts[3]) || !WriteFuzzFile(folder + "/frame_00000.depth.zt", parts[4]) ||
        !WriteFuzzFile(folder + "/list.txt", parts[0]))
        return 0;
    for (size_t i = 0; i < parts[6].size() && i < 4; ++i)
    {
        const uint8_t layout = static_cast<uint8_t>(parts[6][i]);
        const std::string& place = places[(layout >> 2) % 7];
        if (unlink(place.c_str()) != 0)
            rmdir(place.c_str());
        switch (layout & 3)
        {
            case 0: mkdir(place.c_str(), 0700); break;
            case 1: mkfifo(place.c_str(), 0600); break;
            default: (void)symlink("/proc/self/mem", place.c_str()); break;
        }
    }

    SmartPtr<NodeGraph> graph(NodeGraph::create());
    // Relative list entries resolve in the working folder; the fuzzer's own
    // folder is restored afterwards (its findings are written there).
    static const std::string home = [] {
        char path[4096];
        return std::string(getcwd(path, sizeof path) != nullptr ? path : ".");
    }();
    if (chdir(folder.c_str()) != 0)
        return 0;
    Run(*graph, "file='" + folder + "/frame_%05d.color.pgm' convertDepthToUShort='true'", true);
    Run(*graph, "file='" + folder + "/frame_%05d.color.pgm' loop='true' rotate='180'", true);
    Run(*graph, "imageList='" + folder + "/list.txt' loop='true'", false);
    graph->tearDown();
    if (chdir(home.c_str()) != 0)
        __builtin_trap();
    return 0;
}
