// The request layer of the remote commands under the remote link's names: one parsed request of
// any carrier (MQTT control message, command file, SMS, text written through the built-in slave),
// its readers, the one dispatch to the built-in command set or to a script's function, the
// built-in reboot and factory reset acted on before any dispatch, and the JSON reply.
//
// The readers and the formatting live with the central module (platform/RemoteRequests.h), which
// reads the SMS and the command files itself; this header adds the reader of a received MQTT
// message. Nothing keeps state between calls; every function may be called from any thread at
// once, the MQTT library's network thread included.
//
// The usual order: parse; log the request with its parameters masked (maskedParametersText);
// handleCmdReebootOrFactory (true: finished, no reply); executeRpcRequestAsync; in its callback
// getStatusAndPayloadFromExecutionResult, then formatStandardRpcResult for an MQTT or file reply.
#pragma once

#include "platform/CommandServices.h"
#include "platform/RemoteRequests.h"

#include <string>

struct mosquitto_message;

namespace Tolm2_RSI2Mod {

using platform::CommandOrigin;
using platform::executeRpcRequestAsync;
using platform::formatStandardRpcResult;
using platform::getStatusAndPayloadFromExecutionResult;
using platform::handleCmdReebootOrFactory;
using platform::maskedParametersText;
using platform::parseSmsRpcRequests;
using platform::parseStandardRpcRequest;
using platform::parseStandardRpcRequestFromFile;
using platform::parseStandardRpcRequestsFromFile;
using platform::RpcResultCallback;
using platform::SiRpcRequest;

// The request of a received control message: its payload bytes up to the payload length (no
// terminating zero expected, none read beyond). A non-empty override replaces the payload's
// "rpcName" or "callerId" (a cloud variant takes the method from the topic and the request
// identifier). Throws UtilsCpp::MalformedDataException as the text reader does; an empty payload
// is malformed.
SiRpcRequest parseStandardRpcRequest(const mosquitto_message& message, const std::string& rpcNameOverride = {},
                                     const std::string& callerIdOverride = {});

} // namespace Tolm2_RSI2Mod
