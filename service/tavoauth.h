#pragma once

#include "service/icryptor.h"

#include <QByteArray>

// The cryptor of the credential entries. An entry is an 8-byte random salt
// followed by the plaintext encrypted with AES-256 in CFB mode (16-byte
// feedback): key = SHA-256(key bytes, then the seed bytes when set), vector
// = the two halves of SHA-256(salt) combined by XOR. The layout is what
// earlier releases stored, so it must not change.
class TavoAuth : public ICryptor
{
public:
    static constexpr int kSaltLength = 8;
    static constexpr int kIvLength = 16;

    TavoAuth();
    ~TavoAuth() override;

    int encrypt(const unsigned char *key, int keyLength, const unsigned char *input,
                int inputLength, unsigned char *output, int outputCapacity) override;
    int decrypt(const unsigned char *key, int keyLength, const unsigned char *input,
                int inputLength, unsigned char *output, int outputCapacity) override;
    void setSeed(const unsigned char *bytes, int length) override;

    static int encryptedLength(int plaintextLength) { return plaintextLength + kSaltLength; }
    // Fills the 16-byte vector from the 8 salt bytes.
    static void deriveIv(const unsigned char *salt, unsigned char *iv);

private:
    void deriveKey(const unsigned char *key, int keyLength, unsigned char *aesKey) const;
    void wipeSeed();

    QByteArray seed;
    bool hasSeed = false;
};
