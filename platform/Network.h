#pragma once

namespace ovt::platform {

/** Starts the network layer once per process, before any other thread runs; false when it fails. */
bool InitializeNetwork();

/** Releases what InitializeNetwork took; once, at the end of the process. */
void ShutdownNetwork();

} // namespace ovt::platform
