#pragma once

#include <QIcon>

#include "agent/res/Resource.h"

namespace ovt::res {

/** The icon with the given id, in every size it is drawn in (the tray icon is IDR_TRAYMENU);
 *  a null icon when there is none. Needs a QGuiApplication. */
QIcon LoadIcon(unsigned id);

} // namespace ovt::res
