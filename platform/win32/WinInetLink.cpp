/*
 * Holds a WinINet root handle and its connection so that threads can share and close them. A null
 * root marks the link as closed.
 */
#include "platform/win32/WinInetLink.h"

#include <utility>

namespace ovt::platform {

CWinInetLink::~CWinInetLink()
{
    Close();
}

HINTERNET CWinInetLink::Root() const
{
    const std::lock_guard lock(m_mutex);
    return m_hRoot;
}

HINTERNET CWinInetLink::Connection() const
{
    const std::lock_guard lock(m_mutex);
    return m_hConnection;
}

bool CWinInetLink::SetConnection(HINTERNET hConnection)
{
    {
        const std::lock_guard lock(m_mutex);
        // After a Close the new connection is not kept but closed here, since no later Close would
        // find it.
        if (m_hRoot) {
            m_hConnection = hConnection;
            return true;
        }
    }
    InternetCloseHandle(hConnection);
    return false;
}

bool CWinInetLink::IsClosed() const
{
    const std::lock_guard lock(m_mutex);
    return !m_hRoot;
}

void CWinInetLink::Close()
{
    HINTERNET hConnection = nullptr;
    HINTERNET hRoot = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        // Both are taken under the lock, so a repeated Close, such as the destructor's, finds null
        // and does nothing.
        hConnection = std::exchange(m_hConnection, nullptr);
        hRoot = std::exchange(m_hRoot, nullptr);
    }
    if (hConnection)
        InternetCloseHandle(hConnection);
    if (hRoot)
        InternetCloseHandle(hRoot);
}

} // namespace ovt::platform
