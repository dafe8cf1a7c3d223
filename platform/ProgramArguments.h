#pragma once

#include <string>
#include <vector>

namespace ovt::platform {

/**
 * The program's arguments after its own name, in UTF-8. On Linux they are argv as main got it; on
 * Windows they come from the system's wide command line (argc and argv, in the ANSI code page,
 * would have lost every character outside it), split by the C runtime's rules.
 */
std::vector<std::string> ProgramArguments(int argc, char** argv);

} // namespace ovt::platform
