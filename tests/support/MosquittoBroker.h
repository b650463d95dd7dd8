// A real MQTT broker for tests: the Debian mosquitto program, started on free loopback ports
// from a configuration written into a temporary folder, and killed and reaped on destruction.
//
// The broker listens on 127.0.0.1 only. Depending on the options it takes anonymous clients or
// only the users of a password file (made with mosquitto_passwd), applies an ACL file, and opens
// a second, TLS listener whose server certificate is signed by a test CA generated with openssl
// in the same folder. A missing program makes the constructor throw a std::runtime_error that
// names the Debian package to install.
//
// The broker process gets SIGKILL when the thread that started it ends, so a crashed test never
// leaves one behind; start it from the test's own thread.
#pragma once

#include "support/TempDir.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace tolmtest {

class MosquittoBroker {
public:
    struct User {
        std::string name;
        std::string password;
    };

    struct Options {
        // Not empty: only these users are let in (password file, no anonymous clients).
        std::vector<User> users;
        // Not empty: the content of the ACL file ("user <name>" / "topic read|write|readwrite <t>").
        std::string acl;
        // Not empty: subscriptions to anything but these patterns are refused (the broker grants
        // 0x80), through mosquitto's dynamic-security plugin; for anonymous clients only (users
        // must be empty). The ACL file of mosquitto 2.0 filters what is read and written but
        // never refuses a subscription.
        std::vector<std::string> subscribePatterns;
        // A TLS listener on a second port, with a test CA and server certificate (CN and
        // subjectAltName for 127.0.0.1 and localhost).
        bool tls = false;
        // With tls: the TLS listener lets in only clients that show a certificate signed by the
        // test CA (see makeClientCertificate).
        bool requireClientCertificate = false;
        // The plain listener also on the IPv6 loopback address ::1, same port.
        bool ipv6Loopback = false;
        // The plain listener's port; 0 takes a free one. A fixed port (the protocol's own, 1883)
        // only in a network namespace of the test's own, where no other test takes it.
        int port = 0;
    };

    MosquittoBroker() : MosquittoBroker(Options{}) {}
    explicit MosquittoBroker(Options options);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    const char* host() const { return "127.0.0.1"; }
    // The plain listener's port.
    int port() const { return m_port; }
    // The TLS listener's port (0 without TLS).
    int tlsPort() const { return m_tlsPort; }
    // The test CA's certificate (PEM), for the client's tls_set; empty without TLS.
    const std::string& caFile() const { return m_caFile; }

    // A client certificate and its key (P-256), signed by the test CA for the common name `name`,
    // written as <dir>/<name>.crt and <dir>/<name>.key (TLS only; throws std::runtime_error
    // otherwise or when openssl fails).
    void makeClientCertificate(const std::string& dir, const std::string& name) const;

    // Kills the broker at once (SIGKILL) and reaps it, as a crash or a power cut would.
    void kill();
    // Starts the broker again, on the same ports with the same configuration, and waits until it
    // accepts connections.
    void restart();
    // Stops (SIGSTOP) and resumes (SIGCONT) the broker: while frozen, the kernel still takes a
    // client's bytes but nothing is answered, so acknowledgements stay pending.
    void freeze();
    void thaw();
    bool running() const { return m_pid > 0; }

    // Publishes one message with mosquitto_pub (as `user`, when given); throws std::runtime_error
    // when the program fails.
    void publish(const std::string& topic, const std::string& payload, int qos = 0, const User* user = nullptr) const;

    // The broker's own log so far (for failure messages).
    std::string log() const;

private:
    void writeConfig(const Options& options);
    void makeCertificates();
    // Starts mosquitto and waits until both listeners accept; false when it exited early (its
    // port was taken meanwhile).
    bool start();
    void stop();

    TempDir m_dir;
    std::string m_confFile;
    std::string m_logFile;
    std::string m_caFile;
    std::string m_plugin;
    int m_port = 0;
    int m_tlsPort = 0;
    pid_t m_pid = -1;
};

// A loopback TCP port that was free when asked (bound to port 0, read back, closed).
int FreeLoopbackPort();

} // namespace tolmtest
