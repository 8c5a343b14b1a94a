#pragma once
#include "Tracking/ImageTargets/CloudSupport/ProtocolHandler.h"

namespace orvex::test
{
// A protocol with an initialisation request, as the client's protocols
// send one: a GET of "/init" whose status reaches the receiver.
class InitialisingHandler : public VRIX::ImageTargets::DefaultProtocolHandler
{
public:
    using DefaultProtocolHandler::DefaultProtocolHandler;
    bool hasInitRequest() const override { return true; }
    bool sendInitRequest(VRIX::ImageTargets::StatusReceiver* receiver) override
    {
        VRIX::ImageTargets::HandlerRequest request;
        request.path = "/init";
        request.method = kPLHttpGet;
        return sendRequest(request, receiver);
    }
};
}
