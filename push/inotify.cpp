/*
 * Defines the notify keyword texts. Several share their text with request keywords but are
 * separate objects.
 */
#include "push/inotify.h"

namespace NotifyKeyword {
const std::string Set = "SET";
const std::string Msg = "MSG";
const std::string NMsg = "NMSG";
const std::string DelNMsg = "DELNMSG";
const std::string Join = "JOIN";
const std::string Perm = "PERM";
const std::string Report = "REPORT";
const std::string Part = "PART";
const std::string Kick = "KICK";
const std::string SysMsg = "SYSMSG";
const std::string EOEH = "EOEH";
}
