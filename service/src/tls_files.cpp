/*
 * Loads a PEM certificate and then a private key from disk, and checks that the two belong
 * together. The first step that fails writes the error text and ends the check. File, certificate
 * and key are held by unique_ptrs with their own deleters, so an early return releases whatever
 * was already opened or parsed.
 */
#include "tls_files.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kyvo {
namespace {

struct FileCloser {
  // unique_ptr skips its deleter for a null pointer, so a failed fopen does not reach fclose.
  void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;
struct X509Free {
  void operator()(X509 *x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};

// The TLS library's reason for the last failure, or `fallback`.
std::string library_reason(const char *fallback) {
  // The code is peeked before the queue is emptied; clearing keeps this failure from being
  // reported as the reason for a later one.
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  const char *r = e ? ERR_reason_error_string(e) : nullptr;
  return r ? r : fallback;
}

File open_file(const char *what, const std::string &path, std::string &error) {
  File f(std::fopen(path.c_str(), "r"));
  if (!f) error = std::string("TLS ") + what + " " + path + ": " + std::strerror(errno);
  return f;
}

}  // namespace

bool check_tls_files(const std::string &cert_file, const std::string &key_file,
                     std::string &error) {
  File cf = open_file("certificate", cert_file, error);
  if (!cf) return false;
  // Reads the first certificate in the file, so with a chain the key must match that one.
  std::unique_ptr<X509, X509Free> cert(PEM_read_X509(cf.get(), nullptr, nullptr, nullptr));
  if (!cert) {
    error = "TLS certificate " + cert_file + ": not a PEM certificate (" +
            library_reason("no certificate found") + ")";
    return false;
  }
  File kf = open_file("key", key_file, error);
  if (!kf) return false;
  // An empty passphrase callback: an encrypted key fails here instead of prompting.
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_PrivateKey(
      kf.get(), nullptr, [](char *, int, int, void *) { return 0; }, nullptr));
  if (!key) {
    error = "TLS key " + key_file + ": not an unencrypted PEM private key (" +
            library_reason("no key found") + ")";
    return false;
  }
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    error = "TLS key " + key_file + " does not belong to the certificate " + cert_file;
    return false;
  }
  return true;
}

}  // namespace kyvo
