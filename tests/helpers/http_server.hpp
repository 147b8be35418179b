#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: fixed answers by path, optionally without Content-Length and
// sent in timed pieces, each connection closed after its answer.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelko::testing {

struct HttpAnswer {
  int status = 200;
  std::string body;
  bool content_length = true;
  // When non-empty, the body is sent in pieces of these sizes with a pause between them.
  std::vector<std::size_t> pieces;
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void answer(const std::string& path, HttpAnswer answer);
  std::string url(const std::string& path) const;
  int port() const { return port_; }
  // How many requests reached the path.
  int hits(const std::string& path);

 private:
  void serve(int conn);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex m_;
  std::map<std::string, HttpAnswer> answers_;
  std::map<std::string, int> hits_;
  std::thread thread_;
};

}  // namespace pelko::testing
