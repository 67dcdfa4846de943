/* OCSP over HTTP/1.0: a request context that builds the POST in a memory stream, writes it to
 * the connection and reads the response back incrementally (blocking or not), the blocking
 * wrapper, CRL fetches over the same machinery, and responder URLs. */
#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/ocsp.h>

/* States; 0x1000 marks those in which a step starts without reading from the connection. */
#define OHS_NOREAD 0x1000
/* The four states without the flag bit need response bytes, so entering the state machine in one
   of them first reads from the connection. */
#define OHS_FIRSTLINE 1
#define OHS_HEADERS 2
#define OHS_ASN1_HEADER 3
#define OHS_ASN1_CONTENT 4
#define OHS_ERROR (0 | OHS_NOREAD)
#define OHS_ASN1_WRITE_INIT (5 | OHS_NOREAD)
#define OHS_ASN1_WRITE (6 | OHS_NOREAD)
#define OHS_ASN1_FLUSH (7 | OHS_NOREAD)
#define OHS_DONE (8 | OHS_NOREAD)
#define OHS_HTTP_HEADER (9 | OHS_NOREAD)

/* Used when the caller passes a maxline of zero or less, as OCSP_sendreq_bio does with -1. */
#define OCSP_MAX_LINE_LEN 4096
#define OCSP_MAX_RESP_LENGTH (100 * 1024)

/* Everything a suspended exchange needs to resume: when OCSP_REQ_CTX_nbio returns -1, the next
   call picks up from these fields alone. */
struct ocsp_req_ctx_st {
  int state;
  /* Holds two things in turn: raw bytes just read from the connection, then one text line taken
     from the memory stream. The raw bytes are copied into mem before the buffer is reused. */
  uint8_t *line_buffer;
  int line_buffer_size;
  /* Borrowed from the caller; OCSP_REQ_CTX_free does not release it. */
  BIO *io;
  /* Collects the outgoing request first, is emptied once that is sent, and then accumulates the
     response. */
  BIO *mem;
  /* While writing, the request bytes still to send; while reading, the total size of the DER
     response including its tag and length bytes. */
  uint64_t pending_length;
  uint64_t max_response_length;
};

OCSP_REQ_CTX *OCSP_REQ_CTX_new(BIO *io, int maxline) {
  OCSP_REQ_CTX *rctx = OPENSSL_zalloc(sizeof(OCSP_REQ_CTX));
  if (rctx == NULL) {
    return NULL;
  }
  /* A context with no request line yet stays in the error state, so running it returns 0 instead
     of sending something half built. */
  rctx->state = OHS_ERROR;
  rctx->max_response_length = OCSP_MAX_RESP_LENGTH;
  rctx->line_buffer_size = maxline > 0 ? maxline : OCSP_MAX_LINE_LEN;
  rctx->mem = BIO_new(BIO_s_mem());
  rctx->io = io;
  rctx->line_buffer = OPENSSL_malloc((size_t)rctx->line_buffer_size);
  /* Both allocations are tested together; the zeroed struct lets the free function handle
     whichever one is missing. */
  if (rctx->mem == NULL || rctx->line_buffer == NULL) {
    OCSP_REQ_CTX_free(rctx);
    return NULL;
  }
  return rctx;
}

void OCSP_REQ_CTX_free(OCSP_REQ_CTX *rctx) {
  if (rctx == NULL) {
    return;
  }
  BIO_free(rctx->mem);
  OPENSSL_free(rctx->line_buffer);
  OPENSSL_free(rctx);
}

/* The stream stays owned by the context, so the caller must not free it. */
BIO *OCSP_REQ_CTX_get0_mem_bio(OCSP_REQ_CTX *rctx) { return rctx->mem; }

/* Zero restores the default limit rather than forbidding a response. */
void OCSP_set_max_response_length(OCSP_REQ_CTX *rctx, unsigned long len) {
  rctx->max_response_length = len == 0 ? OCSP_MAX_RESP_LENGTH : len;
}

static int has_crlf(const char *s) {
  return s != NULL && strpbrk(s, "\r\n") != NULL;
}

/* Must come first, since it appends the request line to the stream; extra headers follow, and the
   body comes last. A null path is sent as "/". */
int OCSP_REQ_CTX_http(OCSP_REQ_CTX *rctx, const char *op, const char *path) {
  if (op == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* A line break would let the caller's text start a header or a second request. */
  if (has_crlf(op) || has_crlf(path)) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_INVALID_HTTP_HEADER);
    return 0;
  }
  if (path == NULL) {
    path = "/";
  }
  if (BIO_printf(rctx->mem, "%s %s HTTP/1.0\r\n", op, path) <= 0) {
    return 0;
  }
  /* Marks the headers as still open, so that OCSP_REQ_CTX_nbio adds the blank line if no body is
     ever attached. */
  rctx->state = OHS_HTTP_HEADER;
  return 1;
}

/* Call between OCSP_REQ_CTX_http and OCSP_REQ_CTX_i2d: the latter writes the blank line and the
   body, so anything added later would land behind the body. A null value writes the name alone,
   without a colon. */
int OCSP_REQ_CTX_add1_header(OCSP_REQ_CTX *rctx, const char *name, const char *value) {
  if (name == NULL) {
    return 0;
  }
  if (has_crlf(name) || has_crlf(value)) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_INVALID_HTTP_HEADER);
    return 0;
  }
  if (BIO_puts(rctx->mem, name) <= 0) {
    return 0;
  }
  if (value != NULL) {
    if (BIO_write(rctx->mem, ": ", 2) != 2 || BIO_puts(rctx->mem, value) <= 0) {
      return 0;
    }
  }
  if (BIO_write(rctx->mem, "\r\n", 2) != 2) {
    return 0;
  }
  rctx->state = OHS_HTTP_HEADER;
  return 1;
}

/* Encodes the value first because Content-Length needs its exact size. This ends the headers and
   appends the body, so it must be the last step in building a request. */
int OCSP_REQ_CTX_i2d(OCSP_REQ_CTX *rctx, const ASN1_ITEM *it, ASN1_VALUE *val) {
  uint8_t *der = NULL;
  int len = ASN1_item_i2d(val, &der, it);
  if (len < 0) {
    return 0;
  }
  int ok = BIO_printf(rctx->mem,
                      "Content-Type: application/ocsp-request\r\nContent-Length: %d\r\n\r\n",
                      len) > 0 &&
           BIO_write(rctx->mem, der, len) == len;
  OPENSSL_free(der);
  if (!ok) {
    return 0;
  }
  /* Skips OHS_HTTP_HEADER, because the blank line is already in the stream; a second one would
     become part of the body. */
  rctx->state = OHS_ASN1_WRITE_INIT;
  return 1;
}

int OCSP_REQ_CTX_set1_req(OCSP_REQ_CTX *rctx, OCSP_REQUEST *req) {
  return OCSP_REQ_CTX_i2d(rctx, ASN1_ITEM_rptr(OCSP_REQUEST), (ASN1_VALUE *)req);
}

/* With a null req the context is returned with its headers open, so the caller can add headers and
   then attach the request itself. */
OCSP_REQ_CTX *OCSP_sendreq_new(BIO *io, const char *path, OCSP_REQUEST *req, int maxline) {
  OCSP_REQ_CTX *rctx = OCSP_REQ_CTX_new(io, maxline);
  if (rctx == NULL) {
    return NULL;
  }
  if (!OCSP_REQ_CTX_http(rctx, "POST", path) ||
      (req != NULL && !OCSP_REQ_CTX_set1_req(rctx, req))) {
    OCSP_REQ_CTX_free(rctx);
    return NULL;
  }
  return rctx;
}

/* Parses the status line; 1 for a 200 answer. */
static int parse_http_line(char *line) {
  size_t len = strlen(line);
  if (len < 4 || strncmp(line, "HTTP", 4) != 0) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_SERVER_RESPONSE_PARSE_ERROR);
    return 0;
  }
  char *p = line;
  while (*p != '\0' && !isspace((unsigned char)*p)) {
    p++;
  }
  if (*p == '\0') {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_SERVER_RESPONSE_PARSE_ERROR);
    return 0;
  }
  while (*p != '\0' && isspace((unsigned char)*p)) {
    p++;
  }
  if (*p == '\0') {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_SERVER_RESPONSE_PARSE_ERROR);
    return 0;
  }
  /* For "HTTP/1.0 200 OK\r\n" this points at "200"; the space after it is overwritten with a
     terminator and the reason starts at "OK". A line without a reason still parses, because the
     line ending counts as the space after the code. */
  char *code = p;
  while (*p != '\0' && !isspace((unsigned char)*p)) {
    p++;
  }
  if (*p == '\0') {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_SERVER_RESPONSE_PARSE_ERROR);
    return 0;
  }
  *p++ = '\0';
  char *end;
  unsigned long retcode = strtoul(code, &end, 10);
  /* Rejects a code with trailing non-digits, such as "200x". */
  if (*end != '\0') {
    return 0;
  }
  while (*p != '\0' && isspace((unsigned char)*p)) {
    p++;
  }
  char *reason = p;
  size_t rlen = strlen(reason);
  /* Trims the line ending so that it does not end up in the error text. */
  while (rlen > 0 && isspace((unsigned char)reason[rlen - 1])) {
    reason[--rlen] = '\0';
  }
  if (retcode != 200) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_SERVER_RESPONSE_PARSE_ERROR);
    if (reason[0] == '\0') {
      ERR_add_error_data(2, "Code=", code);
    } else {
      ERR_add_error_data(4, "Code=", code, ",Reason=", reason);
    }
    return 0;
  }
  return 1;
}

/* Advances the exchange as far as the connection allows. Returns 1 when a whole response is in the
   memory stream, -1 when the connection asks for a retry, and 0 on failure. Call it again with the
   same context after -1; the state field tells it where to continue. */
int OCSP_REQ_CTX_nbio(OCSP_REQ_CTX *rctx) {
  const uint8_t *p;
  size_t len;
  int n;

next_io:
  if (!(rctx->state & OHS_NOREAD)) {
    /* End of stream also arrives here as n <= 0. Without a retry flag it means the peer closed
       before the response was complete, which is a failure. */
    n = BIO_read(rctx->io, rctx->line_buffer, rctx->line_buffer_size);
    if (n <= 0) {
      return BIO_should_retry(rctx->io) ? -1 : 0;
    }
    if (BIO_write(rctx->mem, rctx->line_buffer, n) != n) {
      return 0;
    }
  }

  switch (rctx->state) {
    case OHS_HTTP_HEADER:
      if (BIO_write(rctx->mem, "\r\n", 2) != 2) {
        rctx->state = OHS_ERROR;
        return 0;
      }
      rctx->state = OHS_ASN1_WRITE_INIT;
      goto next_io;

    case OHS_ASN1_WRITE_INIT:
      /* Measured only now, when the request is final, since headers or a body may have been added
         up to this point. */
      rctx->pending_length = BIO_pending(rctx->mem);
      rctx->state = OHS_ASN1_WRITE;
      goto next_io;

    case OHS_ASN1_WRITE:
      /* Writing does not consume the stream, so len remains the full request size and the unsent
         part is its tail. With 500 bytes and a first write of 200, pending_length becomes 300 and
         the next write starts at offset 200. */
      if (!BIO_mem_contents(rctx->mem, &p, &len) || len < rctx->pending_length) {
        rctx->state = OHS_ERROR;
        return 0;
      }
      n = BIO_write(rctx->io, p + (len - rctx->pending_length),
                    rctx->pending_length > INT_MAX ? INT_MAX : (int)rctx->pending_length);
      if (n <= 0) {
        if (BIO_should_retry(rctx->io)) {
          return -1;
        }
        rctx->state = OHS_ERROR;
        return 0;
      }
      rctx->pending_length -= (uint64_t)n;
      if (rctx->pending_length > 0) {
        goto next_io;
      }
      rctx->state = OHS_ASN1_FLUSH;
      /* Drops the sent request, so that the status line is the first thing in the stream when the
         response arrives. */
      if (BIO_reset(rctx->mem) <= 0) {
        return 0;
      }
      goto next_io;

    case OHS_ASN1_FLUSH:
      if (BIO_flush(rctx->io) > 0) {
        rctx->state = OHS_FIRSTLINE;
        goto next_io;
      }
      if (BIO_should_retry(rctx->io)) {
        return -1;
      }
      rctx->state = OHS_ERROR;
      return 0;

    case OHS_ERROR:
      return 0;

    case OHS_FIRSTLINE:
    case OHS_HEADERS:
    next_line:
      /* Work on whole lines only: wait for a newline, unless the line is already too long. */
      if (!BIO_mem_contents(rctx->mem, &p, &len)) {
        rctx->state = OHS_ERROR;
        return 0;
      }
      /* Several lines may have arrived in one read, so buffered data is searched before more is
         requested. Without a newline, reading continues only while less than one buffer is held,
         which bounds how much a peer can make us store here. */
      if (memchr(p, '\n', len) == NULL) {
        if (len < (size_t)rctx->line_buffer_size) {
          goto next_io;
        }
        rctx->state = OHS_ERROR;
        return 0;
      }
      n = BIO_gets(rctx->mem, (char *)rctx->line_buffer, rctx->line_buffer_size);
      if (n <= 0) {
        if (BIO_should_retry(rctx->mem)) {
          goto next_io;
        }
        rctx->state = OHS_ERROR;
        return 0;
      }
      if (rctx->state == OHS_FIRSTLINE) {
        if (!parse_http_line((char *)rctx->line_buffer)) {
          rctx->state = OHS_ERROR;
          return 0;
        }
        rctx->state = OHS_HEADERS;
        goto next_line;
      }
      /* A line of nothing but CR and LF ends the headers. */
      for (const uint8_t *q = rctx->line_buffer; *q != '\0'; q++) {
        if (*q != '\r' && *q != '\n') {
          goto next_line;
        }
      }
      /* Body bytes that came in with the headers are already in the stream, so the checks below
         run before any further read. */
      rctx->state = OHS_ASN1_HEADER;
      /* Fall through. */

    case OHS_ASN1_HEADER:
      if (!BIO_mem_contents(rctx->mem, &p, &len)) {
        rctx->state = OHS_ERROR;
        return 0;
      }
      if (len < 2) {
        goto next_io;
      }
      /* The body must start with a DER SEQUENCE tag, as both OCSP responses and CRLs do. The size
         is taken from the DER itself; the HTTP Content-Length header is not consulted. */
      if (p[0] != 0x30) {
        rctx->state = OHS_ERROR;
        return 0;
      }
      /* Short form: the byte is the content length itself, and 2 accounts for the tag and this
         byte. */
      if (p[1] < 0x80) {
        rctx->pending_length = (uint64_t)p[1] + 2;
      } else {
        /* Six bytes cover the tag, the length-of-length byte and the largest accepted length field
           of four bytes. */
        if (len < 6) {
          goto next_io;
        }
        size_t nbytes = p[1] & 0x7f;
        /* Zero length bytes would be the indefinite form, which DER does not allow. */
        if (nbytes < 1 || nbytes > 4) {
          rctx->state = OHS_ERROR;
          return 0;
        }
        /* Big-endian: for 30 82 01 f4, nbytes is 2, content becomes 0x01f4 = 500, and
           pending_length is 500 + 2 + 2 = 504. */
        uint64_t content = 0;
        for (size_t i = 0; i < nbytes; i++) {
          content = (content << 8) | p[2 + i];
        }
        /* Tested before any content is awaited, so an oversized claim is refused without buffering
           it. */
        if (content > rctx->max_response_length) {
          rctx->state = OHS_ERROR;
          return 0;
        }
        rctx->pending_length = content + nbytes + 2;
      }
      rctx->state = OHS_ASN1_CONTENT;
      /* Fall through. */

    case OHS_ASN1_CONTENT:
      if (!BIO_mem_contents(rctx->mem, &p, &len)) {
        rctx->state = OHS_ERROR;
        return 0;
      }
      if (len < rctx->pending_length) {
        goto next_io;
      }
      rctx->state = OHS_DONE;
      return 1;

    case OHS_DONE:
      return 1;

    default:
      rctx->state = OHS_ERROR;
      return 0;
  }
}

/* Passes 0 and -1 through untouched, leaving *pval as it was. On completion it decodes into a new
   object owned by the caller and overwrites *pval without freeing what it held. */
int OCSP_REQ_CTX_nbio_d2i(OCSP_REQ_CTX *rctx, ASN1_VALUE **pval, const ASN1_ITEM *it) {
  int rv = OCSP_REQ_CTX_nbio(rctx);
  if (rv != 1) {
    return rv;
  }
  const uint8_t *p;
  size_t len;
  /* The decoder takes its length as a long, so a larger size must be refused before the cast. */
  if (!BIO_mem_contents(rctx->mem, &p, &len) || len > LONG_MAX) {
    rctx->state = OHS_ERROR;
    return 0;
  }
  *pval = ASN1_item_d2i(NULL, &p, (long)len, it);
  if (*pval == NULL) {
    rctx->state = OHS_ERROR;
    return 0;
  }
  return 1;
}

int OCSP_sendreq_nbio(OCSP_RESPONSE **presp, OCSP_REQ_CTX *rctx) {
  return OCSP_REQ_CTX_nbio_d2i(rctx, (ASN1_VALUE **)presp, ASN1_ITEM_rptr(OCSP_RESPONSE));
}

int X509_CRL_http_nbio(OCSP_REQ_CTX *rctx, X509_CRL **pcrl) {
  return OCSP_REQ_CTX_nbio_d2i(rctx, (ASN1_VALUE **)pcrl, ASN1_ITEM_rptr(X509_CRL));
}

/* Repeats the non-blocking step until it finishes, without pausing between attempts; with a
   blocking connection the waiting happens inside its reads and writes. The caller keeps b and owns
   the returned response. */
OCSP_RESPONSE *OCSP_sendreq_bio(BIO *b, const char *path, OCSP_REQUEST *req) {
  OCSP_REQ_CTX *rctx = OCSP_sendreq_new(b, path, req, -1);
  if (rctx == NULL) {
    return NULL;
  }
  OCSP_RESPONSE *resp = NULL;
  int rv;
  do {
    rv = OCSP_sendreq_nbio(&resp, rctx);
  } while (rv == -1 && BIO_should_retry(b));
  OCSP_REQ_CTX_free(rctx);
  return rv == 1 ? resp : NULL;
}

int OCSP_parse_url(const char *url, char **phost, char **pport, char **ppath, int *pssl) {
  if (url == NULL || phost == NULL || pport == NULL || ppath == NULL || pssl == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  *phost = NULL;
  *pport = NULL;
  *ppath = NULL;
  *pssl = 0;

  const char *colon = strchr(url, ':');
  if (colon == NULL) {
    goto parse_err;
  }
  size_t scheme_len = (size_t)(colon - url);
  const char *port = NULL;
  /* The length test keeps a longer or shorter scheme from matching on its prefix. The comparison
     is case-sensitive. */
  if (scheme_len == 5 && strncmp(url, "https", 5) == 0) {
    *pssl = 1;
    port = "443";
  } else if (scheme_len == 4 && strncmp(url, "http", 4) == 0) {
    port = "80";
  } else {
    goto parse_err;
  }
  const char *p = colon + 1;
  if (strncmp(p, "//", 2) != 0) {
    goto parse_err;
  }
  p += 2;
  const char *slash = strchr(p, '/');
  const char *auth_end = slash != NULL ? slash : p + strlen(p);
  *ppath = OPENSSL_strdup(slash != NULL ? slash : "/");
  if (*ppath == NULL) {
    goto mem_err;
  }

  const char *host = p;
  size_t host_len;
  const char *port_text = NULL;
  size_t port_len = 0;
  /* An IPv6 literal contains colons of its own, so the host ends at the bracket and only a colon
     right after it introduces a port. */
  if (*p == '[') {
    host = p + 1;
    const char *close = memchr(host, ']', (size_t)(auth_end - host));
    if (close == NULL) {
      goto parse_err;
    }
    host_len = (size_t)(close - host);
    if (close + 1 < auth_end && close[1] == ':') {
      port_text = close + 2;
      port_len = (size_t)(auth_end - port_text);
    }
  } else {
    /* The search stops at auth_end, so a colon inside the path is not mistaken for a port
       separator. */
    const char *pc = memchr(p, ':', (size_t)(auth_end - p));
    if (pc != NULL) {
      host_len = (size_t)(pc - p);
      port_text = pc + 1;
      port_len = (size_t)(auth_end - port_text);
    } else {
      host_len = (size_t)(auth_end - p);
    }
  }
  *pport = port_text != NULL ? OPENSSL_strndup(port_text, port_len) : OPENSSL_strdup(port);
  *phost = OPENSSL_strndup(host, host_len);
  if (*pport == NULL || *phost == NULL) {
    goto mem_err;
  }
  return 1;

mem_err:
  OPENSSL_PUT_ERROR(OCSP, ERR_R_MALLOC_FAILURE);
  goto err;

parse_err:
  OPENSSL_PUT_ERROR(OCSP, OCSP_R_ERROR_PARSING_URL);

err:
  /* Outputs were set to null at the start, so this works however far parsing got, and the caller
     never receives a partial result. */
  OPENSSL_free(*ppath);
  *ppath = NULL;
  OPENSSL_free(*pport);
  *pport = NULL;
  OPENSSL_free(*phost);
  *phost = NULL;
  *pssl = 0;
  return 0;
}
