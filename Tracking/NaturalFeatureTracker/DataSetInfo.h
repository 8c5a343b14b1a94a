#pragma once

#include "Tracking/NaturalFeatureTracker/TargetInfo.h"

class TiXmlDocument;

// The reader of a data set's "config.info": root "VRIXInfo" with a
// "TargetSet" element (attribute "version", "%i.%i", whose major number must
// be below 6), each child one target entry ("name", "targetId", "version"
// required and not empty, "toolVersion" optional): an "ImageTarget" (major
// below 6, an optional "UnpaddedImage" child with "size" "%i %i") or a
// "CylinderTarget" (major below 5; "sideLength", "topDiameter" and
// "bottomDiameter" required). Entries go into the table sorted by name, a
// later one replacing an earlier one of the same name.
namespace VRIX
{
class KitInputFile;

// False for a missing or unreadable file, a document that is not one, a
// version that is too high (logged at error level) or the first entry that
// fails; the table may then hold the entries read before.
bool ReadDataSetInfo(KitInputFile* file, TargetInfoTable& table);
bool ReadDataSetInfoDocument(const TiXmlDocument& document, TargetInfoTable& table);

class DataSetFiles;
// The check of a verified data set's targets (SetDataSetTargetCheck): every
// "ImageTarget" and "CylinderTarget" the description names has an entry of
// its kind in the archive's "config.info"; false with the reason naming the
// first that has none (or when that list cannot be read). A description
// naming neither passes (object targets are their own loader's).
bool CheckDataSetTargets(const DataSetFiles& files, KitString& refusal);
}
