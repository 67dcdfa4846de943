/*
 * Checks what happens to a connection after an error: which directions close, how long the peer
 * must be kept waiting, and whether buffered input is wiped. Most delay checks use self-service
 * blinding, where the kill only records a delay for the caller to read, against a fake clock moved
 * by hand. One test uses the real clock and built-in blinding, where the kill itself sleeps. The
 * delay limit and the clock both belong to the configuration, so it is set on a connection before
 * the kill.
 */
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "tls_fixture.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace blinding_test {

namespace {

// Nanoseconds in a second. Clock readings and delays are in nanoseconds, while
// vrix_config_set_max_blinding_delay takes seconds.
constexpr uint64_t kSec = 1000000000ull;

class VrixBlinding : public TlsTest {
protected:
    vrix_config *config = nullptr;
    // The configuration keeps this address for its reads, so the clock must outlive it; as a
    // member it lasts until after TearDown.
    FakeClock clock;
    void SetUp() override
    {
        TlsTest::SetUp();
        config = vrix_config_new_minimal();
        ASSERT_NE(config, nullptr);
        ASSERT_EQ(vrix_config_set_monotonic_clock(config, FakeClock::read, &clock), 0);
    }
    void TearDown() override
    {
        // Each Conn is a local of its test body and is already gone when the configuration is
        // freed here.
        ASSERT_EQ(vrix_config_free(config), 0);
        TlsTest::TearDown();
    }
};


TEST_F(VrixBlinding, SelfServiceKillClosesBothDirectionsAndCountsTheDelayDown)
{
    // The delay may land anywhere in its range, so one round would say little about the bounds.
    for (int round = 0; round < 20; round++) {
        Conn conn(VRIX_CLIENT);
        EXPECT_VRIX_OK(vrix_connection_set_config(conn, config));
        EXPECT_VRIX_OK(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING));
        EXPECT_EQ(vrix_connection_get_delay(conn), 0u);
        EXPECT_VRIX_OK(vrix_connection_kill(conn));
        EXPECT_TRUE(vrix_atomic_flag_test(&conn->read_closed));
        EXPECT_TRUE(vrix_atomic_flag_test(&conn->write_closed));
        uint64_t delay = vrix_connection_get_delay(conn);
        EXPECT_GE(delay, 10 * kSec);
        EXPECT_LT(delay, 30 * kSec);
        clock.now += 4 * kSec;
        EXPECT_EQ(vrix_connection_get_delay(conn), delay - 4 * kSec);
        // 34 seconds have now passed, more than the longest delay. A delay of 12 s would read 8 s
        // after the first step and must now read 0, not wrap round below zero.
        clock.now += 30 * kSec;
        EXPECT_EQ(vrix_connection_get_delay(conn), 0u);
        // With no time to read, the answer is the longest possible wait, as 0 would tell the
        // caller that the delay is over. The clock is restored for the next round.
        clock.fail = true;
        EXPECT_EQ(vrix_connection_get_delay(conn), UINT64_MAX);
        clock.fail = false;
    }
    EXPECT_EQ(vrix_connection_get_delay(nullptr), UINT64_MAX);
}

TEST_F(VrixBlinding, CustomMaximumBoundsTheDelay)
{
    EXPECT_VRIX_OK(vrix_config_set_max_blinding_delay(config, 3));
    for (int round = 0; round < 20; round++) {
        Conn conn(VRIX_SERVER);
        EXPECT_VRIX_OK(vrix_connection_set_config(conn, config));
        EXPECT_VRIX_OK(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING));
        EXPECT_VRIX_OK(vrix_connection_kill(conn));
        uint64_t delay = vrix_connection_get_delay(conn);
        // The lower bound is a third of the maximum: 3 s gives 1 to 3 s, just as the default gives
        // 10 to 30 s.
        EXPECT_GE(delay, 1 * kSec);
        EXPECT_LT(delay, 3 * kSec);
    }
    int64_t min = 0, max = 0;
    Conn conn(VRIX_SERVER);
    EXPECT_VRIX_OK(vrix_connection_set_config(conn, config));
    EXPECT_VRIX_OK(vrix_connection_calculate_blinding(conn, &min, &max));
    EXPECT_EQ(min, 1000000000);
    EXPECT_EQ(max, 3000000000);

    // A maximum of zero turns blinding off, even built-in: the kill returns at once.
    EXPECT_VRIX_OK(vrix_config_set_max_blinding_delay(config, 0));
    // This connection never asked for self-service blinding, so with a nonzero maximum the kill
    // would sleep. The new limit takes effect although the configuration was set on the connection
    // earlier.
    EXPECT_VRIX_OK(vrix_connection_kill(conn));
    EXPECT_TRUE(vrix_atomic_flag_test(&conn->write_closed));
    EXPECT_EQ(vrix_connection_get_delay(conn), 0u);
    EXPECT_VRIX_FAIL(vrix_connection_kill(nullptr), VRIX_ERR_NULL);
}

// Sorts errors into three kinds: those that close at once without delay, a blocked call that
// changes nothing, and the rest, such as a decrypt failure, that get the full kill.
TEST_F(VrixBlinding, ErrorBlindingClosesKillsOrLeavesAloneByErrorKind)
{
    const int close_only[] = { VRIX_ERR_CLOSED, VRIX_ERR_MISSING_CLIENT_CERT, VRIX_ERR_CIPHER_NOT_SUPPORTED,
                               VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED, VRIX_ERR_CANCELLED,
                               VRIX_ERR_CONFIG_NULL_BEFORE_CH_CALLBACK };
    for (int error : close_only) {
        // A new connection for each error, since one closed by the previous error would pass the
        // check unaided.
        Conn conn(VRIX_CLIENT);
        EXPECT_VRIX_OK(vrix_connection_set_config(conn, config));
        EXPECT_VRIX_OK(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING));
        // vrix_errno is the input that selects the treatment. It must come out unchanged so the
        // caller can still report the cause.
        vrix_errno = error;
        vrix_connection *p = conn.c;
        EXPECT_VRIX_OK(vrix_connection_apply_error_blinding(&p));
        EXPECT_EQ(vrix_errno, error);
        EXPECT_EQ(vrix_connection_check_io_status(conn, VRIX_IO_CLOSED), 1) << vrix_strerror_name(error);
        EXPECT_EQ(vrix_connection_get_delay(conn), 0u) << vrix_strerror_name(error);
    }

    Conn conn(VRIX_CLIENT);
    EXPECT_VRIX_OK(vrix_connection_set_config(conn, config));
    EXPECT_VRIX_OK(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING));
    const uint8_t plaintext[] = "secret record";
    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&conn->in, plaintext, sizeof plaintext));
    // Taken before the wipe so that the bytes themselves can be inspected once the stuffer reports
    // itself empty.
    uint8_t *in_data = conn->in.blob.data;
    vrix_connection *p = conn.c;

    // A blocked call can be retried, so both directions stay open and the buffered input is kept.
    vrix_errno = VRIX_ERR_IO_BLOCKED;
    EXPECT_VRIX_OK(vrix_connection_apply_error_blinding(&p));
    EXPECT_EQ(vrix_connection_check_io_status(conn, VRIX_IO_FULL_DUPLEX), 1);
    EXPECT_EQ(vrix_stuffer_data_available(&conn->in), sizeof plaintext);

    vrix_errno = VRIX_ERR_DECRYPT;
    EXPECT_VRIX_OK(vrix_connection_apply_error_blinding(&p));
    EXPECT_EQ(vrix_errno, VRIX_ERR_DECRYPT);
    EXPECT_EQ(vrix_connection_check_io_status(conn, VRIX_IO_CLOSED), 1);
    EXPECT_GE(vrix_connection_get_delay(conn), 10 * kSec);
    EXPECT_EQ(vrix_stuffer_data_available(&conn->in), 0u);
    // An empty stuffer only proves that its cursors moved. All 14 bytes, the terminating null
    // included, must hold the wipe pattern.
    for (size_t i = 0; i < sizeof plaintext; i++) {
        EXPECT_EQ(in_data[i], 'w');
    }

    // A pointer to a null connection is accepted as nothing to do; a null pointer in its place is
    // an error.
    vrix_connection *none = nullptr;
    EXPECT_VRIX_OK(vrix_connection_apply_error_blinding(&none));
    EXPECT_VRIX_FAIL(vrix_connection_apply_error_blinding(nullptr), VRIX_ERR_NULL);
}

// Does nothing, but has to exist: by default SIGUSR1 ends the process, and an ignored signal would
// not interrupt the sleep.
void on_signal(int) {}

uint64_t monotonic_now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t) ts.tv_sec * kSec + (uint64_t) ts.tv_nsec;
}

TEST_F(VrixBlinding, BuiltInBlindingSleepsTheWholeDelayThroughSignals)
{
    struct sigaction action = {}, previous = {};
    action.sa_handler = on_signal;  // no SA_RESTART: the sleep is interrupted
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    EXPECT_VRIX_OK(vrix_config_set_monotonic_clock(config, [](void *, uint64_t *out) {
        *out = monotonic_now();
        return 0;
    }, nullptr));
    EXPECT_VRIX_OK(vrix_config_set_max_blinding_delay(config, 1));
    Conn conn(VRIX_CLIENT);
    EXPECT_VRIX_OK(vrix_connection_set_config(conn, config));

    pthread_t sleeper = pthread_self();
    std::atomic<bool> done { false };
    // Signals go out after roughly 100, 200 and 300 ms, while the shortest delay is about 333 ms,
    // so they are aimed inside the sleep. The done flag ends the loop early once the kill has
    // returned.
    std::thread signaller([&] {
        for (int i = 0; i < 3 && !done; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done) {
                pthread_kill(sleeper, SIGUSR1);
            }
        }
    });
    uint64_t start = monotonic_now();
    EXPECT_VRIX_OK(vrix_connection_kill(conn));
    uint64_t slept = monotonic_now() - start;
    done = true;
    // Joined before the old handler is restored, or a late signal could meet the default action
    // and end the process.
    signaller.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(conn->delay, kSec / 3);
    EXPECT_LT(conn->delay, kSec);
    // A sleep that gave up at the first signal would last about 100 ms, below any possible delay,
    // so this holds only if the remainder is slept too.
    EXPECT_GE(slept, conn->delay);
}

TEST_F(VrixBlinding, IoStatusFollowsTheVersionsClosingRulesAndCanBePolledFromAnotherThread)
{
    struct Case {
        uint8_t version;
        // Expected answers once only the write side is closed: version 33 then counts as fully
        // closed, while version 34 can still be read.
        int readable, closed;
    } cases[] = { { 33, 0, 1 }, { 34, 1, 0 } };
    for (const Case &tc : cases) {
        Conn conn(VRIX_CLIENT);
        conn->actual_protocol_version = tc.version;
        std::atomic<bool> stop { false };
        std::atomic<int> polls { 0 };
        std::thread poller([&] {
            while (!stop) {
                vrix_connection_check_io_status(conn, VRIX_IO_CLOSED);
                polls++;
            }
        });
        EXPECT_EQ(vrix_connection_check_io_status(conn, VRIX_IO_FULL_DUPLEX), 1);
        vrix_atomic_flag_set(&conn->write_closed);
        // Waits until the poller has really run alongside this thread; some of the ten polls may
        // precede the flag being set.
        while (polls < 10) {
            std::this_thread::yield();
        }
        stop = true;
        // The poller uses conn by reference, so it must end before conn goes out of scope.
        poller.join();
        EXPECT_EQ(vrix_connection_check_io_status(conn, VRIX_IO_READABLE), tc.readable);
        EXPECT_EQ(vrix_connection_check_io_status(conn, VRIX_IO_CLOSED), tc.closed);
        EXPECT_EQ(vrix_connection_check_io_status(conn, VRIX_IO_WRITABLE), 0);
        // A status outside the known values answers 0, as does a null connection below.
        EXPECT_EQ(vrix_connection_check_io_status(conn, (vrix_io_status) 9), 0);
    }
    EXPECT_EQ(vrix_connection_check_io_status(nullptr, VRIX_IO_CLOSED), 0);
}

}  // namespace

}  // namespace blinding_test
