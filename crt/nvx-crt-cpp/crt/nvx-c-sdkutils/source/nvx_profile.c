/*
 * Reads INI-style profile text into reference-counted collections of sections, properties and
 * sub-properties, merges two such collections, and works out which file paths and profile name
 * apply. Parsing goes line by line: s_parse_line picks a handler from how the line starts, and the
 * handlers share an s_parse_ctx that remembers which profile and property the next lines belong
 * to. Records own their name strings, and the tables that hold them use those same strings as
 * keys. Getters hand out pointers into the collection, valid only while it is held, whereas the
 * path and name functions return new strings that the caller must destroy.
 */
#include <nvx/common/allocator.h>
#include <nvx/common/environment.h>
#include <nvx/common/error.h>
#include <nvx/common/file.h>
#include <nvx/common/hash_table.h>
#include <nvx/common/logging.h>
#include <nvx/common/ref_count.h>
#include <nvx/common/string.h>
#include <nvx/sdkutils/nvx_profile.h>
#include <nvx/sdkutils/private/ref_counted.h>

#include <string.h>

#define S_NONE "<None>"

/* One "name = value" entry. The name doubles as the key in the owning profile's table, so it must
   not be freed or changed while the record is stored there. */
struct nvx_profile_property {
    struct nvx_allocator *allocator;
    struct nvx_string *name;
    struct nvx_string *value;
    /* Filled from the indented "key = value" lines below a property that was defined with an empty
       value, or copied in by a merge. Unlike the other tables, this one owns its keys and values
       as separate strings. */
    struct nvx_hash_table sub_properties; /* name string -> value string */
    /* Fixed when the property is defined and not recomputed as continuation lines extend the
       value, so the second and later indented lines are still read as sub-properties although the
       value is no longer empty. */
    bool is_empty_valued;
};

/* Holds a section of any type, not just a profile; the type is given by which table of the
   collection stores it. */
struct nvx_profile {
    struct nvx_allocator *allocator;
    struct nvx_string *name;
    struct nvx_hash_table properties; /* name string -> struct nvx_profile_property * */
    /* True only for a header written as "[profile name]". It decides which of two "default"
       sections in a config file wins. */
    bool has_profile_prefix;
};

/* Root of the ownership tree: destroying it cleans up the section tables, which destroy their
   profiles, which in turn destroy their properties. */
struct nvx_profile_collection {
    struct nvx_allocator *allocator;
    struct nvx_ref_count ref_count;
    /* Selects the header rules while parsing: config files need a keyword for non-default names,
       credentials files refuse one. A merged collection carries NVX_PST_NONE. */
    enum nvx_profile_source_type source;
    struct nvx_hash_table sections[NVX_PROFILE_SECTION_TYPE_COUNT]; /* name string -> struct nvx_profile * */
};

/* ---- records ---- */

static void s_property_destroy(void *data) {
    /* Also called on half-built records from s_property_new, so name or value may be NULL and the
       table may still be zeroed. The allocator is read from the record itself, which is why the
       record is released last. */
    struct nvx_profile_property *property = data;
    if (property == NULL) {
        return;
    }
    nvx_string_destroy(property->name);
    /* Values are often secrets (keys, tokens): wipe them. */
    nvx_string_destroy_secure(property->value);
    nvx_hash_table_clean_up(&property->sub_properties);
    nvx_mem_release(property->allocator, property);
}

/* Adapter with the void pointer signature the hash table wants for destructors, so that
   sub-property values are wiped like property values. */
static void s_string_destroy_secure(void *data) {
    nvx_string_destroy_secure(data);
}

static struct nvx_profile_property *s_property_new(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value) {
    /* Zeroed memory matters here: if a later step fails, s_property_destroy sees NULL or zeroed
       fields rather than garbage. */
    struct nvx_profile_property *property = nvx_mem_calloc(allocator, 1, sizeof(*property));
    if (!property) {
        return NULL;
    }
    property->allocator = allocator;
    property->name = nvx_string_new_from_cursor(allocator, &name);
    property->value = nvx_string_new_from_cursor(allocator, &value);
    property->is_empty_valued = value.len == 0;
    /* The short circuit means the table is set up only once both strings exist. Whichever step
       fails, the single cleanup call below frees what was made so far. */
    if (!property->name || !property->value || nvx_hash_table_init(
            &property->sub_properties,
            allocator,
            0,
            nvx_hash_string,
            nvx_hash_callback_string_eq,
            nvx_hash_callback_string_destroy,
            s_string_destroy_secure)) {
        s_property_destroy(property);
        return NULL;
    }
    return property;
}

static void s_profile_destroy(void *data) {
    struct nvx_profile *profile = data;
    if (profile == NULL) {
        return;
    }
    nvx_string_destroy(profile->name);
    nvx_hash_table_clean_up(&profile->properties);
    nvx_mem_release(profile->allocator, profile);
}

/* Returns a profile not yet stored in any table. The caller must put it into one or destroy it. */
static struct nvx_profile *s_profile_new(struct nvx_allocator *allocator, struct nvx_byte_cursor name, bool prefixed) {
    struct nvx_profile *profile = nvx_mem_calloc(allocator, 1, sizeof(*profile));
    if (!profile) {
        return NULL;
    }
    profile->allocator = allocator;
    profile->name = nvx_string_new_from_cursor(allocator, &name);
    profile->has_profile_prefix = prefixed;
    /* No key destructor is given because each key is the name string inside the stored property;
       s_property_destroy frees it, and a key destructor would free it a second time. */
    if (!profile->name || nvx_hash_table_init(
            &profile->properties,
            allocator,
            4,
            nvx_hash_string,
            nvx_hash_callback_string_eq,
            NULL,
            s_property_destroy)) {
        s_profile_destroy(profile);
        return NULL;
    }
    return profile;
}

static void s_collection_destroy(void *data) {
    struct nvx_profile_collection *collection = data;
    /* Walks all section tables even when s_collection_new stopped partway, relying on the zeroed
       allocation for those not yet set up. */
    for (size_t i = 0; i < NVX_PROFILE_SECTION_TYPE_COUNT; ++i) {
        nvx_hash_table_clean_up(&collection->sections[i]);
    }
    nvx_mem_release(collection->allocator, collection);
}

/* A NULL sizes array means no size hint, so each table starts from 0. */
static struct nvx_profile_collection *s_collection_new(
    struct nvx_allocator *allocator,
    enum nvx_profile_source_type source,
    size_t sizes[NVX_PROFILE_SECTION_TYPE_COUNT]) {
    struct nvx_profile_collection *collection = nvx_mem_calloc(allocator, 1, sizeof(*collection));
    if (!collection) {
        return NULL;
    }
    collection->allocator = allocator;
    collection->source = source;
    for (size_t i = 0; i < NVX_PROFILE_SECTION_TYPE_COUNT; ++i) {
        if (nvx_hash_table_init(
                &collection->sections[i],
                allocator,
                sizes ? sizes[i] : 0,
                nvx_hash_string,
                nvx_hash_callback_string_eq,
                NULL,
                s_profile_destroy)) {
            /* The reference count is not set up yet at this point, so the destroy function is
               called directly instead of releasing a reference. */
            s_collection_destroy(collection);
            return NULL;
        }
    }
    nvx_ref_count_init(&collection->ref_count, collection, s_collection_destroy);
    return collection;
}

/* Looks a record up by a cursor name in a table keyed by strings. */
static void *s_find(const struct nvx_hash_table *table, struct nvx_byte_cursor name) {
    /* The tables compare string objects, so the cursor is copied into a temporary key for the
       lookup. If that copy fails the result is NULL, the same as for a name that is not there. The
       record returned still belongs to the table. */
    struct nvx_string *key = nvx_string_new_from_cursor(nvx_default_allocator(), &name);
    if (key == NULL) {
        return NULL;
    }
    struct nvx_hash_element *element = NULL;
    nvx_hash_table_find(table, key, &element);
    nvx_string_destroy(key);
    return element ? element->value : NULL;
}

/* ---- parsing ---- */

enum s_line_result {
    /* The line was handled or needed no handling. */
    S_LINE_OK,
    /* The line is dropped with a warning, and parsing goes on with the next one. */
    S_LINE_REFUSED,
    /* Parsing stops and the whole collection is thrown away, including the sections already read. */
    S_LINE_FATAL,
};

/* State carried from line to line. The profile and property pointers are borrowed from the
   collection, so they must be cleared before the record they point to can be removed. */
struct s_parse_ctx {
    /* NULL when the text comes from a buffer; the log then shows the S_NONE text. */
    const struct nvx_string *source_file;
    int line_number;
    struct nvx_profile_collection *collection;
    struct nvx_profile *current_profile;
    struct nvx_profile_property *current_property;
    /* Separates a property that follows an unusable header, which is refused, from one that comes
       before any header, which is fatal. */
    bool has_seen_section;
    int error;
};

static bool s_is_whitespace(uint8_t c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

/* Space, '=' and ']' are left out, and the parser depends on it: they are what ends a name in a
   header or a key in a property. */
static bool s_is_identifier(uint8_t c) {
    return nvx_isalnum(c) || c == '%' || c == '+' || c == '-' || c == '.' || c == '/' || c == ':' || c == '@' ||
           c == '\\' || c == '_';
}

static bool s_is_comment_start(uint8_t c) {
    return c == '#' || c == ';';
}

/* Also true for empty text, so callers check the length themselves. */
static bool s_all_identifier(struct nvx_byte_cursor text) {
    for (size_t i = 0; i < text.len; ++i) {
        if (!s_is_identifier(text.ptr[i])) {
            return false;
        }
    }
    return true;
}

static struct nvx_byte_cursor s_trim_right(struct nvx_byte_cursor text) {
    return nvx_byte_cursor_right_trim_pred(&text, s_is_whitespace);
}

static struct nvx_byte_cursor s_trim_left(struct nvx_byte_cursor text) {
    return nvx_byte_cursor_left_trim_pred(&text, s_is_whitespace);
}

static const char *s_profile_name(const struct s_parse_ctx *ctx) {
    return ctx->current_profile ? nvx_string_c_str(ctx->current_profile->name) : S_NONE;
}

static const char *s_property_name(const struct s_parse_ctx *ctx) {
    return ctx->current_property ? nvx_string_c_str(ctx->current_property->name) : S_NONE;
}

static void s_log_context(const struct s_parse_ctx *ctx) {
    NVX_LOGF_WARN(
        NVX_LS_SDKUTILS_PROFILE,
        "Profile Parse context:\n Source File:%s\n Line: %d\n Current Profile: %s\n Current Property: %s",
        ctx->source_file ? nvx_string_c_str(ctx->source_file) : S_NONE,
        ctx->line_number,
        s_profile_name(ctx),
        s_property_name(ctx));
}

/* Logs the message and the parse position, then yields S_LINE_REFUSED as the value of the
   statement expression, so a handler can write "return S_REFUSE(...)". */
#define S_REFUSE(ctx, ...)                                                                                            \
    __extension__({                                                                                                    \
        NVX_LOGF_WARN(NVX_LS_SDKUTILS_PROFILE, __VA_ARGS__);                                                           \
        s_log_context(ctx);                                                                                            \
        S_LINE_REFUSED;                                                                                                \
    })

/* Same shape as S_REFUSE, but yields S_LINE_FATAL, which makes s_parse give up. */
#define S_FATAL(ctx, ...)                                                                                             \
    __extension__({                                                                                                    \
        NVX_LOGF_WARN(NVX_LS_SDKUTILS_PROFILE, __VA_ARGS__);                                                           \
        s_log_context(ctx);                                                                                            \
        S_LINE_FATAL;                                                                                                  \
    })

/* Consumes the keyword and the whitespace after it, or leaves the text untouched and returns
   false. */
static bool s_take_keyword(struct nvx_byte_cursor *text, const char *keyword) {
    struct nvx_byte_cursor word = nvx_byte_cursor_from_c_str(keyword);
    /* Whitespace must follow the keyword. "[profile dev]" therefore has a keyword and the name
       "dev", while "[profile]" and "[profile-x]" have no keyword and are plain names. */
    if (!nvx_byte_cursor_starts_with(text, &word) || text->len <= word.len || !s_is_whitespace(text->ptr[word.len])) {
        return false;
    }
    nvx_byte_cursor_advance(text, word.len);
    *text = s_trim_left(*text);
    return true;
}

/* Makes the named section current, reusing it if it was declared before. Expects s_parse_section
   to have cleared the current profile and property, because an existing record may be destroyed
   here. */
static enum s_line_result s_add_section(
    struct s_parse_ctx *ctx,
    enum nvx_profile_section_type type,
    struct nvx_byte_cursor name,
    bool has_keyword) {
    struct nvx_profile_collection *collection = ctx->collection;
    struct nvx_hash_table *table = &collection->sections[type];
    struct nvx_profile *existing = s_find(table, name);
    bool prefixed = has_keyword && type == NVX_PROFILE_SECTION_TYPE_PROFILE;
    /* In a config file both "[default]" and "[profile default]" are accepted, and the prefixed
       form wins whichever order they come in. The properties of the two forms are not combined. */
    if (collection->source == NVX_PST_CONFIG && type == NVX_PROFILE_SECTION_TYPE_PROFILE &&
        nvx_byte_cursor_eq_c_str(&name, "default") && existing != NULL) {
        /* The current profile stays NULL on this path, so the properties under the ignored
           "[default]" are refused one by one instead of leaking into the prefixed profile. */
        if (!prefixed && existing->has_profile_prefix) {
            NVX_LOGF_WARN(
                NVX_LS_SDKUTILS_PROFILE,
                "Existing prefixed default config profile supersedes unprefixed default profile");
            s_log_context(ctx);
            return S_LINE_OK;
        }
        /* The earlier unprefixed record goes away with all its properties. Clearing the pointer
           lets the code below create a fresh, prefixed one. */
        if (prefixed && !existing->has_profile_prefix) {
            NVX_LOGF_WARN(NVX_LS_SDKUTILS_PROFILE, "Prefixed default config profile replacing unprefixed default profile");
            nvx_hash_table_remove(table, existing->name, NULL, NULL);
            existing = NULL;
        }
    }
    /* A repeated header continues the earlier section: new properties are added to it, and those
       with the same name replace the old ones. */
    if (existing != NULL) {
        ctx->current_profile = existing;
        return S_LINE_OK;
    }
    struct nvx_profile *profile = s_profile_new(collection->allocator, name, prefixed);
    /* If creation failed, profile is NULL, which s_profile_destroy accepts. If only the put
       failed, the profile is still owned here and must be freed. */
    if (profile == NULL || nvx_hash_table_put(table, profile->name, profile, NULL)) {
        s_profile_destroy(profile);
        return S_FATAL(ctx, "Failed to add profile to profile collection");
    }
    ctx->current_profile = profile;
    return S_LINE_OK;
}

/* Expects text that starts with '[' and has any comment already cut off. */
static enum s_line_result s_parse_section(struct s_parse_ctx *ctx, struct nvx_byte_cursor text) {
    /* The state is reset before anything can fail. After a refused header, the properties below it
       are then refused too, rather than being added to the previous profile. */
    ctx->has_seen_section = true;
    ctx->current_profile = NULL;
    ctx->current_property = NULL;
    nvx_byte_cursor_advance(&text, 1);
    text = s_trim_left(text);
    /* Requiring a ']' up front also serves the error message further down, which searches for it
       again and uses the result without a NULL check. Nothing consumed in between can contain a
       ']'. */
    if (text.len == 0 || memchr(text.ptr, ']', text.len) == NULL) {
        return S_FATAL(ctx, "Profile declaration missing required ending bracket");
    }
    enum nvx_profile_section_type type = NVX_PROFILE_SECTION_TYPE_PROFILE;
    bool has_keyword = true;
    if (s_take_keyword(&text, "profile")) {
        type = NVX_PROFILE_SECTION_TYPE_PROFILE;
    } else if (s_take_keyword(&text, "sso-session")) {
        type = NVX_PROFILE_SECTION_TYPE_SSO_SESSION;
    } else if (s_take_keyword(&text, "services")) {
        type = NVX_PROFILE_SECTION_TYPE_SERVICES;
    } else {
        has_keyword = false;
    }
    /* Credentials files name their sections directly, as in "[dev]". */
    if (has_keyword && ctx->collection->source == NVX_PST_CREDENTIALS) {
        return S_REFUSE(
            ctx,
            "Profile declarations in credentials files are not allowed to begin with the section-type keyword");
    }
    size_t name_len = 0;
    /* Takes the longest run of identifier characters. For "dev ]" that is 3, leaving " ]" for the
       bracket check. */
    while (name_len < text.len && s_is_identifier(text.ptr[name_len])) {
        ++name_len;
    }
    if (name_len == 0) {
        return S_REFUSE(ctx, "Profile declarations must contain a valid identifier for a name");
    }
    struct nvx_byte_cursor name = nvx_byte_cursor_advance(&text, name_len);
    /* "default" is the one name a config file may declare without a keyword; "[dev]" is refused
       there but accepted in a credentials file. */
    if (ctx->collection->source == NVX_PST_CONFIG && !has_keyword && !nvx_byte_cursor_eq_c_str(&name, "default")) {
        return S_REFUSE(ctx, "Non-default profile declarations in config files must use the \"profile\" keyword");
    }
    text = s_trim_left(text);
    /* Only whitespace may stand between the name and the bracket. For "[profile a b]" the
       remaining text is "b]", so the line is refused and "b" is reported. Text after the bracket
       is not examined. */
    if (text.len == 0 || text.ptr[0] != ']') {
        size_t bad_len = (size_t)((const uint8_t *)memchr(text.ptr, ']', text.len) - text.ptr);
        return S_REFUSE(
            ctx, "Profile declaration contains invalid characters: \"%.*s\"", (int)bad_len, (const char *)text.ptr);
    }
    return s_add_section(ctx, type, name, has_keyword);
}

static enum s_line_result s_parse_property(struct s_parse_ctx *ctx, struct nvx_byte_cursor line) {
    /* A comment starts at whitespace directly followed by '#' or ';'. */
    for (size_t i = 0; i + 1 < line.len; ++i) {
        if (s_is_whitespace(line.ptr[i]) && s_is_comment_start(line.ptr[i + 1])) {
            /* In "key = abc#1 ; note" the '#' follows a letter and stays, while the space before
               ';' ends the line, leaving "key = abc#1". */
            line.len = i;
            break;
        }
    }
    line = s_trim_right(line);
    /* Cleared before any check, for two reasons: the old record may be the one replaced below, and
       an indented line after a refused property must not extend the property before it. Such an
       indented line is fatal instead. */
    ctx->current_property = NULL;
    /* The first '=' splits the line, so "a=b=c" gives the key "a" and the value "b=c". */
    const uint8_t *equals = line.len ? memchr(line.ptr, '=', line.len) : NULL;
    struct nvx_byte_cursor key = {.ptr = line.ptr, .len = equals ? (size_t)(equals - line.ptr) : line.len};
    key = s_trim_right(key);
    /* Checked before the missing '=' so that a malformed key is merely refused: "my key = 1" is
       skipped, while "mykey" with no '=' and "= 1" with no key are both fatal. */
    if (key.len > 0 && !s_all_identifier(key)) {
        return S_REFUSE(ctx, "Property definition does not begin with a valid identifier");
    }
    if (key.len == 0 || equals == NULL) {
        return S_FATAL(ctx, "Property definition does not contain the assignment operator");
    }
    /* The line is already trimmed on the right, so only the left side is left to trim. "key ="
       gives length 0, which marks the property as empty-valued. */
    struct nvx_byte_cursor value =
        s_trim_left(nvx_byte_cursor_from_array(equals + 1, (size_t)(line.ptr + line.len - (equals + 1))));
    if (ctx->current_profile == NULL) {
        if (ctx->has_seen_section) {
            return S_REFUSE(ctx, "Property definition seen outside a profile");
        }
        return S_FATAL(ctx, "Property definition seen before any profiles");
    }
    struct nvx_profile_property *property = s_property_new(ctx->collection->allocator, key, value);
    if (property == NULL) {
        return S_FATAL(
            ctx,
            "Failed to add property \"%.*s\" to current profile \"%s\"",
            NVX_BYTE_CURSOR_PRI(key),
            s_profile_name(ctx));
    }
    struct nvx_hash_table *properties = &ctx->current_profile->properties;
    /* The last definition wins as a whole: the old record goes with its sub-properties. Removing
       it first matters because its name string is the table's key, and that string is freed along
       with the record. */
    nvx_hash_table_remove(properties, property->name, NULL, NULL);
    if (nvx_hash_table_put(properties, property->name, property, NULL)) {
        s_property_destroy(property);
        /* The message uses the key cursor, which points into the input line, because the record
           and its name have just been destroyed. */
        return S_FATAL(
            ctx,
            "Failed to add property \"%.*s\" to current profile \"%s\"",
            NVX_BYTE_CURSOR_PRI(key),
            s_profile_name(ctx));
    }
    ctx->current_property = property;
    return S_LINE_OK;
}

/* Joins the pieces into a new string and swaps it into the slot. On failure the slot keeps its old
   string. */
static int s_replace_string(
    struct nvx_allocator *allocator,
    struct nvx_string **slot,
    const struct nvx_byte_cursor *pieces,
    size_t count) {
    struct nvx_byte_buf joined;
    if (nvx_byte_buf_init(&joined, allocator, 16)) {
        return NVX_OP_ERR;
    }
    for (size_t i = 0; i < count; ++i) {
        /* The joined text may be a secret, so the buffer grows through the secure append and is
           wiped on each way out. */
        if (nvx_byte_buf_append_dynamic_secure(&joined, &pieces[i])) {
            nvx_byte_buf_clean_up_secure(&joined);
            return NVX_OP_ERR;
        }
    }
    struct nvx_string *value = nvx_string_new_from_buf(allocator, &joined);
    nvx_byte_buf_clean_up_secure(&joined);
    if (value == NULL) {
        return NVX_OP_ERR;
    }
    /* The old string is freed only after the join, since a piece may point into it, as the first
       one does in s_parse_continuation. */
    nvx_string_destroy_secure(*slot);
    *slot = value;
    return NVX_OP_SUCCESS;
}

/* Appends an indented line to the current property and, if that property was defined empty, also
   records the line as a sub-property. Comments are not cut here, so text after '#' or ';' stays in
   the value. */
static enum s_line_result s_parse_continuation(struct s_parse_ctx *ctx, struct nvx_byte_cursor line) {
    struct nvx_byte_cursor text = s_trim_right(s_trim_left(line));
    struct nvx_profile_property *property = ctx->current_property;
    if (ctx->current_profile == NULL || property == NULL) {
        return S_FATAL(ctx, "Property continuation seen outside of a current property");
    }
    /* For "a = 1" followed by an indented "2", the value becomes "1\n2". An empty value gets the
       newline too: "s3 =" followed by an indented "max = 10" gives "\nmax = 10" and the
       sub-property "max" with the value "10". */
    struct nvx_byte_cursor pieces[3] = {
        nvx_byte_cursor_from_string(property->value),
        nvx_byte_cursor_from_c_str("\n"),
        text,
    };
    /* After this call the first piece points to freed memory and must not be used again; text is
       still valid because it points into the input line. */
    if (s_replace_string(property->allocator, &property->value, pieces, 3)) {
        return S_REFUSE(ctx, "Property continuation could not be applied to the current property");
    }
    if (!property->is_empty_valued) {
        return S_LINE_OK;
    }
    const uint8_t *equals = text.len ? memchr(text.ptr, '=', text.len) : NULL;
    /* A missing '=' or one with nothing before it is fatal, but a name with bad characters is only
       refused below. In both cases the raw line has already been added to the value. */
    if (equals == NULL || equals == text.ptr) {
        return S_FATAL(ctx, "Empty-valued property continuation must contain the assignment operator");
    }
    struct nvx_byte_cursor name = s_trim_right(nvx_byte_cursor_from_array(text.ptr, (size_t)(equals - text.ptr)));
    if (name.len == 0 || !s_all_identifier(name)) {
        return S_REFUSE(ctx, "Empty-valued property continuation must have a valid identifier to the left of the assignment");
    }
    struct nvx_byte_cursor value =
        s_trim_left(nvx_byte_cursor_from_array(equals + 1, (size_t)(text.ptr + text.len - (equals + 1))));
    struct nvx_allocator *allocator = property->allocator;
    struct nvx_string *key = nvx_string_new_from_cursor(allocator, &name);
    struct nvx_string *sub_value = nvx_string_new_from_cursor(allocator, &value);
    int was_created = 0;
    /* Once the put succeeds, the table owns both strings; until then they are freed here. A
       repeated name takes the newer value. */
    if (!key || !sub_value || nvx_hash_table_put(&property->sub_properties, key, sub_value, &was_created)) {
        nvx_string_destroy(key);
        nvx_string_destroy_secure(sub_value);
        return S_FATAL(ctx, "Internal error adding sub property to current property");
    }
    if (!was_created) {
        NVX_LOGF_DEBUG(
            NVX_LS_SDKUTILS_PROFILE,
            "subproperty \"%.*s\" of property \"%s\" had value overridden with new value",
            NVX_BYTE_CURSOR_PRI(name),
            nvx_string_c_str(property->name));
    }
    return S_LINE_OK;
}

/* Sorts a line by how it starts: blank or comment, '[' for a header, whitespace for a
   continuation, anything else for a property. */
static enum s_line_result s_parse_line(struct s_parse_ctx *ctx, struct nvx_byte_cursor line) {
    if (line.len == 0 || s_is_comment_start(line.ptr[0])) {
        return S_LINE_OK;
    }
    /* Blank and comment lines leave the current property alone, so an indented line after them
       still continues it. */
    if (s_trim_left(line).len == 0) {
        return S_LINE_OK;
    }
    NVX_LOGF_TRACE(
        NVX_LS_SDKUTILS_PROFILE,
        "Parsing nvx profile line in profile \"%s\", current property: \"%s\"",
        s_profile_name(ctx),
        s_property_name(ctx));
    /* This cut is used for headers only, where '#' or ';' starts a comment even without whitespace
       before it. Continuations and properties get the full line, because their values may contain
       these characters. */
    struct nvx_byte_cursor before_comment = line;
    for (size_t i = 0; i < line.len; ++i) {
        if (s_is_comment_start(line.ptr[i])) {
            before_comment.len = i;
            break;
        }
    }
    before_comment = s_trim_right(before_comment);
    /* The '[' has to be the first character of the line; an indented one is treated as a
       continuation. */
    if (before_comment.len > 0 && before_comment.ptr[0] == '[') {
        return s_parse_section(ctx, before_comment);
    }
    if (s_is_whitespace(line.ptr[0])) {
        return s_parse_continuation(ctx, line);
    }
    return s_parse_property(ctx, line);
}

/* Returns a collection the caller must release, or NULL. Refused lines do not prevent a result; a
   single fatal line does. */
static struct nvx_profile_collection *s_parse(
    struct nvx_allocator *allocator,
    const struct nvx_byte_buf *buffer,
    enum nvx_profile_source_type source,
    const struct nvx_string *path) {
    struct nvx_profile_collection *collection = s_collection_new(allocator, source, NULL);
    if (collection == NULL) {
        return NULL;
    }
    struct s_parse_ctx ctx = {.source_file = path, .collection = collection};
    struct nvx_byte_cursor input = nvx_byte_cursor_from_buf(buffer);
    struct nvx_byte_cursor line = {0};
    /* An empty buffer skips the loop and gives a collection without sections. */
    while (input.len > 0 && nvx_byte_cursor_next_split(&input, '\n', &line)) {
        /* Counted before parsing, so logged line numbers start at 1. */
        ++ctx.line_number;
        /* Splitting at '\n' leaves the '\r' of a CRLF ending on the line; it is dropped here so
           handlers see the same text for both styles. */
        if (line.len > 0 && line.ptr[line.len - 1] == '\r') {
            --line.len;
        }
        enum s_line_result result = s_parse_line(&ctx, line);
        if (result == S_LINE_FATAL) {
            NVX_LOGF_WARN(NVX_LS_SDKUTILS_PROFILE, "Fatal error while parsing nvx profile collection");
            /* Releases the partial collection with everything read so far; ctx still points into
               it and must not be used afterwards. */
            nvx_profile_collection_release(collection);
            nvx_raise_error(NVX_ERROR_SDKUTILS_PARSE_FATAL);
            return NULL;
        }
        if (result == S_LINE_REFUSED) {
            ctx.error = NVX_ERROR_SDKUTILS_PARSE_RECOVERABLE;
        }
    }
    return collection;
}

struct nvx_profile_collection *nvx_profile_collection_new_from_buffer(
    struct nvx_allocator *allocator,
    const struct nvx_byte_buf *buffer,
    enum nvx_profile_source_type source) {
    return s_parse(allocator, buffer, source, NULL);
}

struct nvx_profile_collection *nvx_profile_collection_new_from_file(
    struct nvx_allocator *allocator,
    const struct nvx_string *file_path,
    enum nvx_profile_source_type source) {
    NVX_LOGF_DEBUG(NVX_LS_SDKUTILS_PROFILE, "Creating profile collection from file at \"%s\"", nvx_string_c_str(file_path));
    struct nvx_byte_buf contents;
    if (nvx_byte_buf_init_from_file(&contents, allocator, nvx_string_c_str(file_path))) {
        NVX_LOGF_DEBUG(NVX_LS_SDKUTILS_PROFILE, "Failed to read file at \"%s\"", nvx_string_c_str(file_path));
        return NULL;
    }
    struct nvx_profile_collection *collection = s_parse(allocator, &contents, source, file_path);
    /* The collection holds its own copies of all names and values, so the file contents can be
       wiped straight away, whether or not parsing succeeded. */
    nvx_byte_buf_clean_up_secure(&contents);
    return collection;
}

/* ---- merging ---- */

static int s_merge_property(struct nvx_profile *into, const struct nvx_profile_property *from) {
    /* Copies one property into the target profile, creating it if needed. Nothing is shared with
       the source, so either collection can be released first. An error may leave the target partly
       updated; the caller then discards it. */
    struct nvx_allocator *allocator = into->allocator;
    struct nvx_profile_property *property = NULL;
    struct nvx_hash_element *element = NULL;
    nvx_hash_table_find(&into->properties, from->name, &element);
    if (element != NULL) {
        property = element->value;
    } else {
        /* Created with an empty value just to have a record under the right name; the real value
           and the flag are filled in below by the same code that handles an existing property. */
        property = s_property_new(allocator, nvx_byte_cursor_from_string(from->name), (struct nvx_byte_cursor){0});
        if (property == NULL || nvx_hash_table_put(&into->properties, property->name, property, NULL)) {
            s_property_destroy(property);
            return NVX_OP_ERR;
        }
    }
    if (from->value != NULL) {
        /* element was looked up before the insertion above, so it is set only if the property was
           already there and a value is really being replaced. */
        if (element != NULL) {
            NVX_LOGF_DEBUG(
                NVX_LS_SDKUTILS_PROFILE,
                "property \"%s\" had value replaced during merge",
                nvx_string_c_str(from->name));
        }
        struct nvx_byte_cursor value = nvx_byte_cursor_from_string(from->value);
        if (s_replace_string(allocator, &property->value, &value, 1)) {
            return NVX_OP_ERR;
        }
    }
    property->is_empty_valued = from->is_empty_valued;
    /* Sub-properties are merged by name: those in the source override, and those present only in
       the target remain, even though the property's value has been replaced as a whole. */
    for (struct nvx_hash_iter iter = nvx_hash_iter_begin(&from->sub_properties); !nvx_hash_iter_done(&iter);
         nvx_hash_iter_next(&iter)) {
        struct nvx_string *key = nvx_string_new_from_string(allocator, iter.element.key);
        struct nvx_string *value = nvx_string_new_from_string(allocator, iter.element.value);
        int was_created = 0;
        if (!key || !value || nvx_hash_table_put(&property->sub_properties, key, value, &was_created)) {
            nvx_string_destroy(key);
            nvx_string_destroy_secure(value);
            return NVX_OP_ERR;
        }
        if (!was_created) {
            NVX_LOGF_DEBUG(
                NVX_LS_SDKUTILS_PROFILE,
                "subproperty \"%s\" of property \"%s\" had value overridden during property merge",
                nvx_string_c_str(key),
                nvx_string_c_str(property->name));
        }
    }
    return NVX_OP_SUCCESS;
}

/* Merges section by section within the same type, so a services section and a profile with the
   same name stay apart. */
static int s_merge_collection(struct nvx_profile_collection *into, const struct nvx_profile_collection *from) {
    for (size_t type = 0; type < NVX_PROFILE_SECTION_TYPE_COUNT; ++type) {
        struct nvx_hash_table *table = &into->sections[type];
        for (struct nvx_hash_iter iter = nvx_hash_iter_begin(&from->sections[type]); !nvx_hash_iter_done(&iter);
             nvx_hash_iter_next(&iter)) {
            const struct nvx_profile *source = iter.element.value;
            struct nvx_hash_element *element = NULL;
            nvx_hash_table_find(table, source->name, &element);
            struct nvx_profile *profile = element ? element->value : NULL;
            if (profile == NULL) {
                profile = s_profile_new(into->allocator, nvx_byte_cursor_from_string(source->name), false);
                if (profile == NULL || nvx_hash_table_put(table, profile->name, profile, NULL)) {
                    s_profile_destroy(profile);
                    return NVX_OP_ERR;
                }
            }
            /* The flag follows the collection merged last, for new and existing profiles alike. */
            profile->has_profile_prefix = source->has_profile_prefix;
            for (struct nvx_hash_iter p = nvx_hash_iter_begin(&source->properties); !nvx_hash_iter_done(&p);
                 nvx_hash_iter_next(&p)) {
                if (s_merge_property(profile, p.element.value)) {
                    return NVX_OP_ERR;
                }
            }
        }
    }
    return NVX_OP_SUCCESS;
}

/* Builds a new collection and leaves both inputs unchanged. Either may be NULL and counts as
   empty; two NULLs give an empty collection. */
struct nvx_profile_collection *nvx_profile_collection_new_from_merge(
    struct nvx_allocator *allocator,
    const struct nvx_profile_collection *config_profiles,
    const struct nvx_profile_collection *credentials_profiles) {
    size_t sizes[NVX_PROFILE_SECTION_TYPE_COUNT] = {0};
    for (size_t i = 0; i < NVX_PROFILE_SECTION_TYPE_COUNT; ++i) {
        /* An upper bound, since names found in both inputs are counted twice: 2 config profiles
           and 2 credentials profiles sharing one name give a hint of 4 for 3 entries. */
        sizes[i] = (config_profiles ? nvx_hash_table_get_entry_count(&config_profiles->sections[i]) : 0) +
                   (credentials_profiles ? nvx_hash_table_get_entry_count(&credentials_profiles->sections[i]) : 0);
    }
    struct nvx_profile_collection *merged = s_collection_new(allocator, NVX_PST_NONE, sizes);
    if (merged == NULL) {
        return NULL;
    }
    /* Config goes in first so that credentials override it. With "region = a" in config and
       "region = b" in credentials for the same profile, the result is "b". */
    if (config_profiles != NULL && s_merge_collection(merged, config_profiles)) {
        NVX_LOGF_ERROR(NVX_LS_SDKUTILS_PROFILE, "Failed to merge config profile set");
        nvx_profile_collection_release(merged);
        return NULL;
    }
    if (credentials_profiles != NULL && s_merge_collection(merged, credentials_profiles)) {
        NVX_LOGF_ERROR(NVX_LS_SDKUTILS_PROFILE, "Failed to merge credentials profile set");
        nvx_profile_collection_release(merged);
        return NULL;
    }
    return merged;
}

/* ---- life cycle and getters ---- */

NVX_SDKUTILS_DEFINE_REF_COUNTED(nvx_profile_collection)

void nvx_profile_collection_destroy(struct nvx_profile_collection *collection) {
    /* Gives up one reference only; the memory is freed when the last holder releases its own. */
    nvx_profile_collection_release(collection);
}

const struct nvx_profile *nvx_profile_collection_get_section(
    const struct nvx_profile_collection *collection,
    enum nvx_profile_section_type section_type,
    const struct nvx_string *section_name) {
    /* The type is used as an array index, so it is checked before the table is touched. A NULL
       name yields no match, like an unknown one. */
    if (section_type >= NVX_PROFILE_SECTION_TYPE_COUNT || section_name == NULL) {
        return NULL;
    }
    struct nvx_hash_element *element = NULL;
    nvx_hash_table_find(&collection->sections[section_type], section_name, &element);
    return element ? element->value : NULL;
}

const struct nvx_profile *nvx_profile_collection_get_profile(
    const struct nvx_profile_collection *collection,
    const struct nvx_string *profile_name) {
    return nvx_profile_collection_get_section(collection, NVX_PROFILE_SECTION_TYPE_PROFILE, profile_name);
}

size_t nvx_profile_collection_get_section_count(
    const struct nvx_profile_collection *collection,
    enum nvx_profile_section_type section_type) {
    if (section_type >= NVX_PROFILE_SECTION_TYPE_COUNT) {
        return 0;
    }
    return nvx_hash_table_get_entry_count(&collection->sections[section_type]);
}

size_t nvx_profile_collection_get_profile_count(const struct nvx_profile_collection *collection) {
    return nvx_profile_collection_get_section_count(collection, NVX_PROFILE_SECTION_TYPE_PROFILE);
}

const struct nvx_string *nvx_profile_get_name(const struct nvx_profile *profile) {
    return profile->name;
}

const struct nvx_profile_property *nvx_profile_get_property(
    const struct nvx_profile *profile,
    const struct nvx_string *property_name) {
    /* A null name is one whose copy ran out of memory: nothing matches it. */
    if (property_name == NULL) {
        return NULL;
    }
    struct nvx_hash_element *element = NULL;
    nvx_hash_table_find(&profile->properties, property_name, &element);
    return element ? element->value : NULL;
}

size_t nvx_profile_get_property_count(const struct nvx_profile *profile) {
    return nvx_hash_table_get_entry_count(&profile->properties);
}

/* Returns the full text, including lines added by continuations. The string belongs to the
   property and must not be destroyed by the caller. */
const struct nvx_string *nvx_profile_property_get_value(const struct nvx_profile_property *property) {
    return property->value;
}

/* Finds something only if the property, or one merged into it, was defined with an empty value and
   followed by indented "key = value" lines. */
const struct nvx_string *nvx_profile_property_get_sub_property(
    const struct nvx_profile_property *property,
    const struct nvx_string *sub_property_name) {
    if (sub_property_name == NULL) {
        return NULL;
    }
    struct nvx_hash_element *element = NULL;
    nvx_hash_table_find(&property->sub_properties, sub_property_name, &element);
    return element ? element->value : NULL;
}

size_t nvx_profile_property_get_sub_property_count(const struct nvx_profile_property *property) {
    return nvx_hash_table_get_entry_count(&property->sub_properties);
}

/* ---- file locations ---- */

/* Unifies separators and expands a leading "~" piece to the home directory. */
static struct nvx_string *s_normalize_path(struct nvx_allocator *allocator, struct nvx_byte_cursor path) {
    struct nvx_byte_buf result;
    nvx_byte_buf_init(&result, allocator, path.len + 16);
    struct nvx_byte_buf unified;
    nvx_byte_buf_init_copy_from_cursor(&unified, allocator, path);
    nvx_normalize_directory_separator(&unified);
    struct nvx_byte_cursor rest = nvx_byte_cursor_from_buf(&unified);
    struct nvx_byte_cursor piece = {0};
    struct nvx_string *normalized = NULL;
    bool first = true;
    /* A one-character string with its terminator, so the same separator can serve as a cursor for
       joining and as the split character. */
    const char separator[2] = {nvx_get_platform_directory_separator(), 0};
    struct nvx_byte_cursor separator_cur = nvx_byte_cursor_from_c_str(separator);
    while (nvx_byte_cursor_next_split(&rest, separator[0], &piece)) {
        /* Separators go between pieces, not before the first. The path "/a/b" splits into "", "a"
           and "b", so the empty first piece is what brings back the leading separator. */
        if (!first) {
            nvx_byte_buf_append_dynamic(&result, &separator_cur);
        }
        /* Only a first piece that is exactly "~" is expanded. With the home directory "/home/u",
           "~/.nvx/config" becomes "/home/u/.nvx/config", while "~bob/x" and "a/~" stay as they
           are. */
        if (first && nvx_byte_cursor_eq_c_str(&piece, "~")) {
            struct nvx_string *home = nvx_get_home_directory(allocator);
            /* Without a home directory the path cannot be formed; the jump frees both buffers and
               returns NULL. */
            if (home == NULL) {
                goto done;
            }
            struct nvx_byte_cursor home_cur = nvx_byte_cursor_from_string(home);
            nvx_byte_buf_append_dynamic(&result, &home_cur);
            nvx_string_destroy(home);
        } else {
            nvx_byte_buf_append_dynamic(&result, &piece);
        }
        first = false;
    }
    /* An empty result gives NULL instead of an empty string. */
    if (result.len > 0) {
        normalized = nvx_string_new_from_buf(allocator, &result);
    }
done:
    nvx_byte_buf_clean_up(&unified);
    nvx_byte_buf_clean_up(&result);
    return normalized;
}

/* The first source that is present wins: the override, then the environment variable, then the
   default. Each goes through s_normalize_path, so "~" works in all three, and a failure there does
   not fall back to the next source. */
static struct nvx_string *s_file_path(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *override_path,
    const char *variable,
    const char *default_path) {
    /* Presence is judged by the pointer, not the length, so an empty override with a non-null
       pointer still counts as given. */
    if (override_path != NULL && override_path->ptr != NULL) {
        return s_normalize_path(allocator, *override_path);
    }
    struct nvx_string *from_env = nvx_get_env(allocator, variable);
    if (from_env != NULL) {
        struct nvx_string *normalized = s_normalize_path(allocator, nvx_byte_cursor_from_string(from_env));
        nvx_string_destroy(from_env);
        return normalized;
    }
    return s_normalize_path(allocator, nvx_byte_cursor_from_c_str(default_path));
}

struct nvx_string *nvx_get_credentials_file_path(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *override_path) {
    return s_file_path(allocator, override_path, "NVX_SHARED_CREDENTIALS_FILE", "~/.nvx/credentials");
}

struct nvx_string *nvx_get_config_file_path(struct nvx_allocator *allocator, const struct nvx_byte_cursor *override_path) {
    return s_file_path(allocator, override_path, "NVX_CONFIG_FILE", "~/.nvx/config");
}

/* Same order of sources as for the file paths, but the text is used as it stands, without path
   handling. The environment string is passed straight on, so the caller owns the result in each
   case. */
struct nvx_string *nvx_get_profile_name(struct nvx_allocator *allocator, const struct nvx_byte_cursor *override_name) {
    if (override_name != NULL && override_name->ptr != NULL) {
        return nvx_string_new_from_cursor(allocator, override_name);
    }
    struct nvx_string *from_env = nvx_get_env(allocator, "NVX_PROFILE");
    if (from_env != NULL) {
        return from_env;
    }
    return nvx_string_new_from_c_str(allocator, "default");
}
