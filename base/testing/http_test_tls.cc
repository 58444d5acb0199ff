// The test server's TLS: a certificate made at start, each connection's
// handshake and its writes.
#include <signal.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "base/file_util.h"
#include "base/testing/http_test_server.h"
#include "base/testing/http_test_server_internal.h"

namespace lorvan {

namespace http_test_internal {

// The caller owns the context it gets and frees it; null means some step failed. Subject and
// issuer are set to the same name and the certificate is signed with its own key, which makes it
// self-signed.
SSL_CTX* NewSelfSignedContext() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  SSL_CTX* ctx = nullptr;
  if (key && cert) {
    // X.509 counts versions from zero, so 2 stands for version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // The offsets are seconds from now: valid from one hour ago, which forgives a small clock
    // difference, until one hour ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    ctx = SSL_CTX_new(TLS_server_method());
    // Signing covers the fields as they stand, so it comes after the last of them is set.
    if (ctx && (X509_sign(cert, key, EVP_sha256()) <= 0 ||
                SSL_CTX_use_certificate(ctx, cert) != 1 ||
                SSL_CTX_use_PrivateKey(ctx, key) != 1)) {
      SSL_CTX_free(ctx);
      ctx = nullptr;
    }
  }
  // The context holds its own references to certificate and key, so these go on success as well as
  // on failure; both calls accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

SSL* AcceptTls(SSL_CTX* ctx, int fd) {
  // TLS writes go through write(2), which a closed peer answers with
  // SIGPIPE; this thread is ours, so it simply never takes it.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  SSL* ssl = SSL_new(ctx);
  // The descriptor is only lent to the SSL object: SSL_free() after a failed handshake leaves it
  // open for the caller.
  if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1)
    return ssl;
  SSL_free(ssl);
  return nullptr;
}

}  // namespace http_test_internal

bool HttpTestServer::StartTls() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_)
      return false;
  }
  SSL_CTX* ctx = http_test_internal::NewSelfSignedContext();
  if (!ctx)
    return false;
  // Set before Start() runs, and taken back below if that fails, so tls_ never points at a freed
  // context.
  tls_ = ctx;
  if (Start())
    return true;
  SSL_CTX_free(ctx);
  tls_ = nullptr;
  return false;
}

bool HttpTestServer::Send(Connection* c, std::string_view data) {
  if (!c->ssl)
    return WriteFully(c->fd, data);
  while (!data.empty()) {
    size_t n = 0;
    if (SSL_write_ex(c->ssl, data.data(), data.size(), &n) != 1)
      return false;
    data.remove_prefix(n);
  }
  return true;
}

}  // namespace lorvan
