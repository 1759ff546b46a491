#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

class CommandFactory;
class ICommand;
class IPalvaneClient;
class IPalvaneLock;
class IPalvaneSocket;
class NotifyFactory;
class PalvaneError;

// One push connection. Sends the protocol's requests, matches each answer
// line to the oldest waiting request (by order alone: the wire has no ids),
// parses notifies and reports everything to its client.
//
// The answer and notify paths change the queue of waiting commands without
// the lock, from the transport's line handling; so every call on one session,
// sends included, must come from the thread that reads its socket.
class PalvaneService
{
public:
    // Takes ownership of all three.
    PalvaneService(IPalvaneClient *client, IPalvaneSocket *socket, IPalvaneLock *lock);
    virtual ~PalvaneService();
    PalvaneService(const PalvaneService &) = delete;
    PalvaneService &operator=(const PalvaneService &) = delete;

    bool connect(const std::string &host, int port);
    void disconnect();
    bool isConnected();

    void ping();
    void user(const std::string &userId, const std::string &userKey, const std::string &channel,
              const std::string &channelKey, const std::string &fifth, const std::string &sixth);
    void msg(const std::string &first, const std::string &second, const std::string &third);
    void set(const std::string &key, const std::vector<std::string> &values);
    void get(const std::string &key);
    void who(const std::string &text);
    void kick(const std::string &text, bool flag);
    void delNMsg(const std::vector<std::string> &texts);
    void perm(const std::string &first, const std::string &second);
    void report(const std::string &first, const std::string &second);

    // Entry points for the transport, called on the thread that reads it.
    void onLine(const std::string &line);
    void onSocketDisconnected();
    void onSocketError(int code);

    // Commands waiting for (the rest of) their answer.
    std::size_t pendingCount() const { return m_pending.size(); }

private:
    void sendCommand(const std::vector<std::string> &tokens);
    void onNotify(const std::string &line);
    void onResponse(const std::string &line);

    std::unique_ptr<IPalvaneClient> m_client;
    std::unique_ptr<IPalvaneSocket> m_socket;
    std::unique_ptr<IPalvaneLock> m_lock;
    std::unique_ptr<CommandFactory> m_commandFactory;
    std::unique_ptr<NotifyFactory> m_notifyFactory;
    std::unique_ptr<PalvaneError> m_statusChecker;
    std::deque<std::unique_ptr<ICommand>> m_pending;   // oldest first
};
