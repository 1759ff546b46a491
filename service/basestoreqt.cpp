/*
 * Keeps each name's bytes as a hex-text setting: write encodes them with toHex, read decodes with
 * fromHex and applies the BaseStore length rules.
 */
#include "service/basestoreqt.h"

#include "store/configstore.h"

#include <cstring>

BaseStoreQt::BaseStoreQt(ConfigStore *settings)
    : settings(settings ? settings : ConfigStore::instance())
{
}

bool BaseStoreQt::read(const QString &name, unsigned char *buffer, int *length)
{
    if (!length)
        return false;
    QByteArray bytes = QByteArray::fromHex(settings->value(name).toLatin1());
    bool ok = true;
    if (!buffer) {
        *length = int(bytes.size());
    } else if (*length >= bytes.size()) {
        if (!bytes.isEmpty())
            std::memcpy(buffer, bytes.constData(), size_t(bytes.size()));
        *length = int(bytes.size());
    } else {
        ok = false;
    }
    // The decoded copy is zeroed on every path, success or refusal, before it goes.
    bytes.fill('\0');
    return ok;
}

bool BaseStoreQt::write(const QString &name, const unsigned char *bytes, int length)
{
    // A null pointer or a negative length stores an empty value.
    const QByteArray raw(reinterpret_cast<const char *>(bytes), bytes ? qMax(length, 0) : 0);
    settings->setValue(name, QString::fromLatin1(raw.toHex()));
    return true;
}
