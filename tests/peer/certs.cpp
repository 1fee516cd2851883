/*
 * Makes throwaway TLS files for tests: an authority, a server certificate signed by it, and a
 * self-signed one that does not chain to that authority. Keys and certificates are built in memory
 * with OpenSSL, then written as PEM files whose paths are returned. The authority must exist
 * first, since its name and key go into the server certificate. A failed check throws, and the
 * smart pointers then free the OpenSSL objects.
 */
#include "peer/certs.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tc_peer {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("making test certificates: ") + what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

// The subject key identifier "hash" is computed from the certificate's public key, so the key must
// be set before this is called. X509_add_ext stores a copy, which is why the extension is freed
// here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A null issuer and issuer_key make the certificate self-signed. The two belong together, as one
// gives the name and the other the signature.
Cert new_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool authority,
              long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting an hour in the past tolerates small clock differences. The end is 30 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    // This is the certificate's own name object, so adding to it edits the certificate in place.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                               -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    // When self-signed, this copies the subject set just above, so the subject has to come first.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (authority) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        // Clients match the address they dialled against these names, so both the IP and localhost
        // work.
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers all fields set above. Success returns the
    // signature's size, hence the test for more than 0.
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
    return cert;
}

void write_cert(X509* cert, const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "open");
    check(PEM_write_X509(file, cert) == 1, "write certificate");
    std::fclose(file);
}

void write_key(EVP_PKEY* key, const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "open");
    // A null cipher writes the key unencrypted, so it loads without a passphrase.
    check(PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
    std::fclose(file);
}

}  // namespace

TestCerts make_test_certs(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    TestCerts out;
    out.ca_file = (folder / "ca.pem").string();
    out.cert_file = (folder / "server.pem").string();
    out.key_file = (folder / "server.key").string();
    out.self_signed_cert_file = (folder / "self.pem").string();
    out.self_signed_key_file = (folder / "self.key").string();

    Key ca_key = new_key();
    Cert ca = new_cert(ca_key.get(), "MIRELAN test authority", nullptr, nullptr, true, 1);
    Key server_key = new_key();
    Cert server = new_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, 2);
    Key self_key = new_key();
    Cert self = new_cert(self_key.get(), "127.0.0.1", nullptr, nullptr, false, 3);

    // The authority's key is not written out, so nothing more can be issued under it once this
    // function returns.
    write_cert(ca.get(), out.ca_file);
    write_cert(server.get(), out.cert_file);
    write_key(server_key.get(), out.key_file);
    write_cert(self.get(), out.self_signed_cert_file);
    write_key(self_key.get(), out.self_signed_key_file);
    return out;
}

}  // namespace tc_peer
