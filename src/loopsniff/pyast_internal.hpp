// Shared between the parts of the Python tree builder; not a public header.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "loopsniff/pyast.hpp"

namespace tv::loopsniff::pyast {

// Bump allocator: every node, slot array and text of one tree. Everything in it
// is trivially destructible, so the tree is freed chunk by chunk, never by
// walking it.
struct Tree::Arena {
  std::vector<std::unique_ptr<std::byte[]>> chunks;  // kChunk bytes each
  std::vector<std::unique_ptr<std::byte[]>> big;     // one oversized request each
  std::byte* cur = nullptr;
  size_t left = 0;

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();  // hands standard-size chunks back to the thread's spare list

  void* alloc(size_t n, size_t align) {
    size_t pad = (align - reinterpret_cast<uintptr_t>(cur) % align) % align;
    if (cur == nullptr || pad + n > left) {
      size_t size = n + align > kChunk ? n + align : kChunk;
      auto& list = size == kChunk ? chunks : big;
      list.push_back(size == kChunk ? take_chunk() : std::make_unique_for_overwrite<std::byte[]>(size));
      cur = list.back().get();
      left = size;
      pad = (align - reinterpret_cast<uintptr_t>(cur) % align) % align;
    }
    std::byte* p = cur + pad;
    cur = p + n;
    left -= pad + n;
    return p;
  }
  template <class T>
  T* array(size_t n) {
    if (n == 0) return nullptr;
    T* p = static_cast<T*>(alloc(sizeof(T) * n, alignof(T)));
    for (size_t i = 0; i < n; ++i) new (p + i) T();
    return p;
  }
  std::string_view copy(std::string_view s) {
    if (s.empty()) return std::string_view("", 0);
    char* p = static_cast<char*>(alloc(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

  static constexpr size_t kChunk = 64 * 1024;
  // A spare chunk of kChunk bytes, or a new one.
  static std::unique_ptr<std::byte[]> take_chunk();
};

}  // namespace tv::loopsniff::pyast
