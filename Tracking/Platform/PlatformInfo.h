#pragma once
#include <cstdint>
#include <string>

#include "Tracking/Platform/CameraRecords.h"

// The extension table's device identifier, item identifier and JPEG keys.
//
// The device identifier is a text kept in the file kPLDeviceIdentifierFile
// of the folder "VRIX" in the application's Library folder: a UUID, "_" and
// the machine name. It is made anew when the file is missing or does not name
// this machine, then kept in memory for the process (under its own lock, a
// leaf) and written back at every use.
constexpr char kPLDeviceIdentifierFile[] = "com.brantoll.vesprin_key";

// "arigdidr": the SHA-1 digest of the identifier text (20 bytes), kind 5.
int PLDeviceIdentifierDigest(uint8_t* buffer, uint32_t* size, int32_t* kind);
// "arigdid": the digest as 40 upper-case hexadecimal digits, two-call protocol.
int PLDeviceIdentifierText(char* buffer, uint32_t* size);
// The identifier file's path (empty without a Library folder).
std::string PLDeviceIdentifierPath();
// Forgets the identifier kept in memory (tests).
void PLForgetDeviceIdentifier();

// "arigmid": the "itemId" entry of the store's property list beside the
// Documents folder ("iTunesMetadata.plist", XML), kept once read; -1 while
// there is none.
int PLItemIdentifier(char* buffer, uint32_t* size);
// The text of the "itemId" entry of the XML property list at path (its top
// dictionary's, a string or a number), or empty; read anew at each call.
std::string PLItemIdFromPropertyList(const std::string& path);

// "arie": a grey image (rows of its stride, 0: packed) or an NV12 one (rows
// packed) of width x height as JPEG bytes at
// quality percent; the bytes come from new[] (the caller delete[]s them).
int PLEncodeImageJpeg(const ARImageBuffer_* image, void* reserved, uint8_t** bytes, uint32_t* length, int32_t quality);

// The two-call protocol of the layer's texts: a null size fails (code 2); a
// null buffer asks for the size with the terminator; a smaller buffer fails
// (code 2); else the text is copied (the buffer may hold the text itself).
int PLAnswerText(const char* text, char* buffer, uint32_t* size);
