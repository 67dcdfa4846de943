// The configuration parser: sections, assignments, quoting, escapes, variables,
// continuation lines and the errors with their line numbers.

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Loaded {
  CONF *conf;
  int ok;
  long error_line;
};

Loaded Load(const std::string &text) {
  Loaded l{NCONF_new(nullptr), 0, -1};
  BIO *bio = BIO_new_mem_buf(text.data(), static_cast<ossl_ssize_t>(text.size()));
  l.ok = NCONF_load_bio(l.conf, bio, &l.error_line);
  BIO_free(bio);
  return l;
}

std::string Get(const CONF *conf, const char *section, const char *name) {
  const char *v = NCONF_get_string(conf, section, name);
  return v == nullptr ? "<null>" : v;
}

std::vector<std::string> SectionNames(const CONF *conf, const char *section) {
  std::vector<std::string> out;
  const STACK_OF(CONF_VALUE) *sk = NCONF_get_section(conf, section);
  for (size_t i = 0; i < sk_CONF_VALUE_num(sk); i++) {
    const CONF_VALUE *v = sk_CONF_VALUE_value(sk, i);
    out.push_back(std::string(v->name) + "=" + v->value);
  }
  return out;
}

TEST(ConfTest, SectionsAssignmentsAndLookups) {
  Loaded l = Load(
      "# comment\n"
      "x = outer\n"
      "a = 1\r\n"
      "[ my section ]\n"
      "a = 1\n"
      "b = 'it''s'  # trailing comment\n"
      "a = 2\n"
      "c = ${x}/\\t\\q\n"
      "d = $(default::a)$b\n"
      "other::e = in other \n"
      "[other]\n"
      "f = ${e}\n");
  ASSERT_TRUE(l.ok);
  EXPECT_EQ((std::vector<std::string>{"x=outer", "a=1"}), SectionNames(l.conf, nullptr));
  EXPECT_EQ((std::vector<std::string>{"b=its", "a=2", "c=outer/\tq", "d=1its"}),
            SectionNames(l.conf, "my section"));
  EXPECT_EQ("in other", Get(l.conf, "other", "e"));
  EXPECT_EQ("in other", Get(l.conf, "other", "f"));
  EXPECT_EQ("outer", Get(l.conf, "my section", "x"));  // falls back to default
  EXPECT_EQ("<null>", Get(l.conf, "my section", "zz"));
  EXPECT_EQ(nullptr, NCONF_get_section(l.conf, "none"));
  NCONF_free(l.conf);

  l = Load("");
  ASSERT_TRUE(l.ok);
  EXPECT_TRUE(SectionNames(l.conf, "default").empty());
  NCONF_free(l.conf);
}

TEST(ConfTest, ContinuationsAndLongLines) {
  Loaded l = Load("a = one \\\n  two\nb = x\\\\\nc = \"q\\\"uote\"\n");
  ASSERT_TRUE(l.ok);
  EXPECT_EQ("one   two", Get(l.conf, nullptr, "a"));
  EXPECT_EQ("x\\", Get(l.conf, nullptr, "b"));
  EXPECT_EQ("q\"uote", Get(l.conf, nullptr, "c"));
  NCONF_free(l.conf);

  std::string long_value(2000, 'v');
  l = Load("long = " + long_value + "\nbad line\n");
  EXPECT_FALSE(l.ok);
  EXPECT_EQ(2, l.error_line);  // the long line counted once
  EXPECT_EQ(long_value, Get(l.conf, nullptr, "long"));
  NCONF_free(l.conf);
  ERR_clear_error();
}

TEST(ConfTest, ErrorsCarryTheirLine) {
  struct Case {
    const char *text;
    uint32_t error;
    long line;
  } cases[] = {
      {"a = 1\nb = \"open\n", 0x0D00006C, 2},
      {"[ sec\n", 0x0D000065, 1},
      {"[ se$c ]\n", 0x0D000065, 1},
      {"\n\nname value\n", 0x0D000066, 3},
      {"a = ${b\n", 0x0D000067, 1},
      {"a = $none\n", 0x0D000069, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    ERR_clear_error();
    Loaded l = Load(c.text);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(c.line, l.error_line);
    const char *data;
    int flags;
    EXPECT_EQ(c.error, ERR_get_error_line_data(nullptr, nullptr, &data, &flags));
    EXPECT_EQ("line " + std::to_string(c.line), std::string(data));
    NCONF_free(l.conf);
  }

  // Doubling a value repeatedly passes the expansion limit.
  std::string text = "v0 = " + std::string(1000, 'x') + "\n";
  for (int i = 1; i < 8; i++) {
    text += "v" + std::to_string(i) + " = $v" + std::to_string(i - 1) + "$v" +
            std::to_string(i - 1) + "\n";
  }
  ERR_clear_error();
  Loaded l = Load(text);
  EXPECT_FALSE(l.ok);
  EXPECT_EQ(0x0D00006Au, ERR_get_error());
  NCONF_free(l.conf);

  ERR_clear_error();
  CONF *conf = NCONF_new(nullptr);
  EXPECT_EQ(0, NCONF_load(conf, "/nonexistent/kryptal.cnf", nullptr));
  uint32_t last = 0, e;
  while ((e = ERR_get_error()) != 0) last = e;
  EXPECT_EQ(0x0D000002u, last);
  NCONF_free(conf);
  int dummy;
  EXPECT_EQ(nullptr, NCONF_new(&dummy));
}

TEST(ConfTest, ParseListAndStubs) {
  std::vector<std::string> seen;
  auto cb = [](const char *elem, size_t len, void *arg) {
    static_cast<std::vector<std::string> *>(arg)->push_back(elem == nullptr ? "<null>"
                                                                            : std::string(elem, len));
    return 1;
  };
  EXPECT_EQ(1, CONF_parse_list("a, ,b", ',', 1, cb, &seen));
  EXPECT_EQ((std::vector<std::string>{"a", "<null>", "b"}), seen);
  seen.clear();
  EXPECT_EQ(1, CONF_parse_list(" x  :y :", ':', 0, cb, &seen));
  EXPECT_EQ((std::vector<std::string>{" x  ", "y ", "<null>"}), seen);
  EXPECT_EQ(0, CONF_parse_list(nullptr, ',', 1, cb, &seen));
  EXPECT_EQ(0x0D000064u, ERR_get_error());
  EXPECT_EQ(-3, CONF_parse_list("a,b", ',', 1, [](const char *, size_t, void *) { return -3; },
                                nullptr));
  char *text = CONF_get1_default_config_file();
  EXPECT_STREQ("No support for Config files in KRYPTAL.", text);
  OPENSSL_free(text);
  EXPECT_EQ(1, CONF_modules_load_file(nullptr, nullptr, 0));
}

}  // namespace
