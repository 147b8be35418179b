/*
 * Performs the updater's two GETs with libcurl: a text reply held to a byte cap, and a package
 * download that reports each chunk. Both share one handle setup and one check that turns a
 * transport failure or non-2xx status into an Error; each write callback gets its sink through
 * CURLOPT_WRITEDATA, so the sink must outlive curl_easy_perform.
 */
#include "updater/http.hpp"

#include <curl/curl.h>

#include <memory>

#include "api/http.hpp"
#include "support/try.hpp"

namespace pelko::updater {
namespace {

constexpr long kManifestTimeoutSeconds = 30;
constexpr long kConnectTimeoutSeconds = 30;
// A download that moves less than a byte a second for a minute has stalled.
constexpr long kStallSeconds = 60;

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

Handle make_handle(const std::string& url) {
  Handle curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return curl;
  // Redirects from an https URL may only go to https; a plain-http start may be redirected to
  // either.
  const bool secure = url.rfind("https://", 0) == 0;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "PelkoDesktop/" PELKO_VERSION);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // Error statuses are left to finish, which reads the response code after the transfer and
  // reports its number.
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 0L);
  api::follow_stop_request(curl.get());
  return curl;
}

Status finish(CURL* curl, CURLcode rc, const char* errbuf) {
  // libcurl's detail text in errbuf is used when it wrote one, otherwise the code's generic text.
  if (rc != CURLE_OK) return Error(*errbuf ? errbuf : curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return Error("the server answered " + std::to_string(status));
  return {};
}

struct TextSink {
  std::string body;
  std::size_t max = 0;
  bool too_large = false;
};

size_t write_text(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  // Returning less than was offered makes curl abort with a write error; fetch_text tests
  // too_large before finish so the size message wins over that error.
  if (sink->body.size() + size * count > sink->max) {
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, size * count);
  return size * count;
}

struct PackageSink {
  CURL* curl;
  std::string body;
  const ChunkFn* on_chunk;
};

size_t write_package(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<PackageSink*>(user);
  const size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
  // Checked on every chunk since the status is known only once headers arrive; an error body is
  // swallowed so finish reports the status instead.
  if (status < 200 || status > 299) return length;  // an error page is not the package
  sink->body.append(data, length);
  curl_off_t announced = -1;
  // The announced length stays -1 when the server sent none, so the callback then gets no total.
  curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  std::optional<std::uint64_t> total;
  if (announced >= 0) total = static_cast<std::uint64_t>(announced);
  (*sink->on_chunk)(length, total);
  return length;
}

}  // namespace

Result<std::string> fetch_text(const std::string& url, std::size_t max_bytes) {
  Handle curl = make_handle(url);
  if (!curl) return Error("cannot start a web request");
  char errbuf[CURL_ERROR_SIZE] = {};
  TextSink sink{.body = {}, .max = max_bytes};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errbuf);
  // The manifest fetch has an overall time limit, while the download has only a stall limit, since
  // a large package may take long.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kManifestTimeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_text);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(curl.get());
  if (sink.too_large) return Error("the reply is larger than " + std::to_string(max_bytes) + " bytes").context(url);
  PELKO_TRY_STATUS_CONTEXT(finish(curl.get(), rc, errbuf), url);
  return std::move(sink.body);
}

Result<std::string> download(const std::string& url, const ChunkFn& on_chunk) {
  Handle curl = make_handle(url);
  if (!curl) return Error("cannot start a web request");
  char errbuf[CURL_ERROR_SIZE] = {};
  PackageSink sink{curl.get(), {}, &on_chunk};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_package);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(curl.get());
  PELKO_TRY_STATUS_CONTEXT(finish(curl.get(), rc, errbuf), "download " + url);
  return std::move(sink.body);
}

}  // namespace pelko::updater
