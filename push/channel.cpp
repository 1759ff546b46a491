/*
 * Builds a channel from two numbers and two texts, each copied into its own field.
 */
#include "push/channel.h"

Channel::Channel(int firstNumber, int secondNumber, const std::string &firstText, const std::string &secondText)
    : m_firstNumber(firstNumber), m_secondNumber(secondNumber), m_firstText(firstText), m_secondText(secondText)
{
}
