// Test certificates made at run time: a CA and a server certificate for localhost/127.0.0.1
// and the media service host.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "standin.hpp"

namespace quillet::standin {
namespace {

// Frees the OpenSSL objects through unique_ptr, so every early return in make_cert and
// make_test_certificates releases the keys and certificates made so far.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Builds one extension from its config text (e.g. "critical,CA:TRUE") with issuer and subject set
// in the context, which "keyid:always" and "hash" need to find the key identifiers; false when the
// text is rejected or adding fails, and the local extension is freed either way.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Loopback, and the media service host, which tests and local runs point at the stand-in.
std::string server_names() {
    // Loopback is always named; the media host is added only when it is set and is not already one
    // of those two names.
    std::string names = "DNS:localhost,IP:127.0.0.1";
    std::string media = builtin_media_host();
    if (media.empty() || media == "localhost" || media == "127.0.0.1") return names;
    bool ip = media.find_first_not_of("0123456789.") == std::string_view::npos;
    return names + (ip ? ",IP:" : ",DNS:") + std::string(media);
}

// With no issuer the certificate is self-signed: its issuer name is its own subject and it is
// signed with its own key; returns null on any failure.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               long serial, bool ca) {
    Cert cert(X509_new());
    if (!cert) return nullptr;
    // Version field 2 is X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour back, so a host whose clock runs slightly behind still accepts it, until
    // 30 days (2,592,000 s) from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Quillet test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = true;
    if (ca) {
        ok = add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
             add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
             add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        // The server's authority key identifier copies the CA's subject key identifier, which is
        // why the CA gets "hash" and the issuer is passed in the context.
        ok = add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
             add_extension(cert.get(), signer, NID_key_usage,
                           "critical,digitalSignature,keyEncipherment") &&
             add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
             add_extension(cert.get(), signer, NID_subject_alt_name, server_names().c_str()) &&
             add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    if (!ok || X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0)
        return nullptr;
    return cert;
}

// Writes one object per file: the certificate when given, else the private key.
bool write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // The key file is limited to its owner before any key bytes are written into it.
    if (key != nullptr) ::chmod(path.c_str(), 0600);
    bool ok = cert ? PEM_write_X509(f, cert) == 1
                   : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // True only when both the write and the close succeeded.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// Order matters: the CA (serial 1, self-signed) must exist before the server certificate (serial
// 2) it signs; both use P-256 keys, and a failure part-way may leave earlier files in dir.
Result<TlsFiles> make_test_certificates(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(ec.message());
    Key ca_key(EVP_EC_gen("P-256"));
    Key server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) return fail("could not make test keys");
    Cert ca = make_cert(ca_key.get(), "Quillet test CA", nullptr, nullptr, 1, true);
    if (!ca) return fail("could not make the test CA");
    Cert server = make_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), 2, false);
    if (!server) return fail("could not make the test server certificate");
    TlsFiles files{(dir / "ca.pem").string(), (dir / "server.pem").string(),
                   (dir / "server-key.pem").string()};
    if (!write_pem(files.ca_cert, ca.get(), nullptr) ||
        !write_pem(files.server_cert, server.get(), nullptr) ||
        !write_pem(files.server_key, nullptr, server_key.get())) {
        return fail("could not write the test certificates");
    }
    return files;
}

}  // namespace quillet::standin
