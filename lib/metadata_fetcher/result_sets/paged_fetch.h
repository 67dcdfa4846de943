#pragma once
// One catalog listing held a page at a time, and the loop that advances it
// past empty pages. A service may hand out empty pages that still carry a
// token; the loop gives up after MAX_CONSECUTIVE_EMPTY_PAGES of them in a row,
// as if the listing had ended.

#include <functional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "logger.h"
#include "metadata_fetcher/catalog_service.h"

namespace paged_fetch {

inline constexpr int MAX_CONSECUTIVE_EMPTY_PAGES = 2000;

template <typename T>
struct PagedState {
  std::vector<T> items;
  std::string next_token;
  bool exhausted = false;

  void AssignPage(PagedResult<T>&& page) {
    items = std::move(page.items);
    next_token = std::move(page.next_token);
    exhausted = next_token.empty();
  }
};

// Calls `source` with the fixed arguments followed by the state's token until
// a page holds items (true) or the listing ends (false). An exception of the
// source passes through; the state keeps the last page taken over.
template <typename T, typename Source, typename... Args>
bool FetchPagesUntilNonEmpty(PagedState<T>& state, const Source& source, const Args&... args) {
  int empty_pages = 0;
  if (state.exhausted) return false;
  for (;;) {
    if constexpr (std::is_constructible_v<bool, const Source&>) {
      if (!static_cast<bool>(source)) throw std::bad_function_call();
    }
    state.AssignPage(source(args..., state.next_token));
    if (!state.items.empty()) return true;
    ++empty_pages;
    if (empty_pages % 100 == 0) {
      OMBREL_LOG(::LogLevel::WARN, "Metadata pagination:", empty_pages, "consecutive empty pages");
    }
    if (state.exhausted) return false;
    if (empty_pages >= MAX_CONSECUTIVE_EMPTY_PAGES) {
      state.exhausted = true;
      OMBREL_LOG(::LogLevel::ERROR, "Metadata pagination stopped after", MAX_CONSECUTIVE_EMPTY_PAGES,
                 "consecutive empty pages; results may be incomplete");
      return false;
    }
  }
}

}  // namespace paged_fetch
