/*
 * Builds a certificate authority and the server certificates it signs, with fresh P-256 keys. Both
 * kinds take the same path: newCert fills in the fields, addExtension adds what the certificate
 * may be used for, and sign comes last because the signature covers all that precedes it. The
 * authority signs itself, and its PEM is written to a file that clients can be pointed at. One
 * shared authority serves the whole process, and an exit handler removes its folder.
 */
#include "tests/support/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace morvane::test {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "TestCa: %s failed\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) die("EVP_EC_gen");
  return key;
}

// An issuer must not use a serial number twice. The atomic counter gives 1000, 1001 and so on,
// also when several threads issue certificates.
long nextSerial() {
  static std::atomic<long> serial{1000};
  return serial.fetch_add(1);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context lets a value be worked out from the certificates: "hash" comes from the subject's
  // public key, and "keyid:always" takes the issuer's key identifier. So the subject's key must be
  // set before this is called.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) die("X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A certificate for `subjectKey` named `commonName`; self-signed when `issuer` is null.
CertPtr newCert(EVP_PKEY* subjectKey, const char* commonName, X509* issuer) {
  CertPtr cert(X509_new());
  if (!cert) die("X509_new");
  // The field counts from zero: 2 means X.509 version 3, the version that has extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), nextSerial());
  // An hour of slack in the past covers a clock that differs slightly between steps.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // With no issuer the certificate names itself, so its subject name has to be filled in by now.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  return cert;
}

void sign(X509* cert, EVP_PKEY* key) {
  if (X509_sign(cert, key, EVP_sha256()) == 0) die("X509_sign");
}

std::string toPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || PEM_write_bio_X509(bio, cert) != 1) die("PEM_write_bio_X509");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // BIO_get_mem_data hands out a pointer into the BIO's own buffer, so the text is copied before
  // the BIO is freed.
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace

TestCa::TestCa(const std::string& name) : key_(newKey()) {
  cert_ = newCert(key_.get(), name.c_str(), nullptr);
  addExtension(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // issueServer needs this identifier: its authority key identifier is copied from here.
  addExtension(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
  sign(cert_.get(), key_.get());
  caPem_ = toPem(cert_.get());
  caFile_ = dir_.write("ca.pem", caPem_);
}

namespace {

TestCa* sharedCa = nullptr;
pid_t sharedCaOwner = 0;

// The shared CA outlives every server of the process, so it is never destroyed; its folder
// goes when the process that made it ends (a forked child that calls exit keeps it).
void removeSharedCaFolder() {
  if (sharedCa == nullptr || ::getpid() != sharedCaOwner) return;
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(sharedCa->caFile()).parent_path(), ec);
}

}  // namespace

TestCa& TestCa::shared() {
  // The initialiser of a local static runs once even when threads race to it, so one CA is made
  // and one exit handler registered.
  static TestCa* ca = [] {
    sharedCa = new TestCa("Morvane Shared Test CA");
    sharedCaOwner = ::getpid();
    std::atexit(removeSharedCaFolder);
    return sharedCa;
  }();
  return *ca;
}

Identity TestCa::issueServer() const {
  // The key comes first because newCert puts its public half into the certificate; the certificate
  // is filled in on the next line.
  Identity id{nullptr, newKey()};
  id.cert = newCert(id.key.get(), "127.0.0.1", cert_.get());
  addExtension(id.cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(id.cert.get(), cert_.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(id.cert.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
  // Clients match the address they connect to against these entries. An IP address needs an IP
  // entry; a DNS entry with the same text would not match it.
  addExtension(id.cert.get(), cert_.get(), NID_subject_alt_name,
               "IP:127.0.0.1,IP:::1,DNS:localhost");
  addExtension(id.cert.get(), cert_.get(), NID_authority_key_identifier, "keyid:always");
  sign(id.cert.get(), key_.get());
  return id;
}

void trustSharedCa() { ::setenv("SSL_CERT_FILE", TestCa::shared().caFile().c_str(), 1); }

}  // namespace morvane::test
