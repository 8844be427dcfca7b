// Infrastructure inputs whose values are small to write but large once
// references are followed, and a child-process runner that bounds and
// measures the memory a piece of code needs. Shared by the tests and the
// parser benchmark.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define TV_STRESS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TV_STRESS_ASAN 1
#endif
#endif
#ifdef TV_STRESS_ASAN
// From the sanitizer runtime (GCC ships no header for them).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace memory_stress {

// Terraform: locals grown by interpolation to a 50 MB text (a = 1,000 bytes,
// b = 100 times a, c = 100 times b, d = 5 times c), referenced `refs` times
// by one resource.
inline std::string terraform_grown_locals(size_t refs) {
  std::string s = "locals {\n  a = \"" + std::string(1000, 'x') + "\"\n  b = \"";
  for (int i = 0; i < 100; ++i) s += "${local.a}";
  s += "\"\n  c = \"";
  for (int i = 0; i < 100; ++i) s += "${local.b}";
  s += "\"\n  d = \"${local.c}${local.c}${local.c}${local.c}${local.c}\"\n}\n\n";
  s += "resource \"aws_instance\" \"big\" {\n  instance_type = \"t3.micro\"\n";
  for (size_t i = 0; i < refs; ++i) s += "  p" + std::to_string(i) + " = local.d\n";
  return s + "}\n";
}

// Items of the parameter default below: about 250 KB of JSON.
inline constexpr size_t kDefaultItems = 18000;

inline std::string item(size_t i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "item-%05zu", i);
  return buf;
}

// CloudFormation JSON: one parameter whose Default is a list of about 250 KB,
// one resource with `refs` properties {"Ref": "P"} and 100 tags whose values
// are the same reference.
inline std::string cloudformation_json(size_t refs) {
  std::string s = R"({"Parameters": {"P": {"Type": "CommaDelimitedList", "Default": [)";
  for (size_t i = 0; i < kDefaultItems; ++i) s += (i ? ", \"" : "\"") + item(i) + "\"";
  s += R"(]}}, "Resources": {"R": {"Type": "AWS::EC2::Instance", "Properties": {)";
  s += R"("InstanceType": "t3.micro")";
  for (size_t i = 0; i < refs; ++i) s += ", \"P" + std::to_string(i) + R"(": {"Ref": "P"})";
  s += R"(, "Tags": [)";
  for (int i = 0; i < 100; ++i) {
    s += (i ? ", " : "") + std::string(R"({"Key": "talmox_t)") + std::to_string(i) +
         R"(", "Value": {"Ref": "P"}})";
  }
  return s + "]}}}}\n";
}

// The same template in YAML, with !Ref.
inline std::string cloudformation_yaml(size_t refs) {
  std::string s = "Parameters:\n  P:\n    Type: CommaDelimitedList\n    Default:\n";
  for (size_t i = 0; i < kDefaultItems; ++i) s += "      - " + item(i) + "\n";
  s += "Resources:\n  R:\n    Type: AWS::EC2::Instance\n    Properties:\n      InstanceType: t3.micro\n";
  for (size_t i = 0; i < refs; ++i) s += "      P" + std::to_string(i) + ": !Ref P\n";
  s += "      Tags:\n";
  for (int i = 0; i < 100; ++i) {
    s += "        - Key: talmox_t" + std::to_string(i) + "\n          Value: !Ref P\n";
  }
  return s;
}

struct ChildRun {
  bool ok = false;           // the body returned and the child exited 0
  int status = 0;            // wait status
  std::string result;        // what the body returned
  size_t peak_bytes = 0;     // see run_limited
  double seconds = 0;
};

#ifdef TV_STRESS_ASAN
// Live heap bytes allocated in the child since the hooks were installed.
inline std::atomic<int64_t> g_live{0};
inline std::atomic<int64_t> g_peak{0};
inline int64_t g_limit = 0;

inline void on_malloc(const volatile void*, size_t size) {
  const int64_t live = g_live.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  if (live > g_peak.load()) g_peak.store(live);
  if (live > g_limit) {
    static const char msg[] = "memory limit of the child exceeded\n";
    (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
    ::_exit(3);
  }
}
inline void on_free(const volatile void* p) {
  g_live.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)));
}
#endif

// Runs `body` in a forked child held to `limit` bytes: an address-space
// limit, or under AddressSanitizer (whose shadow memory alone passes any such
// limit) a count of live heap bytes that ends the child once passed. The peak
// is the child's peak resident size, or under AddressSanitizer the peak of
// that count.
inline ChildRun run_limited(const std::function<std::string()>& body, size_t limit) {
  ChildRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    ::close(fds[0]);
#ifdef TV_STRESS_ASAN
    g_limit = static_cast<int64_t>(limit);
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
#else
    const rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_AS, &rl);
#endif
    std::string r;
    try {
      r = body();
    } catch (...) {  // never back into the caller's frames (a test runner)
      ::_exit(2);
    }
    uint64_t peak = 0;
#ifdef TV_STRESS_ASAN
    peak = static_cast<uint64_t>(g_peak.load());
#endif
    (void)!::write(fds[1], &peak, sizeof peak);
    (void)!::write(fds[1], r.data(), r.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  uint64_t peak = 0;
  bool have_peak = ::read(fds[0], &peak, sizeof peak) == static_cast<ssize_t>(sizeof peak);
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) run.result.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  rusage usage{};
  ::wait4(pid, &run.status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
#ifdef TV_STRESS_ASAN
  run.peak_bytes = static_cast<size_t>(peak);
#else
  run.peak_bytes = static_cast<size_t>(usage.ru_maxrss) * 1024;
#endif
  run.ok = have_peak && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
  return run;
}

}  // namespace memory_stress
