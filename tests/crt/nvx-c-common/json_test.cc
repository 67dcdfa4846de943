#include "test_support.h"

#include <nvx/common/json.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace nvx_test;

namespace {
nvx_json_value *Parse(const std::string &text) {
    return nvx_json_value_new_from_string(nvx_default_allocator(), Cur(text));
}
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
    ASSERT_EQ(nvx_json_value_add_to_object(object, Cur("Name"), nvx_json_value_new_string(nvx_default_allocator(), Cur("a"))),
              NVX_OP_SUCCESS);
    EXPECT_TRUE(nvx_json_value_has_key(object, Cur("name")));
    nvx_reset_error();
    nvx_json_value *second = nvx_json_value_new_string_from_c_str(nvx_default_allocator(), "b");
    EXPECT_EQ(nvx_json_value_add_to_object(object, Cur("NAME"), second), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), 0);
    /* Still ours: destroying it must not double free. */
    nvx_json_value_destroy(second);

    nvx_json_value *found = nvx_json_value_get_from_object_c_str(object, "nAmE");
    nvx_byte_cursor text;
    ASSERT_EQ(nvx_json_value_get_string(found, &text), NVX_OP_SUCCESS);
    EXPECT_EQ(Str(text), "a");
    EXPECT_EQ(nvx_json_value_get_from_object(object, Cur("missing")), nullptr);
    EXPECT_EQ(nvx_json_value_remove_from_object(object, Cur("missing")), NVX_OP_ERR);
    EXPECT_EQ(nvx_json_value_remove_from_object_c_str(object, "NAME"), NVX_OP_SUCCESS);
    EXPECT_FALSE(nvx_json_value_has_key_c_str(object, "Name"));

    nvx_json_value *number = nvx_json_value_new_number(nvx_default_allocator(), 4);
    EXPECT_EQ(nvx_json_value_add_to_object_c_str(number, "k", object), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(nvx_json_value_get_from_object_c_str(number, "k"), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    bool flag;
    EXPECT_EQ(nvx_json_value_get_boolean(number, &flag), NVX_OP_ERR);
    nvx_json_value_destroy(number);
    nvx_json_value_destroy(object);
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
    EXPECT_EQ(nvx_json_get_array_element(array, 3), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_INDEX);
    double value = 0;
    ASSERT_EQ(nvx_json_value_get_number(nvx_json_get_array_element(array, 2), &value), NVX_OP_SUCCESS);
    EXPECT_EQ(value, 2);
    ASSERT_EQ(nvx_json_value_remove_array_element(array, 0), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_json_value_remove_array_element(array, 5), NVX_OP_ERR);
    EXPECT_EQ(Print(array), "[1,2]");
    nvx_json_value_destroy(array);

    nvx_json_value *object = Parse(R"({"a": 1, "b": [true, null], "c": "x"})");
    ASSERT_NE(object, nullptr);
    int visited = 0;
    auto stop_at_second = [](const nvx_byte_cursor *, const nvx_json_value *, bool *should_continue, void *ctx) -> int {
        if (++*static_cast<int *>(ctx) == 2) {
            *should_continue = false;
        }
        return NVX_OP_SUCCESS;
    };
    EXPECT_EQ(nvx_json_const_iterate_object(object, stop_at_second, &visited), NVX_OP_SUCCESS);
    EXPECT_EQ(visited, 2);
    auto fail = [](const nvx_byte_cursor *, const nvx_json_value *, bool *, void *) -> int { return NVX_OP_ERR; };
    EXPECT_EQ(nvx_json_const_iterate_object(object, fail, nullptr), NVX_OP_ERR);
    EXPECT_EQ(Print(object), R"({"a":1,"b":[true,null],"c":"x"})");
    EXPECT_NE(Print(object, true).find("\n\t\"a\":\t1"), std::string::npos) << Print(object, true);

    nvx_json_value *copy = nvx_json_value_duplicate(object);
    EXPECT_TRUE(nvx_json_value_compare(object, copy, true));
    nvx_json_value_destroy(copy);
    nvx_json_value_destroy(object);

    EXPECT_EQ(Parse(""), nullptr);
    EXPECT_EQ(Parse("{\"a\":"), nullptr);
    nvx_json_value *number = Parse("42.5");
    ASSERT_TRUE(nvx_json_value_is_number(number));
    nvx_json_value_destroy(number);
}

/* Round trip of a table of documents checked with python3's json module. */
TEST(Json, DocumentsAgreeWithPythonJson) {
    const std::vector<std::string> documents = {
        R"({"Version":"2012-10-17","Credentials":{"AccessKeyId":"AK","Expiration":"2024-01-01T00:00:00Z"}})",
        R"([1,-2.5,1e10,0.001,true,false,null,"text"])",
        R"({"nested":{"deeper":{"list":[[],[{}],{"k":[1,2,3]}]}}})",
        R"({"escapes":"quote \" backslash \\ tab \t newline \n unicode \u00e9 \ud83d\ude00"})",
        R"({"empty":"","zero":0,"neg":-0.5,"big":12345678901234})",
        R"("just a string")",
    };
    char dir_template[] = "/tmp/nvx_json_oracle_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    {
        std::ofstream pairs(dir + "/pairs.txt");
        for (const auto &doc : documents) {
            nvx_json_value *value = Parse(doc);
            ASSERT_NE(value, nullptr) << doc;
            pairs << doc << "\n" << Print(value) << "\n";
            nvx_json_value_destroy(value);
        }
        std::ofstream script(dir + "/oracle.py");
        script << "import json, sys\n"
                  "lines = open(sys.argv[1], encoding='utf-8').read().split('\\n')\n"
                  "for i in range(0, len(lines) - 1, 2):\n"
                  "    print('same' if json.loads(lines[i]) == json.loads(lines[i + 1]) else 'DIFFERENT ' + lines[i + 1])\n";
    }
    int exit_code = -1;
    std::string output = RunAndCapture("python3 '" + dir + "/oracle.py' '" + dir + "/pairs.txt'", &exit_code);
    unlink((dir + "/pairs.txt").c_str());
    unlink((dir + "/oracle.py").c_str());
    rmdir(dir.c_str());
    ASSERT_EQ(exit_code, 0) << output;
    std::istringstream lines(output);
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_EQ(line, "same") << documents[count];
    }
    EXPECT_EQ(count, documents.size());
}
