#pragma once

// Helpers for tests that run an outside TLS peer (the openssl command and others) as a child
// process on 127.0.0.1 and talk to it through our connections.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vrix/vrix_connection.h"

// The whole content of a file ("" when it cannot be read).
std::string slurp(const std::string &path);
// `s` without its trailing line ends.
std::string trim(std::string s);

// A temporary folder for keys and certificates made by the openssl command, removed with the
// object. `prefix` names it: $TMPDIR/<prefix>-XXXXXX.
struct TempPki {
    std::string dir;
    explicit TempPki(const std::string &prefix);
    ~TempPki();
    TempPki(const TempPki &) = delete;
    TempPki &operator=(const TempPki &) = delete;
    // Runs a shell command line inside the folder; returns its standard output.
    std::string run(const std::string &command) const;
    std::string path(const std::string &name) const { return dir + "/" + name; }
};

// A P-256 CA ("ca.pem", "ca.key") and a "localhost" leaf for server and client use signed by it
// ("leaf.pem", "leaf.key").
struct LocalhostPki : TempPki {
    LocalhostPki();
};

// Starts `args` (searched on PATH) with `env` added to its environment, its standard input on a
// pipe (`*in`) and its standard output and error merged on another (`*out`).
void spawn_piped(const std::vector<std::string> &args, const std::vector<std::string> &env, pid_t *pid, int *in,
                 int *out);

// A child program with its standard input and merged output on pipes, read as the test asks.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    std::string text;

    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { stop(); }

    void start(const std::vector<std::string> &args);
    // Reads output until `needle` shows at or after `from`, for at most 20 seconds.
    bool wait_for(const std::string &needle, size_t from = 0);
    void write_line(const std::string &line);
    // How often `needle` stands in the output read so far.
    size_t count(const std::string &needle) const;
    // Closes its input, ends it and closes its output.
    void stop();
};

// A port on 127.0.0.1 that nothing listened on a moment ago.
int free_port();
// Bounds every blocking read and write on the socket.
void bound_socket(int fd, int seconds = 20);
// Reads until `needle` has come, the peer closes or fails, or `max_reads` reads were made;
// returns everything read.
std::string recv_until(vrix_connection *conn, const std::string &needle, size_t max_reads = 100);
