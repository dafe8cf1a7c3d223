#pragma once

#include <string>

#include "agent/res/Resource.h"

namespace ovt::res {

/** The string with the given id; empty when the table has none (as for the tray icon's 130). */
std::string LoadString(unsigned id);

} // namespace ovt::res
