#pragma once

#include <mutex>

#include <windows.h>
#include <wininet.h>

namespace ovt::platform {

/**
 * The WinINet handles of one FTP login: an Internet handle of its own, so that closing it ends this
 * login and nothing else, and the FTP connection made from it. The FTP connection object and the
 * worker of its call in progress share it; closing it is how a call is interrupted, and the last
 * one to let go closes what is still open.
 */
class CWinInetLink
{
public:
    explicit CWinInetLink(HINTERNET hRoot) : m_hRoot(hRoot) {}
    ~CWinInetLink();
    CWinInetLink(const CWinInetLink&) = delete;
    CWinInetLink& operator=(const CWinInetLink&) = delete;

    /** The Internet handle; null once closed. */
    HINTERNET Root() const;
    /** The FTP connection; null before the login and once closed. */
    HINTERNET Connection() const;
    /** Keeps the connection a login made; false (having closed it) where the link closed meanwhile. */
    bool SetConnection(HINTERNET hConnection);
    bool IsClosed() const;
    /** Closes both handles once, from any thread; a WinINet call blocked on them returns where WinINet can. */
    void Close();

private:
    mutable std::mutex m_mutex;
    HINTERNET m_hRoot = nullptr;
    HINTERNET m_hConnection = nullptr;
};

} // namespace ovt::platform
