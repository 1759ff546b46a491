#pragma once

#include "service/ikeygenerator.h"

// The key is the SHA-256 digest of 32 bytes drawn from the OS-seeded pool.
class DefaultKeyGen : public IKeyGenerator
{
public:
    int generate(unsigned char *output) override;
    int generateFromSeed(const unsigned char *seed, int seedLength, unsigned char *output) override;
};
