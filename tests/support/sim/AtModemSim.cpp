/*
 * Plays the modem on one background thread: run cuts the incoming bytes into commands or SMS
 * bodies, handleCommand takes each command through replyTo, and write sends the result. Tests
 * change the script and read the logs from their own threads, so the shared members are touched
 * under m_mutex. That lock is dropped before each write, pause and shutdown action, which keeps a
 * slow reply from blocking a test. The descriptor passed to start is neither opened nor closed
 * here and has to stay open until stop returns.
 */
#include "support/sim/AtModemSim.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tolmsim {

namespace {

const std::string kOk = "\r\nOK\r\n";

// Frames one information line and the final result: "+CSQ: 20,99" becomes "\r\n+CSQ:
// 20,99\r\n\r\nOK\r\n".
std::string Answer(const std::string& line) {
    return "\r\n" + line + "\r\n" + kOk;
}

// Keys are whole commands without their "\r", matched exactly. A command listed here never reaches
// settingReply, so "AT+CFUN=1" answers OK without storing a value for "AT+CFUN?".
std::map<std::string, std::string> CommonTable() {
    return {
        {"AT", kOk},
        {"ATE0", kOk},
        {"ATE1", kOk},
        {"AT+CSQ", Answer("+CSQ: 20,99")},
        {"AT+CREG?", Answer("+CREG: 0,1")},
        {"AT+CPIN?", Answer("+CPIN: READY")},
        {"AT+CGSN", Answer("867962040123456")},
        {"AT+CIMI", Answer("208011234567890")},
        {"AT+CCID", Answer("+CCID: 89330123456789012345")},
        {"AT+CSCA?", Answer("+CSCA: \"+33689004000\",145")},
        {"AT+CEER", Answer("+CEER: No report available")},
        {"AT+CIND?", Answer("+CIND: 0,3,1,0,0,0,1,0")},
        {"AT+CPMS?", Answer("+CPMS: \"ME\",0,255,\"ME\",0,255,\"ME\",0,255")},
        {"AT+COPS?", Answer("+COPS: 0,0,\"Orange F\",7")},
        {"AT+COPN",
         "\r\n+COPN: \"20801\",\"Orange F\"\r\n+COPN: \"20810\",\"SFR\"\r\n+COPN: \"20820\",\"Bouygues\"\r\n" + kOk},
        {"AT+CPMS=\"ME\",\"ME\",\"ME\"", Answer("+CPMS: 0,255,0,255,0,255")},
        {"AT+COPS=3,0", kOk},
        {"AT+CFUN=0", kOk},
        {"AT+CFUN=1", kOk},
    };
}

// Starts from a copy of the common table and adds the vendor's entries by assignment, so a vendor
// entry would replace a common one with the same key.
std::map<std::string, std::string> VendorTable(const std::string& vendor) {
    std::map<std::string, std::string> table = CommonTable();
    auto identity = [&](const char* maker, const char* model, const char* firmware) {
        table["AT+CGMI"] = Answer(maker);
        table["AT+CGMM"] = Answer(model);
        table["AT+CGMR"] = Answer(firmware);
    };
    if (vendor == "generic") {
        identity("Generic", "G1", "1.0");
    } else if (vendor == "quectel-eg912y" || vendor == "quectel-eg915u") {
        identity("Quectel", vendor == "quectel-eg912y" ? "EG912Y" : "EG915U", "EG912YEMAR01A05M1G");
        table["AT+QNWINFO"] = Answer("+QNWINFO: \"FDD LTE\",\"20801\",\"LTE BAND 20\",6300");
        // The final OK comes first and the power-down line follows it, all in one reply.
        table["AT+QPOWD"] = kOk + "\r\nPOWERED DOWN\r\n";
        table["AT+QINDCFG=\"all\""] = Answer("+QINDCFG: \"all\",0");
        table["AT+QINDCFG=\"smsincoming\""] = Answer("+QINDCFG: \"smsincoming\",0");
        table["AT+QCELLINFO?"] = "\r\n+QCELLINFO: \"servingcell\",\"LTE\",208,01,1A2B,12345,6300,301,-90,-10,-60,15\r\n"
                                 "+QCELLINFO: \"neighbourcell\",\"LTE\",208,10,1A2C,12346,6300,302,3,4,5,-95,-12\r\n"
                                 "+QCELLINFO: \"neighbourcell\",\"WCDMA\",208,20,1,2,3,4,5,6,-80,-7\r\n" +
                                 kOk;
    } else if (vendor == "sierra-hl8") {
        identity("Sierra Wireless", "HL8548", "RHL85xx.5.5.21.0.201812041718.x6250_1");
        table["AT&V0"] = "\r\nACTIVE PROFILE:\r\nE0 Q0 V1 X4 &C1 &D2 &K3 &R1 &S0 +IFC=2,2\r\n\r\n"
                         "STORED PROFILE 0:\r\nE1 Q0 V1 X4 &C1 &D2 &K3\r\n" +
                         kOk;
        table["AT&K0"] = kOk;
        table["AT+CPOF"] = kOk;
    } else if (vendor == "cinterion-bgs2") {
        identity("Cinterion", "BGS2-W", "REVISION 01.301");
        table["AT^SMSO"] = kOk + "\r\n^SHUTDOWN\r\n";
        table["AT^SCID"] = Answer("^SCID: 89330123456789012345");
        table["AT^SIND=\"rssi\",0"] = Answer("^SIND: rssi,0,4");
    } else if (vendor == "telit-ue910") {
        identity("Telit", "UE910-EUR", "12.00.004");
        table["AT#CCID"] = Answer("#CCID: 89330123456789012345");
        table["AT#SHDN"] = kOk;
    } else {
        // Thrown while the constructor initialises its members, so no simulator and no thread
        // exist afterwards.
        throw std::invalid_argument("unknown modem vendor " + vendor);
    }
    return table;
}

// The command that powers the vendor's module down; empty when it has none.
std::string ShutdownCommand(const std::string& vendor) {
    // Each command returned here also has a reply in VendorTable; handleCommand compares it with
    // the whole received command. A new vendor needs its entry in both functions and in Vendors.
    if (vendor == "sierra-hl8")
        return "AT+CPOF";
    if (vendor == "quectel-eg912y" || vendor == "quectel-eg915u")
        return "AT+QPOWD";
    if (vendor == "cinterion-bgs2")
        return "AT^SMSO";
    if (vendor == "telit-ue910")
        return "AT#SHDN";
    return {};
}

} // namespace

const std::vector<std::string>& AtModemSim::Vendors() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> kVendors = {"generic",    "quectel-eg912y", "quectel-eg915u",
                                                      "sierra-hl8", "cinterion-bgs2", "telit-ue910"};
    return kVendors;
}

AtModemSim::AtModemSim(const std::string& vendor)
    : m_table(VendorTable(vendor)), m_shutdownCommand(ShutdownCommand(vendor)) {}

AtModemSim::~AtModemSim() {
    // A std::thread destroyed while still joinable ends the process, hence the join here.
    stop();
}

void AtModemSim::start(int fd) {
    // Joins an earlier thread first, so two threads never read the same simulator's input. As stop
    // leaves m_stop true, the flag must be cleared before the new thread starts or run would
    // return at once.
    stop();
    m_stop = false;
    m_thread = std::thread([this, fd] { run(fd); });
}

// Harmless without a running thread or when repeated. The thread sees the flag only between
// rounds, so the join can wait out the 20 ms poll and a reply with gaps. It must not be called
// from the shutdown action: that runs on m_thread, which cannot join itself.
void AtModemSim::stop() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void AtModemSim::setReply(const std::string& command, const std::string& reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces the vendor's entry, and also overrides the built-in SMS and settings handling,
    // since replyTo looks in this table before them.
    m_table[command] = reply;
}

void AtModemSim::queueReplies(const std::string& command, const std::vector<std::string>& replies) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& queue = m_queued[command];
    // Appends behind replies still waiting from an earlier call, so the order of the calls is
    // kept.
    queue.insert(queue.end(), replies.begin(), replies.end());
}

void AtModemSim::setGapMs(unsigned ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gapMs = ms;
}

void AtModemSim::setEcho(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_echo = on;
}

void AtModemSim::setSendReply(const std::string& reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sendReply = reply;
}

void AtModemSim::storeSms(const std::string& pdu, bool read) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Indexes start at 1 and are not reused: after storing 1, 2 and 3 and deleting 2, the next
    // message gets 4.
    m_storage.push_back({m_nextIndex++, read, pdu});
}

void AtModemSim::sendUnsolicited(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only queued here; run writes it at its next round. With a single writing thread, the text
    // cannot land in the middle of a reply.
    m_unsolicited.push_back(text);
}

void AtModemSim::setOnShutdown(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onShutdown = std::move(action);
}

std::vector<std::string> AtModemSim::commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, because the thread may append to the log as soon as the lock is released.
    return m_commands;
}

size_t AtModemSim::count(const std::string& command) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const std::string& c : m_commands)
        n += c == command;
    return n;
}

std::vector<std::string> AtModemSim::sentPdus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pdus;
}

std::vector<int> AtModemSim::storedIndexes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int> indexes;
    for (const Stored& s : m_storage)
        indexes.push_back(s.index);
    return indexes;
}

// Sends the pieces between "\x01" marks with a pause at each mark and never sends the mark itself:
// "ab\x01cd" with a gap of 30 gives "ab", 30 ms of silence, then "cd". An empty reply writes
// nothing.
void AtModemSim::write(int fd, const std::string& reply) {
    unsigned gap;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied so that the lock is not held during the writes and pauses; a change of the gap
        // applies from the next reply.
        gap = m_gapMs;
    }
    size_t start = 0;
    for (;;) {
        size_t cut = reply.find('\x01', start);
        std::string piece = reply.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        for (size_t done = 0; done < piece.size();) {
            // The descriptor may take only part of the piece, so the loop goes on from what was
            // accepted. The "::" is needed because the member write hides the system call.
            ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
            // A failed write abandons the rest of the reply, including the pieces after later
            // marks.
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
        if (cut == std::string::npos)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(gap));
        start = cut + 1;
    }
}

// Expects the caller to hold m_mutex, as replyTo does; locking again here would deadlock. With no
// matching message the result is still a valid empty list ending in OK.
std::string AtModemSim::listing(bool read) {
    std::string text = "\r\n";
    for (Stored& s : m_storage) {
        if (s.read != read)
            continue;
        // The length field counts two hex digits as one byte: a stored string of 40 characters is
        // announced as 20.
        text += "+CMGL: " + std::to_string(s.index) + "," + (read ? "1" : "0") + ",," +
                std::to_string(s.pdu.size() / 2) + "\r\n" + s.pdu + "\r\n";
        // Listing unread messages turns them into read ones, so a second "AT+CMGL=0" no longer
        // shows them while "AT+CMGL=1" does.
        s.read = true;
    }
    return text + kOk;
}

// "AT+X=v" stores v for "AT+X?", which answers "+X: v".
std::string AtModemSim::settingReply(const std::string& command) {
    // Drops "AT" and "?": "AT+CMEE?" has 8 characters, so 5 are taken from position 2, giving
    // "+CMEE". A setting never stored gives an empty string, which replyTo turns into ERROR; so
    // does "AT+CMEE=?", as stored names hold no "=".
    if (command.size() > 3 && command.back() == '?') {
        auto it = m_settings.find(command.substr(2, command.size() - 3));
        return it == m_settings.end() ? std::string() : Answer(it->first + ": " + it->second);
    }
    size_t equal = command.find('=');
    // An "=" before position 3 leaves no name between "AT" and the value, as in "AT=5".
    if (equal == std::string::npos || equal < 3)
        return {};
    // In "AT+CMEE=1" the "=" is at 7, so the name is "+CMEE" and the value "1".
    m_settings[command.substr(2, equal - 2)] = command.substr(equal + 1);
    return kOk;
}

// Looks for a reply in a fixed order: queued, table, SMS storage, send prompt, settings, then
// ERROR. Scripted replies come first, so a test can make any command fail, and a scripted
// "AT+CMGD=1" deletes nothing.
std::string AtModemSim::replyTo(const std::string& command) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.push_back(command);
    // Echo follows the command even when its reply is scripted.
    if (command == "ATE0" || command == "ATE1")
        m_echo = command == "ATE1";
    auto queued = m_queued.find(command);
    // Once the queue has run dry, the command falls through to its fixed reply.
    if (queued != m_queued.end() && !queued->second.empty()) {
        std::string reply = queued->second.front();
        queued->second.pop_front();
        return reply;
    }
    auto fixed = m_table.find(command);
    if (fixed != m_table.end())
        return fixed->second;
    if (command == "AT+CMGL=0" || command == "AT+CMGL=1")
        return listing(command == "AT+CMGL=1");
    if (command.rfind("AT+CMGD=", 0) == 0) {
        // Text that is no number reads as 0, which no message has, so nothing is deleted and the
        // answer is still OK.
        int index = std::atoi(command.c_str() + 8);
        std::erase_if(m_storage, [index](const Stored& s) { return s.index == index; });
        return kOk;
    }
    if (command.rfind("AT+CMGS=", 0) == 0)
        return "\r\n> ";
    std::string setting = settingReply(command);
    // Empty means "not understood" only at this point; a scripted silence has already returned
    // above.
    return setting.empty() ? "\r\nERROR\r\n" : setting;
}

bool AtModemSim::handleCommand(int fd, const std::string& command) {
    bool echo;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Read before replyTo can change it, so "ATE0" itself is still echoed and "ATE1" is not.
        echo = m_echo;
    }
    std::string reply = replyTo(command);
    std::function<void()> shutdown;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only copied under the lock. The action runs after its release and may therefore use the
        // simulator's setters and readers.
        if (!m_shutdownCommand.empty() && command == m_shutdownCommand)
            shutdown = m_onShutdown;
    }
    if (shutdown)
        shutdown();
    write(fd, (echo ? command + "\r" : std::string()) + reply);
    // The SMS body is expected only if the prompt really went out. With a scripted ERROR for
    // "AT+CMGS=", the next bytes are read as commands again.
    return command.rfind("AT+CMGS=", 0) == 0 && reply.find("> ") != std::string::npos;
}

void AtModemSim::run(int fd) {
    // Keeps an unfinished command or body from one read to the next.
    std::string pending;
    bool inPdu = false;
    while (!m_stop) {
        std::deque<std::string> unsolicited;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Takes the whole queue in one step, so the texts are written without the lock.
            unsolicited.swap(m_unsolicited);
        }
        for (const std::string& text : unsolicited)
            write(fd, text);
        pollfd p{fd, POLLIN, 0};
        // The 20 ms limit bounds how long a stop request or a queued unsolicited text waits on an
        // idle line.
        if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
            continue;
        char buf[1024];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            continue;
        pending.append(buf, static_cast<size_t>(n));
        // One read may bring several commands, or a command together with its body, so this goes
        // on until no complete item is left.
        for (;;) {
            if (inPdu) {
                // Within a body only Ctrl-Z ends the item; a "\r" there is kept as data. The body
                // is recorded without the Ctrl-Z and is not echoed.
                size_t end = pending.find('\x1A');
                if (end == std::string::npos)
                    break;
                std::string reply;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_pdus.push_back(pending.substr(0, end));
                    reply = m_sendReply;
                }
                pending.erase(0, end + 1);
                inPdu = false;
                write(fd, reply);
                continue;
            }
            size_t end = pending.find('\r');
            if (end == std::string::npos)
                break;
            std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            // A host ending its lines with "\r\n" leaves the "\n" in front of the next command:
            // "\nAT" becomes "AT". Blank lines are dropped without a reply or a log entry.
            size_t lf = command.find_first_not_of('\n');
            command = lf == std::string::npos ? std::string() : command.substr(lf);
            if (command.empty())
                continue;
            inPdu = handleCommand(fd, command);
        }
    }
}

} // namespace tolmsim
