/*
 * Makes each key by hashing fresh random bytes, as many as the seed text is long, followed by the
 * seed. Two calls therefore give different keys for the same seed.
 */
#include "service/keygenwithseed.h"

#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

KeyGenWithSeed::KeyGenWithSeed(const char *seed)
    : seed(seed)
{
}

KeyGenWithSeed::~KeyGenWithSeed()
{
    // The seed text is overwritten with zeros before its storage is released.
    seed.fill('\0');
}

int KeyGenWithSeed::generate(unsigned char *output)
{
    try {
        CryptoPP::AutoSeededRandomPool pool;
        // The random length follows the seed: a 10-character seed draws 10 random bytes. The
        // output always receives the 32-byte digest.
        CryptoPP::SecByteBlock random(size_t(seed.size()));
        pool.GenerateBlock(random, random.size());
        CryptoPP::SHA256 digest;
        digest.Update(random, random.size());
        digest.Update(reinterpret_cast<const CryptoPP::byte *>(seed.constData()), size_t(seed.size()));
        digest.Final(output);
        return kKeyLength;
    } catch (const CryptoPP::Exception &) {
        return -5;
    }
}

int KeyGenWithSeed::generateFromSeed(const unsigned char *, int, unsigned char *)
{
    return -5;
}
