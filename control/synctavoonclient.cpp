/*
 * Turns each callback of a channel client into one trace line and passes a few of them on to a
 * SyncTavoOnThread. Every callback builds its line with line() or by hand, then trace() masks it
 * through the thread and writes it either to a process-wide sink or to stderr. Only socket errors,
 * disconnects, messages and the answer to a user request reach the thread; every other callback
 * only traces. The sink is one global shared by all clients and set with setTraceSink().
 */
#include "control/synctavoonclient.h"

#include "control/synctavoonthread.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace {

// Guards the sink both while it is replaced and while it is called, so a sink must not call
// trace() or setTraceSink() itself: QMutex is not recursive and it would deadlock.
QMutex sinkMutex;
SyncTavoOnClient::TraceSink &traceSink()
{
    // A function-local static, built on first use; it stays empty, so lines go to stderr, until
    // setTraceSink() stores one.
    static SyncTavoOnClient::TraceSink sink;
    return sink;
}

// Copies the string with its explicit size, so bytes after an embedded NUL are kept.
QByteArray bytes(const std::string &text) { return QByteArray(text.data(), qsizetype(text.size())); }
QByteArray bytes(int number) { return QByteArray::number(number); }
QByteArray bytes(bool flag) { return flag ? QByteArrayLiteral("1") : QByteArrayLiteral("0"); }

// "name:a:b:c"; the bare name when there are no arguments.
template<typename... Args>
QByteArray line(const char *name, const Args &...args)
{
    QByteArray out(name);
    ((out += ':', out += bytes(args)), ...);
    return out;
}

} // namespace

void SyncTavoOnClient::setTraceSink(TraceSink sink)
{
    QMutexLocker locker(&sinkMutex);
    // Storing an empty sink sends later lines back to stderr.
    traceSink() = std::move(sink);
}

SyncTavoOnClient::SyncTavoOnClient(SyncTavoOnThread *thread) : thread(thread) {}

// Member ids of the channel carry the login session's cookie; it never
// reaches a trace line.
void SyncTavoOnClient::trace(const QByteArray &text)
{
    // Masking is done before the lock is taken, so the mutex is not held while the thread masks;
    // without a thread the text goes out unchanged.
    const QByteArray shown = thread ? thread->masked(text) : text;
    QMutexLocker locker(&sinkMutex);
    // When a sink is set it alone gets the line and nothing is written to stderr.
    if (traceSink()) {
        traceSink()(shown);
        return;
    }
    // constData() is NUL-terminated, but a NUL inside the line would cut the printed text short;
    // the flush makes each line show at once.
    std::fputs(shown.constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void SyncTavoOnClient::onSocketError(int code)
{
    trace(line("onSocketError", code));
    // The line is traced before the thread acts on the error, so the trace keeps the order in
    // which events arrived.
    thread->onError(code);
}

void SyncTavoOnClient::onSocketDisconnected()
{
    trace(line("onSocketDisconnected"));
    thread->onDisconnected();
}

void SyncTavoOnClient::onKick(const std::string &source, const std::string &first, const std::string &second)
{
    trace(line("onKick", source, first, second));
}

void SyncTavoOnClient::onPart(int number, const std::string &source) { trace(line("onPart", number, source)); }
void SyncTavoOnClient::onSysmsg(const std::string &text) { trace(line("onSysmsg", text)); }

void SyncTavoOnClient::onJoin(int number, const std::string &source, const std::string &first,
                              const std::string &second, const std::string &third, bool flag)
{
    trace(line("onJoin", number, source, first, second, third, flag));
}

void SyncTavoOnClient::onMsg(const std::string &source, const std::string &kind, const std::string &text)
{
    trace(line("onMsg", source, kind, text));
    thread->onMessage(bytes(source), bytes(kind), bytes(text));
}

void SyncTavoOnClient::onSet(const std::string &sourceFirst, const std::string &sourceSecond,
                             const std::string &key, const std::string &value)
{
    trace(line("onSet", sourceFirst, sourceSecond, key, value));
}

void SyncTavoOnClient::onNmsg(const std::string &source, int number, const std::string &kind,
                              const std::string &text)
{
    trace(line("onNmsg", source, number, kind, text));
}

void SyncTavoOnClient::onDelNmsg(const std::string &source, const std::vector<std::string> &items)
{
    // Containers are traced only by their size after "::CONTAINER"; for example, a source "s" with
    // two items gives "onDelNmsg:s::CONTAINER2".
    trace("onDelNmsg:" + bytes(source) + "::CONTAINER" + QByteArray::number(qulonglong(items.size())));
}

void SyncTavoOnClient::onPerm(const std::string &sourceFirst, const std::string &sourceSecond,
                              const std::string &first, const std::string &second, const std::string &third)
{
    trace(line("onPerm", sourceFirst, sourceSecond, first, second, third));
}

void SyncTavoOnClient::onReport(const std::string &sourceFirst, const std::string &sourceSecond,
                                const std::string &first, const std::string &second, const std::string &third,
                                const std::vector<std::string> &items)
{
    // Unlike the other containers, the item count here follows a single ':' with no "CONTAINER"
    // marker.
    trace(line("onReport", sourceFirst, sourceSecond, first, second, third) + ':'
          + QByteArray::number(qulonglong(items.size())));
}

void SyncTavoOnClient::onEOEH() { trace(line("onEOEH")); }
void SyncTavoOnClient::onReqOpen(const std::string &text) { trace(line("onReqOpen", text)); }

void SyncTavoOnClient::onReqListCh(const std::vector<Channel> &channels)
{
    trace("onReqListCh::CONTAINER" + QByteArray::number(qulonglong(channels.size())));
}

void SyncTavoOnClient::onReqUser(const User &user, const Channel &channel, const std::vector<User> &members)
{
    trace("onReqUser:" + bytes(user.first()) + ':' + bytes(channel.firstText()) + "::CONTAINER"
          + QByteArray::number(qulonglong(members.size())));
    // The answer to the user request is the point the thread treats as connected.
    thread->onConnected();
}

void SyncTavoOnClient::onReqWho(const std::vector<User> &users)
{
    trace("onReqWho::CONTAINER" + QByteArray::number(qulonglong(users.size())));
}

void SyncTavoOnClient::onReqPing() { trace(line("onReqPing")); }
void SyncTavoOnClient::onReqMsg() { trace(line("onReqMsg")); }
void SyncTavoOnClient::onReqSet(const std::string &key) { trace(line("onReqSet", key)); }

void SyncTavoOnClient::onReqGet(const std::string &key, const std::string &first, const std::string &second)
{
    // The two values after the key are joined with ',' rather than ':', so they read as one field.
    trace("onReqGet:" + bytes(key) + ':' + bytes(first) + ',' + bytes(second));
}

void SyncTavoOnClient::onReqDelNMsg() { trace(line("onReqDelNMsg")); }
void SyncTavoOnClient::onReqKick() { trace(line("onReqKick")); }
void SyncTavoOnClient::onReqPerm() { trace(line("onReqPerm")); }
void SyncTavoOnClient::onReqReport() { trace(line("onReqReport")); }
void SyncTavoOnClient::onNotInitCmd(const std::string &text) { trace(line("onNotInitCmd", text)); }
void SyncTavoOnClient::onNotInitNotify(const std::string &text) { trace(line("onNotInitNotify", text)); }

void SyncTavoOnClient::onNotExpectedResponseError(const std::string &what)
{
    trace(line("onNotExpectedResponseError", what));
}

void SyncTavoOnClient::onNotExpectedServerError() { trace(line("onNotExpectedServerError")); }
void SyncTavoOnClient::onProtocolError() { trace(line("onProtocolError")); }
void SyncTavoOnClient::onNoChannel() { trace(line("onNoChannel")); }
void SyncTavoOnClient::onNoUser() { trace(line("onNoUser")); }
void SyncTavoOnClient::onNoAuth() { trace(line("onNoAuth")); }
void SyncTavoOnClient::onReqUserTempServerError() { trace(line("onReqUserTempServerError")); }
void SyncTavoOnClient::onReqUserOverCount() { trace(line("onReqUserOverCount")); }
void SyncTavoOnClient::onReqUserDuplicate() { trace(line("onReqUserDuplicate")); }
void SyncTavoOnClient::onReqUserNotMatchCHKey() { trace(line("onReqUserNotMatchCHKey")); }
void SyncTavoOnClient::onReqUserNotMatchUserKey() { trace(line("onReqUserNotMatchUserKey")); }
void SyncTavoOnClient::onReqUserKicked() { trace(line("onReqUserKicked")); }
void SyncTavoOnClient::onReqMsgOverCount() { trace(line("onReqMsgOverCount")); }
