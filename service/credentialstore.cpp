/*
 * protect() takes a key from a seeded or default generator, encrypts the data with a TavoAuth in a
 * sizing pass and a filling pass, writes the ciphertext under the name, then hands the key to
 * SecureKeyStore under that same name. unprotect() reverses this: it recovers the key, reads the
 * ciphertext in a sizing and a filling read, and decrypts it. Each step runs only while the result
 * is still Ok, so the first failure's code is the one returned, and the key array is wiped on
 * every path.
 */
#include "service/credentialstore.h"

#include "service/basestore.h"
#include "service/defaultkeygen.h"
#include "service/keygenwithseed.h"
#include "service/securekeystore.h"
#include "service/tavoauth.h"

#include <cryptopp/misc.h>

#include <QString>

#include <cstring>
#include <new>

namespace {

// Caps qstrnlen in createCryptor: a seed with no zero byte in its first 256 bytes is cut to 256.
const int kMaxSeedLength = 256;

// Overwrites key material in a way the optimiser may not drop.
void wipe(unsigned char *bytes, size_t length)
{
    if (bytes && length)
        CryptoPP::SecureWipeBuffer(bytes, length);
}

bool allocate(CryptoContext &context, int length)
{
    // At least one byte is allocated so an empty ciphertext still has a buffer; bufferLength keeps
    // the real length, 0 then.
    context.buffer.reset(new (std::nothrow) unsigned char[size_t(qMax(length, 1))]);
    context.bufferLength = context.buffer ? qMax(length, 0) : 0;
    return bool(context.buffer);
}

} // namespace

CryptoContext::CryptoContext() = default;

CryptoContext::~CryptoContext()
{
    wipe(buffer.get(), size_t(bufferLength));
}

int createCryptor(const char *seed, std::unique_ptr<ICryptor> &cryptor)
{
    cryptor = std::make_unique<TavoAuth>();
    if (seed) {
        const int length = int(qstrnlen(seed, kMaxSeedLength));
        cryptor->setSeed(reinterpret_cast<const unsigned char *>(seed), length);
    }
    return CredentialCode::Ok;
}

int protect(const unsigned char *data, int length, BaseStore *store, const char *name, const char *seed)
{
    CryptoContext context;
    if (seed)
        context.keyGenerator = std::make_unique<KeyGenWithSeed>(seed);
    else
        context.keyGenerator = std::make_unique<DefaultKeyGen>();

    unsigned char key[IKeyGenerator::kKeyLength] = {};
    int result = CredentialCode::Ok;
    if (context.keyGenerator->generate(key) != IKeyGenerator::kKeyLength)
        result = CredentialCode::NoKey;
    if (result == CredentialCode::Ok)
        result = createCryptor(seed, context.cryptor);
    if (result == CredentialCode::Ok) {
        // With no output buffer, the call only reports the ciphertext size used for the
        // allocation.
        const int size = context.cryptor->encrypt(key, sizeof key, data, length, nullptr, 0);
        if (!allocate(context, size)) {
            result = CredentialCode::NoKey;
        } else {
            const int written = context.cryptor->encrypt(key, sizeof key, data, length,
                                                         context.buffer.get(), size);
            // A negative count is the cryptor's error code and becomes the result.
            if (written <= 0)
                result = written;
        }
    }
    const QString entry = QString::fromUtf8(name);
    if (result == CredentialCode::Ok && !store->write(entry, context.buffer.get(), context.bufferLength))
        result = CredentialCode::StoreFailed;
    if (result == CredentialCode::Ok)
        result = SecureKeyStore(store).store(entry, key, sizeof key);
    wipe(key, sizeof key);
    return result;
}

int unprotect(unsigned char *output, int *length, BaseStore *store, const char *name, const char *seed)
{
    const QString entry = QString::fromUtf8(name);
    unsigned char key[IKeyGenerator::kKeyLength] = {};
    int result = SecureKeyStore(store).recover(entry, key, sizeof key);

    CryptoContext context;
    int size = 0;
    // With a null buffer, read only puts the stored byte count into size.
    if (result == CredentialCode::Ok && !store->read(entry, nullptr, &size))
        result = CredentialCode::StoreFailed;
    if (result == CredentialCode::Ok && !allocate(context, size))
        result = CredentialCode::NoKey;
    if (result == CredentialCode::Ok && !store->read(entry, context.buffer.get(), &size))
        result = CredentialCode::StoreFailed;
    if (result == CredentialCode::Ok)
        result = createCryptor(seed, context.cryptor);
    if (result == CredentialCode::Ok) {
        const int plainLength = context.cryptor->decrypt(key, sizeof key, context.buffer.get(), size, nullptr, 0);
        // The plaintext must be strictly shorter than the capacity to leave room for the zero
        // byte: 10 plaintext bytes need a length of at least 11, and a smaller one gets 11 back.
        if (plainLength >= *length) {
            *length = plainLength + 1;
            result = CredentialCode::BufferTooSmall;
        } else {
            const int read = context.cryptor->decrypt(key, sizeof key, context.buffer.get(), size, output, *length);
            if (read >= 0) {
                output[read] = 0;
                *length = read;
            } else {
                result = read;
            }
        }
    }
    // The rebuilt key is the whole secret of the entry; it does not outlive
    // this call.
    wipe(key, sizeof key);
    return result;
}
