/*
 * Brings the I/O library up and down around one static flag and keeps the tables that give its
 * error codes and log subjects their text. Init sets up the common and cal libraries first,
 * registers the tables, then prepares TLS; clean-up waits for threads and takes the same pieces
 * down. The assert reads the flag to stop a program that uses the library too early. Apart from
 * that life cycle stand a lookup for retryable errors and small helpers that prepare and reset
 * socket and TLS statistics records.
 */
#include <nvx/io/event_loop.h>
#include <nvx/io/io.h>
#include <nvx/io/statistics.h>

#include <nvx/cal/cal.h>
#include <nvx/common/assert.h>
#include <nvx/common/thread.h>

#include <string.h>

#include "io_private.h"

/* Supplies the library name as the last argument, so an entry written with this macro needs just a
   code and a text. */
#define NVX_DEFINE_ERROR_INFO_IO(CODE, STR) NVX_DEFINE_ERROR_INFO(CODE, STR, "nvx-c-io")

static struct nvx_error_info s_errors[] = {
#include "io_error_table.inc"
};

/* The count is taken from the array's size, so a line added to the table needs no change here. */
static struct nvx_error_info_list s_list = {
    .error_list = s_errors,
    .count = sizeof(s_errors) / sizeof(s_errors[0]),
};

static struct nvx_log_subject_info s_io_log_subject_infos[] = {
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_IO_GENERAL,
        "nvx-c-io",
        "Subject for IO logging that doesn't belong to any particular category"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_IO_EVENT_LOOP, "event-loop", "Subject for Event-loop specific logging."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_IO_SOCKET, "socket", "Subject for Socket specific logging."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_IO_SOCKET_HANDLER, "socket-handler", "Subject for a socket channel handler."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_IO_TLS, "tls-handler", "Subject for TLS-related logging"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_IO_ALPN, "alpn", "Subject for ALPN-related logging"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_IO_DNS, "dns", "Subject for DNS-related logging"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_IO_PKI, "pki-utils", "Subject for Pki utilities."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_IO_CHANNEL, "channel", "Subject for Channels"),
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "channel-bootstrap",
        "Subject for channel bootstrap (client and server modes)"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_IO_FILE_UTILS, "file-utils", "Subject for file operations"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_IO_SHARED_LIBRARY, "shared-library", "Subject for shared library operations"),
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY,
        "exp-backoff-strategy",
        "Subject for exponential backoff retry strategy"),
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_IO_STANDARD_RETRY_STRATEGY,
        "standard-retry-strategy",
        "Subject for standard retry strategy"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_IO_PKCS11, "pkcs11", "Subject for PKCS#11 library operations"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_IO_PEM, "pem", "Subject for pem operations"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_IO_SOCKS5, "socks5", "Subject for socks5 proxy connection establishment"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_IO_L4PROXY, "l4proxy", "Subject for l4 proxy connection establishment"),
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_IO_ADAPTIVE_RETRY_STRATEGY,
        "adaptive-retry-strategy",
        "Subject for adaptive retry strategy"),
};

/* Init and clean-up must pass this same static object, so it has to outlive its registration. */
static struct nvx_log_subject_info_list s_io_log_subject_list = {
    .subject_list = s_io_log_subject_infos,
    .count = sizeof(s_io_log_subject_infos) / sizeof(s_io_log_subject_infos[0]),
};

/* A plain bool with no lock around it: init and clean-up must not run at the same time on
   different threads. */
static bool s_io_library_initialized = false;

/* Calls are not counted. After two inits a single clean-up takes everything down, and the
   allocator given to the second init is ignored. */
int nvx_io_library_init(struct nvx_allocator *allocator) {
    if (s_io_library_initialized) {
        return NVX_OP_SUCCESS;
    }
    /* Set first, so that an init reached again from inside this sequence returns at once. */
    s_io_library_initialized = true;
    /* The libraries below stay set up when this one cannot be: each is tried again on its own. */
    if (nvx_common_library_init(allocator) || nvx_cal_library_init(allocator)) {
        /* Clearing the flag lets a later call run the whole sequence again. */
        s_io_library_initialized = false;
        return NVX_OP_ERR;
    }
    /* Registered ahead of the TLS set-up, so an error or log line from that step already has its
       text. */
    nvx_register_error_info(&s_list);
    nvx_register_log_subject_info_list(&s_io_log_subject_list);
    nvx_tls_init_vtable();
    if (nvx_tls_init_static_state(allocator)) {
        /* Saved before the undo steps, since a call made there could replace the thread's last
           error. */
        int error = nvx_last_error();
        nvx_unregister_log_subject_info_list(&s_io_log_subject_list);
        nvx_unregister_error_info(&s_list);
        s_io_library_initialized = false;
        return nvx_raise_error(nvx_error_or_unknown_error(error));
    }
    /* Comes after the last step that can fail, so the failure path above has no tracing to undo. */
    nvx_io_tracing_init();
    /*
     * Every join-all finishes the group shut-downs that wait for a thread outside their loops. It stays set
     * after a clean-up: the work touches only static state, and a join-all may still run then.
     */
    nvx_thread_set_join_all_work(nvx_event_loop_group_finish_deferred_shutdowns);
    return NVX_OP_SUCCESS;
}

/* Does nothing without an earlier init, so a repeated call is harmless to the libraries below. */
void nvx_io_library_clean_up(void) {
    if (!s_io_library_initialized) {
        return;
    }
    /* From here on nvx_io_fatal_assert_library_initialized fails, even though the teardown below
       is still running. */
    s_io_library_initialized = false;
    /* A group still waiting for a thread to shut it down keeps loop threads the join below would wait for. */
    nvx_event_loop_group_finish_deferred_shutdowns();
    /* Managed threads must end before the TLS state, the tables and the lower libraries go,
       because a running thread could still use them. */
    nvx_thread_join_all_managed();
    nvx_tls_clean_up_static_state();
    nvx_unregister_error_info(&s_list);
    nvx_unregister_log_subject_info_list(&s_io_log_subject_list);
    /* Reverse order of init: cal was set up after common, so it goes first. */
    nvx_cal_library_clean_up();
    nvx_common_library_clean_up();
}

void nvx_io_fatal_assert_library_initialized(void) {
    if (!s_io_library_initialized) {
        /* Logged before the assert, which does not get a chance to explain the missing call
           itself. */
        NVX_LOGF_FATAL(
            NVX_LS_IO_GENERAL, "nvx_io_library_init() must be called before using any functionality in nvx-c-io.");
        nvx_fatal_assert("s_io_library_initialized", "crt/nvx-crt-cpp/crt/nvx-c-io/source/io", __LINE__);
    }
}

/* A pure lookup by code. A code not listed here, such as one from another library, gives false, so
   a new transient error must be added to be retried. */
bool nvx_io_error_code_is_retryable(int error_code) {
    switch (error_code) {
        case NVX_IO_SOCKET_CONNECTION_REFUSED:
        case NVX_IO_SOCKET_TIMEOUT:
        case NVX_IO_SOCKET_NETWORK_DOWN:
        case NVX_IO_SOCKET_CLOSED:
        case NVX_IO_SOCKET_CONNECT_ABORTED:
        case NVX_IO_DNS_NO_ADDRESS_FOR_HOST:
        case NVX_IO_TLS_NEGOTIATION_TIMEOUT:
        case NVX_IO_DNS_QUERY_AGAIN:
            return true;
        default:
            return false;
    }
}

int nvx_crt_statistics_socket_init(struct nvx_crt_statistics_socket *stats) {
    /* Clears whatever the memory held, so the category must be written after it. */
    memset(stats, 0, sizeof(*stats));
    stats->category = NVX_CRT_STAT_CAT_SOCKET;
    return NVX_OP_SUCCESS;
}

/* Starts a new counting period: 500 bytes read become 0, while the category stays, so no new init
   is needed. */
void nvx_crt_statistics_socket_reset(struct nvx_crt_statistics_socket *stats) {
    stats->bytes_read = 0;
    stats->bytes_written = 0;
}

/* Init only writes values in place, so there is nothing to release. */
void nvx_crt_statistics_socket_cleanup(struct nvx_crt_statistics_socket *stats) {
    (void)stats;
}

int nvx_crt_statistics_tls_init(struct nvx_crt_statistics_tls *stats) {
    memset(stats, 0, sizeof(*stats));
    stats->category = NVX_CRT_STAT_CAT_TLS;
    return NVX_OP_SUCCESS;
}

/* Unlike the socket version this keeps the recorded values, so they carry over into the next
   period. */
void nvx_crt_statistics_tls_reset(struct nvx_crt_statistics_tls *stats) {
    (void)stats;
}

void nvx_crt_statistics_tls_cleanup(struct nvx_crt_statistics_tls *stats) {
    (void)stats;
}
