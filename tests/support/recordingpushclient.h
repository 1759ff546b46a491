/*
 * Implements every push-client callback by turning its arguments into one text and appending that
 * text to a shared string list. Overloads of text() give each argument type its text form, and the
 * variadic add() applies them in argument order inside "name(...)". The destructor also appends
 * "~client", so a test can see where the owner released the client among the callbacks. Because
 * the list is held through a shared pointer, it outlives the client.
 */
#pragma once

#include "push/ipalvaneclient.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

// A push client that writes every callback down as one text, so a test can
// compare what the library reported with one string:
//   onMsg(src,HIST,42)   onReqUser({me|nick|x|y},{0|0||},[{a|b|c|d}])
// Lists are "[...]" with "," between items, users and channels "{...}" with
// "|" between fields. The texts go into a shared list, so they stay readable
// after the session that owns the client has deleted it.
class RecordingClient : public IPalvaneClient
{
public:
    using Log = std::shared_ptr<QStringList>;

    // The default argument gives each client a new list of its own; passing one list to several
    // clients interleaves their records in call order.
    explicit RecordingClient(Log log = std::make_shared<QStringList>()) : log(std::move(log)) {}
    // This entry lets a test check that the owner deleted the client, and at which point between
    // the recorded callbacks.
    ~RecordingClient() override { log->append(QStringLiteral("~client")); }

    Log log;

    // The size is passed explicitly, so the whole string is converted and an embedded zero byte
    // does not end the text early.
    static QString text(const std::string &s) { return QString::fromUtf8(s.data(), int(s.size())); }
    static QString text(int n) { return QString::number(n); }
    // Without this overload, a bool would convert to the int overload and record 1 or 0 instead of
    // true or false.
    static QString text(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
    static QString text(const User &u)
    {
        // The multi-argument arg() replaces %1 to %4 in one pass, so a value that itself contains
        // "%2" is not substituted again; a user "me","nick","x","y" gives {me|nick|x|y}.
        return QStringLiteral("{%1|%2|%3|%4}").arg(text(u.first()), text(u.second()), text(u.third()), text(u.fourth()));
    }
    static QString text(const Channel &c)
    {
        // The two numbers come first and the two texts second, as in the sample {0|0||}, where
        // both texts are empty.
        return QStringLiteral("{%1|%2|%3|%4}")
            .arg(text(c.firstNumber()), text(c.secondNumber()), text(c.firstText()), text(c.secondText()));
    }
    // Works for any element type that has a text() overload, including strings, users and
    // channels; an empty vector gives "[]".
    template<typename T>
    static QString text(const std::vector<T> &items)
    {
        QStringList parts;
        for (const T &item : items)
            parts << text(item);
        // For example, the strings "a" and "b" give [a,b].
        return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
    }

    // Each argument is converted by the overload chosen for its static type, so a vector argument
    // is recorded as a bracketed list.
    template<typename... Args>
    void add(const char *name, const Args &...args)
    {
        // A braced initialiser evaluates its elements left to right, so the parts keep the
        // callback's argument order.
        const QStringList parts{text(args)...};
        log->append(QString::fromLatin1(name) + QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')'));
    }
    // For a call with no arguments, this non-template overload is preferred over the template;
    // both would record the name followed by "()".
    void add(const char *name) { log->append(QString::fromLatin1(name) + QStringLiteral("()")); }

    // An int goes through text(int), so a code of -1 is recorded as onSocketError(-1).
    void onSocketError(int code) override { add("onSocketError", code); }
    void onSocketDisconnected() override { add("onSocketDisconnected"); }
    void onKick(const std::string &s, const std::string &a, const std::string &b) override { add("onKick", s, a, b); }
    void onPart(int n, const std::string &s) override { add("onPart", n, s); }
    void onSysmsg(const std::string &t) override { add("onSysmsg", t); }
    // For example, onJoin(3, "s", "a", "b", "c", true) records onJoin(3,s,a,b,c,true).
    void onJoin(int n, const std::string &s, const std::string &a, const std::string &b, const std::string &c,
                bool f) override { add("onJoin", n, s, a, b, c, f); }
    void onMsg(const std::string &s, const std::string &k, const std::string &t) override { add("onMsg", s, k, t); }
    void onSet(const std::string &s1, const std::string &s2, const std::string &k, const std::string &v) override
    { add("onSet", s1, s2, k, v); }
    void onNmsg(const std::string &s, int n, const std::string &k, const std::string &t) override
    { add("onNmsg", s, n, k, t); }
    // The id list goes through the vector template, so "s" with {"1","2"} is recorded as
    // onDelNmsg(s,[1,2]).
    void onDelNmsg(const std::string &s, const std::vector<std::string> &l) override { add("onDelNmsg", s, l); }
    void onPerm(const std::string &s1, const std::string &s2, const std::string &a, const std::string &b,
                const std::string &c) override { add("onPerm", s1, s2, a, b, c); }
    void onReport(const std::string &s1, const std::string &s2, const std::string &a, const std::string &b,
                  const std::string &c, const std::vector<std::string> &l) override
    { add("onReport", s1, s2, a, b, c, l); }
    void onEOEH() override { add("onEOEH"); }
    void onReqOpen(const std::string &t) override { add("onReqOpen", t); }
    void onReqListCh(const std::vector<Channel> &l) override { add("onReqListCh", l); }
    // The user and channel become braced fields and the list becomes a bracketed list of braced
    // users, as in the class comment's example.
    void onReqUser(const User &u, const Channel &c, const std::vector<User> &l) override { add("onReqUser", u, c, l); }
    void onReqWho(const std::vector<User> &l) override { add("onReqWho", l); }
    void onReqPing() override { add("onReqPing"); }
    void onReqMsg() override { add("onReqMsg"); }
    void onReqSet(const std::string &k) override { add("onReqSet", k); }
    void onReqGet(const std::string &k, const std::string &a, const std::string &b) override { add("onReqGet", k, a, b); }
    void onReqDelNMsg() override { add("onReqDelNMsg"); }
    void onReqKick() override { add("onReqKick"); }
    void onReqPerm() override { add("onReqPerm"); }
    void onReqReport() override { add("onReqReport"); }
    // The error callbacks below carry at most one text, so a test tells them apart by the recorded
    // name alone.
    void onNotInitCmd(const std::string &t) override { add("onNotInitCmd", t); }
    void onNotInitNotify(const std::string &t) override { add("onNotInitNotify", t); }
    void onNotExpectedResponseError(const std::string &t) override { add("onNotExpectedResponseError", t); }
    void onNotExpectedServerError() override { add("onNotExpectedServerError"); }
    void onProtocolError() override { add("onProtocolError"); }
    void onNoChannel() override { add("onNoChannel"); }
    void onNoUser() override { add("onNoUser"); }
    void onNoAuth() override { add("onNoAuth"); }
    void onReqUserTempServerError() override { add("onReqUserTempServerError"); }
    void onReqUserOverCount() override { add("onReqUserOverCount"); }
    void onReqUserDuplicate() override { add("onReqUserDuplicate"); }
    void onReqUserNotMatchCHKey() override { add("onReqUserNotMatchCHKey"); }
    void onReqUserNotMatchUserKey() override { add("onReqUserNotMatchUserKey"); }
    void onReqUserKicked() override { add("onReqUserKicked"); }
    void onReqMsgOverCount() override { add("onReqMsgOverCount"); }
};
