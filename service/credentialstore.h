#pragma once

#include <memory>

class BaseStore;
class ICryptor;
class IKeyGenerator;

// Short secrets kept encrypted in a byte store, readable only on the machine
// that wrote them: protect() encrypts with a fresh 32-byte key and stores
// the key as seven shares bound to the machine's properties; unprotect()
// rebuilds the key while at least five properties are unchanged.
//
// Results: 0 success; -1 no 32-byte key or no buffer; -2 the store refused
// a read or write (or a key share is damaged); -3 the output buffer is too
// small (its length is set to plaintext length + 1); -5 the cryptographic
// library failed; -6 fewer than five machine properties match; -7 hashing
// the machine properties failed.
namespace CredentialCode {
inline constexpr int Ok = 0;
inline constexpr int NoKey = -1;
inline constexpr int StoreFailed = -2;
inline constexpr int BufferTooSmall = -3;
inline constexpr int CryptoFailed = -5;
inline constexpr int MachineChanged = -6;
inline constexpr int FingerprintFailed = -7;
} // namespace CredentialCode

// The objects one protect or unprotect call makes; all go when it goes.
struct CryptoContext
{
    std::unique_ptr<IKeyGenerator> keyGenerator;
    std::unique_ptr<ICryptor> cryptor;
    std::unique_ptr<unsigned char[]> buffer;
    int bufferLength = 0;

    CryptoContext();
    ~CryptoContext();   // wipes the buffer before it frees it
};

// seed may be null; the client itself always passes none.
int protect(const unsigned char *data, int length, BaseStore *store, const char *name, const char *seed);
// length: the output's capacity in, the plaintext's length out on success.
// A zero byte follows the plaintext.
int unprotect(unsigned char *output, int *length, BaseStore *store, const char *name, const char *seed);
// A TavoAuth, given the seed's bytes up to its first zero byte (at most 256).
int createCryptor(const char *seed, std::unique_ptr<ICryptor> &cryptor);
