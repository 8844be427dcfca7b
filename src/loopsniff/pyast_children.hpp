// Children of a tree-sitter node, read in one cursor pass.
#pragma once

#include <tree_sitter/api.h>

namespace tv::loopsniff::pyast::ts_children {

// Visible children of `n` in order, extras included, as the cursor reports
// them (hidden nodes looked through, fields inherited through them), each
// handed to sink(node, field, symbol, named, extra).
template <class Sink>
void read_cursor(TSTreeCursor& cur, TSNode n, Sink&& sink) {
  ts_tree_cursor_reset(&cur, n);
  if (!ts_tree_cursor_goto_first_child(&cur)) return;
  do {
    TSNode c = ts_tree_cursor_current_node(&cur);
    sink(c, ts_tree_cursor_current_field_id(&cur), ts_node_symbol(c), ts_node_is_named(c), ts_node_is_extra(c));
  } while (ts_tree_cursor_goto_next_sibling(&cur));
}

}  // namespace tv::loopsniff::pyast::ts_children
