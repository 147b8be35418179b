// HTTP exchanges on libcurl's easy interface.
#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "api/http.hpp"
#include "runtime/offload.hpp"

namespace pelko::api {
namespace {

// These deleters let perform free its header list on every return.
struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One handle per thread: reusing it keeps its connections and DNS cache alive between exchanges, whichever pool
// thread runs them.
CURL* thread_handle() {
  // The handle is created on a thread's first call and cleaned up when that thread ends. If
  // curl_easy_init returns null, it stays null for that thread, and every perform there fails.
  thread_local std::unique_ptr<CURL, EasyFree> handle(curl_easy_init());
  // Resetting clears every option left by the previous exchange on this thread, so each perform
  // starts from libcurl's defaults.
  if (handle) curl_easy_reset(handle.get());
  return handle.get();
}

// Appends each body chunk to the string set as CURLOPT_WRITEDATA. Returning the full size tells
// libcurl the chunk was taken; any other value aborts the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Ends a transfer early when the runtime that waits for it is shutting down.
int check_stop(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which describe_failure
  // reports as a stopped request.
  return flag && static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// libcurl sends a request again on a new connection when a kept connection it reused closes before any reply,
// although the server may have received and acted on it. A request here goes out once: a second sending without a
// reply to the first is refused and the exchange fails as cut off (a redirect follows a reply, so it still goes).
struct SentOnce {
  // sent means a request went out in this exchange, answered means a header line arrived after
  // that sending, and refused means before_sending aborted a repeat sending.
  bool sent = false;
  bool answered = false;
  bool refused = false;
};

// Trace: the first sending sets sent, and the reply's headers set answered. A redirect then finds
// answered set, goes ahead and clears answered. A repeat sending after a dropped connection finds
// sent without answered and aborts.
int before_sending(void* user, char*, char*, int, int) {
  auto* once = static_cast<SentOnce*>(user);
  if (once->sent && !once->answered) {
    once->refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  once->sent = true;
  once->answered = false;
  return CURL_PREREQFUNC_OK;
}

// Any header line counts as a reply, the status line included. The header bytes are not kept.
size_t header_received(char*, size_t size, size_t count, void* user) {
  static_cast<SentOnce*>(user)->answered = true;
  return size * count;
}

bool starts_with_https(const std::string& url) { return url.size() >= 8 && curl_strnequal(url.c_str(), "https://", 8); }

}  // namespace

// Codes not listed fall back to a generic network message. The transfer's own detail is always
// appended in brackets.
std::string describe_failure(int code, const std::string& detail) {
  const char* said = nullptr;
  switch (static_cast<CURLcode>(code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
      said = "không tìm thấy địa chỉ máy chủ (hãy kiểm tra kết nối mạng)";
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      said = "không tìm thấy máy chủ proxy";
      break;
    case CURLE_COULDNT_CONNECT:
      said = "máy chủ không nhận kết nối hoặc không truy cập được";
      break;
    case CURLE_OPERATION_TIMEDOUT:
      said = "máy chủ không trả lời trong thời hạn";
      break;
    case CURLE_SSL_CONNECT_ERROR:
      said = "không thiết lập được kết nối an toàn (TLS)";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      said = "chứng chỉ bảo mật của máy chủ không được tin cậy";
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      said = "kết nối bị ngắt giữa chừng";
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      said = "địa chỉ máy chủ không hợp lệ";
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      said = "máy chủ chuyển hướng quá nhiều lần";
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      said = "yêu cầu đã bị dừng";
      break;
    default:
      said = "lỗi mạng";
  }
  return std::string(said) + " (" + detail + ")";
}

// Outside an offloaded call there is no stop flag, and nothing is set. Otherwise progress
// callbacks are turned on so that check_stop polls the runtime's flag during the transfer.
void follow_stop_request(void* curl_easy_handle) {
  const auto* stop = runtime::current_stop_request();
  if (!stop) return;
  curl_easy_setopt(curl_easy_handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl_easy_handle, CURLOPT_XFERINFOFUNCTION, &check_stop);
  // The const_cast only fits libcurl's void* slot; check_stop reads the flag through a const
  // pointer.
  curl_easy_setopt(curl_easy_handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
}

Result<HttpResponse> perform(const HttpClient& client, const HttpRequest& request) {
  CURL* h = thread_handle();
  if (!h) return Error("could not start an HTTP transfer");

  std::unique_ptr<curl_slist, SlistFree> headers;
  // curl_slist_append returns the list's head, or null on failure, and the old head is still part
  // of that list. Releasing before reset stops the unique_ptr from freeing it. On null, the header
  // is dropped and the list stays as it was.
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      headers.release();
      headers.reset(next);
    }
  };
  for (const auto& line : request.headers) add_header(line);
  add_header("Expect:");  // no 100-continue round trip for larger bodies

  HttpResponse response;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only http and https are allowed, for the first URL as well as for redirects.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_USERAGENT, client.user_agent.c_str());
  // A total_timeout of zero gives libcurl no time limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(client.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, client.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, client.max_redirects);
  // An https request may be redirected only to https; an http request may go to either.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, starts_with_https(request.url) ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  // once must outlive curl_easy_perform because three callbacks hold its address.
  SentOnce once;
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &before_sending);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &once);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &header_received);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &once);
  follow_stop_request(h);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(h, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(h, CURLOPT_CAPATH, dir);

  // GET and HEAD without a body use libcurl's own modes. Any other method, or any method with a
  // body, is sent as a custom verb.
  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD" && !request.body) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // The explicit size keeps libcurl from measuring the body with strlen, so zero bytes in the
    // body are sent. libcurl keeps a pointer to the body, so request must outlive the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(h);
  // The header list and the error buffer are freed when perform returns, so they are detached from
  // the reused handle first.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  // This is checked before rc. A refused repeat ends the transfer with an abort code, yet it is
  // reported as a cut-off connection, not as a stopped request.
  if (once.refused)
    return Error(describe_failure(CURLE_GOT_NOTHING, "the connection closed before a reply; not sent again"));
  if (rc != CURLE_OK) return Error(describe_failure(rc, errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Any HTTP status, 4xx and 5xx included, is returned as a response; callers judge it themselves.
  response.status = static_cast<unsigned>(status);
  return response;
}

}  // namespace pelko::api
