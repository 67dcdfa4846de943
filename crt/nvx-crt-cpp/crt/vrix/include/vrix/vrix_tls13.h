/* Whether TLS 1.3 is offered: the highest version new connections start from, the default
 * configuration they take, and the per-connection tests that follow from it. */
#ifndef VRIX_TLS13_H
#define VRIX_TLS13_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct vrix_connection;

/* Plain process-wide values: set them before connections are created. */
extern uint8_t vrix_highest_protocol_version;
extern bool vrix_use_default_tls13_config_flag;

int vrix_enable_tls13(void);
bool vrix_use_default_tls13_config(void);
bool vrix_is_tls13_fully_supported(void);
uint8_t vrix_get_highest_fully_supported_tls_version(void);
bool vrix_is_valid_tls13_cipher(const uint8_t version[2]);
bool vrix_is_middlebox_compat_enabled(struct vrix_connection *conn);
int vrix_connection_validate_tls13_support(struct vrix_connection *conn);
bool vrix_connection_supports_tls13(struct vrix_connection *conn);

#ifdef __cplusplus
}
#endif

#endif
