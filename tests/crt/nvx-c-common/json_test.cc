/*
 * Exercises the JSON value API on top of cJSON: editing objects and arrays, iterating, printing,
 * strict parsing, and what happens to cJSON's process-wide allocation hooks. Parse and Print carry
 * documents in and out, and two tests hand their documents to python3 in one batch and compare its
 * answers line by line. A value made here belongs to the test until it is destroyed or a container
 * accepts it. The last two tests replace cJSON's global hooks, so they must put the defaults back
 * and set the module up again before they end, or later tests would allocate through the wrong
 * functions.
 */
#include "test_support.h"

#include <nvx/common/json.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace nvx_test;

namespace {
// Returns null when the text is refused; otherwise the caller must destroy the value. Taking a
// std::string lets cases with a NUL inside keep their full length.
nvx_json_value *Parse(const std::string &text) {
    return nvx_json_value_new_from_string(nvx_default_allocator(), Cur(text));
}
// Starts from a buffer of capacity 0, so the append has to grow it. A failed append is reported
// without ending the test, and whatever was written is returned.
std::string Print(const nvx_json_value *value, bool formatted = false) {
    Buf out(0);
    int rc = formatted ? nvx_byte_buf_append_json_string_formatted(value, out.get())
                       : nvx_byte_buf_append_json_string(value, out.get());
    EXPECT_EQ(rc, NVX_OP_SUCCESS);
    return out.str();
}
}  // namespace

TEST(Json, KeysIgnoreCaseAndDuplicatesStayWithTheCaller) {
    nvx_json_value *object = nvx_json_value_new_object(nvx_default_allocator());
    // On success the object takes over the new string, which is why the test never destroys it on
    // its own.
    ASSERT_EQ(nvx_json_value_add_to_object(object, Cur("Name"), nvx_json_value_new_string(nvx_default_allocator(), Cur("a"))),
              NVX_OP_SUCCESS);
    EXPECT_TRUE(nvx_json_value_has_key(object, Cur("name")));
    // Cleared so that the zero read after the refused add proves that a duplicate key sets no
    // error code.
    nvx_reset_error();
    nvx_json_value *second = nvx_json_value_new_string_from_c_str(nvx_default_allocator(), "b");
    // "NAME" matches the stored "Name" when case is ignored, so the add is refused and the first
    // value stays in place.
    EXPECT_EQ(nvx_json_value_add_to_object(object, Cur("NAME"), second), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), 0);
    /* Still ours: destroying it must not double free. */
    nvx_json_value_destroy(second);

    // A third spelling still finds the entry, and its text is "a", so the refused add did not
    // overwrite it.
    nvx_json_value *found = nvx_json_value_get_from_object_c_str(object, "nAmE");
    nvx_byte_cursor text;
    ASSERT_EQ(nvx_json_value_get_string(found, &text), NVX_OP_SUCCESS);
    EXPECT_EQ(Str(text), "a");
    EXPECT_EQ(nvx_json_value_get_from_object(object, Cur("missing")), nullptr);
    EXPECT_EQ(nvx_json_value_remove_from_object(object, Cur("missing")), NVX_OP_ERR);
    EXPECT_EQ(nvx_json_value_remove_from_object_c_str(object, "NAME"), NVX_OP_SUCCESS);
    EXPECT_FALSE(nvx_json_value_has_key_c_str(object, "Name"));

    nvx_json_value *number = nvx_json_value_new_number(nvx_default_allocator(), 4);
    // A number cannot hold members. The failed add leaves object with the test, so both values are
    // destroyed separately below.
    EXPECT_EQ(nvx_json_value_add_to_object_c_str(number, "k", object), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(nvx_json_value_get_from_object_c_str(number, "k"), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    bool flag;
    EXPECT_EQ(nvx_json_value_get_boolean(number, &flag), NVX_OP_ERR);
    nvx_json_value_destroy(number);
    nvx_json_value_destroy(object);
    // Null is accepted by the type check, which answers false, and by destroy. The parsing loop
    // further down relies on the latter when a document is refused.
    EXPECT_FALSE(nvx_json_value_is_string(nullptr));
    nvx_json_value_destroy(nullptr);
}

TEST(Json, ArraysIterationAndPrinting) {
    nvx_json_value *array = nvx_json_value_new_array(nvx_default_allocator());
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(nvx_json_value_add_array_element(array, nvx_json_value_new_number(nvx_default_allocator(), i)),
                  NVX_OP_SUCCESS);
    }
    EXPECT_EQ(nvx_json_get_array_size(array), 3u);
    // The array holds indexes 0 to 2, so 3 is the first index out of range.
    EXPECT_EQ(nvx_json_get_array_element(array, 3), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_INDEX);
    double value = 0;
    ASSERT_EQ(nvx_json_value_get_number(nvx_json_get_array_element(array, 2), &value), NVX_OP_SUCCESS);
    EXPECT_EQ(value, 2);
    // Removing index 0 shifts the rest down: [0,1,2] becomes [1,2]. The failed removal at index 5
    // must leave that result untouched, as the print shows.
    ASSERT_EQ(nvx_json_value_remove_array_element(array, 0), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_json_value_remove_array_element(array, 5), NVX_OP_ERR);
    EXPECT_EQ(Print(array), "[1,2]");
    nvx_json_value_destroy(array);

    nvx_json_value *object = Parse(R"({"a": 1, "b": [true, null], "c": "x"})");
    ASSERT_NE(object, nullptr);
    int visited = 0;
    // Captures nothing, so it converts to the plain function pointer the iterator takes; the
    // counter travels through ctx instead. Clearing should_continue ends the walk early but still
    // counts as success: "a" and "b" are visited, "c" is not.
    auto stop_at_second = [](const nvx_byte_cursor *, const nvx_json_value *, bool *should_continue, void *ctx) -> int {
        if (++*static_cast<int *>(ctx) == 2) {
            *should_continue = false;
        }
        return NVX_OP_SUCCESS;
    };
    EXPECT_EQ(nvx_json_const_iterate_object(object, stop_at_second, &visited), NVX_OP_SUCCESS);
    EXPECT_EQ(visited, 2);
    // An error returned by the callback, unlike an early stop, becomes the result of the whole
    // iteration.
    auto fail = [](const nvx_byte_cursor *, const nvx_json_value *, bool *, void *) -> int { return NVX_OP_ERR; };
    EXPECT_EQ(nvx_json_const_iterate_object(object, fail, nullptr), NVX_OP_ERR);
    EXPECT_EQ(Print(object), R"({"a":1,"b":[true,null],"c":"x"})");
    // The formatted style puts each member on its own line, indented by a tab and with a tab after
    // the colon. The compact style above has no white space at all.
    EXPECT_NE(Print(object, true).find("\n\t\"a\":\t1"), std::string::npos) << Print(object, true);

    // The duplicate is a separate tree, so it compares equal yet can be destroyed while the
    // original is still in use.
    nvx_json_value *copy = nvx_json_value_duplicate(object);
    EXPECT_TRUE(nvx_json_value_compare(object, copy, true));
    nvx_json_value_destroy(copy);
    nvx_json_value_destroy(object);

    EXPECT_EQ(Parse(""), nullptr);
    EXPECT_EQ(Parse("{\"a\":"), nullptr);
    // A bare scalar is a complete document; no enclosing object or array is needed.
    nvx_json_value *number = Parse("42.5");
    ASSERT_TRUE(nvx_json_value_is_number(number));
    nvx_json_value_destroy(number);
}

/* Round trip of a table of documents checked with python3's json module. */
TEST(Json, DocumentsAgreeWithPythonJson) {
    // Each document must stay on one line because the script pairs up lines. The raw strings see
    // to that: \n in them is a backslash and a letter, not a line feed.
    const std::vector<std::string> documents = {
        R"({"Version":"2012-10-17","Credentials":{"AccessKeyId":"AK","Expiration":"2024-01-01T00:00:00Z"}})",
        R"([1,-2.5,1e10,0.001,true,false,null,"text"])",
        R"({"nested":{"deeper":{"list":[[],[{}],{"k":[1,2,3]}]}}})",
        R"({"escapes":"quote \" backslash \\ tab \t newline \n unicode \u00e9 \ud83d\ude00"})",
        R"({"empty":"","zero":0,"neg":-0.5,"big":12345678901234})",
        R"("just a string")",
    };
    // The source goes on an even line and its printed form on the odd line after it. Six documents
    // give 12 lines plus an empty piece after the last line feed, which the script's len(lines) -
    // 1 leaves out.
    std::ostringstream pairs;
    for (const auto &doc : documents) {
        nvx_json_value *value = Parse(doc);
        ASSERT_NE(value, nullptr) << doc;
        pairs << doc << "\n" << Print(value) << "\n";
        nvx_json_value_destroy(value);
    }
    // Compares parsed values rather than text, so a number or escape printed in another spelling
    // still counts as the same.
    const std::vector<std::string> verdicts = PythonLines(
        "import json, sys\n"
        "lines = open(sys.argv[1], encoding='utf-8').read().split('\\n')\n"
        "for i in range(0, len(lines) - 1, 2):\n"
        "    print('same' if json.loads(lines[i]) == json.loads(lines[i + 1]) else 'DIFFERENT ' + lines[i + 1])\n",
        pairs.str(), documents.size());
    for (size_t i = 0; i < verdicts.size(); ++i) {
        EXPECT_EQ(verdicts[i], "same") << documents[i];
    }
}

/*
 * Exactly one RFC 8259 value with nothing after it: truncated, concatenated and lenient documents are refused. Each
 * verdict is checked with python3's json module reading strictly decoded UTF-8 (NaN and Infinity refused as RFC 8259
 * does); only \u0000 (cJSON would cut the string there) and a lone surrogate escape (cJSON has no UTF-8 for it) are
 * refused where python takes them.
 */
TEST(Json, ParsingTakesExactlyOneValidValue) {
    struct Case {
        std::string text;
        bool valid;
        bool python_agrees;
    };
    // Cases with a NUL byte pass an explicit length: seven characters, the NUL and "junk" make 12.
    // Built from the bare literal, the text would end at the NUL and turn into a valid document.
    const std::vector<Case> cases = {
        {R"({"a":1})", true, true},
        {" \t\r\n[1, -0, 0.5, -1.25e+3, 1E-2, 2e10] \n", true, true},
        {R"({"a":{"b":[{},[],"x\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t"]}})", true, true},
        {"\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\"", true, true},
        {R"({"a":1} trailing)", false, true},
        {R"({"a":1}{"b":2})", false, true},
        {"true false", false, true},
        {std::string("{\"a\":1}\0junk", 12), false, true},
        {std::string("\"a\0b\"", 5), false, true},
        {"01", false, true},
        {"1.", false, true},
        {".5", false, true},
        {"+1", false, true},
        {"1e", false, true},
        {"-", false, true},
        {"0x10", false, true},
        {"NaN", false, true},
        {"-Infinity", false, true},
        {"[1,]", false, true},
        {R"({"a":1,})", false, true},
        {R"({"a" 1})", false, true},
        {"{'a':1}", false, true},
        {"[1 2]", false, true},
        {"[1}", false, true},
        {"{\"a\":1", false, true},
        {"", false, true},
        {"   ", false, true},
        {"nul", false, true},
        {"\"tab\there\"", false, true},
        {"\"line\nbreak\"", false, true},
        {"\"\\x41\"", false, true},
        {"\"\\u00zz\"", false, true},
        {"\"bad \xC3\"", false, true},
        {"\"overlong \xC0\xAF\"", false, true},
        {"\"surrogate \xED\xA0\x80\"", false, true},
        {"\"too high \xF4\x90\x80\x80\"", false, true},
        {"\"stray \x80\"", false, true},
        {"\xEF\xBB\xBF{}", false, true},
        {R"("cut \u0000 here")", false, false},
        /* A lone surrogate escape: the grammar allows it, cJSON has no UTF-8 for it and refuses. */
        {R"("lone \udc00 escape")", false, false},
    };
    for (const auto &c : cases) {
        // Cleared so that the code checked below comes from this case and not from the one before.
        nvx_reset_error();
        nvx_json_value *value = Parse(c.text);
        EXPECT_EQ(value != nullptr, c.valid) << c.text;
        if (!c.valid) {
            EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT) << c.text;
        }
        nvx_json_value_destroy(value);
    }
    // Fixes the nesting limit from both sides: 1000 arrays inside each other are accepted, and one
    // more pair of brackets, 1001, is refused.
    std::string deep(1000, '[');
    deep += std::string(1000, ']');
    nvx_json_value *nested = Parse(deep);
    EXPECT_NE(nested, nullptr);
    nvx_json_value_destroy(nested);
    EXPECT_EQ(Parse("[" + deep + "]"), nullptr);

    // The cases go out as hex, one per line, because some contain line feeds, NUL bytes or broken
    // UTF-8 that a line-based text file could not carry. The empty case becomes an empty line.
    std::ostringstream lines;
    static const char kHex[] = "0123456789abcdef";
    for (const auto &c : cases) {
        // The byte must be unsigned: 0xC3 gives indexes 12 and 3, hence "c3". As a signed char it
        // could be negative and index outside the table.
        for (unsigned char byte : c.text) {
            lines << kHex[byte >> 4] << kHex[byte & 15];
        }
        lines << "\n";
    }
    // Bad UTF-8 and bad JSON both raise subclasses of ValueError in python, so one handler covers
    // them. The [:-1] drops the empty piece after the final line feed but keeps the line of the
    // empty case.
    const std::vector<std::string> verdicts = PythonLines(
        "import json, sys\n"
        "def refuse(name): raise ValueError(name)\n"
        "for line in open(sys.argv[1]).read().split('\\n')[:-1]:\n"
        "    try:\n"
        "        json.loads(bytes.fromhex(line).decode('utf-8'), parse_constant=refuse)\n"
        "        print('valid')\n"
        "    except ValueError:\n"
        "        print('invalid')\n",
        lines.str(), cases.size());
    for (size_t i = 0; i < verdicts.size(); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(verdicts[i] == "valid", c.python_agrees ? c.valid : !c.valid) << c.text;
    }
}

/*
 * cJSON's allocation hooks are process-wide and the library is shared: none may point into this library after its
 * clean-up (another cJSON user would call freed code once the driver is unloaded), and the default allocator needs
 * none, so another user's hooks stay in place.
 */
namespace {
std::atomic<int> s_foreign_allocations{0};
// Counts the call, then uses malloc, so that the plain free in the hook pair can release the
// block.
void *s_foreign_malloc(size_t size) {
    ++s_foreign_allocations;
    return malloc(size);
}
}  // namespace

TEST(Json, NoAllocationHooksLeftBehind) {
    // Taken down first so that the foreign hooks are in place before the module is set up, the
    // order in which a careless set-up would replace them.
    nvx_json_module_cleanup();
    cJSON_Hooks foreign = {s_foreign_malloc, free};
    cJSON_InitHooks(&foreign);
    nvx_json_module_init(nvx_default_allocator());
    // Creating a null value takes one allocation, so the counter moves by one exactly when the
    // foreign hook is still active: 1 after set-up, 2 after clean-up.
    cJSON_Delete(cJSON_CreateNull());
    EXPECT_EQ(s_foreign_allocations.load(), 1);
    nvx_json_module_cleanup();
    cJSON_Delete(cJSON_CreateNull());
    EXPECT_EQ(s_foreign_allocations.load(), 2);
    // Null makes cJSON go back to the C library's malloc and free.
    cJSON_InitHooks(nullptr);

    /* A caller's own allocator is hooked in while the module is set up, and unhooked at clean-up. */
    static std::atomic<int> acquired{0};
    // A copy of the default allocator with just the acquire function replaced. The lambda cannot
    // capture, so the counter has to be static for it to reach.
    struct nvx_allocator counting = *nvx_default_allocator();
    counting.mem_acquire = [](struct nvx_allocator *, size_t size) {
        ++acquired;
        return malloc(size);
    };
    nvx_json_module_init(&counting);
    cJSON_Delete(cJSON_CreateNull());
    EXPECT_EQ(acquired.load(), 1);
    nvx_json_module_cleanup();
    // The count stays at 1, so this allocation no longer goes through the caller's allocator.
    cJSON_Delete(cJSON_CreateNull());
    EXPECT_EQ(acquired.load(), 1);
    /*
     * Whether the hook is gone shows in a request for 0 bytes: the module's hook asks for 1. Only an allocator that
     * reports requested sizes (the sanitizers') tells the two apart.
     */
    void *probe = malloc(0);
    // glibc rounds a request for 0 bytes up to a usable size above zero, so there the check below
    // is skipped.
    const bool exact_sizes = probe != nullptr && malloc_usable_size(probe) == 0;
    free(probe);
    if (exact_sizes) {
        void *block = cJSON_malloc(0);
        EXPECT_EQ(malloc_usable_size(block), 0u);
        cJSON_free(block);
    }
    nvx_json_module_init(nvx_default_allocator());
}

namespace {
/* Fails every cJSON allocation from the armed one on; a malloc that fails says ENOMEM, as the C library's does. */
std::atomic<long> s_failing_calls{0};
// Number of the first call to fail, counted from 1; 0 disarms the hook.
std::atomic<long> s_failing_from{0};
void *s_failing_malloc(size_t size) {
    long from = s_failing_from.load();
    // Calls are not counted while disarmed. Armed with 3, the first two calls succeed and the
    // third and all later ones fail.
    if (from != 0 && ++s_failing_calls >= from) {
        errno = ENOMEM;
        return nullptr;
    }
    return malloc(size);
}
}  // namespace

/* A document or value that cJSON could not make for want of memory is the memory error, not bad input. */
TEST(Json, OutOfMemoryIsTheMemoryErrorNotBadInput) {
    nvx_json_module_cleanup();
    cJSON_Hooks failing = {s_failing_malloc, free};
    cJSON_InitHooks(&failing);
    const std::string text = R"({"a":[1,2,{"b":"text"}],"c":true})";
    bool completed = false;
    // Moves the failure one allocation later each round until the parse gets through. The bound of
    // 100 ends the sweep if it never does, and the check on completed then fails.
    for (long n = 1; n < 100 && !completed; ++n) {
        s_failing_calls = 0;
        s_failing_from = n;
        nvx_reset_error();
        nvx_json_value *value = nvx_json_value_new_from_string(
            nvx_default_allocator(), nvx_byte_cursor_from_array(text.data(), text.size()));
        // Read at once, because creating the object below sets an error of its own.
        int error = nvx_last_error();
        // Fails even in the round where the parse succeeds. If the parse needs 12 allocations,
        // round 13 is the first to complete, and this call then makes the failing 13th.
        nvx_json_value *made = nvx_json_value_new_object(nvx_default_allocator());
        int made_error = nvx_last_error();
        // Disarmed before the next round and before the bad-input check below, which needs
        // allocations to work.
        s_failing_from = 0;
        completed = value != nullptr;
        if (value == nullptr) {
            EXPECT_EQ(error, NVX_ERROR_OOM) << "allocation " << n << ": " << nvx_error_name(error);
        }
        EXPECT_EQ(made, nullptr); /* cJSON's allocations still fail */
        EXPECT_EQ(made_error, NVX_ERROR_OOM);
        nvx_json_value_destroy(value);
    }
    EXPECT_TRUE(completed);
    /* Bad input with memory to spare stays bad input. */
    nvx_reset_error();
    EXPECT_EQ(nvx_json_value_new_from_string(nvx_default_allocator(), nvx_byte_cursor_from_c_str("{\"a\":]")), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    cJSON_InitHooks(nullptr);
    nvx_json_module_init(nvx_default_allocator());
}
