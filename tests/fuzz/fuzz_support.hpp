// Shared pieces of the fuzz targets: a private scratch directory for the
// readers that only take paths, and a check that aborts with a message so
// that libFuzzer keeps the input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace tv::fuzz {

// One directory per process, on tmpfs when there is one: every run rewrites
// the same few files, so the disk never sees them.
inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    std::string tmpl;
    if (::access("/dev/shm", W_OK) == 0) {
      tmpl = "/dev/shm/tv-fuzz-XXXXXX";
    } else {
      const char* t = std::getenv("TMPDIR");
      tmpl = std::string(t && *t ? t : "/tmp") + "/tv-fuzz-XXXXXX";
    }
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    // Left behind on a crash only; a normal exit removes the directory.
    static std::string keep = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(keep, ec);
    });
    return tmpl;
  }();
  return dir;
}

// Replaces `name` in the scratch directory with the bytes; returns its path.
inline std::string write_scratch(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = scratch_dir() + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return path;
}

// A broken property: abort so that libFuzzer reports the input as a crash.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "property failed: %.*s %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

}  // namespace tv::fuzz
