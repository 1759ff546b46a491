/*
 * Runs one push session: each public request builds its tokens, sendCommand turns them into a
 * command, queues it and writes its line, and the transport feeds each received line back through
 * onLine. Lines starting with ":" become notifies dispatched at once; the rest are answers,
 * checked for generic errors and then given to the oldest queued command, which stays queued while
 * it asks for more lines. All results reach the client through callbacks.
 */
#include "push/palvaneservice.h"

#include "push/commandfactory.h"
#include "push/icommand.h"
#include "push/inotify.h"
#include "push/ipalvaneclient.h"
#include "push/ipalvanelock.h"
#include "push/ipalvanesocket.h"
#include "push/notifyfactory.h"
#include "push/palvaneerror.h"
#include "push/stringutil.h"

#include <QtGlobal>

namespace {

// Holds the session lock for its own scope, so a return or exception in sendCommand still unlocks
// it.
class LockGuard
{
public:
    explicit LockGuard(IPalvaneLock &lock) : m_lock(lock) { m_lock.lock(); }
    ~LockGuard() { m_lock.unlock(); }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;

private:
    IPalvaneLock &m_lock;
};

} // namespace

PalvaneService::PalvaneService(IPalvaneClient *client, IPalvaneSocket *socket, IPalvaneLock *lock)
    : m_client(client)
    , m_socket(socket)
    , m_lock(lock)
    , m_commandFactory(std::make_unique<CommandFactory>(client))
    , m_notifyFactory(std::make_unique<NotifyFactory>(client))
    , m_statusChecker(std::make_unique<PalvaneError>(client))
{
}

PalvaneService::~PalvaneService()
{
    // Closed first, so a lost-connection report made while closing still
    // reaches a live client.
    try {
        if (m_socket->isConnected())
            m_socket->close();
    } catch (int) {
    }
    m_client.reset();
    m_socket.reset();
    m_lock.reset();
    m_statusChecker.reset();
    m_notifyFactory.reset();
    m_commandFactory.reset();
    m_pending.clear();
}

bool PalvaneService::connect(const std::string &host, int port)
{
    try {
        // A transport that throws an int is reported as a socket error and counts as a failed
        // connect.
        return m_socket->connect(host, quint16(port), this);
    } catch (int code) {
        m_client->onSocketError(code);
        return false;
    }
}

void PalvaneService::disconnect()
{
    try {
        // Errors thrown as int while closing are swallowed; disconnect reports nothing.
        m_socket->close();
    } catch (int) {
    }
}

bool PalvaneService::isConnected()
{
    return m_socket->isConnected();
}

void PalvaneService::ping()
{
    sendCommand({CommandKeyword::Ping});
}

void PalvaneService::user(const std::string &userId, const std::string &userKey, const std::string &channel,
                          const std::string &channelKey, const std::string &fifth, const std::string &sixth)
{
    sendCommand({CommandKeyword::User, userId, userKey, channel, channelKey, fifth, sixth});
}

void PalvaneService::msg(const std::string &first, const std::string &second, const std::string &third)
{
    sendCommand({CommandKeyword::Msg, first, second, third});
}

void PalvaneService::set(const std::string &key, const std::vector<std::string> &values)
{
    std::vector<std::string> tokens{CommandKeyword::Set, key};
    tokens.insert(tokens.end(), values.begin(), values.end());
    sendCommand(tokens);
}

void PalvaneService::get(const std::string &key)
{
    sendCommand({CommandKeyword::Get, key});
}

void PalvaneService::who(const std::string &text)
{
    sendCommand({CommandKeyword::Who, text});
}

void PalvaneService::kick(const std::string &text, bool flag)
{
    // The flag travels as the text TRUE or FALSE, the form KickCommand's constructor receives.
    sendCommand({CommandKeyword::Kick, text, flag ? "TRUE" : "FALSE"});
}

void PalvaneService::delNMsg(const std::vector<std::string> &texts)
{
    std::vector<std::string> tokens{CommandKeyword::DelNMsg};
    tokens.insert(tokens.end(), texts.begin(), texts.end());
    sendCommand(tokens);
}

void PalvaneService::perm(const std::string &first, const std::string &second)
{
    sendCommand({CommandKeyword::Perm, first, second});
}

void PalvaneService::report(const std::string &first, const std::string &second)
{
    sendCommand({CommandKeyword::Report, first, second});
}

void PalvaneService::sendCommand(const std::vector<std::string> &tokens)
{
    LockGuard guard(*m_lock);
    std::unique_ptr<ICommand> command = m_commandFactory->create(tokens);
    // A null command from the factory leaves the queue and the socket untouched.
    if (!command)
        return;
    // Queued before the write: the answer may be read as soon as the line
    // is out. A line the transport failed to deliver leaves its command
    // waiting, as the next answer line is matched by order alone.
    ICommand &queued = *command;
    m_pending.push_back(std::move(command));
    try {
        m_socket->write(queued.request());
    } catch (int code) {
        m_client->onSocketError(code);
    }
}

void PalvaneService::onLine(const std::string &line)
{
    // An empty line is treated as an answer, not a notify.
    if (!line.empty() && line[0] == ':')
        onNotify(line.substr(1));
    else
        onResponse(line);
}

void PalvaneService::onSocketDisconnected()
{
    m_client->onSocketDisconnected();
}

void PalvaneService::onSocketError(int code)
{
    m_client->onSocketError(code);
}

void PalvaneService::onNotify(const std::string &line)
{
    // Unknown or malformed notifies go to onNotInitNotify with the line as received, minus its
    // colon.
    const std::unique_ptr<INotify> notify = m_notifyFactory->create(line);
    if (notify)
        notify->dispatch();
    else
        m_client->onNotInitNotify(line);
}

void PalvaneService::onResponse(const std::string &line)
{
    // An answer with no command waiting is a protocol error and is dropped.
    if (m_pending.empty()) {
        m_client->onProtocolError();
        return;
    }
    std::vector<std::string> tokens;
    StringUtil::instance().split(line, ' ', tokens);
    // A generic error status ends the front command without calling its parse.
    if (!m_statusChecker->check(tokens[0])) {
        const int result = m_pending.front()->parse(tokens);
        // Both more-results keep the command at the front, so the next answer line goes to it
        // again; any other result removes it.
        if (result == RESULT_MORE || result == RESULT_MORE_2)
            return;
    }
    m_pending.pop_front();
}
