#pragma once

#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <string>

// RSASSA-PSS with SHA-1 (MGF1-SHA1, 20-byte salt) over Base64 keys and
// signatures. Built with the maker's public key, so a plain object checks
// update addresses and installer digests. Library errors never escape: they
// leave their type in errorCode and their text in errorText.
class RsaSignature
{
public:
    RsaSignature();

    bool setSignature(const char *base64, int length);
    // Checks the bytes of message up to its terminating NUL.
    bool verify(const char *message);

    bool loadPublicKeyBase64(const char *text, int length);
    bool loadPublicKeyDer(const char *der, int length);
    bool loadPrivateKeyBase64(const char *text, int length);
    bool loadPrivateKeyDer(const char *der, int length);

    bool generateKeys();
    std::string sign(const char *data, int length);
    const char *signBase64(const char *data, int length);
    std::string exportPublicKeyDer();
    std::string exportPrivateKeyDer();
    const char *exportPublicKeyBase64();
    const char *exportPrivateKeyBase64();

    int errorCode = 0;
    std::string errorText;

private:
    void recordError(const CryptoPP::Exception &error);
    bool decodeBase64(const char *text, int length, std::string &bytes);
    template <typename Key>
    bool decodeKey(Key &key, const char *der, int length);
    static std::string toBase64(const std::string &bytes);
    static std::string fromBase64(const char *text, int length);

    CryptoPP::InvertibleRSAFunction privateKey;
    CryptoPP::RSAFunction publicKey;
    CryptoPP::AutoSeededRandomPool rng;
    std::string signature;
    std::string publicKeyDer;
    std::string publicKeyBase64;
    std::string privateKeyDer;
    std::string privateKeyBase64;
    std::string signatureBase64;
};
