// A certificate authority made at test time (EC P-256 keys, OpenSSL's C
// API), and the server certificates it issues, all as PEM texts.
#pragma once

#include <string>

struct TestCertKey {
  std::string cert_pem;
  std::string key_pem;
};

class TestCertAuthority {
 public:
  explicit TestCertAuthority(const std::string& common_name);
  const std::string& CertPem() const { return ca_.cert_pem; }
  // A server certificate for dns_name (plus IP 127.0.0.1) signed by this authority.
  TestCertKey Issue(const std::string& dns_name) const;
  // A certificate for dns_name signed by its own key, trusted by nobody.
  static TestCertKey SelfSigned(const std::string& dns_name);

 private:
  TestCertKey ca_;
};

// One authority for the whole test program, trusted through SSL_CERT_FILE
// and SSL_CERT_DIR (set on first use), as the server's TLS clients trust
// the system's authorities.
const TestCertAuthority& TrustedTestAuthority();
