/*
 * Checks how a URI is split, printed, encoded and canonicalised, comparing exact strings and field
 * values. Two process-wide switches change path splitting and segment encoding, so tests that flip
 * them hold a guard that turns both off at scope exit. Malformed input is checked through the
 * parsed fields and through a captured log. Two sweeps go beyond the fixed cases: one compares
 * each byte's encoding with Python's, the other sends short mixes of delimiter characters through
 * parse, print and parse again.
 */
#include <nvx/core/http/URI.h>

#include "TestLogSystem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using Nvx::Http::Scheme;
using Nvx::Http::URI;

namespace {

// Restores the process-wide path switches after a test.
struct PathSwitches {
  // Both switches go to false, not back to an earlier value, so false has to be the state tests
  // start from. As a destructor it also runs when a failed ASSERT returns early.
  ~PathSwitches() {
    Nvx::Http::SetPreservePathSeparators(false);
    Nvx::Http::SetCompliantRfc3986Encoding(false);
  }
};

TEST(Uri, ParsesSchemeAuthorityPortPathAndQuery) {
  struct Case {
    const char* text;
    Scheme scheme;
    const char* authority;
    uint16_t port;
    const char* path;
    const char* query;
    const char* out;
  };
  const Case cases[] = {
      {"https://host", Scheme::HTTPS, "host", 443, "/", "", "https://host"},
      {"http://host:8080/a/b?x=1", Scheme::HTTP, "host", 8080, "/a/b", "?x=1", "http://host:8080/a/b?x=1"},
      {"https://[::1]:8443/p", Scheme::HTTPS, "[::1]", 8443, "/p", "", "https://[::1]:8443/p"},
      {"ftp://host/", Scheme::HTTPS, "host", 443, "/", "", "https://host"},
      {"host/x", Scheme::HTTP, "host", 80, "/x", "", "http://host/x"},
      {"https://host/a/", Scheme::HTTPS, "host", 443, "/a/", "", "https://host/a/"},
      {"HTTP://h:80/?q", Scheme::HTTP, "h", 80, "/", "?q", "http://h?q"},
      {"https://h:abc/p", Scheme::HTTPS, "h", 0, "/p", "", "https://h:0/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    URI uri(c.text);
    EXPECT_EQ(uri.GetScheme(), c.scheme);
    EXPECT_EQ(uri.GetAuthority(), c.authority);
    EXPECT_EQ(uri.GetPort(), c.port);
    EXPECT_EQ(uri.GetPath(), c.path);
    EXPECT_EQ(uri.GetQueryString(), c.query);
    EXPECT_EQ(uri.GetURIString(), c.out);
  }
  EXPECT_EQ(URI("http://host:8080/a/b?x=1").GetURIString(false), "http://host:8080/a/b");
  // The host comes without the brackets that the authority keeps around an IPv6 address.
  EXPECT_EQ(URI("https://[::1]:8443/p").GetHost(), "::1");
}

TEST(Uri, MalformedAuthorityAndOversizedPortAreLoggedNotWrapped) {
  NvxTest::ScopedCapture log;
  URI bracket("https://[::1/p");
  EXPECT_EQ(bracket.GetAuthority(), "[::1/p");
  EXPECT_EQ(bracket.GetPort(), 0);
  EXPECT_EQ(bracket.GetPath(), "/p");
  // One parse reports the unclosed bracket twice, so the exact count is pinned as well as the
  // text.
  int malformed = 0;
  for (const auto& line : log->Lines()) malformed += line.find("Malformed uri: https://[::1/p") != std::string::npos;
  EXPECT_EQ(malformed, 2);

  // 65616 would wrap onto port 80; it is refused instead.
  URI big("http://host:65616/p");
  EXPECT_EQ(big.GetPort(), 0);
  EXPECT_TRUE(log->Contains("Malformed uri: http://host:65616/p"));
  // The largest value a uint16_t port can hold is still accepted.
  EXPECT_EQ(URI("http://host:65535/").GetPort(), 65535);
}

TEST(Uri, AssignmentParsesIntoTheExistingValue) {
  URI uri("http://host:8080/p?q=1");
  uri = "https://other";
  // The new text names no port and no query, so the old 8080 and "?q=1" stay, even though the
  // scheme changed. Only the path falls back to "/".
  EXPECT_EQ(uri.GetPort(), 8080);
  EXPECT_EQ(uri.GetPath(), "/");
  EXPECT_EQ(uri.GetQueryString(), "?q=1");
  // Equality leaves the port out: the same host and path on ports 1 and 2 compare equal.
  EXPECT_TRUE(URI("https://a:1/p") == URI("https://a:2/p"));
  EXPECT_TRUE(URI("https://a/p") != "https://a/q");
}

TEST(Uri, PathSegmentsAndSeparators) {
  PathSwitches restore;
  URI uri("https://host");
  uri.AddPathSegment("/x/y/");
  // The outer slashes are trimmed and the inner one stays inside a single segment, so the encoded
  // form escapes it as %2F while the plain path shows it as it is.
  EXPECT_EQ(uri.GetURLEncodedPathRFC3986(), "/x%2Fy");
  EXPECT_EQ(uri.GetPath(), "/x/y");

  EXPECT_EQ(URI("https://host//a").GetPath(), "/a");
  Nvx::Http::SetPreservePathSeparators(true);
  EXPECT_EQ(URI("https://host//a").GetPath(), "//a");
  URI kept("https://host/a/");
  kept.SetPath("/b");
  EXPECT_EQ(kept.GetPath(), "//b");
  URI pieces;
  pieces.SetPath("/a//b/");
  // The gap between the doubled slashes counts as an empty segment, but the leading and trailing
  // slashes add none.
  EXPECT_EQ(pieces.GetPathSegments(), (std::vector<std::string>{"a", "", "b"}));
}

TEST(Uri, SegmentAndPathEncodings) {
  PathSwitches restore;
  EXPECT_EQ(Nvx::Http::urlEncodeSegment("a b+c"), "a%20b%2Bc");
  EXPECT_EQ(Nvx::Http::urlEncodeSegment("a b+c", true), "a%20b%2Bc");
  EXPECT_EQ(Nvx::Http::urlEncodeSegment("a:b@c"), "a:b@c");
  EXPECT_EQ(Nvx::Http::urlEncodeSegment("a:b@c", true), "a%3Ab%40c");
  // Input is taken as raw text, so a percent sign is itself escaped and "%20" is not recognised as
  // already encoded.
  EXPECT_EQ(Nvx::Http::urlEncodeSegment("%20"), "%2520");
  Nvx::Http::SetCompliantRfc3986Encoding(true);
  EXPECT_EQ(Nvx::Http::urlEncodeSegment("a:b@c"), "a%3Ab%40c");
  // The path results below leave ':' unescaped, which is the lenient form.
  Nvx::Http::SetCompliantRfc3986Encoding(false);
  EXPECT_EQ(URI::URLEncodePath("a/b c/"), "a/b%20c/");
  EXPECT_EQ(URI::URLEncodePath(""), "");
  // This form puts a slash in front, which URLEncodePath above does not; both keep the trailing
  // one.
  EXPECT_EQ(URI::URLEncodePathRFC3986("a/b:c/"), "/a/b:c/");
}

// Every byte value against python3's urllib.parse.quote, strict and lenient.
TEST(Uri, SegmentEncodingMatchesPythonQuoteForEveryByte) {
  // Line breaks are needed because Python cannot put a for loop after an import on one line. The
  // shell's double quotes consume the backslash before the dollar sign, so Python sees $&,:=@ as
  // the characters that lenient encoding leaves alone.
  const char* command =
      "python3 -c \"import urllib.parse as u\n"
      "for b in range(256):\n"
      " print(u.quote(bytes([b]), safe=''), u.quote(bytes([b]), safe='\\$&,:=@'))\"";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command, "r"), pclose);
  ASSERT_TRUE(pipe) << "python3 is needed as the encoding oracle";
  // An encoded byte has at most three characters, such as %FF, so 15 plus the terminator is ample.
  // A blank is printed as %20, so whitespace can separate the two columns.
  char strict[16];
  char lenient[16];
  int b = 0;
  for (; b < 256 && std::fscanf(pipe.get(), "%15s %15s", strict, lenient) == 2; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Nvx::Http::urlEncodeSegment(one, true), strict) << "byte " << b;
    EXPECT_EQ(Nvx::Http::urlEncodeSegment(one, false), lenient) << "byte " << b;
  }
  // popen succeeds as soon as a shell starts, so a missing python3 shows up here as a count of 0.
  EXPECT_EQ(b, 256) << "python3 gave too few lines";
}

TEST(Uri, QueryStrings) {
  URI uri("https://h/p?b=2&a=1&acl&a=0");
  uri.CanonicalizeQueryString();
  // Pairs are ordered by name and then by value, and a bare name among them gains an equals sign.
  // A query that is only a bare name stays as it is, as the next case shows.
  EXPECT_EQ(uri.GetQueryString(), "?a=0&a=1&acl=&b=2");
  URI acl("https://h/p?acl");
  acl.CanonicalizeQueryString();
  EXPECT_EQ(acl.GetQueryString(), "?acl");

  URI add("https://h");
  add.AddQueryStringParameter("a b", "c&d");
  EXPECT_EQ(add.GetQueryString(), "?a%20b=c%26d");
  add.AddQueryStringParameter("e", "f");
  EXPECT_EQ(add.GetQueryString(), "?a%20b=c%26d&e=f");
  EXPECT_EQ(add.GetFormParameters(), "a%20b=c%26d&e=f");
  const auto decoded = add.GetQueryStringParameters();
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded.find("a b")->second, "c&d");

  URI set("https://h");
  set.SetQueryString("x=1");
  EXPECT_EQ(set.GetQueryString(), "?x=1");
  set.SetQueryString("");
  EXPECT_EQ(set.GetQueryString(), "");
  URI empties("https://h/?&&");
  // Two ampersands separate three empty pieces, and each is kept as an entry under the empty key.
  EXPECT_EQ(empties.GetQueryStringParameters().count(""), 3u);
}

}  // namespace

namespace {

// Every short text over the characters that steer the parser parses without a fault, and its
// output keeps the scheme. (Paths are stored decoded-as-given, so output is not idempotent.)
TEST(Uri, ShortTextsOverTheParsersSpecialCharactersParseSafely) {
  NvxTest::ScopedCapture quiet(Nvx::Utils::Logging::LogLevel::Off);
  const std::string alphabet = ":/?[]&=%a1";
  std::vector<std::string> texts = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> next;
    for (const auto& t : texts) {
      // The list holds all lengths built so far, so only texts one shorter are extended. New ones
      // are gathered separately, because appending to the list while iterating it would invalidate
      // the loop.
      if (static_cast<int>(t.size()) != length - 1) continue;
      for (char c : alphabet) next.push_back(t + c);
    }
    texts.insert(texts.end(), next.begin(), next.end());
  }
  std::size_t checked = 0;
  for (const auto& tail : texts) {
    for (const char* head : {"", "https://", "http://h"}) {
      const std::string text = head + tail;
      URI uri(text);
      URI again(uri.GetURIString());
      EXPECT_EQ(again.GetScheme(), uri.GetScheme()) << text;
      (void)uri.GetQueryStringParameters();
      uri.CanonicalizeQueryString();
      (void)uri.GetHost();
      (void)uri.GetURLEncodedPath();
      ++checked;
    }
  }
  // Ten characters at lengths 0 to 4 give 1 + 10 + 100 + 1000 + 10000 = 11111 tails, and three
  // heads make 33333 texts. The bound catches a generator that stops extending.
  EXPECT_GT(checked, 30000u);
}

}  // namespace
