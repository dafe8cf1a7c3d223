#pragma once

#include <ostream>

namespace ovt::test {

/** The makes of real FTP server the tests run, on Linux and (through the FTP broker) for Windows. */
enum class EFtpServerKind
{
    Pyftpdlib, ///< pyftpdlib under /usr/bin/python3 (tests/support/ftp_server.py): runs as any user
    Vsftpd,    ///< /usr/sbin/vsftpd in namespaces of its own (tests/support/vsftpd_server.py): needs root
};

inline const char* FtpServerKindName(EFtpServerKind kind)
{
    return kind == EFtpServerKind::Pyftpdlib ? "pyftpdlib" : "vsftpd";
}

/** Names the server kind in test names and messages. */
inline void PrintTo(EFtpServerKind kind, std::ostream* pOut)
{
    *pOut << FtpServerKindName(kind);
}

} // namespace ovt::test
