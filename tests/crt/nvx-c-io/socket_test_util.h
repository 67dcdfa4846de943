#pragma once

#include "io_test_util.h"

#include <nvx/io/socket.h>

#include <nvx/io/channel.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace io_test {

/*
 * A python3 TCP peer on a loopback address. It prints its port, then the accepted connection's
 * peer address and port; the modes:
 *   echo  - sends back everything until the end of the stream, then closes;
 *   stall - reads nothing until told "drain N" (reads N bytes, prints "drained"), then "reset"
 *           closes with SO_LINGER 0 (a reset) and prints "reset".
 */
class PythonPeer {
  public:
    PythonPeer(const std::string &mode, const std::string &host);
    /* Any python3 script that prints its port first; args follow the script's name. */
    PythonPeer(const char *script, const std::vector<std::string> &args);
    ~PythonPeer();
    uint32_t port() const { return port_; }
    std::string ReadLine();
    void Send(const std::string &line);

  private:
    void Start(const char *script, const std::vector<std::string> &args);
    int pid_ = -1;
    int to_child_ = -1;
    FILE *from_child_ = nullptr;
    uint32_t port_ = 0;
};

nvx_socket_options StreamOptions(nvx_socket_domain domain, uint32_t connect_timeout_ms = 3000);

/* A blocking platform socket connected to 127.0.0.1:port. */
int ConnectBlocking(uint32_t port);

/* Initialises a stream socket, binds it to an ephemeral port of the address and listens. */
void InitListening(nvx_socket *socket, nvx_socket_domain domain, const char *address, int backlog);

/* The last handler of a test channel: collects what arrives and can send writes. */
struct Collector {
    nvx_channel_handler handler{};
    nvx_channel_slot *slot = nullptr;
    size_t window;
    bool reopen_window;
    std::mutex lock;
    std::condition_variable cv;
    std::string data;
    std::vector<int> write_errors;

    static nvx_channel_handler_vtable vtable;

    explicit Collector(size_t initial_window, bool keep_window_open = true)
        : window(initial_window), reopen_window(keep_window_open) {
        handler.vtable = &vtable;
        handler.alloc = nvx_default_allocator();
        handler.impl = this;
    }
    static Collector *Self(nvx_channel_handler *h) { return static_cast<Collector *>(h->impl); }
    void WaitForBytes(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [&] { return data.size() >= count; });
    }
    std::string Data() {
        std::lock_guard<std::mutex> guard(lock);
        return data;
    }
    /* On the loop: sends the bytes down the channel in messages of at most the fragment size. */
    void Write(const std::string &bytes) {
        size_t offset = 0;
        while (offset < bytes.size()) {
            size_t piece = std::min(g_nvx_channel_max_fragment_size, bytes.size() - offset);
            nvx_io_message *message =
                nvx_channel_acquire_message_from_pool(slot->channel, NVX_IO_MESSAGE_APPLICATION_DATA, piece);
            piece = std::min(piece, message->message_data.capacity);
            nvx_byte_buf_write(&message->message_data, reinterpret_cast<const uint8_t *>(bytes.data()) + offset,
                               piece);
            message->on_completion = [](nvx_channel *, nvx_io_message *, int error, void *user_data) {
                auto *self = static_cast<Collector *>(user_data);
                std::lock_guard<std::mutex> guard(self->lock);
                self->write_errors.push_back(error);
            };
            message->user_data = this;
            if (nvx_channel_slot_send_message(slot, message, NVX_CHANNEL_DIR_WRITE) != 0) {
                /* A refused message stays the sender's. */
                int error = nvx_last_error();
                nvx_mem_release(message->allocator, message);
                FAIL() << "write refused: " << nvx_error_name(error);
            }
            offset += piece;
        }
    }
};

/* Waits for a value set from another thread. */
template <typename T>
class Result {
  public:
    void Set(T value) {
        std::lock_guard<std::mutex> guard(lock_);
        value_ = value;
        set_ = true;
        cv_.notify_all();
    }
    T Wait() {
        std::unique_lock<std::mutex> guard(lock_);
        cv_.wait(guard, [this] { return set_; });
        return value_;
    }

  private:
    std::mutex lock_;
    std::condition_variable cv_;
    T value_{};
    bool set_ = false;
};

}  // namespace io_test
