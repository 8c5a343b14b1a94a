// Writes the seeds of the BlurD tree harness (run by hand:
// make-blurd-tree-seeds fuzz/corpus): trees made by k-means over the
// descriptors of the harness's own images (so its features land in leaves
// that hold lists), one with a childless node, an empty tree, a version-3
// file and a cut one.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Image/BlurDDetector.h"
#include "tests/support/BlurDTreeFiles.h"

using namespace orvex::test;

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make-blurd-tree-seeds <corpus folder>\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/blurd_tree/";
    std::vector<Descriptor128> descriptors;
    for (int32_t which = 0; which < 2; ++which)
    {
        const std::vector<uint8_t> image = BlurDFuzzImage(which);
        std::vector<VRIX::BlurDKeypoint> keypoints(170);
        int32_t count = 0;
        if (VRIX::detectBlurDKeypoints(image.data(), 64, 64, 64, keypoints.data(), 170, &count) != 1)
            return 1;
        for (int32_t k = 0; k < count; ++k)
        {
            Descriptor128 d;
            std::memcpy(d.data(), keypoints[size_t(k)].descriptor, 128);
            descriptors.push_back(d);
        }
    }
    std::printf("%zu descriptors\n", descriptors.size());
    bool ok = true;
    const BlurDTreeFile deep = KMeansBlurDTree(descriptors, 4, 2, 1);
    ok = WriteBlurDTreeFile(folder + "kmeans_4x2", deep) && ok;
    ok = WriteBlurDTreeFile(folder + "kmeans_8x1", KMeansBlurDTree(descriptors, 8, 1, 2)) && ok;
    ok = WriteBlurDTreeFile(folder + "empty", BlurDTreeFile()) && ok;
    BlurDTreeFile old = deep;
    old.version = 3;
    ok = WriteBlurDTreeFile(folder + "version_3", old) && ok;
    // A node without children beside the root's others (its radius is 0).
    BlurDTreeFile childless = deep;
    BlurDTreeNode bare;
    bare.descriptor = descriptors.front();
    childless.nodes.push_back(bare);
    childless.nodes[0].children.push_back(int32_t(childless.nodes.size() - 1));
    ok = WriteBlurDTreeFile(folder + "childless_node", childless) && ok;
    std::vector<uint8_t> cut = WriteBlurDTree(deep);
    cut.resize(cut.size() - 70);
    std::FILE* file = std::fopen((folder + "cut_leaf").c_str(), "wb");
    ok = file != nullptr && std::fwrite(cut.data(), 1, cut.size(), file) == cut.size() && ok;
    if (file != nullptr)
        ok = std::fclose(file) == 0 && ok;
    return ok ? 0 : 1;
}
