#pragma once

#include <string>

namespace ovt::test {

/** A server's certificate (PEM, its chain included) and its key, as files. */
struct SServerCertificate
{
    std::string strCertificate;
    std::string strKey;
};

/**
 * A certificate authority made for one test with the openssl tool, and server certificates for
 * TLS tests: one it signed for 127.0.0.1 and localhost, one it signed for another host name, and
 * one for 127.0.0.1 signed by a second authority that nobody trusts. Everything lives in folder.
 */
class CTestCertificates
{
public:
    explicit CTestCertificates(std::string folder) : m_strFolder(std::move(folder)) {}

    /** Makes the keys and certificates. @return false (and why) when openssl failed. */
    bool Make(std::string* pError = nullptr);

    /** The authority's certificate: what a client must trust. */
    std::string AuthorityFile() const { return Path("ca.pem"); }
    SServerCertificate Trusted() const { return Server("trusted"); }
    SServerCertificate WrongHost() const { return Server("wronghost"); }
    SServerCertificate Untrusted() const { return Server("untrusted"); }

private:
    bool MakeAuthority(const std::string& name, std::string* pError) const;
    bool MakeServer(const std::string& name, const std::string& authority, const std::string& altNames,
                    std::string* pError) const;
    bool Run(const std::string& command, std::string* pError) const;
    SServerCertificate Server(const std::string& name) const { return {Path(name + ".pem"), Path(name + ".key")}; }
    std::string Path(const std::string& name) const { return m_strFolder + "/" + name; }

    std::string m_strFolder;
};

} // namespace ovt::test
