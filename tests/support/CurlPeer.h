// curl as the HTTP client of the web server's tests: one bounded run of the real program with the
// reply's status line, headers and body taken apart. Interim "100 Continue" replies are skipped.
// Header only.
#pragma once

#include "support/ClientProgram.h"

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace tolmtest {

struct CurlReply {
    int exitStatus = -1;
    int status = 0;
    // Header names in lower case; a repeated header keeps every value.
    std::multimap<std::string, std::string> headers;
    std::string body;
    std::string raw;

    std::string header(const std::string& lowerName) const {
        auto found = headers.find(lowerName);
        return found == headers.end() ? std::string() : found->second;
    }
    size_t count(const std::string& lowerName) const { return headers.count(lowerName); }
};

inline CurlReply ParseCurlOutput(const std::string& output) {
    CurlReply reply;
    reply.raw = output;
    size_t at = 0;
    for (;;) {
        if (output.compare(at, 5, "HTTP/") != 0)
            return reply;
        const size_t end = output.find("\r\n\r\n", at);
        if (end == std::string::npos)
            return reply;
        const std::string head = output.substr(at, end - at);
        at = end + 4;
        const size_t blank = head.find(' ');
        reply.status = blank == std::string::npos ? 0 : std::atoi(head.c_str() + blank + 1);
        if (reply.status >= 100 && reply.status < 200)
            continue;
        size_t line = head.find("\r\n");
        while (line != std::string::npos) {
            const size_t next = head.find("\r\n", line + 2);
            const std::string text =
                head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
            const size_t colon = text.find(':');
            if (colon != std::string::npos) {
                std::string name = text.substr(0, colon);
                for (char& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                size_t value = colon + 1;
                while (value < text.size() && text[value] == ' ')
                    ++value;
                reply.headers.emplace(name, text.substr(value));
            }
            line = next;
        }
        reply.body = output.substr(at);
        return reply;
    }
}

// curl -s -i with the arguments, at most 120 s.
inline CurlReply Curl(const std::vector<std::string>& args, unsigned timeoutMs = 120000) {
    std::vector<std::string> all{"-s", "-i", "--max-time", "100"};
    all.insert(all.end(), args.begin(), args.end());
    const ClientRun run = RunClientProgram("/usr/bin/curl", all, "curl", timeoutMs);
    CurlReply reply = ParseCurlOutput(run.output);
    reply.exitStatus = run.exitStatus;
    return reply;
}

} // namespace tolmtest
