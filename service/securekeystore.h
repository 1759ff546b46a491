#pragma once

#include <QByteArray>
#include <QString>

class BaseStore;
class IFPGenerator;

// Keeps the 32-byte key of a credential entry N as seven shares (threshold
// five) bound to the seven machine properties. Part N_KSj holds the 4-byte
// big-endian share number j in the clear and then the share combined with
// SHA-256 of property j; part N_FPj holds SHA-256 of that digest, which
// tells later whether property j changed. Earlier releases wrote the same
// parts, so the layout must not change.
class SecureKeyStore
{
public:
    static constexpr int kShareCount = 7;
    static constexpr int kThreshold = 5;
    static constexpr int kHeaderLength = 4;
    static constexpr int kKeyDigestLength = 32;

    // The store is borrowed for one call.
    explicit SecureKeyStore(BaseStore *store);
    virtual ~SecureKeyStore();

    // 0, -2 (a refused write) or -5 (the library failed). Parts written
    // before a failure stay written.
    int store(const QString &name, const unsigned char *key, int keyLength);
    // 0, -2 (a refused read or a damaged share), -5, -6 (fewer than five
    // properties unchanged) or -7 (the machine could not be hashed).
    int recover(const QString &name, unsigned char *output, int capacity);

    // Combines bytes 4 .. length-1 of buffer with key (byte i with key byte
    // i mod keyLength); applied twice it restores the buffer. False, without
    // a change, for a length below 4.
    static bool scramble(unsigned char *buffer, int length, const unsigned char *key, int keyLength);
    // The text of machine property index (0 for an index outside 0..6).
    static void fingerprintItem(int index, QByteArray &text, IFPGenerator &source);

private:
    bool readPart(const QString &part, QByteArray &bytes);

    BaseStore *byteStore;
};
