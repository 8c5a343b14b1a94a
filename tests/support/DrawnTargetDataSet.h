#pragma once
// A drawn target's signed data set as an application ships it, written by
// the data-set tool at test time: "<set>.xml" and its ".dat" in the folder,
// signed with a key made for the call, whose public half goes to the kit's
// key folder ("VRIX/keys/key1.der" under the folder) so that a kit started
// on that folder accepts it.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Services/Image.h"
#include "tests/support/TrackingSequences.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"

namespace orvex::test
{
// False with the tool's error text when a step fails.
inline bool WriteDrawnTargetDataSet(const std::filesystem::path& folder, const std::string& set,
                                    const std::string& name, const SequenceTarget& drawn, double printedWidth,
                                    std::string& error)
{
    std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
    std::vector<orvex::tools::BuiltTarget> built(1);
    orvex::tools::DataSetImage image;
    image.name = name;
    image.width = drawn.width;
    image.height = drawn.height;
    image.grey = drawn.texture;
    image.printedWidth = float(printedWidth);
    if (!orvex::tools::BuildTarget(image, orvex::tools::DataSetBuildOptions(), built[0], error) ||
        !orvex::tools::WriteDataSet(folder.string(), set, built, orvex::tools::DataSetBuildOptions(), *signer, error))
        return false;
    if (!orvex::ui::WriteFileAtomically((folder / "VRIX" / "keys" / "key1.der").string(), signer->PublicKeyDer()))
    {
        error = "the public key was not written";
        return false;
    }
    return true;
}
}
