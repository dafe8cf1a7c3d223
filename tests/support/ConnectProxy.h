#pragma once

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace ovt::test {

/**
 * An HTTP proxy on 127.0.0.1 that tunnels CONNECT requests to loopback addresses and refuses every
 * other request (tests/support/connect_proxy.py): shows that a client tunnels rather than sending
 * its requests to the proxy. Stopped at the end of the object.
 */
class CConnectProxy
{
public:
    CConnectProxy();
    ~CConnectProxy();
    CConnectProxy(const CConnectProxy&) = delete;
    CConnectProxy& operator=(const CConnectProxy&) = delete;

    /** Starts the proxy and waits until it listens. @return false (and why) if it did not. */
    bool Start(std::string* pError = nullptr);
    /** "http://127.0.0.1:<port>", as proxy environment variables want it. */
    std::string Url() const;
    /** The request lines the proxy got, in order ("CONNECT 127.0.0.1:2121 HTTP/1.1"). */
    std::vector<std::string> Requests() const;

private:
    std::string m_strFolder;
    CChildProcess m_process;
    int m_nPort = 0;
};

} // namespace ovt::test
