// Requests, responses and the small callbacks of the request handlers.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_CEF_REQUEST_H_
#define LORVAN_PLATFORM_CEF_BROWSER_CEF_REQUEST_H_

#include <cstdint>
#include <map>
#include <vector>

#include "platform/cef/runtime/cef_ref_counted.h"
#include "platform/cef/runtime/cef_string.h"
#include "platform/cef/runtime/cef_values.h"

// Network error codes; the full table is in cef_net_error.cc.
typedef enum {
  // Zero means success and the failures named here are all negative, so a sign test is enough to
  // tell them apart. The gaps (-5, for example) are codes without a name here, so a switch over
  // these names needs a default case.
  ERR_NONE = 0,
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_INVALID_ARGUMENT = -4,
  ERR_FILE_NOT_FOUND = -6,
  ERR_TIMED_OUT = -7,
  ERR_ACCESS_DENIED = -10,
  ERR_BLOCKED_BY_CLIENT = -20,
  ERR_CONNECTION_CLOSED = -100,
  ERR_CONNECTION_RESET = -101,
  ERR_CONNECTION_REFUSED = -102,
  ERR_CONNECTION_ABORTED = -103,
  ERR_CONNECTION_FAILED = -104,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_INTERNET_DISCONNECTED = -106,
  ERR_SSL_PROTOCOL_ERROR = -107,
  ERR_ADDRESS_INVALID = -108,
  ERR_ADDRESS_UNREACHABLE = -109,
  ERR_CONNECTION_TIMED_OUT = -118,
  // Certificate failures sit together in the -200s, below the connection failures of the -100s, so
  // a range check can tell a rejected certificate from a host that was never reached.
  ERR_CERT_COMMON_NAME_INVALID = -200,
  ERR_CERT_DATE_INVALID = -201,
  ERR_CERT_AUTHORITY_INVALID = -202,
  ERR_CERT_CONTAINS_ERRORS = -203,
  ERR_CERT_REVOKED = -206,
  ERR_CERT_INVALID = -207,
  ERR_INVALID_URL = -300,
  ERR_DISALLOWED_URL_SCHEME = -301,
  ERR_UNKNOWN_URL_SCHEME = -302,
  ERR_TOO_MANY_REDIRECTS = -310,
  ERR_UNSAFE_REDIRECT = -311,
  ERR_UNSAFE_PORT = -312,
  ERR_INVALID_RESPONSE = -320,
  ERR_EMPTY_RESPONSE = -324,
  ERR_CACHE_MISS = -400,
  ERR_INSECURE_RESPONSE = -501,
} cef_errorcode_t;

// CefResourceManager::OnBeforeResourceLoad answers RV_CONTINUE in every case; RV_CONTINUE_ASYNC
// holds the request until the callback passed along with it is run.
typedef enum {
  RV_CANCEL = 0,
  RV_CONTINUE,
  RV_CONTINUE_ASYNC,
} cef_return_value_t;

// Only the first value is written out and the rest count up from it, ending with
// RT_PLUGIN_RESOURCE at 17. A name inserted in the middle would renumber all those after it.
typedef enum {
  RT_MAIN_FRAME = 0,
  RT_SUB_FRAME,
  RT_STYLESHEET,
  RT_SCRIPT,
  RT_IMAGE,
  RT_FONT_RESOURCE,
  RT_SUB_RESOURCE,
  RT_OBJECT,
  RT_MEDIA,
  RT_WORKER,
  RT_SHARED_WORKER,
  RT_PREFETCH,
  RT_FAVICON,
  RT_XHR,
  RT_PING,
  RT_SERVICE_WORKER,
  RT_CSP_REPORT,
  RT_PLUGIN_RESOURCE,
} cef_resource_type_t;

typedef enum {
  TT_LINK = 0,
  TT_EXPLICIT = 1,
  TT_AUTO_SUBFRAME = 3,
  TT_MANUAL_SUBFRAME = 4,
  TT_FORM_SUBMIT = 7,
  TT_RELOAD = 8,
  // Not a transition but the mask for the low byte, which holds the source; higher bits can carry
  // qualifiers. Mask before comparing: 0x01000007 & 0xFF is 7, TT_FORM_SUBMIT, while the unmasked
  // value equals none of the names.
  TT_SOURCE_MASK = 0xFF,
} cef_transition_type_t;

// What to continue or cancel later.
class CefCallback : public virtual CefBaseRefCounted {
 public:
  // For a CefResourceHandler this reports that the headers are known after ProcessRequest, or that
  // more data can be read after a ReadResponse that gave 0 bytes and true.
  virtual void Continue() = 0;
  virtual void Cancel() = 0;
};

// An answer to allow or refuse (quota, certificate errors).
class CefRequestCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(bool allow) = 0;
  virtual void Cancel() = 0;
};

// Lets a login be answered later, once the user name and password are at hand; Cancel gives up
// without any.
class CefAuthCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(const CefString& username,
                        const CefString& password) = 0;
  virtual void Cancel() = 0;
};

class CefRequest : public virtual CefBaseRefCounted {
 public:
  // A multimap, because a header name may occur more than once. Iteration goes by name, not by the
  // order in which the headers were added.
  typedef std::multimap<CefString, CefString> HeaderMap;

  static CefRefPtr<CefRequest> Create();

  // Ask this before using the setters: they are meant for an object that is not read-only.
  virtual bool IsReadOnly() = 0;
  virtual CefString GetURL() = 0;
  virtual void SetURL(const CefString& url) = 0;
  virtual CefString GetMethod() = 0;
  virtual void SetMethod(const CefString& method) = 0;
  virtual CefString GetReferrerURL() = 0;
  virtual void GetHeaderMap(HeaderMap& headers) = 0;
  virtual void SetHeaderMap(const HeaderMap& headers) = 0;
  virtual CefString GetHeaderByName(const CefString& name) = 0;
  virtual void SetHeaderByName(const CefString& name,
                               const CefString& value,
                               bool overwrite) = 0;
  // This, the transition type and the identifier have no setters, so a host cannot choose them for
  // a request it creates.
  virtual cef_resource_type_t GetResourceType() = 0;
  virtual cef_transition_type_t GetTransitionType() = 0;
  // CefResourceManager keys its chosen handlers by this number, so it has to be the same in
  // OnBeforeResourceLoad and GetResourceHandler for a request to find its handler.
  virtual uint64_t GetIdentifier() = 0;
};

class CefResponse : public virtual CefBaseRefCounted {
 public:
  // The same type as CefRequest::HeaderMap, so one map can be handed to either class without
  // conversion.
  typedef std::multimap<CefString, CefString> HeaderMap;

  static CefRefPtr<CefResponse> Create();

  virtual bool IsReadOnly() = 0;
  // A plain int, so codes without a name in cef_errorcode_t fit too. It is separate from the HTTP
  // status: a 404 is a response that did arrive.
  virtual int GetError() = 0;
  virtual void SetError(int error) = 0;
  virtual int GetStatus() = 0;
  virtual void SetStatus(int status) = 0;
  virtual CefString GetStatusText() = 0;
  virtual void SetStatusText(const CefString& status_text) = 0;
  virtual CefString GetMimeType() = 0;
  virtual void SetMimeType(const CefString& mime_type) = 0;
  virtual CefString GetCharset() = 0;
  virtual void SetCharset(const CefString& charset) = 0;
  virtual CefString GetHeaderByName(const CefString& name) = 0;
  virtual void SetHeaderByName(const CefString& name,
                               const CefString& value,
                               bool overwrite) = 0;
  virtual void GetHeaderMap(HeaderMap& headers) = 0;
  virtual void SetHeaderMap(const HeaderMap& headers) = 0;
  virtual CefString GetURL() = 0;
  virtual void SetURL(const CefString& url) = 0;
};

// Serves one request from the host. The layer calls ProcessRequest, then
// GetResponseHeaders, then ReadResponse until it returns false, all on IO.
class CefResourceHandler : public virtual CefBaseRefCounted {
 public:
  // True to handle the request; call callback->Continue() once the headers
  // are known (at once or later).
  virtual bool ProcessRequest(CefRefPtr<CefRequest> request,
                              CefRefPtr<CefCallback> callback) = 0;
  // Fill the response; response_length -1 when unknown; redirectUrl to
  // redirect instead.
  virtual void GetResponseHeaders(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirectUrl) = 0;
  // Copy up to bytes_to_read bytes; false at the end. Set bytes_read 0 and
  // return true to answer later through callback->Continue().
  virtual bool ReadResponse(void* data_out,
                            int bytes_to_read,
                            int& bytes_read,
                            CefRefPtr<CefCallback> callback) = 0;
  // Every handler must define this, even with nothing to stop: CefStreamResourceHandler answers
  // from memory and leaves it empty.
  virtual void Cancel() = 0;
};

// Responses are never rewritten here; the interface exists for the handler
// signature.
class CefResponseFilter : public virtual CefBaseRefCounted {};
// Has no methods of its own, so a pointer to one can only be held and reference counted.
class CefCookieAccessFilter : public virtual CefBaseRefCounted {};

class CefCertPrincipal : public virtual CefBaseRefCounted {
 public:
  virtual CefString GetDisplayName() = 0;
  virtual CefString GetCommonName() = 0;
};

// Subject is whom the certificate was issued to, issuer who signed it; in a self-signed
// certificate both name the same party.
class CefX509Certificate : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefCertPrincipal> GetSubject() = 0;
  virtual CefRefPtr<CefCertPrincipal> GetIssuer() = 0;
};

// A set of bit flags, so several problems can be reported at once; test single bits instead of
// comparing the whole value.
typedef uint32_t cef_cert_status_t;

class CefSSLInfo : public virtual CefBaseRefCounted {
 public:
  virtual cef_cert_status_t GetCertStatus() = 0;
  virtual CefRefPtr<CefX509Certificate> GetX509Certificate() = 0;
};

// Unlike the other callbacks here it has no Cancel; Select is the one way to answer.
class CefSelectClientCertificateCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Select(CefRefPtr<CefX509Certificate> cert) = 0;
};

#endif  // LORVAN_PLATFORM_CEF_BROWSER_CEF_REQUEST_H_
