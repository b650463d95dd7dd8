// The file server of the web interface: serves GET requests from its document root ("./www")
// without any session, and answers every path it cannot serve (missing, a directory, one with
// "../", one whose file resolves outside the root through a link) with the index page. It is
// the server's fallback handler, never registered by path.
//
// Threads: no state besides the root; any pool thread, no lock.
#pragma once

#include "web/http/Http.h"

#include <string>

namespace http {

class iHttpDoc : public iHttp {
public:
    iHttpDoc(int logModule, std::string root);
    ~iHttpDoc() override = default;

    bool checkSession(iRequest&) override { return true; }
    void doGet(iRequest& request) override;
    std::string getPath() override { return {}; }

    // 0 refused or missing, 2 a directory, 1 anything else.
    int testPath(const std::string& path) const;
    // Streams root + "/" + path with its content type; false when it cannot be opened.
    bool sendFile(iRequest& request, const std::string& path) const;

private:
    std::string m_root;
};

} // namespace http
