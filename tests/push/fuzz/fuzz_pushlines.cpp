// libFuzzer target for everything the push server's bytes reach: the
// session's line sorting, the status check, the answer parsing of every
// command and the notify parsing; along the way it checks the text helpers'
// promises and that no built request line can carry a second line.
//
// Input: lines split at '\n'. A line starting with '>' builds a request from
// the rest ('|' between tokens) and, when the factory accepts it, sends it
// so that the following lines meet that command; any other line goes to the
// session as a received line.
//
//   CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTAVO_BUILD_FUZZ=ON -DTAVO_BUILD_TESTS=OFF
//   ninja -C build-fuzz fuzz_pushlines && build-fuzz/push/fuzz_pushlines -runs=3000000

#include "support/recordingpushclient.h"

#include "push/commandfactory.h"
#include "push/icommand.h"
#include "push/ipalvanelock.h"
#include "push/ipalvanesocket.h"
#include "push/palvaneservice.h"
#include "push/stringutil.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class NullSocket : public IPalvaneSocket
{
public:
    bool connect(const std::string &, quint16, PalvaneService *) override { return false; }
    void close() override {}
    bool isConnected() override { return false; }
    void write(const std::string &line) override
    {
        // Exactly one line, ended by its line feed, no NUL to cut it short.
        if (line.empty() || line.find('\n') != line.size() - 1 || line.find('\r') != std::string::npos
            || line.find('\0') != std::string::npos)
            std::abort();
    }
    std::string readLine() override { return std::string(); }
};

class NullLock : public IPalvaneLock
{
public:
    void lock() override {}
    void unlock() override {}
};

void checkTextHelpers(const std::string &text)
{
    const StringUtil &util = StringUtil::instance();
    const std::string escaped = util.escape(text);
    if (escaped.find_first_of(std::string(" \t\r\n", 4)) != std::string::npos || util.unescape(escaped) != text)
        std::abort();
    std::vector<std::string> fields;
    util.split(text, ' ', fields);
    if (fields.size() != std::size_t(std::count(text.begin(), text.end(), ' ')) + 1 || util.join(fields, " ", 0) != text)
        std::abort();
}

std::vector<std::string> requestTokens(const std::string &text)
{
    std::vector<std::string> tokens;
    StringUtil::instance().split(text, '|', tokens);
    return tokens;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    auto log = std::make_shared<QStringList>();
    auto *client = new RecordingClient(log);
    PalvaneService service(client, new NullSocket, new NullLock);
    CommandFactory factory(client);

    std::vector<std::string> lines;
    StringUtil::instance().split(input, '\n', lines);
    for (const std::string &line : lines) {
        checkTextHelpers(line);
        if (!line.empty() && line[0] == '>') {
            const std::vector<std::string> tokens = requestTokens(line.substr(1));
            if (factory.create(tokens)) {
                // Send it the way the session does, so answers meet it.
                if (tokens[0] == CommandKeyword::Ping)
                    service.ping();
                else if (tokens[0] == CommandKeyword::Who)
                    service.who(tokens[1]);
                else if (tokens[0] == CommandKeyword::Get)
                    service.get(tokens[1]);
                else if (tokens[0] == CommandKeyword::User)
                    service.user(tokens[1], tokens[2], tokens[3], tokens[4], tokens[5], tokens[6]);
                else if (tokens[0] == CommandKeyword::Set)
                    service.set(tokens[1], std::vector<std::string>(tokens.begin() + 2, tokens.end()));
                else if (tokens[0] == CommandKeyword::DelNMsg)
                    service.delNMsg(std::vector<std::string>(tokens.begin() + 1, tokens.end()));
                else if (tokens[0] == CommandKeyword::Msg)
                    service.msg(tokens[1], tokens[2], tokens[3]);
                else if (tokens[0] == CommandKeyword::Kick)
                    service.kick(tokens[1], tokens[2] == "TRUE");
                else if (tokens[0] == CommandKeyword::Perm)
                    service.perm(tokens[1], tokens[2]);
                else if (tokens[0] == CommandKeyword::Report)
                    service.report(tokens[1], tokens[2]);
            }
            continue;
        }
        service.onLine(line);
    }
    return 0;
}
