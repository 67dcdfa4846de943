#pragma once

#include <nvx/common/allocator.h>
#include <nvx/common/byte_buf.h>
#include <nvx/common/error.h>
#include <nvx/common/logging.h>
#include <nvx/common/string.h>
#include <nvx/sdkutils/endpoints_rule_engine.h>
#include <nvx/sdkutils/partitions.h>
#include <nvx/sdkutils/sdkutils.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sdk_test {

inline nvx_byte_cursor Cur(const char *text) {
    return nvx_byte_cursor_from_c_str(text);
}

inline nvx_byte_cursor Cur(const std::string &text) {
    return nvx_byte_cursor_from_array(text.data(), text.size());
}

inline std::string Str(const nvx_byte_cursor &cursor) {
    return cursor.len ? std::string(reinterpret_cast<const char *>(cursor.ptr), cursor.len) : std::string();
}

inline std::string Str(const nvx_string *string) {
    return string ? std::string(nvx_string_c_str(string), string->len) : std::string("<null>");
}

struct LogLine {
    nvx_log_level level;
    nvx_log_subject_t subject;
    std::string text;
};

/* Collects every line logged at or above its level while it is installed. */
class LogCapture {
  public:
    explicit LogCapture(nvx_log_level level = NVX_LL_TRACE);
    ~LogCapture();
    bool Contains(const std::string &needle) const;
    std::string All() const;
    const std::vector<LogLine> &Lines() const { return lines_; }
    void Clear() { lines_.clear(); }

    std::vector<LogLine> lines_;
    nvx_log_level level_;
    nvx_logger logger_{};
};

/* Starts and stops the library around each test and captures the log. */
class SdkutilsTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    nvx_allocator *alloc() { return nvx_default_allocator(); }
    std::unique_ptr<LogCapture> log_;
};

/* A resolution's outcome from either engine. */
struct Resolution {
    int rc = 0;
    int error = 0;
    bool is_error = false;
    std::string url;
    std::string message;
    std::string properties;
    std::map<std::string, std::vector<std::string>> headers;
};

/* A request's parameters: strings, booleans and string arrays by name. */
struct Params {
    Params() = default;
    Params(std::map<std::string, std::string> s,
           std::map<std::string, bool> b = {},
           std::map<std::string, std::vector<std::string>> a = {})
        : strings(std::move(s)), booleans(std::move(b)), arrays(std::move(a)) {}
    std::map<std::string, std::string> strings;
    std::map<std::string, bool> booleans;
    std::map<std::string, std::vector<std::string>> arrays;
};

nvx_endpoints_request_context *MakeContext(const Params &params);
Resolution ReadResolved(int rc, nvx_endpoints_resolved_endpoint *resolved);
Resolution ResolveRuleset(const std::string &ruleset_json, const Params &params, nvx_partitions_config *partitions);
Resolution ResolveBytecode(const std::vector<uint8_t> &bytecode, const Params &params, nvx_partitions_config *partitions);

/* Runs python3 with the script, feeding it the input on standard input; returns standard output. */
std::string RunPython(const std::string &script, const std::string &input);

/* The test partitions: "nvx" for us/eu regions and "nvx-iso" for iso regions. */
extern const char *const kPartitionsJson;

/* Little-endian bytecode assembled from sections, with a string table built as values refer to it. */
class BytecodeWriter {
  public:
    using Bytes = std::vector<uint8_t>;

    Bytes Ref(const std::string &text);
    Bytes Str(const std::string &text);
    Bytes Bool(bool value);
    Bytes Num(int32_t value);
    Bytes VarRef(const std::string &name);
    Bytes Fn(uint8_t id, const std::vector<Bytes> &args);
    Bytes Arr(const std::vector<Bytes> &elements);

    void StringParam(const std::string &name, bool required = false, const char *default_value = nullptr);
    void BoolParam(const std::string &name, bool required, int default_value /* -1: none */);
    void Condition(uint8_t fn, const std::vector<Bytes> &args, const char *assign = nullptr);
    void ErrorResult(const Bytes &message);
    void EndpointResult(
        const Bytes &url,
        const std::string &properties = "",
        const std::vector<std::pair<std::string, std::vector<Bytes>>> &headers = {});
    void Node(int32_t condition, int32_t high, int32_t low);

    /* Whole bytecode with the given root; node_count overrides the count written (for malformed input). */
    Bytes Build(int32_t root, int64_t node_count_override = INT64_MIN) const;

    static void Append(Bytes &to, const Bytes &from) { to.insert(to.end(), from.begin(), from.end()); }
    static void U16(Bytes &to, uint16_t v) {
        to.push_back(uint8_t(v));
        to.push_back(uint8_t(v >> 8));
    }
    static void U32(Bytes &to, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            to.push_back(uint8_t(v >> (8 * i)));
        }
    }

    std::string strings_;
    uint16_t param_count_ = 0;
    uint16_t condition_count_ = 0;
    uint16_t result_count_ = 0;
    Bytes params_, conditions_, results_;
    std::vector<int32_t> nodes_;
};

}  // namespace sdk_test
