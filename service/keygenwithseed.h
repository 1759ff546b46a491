#pragma once

#include "service/ikeygenerator.h"

#include <QByteArray>

// The key is the SHA-256 digest of as many random bytes as the seed text is
// long, followed by the seed text; different at every call.
class KeyGenWithSeed : public IKeyGenerator
{
public:
    explicit KeyGenWithSeed(const char *seed);
    ~KeyGenWithSeed() override;

    int generate(unsigned char *output) override;
    int generateFromSeed(const unsigned char *seed, int seedLength, unsigned char *output) override;

private:
    QByteArray seed;
};
