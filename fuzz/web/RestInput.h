// What the REST fuzz targets share: an input read as one request to one of a target's routes
// (byte 0: the method in its two low bits and the route above them; then the path token up to the
// first newline; the rest is the body), served by the route's handler on a request object of its
// own. The handler's errors reach the caller. Header only.
#pragma once

#include "../FuzzFolder.h"
#include "web/http/Http.h"
#include "web/http/Request.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace tolmfuzz {

struct RestRoute {
    const char* path;
    std::unique_ptr<http::iHttp> handler;
};

// Serves a non-empty input; the routes are not empty.
inline void ServeRestInput(std::vector<RestRoute>& routes, const uint8_t* data, size_t size) {
    static const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE"};
    const char* method = kMethods[data[0] & 3];
    RestRoute& route = routes[(data[0] >> 2) % routes.size()];
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t newline = rest.find('\n');
    std::string token = rest.substr(0, newline);
    if (token.find('\0') != std::string::npos)
        token.resize(token.find('\0'));
    std::string body = newline == std::string::npos ? std::string() : rest.substr(newline + 1);
    const std::string url = std::string(route.path) + token;
    http::iRequest request(nullptr, nullptr, nullptr, url.c_str(), method, "HTTP/1.1", nullptr, nullptr, nullptr,
                           &body);
    switch (data[0] & 3) {
    case 0:
        route.handler->doGet(request);
        break;
    case 1:
        route.handler->doPost(request);
        break;
    case 2:
        route.handler->doPut(request);
        break;
    default:
        route.handler->doDelete(request);
        break;
    }
}

} // namespace tolmfuzz
