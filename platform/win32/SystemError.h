#pragma once

#include <string>

namespace ovt::platform {

/** The system's text for an error code of GetLastError, without its line end; the number where
 *  the system has no text for it. */
std::string DescribeSystemError(unsigned long code);

/** What failed, a colon and the text of the calling thread's last error. */
std::string LastSystemError(const std::string& what);

} // namespace ovt::platform
