// The request form of the remote link: one remote command as the permanent MQTT service, the MQTT
// strategy and the central module dispatch it (the record and the readers of SMS texts and command
// files are the central module's, reused here), and the reader of one JSON request, from a text or
// from the payload of a received MQTT control message.
//
// The readers do no I/O and keep nothing between calls: any thread may call them at once (the
// MQTT library's network thread does). A bad request is a UtilsCpp::MalformedDataException whose
// message the user can read; nothing of it is returned then.
#pragma once

#include "platform/RemoteRequests.h"

#include <string>
#include <string_view>

struct mosquitto_message;

namespace Tolm2_RSI2Mod {

using SiRpcRequest = platform::SiRpcRequest;
using platform::formatStandardRpcResult;
using platform::getStatusAndPayloadFromExecutionResult;
using platform::handleCmdReebootOrFactory;
using platform::parseSmsRpcRequests;
using platform::parseStandardRpcRequestsFromFile;

// One request object: {"rpcName":"<script>.<method>","parameters":<any JSON>,"callerId":"<id>"},
// other members ignored, "rpcName" and "callerId" strings or null (null and absent count as
// empty). A non-empty `rpcName` or `callerId` takes the place of the object's own (a cloud service
// that carries them in the topic). Throws UtilsCpp::MalformedDataException "Received message
// malformed : " followed by:
// - the parser's message when the text is not exactly one JSON value;
// - "not an object" for any other value;
// - "<key> non 'string'" for an "rpcName" or "callerId" of another JSON type;
// - "invalid rpcName <name>" unless the name is two non-empty parts joined by one full stop.
SiRpcRequest parseStandardRpcRequest(std::string_view text, const std::string& rpcName = std::string(),
                                     const std::string& callerId = std::string());

// The same from the payload of a received message: its `payloadlen` bytes, no terminating NUL
// expected. A payload that is absent or empty is malformed.
SiRpcRequest parseStandardRpcRequest(const mosquitto_message& message, const std::string& rpcName,
                                     const std::string& callerId);

} // namespace Tolm2_RSI2Mod
