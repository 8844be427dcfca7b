// A local HTTPS server for the sync tests: certificates made with the openssl
// command at test time, tests/sync/https_server.py serving scripted replies.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/value.hpp"

namespace sync_test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  // Reads the whole file as bytes; if the file cannot be opened, the result is an empty string.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
  // Creates any missing parent directories first; an existing file is replaced, not appended to.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// One certificate authority and the server certificates it signs, made by
// tests/sync/make_certs.sh when the tests are built.
class Certificates {
 public:
  // Built once on first use and shared by every test in the process; the constructor throws if the
  // generated certificates are absent.
  static const Certificates& get() {
    static const Certificates certs;
    return certs;
  }
  fs::path dir;
  fs::path ca() const { return dir / "ca.pem"; }
  // For 127.0.0.1 and localhost, signed by ca().
  fs::path good_cert() const { return dir / "good.pem"; }
  fs::path good_key() const { return dir / "good.key"; }
  // Signed by ca(), but for another host name.
  fs::path other_host_cert() const { return dir / "other.pem"; }
  fs::path other_host_key() const { return dir / "other.key"; }
  // Self-signed: no trusted authority.
  fs::path untrusted_cert() const { return dir / "untrusted.pem"; }
  fs::path untrusted_key() const { return dir / "untrusted.key"; }

 private:
  Certificates() : dir(fs::path(TV_BINARY_DIR) / "tests" / "sync_certs") {
    // Only the untrusted certificate is probed, as a check for the whole set.
    if (!fs::exists(untrusted_cert())) throw std::runtime_error("test certificates missing in " + dir.string());
  }
};

// The server runs until destroyed. Routes can be replaced at any time.
class HttpsServer {
 public:
  HttpsServer() : HttpsServer(Certificates::get().good_cert(), Certificates::get().good_key()) {}
  HttpsServer(const fs::path& cert, const fs::path& key) {
    char tmpl[] = "/tmp/tv_sync_server_XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    // The routes file and an empty request log exist before the child starts, so the script can
    // open them at once.
    write_text(routes_path(), "{}");
    write_text(log_path(), "");
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // In the child, standard output becomes the pipe's write end, which is how the script
      // reports its port.
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const std::string script = std::string(TV_SOURCE_DIR) + "/tests/sync/https_server.py";
      execlp("python3", "python3", script.c_str(), "--cert", cert.c_str(), "--key", key.c_str(), "--routes",
             routes_path().c_str(), "--log", log_path().c_str(), static_cast<char*>(nullptr));
      // Reached only if exec fails; _exit skips the destructors and atexit handlers copied from
      // the parent.
      _exit(127);
    }
    // With the parent's write end closed, read returns end of file if the child dies, instead of
    // blocking.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    // The first line the script prints is its port; if the child exits first the line is empty and
    // atoi gives 0, which the check below rejects.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("the test HTTPS server did not start");
  }
  ~HttpsServer() {
    if (pid_ > 0) {
      // SIGTERM and then waitpid, so the child is reaped; the removal uses an error code so the
      // destructor never throws.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A copy would kill the same process and remove the same directory a second time.
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  fs::path dir() const { return dir_; }

  // routes: {"<target>": reply, ...} as https_server.py describes.
  void set_routes(const tv::Value& routes) const {
    // Writing a temporary file and renaming it over routes.json means the server reads either the
    // old routes or the new ones, never a half-written file.
    const fs::path tmp = dir_ / "routes.tmp";
    write_text(tmp, tv::json::dumps(routes));
    fs::rename(tmp, routes_path());
  }

  struct Request {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  std::vector<Request> requests() const {
    std::vector<Request> out;
    // One JSON object per log line; lines that do not parse are skipped. Each header is a
    // two-element list of name and value.
    std::istringstream lines(read_text(log_path()));
    for (std::string line; std::getline(lines, line);) {
      const tv::json::Result r = tv::json::parse(line);
      if (!r.ok) continue;
      Request req;
      req.target = r.value.get("target")->as_str();
      for (const tv::Value& h : r.value.get("headers")->as_list())
        req.headers.emplace_back(h.as_list()[0].as_str(), h.as_list()[1].as_str());
      out.push_back(std::move(req));
    }
    return out;
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const Request& r : requests()) out.push_back(r.target);
    return out;
  }

 private:
  fs::path routes_path() const { return dir_ / "routes.json"; }
  fs::path log_path() const { return dir_ / "requests.log"; }
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A reply with a text body.
inline tv::Value reply(std::string body, int status = 200, std::string reason = "OK") {
  tv::Map m;
  // The status is stored as a 64-bit integer Value.
  m.set("status", tv::Value(int64_t{status}));
  m.set("reason", tv::Value(std::move(reason)));
  m.set("body", tv::Value(std::move(body)));
  return tv::Value(std::move(m));
}

// An address nothing listens on.
inline std::string refused_base() { return "https://127.0.0.1:1"; }

}  // namespace sync_test
