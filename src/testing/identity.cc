/*
 * Makes keys and X.509 certificates with OpenSSL and writes them as PEM. NewIdentity generates a
 * key and has NewCertificate build and sign the certificate, with the issuer's key or with its
 * own; RenewedCertificate repeats the second step for an existing key. The PEM functions write to
 * a memory BIO, whose text TakeText copies out before freeing it.
 */
#include "testing/identity.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace kv::testing {
namespace {

// What was written to a memory BIO, which goes.
std::string TakeText(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  // data points into the BIO's own memory, so the copy must be made before BIO_free.
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

// Adds the extension of the nid with the value in OpenSSL's configuration
// syntax.
void AddExtension(X509* c, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, c, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  // X509_add_ext stores a copy (-1 appends it at the end), so the extension made here still has to
  // be freed.
  X509_add_ext(c, e, -1);
  X509_EXTENSION_free(e);
}

// A certificate for the key, named common_name, signed by the issuer (by
// the key itself when issuer is null), for the use given.
ssl::X509Ptr NewCertificate(EVP_PKEY* key, const std::string& common_name, const Identity* issuer,
                            const CertificateUse& use = {}) {
  ssl::X509Ptr certificate(X509_new());
  X509* c = certificate.get();
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c, 2);
  // Counts up across the process, so two certificates for one key still differ in serial number.
  static int serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  // Validity starts an hour ago, which tolerates a clock that is somewhat behind, and ends 365
  // days from now.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600L * 24 * 365);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer->certificate.get()) : name);
  X509_set_pubkey(c, key);
  // A self-signed certificate is its own issuer, for the extensions as well as for the name.
  X509* signer = issuer ? issuer->certificate.get() : c;
  if (use.ca) {
    AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  if (!use.purposes.empty()) {
    std::string purposes;
    // Joins the purposes with commas, as OpenSSL's syntax wants: "clientAuth,serverAuth".
    for (const std::string& p : use.purposes) purposes += (purposes.empty() ? "" : ",") + p;
    AddExtension(c, signer, NID_ext_key_usage, purposes);
  }
  // Signing comes last because the signature covers everything set above; a field changed
  // afterwards would make it invalid.
  X509_sign(c, issuer ? issuer->key.get() : key, EVP_sha256());
  return certificate;
}

}  // namespace

Identity NewIdentity(const std::string& common_name, const Identity* issuer, const CertificateUse& use) {
  Identity id;
  id.key.reset(EVP_EC_gen("P-256"));
  id.certificate = NewCertificate(id.key.get(), common_name, issuer, use);
  return id;
}

ssl::X509Ptr RenewedCertificate(const Identity& id, const std::string& common_name) {
  // No use is passed on, so the renewal has neither CA extensions nor purposes, even if the
  // certificate of id had them.
  return NewCertificate(id.key.get(), common_name, nullptr);
}

std::string CertificatePEM(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  return TakeText(b);
}

std::string KeyPEM(EVP_PKEY* k, bool pkcs8) {
  BIO* b = BIO_new(BIO_s_mem());
  if (pkcs8) {
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    // Writes the form specific to the key's type: a P-256 key gives "EC PRIVATE KEY".
    PEM_write_bio_PrivateKey_traditional(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  }
  return TakeText(b);
}

std::string SubjectOf(X509* c) {
  char buf[256];
  // Gives the one-line form, "/CN=kvd" for the common name kvd, cut to fit the buffer.
  X509_NAME_oneline(X509_get_subject_name(c), buf, sizeof buf);
  return buf;
}

}  // namespace kv::testing
