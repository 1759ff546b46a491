#pragma once

#include <string>

// A channel as the push protocol describes it. The library only ever hands
// out a default-built one (the "USER" answer does not fill it).
class Channel
{
public:
    Channel() = default;
    Channel(int firstNumber, int secondNumber, const std::string &firstText, const std::string &secondText);
    Channel(const Channel &) = default;
    Channel &operator=(const Channel &) = default;
    virtual ~Channel() = default;

    int firstNumber() const { return m_firstNumber; }
    int secondNumber() const { return m_secondNumber; }
    const std::string &firstText() const { return m_firstText; }
    const std::string &secondText() const { return m_secondText; }

private:
    int m_firstNumber = 0;
    int m_secondNumber = 0;
    std::string m_firstText;
    std::string m_secondText;
};
