// libFuzzer target for the OCSP HTTP transport: a request is written to a connection whose
// replies are the fuzzed bytes, held in a memory stream and handed out in pieces whose sizes
// come from the input's first byte, with a retry between pieces. The context must finish (done
// or failed) without reading past the reply and without growing past its limits.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/ocsp.h>

namespace {

struct Reply {
  BIO *mem;  // the fuzzed reply bytes
  size_t piece;
  bool gap;
};

int ReplyRead(BIO *b, char *out, int len) {
  Reply *r = static_cast<Reply *>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if ((r->gap = !r->gap)) {
    BIO_set_retry_read(b);
    return -1;
  }
  int n = BIO_read(r->mem, out, std::min(len, static_cast<int>(r->piece)));
  return n < 0 ? 0 : n;
}

int ReplyWrite(BIO *b, const char *, int len) {
  BIO_clear_retry_flags(b);
  return len;
}

long ReplyCtrl(BIO *, int cmd, long, void *) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int ReplyCreate(BIO *b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD *Method() {
  static BIO_METHOD *m = [] {
    BIO_METHOD *method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "reply");
    BIO_meth_set_read(method, ReplyRead);
    BIO_meth_set_write(method, ReplyWrite);
    BIO_meth_set_ctrl(method, ReplyCtrl);
    BIO_meth_set_create(method, ReplyCreate);
    return method;
  }();
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) {
    return 0;
  }
  Reply reply{BIO_new_mem_buf(data + 1, static_cast<ossl_ssize_t>(size - 1)), 1u + (data[0] & 0x3f) * 7u,
              false};
  BIO *io = BIO_new(Method());
  BIO_set_data(io, &reply);
  // Small lines and a small response limit keep every input cheap.
  OCSP_REQ_CTX *ctx = OCSP_sendreq_new(io, "/", nullptr, (data[0] & 0x40) ? 64 : 0);
  if (ctx != nullptr) {
    OCSP_set_max_response_length(ctx, (data[0] & 0x80) ? 300 : 8192);
    OCSP_RESPONSE *resp = nullptr;
    int rv;
    // Every call either makes progress through the reply or ends; a gap costs one call.
    for (size_t calls = 0; calls < 4 * size + 16; calls++) {
      rv = OCSP_sendreq_nbio(&resp, ctx);
      if (rv != -1) {
        break;
      }
    }
    OCSP_RESPONSE_free(resp);
    OCSP_REQ_CTX_free(ctx);
  }
  BIO_free(io);
  BIO_free(reply.mem);
  ERR_clear_error();
  return 0;
}
