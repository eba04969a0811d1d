// The Windows form of http_fetch.h: WinHTTP, with crypt32 for a certificate authority the caller
// names, both loaded from System32 at run time.

#include "platform/http_fetch.h"

#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <memory>
#include <string>
#include <vector>

#include "fs/decimal.h"
#include "fs/file_io.h"
#include "platform/fetch_body.h"
#include "platform/windows/system_library.h"
#include "platform/windows/wide.h"

namespace vornix::platform {
namespace {

// WinHttpReadData takes a DWORD count; a piece of this size keeps a fast transfer to few calls
// and the cancel flag, looked at between pieces, noticed soon.
constexpr DWORD kReadPieceBytes = DWORD{256} * 1024;

// WSAETIMEDOUT: Wine's WinHTTP passes on the socket's own error for a receive time-out, where
// Windows reports ERROR_WINHTTP_TIMEOUT.
constexpr DWORD kSocketTimedOut = 10060;

bool TimedOut(DWORD error) { return error == ERROR_WINHTTP_TIMEOUT || error == kSocketTimedOut; }

// winhttp.dll and crypt32.dll are not known DLLs: both come from System32 alone
// (system_library.h), looked up once, so that an updater in the install root imports neither.
struct WinHttpFunctions {
  decltype(&WinHttpCloseHandle) CloseHandle;
  decltype(&WinHttpConnect) Connect;
  decltype(&WinHttpCrackUrl) CrackUrl;
  decltype(&WinHttpOpen) Open;
  decltype(&WinHttpOpenRequest) OpenRequest;
  decltype(&WinHttpQueryDataAvailable) QueryDataAvailable;
  decltype(&WinHttpQueryHeaders) QueryHeaders;
  decltype(&WinHttpQueryOption) QueryOption;
  decltype(&WinHttpReadData) ReadData;
  decltype(&WinHttpReceiveResponse) ReceiveResponse;
  decltype(&WinHttpSendRequest) SendRequest;
  decltype(&WinHttpSetOption) SetOption;
  decltype(&WinHttpSetTimeouts) SetTimeouts;
};

const WinHttpFunctions* WinHttp() {
  static const WinHttpFunctions* const loaded = [] {
    static WinHttpFunctions functions{};
    HMODULE module = LoadFromSystem32(L"winhttp.dll");
    const bool found =
        module != nullptr && LookUpFunction(module, "WinHttpCloseHandle", functions.CloseHandle) &&
        LookUpFunction(module, "WinHttpConnect", functions.Connect) &&
        LookUpFunction(module, "WinHttpCrackUrl", functions.CrackUrl) &&
        LookUpFunction(module, "WinHttpOpen", functions.Open) &&
        LookUpFunction(module, "WinHttpOpenRequest", functions.OpenRequest) &&
        LookUpFunction(module, "WinHttpQueryDataAvailable", functions.QueryDataAvailable) &&
        LookUpFunction(module, "WinHttpQueryHeaders", functions.QueryHeaders) &&
        LookUpFunction(module, "WinHttpQueryOption", functions.QueryOption) &&
        LookUpFunction(module, "WinHttpReadData", functions.ReadData) &&
        LookUpFunction(module, "WinHttpReceiveResponse", functions.ReceiveResponse) &&
        LookUpFunction(module, "WinHttpSendRequest", functions.SendRequest) &&
        LookUpFunction(module, "WinHttpSetOption", functions.SetOption) &&
        LookUpFunction(module, "WinHttpSetTimeouts", functions.SetTimeouts);
    return found ? &functions : nullptr;
  }();
  return loaded;
}

// What checks a server's certificate against a file of extra authorities.
struct Crypt32Functions {
  decltype(&CertAddEncodedCertificateToStore) AddEncodedCertificateToStore;
  decltype(&CertCloseStore) CloseStore;
  decltype(&CertFindCertificateInStore) FindCertificateInStore;
  decltype(&CertFreeCertificateChain) FreeCertificateChain;
  decltype(&CertFreeCertificateContext) FreeCertificateContext;
  decltype(&CertGetCertificateChain) GetCertificateChain;
  decltype(&CertOpenStore) OpenStore;
  decltype(&CryptStringToBinaryA) StringToBinary;
};

const Crypt32Functions* Crypt32() {
  static const Crypt32Functions* const loaded = [] {
    static Crypt32Functions functions{};
    HMODULE module = LoadFromSystem32(L"crypt32.dll");
    const bool found =
        module != nullptr &&
        LookUpFunction(module, "CertAddEncodedCertificateToStore",
                       functions.AddEncodedCertificateToStore) &&
        LookUpFunction(module, "CertCloseStore", functions.CloseStore) &&
        LookUpFunction(module, "CertFindCertificateInStore", functions.FindCertificateInStore) &&
        LookUpFunction(module, "CertFreeCertificateChain", functions.FreeCertificateChain) &&
        LookUpFunction(module, "CertFreeCertificateContext", functions.FreeCertificateContext) &&
        LookUpFunction(module, "CertGetCertificateChain", functions.GetCertificateChain) &&
        LookUpFunction(module, "CertOpenStore", functions.OpenStore) &&
        LookUpFunction(module, "CryptStringToBinaryA", functions.StringToBinary);
    return found ? &functions : nullptr;
  }();
  return loaded;
}

struct InternetDeleter {
  void operator()(void* handle) const { WinHttp()->CloseHandle(handle); }
};
using UniqueInternet = std::unique_ptr<void, InternetDeleter>;

struct StoreDeleter {
  void operator()(void* store) const { Crypt32()->CloseStore(store, 0); }
};
using UniqueStore = std::unique_ptr<void, StoreDeleter>;

struct CertificateDeleter {
  void operator()(const CERT_CONTEXT* certificate) const {
    Crypt32()->FreeCertificateContext(certificate);
  }
};
using UniqueCertificate = std::unique_ptr<const CERT_CONTEXT, CertificateDeleter>;

struct ChainDeleter {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { Crypt32()->FreeCertificateChain(chain); }
};
using UniqueChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter>;

// A PEM file of authorities is never larger than this.
constexpr uint64_t kMaxAuthorityFileBytes = 1 << 20;

// Every certificate of a PEM file, in a memory store of its own; empty when the file cannot be
// read or holds none.
UniqueStore LoadAuthorities(const std::string& path) {
  ByteBuffer file;
  if (Crypt32() == nullptr || !ReadWholeFile(path, file, kMaxAuthorityFileBytes)) return nullptr;
  UniqueStore store(Crypt32()->OpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store) return nullptr;
  const std::string text(file.begin(), file.end());
  static constexpr char kEnd[] = "-----END CERTIFICATE-----";
  size_t added = 0;
  for (size_t begin = text.find("-----BEGIN CERTIFICATE-----"); begin != std::string::npos;
       begin = text.find("-----BEGIN CERTIFICATE-----", begin + 1)) {
    const size_t end = text.find(kEnd, begin);
    if (end == std::string::npos) break;
    const std::string block = text.substr(begin, end + sizeof(kEnd) - 1 - begin);
    DWORD size = 0;
    if (!Crypt32()->StringToBinary(block.c_str(), static_cast<DWORD>(block.size()),
                                   CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (Crypt32()->StringToBinary(block.c_str(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) &&
        Crypt32()->AddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                                CERT_STORE_ADD_ALWAYS, nullptr)) {
      ++added;
    }
  }
  return added > 0 ? std::move(store) : nullptr;
}

// WinHTTP checked the server's certificate but for its root (the request ignores an unknown
// authority): the chain must end at a root the system trusts or at one of the extra authorities,
// with no other fault (dates, signatures, usage).
bool TrustedServer(HINTERNET request, HCERTSTORE authorities) {
  const CERT_CONTEXT* server = nullptr;
  DWORD size = sizeof(server);
  if (!WinHttp()->QueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) ||
      server == nullptr) {
    return false;
  }
  const UniqueCertificate owned_server(server);
  CERT_CHAIN_PARA parameters = {};
  parameters.cbSize = sizeof(parameters);
  const CERT_CHAIN_CONTEXT* chain = nullptr;
  if (!Crypt32()->GetCertificateChain(nullptr, server, nullptr, authorities, &parameters, 0,
                                      nullptr, &chain)) {
    return false;
  }
  const UniqueChain owned_chain(chain);
  const DWORD errors = chain->TrustStatus.dwErrorStatus;
  if (errors == CERT_TRUST_NO_ERROR) return true;
  if (errors != CERT_TRUST_IS_UNTRUSTED_ROOT || chain->cChain == 0) return false;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  if (simple->cElement == 0) return false;
  const UniqueCertificate root(Crypt32()->FindCertificateInStore(
      authorities, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
      simple->rgpElement[simple->cElement - 1]->pCertContext, nullptr));
  return root != nullptr;
}

std::string LastErrorText(const char* step) {
  const DWORD error = GetLastError();
  std::string text = std::string(step) + " failed (error " + std::to_string(error);
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      text += ": cannot connect";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      text += ": the connection was reset";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      text += ": the server's name is not known";
      break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      text += ": the secure connection failed, or the server's certificate is not trusted";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      text += ": the server's certificate is not trusted";
      break;
    case ERROR_WINHTTP_TIMEOUT:
      text += ": timed out";
      break;
    default:
      break;
  }
  return text + ")";
}

bool HasSchemeNoCase(const std::string& url, const char* scheme) {
  const size_t length = strlen(scheme);
  return url.size() >= length && _strnicmp(url.c_str(), scheme, length) == 0;
}

// The parts of an http or https address that WinHttpConnect and WinHttpOpenRequest take.
struct Address {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
};

bool CrackAddress(const std::string& url, Address& address) {
  if (!HasSchemeNoCase(url, "http://") && !HasSchemeNoCase(url, "https://")) return false;
  std::wstring wide;
  if (!WidenWtf8(url, wide)) return false;
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttp()->CrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
  address.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  address.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  address.port = parts.nPort;
  address.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  address.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (address.path.empty()) address.path = L"/";
  return !address.host.empty();
}

// Where a Location header points, made absolute against the address that answered with it.
std::string ResolveLocation(const std::string& base, const std::string& location) {
  // A scheme (letters, digits, '+', '-', '.') before "://" makes it absolute.
  const size_t scheme_length = location.find("://");
  if (scheme_length != std::string::npos && scheme_length > 0 &&
      location.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") >= scheme_length) {
    return location;
  }
  const size_t scheme_end = base.find("://");
  if (location.rfind("//", 0) == 0) return base.substr(0, scheme_end + 1) + location;
  const size_t path_start = base.find('/', scheme_end + 3);
  const std::string origin = path_start == std::string::npos ? base : base.substr(0, path_start);
  if (!location.empty() && location.front() == '/') return origin + location;
  std::string directory = path_start == std::string::npos ? "/" : base.substr(path_start);
  directory.erase(directory.find_first_of("?#") == std::string::npos
                      ? directory.size()
                      : directory.find_first_of("?#"));
  directory.erase(directory.rfind('/') + 1);
  return origin + directory + location;
}

bool QueryNumber(HINTERNET request, DWORD query, DWORD& value) {
  DWORD size = sizeof(value);
  return WinHttp()->QueryHeaders(request, query | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &value, &size,
                                 WINHTTP_NO_HEADER_INDEX) != FALSE;
}

bool QueryText(HINTERNET request, DWORD query, std::string& value) {
  DWORD size = 0;
  WinHttp()->QueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                          &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
  std::wstring wide(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttp()->QueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, wide.data(), &size,
                               WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  wide.resize(size / sizeof(wchar_t));
  value = NarrowToWtf8(wide);
  return true;
}

// "bytes <first>-<last>/<total>": the first byte is all that is checked, the body's bound is ours.
bool ReadRangeStart(const std::string& value, uint64_t& first) {
  if (value.size() < 6 || _strnicmp(value.c_str(), "bytes ", 6) != 0) return false;
  const size_t dash = value.find('-', 6);
  if (dash == std::string::npos) return false;
  return ReadDecimal(std::string_view(value).substr(6, dash - 6), UINT64_MAX,
                     LeadingZeros::kAllowed, first) == DecimalForm::kNumber;
}

bool IsRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

FetchResult Fetch(const FetchRequest& request, const FetchSink& sink,
                  const std::atomic<bool>* cancel) {
  FetchResult result;
  if (WinHttp() == nullptr) {
    result.detail = "winhttp.dll could not be loaded from System32";
    return result;
  }
  UniqueStore authorities;
  if (!request.extra_ca_file.empty()) {
    authorities = LoadAuthorities(request.extra_ca_file);
    if (!authorities) {
      result.detail = "no certificate authority could be read from " + request.extra_ca_file;
      return result;
    }
  }
  // The system's proxy setting (netsh winhttp) holds, as for the system's own services.
  UniqueInternet session(WinHttp()->Open(L"vornix", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    result.detail = LastErrorText("WinHttpOpen");
    return result;
  }
  // The receive time-out is the stall bound: a read that gets no byte for that long fails.
  const int stall = static_cast<int>(request.stall_timeout_ms);
  if (!WinHttp()->SetTimeouts(session.get(), static_cast<int>(request.connect_timeout_ms),
                              static_cast<int>(request.connect_timeout_ms), stall, stall)) {
    result.detail = LastErrorText("WinHttpSetTimeouts");
    return result;
  }

  FetchBody body(sink, request.max_bytes);
  std::string url = request.url;
  for (uint32_t redirects = 0;; ++redirects) {
    if (cancel != nullptr && cancel->load()) {
      result.outcome = FetchOutcome::kCancelled;
      return result;
    }
    Address address;
    if (!CrackAddress(url, address)) {
      result.outcome = FetchOutcome::kNetwork;
      result.detail = "not an http or https address: " + url;
      return result;
    }
    UniqueInternet connection(
        WinHttp()->Connect(session.get(), address.host.c_str(), address.port, 0));
    if (!connection) {
      result.detail = LastErrorText("WinHttpConnect");
      return result;
    }
    UniqueInternet http(WinHttp()->OpenRequest(
        connection.get(), L"GET", address.path.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, address.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!http) {
      result.detail = LastErrorText("WinHttpOpenRequest");
      return result;
    }
    // Redirects are followed here, not by WinHTTP, so that their number is bounded exactly and
    // each new address is checked to be http or https.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttp()->SetOption(http.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
    if (address.secure && authorities) {
      // The root is judged by TrustedServer once the connection is made; WinHTTP still checks
      // everything else of the certificate, its name and dates included.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      if (!WinHttp()->SetOption(http.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags))) {
        result.detail = LastErrorText("WinHttpSetOption");
        return result;
      }
    }
    std::wstring headers;
    if (request.offset > 0) headers = L"Range: bytes=" + std::to_wstring(request.offset) + L"-";
    if (!WinHttp()->SendRequest(
            http.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      result.detail = LastErrorText("WinHttpSendRequest");
      return result;
    }
    if (address.secure && authorities && !TrustedServer(http.get(), authorities.get())) {
      result.detail = "the server's certificate is not trusted";
      return result;
    }
    if (!WinHttp()->ReceiveResponse(http.get(), nullptr)) {
      if (TimedOut(GetLastError())) {
        result.outcome = FetchOutcome::kStalled;
      } else {
        result.detail = LastErrorText("WinHttpReceiveResponse");
      }
      return result;
    }
    DWORD status = 0;
    if (!QueryNumber(http.get(), WINHTTP_QUERY_STATUS_CODE, status)) {
      result.detail = LastErrorText("WinHttpQueryHeaders");
      return result;
    }
    result.http_status = static_cast<int>(status);
    if (IsRedirect(status)) {
      std::string location;
      if (!QueryText(http.get(), WINHTTP_QUERY_LOCATION, location)) {
        result.outcome = FetchOutcome::kHttpStatus;
        return result;
      }
      if (redirects >= request.max_redirects) {
        result.outcome = FetchOutcome::kTooManyRedirects;
        return result;
      }
      url = ResolveLocation(url, location);
      continue;
    }
    if (status == 200) {
      body.SkipLeading(request.offset);
    } else {
      std::string range;
      uint64_t first = 0;
      if (status != 206 || !QueryText(http.get(), WINHTTP_QUERY_CONTENT_RANGE, range) ||
          !ReadRangeStart(range, first) || first != request.offset) {
        result.outcome = FetchOutcome::kHttpStatus;
        return result;
      }
    }
    // WinHTTP may end a body that a closed connection cut short as if it were whole: the
    // declared length tells a cut from the end.
    std::string length_text;
    uint64_t declared = 0;
    const bool has_length = QueryText(http.get(), WINHTTP_QUERY_CONTENT_LENGTH, length_text) &&
                            ReadDecimal(length_text, UINT64_MAX, LeadingZeros::kAllowed,
                                        declared) == DecimalForm::kNumber;
    uint64_t received = 0;
    std::vector<uint8_t> buffer(kReadPieceBytes);
    for (;;) {
      if (cancel != nullptr && cancel->load()) {
        result.outcome = FetchOutcome::kCancelled;
        break;
      }
      // A read asks only for what has arrived: a read for more may wait to fill its buffer, and
      // lose the bytes it holds when the stall time-out ends it.
      DWORD available = 0;
      DWORD read = 0;
      if (!WinHttp()->QueryDataAvailable(http.get(), &available) ||
          (available > 0 &&
           !WinHttp()->ReadData(http.get(), buffer.data(),
                                available < kReadPieceBytes ? available : kReadPieceBytes,
                                &read))) {
        if (TimedOut(GetLastError())) {
          result.outcome = FetchOutcome::kStalled;
        } else {
          result.outcome = FetchOutcome::kNetwork;
          result.detail = LastErrorText("WinHttpReadData");
        }
        break;
      }
      if (read == 0) {
        if (has_length && received < declared) {
          result.outcome = FetchOutcome::kNetwork;
          result.detail = "the connection closed after " + std::to_string(received) + " of " +
                          std::to_string(declared) + " bytes";
        } else {
          result.outcome = FetchOutcome::kOk;
        }
        break;
      }
      received += read;
      if (!body.Take({buffer.data(), read})) {
        result.outcome = body.refusal();
        break;
      }
    }
    result.bytes = body.delivered();
    return result;
  }
}

}  // namespace vornix::platform
