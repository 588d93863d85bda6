/*
 * Builds X.509 certificates in memory with OpenSSL and hands them out as PEM text. One helper
 * makes every certificate, for the authority itself, for servers it signs and for self-signed
 * servers; a null issuer selects self-signing. The authority keeps only PEM texts, so issuing
 * parses them back into OpenSSL objects each time. A shared authority is created on first use and
 * published through the environment variables that OpenSSL reads for its default trust store.
 */
#include "tests/support/peers/test_cert_authority.h"

#include <cstdlib>

#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

#include "tests/support/processes/temp_dir.h"

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Takes over bio and frees it. The text is copied first, because data points into the memory that
// bio owns.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(n));
  BIO_free(bio);
  return text;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase, so the key is written unencrypted and can be loaded without a
  // prompt.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio);
}

std::string CertPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  return BioText(bio);
}

KeyPtr NewKey() { return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free); }

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for subject_key, signed by issuer_key (issuer null: self-signed).
CertPtr MakeCert(const std::string& common_name, EVP_PKEY* subject_key, X509* issuer,
                 EVP_PKEY* issuer_key, bool is_ca, const std::string& san) {
  // Shared by all calls, so certificates from one issuer differ in their serial numbers.
  static long serial = 1;
  CertPtr cert(X509_new(), X509_free);
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Valid from an hour ago to a day ahead, so a small clock difference does not make a new
  // certificate "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), subject_key);
  // The extension context needs an issuer certificate; a self-signed one is its own.
  X509* issuer_cert = issuer != nullptr ? issuer : cert.get();
  if (is_ca) {
    AddExtension(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), issuer_cert, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert.get(), issuer_cert, NID_subject_alt_name, san.c_str());
  }
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) throw std::runtime_error("sign");
  return cert;
}

}  // namespace

TestCertAuthority::TestCertAuthority(const std::string& common_name) {
  KeyPtr key = NewKey();
  CertPtr cert = MakeCert(common_name, key.get(), nullptr, key.get(), true, "");
  // The leading :: picks the free function above; without it the member CertPem, which takes no
  // arguments, would be found.
  ca_.cert_pem = ::CertPem(cert.get());
  ca_.key_pem = KeyPem(key.get());
}

TestCertKey TestCertAuthority::Issue(const std::string& dns_name) const {
  BIO* bio = BIO_new_mem_buf(ca_.cert_pem.data(), static_cast<int>(ca_.cert_pem.size()));
  CertPtr ca_cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), X509_free);
  BIO_free(bio);
  bio = BIO_new_mem_buf(ca_.key_pem.data(), static_cast<int>(ca_.key_pem.size()));
  KeyPtr ca_key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr), EVP_PKEY_free);
  BIO_free(bio);
  KeyPtr key = NewKey();
  CertPtr cert = MakeCert(dns_name, key.get(), ca_cert.get(), ca_key.get(), false,
                          "DNS:" + dns_name + ",IP:127.0.0.1");
  return {::CertPem(cert.get()), KeyPem(key.get())};
}

TestCertKey TestCertAuthority::SelfSigned(const std::string& dns_name) {
  KeyPtr key = NewKey();
  CertPtr cert = MakeCert(dns_name, key.get(), nullptr, key.get(), false,
                          "DNS:" + dns_name + ",IP:127.0.0.1");
  return {::CertPem(cert.get()), KeyPem(key.get())};
}

const TestCertAuthority& TrustedTestAuthority() {
  struct Trusted {
    TempDir dir;
    TestCertAuthority ca{"Dravik Test Authority"};
    Trusted() {
      WriteFileText(dir.File("ca.pem"), ca.CertPem());
      setenv("SSL_CERT_FILE", dir.File("ca.pem").c_str(), 1);
      setenv("SSL_CERT_DIR", dir.path().c_str(), 1);
    }
  };
  // Built once, on the first call, and kept until exit, so the folder with ca.pem stays as long as
  // the program runs. Call this before a TLS client loads its default trust paths, since the
  // variables are read at that point.
  static Trusted trusted;
  return trusted.ca;
}
