#pragma once

#include "push/ipalvaneclient.h"

#include <QByteArray>

#include <functional>

class SyncTavoOnThread;

// The push session's client for the push thread: writes one trace line for
// every callback (the session cookie masked) and hands socket errors, the
// disconnect, messages and the accepted login to the thread. Owned by the
// session it is given to.
class SyncTavoOnClient : public IPalvaneClient
{
public:
    // Where trace lines go; the default writes each to standard error with
    // a line feed and flushes it. Tests install their own.
    using TraceSink = std::function<void(const QByteArray &line)>;
    static void setTraceSink(TraceSink sink);

    explicit SyncTavoOnClient(SyncTavoOnThread *thread);

    void onSocketError(int code) override;
    void onSocketDisconnected() override;
    void onKick(const std::string &source, const std::string &first, const std::string &second) override;
    void onPart(int number, const std::string &source) override;
    void onSysmsg(const std::string &text) override;
    void onJoin(int number, const std::string &source, const std::string &first, const std::string &second,
                const std::string &third, bool flag) override;
    void onMsg(const std::string &source, const std::string &kind, const std::string &text) override;
    void onSet(const std::string &sourceFirst, const std::string &sourceSecond, const std::string &key,
               const std::string &value) override;
    void onNmsg(const std::string &source, int number, const std::string &kind, const std::string &text) override;
    void onDelNmsg(const std::string &source, const std::vector<std::string> &items) override;
    void onPerm(const std::string &sourceFirst, const std::string &sourceSecond, const std::string &first,
                const std::string &second, const std::string &third) override;
    void onReport(const std::string &sourceFirst, const std::string &sourceSecond, const std::string &first,
                  const std::string &second, const std::string &third,
                  const std::vector<std::string> &items) override;
    void onEOEH() override;
    void onReqOpen(const std::string &text) override;
    void onReqListCh(const std::vector<Channel> &channels) override;
    void onReqUser(const User &user, const Channel &channel, const std::vector<User> &members) override;
    void onReqWho(const std::vector<User> &users) override;
    void onReqPing() override;
    void onReqMsg() override;
    void onReqSet(const std::string &key) override;
    void onReqGet(const std::string &key, const std::string &first, const std::string &second) override;
    void onReqDelNMsg() override;
    void onReqKick() override;
    void onReqPerm() override;
    void onReqReport() override;
    void onNotInitCmd(const std::string &text) override;
    void onNotInitNotify(const std::string &line) override;
    void onNotExpectedResponseError(const std::string &what) override;
    void onNotExpectedServerError() override;
    void onProtocolError() override;
    void onNoChannel() override;
    void onNoUser() override;
    void onNoAuth() override;
    void onReqUserTempServerError() override;
    void onReqUserOverCount() override;
    void onReqUserDuplicate() override;
    void onReqUserNotMatchCHKey() override;
    void onReqUserNotMatchUserKey() override;
    void onReqUserKicked() override;
    void onReqMsgOverCount() override;

private:
    void trace(const QByteArray &line);

    SyncTavoOnThread *thread;   // not owned
};
