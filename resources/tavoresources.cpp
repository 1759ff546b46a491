/*
 * Registers the "tavo" resource bundle through Qt's Q_INIT_RESOURCE macro.
 */
#include "resources/tavoresources.h"

#include <QtGlobal>

void initTavoResources()
{
    Q_INIT_RESOURCE(tavo);
}
