// What the web benchmarks measure against: a bare libmicrohttpd daemon with the web server's own
// settings (epoll, a pool of 20 threads, 256 KiB per connection, 64 connections per address,
// 120 s idle) on a free loopback port, answering every request with one text; and the libcurl
// client that drives a server over one kept-alive connection. Header only. The daemon runs until
// the process ends, like the server it is compared with.
#pragma once

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace tolmbench {

class BareMicrohttpd {
public:
    explicit BareMicrohttpd(std::string answer) : m_answer(std::move(answer)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr, &Answer,
                                    &m_answer, MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(262144),
                                    MHD_OPTION_PER_IP_CONNECTION_LIMIT, 64u, MHD_OPTION_CONNECTION_TIMEOUT, 120u,
                                    MHD_OPTION_THREAD_POOL_SIZE, 20u, MHD_OPTION_SOCK_ADDR,
                                    reinterpret_cast<sockaddr*>(&address), MHD_OPTION_END);
        if (m_daemon == nullptr)
            throw std::runtime_error("bare daemon not started");
        m_port = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
    }
    BareMicrohttpd(const BareMicrohttpd&) = delete;
    BareMicrohttpd& operator=(const BareMicrohttpd&) = delete;

    uint16_t port() const { return m_port; }

private:
    static MHD_Result Answer(void* cls, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                             size_t*, void**) {
        const std::string& answer = *static_cast<const std::string*>(cls);
        MHD_Response* response =
            MHD_create_response_from_buffer(answer.size(), const_cast<char*>(answer.data()), MHD_RESPMEM_MUST_COPY);
        MHD_Result queued = MHD_queue_response(connection, 200, response);
        MHD_destroy_response(response);
        return queued;
    }

    std::string m_answer;
    MHD_Daemon* m_daemon = nullptr;
    uint16_t m_port = 0;
};

inline size_t DiscardBody(char*, size_t size, size_t n, void*) {
    return size * n;
}

// `requests` GETs of the URL per iteration over one kept-alive connection, with the cookie
// unless it is empty.
inline void DriveKeptAlive(benchmark::State& state, const std::string& url, const std::string& cookie, int requests) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
    if (!cookie.empty())
        curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
    for (auto _ : state) {
        for (int i = 0; i < requests; ++i) {
            if (curl_easy_perform(curl) != CURLE_OK)
                throw std::runtime_error("request failed");
        }
    }
    curl_easy_cleanup(curl);
    state.SetItemsProcessed(state.iterations() * requests);
}

} // namespace tolmbench
