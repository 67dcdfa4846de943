#ifndef KRYPTAL_HEADER_BIO_H
#define KRYPTAL_HEADER_BIO_H

/* Byte streams bound to a method table (memory buffers, C streams, or the caller's own),
 * with chains, retry flags, byte counters, callbacks and extra data. */

#include <stdarg.h>
#include <stdio.h>

#include <openssl/base.h>
#include <openssl/buf.h>
#include <openssl/stack.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define BIO_NOCLOSE 0
#define BIO_CLOSE 1

#define BIO_TYPE_NONE 0
#define BIO_TYPE_MEM (1 | BIO_TYPE_SOURCE_SINK)
#define BIO_TYPE_FILE (2 | BIO_TYPE_SOURCE_SINK)
#define BIO_TYPE_DESCRIPTOR 0x0100
#define BIO_TYPE_FILTER 0x0200
#define BIO_TYPE_SOURCE_SINK 0x0400
/* The first index handed out for caller-defined methods. */
#define BIO_TYPE_START 128

#define BIO_CTRL_RESET 1
#define BIO_CTRL_EOF 2
#define BIO_CTRL_INFO 3
#define BIO_CTRL_GET_CLOSE 8
#define BIO_CTRL_SET_CLOSE 9
#define BIO_CTRL_PENDING 10
#define BIO_CTRL_FLUSH 11
#define BIO_CTRL_WPENDING 13
#define BIO_C_SET_FILE_PTR 106
#define BIO_C_GET_FILE_PTR 107
#define BIO_C_SET_FILENAME 108
#define BIO_C_SET_BUF_MEM 114
#define BIO_C_GET_BUF_MEM_PTR 115
#define BIO_C_FILE_SEEK 128
#define BIO_C_SET_BUF_MEM_EOF_RETURN 130
#define BIO_C_FILE_TELL 133

#define BIO_FP_READ 0x02
#define BIO_FP_WRITE 0x04
#define BIO_FP_APPEND 0x08

#define BIO_FLAGS_READ 0x01
#define BIO_FLAGS_WRITE 0x02
#define BIO_FLAGS_IO_SPECIAL 0x04
#define BIO_FLAGS_RWS (BIO_FLAGS_READ | BIO_FLAGS_WRITE | BIO_FLAGS_IO_SPECIAL)
#define BIO_FLAGS_SHOULD_RETRY 0x08
#define BIO_FLAGS_RWS_RETRY (BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY)
#define BIO_FLAGS_MEM_RDONLY 0x200

/* Callback operation codes; the after-call adds BIO_CB_RETURN. */
#define BIO_CB_FREE 0x01
#define BIO_CB_READ 0x02
#define BIO_CB_WRITE 0x03
#define BIO_CB_PUTS 0x04
#define BIO_CB_GETS 0x05
#define BIO_CB_CTRL 0x06
#define BIO_CB_RETURN 0x80

#define BIO_R_BAD_FOPEN_MODE 100
#define BIO_R_NO_SUCH_FILE 110
#define BIO_R_NULL_PARAMETER 111
#define BIO_R_SYS_LIB 112
#define BIO_R_UNINITIALIZED 114
#define BIO_R_UNSUPPORTED_METHOD 115
#define BIO_R_WRITE_TO_READ_ONLY_BIO 116

typedef long (*bio_info_cb)(BIO *bio, int event, int ret);
typedef long (*BIO_callback_fn_ex)(BIO *bio, int oper, const char *argp, size_t len, int argi,
                                   long argl, int ret, size_t *processed);
typedef long (*BIO_callback_fn)(BIO *bio, int oper, const char *argp, int argi, long argl,
                                long ret);

struct bio_method_st {
  int type;
  const char *name;
  int (*bwrite)(BIO *bio, const char *data, int len);
  int (*bread)(BIO *bio, char *buf, int len);
  int (*bputs)(BIO *bio, const char *text);
  int (*bgets)(BIO *bio, char *buf, int size);
  long (*ctrl)(BIO *bio, int cmd, long larg, void *parg);
  int (*create)(BIO *bio);
  int (*destroy)(BIO *bio);
  long (*callback_ctrl)(BIO *bio, int cmd, bio_info_cb fp);
};

/* Life cycle. */
OPENSSL_EXPORT BIO *BIO_new(const BIO_METHOD *method);
OPENSSL_EXPORT int BIO_free(BIO *bio);
OPENSSL_EXPORT void BIO_vfree(BIO *bio);
OPENSSL_EXPORT void BIO_free_all(BIO *bio);
OPENSSL_EXPORT int BIO_up_ref(BIO *bio);

/* Data. */
OPENSSL_EXPORT int BIO_read(BIO *bio, void *data, int len);
OPENSSL_EXPORT int BIO_gets(BIO *bio, char *buf, int size);
OPENSSL_EXPORT int BIO_write(BIO *bio, const void *data, int len);
OPENSSL_EXPORT int BIO_puts(BIO *bio, const char *buf);
OPENSSL_EXPORT int BIO_read_ex(BIO *bio, void *data, size_t data_len, size_t *read_bytes);
OPENSSL_EXPORT int BIO_write_ex(BIO *bio, const void *data, size_t data_len,
                                size_t *written_bytes);
OPENSSL_EXPORT int BIO_write_all(BIO *bio, const void *data, size_t len);

/* Control. */
OPENSSL_EXPORT long BIO_ctrl(BIO *bio, int cmd, long larg, void *parg);
OPENSSL_EXPORT char *BIO_ptr_ctrl(BIO *bio, int cmd, long larg);
OPENSSL_EXPORT long BIO_int_ctrl(BIO *bio, int cmd, long larg, int iarg);
OPENSSL_EXPORT int BIO_reset(BIO *bio);
OPENSSL_EXPORT int BIO_eof(BIO *bio);
OPENSSL_EXPORT int BIO_get_close(BIO *bio);
OPENSSL_EXPORT int BIO_set_close(BIO *bio, int close_flag);
OPENSSL_EXPORT int BIO_flush(BIO *bio);
OPENSSL_EXPORT size_t BIO_pending(const BIO *bio);
OPENSSL_EXPORT size_t BIO_ctrl_pending(const BIO *bio);
OPENSSL_EXPORT size_t BIO_wpending(const BIO *bio);
OPENSSL_EXPORT long BIO_tell(BIO *bio);
OPENSSL_EXPORT long BIO_seek(BIO *bio, long offset);
OPENSSL_EXPORT long BIO_callback_ctrl(BIO *bio, int cmd, bio_info_cb fp);
OPENSSL_EXPORT int BIO_set_write_buffer_size(BIO *bio, int buffer_size);

/* Chains. */
OPENSSL_EXPORT BIO *BIO_push(BIO *bio, BIO *appended_bio);
OPENSSL_EXPORT BIO *BIO_pop(BIO *bio);
OPENSSL_EXPORT BIO *BIO_next(BIO *bio);
OPENSSL_EXPORT BIO *BIO_find_type(BIO *bio, int type);
OPENSSL_EXPORT void BIO_copy_next_retry(BIO *bio);

/* Flags and fields. */
OPENSSL_EXPORT void BIO_set_flags(BIO *bio, int flags);
OPENSSL_EXPORT void BIO_clear_flags(BIO *bio, int flags);
OPENSSL_EXPORT int BIO_test_flags(const BIO *bio, int flags);
OPENSSL_EXPORT int BIO_get_retry_flags(BIO *bio);
OPENSSL_EXPORT int BIO_should_read(const BIO *bio);
OPENSSL_EXPORT int BIO_should_write(const BIO *bio);
OPENSSL_EXPORT int BIO_should_io_special(const BIO *bio);
OPENSSL_EXPORT int BIO_should_retry(const BIO *bio);
OPENSSL_EXPORT void BIO_set_retry_read(BIO *bio);
OPENSSL_EXPORT void BIO_set_retry_write(BIO *bio);
OPENSSL_EXPORT void BIO_set_retry_special(BIO *bio);
OPENSSL_EXPORT void BIO_clear_retry_flags(BIO *bio);
OPENSSL_EXPORT int BIO_get_retry_reason(const BIO *bio);
OPENSSL_EXPORT void BIO_set_retry_reason(BIO *bio, int reason);
OPENSSL_EXPORT int BIO_method_type(const BIO *bio);
OPENSSL_EXPORT const char *BIO_method_name(const BIO *bio);
OPENSSL_EXPORT uint64_t BIO_number_read(const BIO *bio);
OPENSSL_EXPORT uint64_t BIO_number_written(const BIO *bio);
OPENSSL_EXPORT void BIO_set_data(BIO *bio, void *ptr);
OPENSSL_EXPORT void *BIO_get_data(BIO *bio);
OPENSSL_EXPORT void BIO_set_init(BIO *bio, int init);
OPENSSL_EXPORT int BIO_get_init(BIO *bio);
OPENSSL_EXPORT void BIO_set_shutdown(BIO *bio, int shutdown);
OPENSSL_EXPORT int BIO_get_shutdown(BIO *bio);
OPENSSL_EXPORT void BIO_set_callback_ex(BIO *bio, BIO_callback_fn_ex callback);
OPENSSL_EXPORT void BIO_set_callback(BIO *bio, BIO_callback_fn callback);
OPENSSL_EXPORT void BIO_set_callback_arg(BIO *bio, char *arg);
OPENSSL_EXPORT char *BIO_get_callback_arg(const BIO *bio);
OPENSSL_EXPORT int BIO_get_ex_new_index(long argl, void *argp, CRYPTO_EX_unused *unused,
                                        CRYPTO_EX_dup *dup_unused, CRYPTO_EX_free *free_func);
OPENSSL_EXPORT int BIO_set_ex_data(BIO *bio, int idx, void *arg);
OPENSSL_EXPORT void *BIO_get_ex_data(const BIO *bio, int idx);

/* Caller-defined methods. */
OPENSSL_EXPORT int BIO_get_new_index(void);
OPENSSL_EXPORT BIO_METHOD *BIO_meth_new(int type, const char *name);
OPENSSL_EXPORT void BIO_meth_free(BIO_METHOD *method);
OPENSSL_EXPORT int BIO_meth_set_create(BIO_METHOD *method, int (*create)(BIO *));
OPENSSL_EXPORT int (*BIO_meth_get_create(const BIO_METHOD *method))(BIO *);
OPENSSL_EXPORT int BIO_meth_set_destroy(BIO_METHOD *method, int (*destroy)(BIO *));
OPENSSL_EXPORT int (*BIO_meth_get_destroy(const BIO_METHOD *method))(BIO *);
OPENSSL_EXPORT int BIO_meth_set_write(BIO_METHOD *method,
                                      int (*write)(BIO *, const char *, int));
OPENSSL_EXPORT int BIO_meth_set_read(BIO_METHOD *method, int (*read)(BIO *, char *, int));
OPENSSL_EXPORT int BIO_meth_set_gets(BIO_METHOD *method, int (*gets)(BIO *, char *, int));
OPENSSL_EXPORT int (*BIO_meth_get_gets(const BIO_METHOD *method))(BIO *, char *, int);
OPENSSL_EXPORT int BIO_meth_set_puts(BIO_METHOD *method, int (*puts)(BIO *, const char *));
OPENSSL_EXPORT int (*BIO_meth_get_puts(const BIO_METHOD *method))(BIO *, const char *);
OPENSSL_EXPORT int BIO_meth_set_ctrl(BIO_METHOD *method,
                                     long (*ctrl)(BIO *, int, long, void *));
OPENSSL_EXPORT long (*BIO_meth_get_ctrl(const BIO_METHOD *method))(BIO *, int, long, void *);
OPENSSL_EXPORT int BIO_meth_set_callback_ctrl(BIO_METHOD *method,
                                              long (*callback_ctrl)(BIO *, int, bio_info_cb));
OPENSSL_EXPORT long (*BIO_meth_get_callback_ctrl(const BIO_METHOD *method))(BIO *, int,
                                                                            bio_info_cb);

/* Memory streams. */
OPENSSL_EXPORT const BIO_METHOD *BIO_s_mem(void);
OPENSSL_EXPORT const BIO_METHOD *BIO_s_secmem(void);
OPENSSL_EXPORT BIO *BIO_new_mem_buf(const void *buf, ossl_ssize_t len);
OPENSSL_EXPORT int BIO_mem_contents(const BIO *bio, const uint8_t **out_contents,
                                    size_t *out_len);
OPENSSL_EXPORT int BIO_get_mem_ptr(BIO *bio, BUF_MEM **out);
OPENSSL_EXPORT int BIO_set_mem_buf(BIO *bio, BUF_MEM *buf, int take_ownership);
OPENSSL_EXPORT int BIO_set_mem_eof_return(BIO *bio, int eof_value);

/* File streams. */
OPENSSL_EXPORT const BIO_METHOD *BIO_s_file(void);
OPENSSL_EXPORT BIO *BIO_new_file(const char *filename, const char *mode);
OPENSSL_EXPORT BIO *BIO_new_fp(FILE *stream, int close_flag);
OPENSSL_EXPORT long BIO_set_fp(BIO *bio, FILE *fp, int close_flag);
OPENSSL_EXPORT long BIO_get_fp(BIO *bio, FILE **out_fp);
OPENSSL_EXPORT int BIO_read_filename(BIO *bio, const char *filename);
OPENSSL_EXPORT int BIO_write_filename(BIO *bio, const char *filename);
OPENSSL_EXPORT int BIO_append_filename(BIO *bio, const char *filename);
OPENSSL_EXPORT int BIO_rw_filename(BIO *bio, const char *filename);

/* Utilities. */
OPENSSL_EXPORT int BIO_read_asn1(BIO *bio, uint8_t **out, size_t *out_len, size_t max_len);
OPENSSL_EXPORT int BIO_hexdump(BIO *bio, const uint8_t *data, size_t len, unsigned indent);
OPENSSL_EXPORT int BIO_dump(BIO *bio, const void *data, int len);
OPENSSL_EXPORT int BIO_printf(BIO *bio, const char *format, ...) OPENSSL_PRINTF_FORMAT_FUNC(2, 3);
OPENSSL_EXPORT int BIO_indent(BIO *bio, unsigned indent, unsigned max_indent);

#if defined(__cplusplus)
}
#endif

#endif
