/*
 * Makes a 32-byte key by SHA-256 hashing fresh random bytes; a Crypto++ exception becomes -5, and
 * the seeded variant returns -5 without producing a key.
 */
#include "service/defaultkeygen.h"

#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

int DefaultKeyGen::generate(unsigned char *output)
{
    try {
        CryptoPP::AutoSeededRandomPool pool;
        CryptoPP::SecByteBlock random(kKeyLength);   // wiped when it goes
        pool.GenerateBlock(random, random.size());
        CryptoPP::SHA256().CalculateDigest(output, random, random.size());
        return kKeyLength;
    } catch (const CryptoPP::Exception &) {
        return -5;
    }
}

int DefaultKeyGen::generateFromSeed(const unsigned char *, int, unsigned char *)
{
    return -5;
}
