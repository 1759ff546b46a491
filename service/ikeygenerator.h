#pragma once

// Makes the fresh 32-byte key of one credential entry.
class IKeyGenerator
{
public:
    static constexpr int kKeyLength = 32;

    virtual ~IKeyGenerator() = default;

    // Fills the 32-byte output; returns the number of key bytes (32), or -5
    // when the cryptographic library failed.
    virtual int generate(unsigned char *output) = 0;
    // Not supported by any generator: always -5, without effect.
    virtual int generateFromSeed(const unsigned char *seed, int seedLength, unsigned char *output) = 0;
};
