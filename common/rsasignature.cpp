/*
 * Wraps Crypto++ RSASSA-PSS with SHA-1 behind char-pointer and Base64 calls. One object holds a
 * public and a private key, the last signature, and cached encodings whose buffers back the
 * returned const char pointers until the same call runs again. Verifying needs a signature from
 * setSignature() and the key loaded at construction or later; signing needs generateKeys() or a
 * loaded private key first. Every library call runs in a try block whose catch fills errorCode and
 * errorText through recordError() and turns the result into false, empty or null.
 */
#include "common/rsasignature.h"

#include <QDebug>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>
#include <cryptopp/sha.h>

#include <cstring>

using namespace CryptoPP;

namespace {

using Verifier = RSASS<PSS, SHA1>::Verifier;
using Signer = RSASS<PSS, SHA1>::Signer;

// The public half of the maker's 1024-bit update-signing key (X.509
// SubjectPublicKeyInfo, DER in Base64). The private half never leaves the
// service's signing host.
const char kBuiltInPublicKey[] =
    "MIGdMA0GCSqGSIb3DQEBAQUAA4GLADCBhwKBgQDKqAe+LYGluW4j5jgKsnWIp8OS41Wow4z86a15gTh7hPnm"
    "fCpR0lpPxpA7gYwOKEUgQ7A63nog5M0IO2eyI6kKjA53itocq52lgpzplFoBq5A0Gqo7AkWmOsdbhLt4TO5d"
    "A/OE6dJq3IobmH38+nwu+3fgS5nbPZ0XRQEqPZ5InQIBEQ==";

} // namespace

RsaSignature::RsaSignature()
{
    // Extra operating-system entropy is mixed into the already self-seeded pool; false asks for
    // the non-blocking source.
    SecByteBlock seed(32);
    OS_GenerateRandomBlock(false, seed, seed.size());
    rng.IncorporateEntropy(seed, seed.size());
    // sizeof counts the terminating NUL, hence the minus one.
    loadPublicKeyBase64(kBuiltInPublicKey, int(sizeof kBuiltInPublicKey - 1));
}

void RsaSignature::recordError(const Exception &error)
{
    errorCode = int(error.GetErrorType());
    errorText = error.what();
}

std::string RsaSignature::toBase64(const std::string &bytes)
{
    std::string text;
    // false turns off line breaks, so the text comes out as one line.
    StringSource source(bytes, true, new Base64Encoder(new StringSink(text), false));
    return text;
}

std::string RsaSignature::fromBase64(const char *text, int length)
{
    std::string bytes;
    // A zero or negative length yields an empty string without running the decoder.
    if (length > 0)
        StringSource source(reinterpret_cast<const byte *>(text), size_t(length), true,
                            new Base64Decoder(new StringSink(bytes)));
    return bytes;
}

bool RsaSignature::setSignature(const char *base64, int length)
{
    // Cleared first so a failed decode leaves no stale signature behind.
    signature.clear();
    try {
        signature = fromBase64(base64, length);
        return true;
    } catch (const Exception &error) {
        recordError(error);
        return false;
    }
}

bool RsaSignature::verify(const char *message)
{
    try {
        Verifier verifier(publicKey);
        // The filter reads the message followed by the signature; a null message counts as empty.
        std::string input(message ? message : "");
        input += signature;
        StringSource source(input, true,
                            new SignatureVerificationFilter(verifier, nullptr,
                                                            SignatureVerificationFilter::THROW_EXCEPTION));
        return true;
    } catch (const Exception &error) {
        recordError(error);
        return false;
    }
}

bool RsaSignature::loadPublicKeyBase64(const char *text, int length)
{
    std::string der;
    if (!decodeBase64(text, length, der))
        return false;
    return loadPublicKeyDer(der.data(), int(der.size()));
}

bool RsaSignature::loadPublicKeyDer(const char *der, int length)
{
    return decodeKey(publicKey, der, length);
}

bool RsaSignature::loadPrivateKeyBase64(const char *text, int length)
{
    std::string der;
    if (!decodeBase64(text, length, der))
        return false;
    return loadPrivateKeyDer(der.data(), int(der.size()));
}

bool RsaSignature::loadPrivateKeyDer(const char *der, int length)
{
    return decodeKey(privateKey, der, length);
}

bool RsaSignature::decodeBase64(const char *text, int length, std::string &bytes)
{
    try {
        bytes = fromBase64(text, length);
        return true;
    } catch (const Exception &error) {
        recordError(error);
        return false;
    }
}

// Both key kinds decode the same way: X.509 for the public, PKCS #8 for the
// private key, chosen by the key type's own BERDecode.
template <typename Key>
bool RsaSignature::decodeKey(Key &key, const char *der, int length)
{
    try {
        ByteQueue queue;
        // A negative length puts no bytes, and BERDecode then throws on the empty queue, which the
        // catch below records.
        queue.Put(reinterpret_cast<const byte *>(der), size_t(qMax(length, 0)));
        queue.MessageEnd();
        key.BERDecode(queue);
        return true;
    } catch (const Exception &error) {
        recordError(error);
        return false;
    }
}

bool RsaSignature::generateKeys()
{
    try {
        InvertibleRSAFunction fresh;
        // Makes a fresh 1024-bit pair and derives the public half from it, replacing any loaded
        // keys, the built-in public key included.
        fresh.Initialize(rng, 1024);
        privateKey = fresh;
        publicKey = RSAFunction(fresh);
        return true;
    } catch (const Exception &error) {
        recordError(error);
        return false;
    }
}

std::string RsaSignature::sign(const char *data, int length)
{
    // The result is also kept in signature, so a following verify() checks it against the current
    // public key.
    signature.clear();
    try {
        Signer signer(privateKey);
        StringSource source(reinterpret_cast<const byte *>(data), size_t(qMax(length, 0)), true,
                            new SignerFilter(rng, signer, new StringSink(signature)));
    } catch (const Exception &error) {
        recordError(error);
        signature.clear();
        return std::string();
    }
    qDebug() << "org length = " << signature.size();
    return signature;
}

const char *RsaSignature::signBase64(const char *data, int length)
{
    const std::string raw = sign(data, length);
    qDebug() << "base length = " << raw.size();
    if (raw.empty())
        return nullptr;
    signatureBase64 = toBase64(raw);
    qDebug() << "length = " << signatureBase64.size();
    qDebug() << "data = " << signatureBase64.c_str();
    // The pointer stays valid until the next signBase64() call or the object's destruction.
    return signatureBase64.c_str();
}

std::string RsaSignature::exportPublicKeyDer()
{
    // The public key's DEREncode writes X.509 SubjectPublicKeyInfo and the private key's writes
    // PKCS #8, the same forms decodeKey reads.
    publicKeyDer.clear();
    try {
        StringSink sink(publicKeyDer);
        publicKey.DEREncode(sink);
    } catch (const Exception &error) {
        recordError(error);
        publicKeyDer.clear();
    }
    return publicKeyDer;
}

std::string RsaSignature::exportPrivateKeyDer()
{
    privateKeyDer.clear();
    try {
        StringSink sink(privateKeyDer);
        privateKey.DEREncode(sink);
    } catch (const Exception &error) {
        recordError(error);
        privateKeyDer.clear();
    }
    return privateKeyDer;
}

const char *RsaSignature::exportPublicKeyBase64()
{
    const std::string der = exportPublicKeyDer();
    // A failed export leaves empty DER, which the caller sees as null.
    if (der.empty())
        return nullptr;
    publicKeyBase64 = toBase64(der);
    return publicKeyBase64.c_str();
}

const char *RsaSignature::exportPrivateKeyBase64()
{
    const std::string der = exportPrivateKeyDer();
    if (der.empty())
        return nullptr;
    privateKeyBase64 = toBase64(der);
    return privateKeyBase64.c_str();
}
