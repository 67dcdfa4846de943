/*
 * Wraps cJSON behind an opaque value type: a struct nvx_json_value pointer is a cJSON node under
 * another name, cast at each boundary. Text comes in through a strict syntax scan and only then
 * reaches cJSON's parser; it goes out through cJSON's printer into a byte buffer. Accessors test
 * the node's type before they use it and report misuse through the runtime's last error. Adding a
 * value to a container hands it over, and getters return nodes that still belong to their
 * container. Values must be destroyed before module cleanup, because cleanup changes the functions
 * cJSON frees with.
 */
#include <nvx/common/json.h>

#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/common/string.h>

#include <cjson/cJSON.h>

#include <errno.h>
#include <string.h>

/* NULL stands for the default allocator, both before init and after cleanup. */
static struct nvx_allocator *s_json_module_allocator = NULL;
static bool s_json_module_initialized = false;
/* Kept apart from the initialized flag so that cleanup resets cJSON's hooks only if init set them;
   otherwise it would wipe hooks that other code in the process had installed. */
static bool s_json_hooks_installed = false;

static void *s_cjson_alloc(size_t size) {
    /* A request for zero bytes is passed on as one byte, so the allocator is not asked for an
       empty block. */
    return nvx_mem_acquire(s_json_module_allocator ? s_json_module_allocator : nvx_default_allocator(), size ? size : 1);
}

static void s_cjson_free(void *ptr) {
    /* Has to pick the same allocator as s_cjson_alloc, since a block must go back to where it came
       from. */
    nvx_mem_release(s_json_module_allocator ? s_json_module_allocator : nvx_default_allocator(), ptr);
}

void nvx_json_module_init(struct nvx_allocator *allocator) {
    /* A second init is ignored, even with another allocator: switching while values exist would
       free their blocks through the wrong one. */
    if (s_json_module_initialized) {
        return;
    }
    s_json_module_allocator = allocator;
    /*
     * cJSON's hooks are process-wide and the library is shared with the rest of the process: hooks pointing into
     * this library must not outlive it. The default allocator is what cJSON uses anyway, so it needs none.
     */
    if (allocator != NULL && allocator != nvx_default_allocator()) {
        struct cJSON_Hooks hooks = {.malloc_fn = s_cjson_alloc, .free_fn = s_cjson_free};
        cJSON_InitHooks(&hooks);
        s_json_hooks_installed = true;
    }
    s_json_module_initialized = true;
}

void nvx_json_module_cleanup(void) {
    if (s_json_module_initialized) {
        if (s_json_hooks_installed) {
            /* NULL puts cJSON back on the C library's malloc and free. A value made through the
               hooks and destroyed after this point would be handed to the wrong free. */
            cJSON_InitHooks(NULL);
            s_json_hooks_installed = false;
        }
        s_json_module_allocator = NULL;
        s_json_module_initialized = false;
    }
}

/* ---- strict syntax check (RFC 8259), ahead of cJSON, which is lenient ---- */

/* cJSON's own nesting limit: deeper documents fail there anyway. */
#define JSON_MAX_DEPTH 1000

static const uint8_t *s_skip_ws(const uint8_t *p, const uint8_t *end) {
    /* These four bytes are all the white space JSON knows; a form feed stays in place and fails as
       the start of a value. The result may be end, so callers compare before they read. */
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) {
        ++p;
    }
    return p;
}

static bool s_is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

static bool s_is_hex(uint8_t c) {
    return s_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/* Length of the well-formed UTF-8 sequence of two or more bytes at p, or 0. */
static size_t s_utf8_sequence(const uint8_t *p, const uint8_t *end) {
    uint8_t lead = p[0];
    size_t length;
    /* The usual range of a continuation byte. Some lead bytes narrow it, and only for the second
       byte; the later ones are held to the full range in the loop below. */
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    /* 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2. */
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  /* no overlong forms */
        high = lead == 0xED ? 0x9F : 0xBF; /* no surrogates */
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; /* nothing beyond U+10FFFF */
    } else {
        return 0;
    }
    /* The length test comes first so that p[1] is read only if it lies before end. For ED A0 80
       the upper bound is 0x9F, so A0 fails and the surrogate is refused; E2 82 AC passes and gives
       3. */
    if ((size_t)(end - p) < length || p[1] < low || p[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

/* Scans the string starting at the quote at p; returns the position after its closing quote, or NULL. */
static const uint8_t *s_scan_string(const uint8_t *p, const uint8_t *end) {
    /* The caller has already seen the opening quote, so it is stepped over unchecked. */
    ++p;
    while (p < end) {
        uint8_t c = *p;
        if (c == '"') {
            return p + 1;
        }
        /* JSON wants control characters escaped: a raw line break inside a string is an error. */
        if (c < 0x20) {
            return NULL;
        }
        if (c == '\\') {
            /* A backslash as the last byte has no kind to read. */
            if (end - p < 2) {
                return NULL;
            }
            uint8_t kind = p[1];
            if (kind == 'u') {
                /* The whole escape is six bytes, from the backslash to the fourth hex digit.
                   Whether surrogate halves come in pairs is not looked at here; cJSON refuses a
                   lone one when it parses. */
                if (end - p < 6 || !s_is_hex(p[2]) || !s_is_hex(p[3]) || !s_is_hex(p[4]) || !s_is_hex(p[5])) {
                    return NULL;
                }
                /* cJSON's strings end at a NUL: U+0000 would cut the string short without a word. */
                if (memcmp(p + 2, "0000", 4) == 0) {
                    return NULL;
                }
                p += 6;
            } else if (kind != 0 && strchr("\"\\/bfnrt", kind) != NULL) {
                /* The test for a zero kind matters because strchr also finds the terminator of its
                   list: without it, a backslash followed by a NUL byte would count as a valid
                   escape. */
                p += 2;
            } else {
                return NULL;
            }
            continue;
        }
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t length = s_utf8_sequence(p, end);
        if (length == 0) {
            return NULL;
        }
        p += length;
    }
    /* The text ended before the closing quote. */
    return NULL;
}

/* Stops after the longest number it can read and leaves what follows to the caller. Returns NULL
   if a required digit is missing, as in "-", "1." or "1e+". */
static const uint8_t *s_scan_number(const uint8_t *p, const uint8_t *end) {
    if (p < end && *p == '-') {
        ++p;
    }
    if (p == end) {
        return NULL;
    }
    if (*p == '0') {
        /* Nothing but a fraction or exponent may follow a leading zero. For "01" the scan stops
           after the 0, and s_is_json_text then fails on the 1, which is neither a comma, a closing
           bracket nor the end. */
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        while (p < end && s_is_digit(*p)) {
            ++p;
        }
    } else {
        return NULL;
    }
    if (p < end && *p == '.') {
        ++p;
        if (p == end || !s_is_digit(*p)) {
            return NULL;
        }
        while (p < end && s_is_digit(*p)) {
            ++p;
        }
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) {
            ++p;
        }
        if (p == end || !s_is_digit(*p)) {
            return NULL;
        }
        while (p < end && s_is_digit(*p)) {
            ++p;
        }
    }
    return p;
}

static const uint8_t *s_scan_literal(const uint8_t *p, const uint8_t *end, const char *literal) {
    size_t length = strlen(literal);
    /* The length is compared first to keep memcmp inside the text. A longer word such as "nullx"
       matches here and fails in the caller at the x. */
    if ((size_t)(end - p) < length || memcmp(p, literal, length) != 0) {
        return NULL;
    }
    return p + length;
}

/* A member's key and its ':' at p (after white space); the position after the ':', or NULL. */
static const uint8_t *s_scan_key(const uint8_t *p, const uint8_t *end) {
    p = s_skip_ws(p, end);
    /* This also refuses a trailing comma: in {"a":1,} the byte after the comma is '}', not a
       quote. */
    if (p == end || *p != '"') {
        return NULL;
    }
    p = s_scan_string(p, end);
    if (p == NULL) {
        return NULL;
    }
    p = s_skip_ws(p, end);
    if (p == end || *p != ':') {
        return NULL;
    }
    return p + 1;
}

/*
 * True when the text is exactly one JSON value with white space around it and nothing else. Iterative, so a deeply
 * nested document costs no native stack.
 */
static bool s_is_json_text(struct nvx_byte_cursor text) {
    const uint8_t *p = text.ptr;
    const uint8_t *end = text.ptr + text.len;
    /* A stack of the closing bytes still awaited, innermost last; only the first depth entries are
       set. */
    uint8_t open[JSON_MAX_DEPTH];
    size_t depth = 0;
    if (p == NULL) {
        return false;
    }
    /* Each pass reads one value or opens one container. For [1,{"a":2}] the '[' pushes ']', 1 is
       read and the comma leads to the next pass; '{' pushes '}' and its key is read, then 2. The
       '}' and ']' pop both entries, and at depth 0 the text must be used up. */
    for (;;) {
        /* A value starts here. */
        p = s_skip_ws(p, end);
        if (p == end) {
            return false;
        }
        switch (*p) {
            case '{':
            case '[': {
                uint8_t closing = *p == '{' ? '}' : ']';
                bool is_object = *p == '{';
                p = s_skip_ws(p + 1, end);
                /* An empty container is a complete value and is never pushed. It has to be handled
                   here, since past this point a key or a value is required. */
                if (p < end && *p == closing) {
                    ++p;
                    break;
                }
                /* Guards the write to open: 1000 containers may be open at once, and one more that
                   is not empty is refused. */
                if (depth == JSON_MAX_DEPTH) {
                    return false;
                }
                open[depth++] = closing;
                if (is_object && (p = s_scan_key(p, end)) == NULL) {
                    return false;
                }
                /* Goes on with the outer loop, which reads the first element, or the value of the
                   key just scanned. */
                continue;
            }
            case '"':
                p = s_scan_string(p, end);
                break;
            case 't':
                p = s_scan_literal(p, end, "true");
                break;
            case 'f':
                p = s_scan_literal(p, end, "false");
                break;
            case 'n':
                p = s_scan_literal(p, end, "null");
                break;
            default:
                /* Everything else must be a number. A misplaced byte such as the ']' in [1,] also
                   lands here and gives NULL. */
                p = s_scan_number(p, end);
                break;
        }
        if (p == NULL) {
            return false;
        }
        /* After a complete value: close containers, or go on to the next element. */
        for (;;) {
            p = s_skip_ws(p, end);
            /* The outermost value is complete, so only white space may have followed it: "1 2" is
               refused here. */
            if (depth == 0) {
                return p == end;
            }
            if (p == end) {
                return false;
            }
            /* Only the innermost container can close, so crossed brackets such as [{"a":1]} fail. */
            if (*p == open[depth - 1]) {
                ++p;
                --depth;
                /* The container just closed is itself a complete value, so the same checks apply
                   one level up. */
                continue;
            }
            if (*p != ',') {
                return false;
            }
            ++p;
            if (open[depth - 1] == '}' && (p = s_scan_key(p, end)) == NULL) {
                return false;
            }
            /* Leaves only the inner loop: after a comma, another value must start. */
            break;
        }
    }
}

/* Used for the temporary copies of strings and keys; it makes the same choice as the cJSON hooks. */
static struct nvx_allocator *s_alloc(void) {
    return s_json_module_allocator ? s_json_module_allocator : nvx_default_allocator();
}

/* A zero-terminated copy of a cursor, freed securely by the caller. */
static struct nvx_string *s_c_str_copy(struct nvx_byte_cursor cursor) {
    return nvx_string_new_from_array(s_alloc(), cursor.ptr, cursor.len);
}

/*
 * cJSON reports a failed allocation only as null, and with the C library's allocator raises nothing: a value it
 * could not make is the runtime's out-of-memory error, so that callers can tell it from bad input.
 */
static struct nvx_json_value *s_made(cJSON *value) {
    if (value == NULL) {
        nvx_raise_error(NVX_ERROR_OOM);
    }
    return (struct nvx_json_value *)value;
}

/* The allocator argument of these constructors is ignored, as cJSON takes its memory from its
   process-wide hooks. The caller owns the new value until it is added to a container. */
struct nvx_json_value *nvx_json_value_new_string(struct nvx_allocator *allocator, struct nvx_byte_cursor string) {
    (void)allocator;
    struct nvx_string *copy = s_c_str_copy(string);
    if (copy == NULL) {
        return NULL;
    }
    cJSON *ret_val = cJSON_CreateString(nvx_string_c_str(copy));
    /* cJSON_CreateString has duplicated the text by now, so the copy can go whether or not that
       worked. */
    nvx_string_destroy_secure(copy);
    return s_made(ret_val);
}

struct nvx_json_value *nvx_json_value_new_string_from_c_str(struct nvx_allocator *allocator, const char *string) {
    (void)allocator;
    if (string == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    return s_made(cJSON_CreateString(string));
}

/* NaN and infinity are accepted, but JSON has no form for them: cJSON prints them as null. */
struct nvx_json_value *nvx_json_value_new_number(struct nvx_allocator *allocator, double number) {
    (void)allocator;
    return s_made(cJSON_CreateNumber(number));
}

struct nvx_json_value *nvx_json_value_new_array(struct nvx_allocator *allocator) {
    (void)allocator;
    return s_made(cJSON_CreateArray());
}

struct nvx_json_value *nvx_json_value_new_boolean(struct nvx_allocator *allocator, bool boolean) {
    (void)allocator;
    return s_made(cJSON_CreateBool(boolean));
}

struct nvx_json_value *nvx_json_value_new_null(struct nvx_allocator *allocator) {
    (void)allocator;
    return s_made(cJSON_CreateNull());
}

struct nvx_json_value *nvx_json_value_new_object(struct nvx_allocator *allocator) {
    (void)allocator;
    return s_made(cJSON_CreateObject());
}

/* Checks the syntax, makes a terminated copy and parses that. On success the caller owns the whole
   tree and frees it through its root. */
struct nvx_json_value *nvx_json_value_new_from_string(struct nvx_allocator *allocator, struct nvx_byte_cursor string) {
    /* cJSON alone would take the first value of a truncated or concatenated document, or one cut at a NUL byte. */
    if (!s_is_json_text(string)) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_string *copy = nvx_string_new_from_array(allocator, string.ptr, string.len);
    if (!copy) {
        return NULL;
    }
    /* A parse that ran out of memory is not bad input: the C library's malloc says so in errno, this library's
     * allocator (when cJSON's hooks lead to it) in the last error. */
    int saved_errno = errno;
    /* Both indicators are cleared first, or an ENOMEM or out-of-memory error left by earlier work
       would be blamed on this parse. An error raised before the call is therefore lost. */
    errno = 0;
    nvx_reset_error();
    cJSON *root = cJSON_Parse(nvx_string_c_str(copy));
    /* Must be worked out before errno is restored and before the copy is released, as either could
       change what is read here. */
    bool out_of_memory = root == NULL && (errno == ENOMEM || nvx_last_error() == NVX_ERROR_OOM);
    errno = saved_errno;
    nvx_string_destroy_secure(copy);
    if (root == NULL) {
        nvx_raise_error(out_of_memory ? NVX_ERROR_OOM : NVX_ERROR_INVALID_ARGUMENT);
    }
    return (struct nvx_json_value *)root;
}

/* Makes a deep copy, children included. It shares nothing that has to outlive the original, and
   the caller destroys it separately. */
struct nvx_json_value *nvx_json_value_duplicate(const struct nvx_json_value *value) {
    const cJSON *cjson = (const cJSON *)value;
    if (cjson == NULL || cJSON_IsInvalid(cjson)) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    /* The value is whole: only memory can fail its copy. */
    return s_made(cJSON_Duplicate(cjson, true));
}

int nvx_json_value_get_string(const struct nvx_json_value *value, struct nvx_byte_cursor *output) {
    const cJSON *cjson = (const cJSON *)value;
    /* cJSON's type tests answer false for NULL, so a null value ends here too. On failure the
       output is left as it was. */
    if (!cJSON_IsString(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    *output = nvx_byte_cursor_from_c_str(cJSON_GetStringValue(cjson));
    return NVX_OP_SUCCESS;
}

int nvx_json_value_get_number(const struct nvx_json_value *value, double *output) {
    const cJSON *cjson = (const cJSON *)value;
    if (!cJSON_IsNumber(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    *output = cjson->valuedouble;
    return NVX_OP_SUCCESS;
}

int nvx_json_value_get_boolean(const struct nvx_json_value *value, bool *output) {
    const cJSON *cjson = (const cJSON *)value;
    /* cJSON keeps true and false as two separate types; this test takes both, and cJSON_IsTrue
       tells them apart. */
    if (!cJSON_IsBool(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    *output = cJSON_IsTrue(cjson);
    return NVX_OP_SUCCESS;
}

/* Like the other type predicates below, answers false for a NULL pointer and raises no error, so
   it can be used to probe a value. */
bool nvx_json_value_is_string(const struct nvx_json_value *value) {
    const cJSON *cjson = (const cJSON *)value;
    return cjson && !cJSON_IsInvalid(cjson) && cJSON_IsString(cjson);
}

bool nvx_json_value_is_number(const struct nvx_json_value *value) {
    const cJSON *cjson = (const cJSON *)value;
    return cjson && !cJSON_IsInvalid(cjson) && cJSON_IsNumber(cjson);
}

bool nvx_json_value_is_array(const struct nvx_json_value *value) {
    const cJSON *cjson = (const cJSON *)value;
    return cjson && !cJSON_IsInvalid(cjson) && cJSON_IsArray(cjson);
}

bool nvx_json_value_is_boolean(const struct nvx_json_value *value) {
    const cJSON *cjson = (const cJSON *)value;
    return cjson && !cJSON_IsInvalid(cjson) && cJSON_IsBool(cjson);
}

/* True for a JSON null value; a NULL pointer, such as a failed lookup returns, gives false. */
bool nvx_json_value_is_null(const struct nvx_json_value *value) {
    const cJSON *cjson = (const cJSON *)value;
    return cjson && !cJSON_IsInvalid(cjson) && cJSON_IsNull(cjson);
}

bool nvx_json_value_is_object(const struct nvx_json_value *value) {
    const cJSON *cjson = (const cJSON *)value;
    return cjson && !cJSON_IsInvalid(cjson) && cJSON_IsObject(cjson);
}

/* The flag affects only object keys; string values are compared exactly. Member order does not
   matter, array order does, and a NULL on either side gives false. */
bool nvx_json_value_compare(const struct nvx_json_value *a, const struct nvx_json_value *b, bool is_case_sensitive) {
    return cJSON_Compare((const cJSON *)a, (const cJSON *)b, is_case_sensitive);
}

/* ---- objects ---- */

int nvx_json_value_add_to_object_c_str(struct nvx_json_value *object, const char *key, struct nvx_json_value *value) {
    cJSON *cjson = (cJSON *)object;
    cJSON *cjson_value = (cJSON *)value;
    /* Everything is checked before the object is touched, so a refused value still belongs to the
       caller. */
    if (!cJSON_IsObject(cjson) || key == NULL || cjson_value == NULL || cJSON_IsInvalid(cjson_value)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* cJSON_HasObjectItem ignores case, so "Name" clashes with an existing "name". A clash returns
       the error code without raising an error. */
    if (cJSON_HasObjectItem(cjson, key)) {
        /* The value stays with the caller. */
        return NVX_OP_ERR;
    }
    /* From here on the object owns the value, and destroying the object frees it. The caller must
       not destroy it or add it elsewhere. */
    if (!cJSON_AddItemToObject(cjson, key, cjson_value)) {
        return nvx_raise_error(NVX_ERROR_OOM); /* the key's copy */
    }
    return NVX_OP_SUCCESS;
}

int nvx_json_value_add_to_object(struct nvx_json_value *object, struct nvx_byte_cursor key, struct nvx_json_value *value) {
    struct nvx_string *key_copy = s_c_str_copy(key);
    if (key_copy == NULL) {
        return NVX_OP_ERR;
    }
    int result = nvx_json_value_add_to_object_c_str(object, nvx_string_c_str(key_copy), value);
    /* cJSON_AddItemToObject stores its own copy of the key, so this one is not needed after the
       call. */
    nvx_string_destroy_secure(key_copy);
    return result;
}

struct nvx_json_value *nvx_json_value_get_from_object_c_str(const struct nvx_json_value *object, const char *key) {
    const cJSON *cjson = (const cJSON *)object;
    if (!cJSON_IsObject(cjson)) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    /* The result still belongs to the object and must not be destroyed alone. Case is ignored, and
       if the parsed text repeated a key the first member wins. A missing key gives NULL with no
       error raised, unlike a value that is not an object. */
    return (struct nvx_json_value *)cJSON_GetObjectItem(cjson, key);
}

struct nvx_json_value *nvx_json_value_get_from_object(const struct nvx_json_value *object, struct nvx_byte_cursor key) {
    /* A cursor has no terminator and cJSON wants C strings, hence the copy just for the lookup. */
    struct nvx_string *key_copy = s_c_str_copy(key);
    struct nvx_json_value *result = nvx_json_value_get_from_object_c_str(object, nvx_string_c_str(key_copy));
    nvx_string_destroy_secure(key_copy);
    return result;
}

bool nvx_json_value_has_key_c_str(const struct nvx_json_value *object, const char *key) {
    const cJSON *cjson = (const cJSON *)object;
    /* A value that is not an object simply has no keys: the answer is false and no error is
       raised. */
    return cJSON_IsObject(cjson) && cJSON_HasObjectItem(cjson, key);
}

bool nvx_json_value_has_key(const struct nvx_json_value *object, struct nvx_byte_cursor key) {
    struct nvx_string *key_copy = s_c_str_copy(key);
    bool result = nvx_json_value_has_key_c_str(object, nvx_string_c_str(key_copy));
    nvx_string_destroy_secure(key_copy);
    return result;
}

int nvx_json_value_remove_from_object_c_str(struct nvx_json_value *object, const char *key) {
    cJSON *cjson = (cJSON *)object;
    if (!cJSON_IsObject(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* cJSON_DeleteItemFromObject returns nothing, so a missing key has to be noticed beforehand.
       It gives the error code without raising an error. */
    if (!cJSON_HasObjectItem(cjson, key)) {
        return NVX_OP_ERR;
    }
    /* Frees the member and everything below it; pointers obtained from it earlier are dead
       afterwards. */
    cJSON_DeleteItemFromObject(cjson, key);
    return NVX_OP_SUCCESS;
}

int nvx_json_value_remove_from_object(struct nvx_json_value *object, struct nvx_byte_cursor key) {
    struct nvx_string *key_copy = s_c_str_copy(key);
    int result = nvx_json_value_remove_from_object_c_str(object, nvx_string_c_str(key_copy));
    nvx_string_destroy_secure(key_copy);
    return result;
}

int nvx_json_const_iterate_object(
    const struct nvx_json_value *object,
    nvx_json_on_member_encountered_const_fn *on_member,
    void *user_data) {
    const cJSON *cjson = (const cJSON *)object;
    if (!cJSON_IsObject(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    const cJSON *key = NULL;
    /* The macro follows the next pointer of the current member after the callback returns, so the
       callback must not remove that member. */
    cJSON_ArrayForEach(key, cjson) {
        bool should_continue = true;
        struct nvx_byte_cursor key_cur = nvx_byte_cursor_from_c_str(key->string);
        /* A nonzero result ends the walk as a failure, and raising an error is left to the
           callback. Clearing should_continue ends it early as a success. The key cursor lives only
           for this call. */
        if (on_member(&key_cur, (const struct nvx_json_value *)key, &should_continue, user_data)) {
            return NVX_OP_ERR;
        }
        if (!should_continue) {
            break;
        }
    }
    return NVX_OP_SUCCESS;
}

/* ---- arrays ---- */

int nvx_json_value_add_array_element(struct nvx_json_value *array, const struct nvx_json_value *value) {
    cJSON *cjson = (cJSON *)array;
    /* The const is cast away because the array links in this very node instead of a copy. After
       success the array owns it, so the caller must neither destroy it nor add it to a second
       container. */
    cJSON *cjson_value = (cJSON *)value;
    if (!cJSON_IsArray(cjson) || cjson_value == NULL || cJSON_IsInvalid(cjson_value)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (!cJSON_AddItemToArray(cjson, cjson_value)) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

struct nvx_json_value *nvx_json_get_array_element(const struct nvx_json_value *array, size_t index) {
    const cJSON *cjson = (const cJSON *)array;
    if (!cJSON_IsArray(cjson)) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    /* Comparing as size_t before the cast to int keeps a huge index from being cut down to a valid
       one. In an array of 3, index 3 is refused. */
    if (index >= (size_t)cJSON_GetArraySize(cjson)) {
        nvx_raise_error(NVX_ERROR_INVALID_INDEX);
        return NULL;
    }
    /* cJSON arrays are linked lists, so each lookup walks from the start;
       nvx_json_const_iterate_array is cheaper for reading a whole array. The element stays the
       array's. */
    return (struct nvx_json_value *)cJSON_GetArrayItem(cjson, (int)index);
}

size_t nvx_json_get_array_size(const struct nvx_json_value *array) {
    const cJSON *cjson = (const cJSON *)array;
    if (!cJSON_IsArray(cjson)) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        /* An empty array also gives 0; only the raised error tells the two apart. */
        return 0;
    }
    return (size_t)cJSON_GetArraySize(cjson);
}

int nvx_json_value_remove_array_element(struct nvx_json_value *array, size_t index) {
    cJSON *cjson = (cJSON *)array;
    if (!cJSON_IsArray(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* cJSON_DeleteItemFromArray ignores an index out of range without a word, so this check is
       what reports it. */
    if (index >= (size_t)cJSON_GetArraySize(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_INDEX);
    }
    /* Frees the element and moves the later ones down by one: removing index 0 twice removes the
       first two elements. */
    cJSON_DeleteItemFromArray(cjson, (int)index);
    return NVX_OP_SUCCESS;
}

int nvx_json_const_iterate_array(
    const struct nvx_json_value *array,
    nvx_json_on_value_encountered_const_fn *on_value,
    void *user_data) {
    const cJSON *cjson = (const cJSON *)array;
    if (!cJSON_IsArray(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    size_t idx = 0;
    const cJSON *value = NULL;
    cJSON_ArrayForEach(value, cjson) {
        bool should_continue = true;
        /* Follows the same contract as the object walk: nonzero fails, a cleared should_continue
           stops with success. The current element must stay in the array during the call. */
        if (on_value(idx, (const struct nvx_json_value *)value, &should_continue, user_data)) {
            return NVX_OP_ERR;
        }
        if (!should_continue) {
            break;
        }
        ++idx;
    }
    return NVX_OP_SUCCESS;
}

/* ---- output ---- */

static int s_append_printed(char *printed, struct nvx_byte_buf *output) {
    if (printed == NULL) {
        return nvx_raise_error(NVX_ERROR_OOM); /* the value was checked: only its text's memory can fail */
    }
    struct nvx_byte_cursor text = nvx_byte_cursor_from_c_str(printed);
    /* The append reads from the printed text, so that is freed only afterwards, and on a failed
       append as well. */
    int result = nvx_byte_buf_append_dynamic_secure(output, &text);
    /* cJSON_free goes through the installed hooks and so matches the allocation; plain free would
       be wrong with a custom allocator. */
    cJSON_free(printed);
    return result;
}

int nvx_byte_buf_append_json_string(const struct nvx_json_value *value, struct nvx_byte_buf *output) {
    const cJSON *cjson = (const cJSON *)value;
    if (cjson == NULL || cJSON_IsInvalid(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* Prints without white space between tokens and adds the text behind what the buffer already
       holds. */
    return s_append_printed(cJSON_PrintUnformatted(cjson), output);
}

int nvx_byte_buf_append_json_string_formatted(const struct nvx_json_value *value, struct nvx_byte_buf *output) {
    const cJSON *cjson = (const cJSON *)value;
    if (cjson == NULL || cJSON_IsInvalid(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* Differs from the function above only in the line breaks and tabs cJSON adds. */
    return s_append_printed(cJSON_Print(cjson), output);
}

void nvx_json_value_destroy(struct nvx_json_value *value) {
    cJSON *cjson = (cJSON *)value;
    /* NULL is allowed and does nothing. Deleting a node frees its children too, so pass only
       values the caller owns, not ones held by an object or array. */
    if (cjson != NULL && !cJSON_IsInvalid(cjson)) {
        cJSON_Delete(cjson);
    }
}
