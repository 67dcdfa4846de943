/* The region-pattern regex subset and the paths through array and object values. */

#include "test_support.h"

#include <nvx/common/json.h>
#include <nvx/sdkutils/private/endpoints_regex.h>
#include <nvx/sdkutils/private/endpoints_types_impl.h>

#include <random>

using namespace sdk_test;

namespace {

using RegexTest = SdkutilsTest;

// Returns 0 for a match, the error code for a failed match and -2 for a refused pattern, so a test
// can tell a bad pattern from text that does not fit.
int Match(const char *pattern, const std::string &text) {
    nvx_endpoints_regex *regex = nvx_endpoints_regex_new(nvx_default_allocator(), Cur(pattern));
    if (regex == nullptr) {
        return -2;
    }
    // Compiling may have left an error, so it is cleared to make sure the code read below comes
    // from the match.
    nvx_reset_error();
    int rc = nvx_endpoints_regex_match(regex, Cur(text));
    // The code is read before the regex is destroyed, so clean-up cannot alter it.
    int error = nvx_last_error();
    nvx_endpoints_regex_destroy(regex);
    return rc == 0 ? 0 : error;
}

TEST_F(RegexTest, PatternsOutsideTheSubsetAreRefused) {
    // An error of 0 marks a pattern that must compile; otherwise both the code and the logged
    // message are checked, since many cases share a code.
    struct Case {
        std::string pattern;
        int error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"^" + std::string(58, 'a') + "b$", NVX_ERROR_INVALID_ARGUMENT,
         "Invalid regex pattern size. Must be between 1 and 60"},
        {"", NVX_ERROR_INVALID_ARGUMENT, "Invalid regex pattern size. Must be between 1 and 60"},
        {"us\\-\\d+$", NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX, "Supported patterns must match the whole text."},
        {"^us", NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX, "Supported patterns must match the whole text."},
        {"^$", 0, ""},
        {"^(ab|ab)$", NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX,
         "Unsupported regex pattern. One alternation element cannot be a prefix of another element."},
        {"^(a|ab)$", NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX, "cannot be a prefix"},
        {"^(ab|)$", NVX_ERROR_INVALID_ARGUMENT, "Alternation element cannot be empty"},
        {"^()$", NVX_ERROR_INVALID_ARGUMENT, "Empty group."},
        {"^(a$", NVX_ERROR_INVALID_ARGUMENT, "Missing closing parenthesis."},
        {"^a($", NVX_ERROR_INVALID_ARGUMENT, "Invalid group syntax."},
        {"^(a-b)$", NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX, "Only alternation groups are supported."},
        {"^(a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q|r|s|t|u)$", NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX,
         "Too many elements in alternation"},
        {"^+a$", NVX_ERROR_INVALID_ARGUMENT, "Regex cannot start with star or plus."},
        {"^a+*$", NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX, "Star or plus must be followed by - delimiter."},
        {"^a+b$", NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX, "Star or plus must be followed by - delimiter."},
        {"^(ab|cd)+$", NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX, "Star or plus cannot follow a group."},
        {"^(ab|cd)*\\-a$", NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX, "Star or plus cannot follow a group."},
        {"^a-b$", NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX, "Unknown character -"},
        {"^a\\$", NVX_ERROR_INVALID_ARGUMENT, "Pattern ends with escape character."},
        {"^ab\\", NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX, "Supported patterns must match the whole text."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        // Cleared for each case, so a message logged by an earlier pattern cannot satisfy this
        // one.
        log_->Clear();
        nvx_reset_error();
        nvx_endpoints_regex *regex = nvx_endpoints_regex_new(alloc(), Cur(c.pattern));
        if (c.error == 0) {
            EXPECT_NE(regex, nullptr);
        } else {
            EXPECT_EQ(regex, nullptr);
            EXPECT_EQ(nvx_last_error(), c.error);
            EXPECT_TRUE(log_->Contains(c.message)) << log_->All();
        }
        // This also runs for refused patterns, where regex is null.
        nvx_endpoints_regex_destroy(regex);
    }
    // Builds the longest pattern allowed: one caret, 14 groups of four characters (a, star,
    // backslash, dash) and the three of ab$, which makes 60.
    std::string sixty = "^";
    for (int i = 0; i < 14; ++i) {
        sixty += "a*\\-";
    }
    sixty += "ab$";
    ASSERT_EQ(sixty.size(), 60u);
    // Each starred a matches nothing here, so the text is just the 14 dashes and ab.
    EXPECT_EQ(Match(sixty.c_str(), std::string(14, '-') + "ab"), 0);
    // The first two repeats take one and two letters and the other twelve take none. "a-aa-" has
    // two dashes, so twelve more make up the 14.
    EXPECT_EQ(Match(sixty.c_str(), "a-aa-" + std::string(12, '-') + "ab"), 0);
}

TEST_F(RegexTest, MatchingConsumesTheWholeText) {
    // The parts are us from the group, a dash, east for \w+, a dash, and 1 for \d+.
    EXPECT_EQ(Match("^(us|eu)\\-\\w+\\-\\d+$", "us-east-1"), 0);
    EXPECT_EQ(Match("^(us|eu)\\-\\w+\\-\\d+$", "eu-west-123"), 0);
    // \d+ stops after the 1, and the x left over makes the match fail: there is no partial match.
    EXPECT_EQ(Match("^(us|eu)\\-\\w+\\-\\d+$", "us-east-1x"), NVX_ERROR_SDKUTILS_ENDPOINTS_REGEX_NO_MATCH);
    EXPECT_EQ(Match("^(us|eu)\\-\\w+\\-\\d+$", "ap-east-1"), NVX_ERROR_SDKUTILS_ENDPOINTS_REGEX_NO_MATCH);
    // A plus needs at least one character, and between the two dashes there is none for \w+.
    EXPECT_EQ(Match("^(us|eu)\\-\\w+\\-\\d+$", "us--1"), NVX_ERROR_SDKUTILS_ENDPOINTS_REGEX_NO_MATCH);
    // A star may take nothing, so the text can end right after the a.
    EXPECT_EQ(Match("^a\\d*$", "a"), 0);
    // The dot also matches a line feed, which is why the comparison with Python below uses DOTALL.
    EXPECT_EQ(Match("^a.$", "a\n"), 0);
    // At the end of a pattern a star needs no dash after it, and the dot then takes the rest of
    // the text, dashes included.
    EXPECT_EQ(Match("^a.*$", "a-b-c"), 0);
    EXPECT_EQ(Match("^ab$", std::string(51, 'a')), NVX_ERROR_INVALID_ARGUMENT);
    // Same call as above, but against the bare number, so this also pins the value of the error
    // constant.
    EXPECT_EQ(Match("^ab$", std::string(51, 'a')), 34);
    EXPECT_EQ(Match("^ab$", ""), NVX_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(log_->Contains("Invalid text size. Must be between 1 and 50"));
}

/* Random patterns of the subset against python3's re.fullmatch with \w as [A-Za-z] and DOTALL. */
TEST_F(RegexTest, MatcherAgreesWithPython) {
    // A fixed seed with plain remainders gives the same patterns on each run, so a mismatch can be
    // reproduced.
    std::mt19937 random(2026);
    auto pick = [&](const std::string &from) { return from[random() % from.size()]; };
    // text is what goes into the pattern. A matching text is drawn from alternatives if there are
    // some, otherwise one character at a time from cls.
    struct Element {
        std::string text;
        std::string cls; /* characters it may match, for building matching texts */
        bool quantifiable;
        std::vector<std::string> alternatives;
    };
    // Digits, letters and single literals may be repeated. None of their classes contains a dash,
    // so the dash that follows a quantifier clearly ends the repeat. Groups are never repeated,
    // since the subset refuses that.
    auto element = [&]() -> Element {
        switch (random() % 8) {
            case 0: return {"\\d", "0123456789", true, {}};
            case 1: return {"\\w", "abcXYZ", true, {}};
            case 2: { char c = pick("abc"); return {std::string(1, c), std::string(1, c), true, {}}; }
            case 3: { char c = pick("12"); return {std::string(1, c), std::string(1, c), true, {}}; }
            case 4: return {"\\-", "-", false, {}};
            case 5: return {"\\.", ".", false, {}};
            case 6: return {".", "ab1-.", false, {}};
            default: {
                // No alternative begins with another one of its group, because such a pattern
                // would not compile. A shared start, as in iso and isx, is allowed.
                static const std::vector<std::vector<std::string>> groups = {
                    {"us", "eu"}, {"ab", "b", "ca"}, {"x1", "y"}, {"iso", "isx", "b2"}};
                const auto &g = groups[random() % groups.size()];
                std::string text = "(";
                for (size_t i = 0; i < g.size(); ++i) {
                    text += (i ? "|" : "") + g[i];
                }
                return {text + ")", "", false, g};
            }
        }
    };
    std::vector<std::string> patterns;
    std::vector<std::string> texts;
    for (int p = 0; p < 150; ++p) {
        std::vector<Element> elements;
        std::vector<char> quantifiers;
        std::string pattern = "^";
        size_t count = 1 + random() % 5;
        for (size_t i = 0; i < count; ++i) {
            Element e = element();
            char quantifier = 0;
            if (e.quantifiable && random() % 2) {
                quantifier = random() % 2 ? '+' : '*';
            }
            pattern += e.text;
            if (quantifier) {
                pattern += quantifier;
            }
            elements.push_back(e);
            quantifiers.push_back(quantifier);
            // A quantifier that is not last must be followed by a dash. If a+ is drawn and then b,
            // the pattern becomes a+\-b. The dash goes into both lists, so elements[i] and
            // quantifiers[i] still belong together.
            if (quantifier && i + 1 < count) {
                pattern += "\\-";
                elements.push_back({"\\-", "-", false, {}});
                quantifiers.push_back(0);
            }
        }
        pattern += "$";
        // Five groups of (iso|isx|b2) take 12 characters each, 62 with the anchors, which the
        // compiler would refuse; such patterns are dropped.
        if (pattern.size() > 60) {
            continue;
        }
        for (int t = 0; t < 8; ++t) {
            std::string text;
            for (size_t i = 0; i < elements.size(); ++i) {
                const Element &e = elements[i];
                // A plus gives one to three repeats, a star none to two, and an element without a
                // quantifier exactly one.
                int repeat = quantifiers[i] == '+' ? 1 + random() % 3 : quantifiers[i] == '*' ? random() % 3 : 1;
                for (int r = 0; r < repeat; ++r) {
                    text += e.alternatives.empty() ? std::string(1, pick(e.cls)) : e.alternatives[random() % e.alternatives.size()];
                }
            }
            // Every second text gets one character replaced, and the last also gets one appended.
            // It may still match, for instance where the pattern has a dot, so the expected result
            // is left to Python.
            if (t % 2 == 1 && !text.empty()) {
                text[random() % text.size()] = pick("a1-.Zx");
            }
            if (t == 7) {
                text += pick("a1-");
            }
            // The matcher reports such lengths as an invalid argument without trying the pattern,
            // while Python would give a verdict, so they cannot be compared.
            if (text.empty() || text.size() > 50) {
                continue;
            }
            patterns.push_back(pattern);
            texts.push_back(text);
        }
    }
    std::string input;
    for (size_t i = 0; i < patterns.size(); ++i) {
        // The generator emits neither tabs nor line feeds, so both can separate the fields without
        // escaping.
        input += patterns[i] + "\t" + texts[i] + "\n";
    }
    // The final line feed leaves an empty piece that [:-1] drops. \w is rewritten because Python's
    // own also accepts digits and the underscore. The output is one 0 or 1 per line, with nothing
    // in between.
    std::string verdicts = RunPython(
        "import re, sys\n"
        "out = []\n"
        "for line in sys.stdin.buffer.read().split(b'\\n')[:-1]:\n"
        "    pattern, text = line.split(b'\\t')\n"
        "    pattern = pattern.replace(b'\\\\w', b'[A-Za-z]')\n"
        "    out.append('1' if re.fullmatch(pattern, text, re.DOTALL) else '0')\n"
        "sys.stdout.write(''.join(out))\n",
        input);
    // Verdicts are matched to patterns by position alone, so a short or failed answer from Python
    // has to stop the test before the indexing below.
    ASSERT_EQ(verdicts.size(), patterns.size());
    size_t matches = 0;
    for (size_t i = 0; i < patterns.size(); ++i) {
        int rc = Match(patterns[i].c_str(), texts[i]);
        // A refused pattern would look like an ordinary mismatch and could agree with a 0 from
        // Python, so it is ruled out first.
        ASSERT_NE(rc, -2) << patterns[i];
        EXPECT_EQ(rc == 0, verdicts[i] == '1') << patterns[i] << " on " << texts[i];
        matches += verdicts[i] == '1';
    }
    /* Both outcomes are well represented. */
    EXPECT_GT(matches, patterns.size() / 5);
    // With 1000 pairs, the count has to lie between 201 and 799. A matcher that gave the same
    // answer to everything could not pass both this and the comparison.
    EXPECT_LT(matches, patterns.size() * 4 / 5);
}

using PathTest = SdkutilsTest;

std::string JsonPath(const char *json, const char *path) {
    nvx_json_value *root = nvx_json_value_new_from_string(nvx_default_allocator(), Cur(json));
    const nvx_json_value *node = nullptr;
    std::string out;
    if (nvx_path_through_json(nvx_default_allocator(), root, Cur(path), &node)) {
        out = "<failed>";
    } else if (node == nullptr) {
        out = "<none>";
    } else {
        nvx_byte_buf buf;
        nvx_byte_buf_init(&buf, nvx_default_allocator(), 0);
        // node points into the tree under root, so it is printed before root is destroyed and is
        // not destroyed by itself.
        nvx_byte_buf_append_json_string(node, &buf);
        out.assign(reinterpret_cast<char *>(buf.buffer), buf.len);
        nvx_byte_buf_clean_up(&buf);
    }
    nvx_json_value_destroy(root);
    return out;
}

TEST_F(PathTest, JsonPaths) {
    const char *doc = R"({"a":{"b":"x","list":[1,{"c":true},3]},"Top":[[5,6]]})";
    EXPECT_EQ(JsonPath(doc, "a.b"), "\"x\"");
    // Keys are found without regard to case, so A.B reaches a.b, and "top" below reaches "Top".
    EXPECT_EQ(JsonPath(doc, "A.B"), "\"x\"");
    EXPECT_EQ(JsonPath(doc, "a.list[0]"), "1");
    // A negative index counts from the end: -1 is the last of the three elements, 3.
    EXPECT_EQ(JsonPath(doc, "a.list[-1]"), "3");
    EXPECT_EQ(JsonPath(doc, "a.list[1].c"), "true");
    // An index past the end succeeds without a node, but -9 reaches back before the start and
    // fails.
    EXPECT_EQ(JsonPath(doc, "a.list[7]"), "<none>");
    // Indexing a string is also success without a node, while asking it for a member, as in a.b.c,
    // is an error.
    EXPECT_EQ(JsonPath(doc, "a.b[0]"), "<none>");
    EXPECT_EQ(JsonPath(doc, "a.list[-9]"), "<failed>");
    EXPECT_EQ(JsonPath(doc, "a.list[x]"), "<failed>");
    EXPECT_EQ(JsonPath(doc, "a.missing"), "<failed>");
    EXPECT_EQ(JsonPath(doc, "a.b.c"), "<failed>");
    EXPECT_EQ(JsonPath(doc, "top[0]"), "[5,6]");
}

TEST_F(PathTest, ObjectAndArrayValues) {
    nvx_endpoints_value object{};
    object.type = NVX_ENDPOINTS_VALUE_OBJECT;
    // The object value is held as JSON text. Only the cursor is set and it points at a literal, so
    // object owns nothing and needs no clean-up.
    object.v.owning_cursor_object.cur = Cur(R"({"s":"t","n":2.5,"b":false,"o":{"k":[1]},"z":null})");
    struct Case {
        const char *path;
        nvx_endpoints_value_type type;
    };
    // JSON null arrives as ANY, and a nested array such as o.k has type OBJECT, not ARRAY. An
    // index past its end gives NONE with a successful return.
    for (const Case &c : {Case{"s", NVX_ENDPOINTS_VALUE_STRING}, Case{"n", NVX_ENDPOINTS_VALUE_NUMBER},
                          Case{"b", NVX_ENDPOINTS_VALUE_BOOLEAN}, Case{"o", NVX_ENDPOINTS_VALUE_OBJECT},
                          Case{"o.k", NVX_ENDPOINTS_VALUE_OBJECT}, Case{"z", NVX_ENDPOINTS_VALUE_ANY},
                          Case{"o.k[4]", NVX_ENDPOINTS_VALUE_NONE}}) {
        SCOPED_TRACE(c.path);
        nvx_endpoints_value out;
        ASSERT_EQ(nvx_endpoints_path_through_object(alloc(), &object, Cur(c.path), &out), 0);
        EXPECT_EQ(out.type, c.type);
        nvx_endpoints_value_clean_up(&out);
    }
    nvx_endpoints_value out;
    EXPECT_NE(nvx_endpoints_path_through_object(alloc(), &object, Cur("nope"), &out), 0);

    nvx_endpoints_value array{};
    array.type = NVX_ENDPOINTS_VALUE_ARRAY;
    nvx_array_list_init_dynamic(&array.v.array, alloc(), 3, sizeof(nvx_endpoints_value));
    for (const char *text : {"a", "b", "c"}) {
        nvx_endpoints_value element{};
        element.type = NVX_ENDPOINTS_VALUE_STRING;
        // The element owns its copy of the text. Pushing it copies the struct into the list, which
        // takes over that ownership, so the local element is not cleaned up.
        element.v.owning_cursor_string = nvx_endpoints_owning_cursor_from_cursor(alloc(), Cur(text));
        nvx_array_list_push_back(&array.v.array, &element);
    }
    // As with JSON, an index past the end succeeds and yields NONE.
    ASSERT_EQ(nvx_endpoints_path_through_array(alloc(), &array, Cur("[5]"), &out), 0);
    EXPECT_EQ(out.type, NVX_ENDPOINTS_VALUE_NONE);
    ASSERT_EQ(nvx_endpoints_path_through_array(alloc(), &array, Cur("[-1]"), &out), 0);
    EXPECT_EQ(Str(out.v.owning_cursor_string.cur), "c");
    // The array is still used below and cleaned up at the end, so the value handed out has its own
    // claim on "c" and is given back separately.
    nvx_endpoints_value_clean_up(&out);
    // With three elements, -4 is one step before the start. The others have text before the
    // bracket, no closing bracket, no index, or an index that is not a number.
    for (const char *bad : {"[-4]", "x[0]", "[1", "[]", "[a]"}) {
        EXPECT_NE(nvx_endpoints_path_through_array(alloc(), &array, Cur(bad), &out), 0) << bad;
    }
    nvx_endpoints_value_clean_up(&array);
}

}  // namespace
