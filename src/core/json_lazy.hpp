// JSON read lazily: a document is checked whole, exactly as tv::json::parse
// checks it (the same documents accepted, the same error text for the others),
// but no tree is built. Values are found in the text when asked for: a member
// by name, the elements of a list one at a time, a scalar as a Value. Memory
// stays at the text plus the longest escaped string met, however the document
// is shaped; a member lookup or a walk over a list costs a scan of that value's
// text each time.
//
// The check needs no index of the text: a document of tiny values ([0,0,...])
// costs no more than one of long ones.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace tv::json::lazy {

class Document;

// A value of a Document, or a Value that stands in for one (a fallback of the
// reading code). Cheap to copy; valid while its Document (or Value) lives.
class Node {
 public:
  // Stands for v, which must outlive the Node.
  explicit Node(const Value& v) noexcept : value_(&v), kind_(v.kind()) {}

  Value::Kind kind() const noexcept { return kind_; }
  bool is_map() const noexcept { return kind_ == Value::Kind::Map; }
  bool is_list() const noexcept { return kind_ == Value::Kind::List; }
  bool is_str() const noexcept { return kind_ == Value::Kind::Str; }
  // Python's name of the type: "NoneType", "bool", "int", "float", "str", "list", "dict".
  const char* type_name() const noexcept;
  // Python's bool(): a map, list or text is true when not empty.
  bool truthy() const;

  // A map's member named key: the last one when the name repeats, as Python's
  // dict keeps it. Nothing when absent or when this is no map.
  std::optional<Node> get(std::string_view key) const;

  // The elements of a list in order (nothing for any other kind).
  class Elements;
  Elements elements() const;

  // The value as tv::json::parse gives it. A map or list is built whole: keep
  // to small ones.
  Value value() const;

 private:
  friend class Document;
  Node(const Document* doc, size_t at, Value::Kind kind) noexcept : doc_(doc), at_(at), kind_(kind) {}

  const Document* doc_ = nullptr;
  const Value* value_ = nullptr;  // a stand-in instead of a place in doc_
  size_t at_ = 0;                 // offset of the value's first byte in the text
  Value::Kind kind_ = Value::Kind::Null;
};

class Node::Elements {
 public:
  class iterator {
   public:
    Node operator*() const;
    iterator& operator++();
    bool operator==(const iterator& o) const noexcept { return at_ == o.at_; }

   private:
    friend class Node;
    friend class Elements;
    const Document* doc_ = nullptr;
    const Value* list_ = nullptr;
    size_t at_ = 0;  // offset of the current element (or its index in list_); npos at the end
  };
  iterator begin() const { return first_; }
  iterator end() const;

 private:
  friend class Node;
  iterator first_;
};

class Document {
 public:
  // Checks text as tv::json::parse would (a leading byte-order mark is an
  // error there too) and throws std::runtime_error with the text it gives.
  // The Document keeps a view of text, which must stay alive and unchanged,
  // and read `padding` bytes after its end, which must be at least
  // simdjson's padding (64 bytes; what a sync Body has).
  Document(std::string_view text, size_t padding);
  // The same with a padded copy of text, for short texts (tests).
  static std::unique_ptr<Document> copy_of(std::string_view text);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Node root() const noexcept;

 public:
  struct Unescaper;  // defined where it is used

 private:
  friend class Node;

  Value::Kind kind_at(size_t at) const;
  size_t skip_value(size_t at) const;     // offset after the value at `at`
  size_t skip_blanks(size_t at) const;
  size_t string_end(size_t at) const;      // offset of the closing quote of the string opening at `at`
  std::string_view text_of(size_t at) const;  // decoded text of the string at `at`
  Value scalar(size_t at) const;
  size_t first_element(size_t at) const;   // npos when empty
  size_t next_element(size_t after_value) const;

  std::string owned_;  // copy_of's padded text
  std::string_view text_;
  size_t root_ = 0;
  std::unique_ptr<Unescaper> unescaper_;
};

}  // namespace tv::json::lazy
