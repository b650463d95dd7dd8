// Connection strategies on a sandbox board whose servers are on loopback already. Header only.
//
// LoopbackRouteStrategy<Base> leaves the board's route and clock alone: it records the host lists
// a run asked a route for and counts the clock synchronisations it asked, each one a success.
//
// TrustedCaHttpClient makes HTTP clients that trust the test's certificate authority (the library
// record stays with it; one client at a time); TrustedCaHttpStrategy<Base> gives them as the
// strategy's own when an authority is named.
#pragma once

#include "foundation/transfer/HttpClient.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/HttpClient.h"
#include "remote/ExecutionMode.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolmtest {

template <class Base> class LoopbackRouteStrategy : public Base {
public:
    using Base::Base;

    // The host lists the run asked a route for, and the clock synchronisations it asked.
    std::vector<std::vector<std::string>> routes;
    unsigned syncs = 0;

protected:
    void NetworkConnect(const std::vector<std::string>& hosts, unsigned, int& ticketModem) override {
        routes.push_back(hosts);
        ticketModem = 0;
    }
    void NetworkDisconnect(int& ticketModem) override { ticketModem = 0; }
    int SyncNtp(RSI2Mod::ExecutionMode, UtilsCpp::Event&) override {
        ++syncs;
        return 0;
    }
};

class TrustedCaHttpClient {
public:
    // An empty file name: no authority, the strategy makes its own clients.
    explicit TrustedCaHttpClient(std::string caFile) : m_caFile(std::move(caFile)) {}
    ~TrustedCaHttpClient() { release(); }
    TrustedCaHttpClient(const TrustedCaHttpClient&) = delete;
    TrustedCaHttpClient& operator=(const TrustedCaHttpClient&) = delete;

    bool trusts() const { return !m_caFile.empty(); }

    // A client of the URL that trusts the authority; the one made before is released first.
    std::unique_ptr<UtilsCpp::HttpClient> make(const std::string& url, const std::string& login,
                                               const std::string& password, unsigned short port) {
        release();
        EXPECT_EQ(0, U_HttpClientInitEx(&m_record, url.c_str(), login.c_str(), password.c_str(), port));
        EXPECT_EQ(CURLE_OK, curl_easy_setopt(m_record.curl, CURLOPT_CAINFO, m_caFile.c_str()));
        return std::make_unique<UtilsCpp::HttpClient>(&m_record);
    }

private:
    void release() {
        if (m_record.curl != nullptr) {
            EXPECT_EQ(0, U_HttpClientDestroy(&m_record));
        }
    }

    std::string m_caFile;
    U_HttpClientImpl m_record{};
};

// The authority's file comes first, then the arguments of Base's constructor; an empty file name
// leaves Base's own clients.
template <class Base> class TrustedCaHttpStrategy : public Base {
public:
    template <class... Args>
    explicit TrustedCaHttpStrategy(std::string caFile, Args&&... args)
        : Base(std::forward<Args>(args)...), m_http(std::move(caFile)) {}

protected:
    std::unique_ptr<UtilsCpp::HttpClient> MakeHttpClient(const std::string& url, const std::string& login,
                                                         const std::string& password, unsigned short port) override {
        if (!m_http.trusts())
            return Base::MakeHttpClient(url, login, password, port);
        return m_http.make(url, login, password, port);
    }

private:
    TrustedCaHttpClient m_http;
};

} // namespace tolmtest
