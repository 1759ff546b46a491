#pragma once

#include "push/channel.h"
#include "push/user.h"

#include <string>
#include <vector>

// Everything the push library has to report reaches the application through
// this interface: socket events, one callback per notify kind, one per answer
// and one per protocol failure. The session that is given a client owns it.
// All callbacks run on the thread that triggered them (see PalvaneService).
class IPalvaneClient
{
public:
    virtual ~IPalvaneClient() = default;

    virtual void onSocketError(int code) = 0;
    virtual void onSocketDisconnected() = 0;

    // Notifies.
    virtual void onKick(const std::string &source, const std::string &first, const std::string &second) = 0;
    virtual void onPart(int number, const std::string &source) = 0;
    virtual void onSysmsg(const std::string &text) = 0;
    virtual void onJoin(int number, const std::string &source, const std::string &first,
                        const std::string &second, const std::string &third, bool flag) = 0;
    virtual void onMsg(const std::string &source, const std::string &kind, const std::string &text) = 0;
    virtual void onSet(const std::string &sourceFirst, const std::string &sourceSecond,
                       const std::string &key, const std::string &value) = 0;
    virtual void onNmsg(const std::string &source, int number, const std::string &kind, const std::string &text) = 0;
    virtual void onDelNmsg(const std::string &source, const std::vector<std::string> &items) = 0;
    virtual void onPerm(const std::string &sourceFirst, const std::string &sourceSecond,
                        const std::string &first, const std::string &second, const std::string &third) = 0;
    virtual void onReport(const std::string &sourceFirst, const std::string &sourceSecond,
                          const std::string &first, const std::string &second, const std::string &third,
                          const std::vector<std::string> &items) = 0;
    virtual void onEOEH() = 0;

    // Declared for the application; the library never calls these two.
    virtual void onReqOpen(const std::string &text) = 0;
    virtual void onReqListCh(const std::vector<Channel> &channels) = 0;

    // Successful answers.
    virtual void onReqUser(const User &user, const Channel &channel, const std::vector<User> &members) = 0;
    virtual void onReqWho(const std::vector<User> &users) = 0;
    virtual void onReqPing() = 0;
    virtual void onReqMsg() = 0;
    virtual void onReqSet(const std::string &key) = 0;
    virtual void onReqGet(const std::string &key, const std::string &first, const std::string &second) = 0;
    virtual void onReqDelNMsg() = 0;
    virtual void onReqKick() = 0;
    virtual void onReqPerm() = 0;
    virtual void onReqReport() = 0;

    // Declared for the application; the library never calls it.
    virtual void onNotInitCmd(const std::string &text) = 0;

    // Failures.
    virtual void onNotInitNotify(const std::string &line) = 0;
    virtual void onNotExpectedResponseError(const std::string &what) = 0;
    virtual void onNotExpectedServerError() = 0;
    virtual void onProtocolError() = 0;
    virtual void onNoChannel() = 0;
    virtual void onNoUser() = 0;
    virtual void onNoAuth() = 0;
    virtual void onReqUserTempServerError() = 0;
    virtual void onReqUserOverCount() = 0;
    virtual void onReqUserDuplicate() = 0;
    virtual void onReqUserNotMatchCHKey() = 0;
    virtual void onReqUserNotMatchUserKey() = 0;
    virtual void onReqUserKicked() = 0;
    virtual void onReqMsgOverCount() = 0;
};
