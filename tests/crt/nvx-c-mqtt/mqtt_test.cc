/*
 * Runs tests against the topic, text and set-up functions of an MQTT C library. The library's init
 * and clean-up act on process-wide state, so a test environment brings it up once around the whole
 * run, and a test that takes it down has to bring it back. The topic and text tests feed tables of
 * byte strings through a small cursor helper and compare both validators with expected answers. A
 * last test sends random bytes and checks only how the answers relate to one another.
 */
#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/mqtt/mqtt.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// GoogleTest owns the registered object and deletes it. SetUp runs before the first test and
// TearDown after the last, so no custom main is needed.
class MqttEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { nvx_mqtt_library_init(nvx_default_allocator()); }
    void TearDown() override { nvx_mqtt_library_clean_up(); }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new MqttEnvironment);

// The size is passed explicitly, so a zero byte inside the text counts: "a\0b" arrives as 3 bytes.
// Callers keep the string alive in a variable or table row while they use the cursor.
nvx_byte_cursor Cur(const std::string &text) {
    return nvx_byte_cursor_from_array(text.data(), text.size());
}

TEST(MqttSetup, ErrorTableAndSubjects) {
    EXPECT_EQ(5120, NVX_ERROR_MQTT_INVALID_RESERVED_BITS);
    EXPECT_EQ(5176, NVX_ERROR_MQTT_REQUEST_RESPONSE_INVALID_RESPONSE_PATH);
    EXPECT_EQ(5161, NVX_ERROR_MQTT5_INVALID_UTF8_STRING);
    EXPECT_STREQ(
        "libnvx-c-mqtt: NVX_ERROR_MQTT_INVALID_TOPIC, Topic or filter is invalid.", nvx_error_debug_str(5128));
    EXPECT_STREQ("[MQTT-1.5.3] Encoded UTF-8 buffers may be no bigger than 65535 bytes.", nvx_error_str(5121));
    EXPECT_STREQ(
        "Outbound packet contains invalid utf-8 data in a field that must be utf-8", nvx_error_str(5161));
    EXPECT_STREQ("libnvx-c-mqtt", nvx_error_lib_name(5176));
    EXPECT_STREQ("NVX_ERROR_MQTT_REQUEST_RESPONSE_INVALID_RESPONSE_PATH", nvx_error_name(5176));
    /* Every code of the range has its own entry, in order. */
    for (int code = 5120; code <= 5176; ++code) {
        EXPECT_STREQ("libnvx-c-mqtt", nvx_error_lib_name(code)) << code;
    }
    // Log subjects are looked up apart from errors although the numbers overlap: 5120 is "mqtt"
    // here and the reserved-bits error above.
    EXPECT_STREQ("mqtt", nvx_log_subject_name(5120));
    EXPECT_STREQ("mqtt-request-response-systems", nvx_log_subject_name(5127));
    EXPECT_STREQ("mqtt5-to-mqtt3-adapter", nvx_log_subject_name(5126));
}

TEST(MqttSetup, RepeatedInitAndCleanUpAreHarmless) {
    nvx_mqtt_library_init(nvx_default_allocator()); /* changes nothing */
    nvx_mqtt_fatal_assert_library_initialized();
    // Init calls are not counted. The environment and the line above have both called it, yet this
    // one clean-up is enough to make the text of 5128 unknown.
    nvx_mqtt_library_clean_up();
    EXPECT_STREQ("Unknown Error Code", nvx_error_debug_str(5128));
    nvx_mqtt_library_clean_up(); /* clean-up without set-up changes nothing */
    nvx_mqtt_library_init(nvx_default_allocator());
    EXPECT_STREQ("Topic or filter is invalid.", nvx_error_str(5128));
}

TEST(MqttSetupDeathTest, UseBeforeInitEndsTheProcess) {
    // This style re-executes the test binary for the child process, which suits programs that may
    // have threads. The clean-up in the block happens in that child, so the parent's library stays
    // initialised.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            nvx_mqtt_library_clean_up();
            nvx_mqtt_fatal_assert_library_initialized();
        },
        "s_mqtt_library_initialized");
}

struct TopicCase {
    std::string text;
    bool valid_name;
    bool valid_filter;
};

TEST(MqttTopics, NamesAndFilters) {
    // A wildcard is refused in names and must fill a whole level in filters, with # only at the
    // end. So "a/+/b" is a filter, "a+/b" is not because + shares its level with a, and "#/" is
    // not because an empty level follows.
    const TopicCase cases[] = {
        {"a/b", true, true},
        {"/a", true, true},
        {"a//b", true, true},
        {"/", true, true},
        {"a+b", false, false},
        {"a/#", false, true},
        {"a/+", false, true},
        {"+", false, true},
        {"#", false, true},
        {"a/+/b", false, true},
        {"+/+", false, true},
        {"a+/b", false, false},
        {"a#", false, false},
        {"a/b#", false, false},
        {"#/", false, false},
        {"#/a", false, false},
        {"a/#/b", false, false},
        {"", false, false},
        {std::string("a\0b", 3), false, false},
    };
    for (const auto &c : cases) {
        nvx_byte_cursor cursor = Cur(c.text);
        EXPECT_EQ(c.valid_name, nvx_mqtt_is_valid_topic(&cursor)) << c.text;
        EXPECT_EQ(c.valid_filter, nvx_mqtt_is_valid_topic_filter(&cursor)) << c.text;
    }
    EXPECT_FALSE(nvx_mqtt_is_valid_topic(nullptr));
    EXPECT_FALSE(nvx_mqtt_is_valid_topic_filter(nullptr));
    // A valid pointer to an empty cursor without data is a separate case from the null pointers
    // above.
    nvx_byte_cursor null_data = {0, nullptr};
    EXPECT_FALSE(nvx_mqtt_is_valid_topic(&null_data));
}

TEST(MqttTopics, LengthLimit) {
    std::string longest(65535, 'a');
    // The slash splits the text into levels of 100 and 65434 characters, so the total length is
    // tested, with 65535 being the largest 16-bit value.
    longest[100] = '/';
    nvx_byte_cursor cursor = Cur(longest);
    EXPECT_TRUE(nvx_mqtt_is_valid_topic(&cursor));
    EXPECT_TRUE(nvx_mqtt_is_valid_topic_filter(&cursor));
    std::string too_long(65536, 'a');
    cursor = Cur(too_long);
    EXPECT_FALSE(nvx_mqtt_is_valid_topic(&cursor));
    EXPECT_FALSE(nvx_mqtt_is_valid_topic_filter(&cursor));
}

TEST(MqttTopics, RefusalRaisesNothing) {
    // Clears any error left by earlier code, so the final check sees only what the validator did.
    nvx_reset_error();
    const std::string text = "a/\x07";
    nvx_byte_cursor cursor = Cur(text);
    EXPECT_FALSE(nvx_mqtt_is_valid_topic(&cursor));
    EXPECT_EQ(0, nvx_last_error());
}

struct Utf8Case {
    const char *label;
    std::string text;
    // Malformed bytes give the general UTF-8 error, while well-formed text holding a forbidden
    // code point gives the MQTT5 one.
    int error; /* 0 when accepted */
};

TEST(MqttUtf8, CodePointRules) {
    // Rows sit on both sides of a boundary: C2 9F decodes to U+009F, the last refused control, and
    // C2 A0 to U+00A0, which passes.
    const Utf8Case cases[] = {
        {"ascii", "topic/level", 0},
        {"U+0007 bell", "a\x07", NVX_ERROR_MQTT5_INVALID_UTF8_STRING},
        {"U+001F", "\x1f", NVX_ERROR_MQTT5_INVALID_UTF8_STRING},
        {"U+007F delete", "\x7f", NVX_ERROR_MQTT5_INVALID_UTF8_STRING},
        {"U+0085 next line", "\xc2\x85", NVX_ERROR_MQTT5_INVALID_UTF8_STRING},
        {"U+009F", "\xc2\x9f", NVX_ERROR_MQTT5_INVALID_UTF8_STRING},
        {"U+00A0", "\xc2\xa0", 0},
        {"U+FDD0", "\xef\xb7\x90", NVX_ERROR_MQTT5_INVALID_UTF8_STRING},
        {"U+FDEF", "\xef\xb7\xaf", NVX_ERROR_MQTT5_INVALID_UTF8_STRING},
        {"U+FDF0", "\xef\xb7\xb0", 0},
        {"U+FFFD", "\xef\xbf\xbd", 0},
        {"U+FFFE", "\xef\xbf\xbe", NVX_ERROR_MQTT5_INVALID_UTF8_STRING},
        {"U+1FFFF", "\xf0\x9f\xbf\xbf", NVX_ERROR_MQTT5_INVALID_UTF8_STRING},
        {"U+1FFFD", "\xf0\x9f\xbf\xbd", 0},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", NVX_ERROR_MQTT5_INVALID_UTF8_STRING},
        {"overlong C0 80", "\xc0\x80", NVX_ERROR_INVALID_UTF8},
        {"cut sequence", "\xe2\x82", NVX_ERROR_INVALID_UTF8},
        {"surrogate", "\xed\xa0\x80", NVX_ERROR_INVALID_UTF8},
    };
    for (const auto &c : cases) {
        nvx_reset_error();
        int result = nvx_mqtt_validate_utf8_text(Cur(c.text));
        if (c.error == 0) {
            EXPECT_EQ(NVX_OP_SUCCESS, result) << c.label;
        } else {
            EXPECT_EQ(NVX_OP_ERR, result) << c.label;
            EXPECT_EQ(c.error, nvx_last_error()) << c.label;
        }
        nvx_byte_cursor cursor = Cur(c.text);
        // No row has a wildcard, is empty or is too long, so the topic answer depends on the text
        // rules alone.
        EXPECT_EQ(c.error == 0, nvx_mqtt_is_valid_topic(&cursor)) << c.label;
    }
}

}  // namespace

namespace {

/* Arbitrary bytes never crash the validators, and a text they accept is always valid UTF-8 without a zero byte. */
TEST(MqttTopics, ArbitraryBytes) {
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 rng(5128);
    // Odd rounds draw from these bytes, which often form wildcards or near-valid sequences such as
    // EF BF BE (U+FFFE). Even rounds draw from all 256 values.
    const char alphabet[] = {'a', '/', '+', '#', '\0', '\x7f', '\xc2', '\x85', '\xef', '\xbf', '\xbe', ' '};
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        int length = std::uniform_int_distribution<int>(0, 12)(rng);
        for (int j = 0; j < length; ++j) {
            text += (i % 2) ? alphabet[std::uniform_int_distribution<size_t>(0, sizeof(alphabet) - 1)(rng)]
                            : static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
        }
        nvx_byte_cursor cursor = Cur(text);
        bool name = nvx_mqtt_is_valid_topic(&cursor);
        bool filter = nvx_mqtt_is_valid_topic_filter(&cursor);
        if (name) {
            EXPECT_TRUE(filter) << "a valid name is a valid filter";
            // The explicit length 3 keeps the zero byte in the search set.
            EXPECT_EQ(std::string::npos, text.find_first_of(std::string("+#\0", 3)));
        }
        if (name || filter) {
            // This holds in one direction only: "a#" is valid text but neither a name nor a
            // filter.
            EXPECT_EQ(NVX_OP_SUCCESS, nvx_mqtt_validate_utf8_text(cursor));
        }
    }
}

}  // namespace
