// What a route of the web server takes in one request body, and the bounds of the routes that
// carry more than one settings record. A body longer than its route's bytes is answered 413
// before it is gathered; a JSON body with more values than its route's values is refused while
// it is parsed, so that neither the body nor its document can grow past what the route uses.
// Each bound says what the route carries and where that size comes from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace http {

struct BodyLimit {
    size_t bytes;    // the longest body gathered
    uint32_t values; // the most JSON values read from it (objects, arrays and scalars)
};

// The login of "/login" and "/auth": {"user", "password"}, a login and a password of the access
// settings, a few dozen bytes; also the file server, which reads no body. Taken before any
// session exists, so it stays tiny.
inline constexpr BodyLimit kLoginBody{4 * 1024, 16};

// One settings record, device, schedule, scan request or action of the REST routes: a few dozen
// members of short texts and numbers (a device with its protocol settings, the largest, is under
// 4 KiB; a scan's creation request names at most a few hundred results).
inline constexpr BodyLimit kRecordBody{64 * 1024, 4096};

// The server settings, whose MQTT part carries its three certificate files as texts: each file
// at most 1 MiB, as the server page takes them, escaped in JSON.
inline constexpr BodyLimit kServerSettingsBody{4 * 1024 * 1024, 4096};

// A definition file sent as {"fileName", "fileContents"}: at most 1 MiB once decoded, as the
// definition file page takes it, so 1.34 MiB of Base64 and its name.
inline constexpr BodyLimit kDefinitionFileBody{2 * 1024 * 1024, 16};

// A script sent as {"fileName", "fileContents"}: a Lua source or precompiled chunk of up to
// 1 MiB, the same room as a definition file.
inline constexpr BodyLimit kScriptBody{2 * 1024 * 1024, 16};

// One request of a firmware upload: {"fileName", "fileContents", "isFirst", "isLast"} with a
// slice of the package's Base64 text; a package whose text is longer travels in slices.
inline constexpr BodyLimit kFirmwareSliceBody{4 * 1024 * 1024, 16};

// The legacy endpoints carry what the pages send to web values: a firmware slice or a
// definition file ("config.firmware", "config.deffile") the longest texts, a device's table of
// variables the most values.
inline constexpr BodyLimit kLegacyBody{4 * 1024 * 1024, 65536};

// What the bodies held at once by every request share (gathered, or being served): with what
// the handlers make of them (a parsed copy, a decoded copy) the server stays well within 100 MB
// over its idle size on a board of a few hundred MB.
inline constexpr size_t kBodyBudgetBytes = 16 * 1024 * 1024;

} // namespace http
