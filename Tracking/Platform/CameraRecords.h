#pragma once
#include <cstdint>

// The platform layer's camera and image records and codes (plain structures
// shared with the kit above it).

// Camera status, direction, type and image-view codes.
constexpr uint32_t kARCameraStatusNone = 0x10002000;  // answered for a null handle
constexpr uint32_t kARCameraStatusClosed = 0x10002001;
constexpr uint32_t kARCameraStatusOpen = 0x10002002;
constexpr uint32_t kARCameraStatusCapturing = 0x10002003;
constexpr uint32_t kARCameraDirectionDefault = 0x10002010;
constexpr uint32_t kARCameraDirectionBack = 0x10002011;
constexpr uint32_t kARCameraDirectionFront = 0x10002012;
constexpr uint32_t kARCameraTypeDefault = 0x10003010;
constexpr uint32_t kARCameraTypeMono = 0x10003011;
constexpr uint32_t kARCameraTypeStereo = 0x10003012;
constexpr uint32_t kARImageViewLeft = 0x10001300;
constexpr uint32_t kARImageViewRight = 0x10001301;
constexpr uintptr_t kARCameraHandleBase = 4096;

// One image: of a camera frame, or read or written by the image functions.
struct ARImageBuffer_
{
    int32_t width;
    int32_t height;
    uint32_t format;
    uint32_t view;
    void* pixels;
    uint64_t bufferSize;
    uint32_t stride;
};

// One delivered camera frame: one image per output of the camera, in the
// order of the outputs.
struct ARCameraFrame_
{
    uintptr_t cameraHandle;
    int32_t frameIndex;
    int64_t timestamp;  // monotonic nanoseconds when prepared for delivery
    uint32_t imageCount;
    ARImageBuffer_** images;
};

// The rectangle (left, top, right, bottom in 0..1) is what counts.
struct ARCameraFocusRegion_
{
    float unused;
    float left;
    float top;
    float right;
    float bottom;
};
