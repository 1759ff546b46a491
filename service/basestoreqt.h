#pragma once

#include "service/basestore.h"

class ConfigStore;

// Keeps each name as a setting whose value is the bytes in lower-case
// hexadecimal. Writes change only the current values: the caller saves the
// settings, and the entries reach the CONFIG table with everything else.
class BaseStoreQt : public BaseStore
{
public:
    // Without a store the process-wide settings are used.
    explicit BaseStoreQt(ConfigStore *settings = nullptr);

    bool read(const QString &name, unsigned char *buffer, int *length) override;
    bool write(const QString &name, const unsigned char *bytes, int length) override;

private:
    ConfigStore *settings;
};
