/*
 * Declares a compiled pattern object that is created from pattern text, matched against a text and
 * destroyed by its owner, with fixed limits on pattern, text and number of alternatives.
 */
#ifndef NVX_SDKUTILS_PRIVATE_ENDPOINTS_REGEX_H
#define NVX_SDKUTILS_PRIVATE_ENDPOINTS_REGEX_H

/* The small regex subset region patterns are written in. */

#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_endpoints_regex;

#define NVX_ENDPOINTS_REGEX_MAX_PATTERN 60
#define NVX_ENDPOINTS_REGEX_MAX_TEXT 50
#define NVX_ENDPOINTS_REGEX_MAX_ALTERNATIVES 20

struct nvx_endpoints_regex *nvx_endpoints_regex_new(struct nvx_allocator *allocator, struct nvx_byte_cursor pattern);
void nvx_endpoints_regex_destroy(struct nvx_endpoints_regex *regex);
int nvx_endpoints_regex_match(const struct nvx_endpoints_regex *regex, struct nvx_byte_cursor text);

NVX_EXTERN_C_END

#endif
