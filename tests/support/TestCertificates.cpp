/*
 * Builds two certificate authorities and three server certificates by running openssl through a
 * shell. Make() creates the authorities first, because MakeServer() signs with their key files.
 * Each step hands its result to the next through files named after the certificate, all in one
 * folder. The first command that fails stops the chain, and its output becomes the error text.
 */
#include "tests/support/TestCertificates.h"

#include <filesystem>
#include <fstream>

#include "tests/support/ChildProcess.h"

namespace ovt::test {

namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

bool Fail(std::string* pError, const std::string& text)
{
    if (pError)
        *pError = text;
    return false;
}

} // namespace

bool CTestCertificates::Make(std::string* pError)
{
    std::error_code error;
    std::filesystem::create_directories(m_strFolder, error);
    return MakeAuthority("ca", pError) && MakeAuthority("stranger-ca", pError) &&
           MakeServer("trusted", "ca", "IP:127.0.0.1,DNS:localhost", pError) &&
           MakeServer("wronghost", "ca", "DNS:somewhere-else.example", pError) &&
           MakeServer("untrusted", "stranger-ca", "IP:127.0.0.1,DNS:localhost", pError);
}

bool CTestCertificates::MakeAuthority(const std::string& name, std::string* pError) const
{
    // Makes a self-signed certificate and its key in one call. -nodes leaves the key without a
    // passphrase, so nothing prompts when it is used to sign.
    return Run(std::string(kOpenssl) + " req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=OVT test " + name +
                   "' -keyout " + Path(name + ".key") + " -out " + Path(name + ".pem"),
               pError);
}

bool CTestCertificates::MakeServer(const std::string& name, const std::string& authority, const std::string& altNames,
                                   std::string* pError) const
{
    const std::string extensions = Path(name + ".ext");
    // The host names are given to the signing step in a file, as they are not part of the request
    // made below. Clients compare these names with the host they connect to.
    std::ofstream(extensions) << "subjectAltName=" << altNames << "\nextendedKeyUsage=serverAuth\n";
    const std::string certificate = Path(name + "-leaf.pem");
    // First a key and a request, then the authority's signature. For "trusted" this leaves
    // trusted.key, trusted.csr and trusted-leaf.pem; joined with ca.pem the last becomes
    // trusted.pem.
    if (!Run(std::string(kOpenssl) + " req -newkey rsa:2048 -nodes -subj '/CN=" + name + "' -keyout " +
                 Path(name + ".key") + " -out " + Path(name + ".csr"),
             pError) ||
        !Run(std::string(kOpenssl) + " x509 -req -days 2 -in " + Path(name + ".csr") + " -CA " +
                 Path(authority + ".pem") + " -CAkey " + Path(authority + ".key") + " -CAcreateserial -extfile " +
                 extensions + " -out " + certificate,
             pError))
        return false;
    // The server sends its certificate together with the authority's.
    return Run("cat " + certificate + " " + Path(authority + ".pem") + " > " + Path(name + ".pem"), pError);
}

bool CTestCertificates::Run(const std::string& command, std::string* pError) const
{
    CChildProcess shell;
    const std::string log = Path("openssl.log");
    // The shell is needed for the quotes and for the redirection that joins the certificates.
    if (!shell.Start({"/bin/sh", "-c", command}, log) || ExitCode(shell.Wait(std::chrono::seconds(60))) != 0) {
        std::ifstream in(log);
        const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return Fail(pError, command + " failed: " + output);
    }
    return true;
}

} // namespace ovt::test
