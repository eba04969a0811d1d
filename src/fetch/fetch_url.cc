// file:// addresses read as a web server would serve the folder, and every other address handed to
// the platform's HTTP stack.

#include "fetch/fetch_url.h"

#include <string_view>
#include <vector>

#include "fs/hex.h"
#include "platform/fetch_body.h"
#include "platform/file.h"
#include "platform/unique_handle.h"

namespace vornix::fetch {
namespace {

using platform::FetchOutcome;
using platform::FetchRequest;
using platform::FetchResult;
using platform::FetchSink;

// Local reads go in pieces of this size, the cancel flag looked at between them.
constexpr size_t kFileChunkBytes = size_t{256} * 1024;

bool HasSchemeNoCase(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

bool DecodePercent(std::string_view text, std::string& decoded) {
  decoded.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexDigitValue(text[i + 1], HexLetters::kEitherCase);
    const int low = HexDigitValue(text[i + 2], HexLetters::kEitherCase);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

FetchResult FetchFile(const FetchRequest& request, const FetchSink& sink,
                      const std::atomic<bool>* cancel) {
  FetchResult result;
  std::string path;
  if (!FileUrlPath(request.url, path)) {
    result.detail = "not a file address: " + request.url;
    return result;
  }
  platform::UniqueFileHandle file;
  platform::FileStamp stamp;
  switch (platform::OpenForReading(path, file, stamp)) {
    case platform::OpenResult::kOpened:
      break;
    case platform::OpenResult::kMissing:
      result.outcome = FetchOutcome::kHttpStatus;
      result.http_status = 404;
      return result;
    default:
      result.detail = "cannot read " + path;
      return result;
  }
  if (request.offset > 0 && request.offset >= stamp.size) {
    result.outcome = FetchOutcome::kHttpStatus;
    result.http_status = 416;
    return result;
  }
  result.http_status = request.offset > 0 ? 206 : 200;
  platform::FetchBody body(sink, request.max_bytes);
  // No seek is offered below: the bytes before the offset are read and dropped, which on a local
  // disk costs far less than the transfer that was cut.
  body.SkipLeading(request.offset);
  std::vector<uint8_t> buffer(kFileChunkBytes);
  for (;;) {
    if (cancel != nullptr && cancel->load()) {
      result.outcome = FetchOutcome::kCancelled;
      break;
    }
    size_t read = 0;
    if (!platform::ReadSome(file.get(), buffer.data(), buffer.size(), read)) {
      result.detail = "cannot read " + path;
      break;
    }
    if (read == 0) {
      result.outcome = FetchOutcome::kOk;
      break;
    }
    if (!body.Take({buffer.data(), read})) {
      result.outcome = body.refusal();
      break;
    }
  }
  result.bytes = body.delivered();
  return result;
}

}  // namespace

bool FileUrlPath(const std::string& url, std::string& path) {
  if (!HasSchemeNoCase(url, "file://")) return false;
  const std::string_view rest = std::string_view(url).substr(7);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view host = rest.substr(0, slash);
  std::string decoded;
  if (!DecodePercent(rest.substr(slash), decoded)) return false;
  if (host.empty() || (host.size() == 9 && HasSchemeNoCase(host, "localhost"))) {
    // "/C:/..." is a drive letter's path, which loses the slash before it.
    if (decoded.size() >= 3 && decoded[2] == ':' &&
        ((decoded[1] >= 'A' && decoded[1] <= 'Z') || (decoded[1] >= 'a' && decoded[1] <= 'z'))) {
      decoded.erase(0, 1);
    }
    path = decoded;
  } else {
    path = "//" + std::string(host) + decoded;
  }
  return true;
}

FetchResult FetchUrl(const FetchRequest& request, const FetchSink& sink,
                     const std::atomic<bool>* cancel) {
  if (HasSchemeNoCase(request.url, "file://")) return FetchFile(request, sink, cancel);
  if (HasSchemeNoCase(request.url, "http://") || HasSchemeNoCase(request.url, "https://")) {
    return platform::Fetch(request, sink, cancel);
  }
  FetchResult result;
  result.detail = "not an http, https or file address: " + request.url;
  return result;
}

}  // namespace vornix::fetch
