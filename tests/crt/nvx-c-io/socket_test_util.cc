#include "socket_test_util.h"

#include <csignal>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "../../support/TestHelpers.h"

extern char **environ;

namespace io_test {

namespace {
const std::string kPeerScriptText = TEST_SCRIPT("socket_test_util_peer_script.py");
const char *kPeerScript = kPeerScriptText.c_str();
}  // namespace

PythonPeer::PythonPeer(const std::string &mode, const std::string &host) {
    Start(kPeerScript, {mode, host});
}

PythonPeer::PythonPeer(const char *script, const std::vector<std::string> &args) {
    Start(script, args);
}

void PythonPeer::Start(const char *script, const std::vector<std::string> &args) {
    int in_pipe[2], out_pipe[2];
    EXPECT_EQ(0, pipe2(in_pipe, O_CLOEXEC));
    EXPECT_EQ(0, pipe2(out_pipe, O_CLOEXEC));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    std::vector<const char *> argv = {"/usr/bin/python3", "-c", script};
    for (const std::string &arg : args) {
        argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);
    EXPECT_EQ(0, posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char **>(argv.data()), environ));
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    to_child_ = in_pipe[1];
    from_child_ = fdopen(out_pipe[0], "r");
    port_ = static_cast<uint32_t>(std::stoul(ReadLine()));
}

PythonPeer::~PythonPeer() {
    close(to_child_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    fclose(from_child_);
}

std::string PythonPeer::ReadLine() {
    char line[256] = {0};
    if (fgets(line, sizeof(line), from_child_) == nullptr) {
        ADD_FAILURE() << "python peer ended";
        return "";
    }
    std::string out(line);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

void PythonPeer::Send(const std::string &line) {
    std::string text = line + "\n";
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(to_child_, text.data(), text.size()));
}

nvx_socket_options StreamOptions(nvx_socket_domain domain, uint32_t connect_timeout_ms) {
    nvx_socket_options options{};
    options.type = NVX_SOCKET_STREAM;
    options.domain = domain;
    options.connect_timeout_ms = connect_timeout_ms;
    options.nodelay_setting = 1;
    return options;
}

int ConnectBlocking(uint32_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)));
    return fd;
}

void InitListening(nvx_socket *socket, nvx_socket_domain domain, const char *address, int backlog) {
    nvx_socket_options options = StreamOptions(domain);
    EXPECT_EQ(0, nvx_socket_init(socket, nvx_default_allocator(), &options));
    nvx_socket_endpoint endpoint{};
    snprintf(endpoint.address, sizeof(endpoint.address), "%s", address);
    nvx_socket_bind_options bind_options{};
    bind_options.local_endpoint = &endpoint;
    EXPECT_EQ(0, nvx_socket_bind(socket, &bind_options));
    EXPECT_EQ(0, nvx_socket_listen(socket, backlog));
}

nvx_channel_handler_vtable Collector::vtable = {
    [](nvx_channel_handler *h, nvx_channel_slot *slot, nvx_io_message *message) {
        Collector *self = Self(h);
        size_t len = message->message_data.len;
        {
            std::lock_guard<std::mutex> guard(self->lock);
            self->data.append(reinterpret_cast<char *>(message->message_data.buffer), len);
            self->cv.notify_all();
        }
        nvx_mem_release(message->allocator, message);
        if (self->reopen_window) {
            nvx_channel_slot_increment_read_window(slot, len);
        }
        return 0;
    },
    [](nvx_channel_handler *, nvx_channel_slot *slot, nvx_io_message *message) {
        return nvx_channel_slot_send_message(slot, message, NVX_CHANNEL_DIR_WRITE);
    },
    [](nvx_channel_handler *, nvx_channel_slot *slot, size_t size) {
        return nvx_channel_slot_increment_read_window(slot, size);
    },
    [](nvx_channel_handler *, nvx_channel_slot *slot, nvx_channel_direction dir, int error, bool immediately) {
        return nvx_channel_slot_on_handler_shutdown_complete(slot, dir, error, immediately);
    },
    [](nvx_channel_handler *h) { return Self(h)->window; },
    [](nvx_channel_handler *) { return size_t{0}; },
    [](nvx_channel_handler *) {},
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace io_test
