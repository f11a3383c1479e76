#pragma once
// A loopback HTTPS server for one test, with a certificate authority made at
// test time: the CA signs a certificate for 127.0.0.1, the server presents
// it, and the client trusts only the CA's file. Routes are plain handlers.
//
//   TlsServer s;
//   s.get("/quorvex/version.json", [](auto&, auto& res) { res.set_content(..., "application/json"); });
//   s.url("/quorvex/version.json") -> "https://127.0.0.1:<port>/quorvex/version.json"; s.ca_file()
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "testsupport/temp_home.h"

namespace quorvex::testing {

class TlsServer {
 public:
  TlsServer() {
    const auto d = dir_.path().string();
    const std::string cmd =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=test-ca "
        ">/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 >/dev/null 2>&1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 "
        "-extfile ext.cnf >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("could not make the test certificates");
    server_ = std::make_unique<httplib::SSLServer>((dir_.path() / "srv.pem").c_str(),
                                                   (dir_.path() / "srv.key").c_str());
    if (!server_->is_valid()) throw std::runtime_error("TLS server not valid");
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no port");
  }
  ~TlsServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  void get(const std::string& pattern, httplib::Server::Handler h) { server_->Get(pattern, std::move(h)); }
  // Starts serving (after the routes are set). The socket already listens,
  // so a client that connects before the thread accepts simply waits.
  void start() {
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }

 private:
  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace quorvex::testing
