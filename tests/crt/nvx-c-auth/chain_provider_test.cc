// The chain provider over scripted members: order, failures, refusals and pinning.

#include "auth_test_support.h"

#include <nvx/auth/auth.h>
#include <nvx/auth/credentials.h>
#include <nvx/common/error.h>

#include <deque>
#include <vector>

namespace {

using auth_test::Cur;
using auth_test::ShutdownCounter;
using auth_test::Str;

nvx_allocator *Alloc() {
    return nvx_default_allocator();
}

/* A member whose answers are scripted: "ok" gives credentials named after it, a number fails with that error,
 * "refuse" returns -1 without calling back. */
struct Member {
    std::string name;
    std::deque<std::string> script;
    int calls = 0;
    nvx_credentials_provider *provider = nullptr;

    explicit Member(std::string n) : name(std::move(n)) {
        nvx_credentials_provider_delegate_options options = {};
        options.get_credentials = &Member::Get;
        options.delegate_user_data = this;
        provider = nvx_credentials_provider_new_delegate(Alloc(), &options);
    }
    ~Member() { nvx_credentials_provider_release(provider); }

    static int Get(void *self, nvx_on_get_credentials_callback_fn callback, void *user_data) {
        auto *member = static_cast<Member *>(self);
        ++member->calls;
        std::string step = member->script.empty() ? "ok" : member->script.front();
        if (!member->script.empty()) {
            member->script.pop_front();
        }
        if (step == "refuse") {
            return nvx_raise_error(NVX_ERROR_INVALID_STATE);
        }
        if (step == "ok") {
            nvx_credentials *credentials =
                nvx_credentials_new(Alloc(), Cur(member->name), Cur("secret"), Cur(""), UINT64_MAX);
            callback(credentials, 0, user_data);
            nvx_credentials_release(credentials);
        } else {
            callback(nullptr, std::stoi(step), user_data);
        }
        return 0;
    }
};

struct Answer {
    int calls = 0;
    std::string key_id;
    int error = -1;
    static void Callback(nvx_credentials *credentials, int error_code, void *user_data) {
        auto *answer = static_cast<Answer *>(user_data);
        ++answer->calls;
        answer->key_id = credentials ? Str(nvx_credentials_get_access_key_id(credentials)) : "";
        answer->error = error_code;
    }
};

nvx_credentials_provider *Chain(
    std::vector<Member *> members,
    nvx_credentials_provider_chain_pinning_mode pinning,
    ShutdownCounter *shutdown = nullptr) {
    std::vector<nvx_credentials_provider *> providers;
    for (auto *member : members) {
        providers.push_back(member->provider);
    }
    nvx_credentials_provider_chain_options options = {};
    if (shutdown) {
        options.shutdown_options = shutdown->Options();
    }
    options.providers = providers.data();
    options.provider_count = providers.size();
    options.pinning_mode = pinning;
    return nvx_credentials_provider_new_chain(Alloc(), &options);
}

Answer Ask(nvx_credentials_provider *chain) {
    Answer answer;
    EXPECT_EQ(0, nvx_credentials_provider_get_credentials(chain, &Answer::Callback, &answer));
    return answer;
}

TEST(ChainProvider, MembersAreAskedInOrderUntilOneAnswers) {
    struct Case {
        std::vector<std::vector<std::string>> scripts;
        std::string key_id;
        int error;
        std::vector<int> calls;
    } cases[] = {
        {{{"11"}, {"12"}, {"ok"}}, "m2", 0, {1, 1, 1}},
        {{{"ok"}, {"ok"}, {"ok"}}, "m0", 0, {1, 0, 0}},
        {{{"11"}, {"12"}, {"13"}}, "", 13, {1, 1, 1}},
        /* A member that refuses without a callback fails with its error; the next one is asked. */
        {{{"refuse"}, {"ok"}}, "m1", 0, {1, 1}},
        {{{"11"}, {"refuse"}}, "", NVX_ERROR_INVALID_STATE, {1, 1}},
    };
    for (const auto &c : cases) {
        std::vector<std::unique_ptr<Member>> members;
        std::vector<Member *> raw;
        for (size_t i = 0; i < c.scripts.size(); ++i) {
            members.push_back(std::make_unique<Member>("m" + std::to_string(i)));
            members.back()->script.assign(c.scripts[i].begin(), c.scripts[i].end());
            raw.push_back(members.back().get());
        }
        ShutdownCounter shutdown;
        nvx_credentials_provider *chain = Chain(raw, NVX_CREDENTIALS_PROVIDER_CHAIN_PINNING_NONE, &shutdown);
        ASSERT_NE(nullptr, chain);
        Answer answer = Ask(chain);
        EXPECT_EQ(1, answer.calls);
        EXPECT_EQ(c.key_id, answer.key_id);
        EXPECT_EQ(c.error, answer.error);
        for (size_t i = 0; i < raw.size(); ++i) {
            EXPECT_EQ(c.calls[i], raw[i]->calls) << "member " << i;
        }
        nvx_credentials_provider_release(chain);
        EXPECT_EQ(1, shutdown.count);
    }
}

TEST(ChainProvider, PinningAsksOnlyThePinnedMember) {
    Member first("m0"), second("m1"), third("m2");
    first.script = {"11", "ok", "ok"};
    second.script = {"ok", "ok", "21"};
    nvx_credentials_provider *chain =
        Chain({&first, &second, &third}, NVX_CREDENTIALS_PROVIDER_CHAIN_PINNING_FIRST_SUCCESS);
    ASSERT_NE(nullptr, chain);
    Answer one = Ask(chain);
    EXPECT_EQ("m1", one.key_id);
    Answer two = Ask(chain);
    EXPECT_EQ("m1", two.key_id);
    Answer three = Ask(chain);
    EXPECT_EQ("", three.key_id);
    EXPECT_EQ(21, three.error); /* reported as it came, the others not tried */
    EXPECT_EQ(1, first.calls);
    EXPECT_EQ(3, second.calls);
    EXPECT_EQ(0, third.calls);
    nvx_credentials_provider_release(chain);

    /* Without pinning every request starts again at the first member. */
    Member a("a"), b("b");
    a.script = {"11", "ok"};
    nvx_credentials_provider *plain = Chain({&a, &b}, NVX_CREDENTIALS_PROVIDER_CHAIN_PINNING_NONE);
    EXPECT_EQ("b", Ask(plain).key_id);
    EXPECT_EQ("a", Ask(plain).key_id);
    nvx_credentials_provider_release(plain);
}

TEST(ChainProvider, EmptyOrNullMembersAreRefused) {
    nvx_credentials_provider_chain_options options = {};
    nvx_reset_error();
    EXPECT_EQ(nullptr, nvx_credentials_provider_new_chain(Alloc(), &options));
    EXPECT_EQ(0, nvx_last_error());
    nvx_credentials_provider *members[] = {nullptr};
    options.providers = members;
    options.provider_count = 1;
    EXPECT_EQ(nullptr, nvx_credentials_provider_new_chain(Alloc(), &options));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
}

}  // namespace
