/*
 * Sets up libcurl's process-wide state and, at shutdown, releases it again.
 */
#include "platform/Network.h"

#include <curl/curl.h>

namespace ovt::platform {

bool InitializeNetwork()
{
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

void ShutdownNetwork()
{
    curl_global_cleanup();
}

} // namespace ovt::platform
