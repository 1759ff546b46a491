#pragma once

#include "platform/confinedfolder.h"

#include <QByteArray>

namespace platform {

// The text of the symbolic link name in folder, exactly as stored (never
// followed); empty for anything that is not a link or cannot be read.
QByteArray linkTextIn(const HeldFolder &folder, const QByteArray &name);

} // namespace platform
