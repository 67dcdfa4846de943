// The page loop of the catalog result sets: empty pages are skipped up to the
// cap, and an ended listing is never asked again.

#include "metadata_fetcher/result_sets/paged_fetch.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "../query/log_capture.h"

namespace ombrel::testing {
namespace {

using Page = PagedResult<std::string>;

// A page source over scripted pages, counting calls and recording the
// arguments it was given.
struct Source {
  std::deque<Page> pages;
  // Served once the scripted pages run out: no items but a token, so a loop that reads it sees
  // empty pages without end unless it stops by itself.
  Page fallback{{}, "more"};
  int calls = 0;
  std::vector<std::string> seen;
  Page operator()(const std::string& catalog, const std::string& token) {
    ++calls;
    // The first request has no token yet, so it is recorded as "cat|", and the one that follows up
    // t1 as "cat|t1".
    seen.push_back(catalog + "|" + token);
    if (pages.empty()) return fallback;
    Page p = pages.front();
    pages.pop_front();
    return p;
  }
};

TEST(PagedFetch, SkipsEmptyPagesUntilItems) {
  Source source;
  source.pages = {Page{{}, "t1"}, Page{{"a", "b", "c"}, "t2"}};
  paged_fetch::PagedState<std::string> state;
  // The lambda refers to this source, so calls and seen are counted here and can be read after the
  // fetch.
  auto call = [&source](const std::string& c, const std::string& t) { return source(c, t); };
  EXPECT_TRUE(paged_fetch::FetchPagesUntilNonEmpty(state, call, std::string("cat")));
  // The empty page with t1 leads to a second request. That one brings items, so the loop returns
  // without following t2, and the listing stays open.
  EXPECT_EQ(source.calls, 2);
  EXPECT_EQ(state.items, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(source.seen, (std::vector<std::string>{"cat|", "cat|t1"}));
  EXPECT_FALSE(state.exhausted);
}

TEST(PagedFetch, LastPageEndsTheListing) {
  Source source;
  // An empty token marks the last page, also when that page has items.
  source.pages = {Page{{"a"}, ""}};
  paged_fetch::PagedState<std::string> state;
  auto call = [&source](const std::string& c, const std::string& t) { return source(c, t); };
  EXPECT_TRUE(paged_fetch::FetchPagesUntilNonEmpty(state, call, std::string("c")));
  EXPECT_TRUE(state.exhausted);
  // The exhausted flag answers this call. Another request would have reached the fallback page and
  // raised the call count above 1.
  EXPECT_FALSE(paged_fetch::FetchPagesUntilNonEmpty(state, call, std::string("c")));
  EXPECT_EQ(source.calls, 1);

  LogCapture log;
  Source empty;
  empty.pages = {Page{{}, ""}};
  paged_fetch::PagedState<std::string> state2;
  auto call2 = [&empty](const std::string& c, const std::string& t) { return empty(c, t); };
  EXPECT_FALSE(paged_fetch::FetchPagesUntilNonEmpty(state2, call2, std::string("c")));
  EXPECT_EQ(empty.calls, 1);
  EXPECT_EQ(log.Count("Metadata pagination"), 0u);
}

TEST(PagedFetch, GivesUpAfter2000EmptyPages) {
  LogCapture log;
  Source source;  // every page empty with a token
  paged_fetch::PagedState<std::string> state;
  auto call = [&source](const std::string& c, const std::string& t) { return source(c, t); };
  EXPECT_FALSE(paged_fetch::FetchPagesUntilNonEmpty(state, call, std::string("c")));
  EXPECT_EQ(source.calls, 2000);
  EXPECT_TRUE(state.exhausted);
  // One progress line comes per 100 empty pages, so 2000 pages give 20. The final line has
  // "stopped" where these have a colon, so this count misses it. It is not a WARN line either, and
  // brings the lines naming the function to 21.
  EXPECT_EQ(log.Count("Metadata pagination: "), 20u);
  EXPECT_EQ(log.Count(": WARN: "), 20u);
  EXPECT_EQ(log.Count("FetchPagesUntilNonEmpty"), 21u);
  EXPECT_EQ(log.Count("Metadata pagination stopped after 2000 consecutive empty pages; results may be incomplete"),
            1u);
  // Giving up also sets exhausted, so a later call does not run through another 2000 pages.
  EXPECT_FALSE(paged_fetch::FetchPagesUntilNonEmpty(state, call, std::string("c")));
  EXPECT_EQ(source.calls, 2000);
}

TEST(PagedFetch, CountStartsAgainOnEachCall) {
  LogCapture log;
  Source source;
  // Each call meets 150 empty pages and logs once, at 100. A count carried over would reach 300
  // and log at 100, 200 and 300.
  for (int i = 0; i < 150; ++i) source.pages.push_back(Page{{}, "t"});
  source.pages.push_back(Page{{"x"}, "t"});
  for (int i = 0; i < 150; ++i) source.pages.push_back(Page{{}, "t"});
  source.pages.push_back(Page{{"y"}, ""});
  paged_fetch::PagedState<std::string> state;
  auto call = [&source](const std::string& c, const std::string& t) { return source(c, t); };
  EXPECT_TRUE(paged_fetch::FetchPagesUntilNonEmpty(state, call, std::string("c")));
  EXPECT_TRUE(paged_fetch::FetchPagesUntilNonEmpty(state, call, std::string("c")));
  // The second call replaces the items of the first: "x" is gone.
  EXPECT_EQ(state.items, std::vector<std::string>{"y"});
  EXPECT_EQ(log.Count("Metadata pagination: "), 2u);  // one at 100 in each call
}

TEST(PagedFetch, SourceFailurePassesThroughAndEmptySourceIsRefused) {
  paged_fetch::PagedState<std::string> state;
  // With no catalog passed to the fetch, the source takes the token alone.
  std::function<Page(const std::string&)> failing = [](const std::string&) -> Page {
    throw std::runtime_error("service down");
  };
  EXPECT_THROW(paged_fetch::FetchPagesUntilNonEmpty(state, failing), std::runtime_error);
  // Calling an empty std::function throws std::bad_function_call, and the caller sees that very
  // type.
  std::function<Page(const std::string&)> none;
  EXPECT_THROW(paged_fetch::FetchPagesUntilNonEmpty(state, none), std::bad_function_call);
}

}  // namespace
}  // namespace ombrel::testing
