#pragma once

namespace ovt::platform {

/**
 * Lets the program load libraries only from the system's own folder, never from its own folder or
 * the current one, where anybody who can write there could plant a library of the same name. Called
 * first thing in main, before anything loads a library.
 */
void RestrictDllSearch();

} // namespace ovt::platform
