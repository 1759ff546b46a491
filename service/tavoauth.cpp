/*
 * Encrypts and decrypts credential entries. encrypt writes a fresh random salt and then the CFB
 * ciphertext, and decrypt reads that salt back from the entry's first bytes to rebuild the same
 * vector. Both calls derive the AES key from the caller's key plus the optional seed, so a seed
 * set with setSeed must match on both sides. An output capacity of zero asks only for the length
 * the call would produce.
 */
#include "service/tavoauth.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

TavoAuth::TavoAuth() = default;

TavoAuth::~TavoAuth()
{
    wipeSeed();
}

void TavoAuth::wipeSeed()
{
    // The seed bytes are zeroed before the buffer is released.
    seed.fill('\0');
    seed.clear();
    hasSeed = false;
}

void TavoAuth::setSeed(const unsigned char *bytes, int length)
{
    wipeSeed();
    if (length < 0)
        length = 0;
    // A null pointer with a length gives that many zero bytes, which still count as a seed; a
    // negative length gives an empty seed.
    seed = bytes ? QByteArray(reinterpret_cast<const char *>(bytes), length) : QByteArray(length, '\0');
    hasSeed = true;
}

void TavoAuth::deriveIv(const unsigned char *salt, unsigned char *iv)
{
    unsigned char digest[CryptoPP::SHA256::DIGESTSIZE];
    CryptoPP::SHA256().CalculateDigest(digest, salt, kSaltLength);
    // Byte i of the vector is digest byte i XOR digest byte i+16, folding the 32-byte digest to 16
    // bytes; iv must hold kIvLength bytes.
    for (int i = 0; i < kIvLength; ++i)
        iv[i] = digest[i] ^ digest[i + kIvLength];
}

void TavoAuth::deriveKey(const unsigned char *key, int keyLength, unsigned char *aesKey) const
{
    CryptoPP::SHA256 digest;
    digest.Update(key, size_t(keyLength));
    // Without a seed the key is the digest of the key bytes alone; the 32-byte digest is the
    // AES-256 key, so aesKey must hold 32 bytes.
    if (hasSeed)
        digest.Update(reinterpret_cast<const CryptoPP::byte *>(seed.constData()), size_t(seed.size()));
    digest.Final(aesKey);
}

int TavoAuth::encrypt(const unsigned char *key, int keyLength, const unsigned char *input,
                      int inputLength, unsigned char *output, int outputCapacity)
{
    // Any other capacity is taken to mean that output holds at least encryptedLength(inputLength)
    // bytes.
    if (outputCapacity == 0)
        return encryptedLength(inputLength);
    try {
        CryptoPP::AutoSeededRandomPool pool;
        pool.GenerateBlock(output, kSaltLength);
        CryptoPP::SecByteBlock aesKey(CryptoPP::SHA256::DIGESTSIZE);
        deriveKey(key, keyLength, aesKey);
        unsigned char iv[kIvLength];
        // The vector comes from the salt just written, so decrypt needs only the entry; e.g. 10
        // plaintext bytes give an 18-byte entry.
        deriveIv(output, iv);
        CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption cipher(aesKey, aesKey.size(), iv);
        cipher.ProcessData(output + kSaltLength, input, size_t(inputLength));
        return encryptedLength(inputLength);
    } catch (const CryptoPP::Exception &) {
        // Failures of the random pool or of the key setup map to -5, the same code decrypt uses
        // for a short entry.
        return -5;
    }
}

int TavoAuth::decrypt(const unsigned char *key, int keyLength, const unsigned char *input,
                      int inputLength, unsigned char *output, int outputCapacity)
{
    // e.g. an 18-byte entry holds 10 plaintext bytes after its 8-byte salt.
    const int plainLength = inputLength - kSaltLength;
    if (outputCapacity == 0)
        return plainLength;
    // A damaged entry shorter than its salt: the library would be asked for a
    // negative length, which it refuses.
    if (plainLength < 0)
        return -5;
    try {
        CryptoPP::SecByteBlock aesKey(CryptoPP::SHA256::DIGESTSIZE);
        deriveKey(key, keyLength, aesKey);
        unsigned char iv[kIvLength];
        deriveIv(input, iv);
        CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption cipher(aesKey, aesKey.size(), iv);
        cipher.ProcessData(output, input + kSaltLength, size_t(plainLength));
        return plainLength;
    } catch (const CryptoPP::Exception &) {
        return -5;
    }
}
