// An AT-command modem simulator on a file descriptor (the master side of a pty): it reads commands
// ended by "\r", answers them as the modems of the board answer (a table of real replies per
// vendor), and keeps a log of the commands received.
//
// It also holds what a modem keeps: echo on or off ("ATE0"/"ATE1"), the values of settings
// ("AT+CMEE=1" makes "AT+CMEE?" answer "+CMEE: 1"), the SMS storage (messages listed by
// "AT+CMGL=0" become read, "AT+CMGL=1" lists them, "AT+CMGD=<i>" deletes one) and the SMS send
// with its ">" prompt (the PDU up to Ctrl-Z is recorded). A test scripts what a vendor table does
// not: a fixed reply, a queue of replies met one per send (a SIM busy then OK), silence (an empty
// reply), bursts with gaps (a reply cut by "\x01" is sent in pieces `gapMs` apart), unsolicited
// lines ("+CRING"/"+CLIP"), noise.
//
// One thread, started by start and joined by stop or the destructor; every setter and reader
// takes the simulator's mutex, so a test may change the script while the thread answers.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolmsim {

class AtModemSim {
public:
    // A modem of the vendor table ("generic", "quectel-eg912y", "quectel-eg915u", "sierra-hl8",
    // "cinterion-bgs2", "telit-ue910"). std::invalid_argument for another name.
    explicit AtModemSim(const std::string& vendor = "generic");
    ~AtModemSim();
    AtModemSim(const AtModemSim&) = delete;
    AtModemSim& operator=(const AtModemSim&) = delete;

    static const std::vector<std::string>& Vendors();

    void start(int fd);
    void stop();

    // The reply to `command` (without its "\r"), e.g. "\r\n+CSQ: 15,99\r\n\r\nOK\r\n"; an empty
    // reply is silence.
    void setReply(const std::string& command, const std::string& reply);
    // Replies met one per send of `command`, before its fixed reply.
    void queueReplies(const std::string& command, const std::vector<std::string>& replies);
    // Pause between the pieces of a reply cut by "\x01".
    void setGapMs(unsigned ms);
    void setEcho(bool on);
    // The reply once the PDU of an "AT+CMGS" has arrived.
    void setSendReply(const std::string& reply);
    // A received message in the storage, unread (or already read, as a listing leaves it).
    void storeSms(const std::string& pdu, bool read = false);
    // Sends `text` on the line at once.
    void sendUnsolicited(const std::string& text);
    // What the module does when it gets its vendor's shutdown command ("AT+CPOF", "AT+QPOWD",
    // "AT^SMSO", "AT#SHDN"): run on the simulator's thread before the reply goes out, as the
    // module's ports are gone once the host has read its last answer (a test board removes the
    // device files). Without a shutdown command (generic), never called.
    void setOnShutdown(std::function<void()> action);

    std::vector<std::string> commands() const;
    size_t count(const std::string& command) const;
    std::vector<std::string> sentPdus() const;
    // The indexes still in the storage.
    std::vector<int> storedIndexes() const;

private:
    struct Stored {
        int index;
        bool read;
        std::string pdu;
    };

    void run(int fd);
    // True when the command opened an SMS body (the ">" prompt went out).
    bool handleCommand(int fd, const std::string& command);
    std::string replyTo(const std::string& command);
    std::string settingReply(const std::string& command);
    std::string listing(bool read);
    void write(int fd, const std::string& reply);

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_table;
    std::map<std::string, std::deque<std::string>> m_queued;
    std::map<std::string, std::string> m_settings;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_pdus;
    std::vector<Stored> m_storage;
    int m_nextIndex = 1;
    std::string m_sendReply = "\r\n+CMGS: 1\r\n\r\nOK\r\n";
    unsigned m_gapMs = 30;
    bool m_echo = true;
    std::deque<std::string> m_unsolicited;
    std::string m_shutdownCommand;
    std::function<void()> m_onShutdown;

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace tolmsim
