/*
 * Fills buffers and fixed-width integers with random bytes read from /dev/urandom. The integer
 * functions wrap their output in an empty byte buffer and go through the same append path as other
 * callers, which checks space and then loops over reads until the request is met. All draws share
 * one descriptor, published atomically and opened under a mutex on first use.
 */
#include <nvx/common/device_random.h>

#include <nvx/common/error.h>
#include <nvx/common/mutex.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

/*
 * The device stays open once opened. Until then each draw tries to open it: a process out of file
 * descriptors gets a failed draw now and random bytes once it has one free again, never an abort.
 */
static int s_rand_fd = -1;
static struct nvx_mutex s_rand_lock = NVX_MUTEX_INIT;

#ifdef O_CLOEXEC
#    define OPEN_FLAGS (O_RDONLY | O_CLOEXEC)
#else
#    define OPEN_FLAGS (O_RDONLY)
#endif

static int s_open_rand(void) {
    int fd = __atomic_load_n(&s_rand_fd, __ATOMIC_ACQUIRE);
    /* Fast path without the lock. The acquire load pairs with the release store below, and a
       published descriptor is never closed or replaced. */
    if (fd != -1) {
        return fd;
    }
    nvx_mutex_lock(&s_rand_lock);
    /* Checked again under the lock, because another thread may have opened the device while this
       one waited; opening twice would leak a descriptor. */
    fd = s_rand_fd;
    if (fd == -1) {
        fd = open("/dev/urandom", OPEN_FLAGS);
        if (fd == -1) {
            /* A second try without the extra flag, for a kernel that rejects it; the fcntl below
               then sets close-on-exec. */
            fd = open("/dev/urandom", O_RDONLY);
        }
        if (fd != -1 && fcntl(fd, F_SETFD, FD_CLOEXEC) == -1) {
            close(fd);
            fd = -1;
        }
        if (fd != -1) {
            __atomic_store_n(&s_rand_fd, fd, __ATOMIC_RELEASE);
        }
    }
    nvx_mutex_unlock(&s_rand_lock);
    return fd;
}

/* Returns success only when all count bytes were written. A read may return less than asked, so
   the loop continues from done; end of file counts as failure. */
static int s_fill(uint8_t *destination, size_t count) {
    int rand_fd = s_open_rand();
    if (rand_fd == -1) {
        return nvx_raise_error(NVX_ERROR_RANDOM_GEN_FAILED);
    }
    const size_t max_chunk = 0x40000000;
    size_t done = 0;
    while (done < count) {
        size_t chunk = count - done < max_chunk ? count - done : max_chunk;
        ssize_t amount_read = read(rand_fd, destination + done, chunk);
        if (amount_read < 0 && errno == EINTR) {
            /* A signal arrived before any byte was read: simply read again. */
            continue;
        }
        if (amount_read <= 0) {
            return nvx_raise_error(NVX_ERROR_RANDOM_GEN_FAILED);
        }
        done += (size_t)amount_read;
    }
    return NVX_OP_SUCCESS;
}

/* Appends all n bytes or leaves len unchanged, and never grows the buffer. After a failed draw the
   space past len may already hold some random bytes. */
int nvx_device_random_buffer_append(struct nvx_byte_buf *output, size_t n) {
    size_t space_available = output->capacity - output->len;
    if (space_available < n) {
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    if (n == 0) {
        return NVX_OP_SUCCESS;
    }
    size_t original_len = output->len;
    if (s_fill(output->buffer + output->len, n)) {
        output->len = original_len;
        return NVX_OP_ERR;
    }
    output->len += n;
    return NVX_OP_SUCCESS;
}

int nvx_device_random_buffer(struct nvx_byte_buf *output) {
    return nvx_device_random_buffer_append(output, output->capacity - output->len);
}

int nvx_device_random_u64(uint64_t *output) {
    struct nvx_byte_buf buf = nvx_byte_buf_from_empty_array(output, sizeof(*output));
    return nvx_device_random_buffer(&buf);
}

int nvx_device_random_u32(uint32_t *output) {
    struct nvx_byte_buf buf = nvx_byte_buf_from_empty_array(output, sizeof(*output));
    return nvx_device_random_buffer(&buf);
}

int nvx_device_random_u16(uint16_t *output) {
    struct nvx_byte_buf buf = nvx_byte_buf_from_empty_array(output, sizeof(*output));
    return nvx_device_random_buffer(&buf);
}

int nvx_device_random_u8(uint8_t *output) {
    struct nvx_byte_buf buf = nvx_byte_buf_from_empty_array(output, sizeof(*output));
    return nvx_device_random_buffer(&buf);
}
