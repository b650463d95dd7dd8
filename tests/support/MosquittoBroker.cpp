/*
 * Prepares a folder of broker files, runs mosquitto on them as a child process and controls that
 * process by signals. The constructor makes the password, ACL, plugin and certificate files first,
 * then writes a configuration naming them and calls start(), with fresh ports on each try unless
 * one is fixed. Helper programs go through Run, which waits for their end, while the broker goes
 * through Spawn alone and keeps running. m_pid ties the methods together: it is positive while
 * there is a child to signal and reap, and -1 otherwise.
 */
#include "support/MosquittoBroker.h"

#include "support/Loopback.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <glob.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tolmtest {

namespace {

constexpr const char* kMosquitto = "/usr/sbin/mosquitto";
constexpr const char* kMosquittoPasswd = "/usr/bin/mosquitto_passwd";
constexpr const char* kMosquittoPub = "/usr/bin/mosquitto_pub";
constexpr const char* kOpenssl = "/usr/bin/openssl";

// A loaded machine may take long to start a broker; a broker that starts ends the wait at once.
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kProgramLimit = std::chrono::seconds(20);
constexpr auto kStopLimit = std::chrono::seconds(5);
constexpr int kStartAttempts = 5;

// The dynamic-security plugin of the mosquitto package, under the multiarch library folder.
std::string FindDynamicSecurityPlugin() {
    // Zeroed so that globfree has nothing to free when glob finds no match.
    glob_t found{};
    std::string path;
    // With several matches the first in glob's sorted order is taken.
    if (glob("/usr/lib/*/mosquitto_dynamic_security.so", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = found.gl_pathv[0];
    globfree(&found);
    if (path.empty())
        throw std::runtime_error("mosquitto_dynamic_security.so is missing: install the Debian package 'mosquitto'");
    return path;
}

void RequireProgram(const char* path, const char* package) {
    if (access(path, X_OK) != 0)
        throw std::runtime_error(std::string(path) + " is missing: install the Debian package '" + package + "'");
}

// Starts argv[0] with standard output and error appended to outFile. The child gets SIGKILL
// when the calling thread ends.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outFile) {
    // Built before the fork, because allocating memory in the child is not async-signal-safe. The
    // pointers borrow the strings of args, which outlive the execv call.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken before the fork so the child can tell whether its parent is still the same. If the
    // parent died before prctl took effect, no death signal would come, and the getppid check ends
    // the child instead.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork failed: ") + strerror(errno));
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        // Close-on-exec applies to these two descriptors only; the copies made by dup2 lose the
        // flag and stay open in the program as 0, 1 and 2.
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || in < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execv(argv[0], argv.data());
        // Reached only when execv fails. The caller sees an ordinary exit with code 127: Run
        // throws on it and start() returns false.
        _exit(127);
    }
    return pid;
}

// Waits for the child's end up to the limit; true with its wait status when it ended.
bool WaitExit(pid_t pid, std::chrono::milliseconds limit, int* status) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The child is asked before the clock, so one that ended during the last pause still counts as
    // ended, and even a limit of zero checks once. An interrupted waitpid is simply tried again.
    for (;;) {
        pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            throw std::runtime_error(std::string("waitpid failed: ") + strerror(errno));
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void KillAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    // This wait has no limit because SIGKILL can't be caught or blocked and also ends a stopped
    // process. Without the wait the child would stay a zombie.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Runs a program to its end within a bounded time; throws with its output when it fails.
void Run(const std::vector<std::string>& args, const std::string& outFile) {
    pid_t pid = Spawn(args, outFile);
    int status = 0;
    if (!WaitExit(pid, kProgramLimit, &status)) {
        KillAndReap(pid);
        throw std::runtime_error(args[0] + " did not end in time:\n" + TempDir::read(outFile));
    }
    // The number in the message is the raw wait status, not the exit code: a program that exits
    // with 1 shows as 256, one killed by SIGKILL as 9.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed (status " + std::to_string(status) + "):\n" +
                                 TempDir::read(outFile));
}

} // namespace

int FreeLoopbackPort() {
    uint16_t port = 0;
    // Nothing holds the port once the socket is closed, so another process may take it before the
    // broker binds it. The constructor's retries cover that case.
    close(BindLoopback(&port, 0));
    return port;
}

MosquittoBroker::MosquittoBroker(Options options) {
    RequireProgram(kMosquitto, "mosquitto");
    if (!options.users.empty())
        RequireProgram(kMosquittoPasswd, "mosquitto");
    if (options.tls)
        RequireProgram(kOpenssl, "openssl");
    m_confFile = m_dir.file("mosquitto.conf");
    m_logFile = m_dir.file("mosquitto.log");
    if (!options.users.empty()) {
        std::string passwd = m_dir.file("passwd");
        bool first = true;
        for (const User& u : options.users) {
            // -b takes the password from the command line instead of prompting. -c creates the
            // file and would overwrite an existing one, so only the first user gets it and later
            // ones are added.
            std::vector<std::string> args{kMosquittoPasswd, "-b"};
            if (first)
                args.push_back("-c");
            args.insert(args.end(), {passwd, u.name, u.password});
            Run(args, m_dir.file("mosquitto_passwd.out"));
            first = false;
        }
    }
    if (!options.acl.empty())
        m_dir.write("acl", options.acl);
    if (!options.subscribePatterns.empty()) {
        if (!options.users.empty())
            throw std::invalid_argument("subscribePatterns applies to anonymous clients only");
        m_plugin = FindDynamicSecurityPlugin();
        std::string acls;
        for (const std::string& pattern : options.subscribePatterns) {
            if (!acls.empty())
                acls += ", ";
            acls += R"({"acltype": "subscribePattern", "topic": ")" + pattern + R"(", "priority": 0, "allow": true})";
        }
        // Subscribing is denied by default, so the listed patterns are the only ones granted,
        // while publishing and receiving stay open. The role reaches clients through the group
        // named in anonymousGroup, since they have no client entry of their own.
        std::string config = R"({
  "defaultACLAccess": {"publishClientSend": true, "publishClientReceive": true, "subscribe": false, "unsubscribe": true},
  "clients": [],
  "groups": [{"groupname": "anonymous", "roles": [{"rolename": "subscriber"}], "clients": []}],
  "roles": [{"rolename": "subscriber", "acls": [)" +
                             acls + R"(]}],
  "anonymousGroup": "anonymous"
}
)";
        m_dir.write("dynamic-security.json", config);
    }
    // Must come before writeConfig, which puts m_caFile into the configuration.
    if (options.tls)
        makeCertificates();
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        m_port = options.port != 0 ? options.port : FreeLoopbackPort();
        // 0 means no TLS listener, and start() then probes the plain port only.
        m_tlsPort = options.tls ? FreeLoopbackPort() : 0;
        if (m_tlsPort == m_port)
            continue;
        // Written anew on each attempt because the ports may have changed.
        writeConfig(options);
        if (start())
            return;
    }
    throw std::runtime_error("mosquitto did not start:\n" + log());
}

MosquittoBroker::~MosquittoBroker() {
    stop();
}

void MosquittoBroker::makeCertificates() {
    const std::string out = m_dir.file("openssl.out");
    const std::string ca = m_dir.file("ca.crt");
    const std::string caKey = m_dir.file("ca.key");
    const std::string csr = m_dir.file("server.csr");
    // The extensions go in through a file because they are applied when the CA signs the request,
    // not when the request is made.
    const std::string ext = m_dir.write("server.ext", "basicConstraints=CA:FALSE\n"
                                                      "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                                      "extendedKeyUsage=serverAuth\n"
                                                      "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    Run({kOpenssl,
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-keyout",
         caKey,
         "-out",
         ca,
         "-days",
         "30",
         "-subj",
         "/CN=tolm test CA",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        out);
    // -nodes leaves the key unencrypted, so the broker can load it without a passphrase.
    Run({kOpenssl, "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         m_dir.file("server.key"), "-out", csr, "-subj", "/CN=127.0.0.1"},
        out);
    Run({kOpenssl, "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out",
         m_dir.file("server.crt"), "-days", "30", "-extfile", ext},
        out);
    // Set only after every openssl step has succeeded; makeClientCertificate takes an empty value
    // to mean that there is no CA to sign with.
    m_caFile = ca;
}

void MosquittoBroker::makeClientCertificate(const std::string& dir, const std::string& name) const {
    if (m_caFile.empty())
        throw std::runtime_error("makeClientCertificate: the broker has no TLS listener");
    const std::string out = m_dir.file("openssl-client.out");
    const std::string csr = m_dir.file(name + ".csr");
    const std::string ext = m_dir.write("client.ext", "basicConstraints=CA:FALSE\n"
                                                      "keyUsage=critical,digitalSignature\n"
                                                      "extendedKeyUsage=clientAuth\n");
    Run({kOpenssl, "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         dir + "/" + name + ".key", "-out", csr, "-subj", "/CN=" + name},
        out);
    Run({kOpenssl, "x509", "-req", "-in", csr, "-CA", m_caFile, "-CAkey", m_dir.file("ca.key"), "-CAcreateserial",
         "-out", dir + "/" + name + ".crt", "-days", "30", "-extfile", ext},
        out);
}

void MosquittoBroker::writeConfig(const Options& options) {
    std::string conf;
    // One set of access rules for all listeners: the anonymous, password, ACL and plugin settings
    // below hold for the TLS port too.
    conf += "per_listener_settings false\n";
    conf += "persistence false\n";
    // Spawn sends standard error to m_logFile, which is where log() finds these lines.
    conf += "log_dest stderr\n";
    conf += "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
    conf += "connection_messages true\n";
    // Started as root, the broker would switch to its own account and lose the temporary folder.
    if (geteuid() == 0)
        conf += "user root\n";
    conf += std::string("allow_anonymous ") + (options.users.empty() ? "true" : "false") + "\n";
    if (!options.users.empty())
        conf += "password_file " + m_dir.file("passwd") + "\n";
    if (!options.acl.empty())
        conf += "acl_file " + m_dir.file("acl") + "\n";
    if (!m_plugin.empty()) {
        conf += "plugin " + m_plugin + "\n";
        conf += "plugin_opt_config_file " + m_dir.file("dynamic-security.json") + "\n";
    }
    conf += "listener " + std::to_string(m_port) + " 127.0.0.1\n";
    if (options.ipv6Loopback)
        conf += "listener " + std::to_string(m_port) + " ::1\n";
    if (options.tls) {
        conf += "listener " + std::to_string(m_tlsPort) + " 127.0.0.1\n";
        conf += "cafile " + m_caFile + "\n";
        conf += "certfile " + m_dir.file("server.crt") + "\n";
        conf += "keyfile " + m_dir.file("server.key") + "\n";
        if (options.requireClientCertificate)
            conf += "require_certificate true\n";
    }
    m_dir.write("mosquitto.conf", conf);
}

bool MosquittoBroker::start() {
    m_pid = Spawn({kMosquitto, "-c", m_confFile}, m_logFile);
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // An exit is looked for before the ports are probed, because a foreign process on the same
        // port would accept connections too. This waitpid reaps the child, so m_pid must be
        // cleared: the number may be reused.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        if (LoopbackAccepts(static_cast<uint16_t>(m_port)) &&
            (m_tlsPort == 0 || LoopbackAccepts(static_cast<uint16_t>(m_tlsPort))))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Needed before the throw: when the constructor is the caller, the destructor won't run and
    // nothing else would end the child.
    KillAndReap(m_pid);
    m_pid = -1;
    throw std::runtime_error("mosquitto did not accept connections within 60 s:\n" + log());
}

void MosquittoBroker::stop() {
    // Besides making a second call harmless, this keeps -1 away from kill(), where it would signal
    // every process the test may signal.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    ::kill(m_pid, SIGCONT); // a frozen broker must run to see the SIGTERM
    int status = 0;
    if (!WaitExit(m_pid, kStopLimit, &status))
        KillAndReap(m_pid);
    m_pid = -1;
}

void MosquittoBroker::kill() {
    if (m_pid <= 0)
        return;
    KillAndReap(m_pid);
    m_pid = -1;
}

void MosquittoBroker::freeze() {
    // m_pid stays set, so running() is still true for a frozen broker.
    if (m_pid > 0)
        ::kill(m_pid, SIGSTOP);
}

void MosquittoBroker::thaw() {
    if (m_pid > 0)
        ::kill(m_pid, SIGCONT);
}

void MosquittoBroker::restart() {
    stop();
    // The configuration isn't rewritten, so clients find the same ports. An early exit, such as
    // from a port still in use, is retried after a pause, but a start that times out throws
    // straight through.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (start())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    throw std::runtime_error("mosquitto did not start again:\n" + log());
}

void MosquittoBroker::publish(const std::string& topic, const std::string& payload, int qos, const User* user) const {
    RequireProgram(kMosquittoPub, "mosquitto-clients");
    // The payload goes through a file so that any bytes pass unchanged.
    std::string payloadFile = m_dir.file("payload-XXXXXX");
    // mkstemp replaces the X characters in the string itself, so payloadFile then holds the real
    // name, distinct for each call.
    int fd = mkstemp(payloadFile.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    close(fd);
    {
        // The inner block closes and flushes the stream before mosquitto_pub reads the file.
        std::ofstream out(payloadFile, std::ios::binary | std::ios::trunc);
        out << payload;
    }
    std::vector<std::string> args{kMosquittoPub,          "-h", host(),     "-p",
                                  std::to_string(m_port), "-t", topic,      "-q",
                                  std::to_string(qos),    "-f", payloadFile};
    if (user != nullptr)
        args.insert(args.end(), {"-u", user->name, "-P", user->password});
    try {
        Run(args, payloadFile + ".out");
    } catch (...) {
        // The payload file is removed on failure as well. The program's output is already in the
        // exception text, as Run reads it before throwing.
        unlink(payloadFile.c_str());
        throw;
    }
    unlink(payloadFile.c_str());
}

std::string MosquittoBroker::log() const {
    // Spawn opens the file for appending, so after failed attempts or a restart the text covers
    // the earlier runs too.
    return TempDir::read(m_logFile);
}

} // namespace tolmtest
