#pragma once

#include <string>
#include <vector>

class IPalvaneClient;

// Results of ICommand::parse, shared with PalvaneService.
constexpr int RESULT_UNEXPECTED = 0;
constexpr int RESULT_MORE = 10;      // more answer lines for this command follow
constexpr int RESULT_MORE_2 = 20;    // treated like RESULT_MORE; no command returns it
constexpr int RESULT_OK = 200;
constexpr int RESULT_FAILED = 400;

// The request keywords, compared byte for byte.
namespace CommandKeyword {
extern const std::string User;
extern const std::string Set;
extern const std::string Get;
extern const std::string Msg;
extern const std::string Who;
extern const std::string Kick;
extern const std::string DelNMsg;
extern const std::string Ping;
extern const std::string Perm;
extern const std::string Report;
}

// One request of the push protocol. The constructor of a derived class takes
// the whole token list (keyword first), builds the request line and throws
// "<Class>:InvalidParams" when the list breaks its rule; CommandFactory
// catches that. parse() then reads the answer lines that belong to it.
class ICommand
{
public:
    explicit ICommand(IPalvaneClient *client);
    virtual ~ICommand() = default;
    ICommand(const ICommand &) = delete;
    ICommand &operator=(const ICommand &) = delete;

    virtual int parse(const std::vector<std::string> &tokens) = 0;

    // The complete line, its final "\n" included.
    const std::string &request() const { return m_request; }

protected:
    // A field that goes out as it is must not carry a blank, a line break or
    // a NUL: a value from a server or a cookie could otherwise add fields or
    // whole lines to the request (or cut it short at the NUL).
    static bool isPlainToken(const std::string &token);
    // An escaped field has no blanks or line breaks left, but a NUL would
    // still cut the line where the transport writes it.
    static bool hasNoNul(const std::string &token);
    static bool arePlainTokens(const std::vector<std::string> &tokens, std::size_t from);
    // The tokens joined by single spaces, ended by "\n".
    static std::string lineOf(const std::vector<std::string> &tokens);

    // Reports an answer this command does not expect.
    int unexpected(const std::string &keyword);

    IPalvaneClient *m_client;
    std::string m_request;
};
