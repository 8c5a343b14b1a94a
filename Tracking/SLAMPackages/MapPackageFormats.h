#pragma once
// The makers of map file types 1 (the maps of object-target data sets,
// MapPackageV2) and 2 (map packages, MapPackage), which the kit's start-up
// registers with MapFileFormat::registerMaker.
namespace VRIX
{
void InstallMapPackageFormats();
}
