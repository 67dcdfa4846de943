/*
 * Gives the SDK utility tests a log recorder, one-call endpoint resolution, a Python runner and a
 * bytecode assembler. Parameters become a request context, either engine resolves it, and the
 * outcome is copied into a plain Resolution, so tests hold no library objects afterwards. The
 * recorder installs itself as the process-wide logger and a file-level pointer tracks which
 * recorder is current. The assembler collects parameters, conditions, results and nodes in
 * separate buffers that share one string table, and joins them only when Build is called, so
 * everything must be added before that.
 */
#include "test_support.h"

#include <nvx/common/hash_table.h>
#include <nvx/common/array_list.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include "TempFolder.h"

namespace sdk_test {

// In the raw string the doubled backslashes reach the JSON parser unchanged, and it reduces each
// pair to one for the regex. "us-east-1" fits the first pattern and "iso-east-1" the second. Only
// us-west-9 carries its own dnsSuffix; us-east-1 has just a description.
const char *const kPartitionsJson = R"({
  "version": "1.1",
  "partitions": [
    {"id": "nvx", "regionRegex": "^(us|eu)\\-\\w+\\-\\d+$",
     "outputs": {"name": "nvx", "dnsSuffix": "example.test", "supportsFIPS": true},
     "regions": {"us-west-9": {"description": "West 9", "dnsSuffix": "west.example.test"},
                 "us-east-1": {"description": "East 1"}}},
    {"id": "nvx-iso", "regionRegex": "^iso\\-\\w+\\-\\d+$",
     "outputs": {"name": "nvx-iso", "dnsSuffix": "iso.test", "supportsFIPS": false}}
  ]
})";

namespace {

// Points to the recorder installed last, so that a destructor can tell whether the logger in place
// is its own.
LogCapture *s_active = nullptr;

int CaptureLog(nvx_logger *logger, nvx_log_level level, nvx_log_subject_t subject, const char *format, ...) {
    auto *capture = static_cast<LogCapture *>(logger->p_impl);
    // Messages longer than 4095 characters are cut off, since vsnprintf keeps the last byte for
    // the terminator.
    char buffer[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    capture->lines_.push_back({level, subject, buffer});
    return 0;
}

// CaptureLog stores whatever reaches it, so the level limit depends on callers asking for the
// level here first.
nvx_log_level CaptureLevel(nvx_logger *logger, nvx_log_subject_t) {
    return static_cast<LogCapture *>(logger->p_impl)->level_;
}

// There is nothing to free, because the logger is a member of the LogCapture object.
void CaptureCleanUp(nvx_logger *) {}

nvx_logger_vtable s_capture_vtable = {CaptureLog, CaptureLevel, CaptureCleanUp, nullptr};

}  // namespace

// The library is given the address of logger_, and p_impl points back to this object, so the
// recorder must stay at the same address while installed.
LogCapture::LogCapture(nvx_log_level level) : level_(level) {
    logger_.vtable = &s_capture_vtable;
    logger_.allocator = nvx_default_allocator();
    logger_.p_impl = this;
    nvx_logger_set(&logger_);
    s_active = this;
}

LogCapture::~LogCapture() {
    // An older recorder must not remove a newer one. If A and then B are created, destroying A
    // leaves B installed; destroying B clears the logger and does not bring A back.
    if (s_active == this) {
        nvx_logger_set(nullptr);
        s_active = nullptr;
    }
}

// The needle has to lie within a single logged line; text spread over two lines is not found.
bool LogCapture::Contains(const std::string &needle) const {
    for (const auto &line : lines_) {
        if (line.text.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string LogCapture::All() const {
    std::string all;
    for (const auto &line : lines_) {
        all += line.text + "\n";
    }
    return all;
}

void SdkutilsTest::SetUp() {
    nvx_sdkutils_library_init(nvx_default_allocator());
    // The recorder comes after the library start-up, so tests do not see lines logged by the
    // start-up itself.
    log_ = std::make_unique<LogCapture>();
    nvx_reset_error();
}

void SdkutilsTest::TearDown() {
    // The recorder goes first, so clean-up never logs into it.
    log_.reset();
    nvx_sdkutils_library_clean_up();
}

// The caller owns the returned reference and must release it. A failed addition is recorded as a
// test failure but does not stop the others.
nvx_endpoints_request_context *MakeContext(const Params &params) {
    nvx_allocator *alloc = nvx_default_allocator();
    nvx_endpoints_request_context *context = nvx_endpoints_request_context_new(alloc);
    for (const auto &[name, value] : params.strings) {
        EXPECT_EQ(nvx_endpoints_request_context_add_string(alloc, context, Cur(name), Cur(value)), 0);
    }
    for (const auto &[name, value] : params.booleans) {
        EXPECT_EQ(nvx_endpoints_request_context_add_boolean(alloc, context, Cur(name), value), 0);
    }
    for (const auto &[name, values] : params.arrays) {
        // The cursors only borrow the text in params, which stays alive throughout the call.
        std::vector<nvx_byte_cursor> cursors;
        for (const auto &value : values) {
            cursors.push_back(Cur(value));
        }
        EXPECT_EQ(
            nvx_endpoints_request_context_add_string_array(alloc, context, Cur(name), cursors.data(), cursors.size()),
            0);
    }
    return context;
}

// Takes over the resolved object and releases it on success. On failure it expects no object and
// reads the last error before any other library call can change it.
Resolution ReadResolved(int rc, nvx_endpoints_resolved_endpoint *resolved) {
    Resolution out;
    out.rc = rc;
    if (rc != 0) {
        out.error = nvx_last_error();
        EXPECT_EQ(resolved, nullptr);
        return out;
    }
    out.is_error = nvx_endpoints_resolved_endpoint_get_type(resolved) == NVX_ENDPOINTS_RESOLVED_ERROR;
    nvx_byte_cursor cursor;
    if (out.is_error) {
        EXPECT_EQ(nvx_endpoints_resolved_endpoint_get_error(resolved, &cursor), 0);
        out.message = Str(cursor);
        // The getter for the other kind of result must fail. That may set the last error, but
        // out.error stays 0 because it is filled only when rc is nonzero.
        EXPECT_NE(nvx_endpoints_resolved_endpoint_get_url(resolved, &cursor), 0);
    } else {
        EXPECT_EQ(nvx_endpoints_resolved_endpoint_get_url(resolved, &cursor), 0);
        out.url = Str(cursor);
        EXPECT_EQ(nvx_endpoints_resolved_endpoint_get_properties(resolved, &cursor), 0);
        out.properties = Str(cursor);
        EXPECT_NE(nvx_endpoints_resolved_endpoint_get_error(resolved, &cursor), 0);
        const nvx_hash_table *headers = nullptr;
        EXPECT_EQ(nvx_endpoints_resolved_endpoint_get_headers(resolved, &headers), 0);
        for (nvx_hash_iter iter = nvx_hash_iter_begin(headers); !nvx_hash_iter_done(&iter); nvx_hash_iter_next(&iter)) {
            auto *values = static_cast<const nvx_array_list *>(iter.element.value);
            // Indexing creates the entry even if the header has no values, so such a header still
            // shows up with an empty list.
            auto &list = out.headers[Str(static_cast<const nvx_string *>(iter.element.key))];
            for (size_t i = 0; i < nvx_array_list_length(values); ++i) {
                nvx_string *value = nullptr;
                nvx_array_list_get_at(values, &value, i);
                list.push_back(Str(value));
            }
        }
    }
    nvx_endpoints_resolved_endpoint_release(resolved);
    return out;
}

namespace {

// Records a test failure without ending the test. The rc of -2 is set by hand to mark that no
// resolution was attempted.
Resolution LoadFailed(const char *what) {
    ADD_FAILURE() << what << " did not load: " << nvx_last_error();
    Resolution failed;
    failed.rc = -2;
    failed.error = nvx_last_error();
    return failed;
}

/* Resolves once with a loaded engine, then releases the engine. */
template <typename Engine>
Resolution ResolveWith(
    Engine *engine,
    const Params &params,
    int (*resolve)(Engine *, const nvx_endpoints_request_context *, nvx_endpoints_resolved_endpoint **),
    Engine *(*release)(Engine *)) {
    nvx_endpoints_request_context *context = MakeContext(params);
    nvx_endpoints_resolved_endpoint *resolved = nullptr;
    nvx_reset_error();
    int rc = resolve(engine, context, &resolved);
    // The outcome is read before the releases, while the last error and the resolved object still
    // belong to this run.
    Resolution out = ReadResolved(rc, resolved);
    nvx_endpoints_request_context_release(context);
    release(engine);
    return out;
}

}  // namespace

Resolution ResolveRuleset(const std::string &ruleset_json, const Params &params, nvx_partitions_config *partitions) {
    nvx_allocator *alloc = nvx_default_allocator();
    nvx_endpoints_ruleset *ruleset = nvx_endpoints_ruleset_new_from_string(alloc, Cur(ruleset_json));
    if (ruleset == nullptr) {
        return LoadFailed("rule set");
    }
    nvx_endpoints_rule_engine *engine = nvx_endpoints_rule_engine_new(alloc, ruleset, partitions);
    // Dropping the local reference before resolving relies on the engine holding its own. The
    // partitions are not released here and stay with the caller.
    nvx_endpoints_ruleset_release(ruleset);
    return ResolveWith(engine, params, nvx_endpoints_rule_engine_resolve, nvx_endpoints_rule_engine_release);
}

// The engine is created and released within this call, so the caller's bytecode outlives it.
Resolution ResolveBytecode(const std::vector<uint8_t> &bytecode, const Params &params, nvx_partitions_config *partitions) {
    nvx_endpoints_bdd_engine *engine = nvx_endpoints_bdd_engine_new_from_bytecode(
        nvx_default_allocator(), nvx_byte_cursor_from_array(bytecode.data(), bytecode.size()), partitions);
    if (engine == nullptr) {
        return LoadFailed("bytecode");
    }
    return ResolveWith(engine, params, nvx_endpoints_bdd_engine_resolve, nvx_endpoints_bdd_engine_release);
}

std::string RunPython(const std::string &script, const std::string &input) {
    std::string dir_template = OmbrelTest::TempPattern("sdkutils_py_");
    // mkdtemp writes the final name into the template itself, so dir points into dir_template and
    // shares its lifetime.
    const char *dir = mkdtemp(dir_template.data());
    EXPECT_NE(dir, nullptr);
    std::string script_path = std::string(dir) + "/script.py";
    std::string input_path = std::string(dir) + "/input";
    // Each temporary stream is closed at the end of its statement, so both files are complete
    // before Python starts.
    std::ofstream(script_path, std::ios::binary) << script;
    std::ofstream(input_path, std::ios::binary) << input;
    // A pipe from popen runs one way only, so the input comes from a file and the pipe carries the
    // output.
    std::string command = "/usr/bin/python3 " + script_path + " < " + input_path;
    FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t n = 0;
    while (pipe && (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        // Appending by length keeps zero bytes in the output.
        output.append(buffer, n);
    }
    int status = pipe ? pclose(pipe) : -1;
    EXPECT_EQ(status, 0) << "python3 failed";
    // rmdir removes only an empty directory, so the files must go first.
    unlink(script_path.c_str());
    unlink(input_path.c_str());
    rmdir(dir);
    return output;
}

/* ---- bytecode ---- */

BytecodeWriter::Bytes BytecodeWriter::Ref(const std::string &text) {
    // Text already present anywhere in the table is reused, even inside a longer string. With
    // "Region" stored, "gion" gives offset 2 and length 4, written as 02 00 04 00. Empty text adds
    // nothing and gets the current end as its offset. Both numbers are 16 bits wide, which bounds
    // the table's size.
    size_t offset = strings_.find(text);
    if (text.empty() || offset == std::string::npos) {
        offset = strings_.size();
        strings_ += text;
    }
    Bytes out;
    U16(out, uint16_t(offset));
    U16(out, uint16_t(text.size()));
    return out;
}

BytecodeWriter::Bytes BytecodeWriter::Str(const std::string &text) {
    // Empty text is a lone tag 0 with no reference; other text is tag 1 followed by its reference.
    if (text.empty()) {
        return {0};
    }
    Bytes out{1};
    Append(out, Ref(text));
    return out;
}

BytecodeWriter::Bytes BytecodeWriter::Bool(bool value) {
    return {2, uint8_t(value ? 1 : 0)};
}

BytecodeWriter::Bytes BytecodeWriter::Num(int32_t value) {
    // Negative values are written in two's complement, so -1 becomes 03 FF FF FF FF.
    Bytes out{3};
    U32(out, uint32_t(value));
    return out;
}

BytecodeWriter::Bytes BytecodeWriter::VarRef(const std::string &name) {
    Bytes out{4};
    Append(out, Ref(name));
    return out;
}

BytecodeWriter::Bytes BytecodeWriter::Fn(uint8_t id, const std::vector<Bytes> &args) {
    // Arguments arrive already encoded, so calls can be nested. Fn(7, {Bool(true)}) gives 05 07 01
    // 00 02 01: tag, id, count, then the argument.
    Bytes out{5, id};
    U16(out, uint16_t(args.size()));
    for (const auto &arg : args) {
        Append(out, arg);
    }
    return out;
}

BytecodeWriter::Bytes BytecodeWriter::Arr(const std::vector<Bytes> &elements) {
    Bytes out{6};
    U16(out, uint16_t(elements.size()));
    for (const auto &element : elements) {
        Append(out, element);
    }
    return out;
}

void BytecodeWriter::StringParam(const std::string &name, bool required, const char *default_value) {
    params_.push_back(1);
    Append(params_, Ref(name));
    // The flag depends on the pointer, not the text, so an empty default still counts as present
    // and is followed by a reference.
    params_.push_back(default_value ? 1 : 0);
    if (default_value) {
        Append(params_, Ref(default_value));
    }
    params_.push_back(required ? 1 : 0);
    params_.push_back(0);
    ++param_count_;
}

void BytecodeWriter::BoolParam(const std::string &name, bool required, int default_value) {
    params_.push_back(2);
    Append(params_, Ref(name));
    // An int carries three states: negative for no default, 0 for false and 1 for true. The value
    // byte is written only when the flag is 1.
    params_.push_back(default_value >= 0 ? 1 : 0);
    if (default_value >= 0) {
        params_.push_back(uint8_t(default_value));
    }
    params_.push_back(required ? 1 : 0);
    params_.push_back(0);
    ++param_count_;
}

void BytecodeWriter::Condition(uint8_t fn, const std::vector<Bytes> &args, const char *assign) {
    conditions_.push_back(0x10);
    conditions_.push_back(fn);
    U16(conditions_, uint16_t(args.size()));
    for (const auto &arg : args) {
        Append(conditions_, arg);
    }
    // The flag tells a reader whether a name reference follows, since the record has no length of
    // its own.
    conditions_.push_back(assign ? 1 : 0);
    if (assign) {
        Append(conditions_, Ref(assign));
    }
    ++condition_count_;
}

void BytecodeWriter::ErrorResult(const Bytes &message) {
    results_.push_back(0x21);
    Append(results_, message);
    ++result_count_;
}

void BytecodeWriter::EndpointResult(
    const Bytes &url,
    const std::string &properties,
    const std::vector<std::pair<std::string, std::vector<Bytes>>> &headers) {
    results_.push_back(0x20);
    Append(results_, url);
    // Properties and header names are bare references without a tag, whereas the URL and header
    // values are encoded values that bring their own.
    Append(results_, Ref(properties));
    U16(results_, uint16_t(headers.size()));
    for (const auto &[name, values] : headers) {
        Append(results_, Ref(name));
        U16(results_, uint16_t(values.size()));
        for (const auto &value : values) {
            Append(results_, value);
        }
    }
    ++result_count_;
}

void BytecodeWriter::Node(int32_t condition, int32_t high, int32_t low) {
    // A node is three consecutive integers in this order; Build relies on that when it divides by
    // three to get the count.
    nodes_.push_back(condition);
    nodes_.push_back(high);
    nodes_.push_back(low);
}

// Leaves the writer unchanged, so the same sections can be built again with another root or count.
BytecodeWriter::Bytes BytecodeWriter::Build(int32_t root, int64_t node_count_override) const {
    Bytes out;
    U32(out, 0x45504452u);
    U32(out, uint32_t(strings_.size()));
    out.insert(out.end(), strings_.begin(), strings_.end());
    U16(out, 0);
    U16(out, 0);
    U16(out, param_count_);
    Append(out, params_);
    U16(out, condition_count_);
    Append(out, conditions_);
    U16(out, result_count_);
    Append(out, results_);
    int32_t count = int32_t(nodes_.size() / 3);
    U32(out, uint32_t(root));
    // INT64_MIN means no override because it lies outside the 32-bit range, which leaves negative
    // counts such as -1 available to tests. The byte size written next still follows the real
    // nodes.
    U32(out, uint32_t(node_count_override != INT64_MIN ? int32_t(node_count_override) : count));
    U16(out, uint16_t(nodes_.size() * 4));
    /* Pads so that the nodes start 4-byte aligned within the buffer. */
    size_t padding = (4 - (out.size() + 1) % 4) % 4;
    out.push_back(uint8_t(padding));
    out.insert(out.end(), padding, 0xEE);
    for (int32_t value : nodes_) {
        U32(out, uint32_t(value));
    }
    return out;
}

}  // namespace sdk_test
