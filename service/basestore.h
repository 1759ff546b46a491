#pragma once

#include <QString>

// A named byte store for the credential entries and their key parts.
class BaseStore
{
public:
    virtual ~BaseStore() = default;

    // length is the buffer's capacity in and the byte count out. Without a
    // length: false. Without a buffer: the stored byte count, true. A buffer
    // smaller than the stored bytes: false, and length stays as it was.
    virtual bool read(const QString &name, unsigned char *buffer, int *length) = 0;
    // Replaces whatever was stored under name.
    virtual bool write(const QString &name, const unsigned char *bytes, int length) = 0;
};
