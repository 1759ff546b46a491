#pragma once

// Encrypts and decrypts a credential entry with a 32-byte key. Both
// operations return the output's length, or a negative credential-store
// code; asked with output capacity 0 they only answer the length.
class ICryptor
{
public:
    virtual ~ICryptor() = default;

    virtual int encrypt(const unsigned char *key, int keyLength, const unsigned char *input,
                        int inputLength, unsigned char *output, int outputCapacity) = 0;
    virtual int decrypt(const unsigned char *key, int keyLength, const unsigned char *input,
                        int inputLength, unsigned char *output, int outputCapacity) = 0;
    // Keeps a copy of the bytes; missing bytes give zeros of that length.
    virtual void setSeed(const unsigned char *bytes, int length) = 0;
};
