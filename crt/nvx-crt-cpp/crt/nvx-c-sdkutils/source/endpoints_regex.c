/*
 * Compiles a small anchored regex dialect into a flat list of elements and matches text against it
 * in one forward pass, then resolves dotted and indexed paths inside JSON-backed objects and value
 * arrays. A pattern is tokenised, then validated, and validation rejects shapes that would need
 * backtracking, because the matcher's position in the text only moves forward. A compiled regex
 * owns its element list and group strings until it is destroyed, while matching leaves it
 * unchanged. The path half shares no state with the regex half: object values are parsed from JSON
 * text on each call, walked, and converted into a fresh value, while array values are indexed
 * directly.
 */
#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/common/json.h>
#include <nvx/common/logging.h>
#include <nvx/sdkutils/private/endpoints_regex.h>
#include <nvx/sdkutils/private/endpoints_types_impl.h>

#include <string.h>

/* S_STAR and S_PLUS are elements of their own, stored right after the element they repeat, so "a+"
   takes two slots: S_LITERAL then S_PLUS. */
enum s_element_kind {
    S_ANY = 0,
    S_STAR = 1,
    S_PLUS = 2,
    S_DIGIT = 3,
    S_LETTER = 4,
    S_LITERAL = 5,
    S_GROUP = 6,
};

/* One token of the pattern. The group fields matter for S_GROUP alone and stay zeroed for the
   other kinds. */
struct s_element {
    enum s_element_kind kind;
    /* Compared with the text for S_LITERAL; the other kinds match without it. */
    uint8_t byte;
    /* Text between the parentheses, owned by the element and released in
       nvx_endpoints_regex_destroy. */
    struct nvx_string *group_text;
    size_t alternative_count;
    /* Slices of group_text rather than copies, so they are valid only as long as that string
       lives. Filled during validation, not while tokenising. */
    struct nvx_byte_cursor alternatives[NVX_ENDPOINTS_REGEX_MAX_ALTERNATIVES];
};

struct nvx_endpoints_regex {
    struct nvx_allocator *allocator;
    struct nvx_array_list elements; /* of struct s_element */
};

/* Evaluates to the error return value, so int functions can return it directly;
   nvx_endpoints_regex_new drops the value and reports failure as NULL. */
#define S_REGEX_FAIL(code, ...) NVX_ENDPOINTS_FAIL(NVX_LS_SDKUTILS_ENDPOINTS_REGEX, code, __VA_ARGS__)

/* Also used on a half-built regex when s_compile fails, so it needs just the allocator and an
   initialised list. Group strings go first because the list holds plain structs and knows nothing
   of what they own. */
void nvx_endpoints_regex_destroy(struct nvx_endpoints_regex *regex) {
    if (regex == NULL) {
        return;
    }
    for (size_t i = 0; i < nvx_array_list_length(&regex->elements); ++i) {
        struct s_element *element = NULL;
        nvx_array_list_get_at_ptr(&regex->elements, (void **)&element, i);
        nvx_string_destroy(element->group_text);
    }
    nvx_array_list_clean_up(&regex->elements);
    nvx_mem_release(regex->allocator, regex);
}

static bool s_is_quantifier(const struct s_element *element) {
    return element->kind == S_STAR || element->kind == S_PLUS;
}

/* Splits group_text on '|' into the alternatives array. Nested groups, escapes and quantifiers
   inside a group are refused by the character check, which allows alphanumerics and '|' alone. */
static int s_validate_group(struct s_element *element) {
    struct nvx_byte_cursor text = nvx_byte_cursor_from_string(element->group_text);
    if (text.len == 0) {
        return S_REGEX_FAIL(NVX_ERROR_INVALID_ARGUMENT, "Invalid regex pattern. Empty group.");
    }
    for (size_t i = 0; i < text.len; ++i) {
        if (!nvx_isalnum(text.ptr[i]) && text.ptr[i] != '|') {
            return S_REGEX_FAIL(
                NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX,
                "Unsupported regex pattern. Only alternation groups are supported.");
        }
    }
    struct nvx_byte_cursor piece = {0};
    element->alternative_count = 0;
    while (nvx_byte_cursor_next_split(&text, '|', &piece)) {
        /* Tested before the store below, so a full array ends in an error instead of a write past
           its end; exactly the maximum number of alternatives is still accepted. */
        if (element->alternative_count == NVX_ENDPOINTS_REGEX_MAX_ALTERNATIVES) {
            return S_REGEX_FAIL(
                NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX,
                "Unsupported regex pattern. Too many elements in alternation");
        }
        if (piece.len == 0) {
            return S_REGEX_FAIL(NVX_ERROR_INVALID_ARGUMENT, "Invalid regex pattern. Alternation element cannot be empty");
        }
        element->alternatives[element->alternative_count++] = piece;
    }
    for (size_t i = 0; i < element->alternative_count; ++i) {
        for (size_t j = 0; j < element->alternative_count; ++j) {
            /* The matcher commits to the first alternative that fits. With "a|ab" and the text
               "ab" it would take "a" and leave "b" unmatched, so such groups are rejected whatever
               their order. Duplicates fail here too, since equal strings are prefixes of each
               other. */
            if (i != j && nvx_byte_cursor_starts_with(&element->alternatives[j], &element->alternatives[i])) {
                return S_REGEX_FAIL(
                    NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX,
                    "Unsupported regex pattern. One alternation element cannot be a prefix of another element.");
            }
        }
    }
    return NVX_OP_SUCCESS;
}

/* Runs once the whole list exists, because the quantifier rules look at both neighbours. It writes
   to the stored elements as well: s_validate_group fills in their alternatives. */
static int s_validate(struct nvx_endpoints_regex *regex) {
    size_t count = nvx_array_list_length(&regex->elements);
    struct s_element *elements = regex->elements.data;
    for (size_t i = 0; i < count; ++i) {
        struct s_element *element = &elements[i];
        if (s_is_quantifier(element)) {
            /* Besides rejecting the pattern, this makes the elements[i - 1] reads below valid. */
            if (i == 0) {
                return S_REGEX_FAIL(
                    NVX_ERROR_INVALID_ARGUMENT, "Invalid regex pattern. Regex cannot start with star or plus.");
            }
            if (s_is_quantifier(&elements[i - 1])) {
                return S_REGEX_FAIL(
                    NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX,
                    "Unsupported regex pattern. Star or plus after unsupported character.");
            }
            /* A repeated alternation would need backtracking; refuse it rather than mis-match. */
            if (elements[i - 1].kind == S_GROUP) {
                return S_REGEX_FAIL(
                    NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX,
                    "Unsupported regex pattern. Star or plus cannot follow a group.");
            }
            /* The matcher consumes the longest run and gives nothing back, so a quantifier must
               end the pattern or be followed by a literal '-'. "\d+\-" passes because the digit
               run stops at the dash; "\d+5" is refused because the run would swallow the 5. */
            if (i + 1 < count && !(elements[i + 1].kind == S_LITERAL && elements[i + 1].byte == '-')) {
                return S_REGEX_FAIL(
                    NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX,
                    "Unsupported regex pattern. Star or plus must be followed by - delimiter.");
            }
        } else if (element->kind == S_GROUP && s_validate_group(element)) {
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

/* Turns the pattern body, without its anchors, into elements. On error the elements already pushed
   stay in the list, and the caller frees them by destroying the regex. */
static int s_compile(struct nvx_endpoints_regex *regex, struct nvx_byte_cursor body) {
    size_t i = 0;
    while (i < body.len) {
        uint8_t c = body.ptr[i];
        struct s_element element = {.kind = S_LITERAL, .byte = c};
        if (c == '(') {
            if (i + 1 >= body.len) {
                return S_REGEX_FAIL(NVX_ERROR_INVALID_ARGUMENT, "Invalid regex pattern. Invalid group syntax.");
            }
            /* Takes the first ')' after the opening one, so groups cannot nest; an inner '(' ends
               up in the group text and fails validation. */
            const uint8_t *close = memchr(body.ptr + i + 1, ')', body.len - i - 1);
            if (close == NULL) {
                return S_REGEX_FAIL(NVX_ERROR_INVALID_ARGUMENT, "Invalid regex pattern. Missing closing parenthesis.");
            }
            element.kind = S_GROUP;
            element.group_text =
                nvx_string_new_from_array(regex->allocator, body.ptr + i + 1, (size_t)(close - (body.ptr + i + 1)));
            /* Resumes just past ')'. For "(ab|cd)" at i = 0, close is at offset 6, the group text
               is the 5 bytes "ab|cd", and i becomes 7. */
            i = (size_t)(close - body.ptr) + 1;
        } else if (c == '*' || c == '+' || c == '.') {
            element.kind = c == '*' ? S_STAR : c == '+' ? S_PLUS : S_ANY;
            ++i;
        } else if (c == '\\') {
            if (i + 1 >= body.len) {
                return S_REGEX_FAIL(
                    NVX_ERROR_INVALID_ARGUMENT, "Invalid regex pattern. Pattern ends with escape character.");
            }
            uint8_t next = body.ptr[i + 1];
            /* Any escaped character other than w or d stands for itself. This is how '-' gets into
               a pattern, since a bare '-' falls through to the unknown character error. */
            element.kind = next == 'w' ? S_LETTER : next == 'd' ? S_DIGIT : S_LITERAL;
            element.byte = next;
            i += 2;
        } else if (nvx_isalnum(c)) {
            ++i;
        } else {
            return S_REGEX_FAIL(
                NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX, "Unsupported regex pattern. Unknown character %c", c);
        }
        if (nvx_array_list_push_back(&regex->elements, &element)) {
            /* The list did not take the element, so its group string has no other owner and must
               be released here. */
            nvx_string_destroy(element.group_text);
            return NVX_OP_ERR;
        }
    }
    return s_validate(regex);
}

/* Returns a regex the caller must destroy, or NULL with an error raised. The pattern is only read
   here: group text is copied into strings, so no element points back into it. */
struct nvx_endpoints_regex *nvx_endpoints_regex_new(struct nvx_allocator *allocator, struct nvx_byte_cursor pattern) {
    if (pattern.len == 0 || pattern.len > NVX_ENDPOINTS_REGEX_MAX_PATTERN) {
        S_REGEX_FAIL(
            NVX_ERROR_INVALID_ARGUMENT,
            "Invalid regex pattern size. Must be between 1 and %d",
            NVX_ENDPOINTS_REGEX_MAX_PATTERN);
        return NULL;
    }
    /* Both anchors are mandatory and are stripped before compiling. In a pattern ending in "\$"
       the '$' is still taken as the anchor, and the leftover backslash then fails in s_compile. */
    if (pattern.len < 2 || pattern.ptr[0] != '^' || pattern.ptr[pattern.len - 1] != '$') {
        S_REGEX_FAIL(
            NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_REGEX,
            "Unsupported regex pattern. Supported patterns must match the whole text.");
        return NULL;
    }
    struct nvx_endpoints_regex *regex = nvx_mem_calloc(allocator, 1, sizeof(*regex));
    if (!regex) {
        return NULL;
    }
    regex->allocator = allocator;
    if (nvx_array_list_init_dynamic(&regex->elements, allocator, 10, sizeof(struct s_element))) {
        /* The list is not initialised yet, so the struct is released directly instead of through
           nvx_endpoints_regex_destroy. */
        nvx_mem_release(allocator, regex);
        return NULL;
    }
    struct nvx_byte_cursor body = {.ptr = pattern.ptr + 1, .len = pattern.len - 2};
    if (s_compile(regex, body)) {
        nvx_endpoints_regex_destroy(regex);
        return NULL;
    }
    return regex;
}

/* Tests one byte against a single-byte element. Groups and quantifiers give false, as the matcher
   deals with them before calling this. */
static bool s_byte_matches(const struct s_element *element, uint8_t c) {
    switch (element->kind) {
        case S_ANY:
            return true;
        case S_DIGIT:
            return nvx_isdigit(c);
        case S_LETTER:
            return nvx_isalpha(c);
        case S_LITERAL:
            return c == element->byte;
        default:
            return false;
    }
}

/* Success means the whole text matched. A mismatch raises its own NO_MATCH code, distinct from the
   invalid argument code for a bad text size. For "^(ab|cd)\-\d+$" and "cd-42", pos goes from 0 to
   2 after the group, 3 after the dash and 5 after the digits, which equals the text length. */
int nvx_endpoints_regex_match(const struct nvx_endpoints_regex *regex, struct nvx_byte_cursor text) {
    if (text.len == 0 || text.len > NVX_ENDPOINTS_REGEX_MAX_TEXT) {
        return S_REGEX_FAIL(
            NVX_ERROR_INVALID_ARGUMENT, "Invalid text size. Must be between 1 and %d", NVX_ENDPOINTS_REGEX_MAX_TEXT);
    }
    size_t count = nvx_array_list_length(&regex->elements);
    const struct s_element *elements = regex->elements.data;
    size_t pos = 0;
    for (size_t i = 0; i < count; ++i) {
        const struct s_element *element = &elements[i];
        /* The quantifier comes after the element it repeats, so one element of lookahead is needed
           before deciding how to match this one. */
        const struct s_element *next = i + 1 < count ? &elements[i + 1] : NULL;
        if (next && s_is_quantifier(next)) {
            if (next->kind == S_PLUS) {
                /* Plus needs at least one match. This check does not advance pos; the loop below
                   consumes that byte along with the rest. Star skips the check and may consume
                   nothing. */
                if (pos >= text.len || !s_byte_matches(element, text.ptr[pos])) {
                    return nvx_raise_error(NVX_ERROR_SDKUTILS_ENDPOINTS_REGEX_NO_MATCH);
                }
            }
            while (pos < text.len && s_byte_matches(element, text.ptr[pos])) {
                ++pos;
            }
            /* Steps over the quantifier, which was handled together with the element before it. */
            ++i;
        } else if (element->kind == S_GROUP) {
            /* pos never exceeds text.len, so the subtraction cannot wrap; at the end of the text
               rest is simply empty. */
            struct nvx_byte_cursor rest = {.ptr = text.ptr + pos, .len = text.len - pos};
            size_t a = 0;
            while (a < element->alternative_count && !nvx_byte_cursor_starts_with(&rest, &element->alternatives[a])) {
                ++a;
            }
            if (a == element->alternative_count) {
                return nvx_raise_error(NVX_ERROR_SDKUTILS_ENDPOINTS_REGEX_NO_MATCH);
            }
            /* Validation ruled out prefixes among the alternatives, so at most one can fit here
               and there is no need to try the others. */
            pos += element->alternatives[a].len;
        } else {
            if (pos >= text.len || !s_byte_matches(element, text.ptr[pos])) {
                return nvx_raise_error(NVX_ERROR_SDKUTILS_ENDPOINTS_REGEX_NO_MATCH);
            }
            ++pos;
        }
    }
    /* The pattern is anchored at both ends: text left over is a mismatch. */
    if (pos != text.len) {
        return nvx_raise_error(NVX_ERROR_SDKUTILS_ENDPOINTS_REGEX_NO_MATCH);
    }
    return NVX_OP_SUCCESS;
}

/* ---- paths through values ---- */

static int s_parse_index(struct nvx_byte_cursor text, int64_t *out) {
    /* The index is signed and negative values are passed on; both path functions count them back
       from the end of the array. */
    return nvx_byte_cursor_utf8_parse_i64(text, out);
}

/* Follows a path such as "a.b[1]": key a, then key b, then element 1. A missing key is an error,
   but a missing array element is a success with *out_value set to NULL. The result points into
   root and must not be used after root is destroyed. On error *out_value is left untouched. */
int nvx_path_through_json(
    struct nvx_allocator *allocator,
    const struct nvx_json_value *root,
    struct nvx_byte_cursor path,
    const struct nvx_json_value **out_value) {
    (void)allocator;
    const struct nvx_json_value *node = root;
    struct nvx_byte_cursor segment = {0};
    while (nvx_byte_cursor_next_split(&path, '.', &segment)) {
        struct nvx_byte_cursor name;
        struct nvx_byte_cursor index_text;
        bool has_index = nvx_endpoints_split_at(segment, '[', ']', &name, &index_text);
        /* With an empty name the lookup is skipped and an index applies to the current node, which
           lets a path begin with an index when root is an array. */
        if (name.len > 0) {
            node = nvx_json_value_is_object(node) ? nvx_json_value_get_from_object(node, name) : NULL;
            if (node == NULL) {
                return NVX_ENDPOINTS_FAIL(
                    NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
                    NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED,
                    "Invalid path. " PRInSTR ".",
                    NVX_BYTE_CURSOR_PRI(name));
            }
        }
        if (has_index) {
            int64_t index = 0;
            if (s_parse_index(index_text, &index)) {
                return NVX_ENDPOINTS_FAIL(
                    NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
                    NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED,
                    "Failed to parse index: " PRInSTR,
                    NVX_BYTE_CURSOR_PRI(index_text));
            }
            bool is_array = nvx_json_value_is_array(node);
            /* Counts back from the end: with 3 elements, -1 becomes 2, while -4 becomes -1 and is
               rejected below. On a node that is not an array, a negative index stays negative and
               fails the same way. */
            if (index < 0 && is_array) {
                index += (int64_t)nvx_json_get_array_size(node);
            }
            if (index < 0) {
                return NVX_ENDPOINTS_FAIL(
                    NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
                    NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED,
                    "Unexpected negative index");
            }
            /* Indexing something that is not an array gives the same NULL result as an index past
               the end. */
            node = is_array ? nvx_json_get_array_element(node, (size_t)index) : NULL;
            if (node == NULL) {
                /* The call is about to report success, so an error raised by the element lookup
                   must not linger. */
                nvx_reset_error();
                *out_value = NULL;
                return NVX_OP_SUCCESS;
            }
        }
    }
    *out_value = node;
    return NVX_OP_SUCCESS;
}

/* Parses the object's JSON text, walks the path, and builds a value that does not depend on the
   parsed tree, which is destroyed on the way out. Each call parses the text again. */
int nvx_endpoints_path_through_object(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_value *object,
    struct nvx_byte_cursor path,
    struct nvx_endpoints_value *out_value) {
    /* Zeroed up front so that failure exits leave no stale type or pointer in the caller's value. */
    memset(out_value, 0, sizeof(*out_value));
    struct nvx_json_value *root = nvx_json_value_new_from_string(allocator, object->v.owning_cursor_object.cur);
    const struct nvx_json_value *node = NULL;
    int result = NVX_OP_ERR;
    if (root == NULL || nvx_path_through_json(allocator, root, path, &node)) {
        NVX_ENDPOINTS_FAIL(
            NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
            NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED,
            "Failed to path through json.");
        goto done;
    }
    if (node == NULL) {
        /* The walk succeeded but the indexed element does not exist, which is reported as a NONE
           value and not as an error. */
        out_value->type = NVX_ENDPOINTS_VALUE_NONE;
    } else if (nvx_json_value_is_string(node)) {
        struct nvx_byte_cursor text;
        if (nvx_json_value_get_string(node, &text)) {
            NVX_ENDPOINTS_FAIL(
                NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
                NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED,
                "Could not parse string from node.");
            goto done;
        }
        out_value->type = NVX_ENDPOINTS_VALUE_STRING;
        /* The string node belongs to the tree destroyed at done, so its text has to be given its
           own storage first. */
        out_value->v.owning_cursor_string = nvx_endpoints_owning_cursor_from_cursor(allocator, text);
        if (!out_value->v.owning_cursor_string.string) {
            /* Takes back the STRING type set above, so the value does not claim a string it does
               not hold. */
            out_value->type = NVX_ENDPOINTS_VALUE_ANY;
            goto done;
        }
    } else if (nvx_json_value_is_array(node) || nvx_json_value_is_object(node)) {
        /* Containers are written back out as JSON text and typed OBJECT, arrays included. The
           result has the same form as this function's input, so a further path can be applied to
           it. */
        struct nvx_string *text = nvx_string_new_from_json(allocator, node);
        if (text == NULL) {
            NVX_ENDPOINTS_FAIL(
                NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
                NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED,
                "Failed to extract properties.");
            goto done;
        }
        out_value->type = NVX_ENDPOINTS_VALUE_OBJECT;
        out_value->v.owning_cursor_object = nvx_endpoints_owning_cursor_from_string(text);
    } else if (nvx_json_value_is_boolean(node)) {
        bool boolean = false;
        if (nvx_json_value_get_boolean(node, &boolean)) {
            NVX_ENDPOINTS_FAIL(
                NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
                NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED,
                "Could not parse boolean from node.");
            goto done;
        }
        out_value->type = NVX_ENDPOINTS_VALUE_BOOLEAN;
        out_value->v.boolean = boolean;
    } else if (nvx_json_value_is_number(node)) {
        double number = 0;
        if (nvx_json_value_get_number(node, &number)) {
            NVX_ENDPOINTS_FAIL(
                NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
                NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED,
                "Could not parse number from node.");
            goto done;
        }
        out_value->type = NVX_ENDPOINTS_VALUE_NUMBER;
        out_value->v.number = number;
    } else {
        /* Reached by nodes that fit none of the kinds above, such as JSON null; still a success. */
        out_value->type = NVX_ENDPOINTS_VALUE_ANY;
    }
    /* Set only after a conversion has completed; every goto above leaves result at NVX_OP_ERR. */
    result = NVX_OP_SUCCESS;
done:
    nvx_json_value_destroy(root);
    return result;
}

/* Here the whole path must be a single "[n]". Something like "[0].name" is rejected because it
   does not end in ']', and "[0][1]" because "0][1" is not a number. */
int nvx_endpoints_path_through_array(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_value *array,
    struct nvx_byte_cursor path,
    struct nvx_endpoints_value *out_value) {
    memset(out_value, 0, sizeof(*out_value));
    int64_t index = 0;
    /* The length test comes first so that path.len - 2 cannot wrap and both bracket reads stay in
       bounds. */
    if (path.len < 2 || path.ptr[0] != '[' || path.ptr[path.len - 1] != ']' ||
        s_parse_index((struct nvx_byte_cursor){.ptr = path.ptr + 1, .len = path.len - 2}, &index)) {
        return NVX_ENDPOINTS_FAIL(
            NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
            NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED,
            "Could not parse index from template string.");
    }
    int64_t length = (int64_t)nvx_array_list_length(&array->v.array);
    /* Running past the end gives NONE, but running before the start is an error: with 3 elements,
       3 gives NONE, -3 selects element 0, and -4 fails. For an empty array, 0 gives NONE and -1
       fails. */
    if (index >= length) {
        out_value->type = NVX_ENDPOINTS_VALUE_NONE;
        return NVX_OP_SUCCESS;
    }
    if (index < 0) {
        index += length;
        if (index < 0) {
            return NVX_ENDPOINTS_FAIL(
                NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
                NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED,
                "Unexpected negative index.");
        }
    }
    struct nvx_endpoints_value *element = NULL;
    /* The index now lies between 0 and length - 1, so the lookup's return value is not checked.
       The pointer refers to the list's own storage, so the element is copied out rather than
       handed to the caller. */
    nvx_array_list_get_at_ptr(&array->v.array, (void **)&element, (size_t)index);
    if (nvx_endpoints_value_copy_owned(allocator, element, out_value)) {
        return NVX_ENDPOINTS_FAIL(
            NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
            NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED,
            "Failed to copy resolved value");
    }
    return NVX_OP_SUCCESS;
}
