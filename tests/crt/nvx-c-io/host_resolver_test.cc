// The host resolver: the platform lookup against python3 (in a private mount namespace with its own
// hosts file), rotation through cached addresses, failures and promotion, injected lookups, the
// idle lifetime of host threads on a fake clock, and purges.

#include "socket_test_util.h"

#include <nvx/common/string.h>
#include <nvx/io/host_resolver.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "TempFolder.h"

// Each test asks its question through Resolve, which blocks until the resolver's callback has
// copied the result into a Request and returns it as an Answer held by value. The DnsNamespace
// tests use the platform lookup and run their bodies only in a child process:
// LookupsInAPrivateNamespace starts this same program again under unshare, with its own hosts file
// and an environment variable that unlocks them. The other tests put a lookup function into the
// config, so results, timing and blocking are under their control. Resolver owns the event loop
// group and the resolver, and its destructor waits for both to shut down.
extern char **environ;

using namespace io_test;

namespace {

// Only the presence of this variable is checked, not its value. The parent test sets it when it
// starts the child.
const char *kNamespaceVariable = "NVX_IO_TEST_DNS_NAMESPACE";

// Owns copies of the strings, so a test can read it after the callback has returned. The two
// vectors run in parallel: types[i] belongs to addresses[i].
struct Answer {
    int error = -1;
    std::vector<std::string> addresses;
    std::vector<int> types;
    std::string thread_name;
    bool on_caller_thread = false;
};

struct Request {
    Result<Answer> answer;
    // Taken when the Request is constructed, which happens on the requesting thread. OnResolved
    // compares against it to tell an answer from the cache from one delivered by a host thread.
    pthread_t caller = pthread_self();

    static void OnResolved(
        nvx_host_resolver *,
        const nvx_string *,
        int error,
        const nvx_array_list *addresses,
        void *user_data) {
        auto *self = static_cast<Request *>(user_data);
        Answer answer;
        answer.error = error;
        char name[32] = {0};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        answer.thread_name = name;
        answer.on_caller_thread = pthread_equal(pthread_self(), self->caller);
        // A null list is read as no addresses, so a failed lookup leaves both vectors empty.
        for (size_t i = 0; addresses && i < nvx_array_list_length(addresses); ++i) {
            nvx_host_address *address = nullptr;
            nvx_array_list_get_at_ptr(addresses, reinterpret_cast<void **>(&address), i);
            answer.addresses.emplace_back(nvx_string_c_str(address->address));
            answer.types.push_back(address->record_type);
        }
        // This has to stay the last use of self: the Request lives on the stack of Resolve, which
        // can return as soon as the answer is set.
        self->answer.Set(answer);
    }
};

struct StringDeleter {
    void operator()(nvx_string *s) const { nvx_string_destroy(s); }
};
using StringPtr = std::unique_ptr<nvx_string, StringDeleter>;

StringPtr Str(const std::string &text) {
    return StringPtr(nvx_string_new_from_c_str(nvx_default_allocator(), text.c_str()));
}

// Request and name are locals that the resolver reaches by pointer; waiting here keeps them alive
// until the callback has run. The check is an EXPECT because ASSERT cannot be used in a function
// that returns a value.
Answer Resolve(nvx_host_resolver *resolver, const std::string &host, const nvx_host_resolution_config &config) {
    Request request;
    StringPtr name = Str(host);
    EXPECT_EQ(0, nvx_host_resolver_resolve_host(resolver, name.get(), Request::OnResolved, &config, &request));
    return request.answer.Wait();
}

/* A resolver with its group; released at scope end, waiting for its host threads to end. */
class Resolver {
  public:
    // With one loop in the group, the event loop work shares one thread. A null clock leaves the
    // override unset, and the tests that need idle time to pass on command hand in ResolverClock.
    explicit Resolver(nvx_io_clock_fn *clock = nullptr) {
        group_ = nvx_event_loop_group_new_default(nvx_default_allocator(), 1, &group_shutdown_options_);
        nvx_host_resolver_default_options options{};
        options.max_entries = 4;
        options.el_group = group_;
        options.shutdown_options = &shutdown_options_;
        options.system_clock_override_fn = clock;
        resolver_ = nvx_host_resolver_new_default(nvx_default_allocator(), &options);
        EXPECT_NE(nullptr, resolver_);
    }
    // The order matters: the resolver goes first and its shutdown is awaited while the group still
    // exists. The latches are members, so they outlive the callbacks that set them.
    ~Resolver() {
        nvx_host_resolver_release(resolver_);
        shut_down_.Wait();
        nvx_event_loop_group_release(group_);
        group_shut_down_.Wait(); /* a test's logger must outlive the loop threads */
    }
    nvx_host_resolver *get() const { return resolver_; }

  private:
    Latch group_shut_down_;
    nvx_shutdown_callback_options group_shutdown_options_{
        [](void *l) { static_cast<Latch *>(l)->Set(); }, &group_shut_down_};
    Latch shut_down_;
    nvx_shutdown_callback_options shutdown_options_{[](void *l) { static_cast<Latch *>(l)->Set(); }, &shut_down_};
    nvx_event_loop_group *group_;
    nvx_host_resolver *resolver_;
};

// The two durations have different units: the frequency is in nanoseconds, max_ttl in seconds.
// Config(1, 8) therefore asks for lookups almost without pause and an idle lifetime of 8000000000
// ns.
nvx_host_resolution_config Config(uint64_t frequency_ns, size_t max_ttl = 30) {
    nvx_host_resolution_config config = nvx_host_resolver_init_default_resolution_config();
    config.max_ttl = max_ttl;
    config.resolve_frequency_ns = frequency_ns;
    return config;
}

// Gives the expected addresses in the order getaddrinfo returns them. Asking for SOCK_STREAM alone
// avoids getting the same address once per socket type.
std::vector<std::string> PythonAddresses(const std::string &host) {
    std::string cmd = "/usr/bin/python3 -c 'import socket,sys\n"
                      "for a in socket.getaddrinfo(sys.argv[1], None, socket.AF_UNSPEC, socket.SOCK_STREAM, 0, "
                      "socket.AI_ALL | socket.AI_V4MAPPED): print(a[4][0])' " + host;
    FILE *p = popen(cmd.c_str(), "r");
    std::vector<std::string> out;
    char line[128];
    while (fgets(line, sizeof(line), p)) {
        std::string s(line);
        // fgets keeps the newline that print wrote, so it is cut off before the string is
        // compared.
        s.pop_back();
        out.push_back(s);
    }
    pclose(p);
    return out;
}

/* ---- run by HostResolver.LookupsInAPrivateNamespace, inside the namespace ---- */

class DnsNamespace : public ::testing::Test {
  protected:
    void SetUp() override {
        // In an ordinary run of the whole program these tests show as skipped, since the names
        // they look up exist only in the private hosts file.
        if (getenv(kNamespaceVariable) == nullptr) {
            GTEST_SKIP() << "runs inside the namespace that HostResolver.LookupsInAPrivateNamespace makes";
        }
    }
};

TEST_F(DnsNamespace, PlatformLookupMatchesPython) {
    // A name with several addresses and a numeric literal, which needs no entry in the hosts file.
    for (const char *host : {"r4.test", "::1"}) {
        SCOPED_TRACE(host);
        nvx_array_list list;
        nvx_array_list_init_dynamic(&list, nvx_default_allocator(), 4, sizeof(nvx_host_address));
        StringPtr name = Str(host);
        ASSERT_EQ(0, nvx_default_dns_resolve(nvx_default_allocator(), name.get(), &list, nullptr));
        std::vector<std::string> got;
        for (size_t i = 0; i < nvx_array_list_length(&list); ++i) {
            nvx_host_address *address = nullptr;
            nvx_array_list_get_at_ptr(&list, reinterpret_cast<void **>(&address), i);
            got.emplace_back(nvx_string_c_str(address->address));
            // The record type is checked against the text itself: only an IPv6 address contains a
            // colon.
            EXPECT_EQ(got.back().find(':') != std::string::npos ? NVX_ADDRESS_RECORD_TYPE_AAAA
                                                                 : NVX_ADDRESS_RECORD_TYPE_A,
                      address->record_type);
            EXPECT_TRUE(nvx_string_eq_c_str(address->host, host));
            // The elements own their strings and cleaning up the list releases only its storage,
            // so each element is cleaned first. The text is already copied into got.
            nvx_host_address_clean_up(address);
        }
        nvx_array_list_clean_up(&list);
        // The vectors are compared element by element, so the order has to agree as well as the
        // set.
        EXPECT_EQ(PythonAddresses(host), got);
        EXPECT_FALSE(got.empty());
    }
    nvx_array_list list;
    nvx_array_list_init_dynamic(&list, nvx_default_allocator(), 4, sizeof(nvx_host_address));
    StringPtr nope = Str("nope.test");
    // A failed lookup returns -1, sets the last error and leaves the list empty, so there are no
    // elements to clean up.
    EXPECT_EQ(-1, nvx_default_dns_resolve(nvx_default_allocator(), nope.get(), &list, nullptr));
    EXPECT_EQ(0x0423, nvx_last_error());
    EXPECT_EQ(0u, nvx_array_list_length(&list));
    nvx_array_list_clean_up(&list);
}

TEST_F(DnsNamespace, RequestsRotateThroughCachedAddresses) {
    Resolver resolver;
    /* Ten seconds between lookups: the cache order is not refreshed while the requests run. */
    nvx_host_resolution_config config = Config(10000000000ull);
    Answer first = Resolve(resolver.get(), "r4.test", config);
    EXPECT_EQ(0, first.error);
    EXPECT_EQ((std::vector<std::string>{"::1", "127.0.0.2"}), first.addresses);
    EXPECT_EQ((std::vector<int>{NVX_ADDRESS_RECORD_TYPE_AAAA, NVX_ADDRESS_RECORD_TYPE_A}), first.types);
    EXPECT_EQ("NvxHostResolver", first.thread_name);
    // Nothing is cached for the first request, so it is answered from the host thread. The later
    // ones find a filled cache and are answered before the call returns, on the caller's thread.
    EXPECT_FALSE(first.on_caller_thread);

    Answer second = Resolve(resolver.get(), "r4.test", config);
    EXPECT_TRUE(second.on_caller_thread);
    EXPECT_EQ((std::vector<std::string>{"::1", "127.0.0.3"}), second.addresses);
    Answer third = Resolve(resolver.get(), "r4.test", config);
    EXPECT_TRUE(third.on_caller_thread);
    EXPECT_EQ((std::vector<std::string>{"::1", "127.0.0.2"}), third.addresses);

    StringPtr host = Str("r4.test");
    // The last argument is a set of bits: 1 counts IPv4 addresses, 2 counts IPv6 and 3 counts
    // both, giving 2, 1 and 2 + 1 = 3. An unknown host counts as 0.
    EXPECT_EQ(2u, nvx_host_resolver_get_host_address_count(resolver.get(), host.get(), 1));
    EXPECT_EQ(1u, nvx_host_resolver_get_host_address_count(resolver.get(), host.get(), 2));
    EXPECT_EQ(3u, nvx_host_resolver_get_host_address_count(resolver.get(), host.get(), 3));
    StringPtr unknown = Str("unknown.test");
    EXPECT_EQ(0u, nvx_host_resolver_get_host_address_count(resolver.get(), unknown.get(), 3));
}

TEST_F(DnsNamespace, FailedAddressesLeaveTheGoodListAndOneComesBack) {
    // Declared outside the inner block so that the resolver and its threads are gone before the
    // logger is removed.
    CapturingLogger logger(NVX_LL_INFO);
    {
        Resolver resolver;
        // One nanosecond between lookups makes the next pass follow at once, so the promotion does
        // not keep the test waiting.
        nvx_host_resolution_config config = Config(1);
        Answer first = Resolve(resolver.get(), "r4.test", config);
        ASSERT_EQ(0, first.error);
        StringPtr host = Str("r4.test");
        ASSERT_EQ(2u, nvx_host_resolver_get_host_address_count(resolver.get(), host.get(), 1));
        for (const char *text : {"127.0.0.2", "127.0.0.3"}) {
            StringPtr address = Str(text);
            // Borrows the strings held by the two StringPtrs, so it must not be cleaned up here.
            nvx_host_address failed{nvx_default_allocator(), host.get(), address.get(), NVX_ADDRESS_RECORD_TYPE_A,
                                    0, 0, 0};
            EXPECT_EQ(0, nvx_host_resolver_record_connection_failure(resolver.get(), &failed));
        }
        /* The next pass promotes exactly one of them. */
        logger.WaitFor("static: promoting spotty record");
        EXPECT_EQ(1u, logger.Count("static: promoting spotty record 127.0.0.2 for r4.test back to good list"));
        Answer after = Resolve(resolver.get(), "r4.test", config);
        EXPECT_EQ((std::vector<std::string>{"::1", "127.0.0.2"}), after.addresses);
    }
}

TEST(HostResolver, LookupsInAPrivateNamespace) {
    const OmbrelTest::TempFolder folder("r4_dns_");
    const std::string dir = folder.string();
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the child mounts it. The line "hosts: files" in the other file keeps name servers out of the
    // lookup.
    std::ofstream(dir + "/hosts") << "127.0.0.2 r4.test\n127.0.0.3 r4.test\n::1 r4.test\n";
    std::ofstream(dir + "/nsswitch.conf") << "hosts: files\n";
    char self[4096] = {0};
    // readlink does not terminate its result. The zeroed buffer and the size less one leave a
    // terminator in place.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    // Joined with && so that a failed mount ends the script with an error instead of testing
    // against the machine's own files. exec puts the test program in the shell's place, so its
    // exit status is the one waitpid sees. The filter keeps the child from running this test again
    // and starting children of its own.
    std::string script = "mount --bind " + dir + "/hosts /etc/hosts && mount --bind " + dir +
                         "/nsswitch.conf /etc/nsswitch.conf && exec env " + kNamespaceVariable + "=1 " + self +
                         " --gtest_filter=DnsNamespace.*";
    // -r maps the user to root in a new user namespace and -m gives a new mount namespace. The
    // bind mounts are thus seen only by the child and vanish with it.
    const char *argv[] = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(0, posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ));
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    // Skipped tests also exit with 0, so this check means something only while the script sets the
    // same variable that SetUp reads.
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the DnsNamespace tests failed; their output is above";
}

/* ---- injected lookups ---- */

int NoAddresses(nvx_allocator *, const nvx_string *, nvx_array_list *, void *) {
    // Success with an empty list, which is a different case from a failing lookup: the request
    // must still end in an error.
    return 0;
}

int QueryAgain(nvx_allocator *, const nvx_string *, nvx_array_list *, void *) {
    return nvx_raise_error(NVX_IO_DNS_QUERY_AGAIN);
}

// The pushed element carries the two new strings into the list, so the local struct is not cleaned
// up afterwards.
int OneAddress(nvx_allocator *allocator, const nvx_string *host, nvx_array_list *out, void *) {
    nvx_host_address address{};
    address.allocator = allocator;
    address.host = nvx_string_new_from_string(allocator, host);
    address.address = nvx_string_new_from_c_str(allocator, "10.0.0.1");
    address.record_type = NVX_ADDRESS_RECORD_TYPE_A;
    return nvx_array_list_push_back(out, &address);
}

TEST(HostResolver, InjectedLookupResultsReachQueuedRequests) {
    Resolver resolver;
    nvx_host_resolution_config config = Config(1);
    config.impl = NoAddresses;
    Answer none = Resolve(resolver.get(), "empty.test", config);
    EXPECT_EQ(0x0422, none.error);
    EXPECT_TRUE(none.addresses.empty());
    // A different host name is used below, so the request is not served by the entry made for
    // empty.test.
    config.impl = QueryAgain;
    Answer failed = Resolve(resolver.get(), "again.test", config);
    // Checked as a number and as the constant, which together pin the constant's value.
    EXPECT_EQ(0x04AB, failed.error);
    EXPECT_EQ(NVX_IO_DNS_QUERY_AGAIN, failed.error);
}

// Atomic because host threads read it while the test moves it. It keeps its value between tests,
// so a test works from the current value, not from the initial one.
std::atomic<uint64_t> g_resolver_now{5000000000ull};

int ResolverClock(uint64_t *now) {
    *now = g_resolver_now.load();
    return 0;
}

TEST(HostResolver, AHostThreadEndsMaxTtlAfterTheLastRequest) {
    CapturingLogger logger(NVX_LL_DEBUG);
    {
        Resolver resolver(ResolverClock);
        nvx_host_resolution_config config = Config(1, 8);
        config.impl = OneAddress;
        uint64_t start = g_resolver_now.load();
        Answer first = Resolve(resolver.get(), "ttl.test", config);
        EXPECT_EQ((std::vector<std::string>{"10.0.0.1"}), first.addresses);

        /* At exactly eight seconds the host is still wanted. */
        g_resolver_now = start + 8000000000ull;
        // Counted after the clock has moved. One more pass could have read the old time, but the
        // second from here must have begun under the new one: with 5 passes logged, the wait is
        // for 7.
        size_t passes = logger.Count("static, resolving host ttl.test successful");
        logger.WaitFor("static, resolving host ttl.test successful", passes + 2);
        EXPECT_EQ(0u, logger.Count("Killing thread."));
        StringPtr host = Str("ttl.test");
        EXPECT_EQ(1u, nvx_host_resolver_get_host_address_count(resolver.get(), host.get(), 3));

        // One nanosecond beyond the eight seconds is enough, so the limit itself still counts as
        // in use.
        g_resolver_now = start + 8000000001ull;
        logger.WaitFor("Killing thread.");
        EXPECT_EQ(0u, nvx_host_resolver_get_host_address_count(resolver.get(), host.get(), 3));
        /* A later request starts a new host thread. */
        Answer again = Resolve(resolver.get(), "ttl.test", config);
        EXPECT_EQ((std::vector<std::string>{"10.0.0.1"}), again.addresses);
        // One start for the first request and one for the last. A count of 1 would mean the old
        // entry had been reused.
        EXPECT_EQ(2u, logger.Count("No cached entries found for ttl.test starting new resolver thread."));
    }
}

/* Blocks the lookups of the first host thread that calls it until the gate opens. */
struct GatedLookup {
    std::mutex lock;
    std::condition_variable cv;
    bool have_first = false;
    // Meaningful only once have_first is true.
    pthread_t first{};
    int first_calls = 0;
    bool open = false;

    static int Lookup(nvx_allocator *allocator, const nvx_string *host, nvx_array_list *out, void *user_data) {
        auto *self = static_cast<GatedLookup *>(user_data);
        std::unique_lock<std::mutex> guard(self->lock);
        if (!self->have_first) {
            self->have_first = true;
            self->first = pthread_self();
        }
        if (pthread_equal(self->first, pthread_self())) {
            // The first call goes through so that the opening request gets its answer. The second
            // announces itself to the waiting test and then blocks.
            if (++self->first_calls > 1) {
                self->cv.notify_all();
                // Waiting releases the lock, so a newer host thread can pass through Lookup while
                // this one is held. Once open is set, later calls do not block.
                self->cv.wait(guard, [&] { return self->open; });
            }
        }
        guard.unlock();
        return OneAddress(allocator, host, out, nullptr);
    }
};

TEST(HostResolver, AnEndingHostThreadLeavesANewerEntryForItsHostInPlace) {
    Resolver resolver;
    GatedLookup gate;
    nvx_host_resolution_config config = Config(1);
    config.impl = GatedLookup::Lookup;
    config.impl_data = &gate;
    ASSERT_EQ(0, Resolve(resolver.get(), "purged.test", config).error);
    {
        /* The first host thread is inside its second lookup. */
        std::unique_lock<std::mutex> guard(gate.lock);
        gate.cv.wait(guard, [&] { return gate.first_calls > 1; });
    }
    StringPtr host = Str("purged.test");
    Latch purged;
    nvx_host_resolver_purge_host_options purge{host.get(), [](void *l) { static_cast<Latch *>(l)->Set(); }, &purged};
    // Purged while the old host thread is held in its lookup, so that thread cannot end yet and
    // the purge cannot complete.
    ASSERT_EQ(0, nvx_host_resolver_purge_host_cache(resolver.get(), &purge));
    // Needs a new entry with its own host thread. The gate holds only the first thread, so this
    // request is answered while the old thread is still blocked.
    Answer fresh = Resolve(resolver.get(), "purged.test", config);
    EXPECT_EQ(0, fresh.error);
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        gate.open = true;
        gate.cv.notify_all();
    }
    purged.Wait();
    // The old thread has ended by now. A count of 0 would mean it had removed the newer entry
    // under the same host name.
    EXPECT_EQ(1u, nvx_host_resolver_get_host_address_count(resolver.get(), host.get(), 3));
    /* The newer entry still answers from its cache on the caller's thread. */
    EXPECT_TRUE(Resolve(resolver.get(), "purged.test", config).on_caller_thread);
}

TEST(HostResolver, PurgesCallBackAndReleaseWaitsForHostThreads) {
    Resolver resolver;
    nvx_host_resolution_config config = Config(1);
    config.impl = OneAddress;
    ASSERT_EQ(0, Resolve(resolver.get(), "a.test", config).error);
    ASSERT_EQ(0, Resolve(resolver.get(), "b.test", config).error);

    /* A host without an entry: the callback comes from an event-loop thread. */
    StringPtr unknown = Str("none.test");
    Result<std::string> thread_name;
    nvx_host_resolver_purge_host_options purge{
        unknown.get(),
        [](void *r) {
            char name[32] = {0};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            static_cast<Result<std::string> *>(r)->Set(name);
        },
        &thread_name};
    ASSERT_EQ(0, nvx_host_resolver_purge_host_cache(resolver.get(), &purge));
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // name begins with NvxEventLoop, whatever follows it.
    EXPECT_EQ(0u, thread_name.Wait().rfind("NvxEventLoop", 0)) << thread_name.Wait();
    // The callback is optional, while missing options are refused with an error.
    purge.on_host_purge_complete_callback = nullptr;
    EXPECT_EQ(0, nvx_host_resolver_purge_host_cache(resolver.get(), &purge));
    EXPECT_EQ(-1, nvx_host_resolver_purge_host_cache(resolver.get(), nullptr));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());

    /* Purging everything with a callback: it runs once both host threads have ended. */
    Latch all_purged;
    ASSERT_EQ(0, nvx_host_resolver_purge_cache_with_callback(
                     resolver.get(), [](void *l) { static_cast<Latch *>(l)->Set(); }, &all_purged));
    all_purged.Wait();
    StringPtr a = Str("a.test");
    EXPECT_EQ(0u, nvx_host_resolver_get_host_address_count(resolver.get(), a.get(), 3));
    /* Resolver release with a host thread running is covered by the Resolver helper's destructor. */
    ASSERT_EQ(0, Resolve(resolver.get(), "c.test", config).error);
}

}  // namespace
