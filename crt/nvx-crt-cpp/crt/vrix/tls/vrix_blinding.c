/*
 * Closes a connection after an error and covers the failure with a random delay, so that its
 * timing tells a peer little. The error handler sorts errors into those to ignore, those that just
 * close and those that also delay. A delayed close records its length and start time in the
 * connection; built-in blinding then sleeps it out, and otherwise the time left can be asked for.
 */
#include <errno.h>
#include <time.h>

#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_random.h"

#define ONE_SEC_IN_NANOS 1000000000ull
#define MIN_BLINDING_NANOS (10 * ONE_SEC_IN_NANOS)
#define MAX_BLINDING_NANOS (30 * ONE_SEC_IN_NANOS)

int vrix_connection_set_blinding(struct vrix_connection *conn, vrix_blinding blinding)
{
    VRIX_ENSURE_REF(conn);
    conn->blinding = blinding;
    return 0;
}

/* Returns the nanoseconds still to wait. A failure yields UINT64_MAX, so it reads as the longest
   wait and not as permission to go on. */
uint64_t vrix_connection_get_delay(struct vrix_connection *conn)
{
    if (conn == NULL) {
        vrix_raise_at(VRIX_ERR_NULL, VRIX_LOCATION);
        return UINT64_MAX;
    }
    if (conn->delay == 0) {
        return 0;
    }
    uint64_t now = 0;
    if (vrix_config_monotonic_clock(conn->config, &now) < 0) {
        return UINT64_MAX;
    }
    uint64_t elapsed = now - conn->write_timer;
    /* With a delay of 12 s and 5 s elapsed, 7 s are left; once the delay has passed the result
       stays 0 and does not wrap. */
    return elapsed >= conn->delay ? 0 : conn->delay - elapsed;
}

int vrix_connection_calculate_blinding(struct vrix_connection *conn, int64_t *min, int64_t *max)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(min);
    VRIX_ENSURE_REF(max);
    VRIX_ENSURE_REF(conn->config);
    /* The custom maximum is in seconds and the minimum is a third of it, the same ratio as the
       defaults: 6 gives a range of 2 to 6 s. */
    if (conn->config->custom_blinding_set) {
        *max = (int64_t) conn->config->max_blinding * (int64_t) ONE_SEC_IN_NANOS;
        *min = *max / 3;
    } else {
        *min = (int64_t) MIN_BLINDING_NANOS;
        *max = (int64_t) MAX_BLINDING_NANOS;
    }
    return 0;
}

int vrix_connection_set_closed(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    vrix_atomic_flag_set(&conn->read_closed);
    vrix_atomic_flag_set(&conn->write_closed);
    return 0;
}

/* Sleeps the whole delay, resuming after every interruption with what is left. */
static int blinding_sleep(uint64_t delay)
{
    struct timespec request = {
        .tv_sec = (time_t) (delay / ONE_SEC_IN_NANOS),
        .tv_nsec = (long) (delay % ONE_SEC_IN_NANOS),
    };
    struct timespec remaining = { 0 };
    while (nanosleep(&request, &remaining) != 0) {
        /* nanosleep fills in the remaining time when a signal interrupts it, so other failures
           must not reach the copy below. */
        VRIX_ENSURE(errno == EINTR, VRIX_ERR_SAFETY);
        request = remaining;
    }
    return 0;
}

int vrix_connection_kill(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* Closing comes first, so the connection stays closed even if a later step fails. */
    VRIX_GUARD(vrix_connection_set_closed(conn));
    VRIX_ENSURE_REF(conn->config);
    /* A custom maximum of zero turns the delay off. */
    if (conn->config->custom_blinding_set && conn->config->max_blinding == 0) {
        return 0;
    }
    int64_t min = 0;
    int64_t max = 0;
    VRIX_GUARD(vrix_connection_calculate_blinding(conn, &min, &max));
    uint64_t extra = 0;
    VRIX_GUARD(vrix_public_random(max - min, &extra));
    uint64_t now = 0;
    VRIX_GUARD(vrix_config_monotonic_clock(conn->config, &now));
    /* Delay and start time form a pair: the remaining time is computed from both. */
    conn->delay = (uint64_t) min + extra;
    conn->write_timer = now;
    if (conn->blinding == VRIX_BUILT_IN_BLINDING) {
        VRIX_GUARD(blinding_sleep(conn->delay));
    }
    return 0;
}

int vrix_connection_apply_error_blinding(struct vrix_connection **conn)
{
    VRIX_ENSURE_REF(conn);
    if (*conn == NULL) {
        return 0;
    }
    /* Saved because the calls below may set vrix_errno themselves; it is put back at the end for
       the caller to read. */
    int error = vrix_errno;
    int type = vrix_error_get_type(error);
    /* A blocked call can be retried, so the connection must stay open and keep its input. */
    if (type == VRIX_ERROR_TYPE_OK || type == VRIX_ERROR_TYPE_BLOCKED) {
        return 0;
    }
    VRIX_GUARD(vrix_stuffer_wipe(&(*conn)->in));
    /* The listed errors close at once; the rest, including ones added later, get the delay by
       default. */
    switch (error) {
        case VRIX_ERR_CLOSED:
        case VRIX_ERR_MISSING_CLIENT_CERT:
        case VRIX_ERR_CIPHER_NOT_SUPPORTED:
        case VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED:
        case VRIX_ERR_CANCELLED:
        case VRIX_ERR_CONFIG_NULL_BEFORE_CH_CALLBACK:
            VRIX_GUARD(vrix_connection_set_closed(*conn));
            break;
        default:
            VRIX_GUARD(vrix_connection_kill(*conn));
            break;
    }
    vrix_errno = error;
    return 0;
}
