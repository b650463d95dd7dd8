/*
 * Runs a small pyftpdlib server, held here as Python source, in a child process. The constructor
 * checks the host, makes the served folder and calls start(), which writes the script, passes each
 * setting as a positional argument and waits for the port the script prints. kill() drops the
 * process and restart() calls start() again, so m_process and m_port change while m_root, m_host
 * and m_answersSize stay.
 */
#include "support/FtpServer.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace tolmtest {

namespace {

// Binds port 0 itself and prints the port it got: no race for a free port between tests.
const char* const kScript = R"(import logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

root, user, password, rate = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
refused = int(sys.argv[5]) if len(sys.argv) > 5 else 0
host = sys.argv[6] if len(sys.argv) > 6 else "127.0.0.1"
sizes = len(sys.argv) <= 7 or sys.argv[7] == "size"
logging.basicConfig(stream=sys.stderr, level=logging.DEBUG, format="%(message)s")
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
# "<folder>=<rights>": the user's rights in that folder and below it.
for rights in sys.argv[8:]:
    folder, perm = rights.split("=", 1)
    path = os.path.join(root, folder)
    os.makedirs(path, exist_ok=True)
    authorizer.override_perm(user, path, perm, recursive=True)
class Handler(FTPHandler):
    stores = 0
    def ftp_STOR(self, file, mode="w"):
        # Counted over every session: the n-th upload of the server's life is refused.
        Handler.stores += 1
        if Handler.stores == refused:
            self.respond("550 Upload refused by the test.")
            return
        return FTPHandler.ftp_STOR(self, file, mode)
    def ftp_SIZE(self, path):
        if not sizes:
            self.respond("502 SIZE not implemented by the test.")
            return
        return FTPHandler.ftp_SIZE(self, path)
Handler.authorizer = authorizer
if rate > 0:
    class Dtp(ThrottledDTPHandler):
        pass
    Dtp.read_limit = rate
    Dtp.write_limit = rate
    Handler.dtp_handler = Dtp
server = FTPServer((host, 0), Handler)
print(server.address[1], flush=True)
server.serve_forever()
)";

} // namespace

// m_root is built from m_dir, so m_dir has to stay declared before it in the class.
FtpServer::FtpServer(unsigned throttleBytesPerSec, unsigned refusedStore, std::vector<FolderRights> rights,
                     std::string host, bool answersSize)
    : m_root(m_dir.file("root")), m_host(std::move(host)), m_answersSize(answersSize) {
    if (m_host != "127.0.0.1" && m_host != "::1")
        throw std::invalid_argument("FtpServer: loopback only, not " + m_host);
    std::filesystem::create_directories(m_root);
    start(throttleBytesPerSec, refusedStore, rights);
}

void FtpServer::start(unsigned throttleBytesPerSec, unsigned refusedStore, const std::vector<FolderRights>& rights) {
    std::string script = m_dir.write("ftpserver.py", kScript);
    // The order is that of sys.argv[1] to [7] in the script, which reads whatever follows as
    // rights: a new setting has to go before them in both places.
    std::vector<std::string> args{script,
                                  m_root,
                                  kUser,
                                  kPassword,
                                  std::to_string(throttleBytesPerSec),
                                  std::to_string(refusedStore),
                                  m_host,
                                  m_answersSize ? "size" : "nosize"};
    // The script splits each entry at its first '=', so one inside the folder would push part of
    // its name into the rights. A name like "a..b" is refused too.
    for (const FolderRights& r : rights) {
        // The folder is one of the served folder's: never a way out of it.
        if (r.folder.empty() || r.folder.front() == '/' || r.folder.find("..") != std::string::npos ||
            r.folder.find('=') != std::string::npos)
            throw std::invalid_argument("FtpServer: bad folder for rights: " + r.folder);
        args.push_back(r.folder + "=" + r.perm);
    }
    // m_starts gives each process its own log, server1.log and then server2.log after a restart,
    // so log() shows the current process alone.
    m_process = std::make_unique<PeerProcess>("/usr/bin/python3", args,
                                              m_dir.file("server" + std::to_string(++m_starts) + ".log"),
                                              "python3-pyftpdlib", true);
    m_port = m_process->readPortAndWait("FTP server", 15000);
}

// m_process is declared after m_dir and so goes first, ahead of the folder that holds its script
// and log.
FtpServer::~FtpServer() = default;

// Does nothing without a process, which lets restart() follow an earlier kill(). m_port keeps its
// old value until the next start().
void FtpServer::kill() {
    if (!m_process)
        return;
    ::kill(m_process->pid(), SIGKILL);
    // The destructor reaps what is left.
    m_process.reset();
}

void FtpServer::restart() {
    kill();
    // A refusedStore of 0 refuses nothing, as the script counts its first upload as 1.
    start(0, 0, {});
}

// Needs a running process: between kill() and restart() m_process is null.
void FtpServer::pause() const {
    ::kill(m_process->pid(), SIGSTOP);
}

void FtpServer::resume() const {
    ::kill(m_process->pid(), SIGCONT);
}

std::string FtpServer::url() const {
    return "ftp://" + (m_host == "::1" ? "[::1]" : m_host) + ":" + std::to_string(m_port);
}

} // namespace tolmtest
