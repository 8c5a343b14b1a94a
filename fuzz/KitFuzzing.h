#pragma once
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

// Set-up the kit's harnesses share; any failure traps, since a harness that
// cannot reach the code it fuzzes would only report false cleanliness.

// A new RSA-2048 key whose public half is installed as the data-set key, so
// the harness can sign inputs the kit's signature check accepts.
inline EVP_PKEY* InstallFuzzDataSetKey()
{
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    if (context == nullptr || EVP_PKEY_keygen_init(context) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context, 2048) <= 0 || EVP_PKEY_keygen(context, &key) <= 0)
        __builtin_trap();
    EVP_PKEY_CTX_free(context);
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0 || PLSetPublicKey(kPLDataSetKeyIndex, der, static_cast<uint32_t>(length)) != 0)
        __builtin_trap();
    OPENSSL_free(der);
    return key;
}

// The five trackers' stand-in factories registered, then the tracker of the
// type made by the tracker manager.
template<class TrackerType>
TrackerType* InitFuzzTracker()
{
    VRIX::SetTrackerFactoryTable(VRIX::TrackerFactoryTable{{&VRIX::ImageTargets::MakeImageTrackerFactory,
                                                            &VRIX::FrameMarkers::MakeMarkerTrackerFactory,
                                                            &VRIX::TextDetection::MakeTextTrackerFactory,
                                                            &VRIX::SmartTerrain::MakeSmartTerrainTrackerFactory,
                                                            &VRIX::SmartTerrain::MakeObjectTargetRawBuilderFactory}});
    if (!VRIX::registerTrackerFactories())
        __builtin_trap();
    auto* tracker =
        static_cast<TrackerType*>(VRIX::TrackerManager::instance().initTracker(TrackerType::getClassType()));
    if (tracker == nullptr)
        __builtin_trap();
    return tracker;
}
