#pragma once

#include "service/ifpgenerator.h"

// This machine's properties, read through the platform layer. The texts
// differ from those of other platforms, so a record made elsewhere never
// matches here.
class FingerPrintWithQt : public IFPGenerator
{
public:
    bool isAvailable() override;
    int homePath(char *buffer, int length) override;
    int cpuName(char *buffer, int length) override;
    int totalMemory(char *buffer, int length) override;
    int macAddresses(char *buffer, int length) override;
    int windowsVersion(char *buffer, int length) override;
    int displayAdapter(char *buffer, int length) override;
    int computerUserName(char *buffer, int length) override;
};
