#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Tracking/Services/DocumentSchemas.h"

namespace orvex::tools
{
class DataSetSigner;

// Configuration documents as the kit receives them, at every stage: the
// device-profile XML made from a camera's capture sizes and calibrations,
// its compact binary container (stage 1), the combined document of a
// profile and an analytics part, and the received form (stage 2): the
// container signed with the document key (RSA-2048, PKCS#1 v1.5 over
// SHA-256, the 256-byte signature appended), encrypted with DES (ECB,
// PKCS#7) and base64-encoded.

// One calibration of the profile's camera at an image size.
struct ProfileCalibration
{
    int32_t width = 0, height = 0;
    float principalPoint[2] = {0, 0};
    float focalLength[2] = {0, 0};
    std::vector<float> distortion;  // at most 8
};

// One capture mode: its size (detection and tracking at the same size),
// the optimisation mode keyword ("MODE_DEFAULT", ...), frame rate, format
// keyword and render method keyword.
struct ProfileMode
{
    int32_t width = 0, height = 0;
    std::string mode = "MODE_DEFAULT";
    float frameRate = 30;
    std::string format = "YUV420NV21";
    std::string renderMethod = "RGB565_TEXTURE";
};

struct ProfileDescription
{
    float version = 1.0f;
    std::string deviceName;
    int32_t refreshDays = 0;
    std::string camera = "BACK";  // the camera keyword of the modes and the orientation of the camera
    std::vector<ProfileMode> modes;
    std::vector<ProfileCalibration> calibrations;
};

// The "VRIXDeviceProfile" text of the description.
std::string ProfileXml(const ProfileDescription& description);

// The container of an XML document under the schema; false with the reason
// for text that does not parse, a name, keyword or value the schema lacks,
// a list of the wrong length, more than 255 attributes, children or
// keywords, or a text holding a byte that would scramble to zero.
bool EncodeBinaryXml(const std::string& xml, const VRIX::DocumentSchema& schema, std::vector<uint8_t>& out,
                     std::string& error);

// A combined document (kind 3, stage 1) of a first part ("DP" or "AC") and
// the other part; either may be empty (an empty first part writes length
// 0 and the other part after the header). Empty when the first part is
// longer than 65,535 bytes.
std::vector<uint8_t> CombinedDocument(const char* firstKind, const std::vector<uint8_t>& first,
                                      const std::vector<uint8_t>& other);

// One record of the device-profile database: the device's manufacturer,
// model (spaces are written "_") and OS key ("ios8", "android11_12_13"),
// and its document (a stage-1 container).
struct DatabaseRecord
{
    std::string manufacturer;
    std::string model;
    std::string osKey;
    std::vector<uint8_t> document;
};

// "DP.bin": the record count, the 120-byte records, the documents back to
// back and the signature over them. Empty when a text does not fit its
// width (31, 47 and 31 characters).
std::vector<uint8_t> DeviceProfileDatabaseFile(const std::vector<DatabaseRecord>& records,
                                               const DataSetSigner& signer);
// The archive the application ships: one entry, "DP.bin".
std::vector<uint8_t> DeviceProfileDatabaseArchive(const std::vector<uint8_t>& file);
// The record of an iOS device: manufacturer "Apple", the model, and the OS
// key "ios" with the major version of the system version ("8.4": "ios8").
DatabaseRecord IosDeviceRecord(const std::string& model, const std::string& systemVersion);
// A pinhole calibration without distortion at an image size.
ProfileCalibration PinholeCalibration(int32_t width, int32_t height, double focalX, double focalY, double centreX,
                                      double centreY);
// The archive of one device (the record's texts; its document is made
// here): a profile naming the model, the back camera's calibration and one
// default mode at the calibration's size, drawn from bi-planar frames.
// Empty when a text does not fit.
std::vector<uint8_t> SingleDeviceDatabaseArchive(const DatabaseRecord& device, const ProfileCalibration& calibration,
                                                 const DataSetSigner& signer);

// The received (stage 2) text of a stage-1 payload: signed, encrypted with
// the 8-byte DES key (or the 16-byte AES key for the recognition
// configuration) and base64-encoded; empty on failure.
std::string ReceivedDocument(const std::vector<uint8_t>& payload, const std::vector<uint8_t>& key,
                             const DataSetSigner& signer);
}
