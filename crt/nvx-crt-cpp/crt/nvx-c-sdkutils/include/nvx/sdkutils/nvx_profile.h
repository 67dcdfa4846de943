/*
 * Declares the public C interface for reading profile data and finding where it is kept. A
 * collection comes from a file, from a buffer or from merging two others, and is then queried in
 * steps: collection to profile, profile to property, property to value or sub-property. The
 * queries take and return const pointers, so a caller reads the data through them without changing
 * it. The path and name lookups at the end need no collection and return strings of the type that
 * the file loader and the profile query take.
 */
#ifndef NVX_SDKUTILS_NVX_PROFILE_H
#define NVX_SDKUTILS_NVX_PROFILE_H

/* The shared config and credentials files: parsing, merging and locating them. */

#include <nvx/common/byte_buf.h>
#include <nvx/sdkutils/sdkutils.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_string;
struct nvx_profile_collection;
struct nvx_profile;
struct nvx_profile_property;

enum nvx_profile_source_type {
    NVX_PST_NONE = 0,
    NVX_PST_CONFIG = 1,
    NVX_PST_CREDENTIALS = 2,
};

enum nvx_profile_section_type {
    NVX_PROFILE_SECTION_TYPE_PROFILE = 0,
    NVX_PROFILE_SECTION_TYPE_SSO_SESSION = 1,
    NVX_PROFILE_SECTION_TYPE_SERVICES = 2,
    /* Has to stay last: with the section types numbered 0 to 2 before it, it equals 3, their
       count, and it moves up by itself when a type is inserted above it. */
    NVX_PROFILE_SECTION_TYPE_COUNT
};

struct nvx_profile_collection *nvx_profile_collection_new_from_file(
    struct nvx_allocator *allocator,
    const struct nvx_string *file_path,
    enum nvx_profile_source_type source);
struct nvx_profile_collection *nvx_profile_collection_new_from_buffer(
    struct nvx_allocator *allocator,
    const struct nvx_byte_buf *buffer,
    enum nvx_profile_source_type source);
/* Both inputs have the same type, so the compiler does not notice when they are swapped: the
   config collection goes first and the credentials collection second. */
struct nvx_profile_collection *nvx_profile_collection_new_from_merge(
    struct nvx_allocator *allocator,
    const struct nvx_profile_collection *config_profiles,
    const struct nvx_profile_collection *credentials_profiles);
struct nvx_profile_collection *nvx_profile_collection_acquire(struct nvx_profile_collection *collection);
struct nvx_profile_collection *nvx_profile_collection_release(struct nvx_profile_collection *collection);
void nvx_profile_collection_destroy(struct nvx_profile_collection *collection);

const struct nvx_profile *nvx_profile_collection_get_profile(
    const struct nvx_profile_collection *collection,
    const struct nvx_string *profile_name);
/* The section type is part of the lookup, so a name has to be asked for together with the kind of
   section it belongs to. */
const struct nvx_profile *nvx_profile_collection_get_section(
    const struct nvx_profile_collection *collection,
    enum nvx_profile_section_type section_type,
    const struct nvx_string *section_name);
size_t nvx_profile_collection_get_profile_count(const struct nvx_profile_collection *collection);
size_t nvx_profile_collection_get_section_count(
    const struct nvx_profile_collection *collection,
    enum nvx_profile_section_type section_type);

const struct nvx_string *nvx_profile_get_name(const struct nvx_profile *profile);
const struct nvx_profile_property *nvx_profile_get_property(
    const struct nvx_profile *profile,
    const struct nvx_string *property_name);
size_t nvx_profile_get_property_count(const struct nvx_profile *profile);

const struct nvx_string *nvx_profile_property_get_value(const struct nvx_profile_property *property);
const struct nvx_string *nvx_profile_property_get_sub_property(
    const struct nvx_profile_property *property,
    const struct nvx_string *sub_property_name);
size_t nvx_profile_property_get_sub_property_count(const struct nvx_profile_property *property);

/* The path to use (override, then environment, then the default under the home directory), or null. */
struct nvx_string *nvx_get_credentials_file_path(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *override_path);
struct nvx_string *nvx_get_config_file_path(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *override_path);
struct nvx_string *nvx_get_profile_name(struct nvx_allocator *allocator, const struct nvx_byte_cursor *override_name);

NVX_EXTERN_C_END

#endif
